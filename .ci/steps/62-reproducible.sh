#!/usr/bin/env bash
# Reproducible packages: the tree built twice, in two build directories, a few seconds
# apart, each packed into a .deb and a source tarball; the two of each must be the same
# bytes, and every time in them the date of the changelog's latest entry.
set -euo pipefail
cd "$(dirname "$0")/../.."

need=()
command -v dpkg-deb >/dev/null 2>&1 || need+=(dpkg)
if [ ${#need[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${need[@]}"
fi

fail() {
  echo "reproducible: $*" >&2
  exit 1
}
unset SOURCE_DATE_EPOCH  # the build takes it from the source
out=build-reproducible
rm -rf "$out"
trap 'rm -rf "$out"' EXIT
for run in one two; do
  cmake -S . -B "$out/$run" -DCMAKE_BUILD_TYPE=Release -DZELVORIN_TESTS=OFF >/dev/null
  cmake --build "$out/$run" -j "$(nproc)" >/dev/null
  (cd "$out/$run" && cpack -G DEB >/dev/null && cpack --config CPackSourceConfig.cmake >/dev/null)
  sleep 2  # so that the time of the build would show
done

date_line=$(sed -n 's/^ -- .*  \([A-Z][a-z][a-z], .*\)$/\1/p' packaging/changelog.in | head -n 1)
epoch=$(date -u -d "$date_line" +%s)
stamp=$(date -u -d "@$epoch" '+%Y-%m-%d %H:%M')
for name in "zelvorin_*.deb" "zelvorin-*[0-9a-z].tar.gz"; do
  first=$(cd "$out/one" && ls $name)
  [ -f "$out/one/$first" ] && [ -f "$out/two/$first" ] || fail "no $name in both builds"
  if ! cmp "$out/one/$first" "$out/two/$first"; then
    if [ "${first%.deb}" != "$first" ]; then
      mkdir -p "$out/x1" "$out/x2"
      dpkg-deb -R "$out/one/$first" "$out/x1"
      dpkg-deb -R "$out/two/$first" "$out/x2"
      diff -r "$out/x1" "$out/x2" || true
    fi
    fail "the two builds give different $first"
  fi
  # Every member's time is the changelog's date.
  if [ "${first%.deb}" != "$first" ]; then
    times=$(dpkg-deb --fsys-tarfile "$out/one/$first" | tar -tvf - | awk '{ print $4, $5 }' | sort -u)
  else
    times=$(tar -tzvf "$out/one/$first" | awk '{ print $4, $5 }' | sort -u)
  fi
  [ "$times" = "$stamp" ] || fail "$first holds times other than the changelog's $stamp: $times"
  echo "$first: the same bytes from both builds ($(sha256sum <"$out/one/$first" | cut -c1-16)), every time $stamp"
done
