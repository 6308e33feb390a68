#!/usr/bin/env bash
# The host guide's telnet recipe, run on loopback: socat listens on a free port of
# 127.0.0.1 and starts telnet-server.sh for each connection, which runs telnetd, telnetd
# runs the login script on a pseudo-terminal, and the script writes the node's drop file
# and runs the door. Debian's
# telnet client, in an 80x25 tmux window, is the caller: a deposit, a withdrawal, a refused
# withdrawal and Q, with ANSI colour on; then a second caller whose client is killed while
# the door waits for an amount.
#   telnet_visit.sh <zelvorin executable> <sample host directory> <login script>
set -euo pipefail
. "$(dirname "$0")/lib.sh"
run_isolated "$@"
door=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
sample_host=$2
login_script=$3

telnetd=/usr/sbin/telnetd
need_tools "the telnet recipe" tmux:tmux socat:socat telnet:telnet telnetd_runs_scripts:telnetd

start_scratch telnet
host=$scratch/host

# The host directory of the recipe: the sample host's files, the login script with its
# shared part and the telnet server's wrapper beside it (the host directory is then the
# scripts' own, as with no --host), the door.
cp -R "$sample_host/." "$host/"
cp "$login_script" "$host/telnet-login.sh"
cp "$(dirname "$login_script")/zelvorin-users.sh" "$(dirname "$login_script")/telnet-server.sh" "$host/"
ln -s "$door" "$host/zelvorin"
cp "$host/logs/ACTIVITY.LOG" "$scratch/log.before"

finish_by=$((SECONDS + 90))

# The processes of the recipe, by their command lines: the doors and the telnetd of each caller.
door_pids() { pids_of "$host/zelvorin DOOR.SYS"; }
telnetd_pids() {
  local proc
  for proc in /proc/[0-9]*; do
    case $(tr '\0' ' ' 2>/dev/null <"$proc/cmdline") in
      "$telnetd -h -E $host/telnet-login.sh "* | "/bin/sh $host/telnet-server.sh "*) echo "${proc#/proc/}" ;;
    esac
  done
}
no_door_left() { [ -z "$(door_pids)" ] && [ -z "$(telnetd_pids)" ]; }

# The server, as the host guide starts it.
start_server() {
  socat TCP-LISTEN:$port,bind=127.0.0.1,reuseaddr,fork,backlog=1024,max-children=80 \
    EXEC:"$host/telnet-server.sh --nodes 64",nofork 2>>"$scratch/server.log" &
  server_pid=$!
}
serve_on_free_port

call first "telnet 127.0.0.1 $port"
first_caller_visit
case $door_line in /dev/pts/*) ;; *) fail "the door's input is $door_line, not a pseudo-terminal" ;; esac
wait_until "the telnet client did not end after Q" gone
wait_until "a door or telnetd is left after Q" no_door_left
wait_until "the door's pseudo-terminal $door_line is still held after Q" line_released
client_before=("Trying 127.0.0.1..." "Connected to 127.0.0.1." "Escape character is '^]'.")
client_after=("Connection closed by foreign host.")
check_first_caller_screen
check_first_caller_files "$host" "$scratch/log.before"

call second "telnet 127.0.0.1 $port"
check_hang_up "$host"
check_nodes_removed "$host"
kill -0 "$server_pid" 2>/dev/null || fail "the server ended with a caller"
echo "PASS: the telnet recipe on port $port, and a hang-up"
