#!/usr/bin/env bash
# A visit on a real terminal: tmux runs the door in an 80x25 window on a copy of the sample
# host (ANSI on, width 80), plays the caller's keys and reads back the rendered screen, its
# text and its colours.
#   terminal_visit.sh <zelvorin executable> <sample host directory>
set -euo pipefail
. "$(dirname "$0")/lib.sh"
run_isolated "$@"
door=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
sample_host=$2

if ! command -v tmux >/dev/null 2>&1; then
  echo "tmux is needed for this test (Debian: apt-get install tmux)" >&2
  exit 1
fi

start_scratch tmux

cp -R "$sample_host/." "$scratch/host/"
cp "$scratch/host/logs/ACTIVITY.LOG" "$scratch/log.before"

# Pin the door's clock to 9:05:00 through a POSIX TZ offset (hours:minutes:seconds west of
# UTC); the visit is over long before the minute changes.
now=$(($(date -u +%s) % 86400))
west=$(((now - (9 * 3600 + 5 * 60) + 86400) % 86400))
tz=$(printf 'ZLV+%d:%02d:%02d' $((west / 3600)) $((west % 3600 / 60)) $((west % 60)))

# The door's exit status goes to a file; the pane then stays open so the screen can be read.
cat >"$scratch/run.sh" <<RUN
cd '$scratch/host' || exit 1
TZ='$tz' '$door' DOOR.SYS
echo \$? >'$scratch/status.part' && mv '$scratch/status.part' '$scratch/status'
exec sleep 300
RUN
tm new-session -d -s visit -x 80 -y 25 "sh '$scratch/run.sh'"
[ "$(tm display-message -p -t visit '#{pane_width}x#{pane_height}')" = 80x25 ] || fail "window is not 80x25"
pane_tty=$(tm display-message -p -t visit '#{pane_tty}')

# All the waits together end within a minute, well inside the test's time-out: the trap
# must get to kill the tmux server.
finish_by=$((SECONDS + 60))
gone() { [ -f "$scratch/status" ]; }

# The door keeps the terminal raw for the whole visit and echoes a typed amount itself.
check_raw() {
  stty -F "$pane_tty" -a | grep -Eq '(^| )-icanon( |$)' || fail "the terminal is not raw for the amount"
}

wait_for_exit() {
  local deadline
  deadline=$(deadline)
  until [ -f "$scratch/status" ]; do
    [ $SECONDS -lt $deadline ] || fail "the door did not end after Q"
    sleep 0.05
  done
}

# The first screen, up to the menu prompt.
wait_for_prompt "Which option [D,W,Q]: "
tm capture-pane -p -t visit >"$scratch/first-screen"
[ "$(wc -l <"$scratch/first-screen")" -eq 25 ] || fail "the screen is not 25 lines"
mapfile -t first <"$scratch/first-screen"

# A deposit of 10, confirmed; a withdrawal of 5, refused at the question; Q.
key D
wait_for_prompt "Deposit how much of your remaining 30.0 minutes of time? "
check_raw
key 10
enter
wait_for_prompt "You wish to deposit 10 minutes? "
key Y
wait_for_prompt "Which option [D,W,Q]: "
key W
wait_for_prompt "Withdraw how of your deposited 25 minutes of time? "
check_raw
key 5
enter
wait_for_prompt "You wish to withdraw 5 minutes? "
key N
wait_for_prompt "Which option [D,W,Q]: "
key Q
wait_for_exit
[ "$(cat "$scratch/status")" = 0 ] || fail "exit status $(cat "$scratch/status"), not 0"

tm capture-pane -p -t visit -S - -E - | drop_trailing_empty_lines >"$scratch/seen"
tm capture-pane -p -e -t visit -S - -E - | renditions | drop_trailing_empty_lines >"$scratch/colours"
mapfile -t seen <"$scratch/seen"
mapfile -t colours <"$scratch/colours"

title="$(printf '%32s' '')Zelvorin v1.00a"
check_centred "${seen[2]}"
check_centred "${seen[3]}"
status_before=(
  "You currently have 15 minutes deposited."
  "You are allowed a maximum of 255 minutes deposited."
  "You have 30.0 minutes remaining for this visit."
  "You have been online today for 10.0 total minutes."
)
status_after=(
  "You currently have 25 minutes deposited."
  "You are allowed a maximum of 255 minutes deposited."
  "You have 20.0 minutes remaining for this visit."
  "You have been online today for 10.0 total minutes."
)
expected=(
  "" "$title" "${seen[2]}" "${seen[3]}" "" ""
  "Good morning, Sam, it's  9:05 am."
  "" "${status_before[@]}" "" "[D]eposit Time" "[W]ithdraw Time" ""
  "Which option [D,W,Q]: D"
  ""
  "Deposit how much of your remaining 30.0 minutes of time? 10"
  "You wish to deposit 10 minutes? Yes"
  "" "${status_after[@]}" ""
  "Which option [D,W,Q]: W"
  ""
  "Withdraw how of your deposited 25 minutes of time? 5"
  "You wish to withdraw 5 minutes? No"
  "" "${status_after[@]}" ""
  "Which option [D,W,Q]: Q"
  "Thank you for using ${title}..."
)
printf '%s\n' "${expected[@]}" >"$scratch/expected"
if ! diff -u "$scratch/expected" "$scratch/seen" >&2; then fail "the visit's screen differs (- expected, + seen)"; fi

# The first screen is the first 17 lines of the visit, the rest of the window empty.
for row in $(seq 0 24); do
  want=""
  [ "$row" -le 16 ] && want=${expected[$row]}
  [ "$row" -eq 16 ] && want="Which option [D,W,Q]:"
  [ "${first[$row]}" = "$want" ] || fail "first screen, row $row: '${first[$row]}', not '$want'"
done

expect_colours() {  # line number in the visit, the line with its renditions
  [ "${colours[$1]}" = "$2" ] || fail "colours of line $1: '${colours[$1]}', not '$2'"
}
expect_colours 1 "{1;37;40}$title"
expect_colours 2 "{1;36;40}${seen[2]}"
expect_colours 6 "{1;32;40}Good morning, Sam, it's  9:05 am."
expect_colours 8 "{35;40}You currently have {1;35;40}15{35;40} minutes deposited."
expect_colours 10 "{1;36;40}You have {1;33;40}30.0{1;36;40} minutes remaining for this visit."
expect_colours 13 "{32;40}[{1;37;40}D{32;40}]eposit Time"
expect_colours 16 "{1;35;40}Which option [D,W,Q]: D"
expect_colours 18 "{1;36;40}Deposit how much of your remaining {1;33;40}30.0{1;36;40} minutes of time? 10"
expect_colours 19 "{32;40}You wish to deposit 10 minutes? Yes"
expect_colours 21 "{35;40}You currently have {1;35;40}25{35;40} minutes deposited."
expect_colours $((${#expected[@]} - 1)) "{5;1;31;40}Thank you for using ${title}..."

# The deposit reached the log and the record; the refused withdrawal did not.
{
  cat "$scratch/log.before"
  printf '\r\n   \0031ZLVN\0032: \0035Made Deposit of 10 minutes\r\n'
} >"$scratch/log.expected"
cmp "$scratch/log.expected" "$scratch/host/logs/ACTIVITY.LOG" || fail "the activity log differs"
fields=$(od -An -tx1 -j $((1024 + 732)) -N 2 "$scratch/host/data/USER.LST")$(od -An -tx1 -j $((1024 + 872)) -N 4 "$scratch/host/data/USER.LST")
[ "$(echo $fields)" = "19 00 00 80 bb c4" ] || fail "caller's record: deposited and extra seconds are $fields"
echo "PASS: a visit on an 80x25 terminal"
