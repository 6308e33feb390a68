#!/usr/bin/env bash
# One version everywhere: what the door prints for --version, the manual page's footer and
# the packages' version all come to the same text.
#   version.sh <door> <source directory> <build directory>
set -euo pipefail
door=$1
source=$2
build=$3
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

shown=$("$door" --version) || fail "--version ended with status $?"
version=${shown#Zelvorin v}
[ "$shown" = "Zelvorin v$version" ] && [ -n "$version" ] || fail "--version printed: $shown"

footer=$(sed -n 's/^\.TH ZELVORIN 1 [^ ]* "\([^"]*\)".*/\1/p' "$source/man/zelvorin.1")
[ "$footer" = "$shown" ] || fail "manual page footer \"$footer\", the door says \"$shown\""

for variable in CPACK_PACKAGE_VERSION CPACK_DEBIAN_PACKAGE_VERSION; do
  packed=$(sed -n "s/^set($variable \"\\(.*\\)\")\$/\\1/p" "$build/CPackConfig.cmake")
  [ "$packed" = "$version" ] || fail "$variable is \"$packed\", the door says \"$shown\""
done
grep -q "^set(CPACK_PACKAGE_FILE_NAME \"zelvorin-$version-" "$build/CPackConfig.cmake" ||
  fail "the .tar.gz is not named for version $version"
echo "PASS: version $version in the door, the manual page and the packages"
