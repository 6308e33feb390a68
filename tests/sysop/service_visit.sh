#!/usr/bin/env bash
# The host guide's service, run on loopback as root: the shipped systemd units pass
# systemd-analyze verify, and the service's own command line, run as its user under
# systemd-socket-activate --inetd on a free port of 127.0.0.1 (a connection each, on
# standard input and output, as the socket unit's Accept=yes gives it), serves one visit
# from Debian's telnet client in an 80x25 tmux window. Before that, the guide's check
# before the first caller: the login script writes a node's drop file without a visit, and
# zelvorin --check passes it, as the BBS user.
#   service_visit.sh <zelvorin executable> <sample host directory> <login script>
#                    <socket unit> <service unit>
set -euo pipefail
. "$(dirname "$0")/lib.sh"
run_isolated "$@"
door=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
sample_host=$2
login_script=$3
socket_unit=$4
service_unit=$5

telnetd=/usr/sbin/telnetd
need_tools "the service" tmux:tmux telnet:telnet telnetd_runs_scripts:telnetd \
  systemd-analyze:systemd systemd-socket-activate:systemd adduser:adduser

start_scratch service

set_up_guide_host "$door" "$sample_host" "$login_script"
host=/srv/bbs
cp "$host/logs/ACTIVITY.LOG" "$scratch/log.before"

# The units as a sysop installs them, side by side (the socket unit finds its service),
# with the programs where this test installed them: systemd checks that they are there.
mkdir "$scratch/units"
cp "$socket_unit" "$service_unit" "$scratch/units/"
sed -i "s|/usr/libexec/zelvorin/|$programs/|" "$scratch/units/"*
verify_status=0
(cd "$scratch/units" && timeout 60 systemd-analyze verify ./*) >"$scratch/verify.log" 2>&1 || verify_status=$?
[ "$verify_status" -eq 0 ] && [ ! -s "$scratch/verify.log" ] ||
  fail "systemd-analyze verify (status $verify_status): $(cat "$scratch/verify.log")"


# Before the first caller: a node's drop file written without a visit, then checked.
runuser -u bbs -- "$programs/telnet-login.sh" --host "$host" --drop-file "$host/nodes/check" </dev/null
status=0
runuser -u bbs -- "$host/zelvorin" --check "$host/nodes/check/DOOR.SYS" >"$scratch/check" || status=$?
[ "$status" -eq 0 ] && [ "$(tail -n 1 "$scratch/check")" = "Every check passed." ] ||
  fail "zelvorin --check on the login script's drop file (status $status): $(cat "$scratch/check")"
grep -qx 'user name       Sam' "$scratch/check" || fail "the checked drop file is not Sam's: $(cat "$scratch/check")"
rm -r "$host/nodes/check"
cmp "$scratch/log.before" "$host/logs/ACTIVITY.LOG" || fail "writing the drop file and checking it changed the log"

finish_by=$((SECONDS + 90))

# The service's command line and user, as the unit gives them, with the programs where
# this test installed them.
exec_start=$(sed -n 's/^ExecStart=//p' "$service_unit")
user=$(sed -n 's/^User=//p' "$service_unit")
[ "$exec_start" = "/usr/libexec/zelvorin/telnet-server.sh --host $host --nodes 64 --within 20" ] ||
  fail "unexpected ExecStart: $exec_start"
exec_start=$programs/${exec_start#/usr/libexec/zelvorin/}
door_pids() { pids_of "$host/zelvorin DOOR.SYS"; }
no_door_left() { [ -z "$(door_pids)" ] && [ -z "$(pids_of "/bin/sh $exec_start")" ] && [ -z "$(pids_of_telnetd)" ]; }
pids_of_telnetd() {
  local proc
  for proc in /proc/[0-9]*; do
    case $(tr '\0' ' ' 2>/dev/null <"$proc/cmdline") in "$telnetd -h -E $programs/telnet-login.sh "*) echo "${proc#/proc/}" ;; esac
  done
}
start_server() {
  # shellcheck disable=SC2086
  runuser -u "$user" -- systemd-socket-activate --inetd --accept --listen=127.0.0.1:$port \
    $exec_start 2>>"$scratch/server.log" &
  server_pid=$!
}
serve_on_free_port

call first "telnet 127.0.0.1 $port"
first_caller_visit
[ "$door_user" = "$user" ] || fail "the door ran as $door_user, not $user"
wait_until "the telnet client did not end after Q" gone
wait_until "a door or telnetd is left after Q" no_door_left
wait_until "the door's pseudo-terminal $door_line is still held after Q" line_released
client_before=("Trying 127.0.0.1..." "Connected to 127.0.0.1." "Escape character is '^]'.")
client_after=("Connection closed by foreign host.")
check_first_caller_screen
check_first_caller_files "$host" "$scratch/log.before"
check_nodes_removed "$host"
echo "PASS: the units verify, and their command line served a visit on port $port"
