#!/usr/bin/env bash
# The logrotate snippet (examples/zelvorin.logrotate) with Debian's logrotate, a visit on
# each side of a rotation: one visit deposits, the log is rotated while the caller still
# sits at the menu, the same visit withdraws and quits; then a second visit. The deposit's
# entry must be whole in the rotated log, right after the log's old bytes; the withdrawal's
# entry, the closing line end and the second visit's entries whole in the new log, which
# `create` made with the snippet's mode. The snippet's path and user are swapped for a
# scratch host's and the test's own user, so any user can run it.
#   logrotate_visit.sh <zelvorin executable> <sample host directory> <logrotate snippet>
set -euo pipefail
door=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
sample_host=$2
snippet=$3

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
logrotate=$(command -v logrotate || echo /usr/sbin/logrotate)
if [ ! -x "$logrotate" ]; then
  [ "${CI:-}" != true ] || fail "logrotate is not installed (Debian: apt-get install logrotate)"
  echo "skipped: logrotate is not installed (Debian: apt-get install logrotate)"
  exit 77
fi

scratch=$(mktemp -d "${TMPDIR:-/tmp}/zelvorin-logrotate-XXXXXX")
door_pid=
cleanup() {
  [ -z "$door_pid" ] || kill "$door_pid" 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT
host=$scratch/host
cp -R "$sample_host" "$host"
log=$host/logs/ACTIVITY.LOG
cp "$log" "$scratch/log.before"

# The snippet as a sysop installs it, with the scratch host's log and this user.
user=$(id -un)
group=$(id -gn)
sed -e "s|/srv/bbs/logs/ACTIVITY.LOG|$log|" -e "s|su bbs bbs|su $user $group|" \
  -e "s|create 0644 bbs bbs|create 0644 $user $group|" "$snippet" >"$scratch/zelvorin.conf"
grep -q "^$log {" "$scratch/zelvorin.conf" || fail "the snippet names no /srv/bbs/logs/ACTIVITY.LOG"
grep -Eq '^ *create ' "$scratch/zelvorin.conf" || fail "the snippet does not rotate with create"
! grep -v "^ *#" "$scratch/zelvorin.conf" | grep -q copytruncate || fail "the snippet uses copytruncate"
chmod 0644 "$scratch/zelvorin.conf"

entry() { printf '\r\n   \0031ZLVN\0032: \0035%s' "$1"; }

# wait_for FILE TEXT: until FILE holds TEXT, ten seconds at most.
wait_for() {
  local tries=0
  until grep -qaF "$2" "$1" 2>/dev/null; do
    tries=$((tries + 1))
    [ "$tries" -le 100 ] || fail "no \"$2\" in $1 after ten seconds"
    sleep 0.1
  done
}

# The first visit, its keys through a FIFO so that it waits at the menu meanwhile.
mkfifo "$scratch/keys"
(cd "$host" && exec "$door" DOOR.SYS <"$scratch/keys" >"$scratch/visit1.out" 2>&1) &
door_pid=$!
exec 3>"$scratch/keys"
printf 'D5\rY' >&3
wait_for "$log" "Made Deposit of 5 minutes"
wait_for "$scratch/visit1.out" "Which option"

"$logrotate" --state "$scratch/state" --force "$scratch/zelvorin.conf" ||
  fail "logrotate failed on the snippet"
[ -f "$log.1" ] || fail "no rotated log $log.1"
[ -f "$log" ] || fail "logrotate's create made no new log"
[ "$(stat -c %a "$log")" = 644 ] || fail "the new log's mode is $(stat -c %a "$log"), not the snippet's 0644"
[ ! -s "$log" ] || fail "the new log is not empty"

printf 'W3\rYQ' >&3
exec 3>&-
status=0
wait "$door_pid" || status=$?
door_pid=
[ "$status" -eq 0 ] || fail "the first visit ended with status $status"

# The second visit, on the new log alone.
(cd "$host" && printf 'D2\rYQ' | "$door" DOOR.SYS >"$scratch/visit2.out" 2>&1) ||
  fail "the second visit failed"

{
  cat "$scratch/log.before"
  entry "Made Deposit of 5 minutes"
} >"$scratch/expected.1"
{
  entry "Made Withdrawal of 3 minutes"
  printf '\r\n'
  entry "Made Deposit of 2 minutes"
  printf '\r\n'
} >"$scratch/expected"
cmp "$scratch/expected.1" "$log.1" || fail "the rotated log is not the old log and the deposit's whole entry"
cmp "$scratch/expected" "$log" || fail "the new log does not hold the later entries whole"
echo "PASS: a visit across a rotation and one after it, every entry whole in its log"
