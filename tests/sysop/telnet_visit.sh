#!/usr/bin/env bash
# The host guide's telnet recipe, run on loopback: socat listens on a free port of
# 127.0.0.1 and starts telnetd for each connection, telnetd runs the login script on a
# pseudo-terminal, and the script writes the node's drop file and runs the door. Debian's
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
missing=()
command -v tmux >/dev/null 2>&1 || missing+=(tmux)
command -v socat >/dev/null 2>&1 || missing+=(socat)
command -v telnet >/dev/null 2>&1 || missing+=(telnet)
# The recipe needs the telnetd that can run another program than login(1): inetutils'.
{ [ -x "$telnetd" ] && "$telnetd" --help 2>&1 | grep -q -- '--exec-login'; } || missing+=(telnetd)
if [ ${#missing[@]} -gt 0 ]; then
  echo "skipped: the telnet recipe needs ${missing[*]} (Debian: apt-get install ${missing[*]})"
  exit 77
fi

start_scratch telnet
host=$scratch/host
# A caller's window stays, with the screen as the client left it, once the client ends.
printf 'set -g remain-on-exit on\nset -g remain-on-exit-format ""\n' >>"$scratch/tmux.conf"
socat_pid=
cleanup_more() { [ -z "$socat_pid" ] || kill "$socat_pid" 2>/dev/null || true; }

# The host directory of the recipe: the sample host's files, the login script, the door.
cp -R "$sample_host/." "$host/"
cp "$login_script" "$host/telnet-login.sh"
ln -s "$door" "$host/zelvorin"
cp "$host/logs/ACTIVITY.LOG" "$scratch/log.before"

finish_by=$((SECONDS + 90))

# Processes of the recipe, by their command lines: the doors and the telnetd of each caller.
pids_of() {
  local proc want=$1
  for proc in /proc/[0-9]*; do
    [ "$(tr '\0' ' ' 2>/dev/null <"$proc/cmdline")" = "$want " ] && echo "${proc#/proc/}"
  done
  return 0
}
door_pids() { pids_of "$host/zelvorin DOOR.SYS"; }
telnetd_pids() { pids_of "$telnetd -h -E $host/telnet-login.sh"; }

# The server, as the host guide starts it, on the first free port from a random start.
listening() { awk -v want="$(printf '0100007F:%04X' "$1")" 'NR > 1 && toupper($2) == want && $4 == "0A" { found = 1 } END { exit !found }' /proc/net/tcp; }
port=$((20000 + RANDOM % 30000))
for attempt in $(seq 1 20); do
  port=$((port + 1))
  listening "$port" && continue
  socat TCP-LISTEN:$port,bind=127.0.0.1,reuseaddr,fork \
    EXEC:"$telnetd -h -E $host/telnet-login.sh",nofork 2>>"$scratch/socat.log" &
  socat_pid=$!
  until listening "$port" || ! kill -0 "$socat_pid" 2>/dev/null; do sleep 0.05; done
  kill -0 "$socat_pid" 2>/dev/null && break
  socat_pid=
done
[ -n "$socat_pid" ] || { cat "$scratch/socat.log" >&2; echo "FAIL: socat could not listen" >&2; exit 1; }

# A caller: telnet in a window of its own, as the window's process.
call() {
  local name=$1
  cat >"$scratch/$name.sh" <<RUN
exec telnet 127.0.0.1 $port
RUN
  if tm has-session -t visit 2>/dev/null; then
    tm new-window -t visit -n "$name" "sh '$scratch/$name.sh'"
  else
    tm new-session -d -s visit -n "$name" -x 80 -y 25 "sh '$scratch/$name.sh'"
  fi
  pane=visit:$name
  [ "$(tm display-message -p -t "$pane" '#{pane_width}x#{pane_height}')" = 80x25 ] || fail "window is not 80x25"
}

# The door of the call under way, and the pseudo-terminal telnetd gave it.
find_door() {
  local deadline
  deadline=$(deadline)
  until [ "$(door_pids | wc -l)" -eq 1 ]; do
    [ $SECONDS -lt "$deadline" ] || fail "not one door running: $(door_pids | tr '\n' ' ')"
    sleep 0.05
  done
  door_pid=$(door_pids)
  door_tty=$(readlink "/proc/$door_pid/fd/0")
  case $door_tty in /dev/pts/*) ;; *) fail "the door's input is $door_tty, not a pseudo-terminal" ;; esac
}

wait_until() {  # <what it waits for> <command>...
  local what=$1 deadline
  shift
  deadline=$(deadline)
  until "$@"; do
    [ $SECONDS -lt "$deadline" ] || fail "$what"
    sleep 0.05
  done
}
no_door_left() { [ -z "$(door_pids)" ] && [ -z "$(telnetd_pids)" ]; }
tty_released() {  # no process left holds the door's pseudo-terminal open
  local fd
  for fd in /proc/[0-9]*/fd/*; do
    [ "$(readlink "$fd" 2>/dev/null)" != "$door_tty" ] || return 1
  done
}

# The first caller: D 10 Y, W 5 Y, W 99 (refused), Q.
# The client has ended when tmux says its window's process is dead.
gone() { [ "$(tm display-message -p -t "$pane" '#{pane_dead}')" = 1 ]; }
call first
wait_for_prompt "Which option [D,W,Q]: "
find_door
key D
wait_for_prompt "Deposit how much of your remaining 30.0 minutes of time? "
key 10
enter
wait_for_prompt "You wish to deposit 10 minutes? "
key Y
wait_for_prompt "Which option [D,W,Q]: "
key W
wait_for_prompt "Withdraw how of your deposited 25 minutes of time? "
key 5
enter
wait_for_prompt "You wish to withdraw 5 minutes? "
key Y
wait_for_prompt "Which option [D,W,Q]: "
key W
wait_for_prompt "Withdraw how of your deposited 20 minutes of time? "
key 99
enter
wait_for_prompt "Which option [D,W,Q]: "
key Q
wait_until "the telnet client did not end after Q" gone
wait_until "a door or telnetd is left after Q" no_door_left
wait_until "the door's pseudo-terminal $door_tty is still held after Q" tty_released

tm capture-pane -p -t "$pane" -S - -E - | drop_trailing_empty_lines >"$scratch/seen"
tm capture-pane -p -e -t "$pane" -S - -E - | renditions | drop_trailing_empty_lines >"$scratch/colours"
mapfile -t seen <"$scratch/seen"
mapfile -t colours <"$scratch/colours"

# The greeting tells the server's local time, which telnetd does not let a test set.
greeting='^Good (morning|afternoon|evening), Sam, it.s [ 1][0-9]:[0-5][0-9] [ap]m\.$'
[[ ${seen[9]} =~ $greeting ]] || fail "line 9 is no greeting: '${seen[9]}'"
title="$(printf '%32s' '')Zelvorin v1.00a"
check_centred "${seen[5]}"
check_centred "${seen[6]}"
status_lines() {  # <deposited> <remaining>
  printf '%s\n' "You currently have $1 minutes deposited." \
    "You are allowed a maximum of 255 minutes deposited." \
    "You have $2 minutes remaining for this visit." \
    "You have been online today for 10.0 total minutes."
}
mapfile -t at_start < <(status_lines 15 30.0)
mapfile -t after_deposit < <(status_lines 25 20.0)
mapfile -t after_withdrawal < <(status_lines 20 25.0)
expected=(
  "Trying 127.0.0.1..."
  "Connected to 127.0.0.1."
  "Escape character is '^]'."
  "" "$title" "${seen[5]}" "${seen[6]}" "" ""
  "${seen[9]}"
  "" "${at_start[@]}" "" "[D]eposit Time" "[W]ithdraw Time" ""
  "Which option [D,W,Q]: D"
  ""
  "Deposit how much of your remaining 30.0 minutes of time? 10"
  "You wish to deposit 10 minutes? Yes"
  "" "${after_deposit[@]}" ""
  "Which option [D,W,Q]: W"
  ""
  "Withdraw how of your deposited 25 minutes of time? 5"
  "You wish to withdraw 5 minutes? Yes"
  "" "${after_withdrawal[@]}" ""
  "Which option [D,W,Q]: W"
  ""
  "Withdraw how of your deposited 20 minutes of time? 99"
  "You can't withdraw that much."
  "" "${after_withdrawal[@]}" ""
  "Which option [D,W,Q]: Q"
  "Thank you for using ${title}..."
  "Connection closed by foreign host."
)
printf '%s\n' "${expected[@]}" >"$scratch/expected"
if ! diff -u "$scratch/expected" "$scratch/seen" >&2; then fail "the caller's screen differs (- expected, + seen)"; fi

expect_colours() {  # line number on the screen, the line with its renditions
  [ "${colours[$1]}" = "$2" ] || fail "colours of line $1: '${colours[$1]}', not '$2'"
}
expect_colours 4 "{1;37;40}$title"
expect_colours 5 "{1;36;40}${seen[5]}"
expect_colours 9 "{1;32;40}${seen[9]}"
expect_colours 11 "{35;40}You currently have {1;35;40}15{35;40} minutes deposited."
expect_colours 13 "{1;36;40}You have {1;33;40}30.0{1;36;40} minutes remaining for this visit."
expect_colours 16 "{32;40}[{1;37;40}D{32;40}]eposit Time"
expect_colours 19 "{1;35;40}Which option [D,W,Q]: D"
expect_colours 24 "{35;40}You currently have {1;35;40}25{35;40} minutes deposited."
expect_colours $((${#expected[@]} - 2)) "{5;1;31;40}Thank you for using ${title}..."

# The deposit and the withdrawal reached the log and the record, then the closing entry.
entry() { printf '\r\n   \0031ZLVN\0032: \0035Made %s' "$1"; }
{
  cat "$scratch/log.before"
  entry "Deposit of 10 minutes"
  entry "Withdrawal of 5 minutes"
  printf '\r\n'
} >"$scratch/log.expected"
cmp "$scratch/log.expected" "$host/logs/ACTIVITY.LOG" || fail "the activity log differs: $(cat -A "$host/logs/ACTIVITY.LOG")"
record() { od -An -tx1 -j $((1024 + $1)) -N "$2" "$host/data/USER.LST" | tr -s ' \n' ' ' | sed 's/^ //; s/ $//'; }
# 20 minutes deposited; extra seconds -900 - 600 + 300 = -1200.
[ "$(record 732 2)" = "14 00" ] || fail "minutes deposited in the record: $(record 732 2)"
[ "$(record 872 4)" = "00 00 96 c4" ] || fail "extra seconds in the record: $(record 872 4)"
cp "$host/data/USER.LST" "$scratch/USER.LST.after"
cp "$host/logs/ACTIVITY.LOG" "$scratch/log.after"

# The second caller's client is killed while the door waits for an amount: the door ends
# as on a hang-up, with the closing entry alone, nothing saved, and its terminal released.
call second
wait_for_prompt "Which option [D,W,Q]: "
find_door
key D
wait_for_prompt "Deposit how much of your remaining 30.0 minutes of time? "
key 7
kill -KILL "$(tm display-message -p -t "$pane" '#{pane_pid}')"
wait_until "the door did not end when its caller's client was killed" no_door_left
wait_until "the door's pseudo-terminal $door_tty is still held after the hang-up" tty_released
{
  cat "$scratch/log.after"
  printf '\r\n'
} | cmp - "$host/logs/ACTIVITY.LOG" || fail "after the hang-up the log is not the old one plus CR LF"
cmp "$scratch/USER.LST.after" "$host/data/USER.LST" || fail "USER.LST changed on the hang-up"
kill -0 "$socat_pid" 2>/dev/null || fail "the server ended with a caller"
echo "PASS: the telnet recipe on port $port, and a hang-up"
