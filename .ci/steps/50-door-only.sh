#!/usr/bin/env bash
# The door on a machine without GoogleTest: the README's sample-visit command builds the
# door alone (the tests are left out when GoogleTest is not found) and runs a visit; a
# build of the door target alone installs and packs whole. Here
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

# The README's build of the door alone (--target zelvorin) installs whole: the manual page
# and the changelog are built with the door.
rm -rf "$build-target" "$build-prefix"
cmake -S . -B "$build-target" -DZELVORIN_TESTS=OFF >/dev/null
cmake --build "$build-target" -j "$(nproc)" --target zelvorin
cmake --install "$build-target" --prefix "$PWD/$build-prefix"
[ -x "$build-prefix/bin/zelvorin" ] || { echo "no door installed after a --target zelvorin build" >&2; exit 1; }
gzip -dc "$build-prefix/share/man/man1/zelvorin.1.gz" | sed 's/\\-/-/g' | grep -qF "$PWD/$build-prefix/share/doc/zelvorin/hosting.md" || {
  echo "the manual page installed after a --target zelvorin build lacks the install's paths" >&2
  exit 1
}
(cd "$build-target" && cpack -G DEB >/dev/null) || { echo "no .deb after a --target zelvorin build" >&2; exit 1; }
rm -rf "$build-target" "$build-prefix"

# Asked for explicitly, the tests need GoogleTest: the configuration stops without it.
if cmake -S . -B "$build-on" -DZELVORIN_TESTS=ON -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON >/dev/null 2>&1; then
  echo "-DZELVORIN_TESTS=ON configured without GoogleTest" >&2
  exit 1
fi
rm -rf "$build-on"
echo "door-only build: built and ran a visit without GoogleTest"
