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

container_cgroup_watchdog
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

cleanup_more() { end_container; }
boot_container "$door" "$sample_host" "$login_script" "$socket_unit" "$service_unit"
cp "$sample_host/logs/ACTIVITY.LOG" "$scratch/log.before"
finish_by=$((SECONDS + 120))
set_up_guide_in_container

# The callers' doors, login scripts and services.
door_pids() { pids_of "$bbs/zelvorin DOOR.SYS"; }
# A service is running until it is inactive or failed (telnetd fails when its caller's
# line drops).
services() {
  inside systemctl list-units --no-legend --plain --state=activating,active,deactivating,reloading \
    'zelvorin-telnet@*' | awk '{ print $1 }'
}
# The login script pauses a second after the door: the visit is over once it has gone.
login_pids() {
  local proc
  for proc in /proc/[0-9]*; do
    case $(tr '\0' ' ' 2>/dev/null <"$proc/cmdline") in "/bin/sh /opt/zelvorin/telnet-login.sh "*) echo "${proc#/proc/}" ;; esac
  done
}
no_door_left() {
  [ -z "$(door_pids)" ] && [ -z "$(login_pids)" ] && [ -z "$(services)" ]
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

no_failed_service
call second "$(telnet_in)"
check_hang_up "$host"
check_nodes_removed "$host"
no_failed_service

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
no_failed_service
echo "PASS: the units under systemd served a visit, a hang-up and a stop, in $((SECONDS - started)) s"
