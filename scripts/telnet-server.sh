#!/bin/sh
# One telnet caller: inetutils' telnetd on the connection that is this script's standard
# input and output (from socat or from the systemd socket), running telnet-login.sh, which
# stays beside this script, in place of login(1).
#
#   telnet-server.sh [--host DIR] [--nodes N] [--within SECONDS]
#
# --host and --nodes go to telnet-login.sh (see there). telnetd answers the caller's
# client and waits for the client's answers before it starts the login script; a
# connection that sends nothing, or never finishes that negotiation, would hold its
# telnetd for ever. So the caller has --within seconds (default 20) from the connection
# to the login script; after that telnetd is ended and the connection closed. The status
# is telnetd's (1 when the caller hung up: "peer died"), or 0 when the bound or a stop
# ended it.
set -eu

here=${0%/*}
[ "$here" != "$0" ] || here=.
host=${ZELVORIN_HOST:-$here}
nodes=${ZELVORIN_NODES:-}
within=20
usage() {
  echo "usage: $0 [--host DIRECTORY] [--nodes N] [--within SECONDS]" >&2
  exit 2
}
while [ $# -gt 0 ]; do
  [ $# -ge 2 ] || usage
  case $1 in
    --host) host=$2 ;;
    --nodes) nodes=$2 ;;
    --within) within=$2 ;;
    *) usage ;;
  esac
  shift 2
done
case $nodes in *[!0-9]*) usage ;; esac
case $within in '' | *[!0-9]*) usage ;; esac
host=$(cd "$host" && pwd)
case $host$here in *[[:space:]]*)
  # telnetd splits its login command line on blanks.
  echo "telnet-server.sh: the host directory and this script's own may hold no blank" >&2
  exit 2 ;;
esac

# The login script removes this file first of all: the caller is through.
mkdir -p "$host/nodes/negotiating"
marker=$host/nodes/negotiating/$$
: >"$marker"
login="$here/telnet-login.sh --host $host --started $marker"
[ -z "$nodes" ] || login="$login --nodes $nodes"

# The shell gives a command run in the background /dev/null for its input: the
# connection goes on another descriptor first. Then only telnetd holds the connection, so
# that the caller is hung up the moment it ends. A stop (SIGTERM) ends telnetd, and is no
# failure.
exec 3<&0
/usr/sbin/telnetd -h -E "$login" <&3 3<&- &
telnetd=$!
exec 3<&- </dev/null >/dev/null
stopped=''
trap 'stopped=1; kill "$telnetd" 2>/dev/null || :' HUP INT TERM
# The bound: once it has passed, telnetd is ended unless the login script has begun.
(
  sleep "$within" &
  trap 'kill "$!" 2>/dev/null; exit 0' TERM
  wait "$!" || exit 0
  [ ! -e "$marker" ] || kill "$telnetd" 2>/dev/null || :
) </dev/null >/dev/null 2>&1 &
timer=$!
status=0
wait "$telnetd" || status=$?
# telnetd ended by SIGHUP or SIGTERM: a stop (which reaches it and this shell at once), or
# the bound.
case $status in 129 | 143) stopped=1 ;; esac
if [ -n "$stopped" ]; then
  wait "$telnetd" 2>/dev/null || :
  status=0
fi
kill "$timer" 2>/dev/null || :
rm -f "$marker"
exit "$status"
