#!/bin/sh
# The door behind a telnet server: telnetd runs this in place of login(1), on the
# pseudo-terminal it opened for the caller. It plays the host's part: it writes the node's
# drop file and runs the door on that terminal. Keep it in the host directory, beside
# data/USER.LST and logs/, and start the server with (see the host guide):
#
#   socat TCP-LISTEN:2323,bind=127.0.0.1,reuseaddr,fork \
#     EXEC:'/usr/sbin/telnetd -h -E /srv/bbs/telnet-login.sh',nofork
#
# telnetd gives this script no arguments and no environment but TERM, so what a real host
# would know of its caller is set here. Each pseudo-terminal is a node: the drop file of
# /dev/pts/3 is nodes/pts/3/DOOR.SYS.
set -eu

user_number=1        # the caller's record in data/USER.LST
user_name=Sam
seconds_left=1800    # what is left of the caller's visit

host=$(cd "$(dirname "$0")" && pwd)
# The door: a copy kept in the host directory, else the installed one (found on the
# shell's default PATH, which has /usr/bin and /usr/local/bin).
door=$host/zelvorin
[ -x "$door" ] || door=zelvorin

terminal=$(tty)
node=$host/nodes/${terminal#/dev/}
mkdir -p "$node"

# Colour unless the caller's terminal says it has none; the width the caller's telnet
# client reported, 80 when it reported none.
case ${TERM:-dumb} in
  dumb | unknown | network) ansi=0 ;;
  *) ansi=1 ;;
esac
width=$(stty size 2>/dev/null | cut -d ' ' -f 2)
[ -n "$width" ] && [ "$width" -gt 0 ] || width=80

# Lines 0 to 22 of the drop file, each ending in CR LF. The door reads lines 0, 1, 8, 11
# and 13 to 18 (the host guide lists them); the others are left empty. Log flags 0 and 1:
# every transaction is logged.
printf '%s\r\n' "$user_number" "$user_name" "" "" "" "" "" "" "$width" "" "" 0 "" "$ansi" 1 \
  "$seconds_left" "$host/logs/" "$host/data/" ACTIVITY.LOG "" "" "" "" >"$node/DOOR.SYS"

# telnetd hangs up the moment its child ends, dropping what it has not passed on yet: a
# pause after the door lets its last lines, the farewell among them, reach the caller.
cd "$node"
status=0
"$door" DOOR.SYS || status=$?
sleep 1
exit "$status"
