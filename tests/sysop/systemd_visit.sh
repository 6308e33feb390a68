#!/usr/bin/env bash
# The host guide's service under a real systemd: systemd boots as PID 1 of a throw-away
# container (systemd-nspawn on the machine's own /usr, an empty root in memory, a network
# of its own), the guide's set-up and the shipped units are installed in it as the guide
# says, and the socket is enabled. Debian's telnet client, in an 80x25 tmux window, then
# calls port 2323 inside: a deposit, a withdrawal, a refusal and Q, then a caller whose
# client is killed at the amount prompt, then one whose service is stopped with systemctl
# at the menu (SIGTERM). Both the unit file and the running service must score at most
# 1.5 in systemd-analyze security, and the door must run confined (NoNewPrivs, Seccomp).
#   systemd_visit.sh <zelvorin executable> <sample host directory> <login script>
#                    <socket unit> <service unit>
set -euo pipefail
. "$(dirname "$0")/lib.sh"

# The container's control groups go below one the test makes beside its own, removed
# afterwards; ctest's kill leaves them behind (no trap survives it), so a watchdog outside
# the test removes them once it is gone.
remove_cgroups() {  # <path of the test's group>: it and all below it, in every hierarchy
  local group attempt left
  for attempt in $(seq 50); do
    left=0
    for group in /sys/fs/cgroup"$1" /sys/fs/cgroup/*"$1"; do
      [ -d "$group" ] || continue
      find "$group" -depth -type d -exec rmdir {} + 2>/dev/null || left=1
    done
    [ "$left" -eq 0 ] && return 0
    sleep 0.2
  done
}
if [ $$ -ne 1 ]; then  # not yet run again in the test's own namespaces (run_isolated)
  mine=$(sed -n 's/^0:://p; s/^[0-9]*:name=systemd://p' /proc/self/cgroup | head -n 1)
  export ZELVORIN_TEST_CGROUP=${mine%/}/zelvorin-systemd-$$
  setsid -f bash -c "$(declare -f remove_cgroups)"'
    while kill -0 "$1" 2>/dev/null; do sleep 0.2; done; remove_cgroups "$2"' \
    watchdog $$ "$ZELVORIN_TEST_CGROUP" </dev/null >/dev/null 2>&1
fi
run_isolated "$@"
door=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
sample_host=$2
login_script=$3
socket_unit=$4
service_unit=$5

need_tools "the service under systemd" tmux:tmux telnet:telnet telnetd_runs_scripts:telnetd \
  systemd-nspawn:systemd-container /lib/systemd/systemd:systemd systemd-analyze:systemd \
  nsenter:util-linux useradd:passwd
if [ "$(id -u)" -ne 0 ] || [ "${ZELVORIN_TEST_NAMESPACE:-}" != root ]; then
  echo "skipped: booting systemd in a container needs root and a namespace of its own (unshare)"
  exit 77
fi

start_scratch systemd
highest_score=1.5

# The score systemd-analyze security gives, from its last line.
score_of() { sed -n 's/^→ Overall exposure level for .*: \([0-9.]*\) .*/\1/p' "$1"; }
check_score() {  # <what was scored> <analysis output>
  local score
  score=$(score_of "$2")
  [ -n "$score" ] || fail "systemd-analyze security gave no score for $1: $(cat "$2")"
  awk -v s="$score" -v most="$highest_score" 'BEGIN { exit !(s <= most) }' ||
    fail "systemd-analyze security scores $1 $score, over $highest_score: $(grep '✗' "$2")"
  echo "$1 scores $score"
}

# The units as shipped, offline.
mkdir "$scratch/units"
cp "$socket_unit" "$service_unit" "$scratch/units/"
(cd "$scratch/units" && timeout 60 systemd-analyze security --offline=true --no-pager \
  "$(basename "$service_unit")") >"$scratch/offline.txt" 2>&1 || true
check_score "the service unit, offline," "$scratch/offline.txt"

# What the container gets from outside: the guide's examples (which the package puts under
# /usr/share/doc; /usr is the machine's own here, so they come in beside it), and an
# identity of its own, read-only, so no first-boot dialogue waits for one.
examples=$scratch/examples
mkdir -p "$examples/sample-host"
cp -R "$sample_host/data" "$sample_host/logs" "$examples/sample-host/"
cp "$login_script" "$examples/telnet-login.sh"
cp "$(dirname "$login_script")/socket-login.sh" "$examples/"
cp "$socket_unit" "$service_unit" "$examples/"
cp "$door" "$examples/zelvorin"
od -An -N16 -tx1 /dev/urandom | tr -d ' \n' >"$scratch/machine-id"
echo >>"$scratch/machine-id"
chmod 0444 "$scratch/machine-id"
cp "$sample_host/logs/ACTIVITY.LOG" "$scratch/log.before"

# The container's groups go below one of the test's own, so that nothing of it lands at
# the top of a hierarchy and one path says what to remove.
cgroup=${ZELVORIN_TEST_CGROUP:?}
cleanup_more() {
  [ -z "${nspawn_pid:-}" ] || kill "$nspawn_pid" 2>/dev/null || true
  [ -z "${leader:-}" ] || kill -KILL "$leader" 2>/dev/null || true
  local waited
  for waited in $(seq 50); do
    kill -0 "${nspawn_pid:-0}" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "${nspawn_pid:-0}" 2>/dev/null || true
  remove_cgroups "$cgroup"
}

# Boots; the container ends when systemd-nspawn does, and with the test's namespace.
started=$SECONDS
bash -c 'for h in /sys/fs/cgroup /sys/fs/cgroup/systemd /sys/fs/cgroup/unified; do
           [ -f "$h/cgroup.procs" ] || continue
           mkdir -p "$h$1" && echo $$ >"$h$1/cgroup.procs" || { echo "no control group $h$1" >&2; exit 1; }
         done
         shift
         exec "$@"' move "$cgroup" \
  systemd-nspawn --quiet --directory=/ --volatile=yes --boot --register=no --keep-unit \
  --private-network --console=passive --machine="zelvorin-$$" \
  --bind-ro="$scratch/machine-id:/etc/machine-id" --bind-ro="$examples:/opt/zelvorin-examples" \
  systemd.firstboot=off systemd.mask=systemd-machine-id-commit.service \
  </dev/null >"$scratch/nspawn.log" 2>&1 &
nspawn_pid=$!

# The container's PID 1, once systemd runs there.
container_leader() {
  local child
  for child in $(cat /proc/[0-9]*/stat 2>/dev/null |
    awk -v p="$nspawn_pid" '{ pid = $1; sub(/.*\) /, ""); if ($2 == p) print pid }'); do
    [ "$(readlink "/proc/$child/exe" 2>/dev/null)" = /usr/lib/systemd/systemd ] && echo "$child"
  done
  return 0
}
inside() { timeout 60 nsenter -t "$leader" -a "$@"; }
booted() {
  kill -0 "$nspawn_pid" 2>/dev/null || return 0
  leader=$(container_leader)
  [ -n "$leader" ] || return 1
  case $(inside systemctl is-system-running 2>/dev/null) in running | degraded) return 0 ;; esac
  return 1
}
deadline=$((SECONDS + 60))
until booted; do
  if [ $SECONDS -ge $deadline ]; then break; fi
  sleep 0.1
done
if ! kill -0 "$nspawn_pid" 2>/dev/null || [ -z "${leader:-}" ] || [ $SECONDS -ge $deadline ]; then
  echo "skipped: no systemd could be booted in a container here: $(tail -n 5 "$scratch/nspawn.log" | tr '\n' ' ')"
  exit 77
fi
echo "systemd runs in the container after $((SECONDS - started)) s"

finish_by=$((SECONDS + 120))

# The guide's set-up, inside: the BBS user (useradd: the container's empty /etc has no
# adduser.conf), the host directory with its nodes/, the door beside the login script,
# then the units and the socket, as the guide installs them.
from=/opt/zelvorin-examples
bbs=/srv/bbs  # as the container sees it
inside useradd --system --user-group --shell /bin/sh --home-dir "$bbs" bbs
inside sh -ec "
  mkdir -p $bbs
  cp -R $from/sample-host/data $from/sample-host/logs $from/telnet-login.sh \
        $from/socket-login.sh $bbs/
  cp $from/zelvorin $bbs/zelvorin
  chown -R bbs:bbs $bbs
  install -d -o bbs -g bbs $bbs/nodes
  mkdir -p /etc/systemd/system  # there on any system but this empty one
  cp $from/zelvorin-telnet.socket $from/zelvorin-telnet@.service /etc/systemd/system/
  sed -i 's/^ListenStream=2323\$/ListenStream=127.0.0.1:2323/' \
      /etc/systemd/system/zelvorin-telnet.socket
  systemctl daemon-reload
  systemctl enable --now zelvorin-telnet.socket
" >"$scratch/setup.log" 2>&1 || fail "the guide's set-up failed in the container: $(cat "$scratch/setup.log")"
host=/proc/$leader/root$bbs  # as the test sees it
bbs_uid=$(inside id -u bbs)

# The callers' doors, login scripts and services.
door_pids() { pids_of "$bbs/zelvorin DOOR.SYS"; }
# A service is running until it is inactive or failed (telnetd fails when its caller's
# line drops).
services() {
  inside systemctl list-units --no-legend --plain --state=activating,active,deactivating,reloading \
    'zelvorin-telnet@*' | awk '{ print $1 }'
}
# The login script pauses a second after the door: the visit is over once it has gone.
no_door_left() {
  [ -z "$(door_pids)" ] && [ -z "$(pids_of "/bin/sh $bbs/telnet-login.sh")" ] && [ -z "$(services)" ]
}
# The door's terminal is the container's: its name may be a terminal of the machine's too,
# so it is told by its device and inode.
line_released() {
  local fd
  for fd in /proc/[0-9]*/fd/*; do
    [ "$(stat -L -c '%d:%i' "$fd" 2>/dev/null)" != "$door_line_id" ] || return 1
  done
}
eval "lib_$(declare -f find_door)"
find_door() {
  lib_find_door
  door_line_id=$(stat -L -c '%d:%i' "/proc/$door_pid/fd/0")
}
find_confined_door() {
  find_door
  [ "$(stat -c %u "/proc/$door_pid")" = "$bbs_uid" ] || fail "the door runs as uid $(stat -c %u "/proc/$door_pid"), not bbs"
  grep -q '^NoNewPrivs:[[:space:]]*1$' "/proc/$door_pid/status" || fail "the door runs without NoNewPrivs"
  grep -q '^Seccomp:[[:space:]]*2$' "/proc/$door_pid/status" || fail "the door runs without a seccomp filter"
}
telnet_in() { echo "nsenter -t $leader -n telnet 127.0.0.1 2323"; }

call first "$(telnet_in)"
wait_for_prompt "Which option [D,W,Q]: "
find_confined_door
unit=$(services)
[ "$(echo "$unit" | wc -l)" -eq 1 ] || fail "not one service for the caller: $unit"
inside systemd-analyze security --no-pager "$unit" >"$scratch/online.txt" 2>&1 || true
check_score "the running service" "$scratch/online.txt"
first_caller_visit
wait_until "the telnet client did not end after Q" gone
wait_until "a door or its service is left after Q" no_door_left
wait_until "the door's pseudo-terminal is still held after Q" line_released
client_before=("Trying 127.0.0.1..." "Connected to 127.0.0.1." "Escape character is '^]'.")
client_after=("Connection closed by foreign host.")
check_first_caller_screen
check_first_caller_files "$host" "$scratch/log.before"

call second "$(telnet_in)"
check_hang_up "$host"
check_nodes_removed "$host"

# A caller whose service is stopped: SIGTERM to telnetd, the script and the door at once.
call third "$(telnet_in)"
wait_for_prompt "Which option [D,W,Q]: "
find_confined_door
inside systemctl stop 'zelvorin-telnet@*' 2>"$scratch/stop.log" ||
  fail "systemctl stop of the caller's service failed: $(cat "$scratch/stop.log")"
wait_until "a door or its service is left after systemctl stop" no_door_left
wait_until "the door's pseudo-terminal is still held after systemctl stop" line_released
wait_until "the telnet client did not end after systemctl stop" gone
{
  cat "$scratch/log.after"
  printf '\r\n\r\n'
} | cmp - "$host/logs/ACTIVITY.LOG" || fail "after the stop the log is not the old one plus two CR LF"
cmp "$scratch/USER.LST.after" "$host/data/USER.LST" || fail "USER.LST changed on the stop"
check_nodes_removed "$host"
inside systemctl is-active --quiet zelvorin-telnet.socket || fail "the socket stopped with the callers"
echo "PASS: the units under systemd served a visit, a hang-up and a stop, in $((SECONDS - started)) s"
