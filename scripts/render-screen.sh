#!/usr/bin/env bash
# Draws a whole coloured visit as a caller's terminal shows it, into docs/screen.png. The
# built door runs on a scratch copy of the sample host (ANSI on, width 80, the clock at
# 12:58 pm) on an 80x25 terminal under tmux; Sam deposits 10 minutes (D, 10 and Enter, Y)
# and quits (Q). Every byte the terminal receives, the echo of the typed amount included,
# is recorded, and ansilove draws them in the PC's own font.
#   scripts/render-screen.sh [output PNG]        (default: docs/screen.png)
# The door is build/zelvorin, or the one ZELVORIN names. Needs tmux and ansilove.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
door=${ZELVORIN:-$here/build/zelvorin}
door=$(cd "$(dirname "$door")" && pwd)/$(basename "$door")
out=${1:-$here/docs/screen.png}
. "$here/tests/sysop/lib.sh"

for tool in tmux ansilove; do
  command -v "$tool" >/dev/null 2>&1 || { echo "render-screen: needs $tool (Debian: apt-get install $tool)" >&2; exit 1; }
done
[ -x "$door" ] || { echo "render-screen: no door at $door (build it, or set ZELVORIN)" >&2; exit 1; }

start_scratch render

cp -R "$here/sample-host/." "$scratch/host/"

# The clock at 12:58:00 through a POSIX TZ offset (hours:minutes:seconds west of UTC).
now=$(($(date -u +%s) % 86400))
west=$(((now - (12 * 3600 + 58 * 60) + 86400) % 86400))
tz=$(printf 'ZLV+%d:%02d:%02d' $((west / 3600)) $((west % 3600 / 60)) $((west % 60)))

# The door starts once the recording is on, so that its first byte is recorded too.
cat >"$scratch/run.sh" <<RUN
cd '$scratch/host' || exit 1
while [ ! -e '$scratch/go' ]; do sleep 0.05; done
TZ='$tz' '$door' DOOR.SYS
echo \$? >'$scratch/status.part' && mv '$scratch/status.part' '$scratch/status'
exec sleep 300
RUN
tm new-session -d -s visit -x 80 -y 25 "sh '$scratch/run.sh'"
tm pipe-pane -o -t visit "cat >'$scratch/screen.raw'"
touch "$scratch/go"
gone() { [ -f "$scratch/status" ]; }

wait_for_prompt "Which option [D,W,Q]: "
key D
wait_for_prompt "Deposit how much of your remaining 30.0 minutes of time? "
key 10
enter
wait_for_prompt "You wish to deposit 10 minutes? "
key Y
wait_for_prompt "Which option [D,W,Q]: "
key Q
deadline=$(deadline)
printf '\033[0;37;40m\r\r\n' >"$scratch/last-bytes"  # the end of the farewell line
until gone && tail -c 13 "$scratch/screen.raw" | cmp -s - "$scratch/last-bytes"; do
  [ $SECONDS -lt "$deadline" ] || fail "the recording does not end with the farewell line"
  sleep 0.05
done
[ "$(cat "$scratch/status")" = 0 ] || fail "the door ended with status $(cat "$scratch/status")"

# The door's line ends are CR CR LF; ansilove takes each CR as one more line end, so the
# doubled CR goes. What is left is plain ASCII with ANSI colour, as an .ans file is.
sed 's/\r\r$/\r/' "$scratch/screen.raw" >"$scratch/screen.ans"
ansilove -q -o "$scratch/screen.png" "$scratch/screen.ans" >/dev/null
mv "$scratch/screen.png" "$out"
echo "render-screen: wrote $out"
