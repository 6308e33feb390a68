#!/usr/bin/env bash
# Installs the build into a scratch prefix and runs visits from the installed executable
# on a copy of the installed sample host, through pipes; then the host guide's recipes with
# that prefix: every path they name is there, and the raw-socket recipe runs a visit.
#   install_visit.sh <cmake> <build directory> <source directory>
set -euo pipefail
. "$(dirname "$0")/installed.sh"
cmake=$1
build=$2
source=$3

scratch=$(mktemp -d "${TMPDIR:-/tmp}/zelvorin-install-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

prefix=$(cd "$scratch" && pwd -P)/prefix
"$cmake" --install "$build" --prefix "$prefix" >"$scratch/install.log" || {
  cat "$scratch/install.log" >&2
  fail "cmake --install failed"
}

docs=$prefix/share/doc/zelvorin
sample=$docs/examples/sample-host
# A path as the manual pages write it: each - as \-.
roff_path() { sed 's/-/\\\\-/g' <<<"$1"; }
for program in zelvorin zelvorin-bank zelvorin-add-caller; do
  [ -x "$prefix/bin/$program" ] || fail "no executable bin/$program"
  # The manual page names the documents and programs where this install put them.
  sed -e "s|/usr/share/doc/zelvorin|$(roff_path "$docs")|g" \
    -e "s|/usr/libexec/zelvorin|$(roff_path "$prefix/libexec/zelvorin")|g" \
    -e "s|/usr/bin/zelvorin|$(roff_path "$prefix/bin/zelvorin")|g" "$source/man/$program.1" >"$scratch/page"
  gzip -dc "$prefix/share/man/man1/$program.1.gz" | cmp "$scratch/page" - ||
    fail "manual page not installed as share/man/man1/$program.1.gz with the install's paths"
  ! gzip -dc "$prefix/share/man/man1/$program.1.gz" | grep -Eq '/usr/(share/doc|libexec|bin)/zelvorin' ||
    fail "the installed manual page $program.1 names a /usr path after an install into $prefix"
done
sed 's|](docs/|](|g' "$source/README.md" | cmp - "$docs/README.md" ||
  fail "README.md not installed with its links made to the installed documents"
# Every link of the installed README leads to an installed file.
grep -o '](\([^)#:]*\))' "$docs/README.md" | sed 's/^](//; s/)$//' | sort -u >"$scratch/links"
[ -s "$scratch/links" ] || fail "no links found in the installed README"
while read -r link; do
  [ -e "$docs/$link" ] || fail "the installed README links $link, which is not installed"
done <"$scratch/links"
cmp "$source/docs/hacking.md" "$docs/hacking.md" || fail "hacking.md, which the README links, not installed"
cmp "$source/docs/testing.md" "$docs/testing.md" || fail "testing.md, which hacking.md links, not installed"
cmp "$source/LICENSE" "$docs/LICENSE" || fail "LICENSE not installed"
cmp "$source/docs/hosting.md" "$docs/hosting.md" || fail "hosting.md not installed"
cmp "$source/docs/screen.png" "$docs/screen.png" || fail "screen.png, the host guide's picture, not installed"
diff -r "$source/sample-host" "$sample" >&2 || fail "the sample host is not installed whole in examples/"
for script in libexec/zelvorin/telnet-login.sh libexec/zelvorin/socket-login.sh \
  libexec/zelvorin/telnet-server.sh bin/zelvorin-add-caller; do
  cmp "$source/scripts/${script##*/}" "$prefix/$script" && [ -x "$prefix/$script" ] ||
    fail "the recipes' program is not installed as an executable $script"
done
cmp "$source/scripts/zelvorin-users.sh" "$prefix/libexec/zelvorin/zelvorin-users.sh" ||
  fail "the login scripts' shared part is not installed beside them"
for file in zelvorin-sshd.conf zelvorin-telnet.socket zelvorin-telnet@.service zelvorin.logrotate; do
  cmp "$source/examples/$file" "$docs/examples/$file" || fail "examples/$file is not installed"
done
# Debian's own files belong to the .deb alone.
for file in "$docs/copyright" "$docs/changelog.gz" "$prefix/share/lintian"; do
  [ ! -e "$file" ] || fail "$file is installed outside the .deb"
done

# No argument: the usage line names the installed program file, status 1.
status=0
"$prefix/bin/zelvorin" </dev/null >"$scratch/usage" 2>&1 || status=$?
[ "$status" -eq 1 ] || fail "without an argument the status is $status, not 1"
printf 'Usage: %s [path to BBS drop file]\r\n' "$prefix/bin/zelvorin" | cmp - "$scratch/usage" ||
  fail "usage line: $(cat -A "$scratch/usage")"

# A caller who presses Q at once, on a copy of the installed sample host.
cp -R "$sample" "$scratch/host"
cd "$scratch/host"
status=0
printf 'Q' | "$prefix/bin/zelvorin" DOOR.SYS >"$scratch/visit" 2>&1 || status=$?
[ "$status" -eq 0 ] || fail "the visit ended with status $status, not 0"
# The farewell line closes the screen: blinking bold red, the centred title, then white.
printf '\033[0;5;1;31;40mThank you for using %32sZelvorin v1.00a...\033[0;37;40m\r\r\n' '' >"$scratch/farewell"
tail -c "$(wc -c <"$scratch/farewell")" "$scratch/visit" | cmp - "$scratch/farewell" ||
  fail "the visit does not end with the farewell line: $(tail -n 2 "$scratch/visit" | cat -A)"
grep -q 'Which option \[D,W,Q\]: ' "$scratch/visit" || fail "no menu prompt"
# Quitting appends exactly CR LF to the log and leaves USER.LST as it was.
{
  cat "$sample/logs/ACTIVITY.LOG"
  printf '\r\n'
} | cmp - logs/ACTIVITY.LOG || fail "the activity log is not the old one plus CR LF"
cmp "$sample/data/USER.LST" data/USER.LST || fail "USER.LST changed on a quit-only visit"
# The host guide's recipes, with PREFIX the install's prefix.
check_guide_paths "$prefix" "$docs/hosting.md"
check_guide_loopback_edit "$prefix" "$docs/hosting.md" "$scratch"
check_recipe_visit "$prefix" "$scratch"
check_bank "$prefix" "$scratch"
# The guide's uninstall commands, run as written with this prefix and build directory,
# leave nothing of the install.
mapfile -t uninstall < <(grep -E '^    (xargs .*install_manifest|find "\$PREFIX/share/doc/zelvorin")' "$docs/hosting.md")
[ ${#uninstall[@]} -eq 2 ] || fail "the guide's uninstall commands are not found"
ln -s "$build" "$scratch/build"
# shellcheck disable=SC2034 # PREFIX is read by the guide's commands
(cd "$scratch" && PREFIX=$prefix && for command in "${uninstall[@]}"; do eval "$command"; done) ||
  fail "the guide's uninstall commands failed"
left=$(find "$prefix" -mindepth 1 ! -type d)
[ -z "$left" ] || fail "the guide's uninstall left $left"
[ ! -e "$prefix/share/doc/zelvorin" ] || fail "the guide's uninstall left share/doc/zelvorin"
echo "PASS: installed into $prefix and ran a visit, a recipe's and zelvorin-bank from it; uninstalled as the guide says"
