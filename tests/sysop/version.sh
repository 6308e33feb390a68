#!/usr/bin/env bash
# One version everywhere: what the door prints for --version, the manual page's footer, the
# packages' version and the versions the docs name all come to the same text.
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

for page in zelvorin zelvorin-bank zelvorin-add-caller; do
  title=$(tr a-z A-Z <<<"$page")
  footer=$(sed -n "s/^\\.TH $title 1 [^ ]* \"\\([^\"]*\\)\".*/\\1/p" "$source/man/$page.1")
  [ "$footer" = "$shown" ] || fail "manual page $page.1 footer \"$footer\", the door says \"$shown\""
done

for variable in CPACK_PACKAGE_VERSION CPACK_DEBIAN_PACKAGE_VERSION; do
  packed=$(sed -n "s/^set($variable \"\\(.*\\)\")\$/\\1/p" "$build/CPackConfig.cmake")
  [ "$packed" = "$version" ] || fail "$variable is \"$packed\", the door says \"$shown\""
done
grep -q "^set(CPACK_PACKAGE_FILE_NAME \"zelvorin-$version-" "$build/CPackConfig.cmake" ||
  fail "the .tar.gz is not named for version $version"
# The docs name the same version wherever they show it or a package's file name.
for doc in man/zelvorin.1 man/zelvorin-bank.1 man/zelvorin-add-caller.1 README.md docs/hosting.md; do
  names=$( { grep -o 'Zelvorin v[0-9][0-9A-Za-z.]*' "$source/$doc" || true; } | sed 's/\.*$//' | sort -u)
  while read -r named; do
    [ -z "$named" ] || [ "$named" = "$shown" ] || fail "$doc names \"$named\", the door says \"$shown\""
  done <<<"$names"
  files=$( { grep -Eo 'zelvorin[-_][0-9][0-9A-Za-z.]*[-_]' "$source/$doc" || true; } | sort -u)
  for file in $files; do
    [ "${file:9:-1}" = "$version" ] || fail "$doc names the package file ${file}..., not version $version"
  done
done
echo "PASS: version $version in the door, the manual page, the packages and the docs"
