#!/bin/sh
# The door behind a telnet or SSH server: telnetd runs this in place of login(1), sshd as
# the BBS user's ForceCommand, on the pseudo-terminal opened for the caller. It plays the
# host's part: it writes the node's drop file and runs the door on that terminal. Keep it
# in the host directory, beside data/USER.LST and logs/ (the host guide has the recipes):
#
#   telnet-login.sh                   a caller's visit, on the terminal it is given
#   telnet-login.sh --drop-file DIR   writes DIR/DOOR.SYS as a visit would have it and
#                                     starts no visit: for zelvorin --check
#
# telnetd gives this script no arguments and no environment but TERM, so what a real host
# would know of its caller is set here. Each pseudo-terminal is a node: the drop file of
# /dev/pts/3 is nodes/pts/3/DOOR.SYS, removed with its directory when the visit ends.
set -eu

user_number=1        # the caller's record in data/USER.LST
user_name=Sam
seconds_left=1800    # what is left of the caller's visit

host=$(cd "$(dirname "$0")" && pwd)
# The door: a copy kept in the host directory, else the installed one (found on the
# shell's default PATH, which has /usr/bin and /usr/local/bin).
door=$host/zelvorin
[ -x "$door" ] || door=zelvorin

# Writes DOOR.SYS in the directory $1, which is made if need be.
write_drop_file() {
  mkdir -p "$1"
  # Colour unless the caller's terminal says it has none; the width the caller's client
  # reported, 80 when it reported none.
  case ${TERM:-dumb} in
    dumb | unknown | network) ansi=0 ;;
    *) ansi=1 ;;
  esac
  width=$(stty size 2>/dev/null | cut -d ' ' -f 2)
  [ -n "$width" ] && [ "$width" -gt 0 ] || width=80
  # Lines 0 to 22, each ending in CR LF. The door reads lines 0, 1, 8, 11 and 13 to 18 (the
  # host guide lists them); the others are left empty. Log flags 0 and 1: every
  # transaction is logged.
  printf '%s\r\n' "$user_number" "$user_name" "" "" "" "" "" "" "$width" "" "" 0 "" "$ansi" 1 \
    "$seconds_left" "$host/logs/" "$host/data/" ACTIVITY.LOG "" "" "" "" >"$1/DOOR.SYS"
}

if [ $# -gt 0 ]; then
  if [ $# -eq 2 ] && [ "$1" = --drop-file ]; then
    write_drop_file "$2"
    exit 0
  fi
  echo "usage: $0 [--drop-file DIRECTORY]" >&2
  exit 2
fi

# ssh -T, or any host that gives no terminal: the door would have no keys to read.
terminal=$(tty) || {
  echo "This BBS needs a terminal: connect with telnet, or with ssh -t." >&2
  exit 1
}
node=$host/nodes/${terminal#/dev/}
# The node goes when the visit ends, by Q or by a hang-up (the door ends first, then the
# shell takes the signal and exits). A stopped service sends SIGTERM as its telnetd hangs
# up: once one signal is taken or the shell is leaving, the rest are ignored, so that none
# cuts the removal short.
trap 'trap "" HUP INT TERM; rm -rf "$node"' EXIT
trap 'trap "" HUP INT TERM; exit 1' HUP INT TERM
write_drop_file "$node"

# telnetd hangs up the moment its child ends, dropping what it has not passed on yet: a
# pause after the door lets its last lines, the farewell among them, reach the caller.
cd "$node"
status=0
"$door" DOOR.SYS || status=$?
sleep 1
exit "$status"
