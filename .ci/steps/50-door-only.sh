#!/usr/bin/env bash
# The door on a machine without GoogleTest: the README's sample-visit command builds the
# door alone (the tests are left out when GoogleTest is not found) and runs a visit. Here
# find_package is told not to find GoogleTest, which it otherwise would.
set -euo pipefail
cd "$(dirname "$0")/../.."

build=build-door-only
rm -rf "$build"
cmake -S . -B "$build" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON | tee "$build.log"
grep -q 'GoogleTest not found: building the door without its tests' "$build.log"
cmake --build "$build" -j "$(nproc)"
[ ! -e "$build/tests" ] || { echo "tests were configured without GoogleTest" >&2; exit 1; }
printf 'Q' | ZELVORIN=$PWD/$build/zelvorin scripts/sample-visit.sh | tee "$build/visit.txt"
grep -q 'Thank you for using .*Zelvorin v1.00a\.\.\.' "$build/visit.txt"
rm -f "$build.log"

# Asked for explicitly, the tests need GoogleTest: the configuration stops without it.
if cmake -S . -B "$build-on" -DZELVORIN_TESTS=ON -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON >/dev/null 2>&1; then
  echo "-DZELVORIN_TESTS=ON configured without GoogleTest" >&2
  exit 1
fi
rm -rf "$build-on"
echo "door-only build: built and ran a visit without GoogleTest"
