#!/bin/sh
# The door on a raw socket, with no telnet server between: socat runs this for each
# connection with the connection's socket as standard input and output, and the door
# speaks telnet on it itself. Keep it in the host directory beside telnet-login.sh, which
# knows the caller and writes the drop file (the host guide has the recipe):
#
#   socat TCP-LISTEN:2323,bind=127.0.0.1,reuseaddr,fork EXEC:/srv/bbs/socket-login.sh,nofork
#
# Each connection is a node: nodes/socket/<this script's process id>/DOOR.SYS, removed
# with its directory when the visit ends. A raw socket tells nothing of the caller's
# terminal, so the drop file says colour and 80 columns.
set -eu

host=$(cd "$(dirname "$0")" && pwd)
door=$host/zelvorin
[ -x "$door" ] || door=zelvorin

node=$host/nodes/socket/$$
trap 'rm -rf "$node"' EXIT
trap 'exit 1' HUP INT TERM
# Its refusal of a caller it has no record for goes to the caller.
TERM=ansi "$host/telnet-login.sh" --drop-file "$node" </dev/null 2>&1

# The door ends when the caller quits or the connection drops; its output is sent by then.
cd "$node"
status=0
"$door" DOOR.SYS || status=$?
exit "$status"
