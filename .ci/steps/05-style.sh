#!/usr/bin/env bash
# The house's habits, checked: the layout of every C++ file against .clang-format, the
# checks of .clang-tidy over the door's sources, and no cycle among the includes of src/.
set -euo pipefail
cd "$(dirname "$0")/../.."

need=()
command -v clang-format >/dev/null 2>&1 || need+=(clang-format)
command -v clang-tidy >/dev/null 2>&1 || need+=(clang-tidy)
command -v run-clang-tidy >/dev/null 2>&1 || need+=(clang-tidy)
if [ ${#need[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${need[@]}"
fi

# Layout: any difference fails, with the files named.
mapfile -t sources < <(git ls-files 'src/*.cpp' 'src/*.hpp' 'tests/*.cpp' 'tests/*.hpp' 'fuzz/*.cpp')
clang-format --version
clang-format --dry-run --Werror "${sources[@]}"
echo "clang-format: ${#sources[@]} files as .clang-format lays them out"

# Includes, unit by unit (a unit is its .hpp and its .cpp): each unit of src/ and the units
# whose headers it includes, as pairs for tsort, which names any loop it finds.
pairs=$(for file in $(git ls-files 'src/*.cpp' 'src/*.hpp'); do
  unit=${file#src/}
  unit=${unit%.*}
  sed -n 's/^#include "\(.*\)"/\1/p' "$file" | while read -r included; do
    [ "${included%.*}" = "$unit" ] || echo "$unit ${included%.*}"
  done
done)
if ! tsort <<<"$pairs" >/dev/null 2>"build-style-tsort.log"; then
  cat build-style-tsort.log >&2
  echo "the includes of src/ have a cycle (tsort names it above)" >&2
  exit 1
fi
rm -f build-style-tsort.log
echo "includes: no cycle in src/"

# clang-tidy over the door's own sources, with the compile commands of a build of its own.
cmake -S . -B build-tidy -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DZELVORIN_TESTS=OFF >/dev/null
clang-tidy --version
run-clang-tidy -quiet -p build-tidy 'src/' 2>&1 | sed 's/\x1b\[[0-9;]*m//g' >build-tidy/tidy.log || true
if grep -E 'warning:|error:' build-tidy/tidy.log; then
  echo "clang-tidy found the above (the checks are in .clang-tidy)" >&2
  exit 1
fi
echo "clang-tidy: src/ meets .clang-tidy"
