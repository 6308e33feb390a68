#!/usr/bin/env bash
# Builds the packages from the build tree with CPack, looks inside the .deb and the
# .tar.gz, and runs a visit from the door the .deb carries; then the host guide's recipes
# with PREFIX=/usr: every path they name is in the .deb, and the raw-socket recipe runs a
# visit from it.
#   packages.sh <cpack> <build directory>
set -euo pipefail
. "$(dirname "$0")/installed.sh"
cpack=$1
build=$2

scratch=$(mktemp -d "${TMPDIR:-/tmp}/zelvorin-packages-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

"$cpack" --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1 || {
  cat "$scratch/cpack.log" >&2
  fail "cpack failed"
}
debs=("$scratch"/out/*.deb)
tars=("$scratch"/out/*.tar.gz)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "not one .deb: ${debs[*]}"
[ ${#tars[@]} -eq 1 ] && [ -f "${tars[0]}" ] || fail "not one .tar.gz: ${tars[*]}"
deb=${debs[0]}
tgz=${tars[0]}

payload=(
  bin/zelvorin
  bin/zelvorin-bank
  share/man/man1/zelvorin.1.gz
  share/man/man1/zelvorin-bank.1.gz
  share/man/man1/zelvorin-add-caller.1.gz
  share/doc/zelvorin/README.md
  share/doc/zelvorin/LICENSE
  share/doc/zelvorin/hosting.md
  share/doc/zelvorin/screen.png
  share/doc/zelvorin/hacking.md
  share/doc/zelvorin/testing.md
  share/doc/zelvorin/examples/sample-host/DOOR.SYS
  share/doc/zelvorin/examples/sample-host/data/USER.LST
  share/doc/zelvorin/examples/sample-host/logs/ACTIVITY.LOG
  bin/zelvorin-add-caller
  libexec/zelvorin/telnet-login.sh
  libexec/zelvorin/socket-login.sh
  libexec/zelvorin/telnet-server.sh
  libexec/zelvorin/zelvorin-users.sh
  share/doc/zelvorin/examples/zelvorin-sshd.conf
  share/doc/zelvorin/examples/zelvorin-telnet.socket
  share/doc/zelvorin/examples/zelvorin-telnet@.service
  share/doc/zelvorin/examples/zelvorin.logrotate
)
# What Debian asks of a package, in the .deb only.
debian_only=(
  share/doc/zelvorin/copyright
  share/doc/zelvorin/changelog.gz
  share/lintian/overrides/zelvorin
)

# The .tar.gz: one top directory holding the installed tree.
tar -tzf "$tgz" >"$scratch/tgz.list"
top=$(basename "$tgz" .tar.gz)
for file in "${payload[@]}"; do
  grep -qx "$top/$file" "$scratch/tgz.list" || fail "$top/$file is not in $(basename "$tgz")"
done
for file in "${debian_only[@]}"; do
  ! grep -qx "$top/$file" "$scratch/tgz.list" || fail "$top/$file is in $(basename "$tgz")"
done

if ! command -v dpkg-deb >/dev/null 2>&1; then
  echo "dpkg-deb is not installed: the .deb was built but not looked into"
  exit 0
fi
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = zelvorin ] || fail "Package: $(field Package)"
[ "$(field Section)" = comm ] || fail "Section: $(field Section)"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
[ -n "$(field Version)" ] || fail "no Version"
field Description | grep -q 'bank online time' || fail "Description: $(field Description)"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || fail "Architecture: $(field Architecture)"
dpkg-deb -c "$deb" | awk '{ print $NF }' >"$scratch/deb.list"
for file in "${payload[@]}" "${debian_only[@]}"; do
  grep -qx "./usr/$file" "$scratch/deb.list" || fail "/usr/$file is not in $(basename "$deb")"
done

# The packaged door runs; a package that declares no dependencies carries a static one.
dpkg-deb -x "$deb" "$scratch/root"
door=$scratch/root/usr/bin/zelvorin
if [ -z "$(field Depends)" ] && command -v readelf >/dev/null 2>&1; then
  if readelf -l "$door" | grep -q 'program interpreter'; then
    fail "the .deb depends on nothing, but its door is dynamically linked"
  fi
fi
# gzip -9n: maximum compression (flags byte 02h), no file name and no time stamp (both 0).
for file in share/man/man1/zelvorin.1.gz share/man/man1/zelvorin-bank.1.gz share/man/man1/zelvorin-add-caller.1.gz \
  share/doc/zelvorin/changelog.gz; do
  header=$(od -An -tx1 -N 10 "$scratch/root/usr/$file" | tr -d ' \n')
  [ "$header" = 1f8b0800000000000203 ] || fail "/usr/$file is not compressed with gzip -9n: $header"
done
gzip -dc "$scratch/root/usr/share/doc/zelvorin/changelog.gz" | head -n 1 |
  grep -qx "zelvorin ($(field Version)) [a-z]*; urgency=[a-z]*" || fail "the changelog does not open on version $(field Version)"
grep -qx 'License: Expat' "$scratch/root/usr/share/doc/zelvorin/copyright" || fail "the copyright file names no Expat (MIT) licence"
if command -v readelf >/dev/null 2>&1; then
  for program in "$door" "$scratch/root/usr/bin/zelvorin-bank"; do
    sections=$(readelf -S -W "$program")
    ! grep -qE ' \.(comment|symtab|debug_[a-z]+) ' <<<"$sections" || fail "the packaged $(basename "$program") keeps symbols or notes: $sections"
  done
fi
cp -R "$scratch/root/usr/share/doc/zelvorin/examples/sample-host" "$scratch/host"
cd "$scratch/host"
status=0
printf 'Q' | "$door" DOOR.SYS >"$scratch/visit" 2>&1 || status=$?
[ "$status" -eq 0 ] || fail "the packaged door ended with status $status"
grep -q 'Thank you for using .*Zelvorin v1.00a\.\.\.' "$scratch/visit" || fail "no farewell line from the packaged door"
# The host guide's recipes after the .deb, with PREFIX=/usr.
check_guide_paths "$scratch/root/usr" "$scratch/root/usr/share/doc/zelvorin/hosting.md"
check_guide_loopback_edit "$scratch/root/usr" "$scratch/root/usr/share/doc/zelvorin/hosting.md" "$scratch"
check_recipe_visit "$scratch/root/usr" "$scratch"
check_bank "$scratch/root/usr" "$scratch"
echo "PASS: $(basename "$deb") and $(basename "$tgz"), a recipe's visit and zelvorin-bank from the .deb"
