#!/usr/bin/env bash
# The host guide's raw-socket recipe, run on loopback: socat listens on a free port of
# 127.0.0.1 and runs the socket login script for each connection with the connection as its
# standard input and output; the script has the drop file written and runs the door on the
# socket, with no telnet server between. Debian's telnet client, in an 80x25 tmux window,
# is the caller: the door puts it in character mode, so every key reaches the door at once
# and the screen shows each key and each amount once. Then a second caller whose client is
# killed while the door waits for an amount.
#   socket_visit.sh <zelvorin executable> <sample host directory> <telnet login script>
#                   <socket login script>
set -euo pipefail
. "$(dirname "$0")/lib.sh"
run_isolated "$@"
door=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
sample_host=$2

need_tools "the raw-socket recipe" tmux:tmux socat:socat telnet:telnet

start_scratch socket
host=$scratch/host

# The host directory of the recipe: the sample host's files, both login scripts, the door.
cp -R "$sample_host/." "$host/"
cp "$3" "$host/telnet-login.sh"
cp "$4" "$host/socket-login.sh"
cp "$(dirname "$3")/zelvorin-users.sh" "$host/"
ln -s "$door" "$host/zelvorin"
cp "$host/logs/ACTIVITY.LOG" "$scratch/log.before"

finish_by=$((SECONDS + 90))

door_pids() { pids_of "$host/zelvorin DOOR.SYS"; }
no_door_left() { [ -z "$(door_pids)" ] && [ -z "$(pids_of "/bin/sh $host/socket-login.sh")" ]; }

# The server, as the host guide starts it.
start_server() {
  socat TCP-LISTEN:$port,bind=127.0.0.1,reuseaddr,fork \
    EXEC:"$host/socket-login.sh",nofork 2>>"$scratch/server.log" &
  server_pid=$!
}
serve_on_free_port

# The prompts come with the cursor right after them, and each key needs no Enter, or the
# waits of the visit would not see the next prompt.
call first "telnet 127.0.0.1 $port"
first_caller_visit
case $door_line in socket:*) ;; *) fail "the door's input is $door_line, not a socket" ;; esac
wait_until "the telnet client did not end after Q" gone
wait_until "a door or its login script is left after Q" no_door_left
client_before=("Trying 127.0.0.1..." "Connected to 127.0.0.1." "Escape character is '^]'.")
client_after=("Connection closed by foreign host.")
check_first_caller_screen
check_first_caller_files "$host" "$scratch/log.before"

call second "telnet 127.0.0.1 $port"
check_hang_up "$host"
check_nodes_removed "$host"
kill -0 "$server_pid" 2>/dev/null || fail "the server ended with a caller"
echo "PASS: the raw-socket recipe on port $port, and a hang-up"
