#!/usr/bin/env bash
# Real telnet clients, one table of them, against the host guide's two telnet recipes on
# loopback: the raw socket (socat and socket-login.sh, the door speaking telnet itself) and
# the telnet server (socat, telnetd and telnet-login.sh on a pseudo-terminal). Each client,
# in an 80x25 tmux window, makes the first caller's visit on each host: the menu key without
# Enter (character mode), each key and amount seen once, a Backspace, one Enter per amount,
# the deposit and the withdrawal in USER.LST and the log; then a second caller whose client
# is killed at the amount prompt: the door gone, the closing entry alone, the node removed.
# The rows run one after another, each bounded in time.
#   clients_visit.sh <zelvorin executable> <sample host directory> <telnet login script>
#                    <socket login script>
set -euo pipefail
. "$(dirname "$0")/lib.sh"
run_isolated "$@"
door=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
sample_host=$2

telnetd=/usr/sbin/telnetd
need_tools "the clients' test" tmux:tmux socat:socat telnetd_runs_scripts:telnetd

# The lines each client prints of its own around the door's screen, as extended regular
# expressions for whole lines.
telnet_lines="Trying 127\.0\.0\.1\.\.\.|Connected to 127\.0\.0\.1\.|Escape character is '\^\]'\.|\
Connection closed by foreign host\."
busybox_lines="|Connected to 127\.0\.0\.1|Entering character mode|Escape character is '\^\]'\.|\
Connection closed by foreign host"
kermit_lines=" Trying 127\.0\.0\.1\.\.\. \(OK\)|Connecting to host 127\.0\.0\.1:[0-9]+|\
 Escape character: Ctrl-\\\\ \(ASCII 28, FS\): enabled|\
Type the escape character followed by C to get back,|or followed by \? to see other options\.|\
-+||Communications disconnect \(Back at localhost\)|\
Authentication failed: No authentication method available"
tintin_lines="|#TRYING TO CONNECT 'zelvorin' TO '127\.0\.0\.1' PORT '[0-9]+'\.|\
#SESSION 'zelvorin' CONNECTED TO '127\.0\.0\.1' PORT '[0-9]+'|#SESSION 'zelvorin' DIED\.|\
Goodbye from TinTin\+\+"

# The clients. The command calls 127.0.0.1 on port PORT; SCRATCH is the test's directory.
# The last column says why a client cannot call the telnet-server host, when it cannot for
# a reason outside the door: that row is skipped with the reason.
#   name  program:Debian package  command  its own lines  why not behind telnetd
clients=(
  "inetutils telnet" inetutils-telnet:inetutils-telnet "inetutils-telnet 127.0.0.1 PORT"
  "$telnet_lines" ""

  "netkit telnet" telnet-ssl:telnet-ssl "telnet-ssl 127.0.0.1 PORT"
  "$telnet_lines" ""

  "busybox telnet" busybox:busybox "busybox telnet 127.0.0.1 PORT"
  "$busybox_lines" ""

  "PuTTY plink" plink:putty-tools "plink -telnet -P PORT 127.0.0.1"
  "" ""

  # C-Kermit's TELNET /NOWAIT goes on without waiting for the answers to its requests.
  "C-Kermit telnet /nowait" kermit:ckermit "kermit SCRATCH/nowait.ksc = PORT"
  "$kermit_lines" ""

  # C-Kermit's default waits for an answer to every request it makes before it goes on.
  "C-Kermit -J" kermit:ckermit "kermit -J 127.0.0.1 PORT"
  "$kermit_lines" ""

  "tintin++" /usr/games/tt++:tintin++
  "/usr/games/tt++ -G -e '#event {SESSION DISCONNECTED} {#end}' -e '#session zelvorin 127.0.0.1 PORT'"
  "$tintin_lines"
  "tintin++ never answers telnetd's NEW-ENVIRON request, which telnetd waits for before it starts the login script"
)
columns=5

start_scratch clients
host=$scratch/host
mkdir -p "$host" "$scratch/home"
cp "$3" "$host/telnet-login.sh"
cp "$4" "$host/socket-login.sh"
cp "$(dirname "$3")/zelvorin-users.sh" "$host/"
ln -s "$door" "$host/zelvorin"
printf 'telnet /nowait 127.0.0.1 \\%%1\nexit\n' >"$scratch/nowait.ksc"

door_pids() { pids_of "$host/zelvorin DOOR.SYS"; }
no_door_left() {
  [ -z "$(door_pids)" ] && [ -z "$(pids_of "/bin/sh $host/socket-login.sh")" ] &&
    [ -z "$(pids_of "$telnetd -h -E $host/telnet-login.sh")" ]
}

# Both servers, as the host guide starts them, each running $serve for a connection; the
# first is stopped by cleanup_more, the second with $server_pid.
start_server() {
  socat TCP-LISTEN:$port,bind=127.0.0.1,reuseaddr,fork EXEC:"$serve",nofork 2>>"$scratch/server.log" &
  server_pid=$!
}
serve=$host/socket-login.sh
serve_on_free_port
socket_port=$port socket_server=$server_pid
cleanup_more() { kill "$socket_server" 2>/dev/null || true; }
serve="$telnetd -h -E $host/telnet-login.sh"
serve_on_free_port
telnet_port=$port telnet_server=$server_pid

# The lines of the caller's screen outside the door's: before its title block and after its
# farewell. Each must be one of the client's own; sets client_before and client_after.
take_client_lines() {  # <the client's own lines>
  local seen n first=-1 last=-1 i
  tm capture-pane -p -t "$pane" -S - -E - | drop_trailing_empty_lines >"$scratch/seen"
  mapfile -t seen <"$scratch/seen"
  n=${#seen[@]}
  for ((i = 0; i < n; i++)); do
    if [ "$first" -lt 0 ] && [ "${seen[i]}" = "$(printf '%32s' '')Zelvorin v1.00a" ]; then first=$((i - 1)); fi
    case ${seen[i]} in "Thank you for using "*) last=$i ;; esac
  done
  [ "$first" -ge 0 ] && [ "$last" -gt "$first" ] || fail "no title block and farewell line on the screen"
  client_before=("${seen[@]:0:first}")
  client_after=("${seen[@]:last+1}")
  for line in "${client_before[@]}" "${client_after[@]}"; do
    [[ $line =~ ^($1)$ ]] || fail "a line that is neither the door's nor the client's own: '$line'"
  done
}

# One row: the client's two calls on one host.
visit() {  # <window prefix> <command> <the client's own lines> <socket|telnetd>
  local prefix=$1 command=$2 own_lines=$3 kind=$4
  cp -R "$sample_host/data" "$sample_host/logs" "$host/"
  cp "$host/logs/ACTIVITY.LOG" "$scratch/log.before"
  finish_by=$((SECONDS + 60))

  call "$prefix-first" "$command"
  first_caller_visit
  case $kind:$door_line in socket:socket:* | telnetd:/dev/pts/*) ;;
  *) fail "the door's input is $door_line on the $kind host" ;;
  esac
  wait_until "the client did not end after Q" gone
  wait_until "a door, its login script or telnetd is left after Q" no_door_left
  wait_until "the door's line $door_line is still held after Q" line_released
  take_client_lines "$own_lines"
  check_first_caller_screen
  check_first_caller_files "$host" "$scratch/log.before"

  call "$prefix-second" "$command"
  check_hang_up "$host"
  check_nodes_removed "$host"
}

passed=0 failed=() skipped=()
for ((row = 0; row < ${#clients[@]}; row += columns)); do
  name=${clients[row]} tool=${clients[row + 1]} command=${clients[row + 2]}
  own_lines=${clients[row + 3]} not_behind_telnetd=${clients[row + 4]}
  program=${tool%%:*} package=${tool#*:}
  if ! command -v "$program" >/dev/null 2>&1; then
    # CI installs every client: there a missing one is a fault of the set-up, not a skip.
    [ "${CI:-}" != true ] || failed+=("$name: $program is not installed (Debian: $package)")
    skipped+=("$name: needs $program (Debian: apt-get install $package)")
    continue
  fi
  for kind in socket telnetd; do
    if [ "$kind" = telnetd ] && [ -n "$not_behind_telnetd" ]; then
      skipped+=("$name behind telnetd: $not_behind_telnetd")
      continue
    fi
    port=$socket_port
    [ "$kind" = socket ] || port=$telnet_port
    line=${command//PORT/$port}
    line="env HOME=$scratch/home ${line//SCRATCH/$scratch}"
    started=$SECONDS
    set +e
    (
      set -e
      visit "c$row$kind" "$line" "$own_lines" "$kind"
    )
    status=$?
    set -e
    if [ "$status" -eq 0 ]; then
      echo "PASS: $name on the $kind host ($((SECONDS - started)) s)"
      passed=$((passed + 1))
    else
      echo "FAIL: $name on the $kind host" >&2
      failed+=("$name on the $kind host")
      # What the row left: its clients, and with them its doors.
      for window in "c$row$kind-first" "c$row$kind-second"; do
        tm kill-window -t "visit:$window" 2>/dev/null || true
      done
      finish_by=$((SECONDS + 15))
      wait_until "doors of a failed row are left" no_door_left
    fi
  done
done

for server in "$socket_server" "$telnet_server"; do
  kill -0 "$server" 2>/dev/null || failed+=("a server ended with a caller")
done
for why in "${skipped[@]}"; do echo "skipped: $why"; done
if [ ${#failed[@]} -gt 0 ]; then
  printf 'FAIL: %s\n' "${failed[@]}" >&2
  exit 1
fi
[ "$passed" -gt 0 ] || exit 77
echo "PASS: $passed client rows on ports $socket_port and $telnet_port"
