#!/bin/sh
# The door on a raw socket, with no telnet server between: socat runs this for each
# connection with the connection's socket as standard input and output, and the door
# speaks telnet on it itself. It stays beside telnet-login.sh and zelvorin-users.sh, and
# telnet-login.sh knows the caller and writes the drop file (the host guide has the recipe):
#
#   socat TCP-LISTEN:2323,bind=127.0.0.1,reuseaddr,fork,backlog=1024,max-children=80 \
#       EXEC:'/usr/libexec/zelvorin/socket-login.sh --host /srv/bbs --nodes 64',nofork
#
#   socket-login.sh [--host DIR] [--nodes N]
# The host directory and the node count as telnet-login.sh takes them (ZELVORIN_HOST and
# ZELVORIN_NODES too; the host directory is this script's own without either). A caller
# over the node count gets one line saying so, and is hung up.
#
# Each connection is a node: nodes/socket/<this script's process id>/DOOR.SYS, removed
# with its directory when the visit ends. A raw socket tells nothing of the caller's
# terminal, so the drop file says colour and 80 columns.
set -eu

here=${0%/*}
[ "$here" != "$0" ] || here=.
host=${ZELVORIN_HOST:-$here}
nodes=${ZELVORIN_NODES:-}
# shellcheck source=zelvorin-users.sh
. "$here/zelvorin-users.sh"
while [ $# -gt 0 ]; do
  case $1 in
    --host) [ $# -ge 2 ] && host=$2 ;;
    --nodes) [ $# -ge 2 ] && nodes=$2 ;;
    *) false ;;
  esac || {
    echo "usage: $0 [--host DIRECTORY] [--nodes N]" >&2
    exit 2
  }
  shift 2
done
case $nodes in *[!0-9]*) echo "usage: $0 [--host DIRECTORY] [--nodes N]" >&2; exit 2 ;; esac
host=$(cd "$host" && pwd)
door=$host/zelvorin
[ -x "$door" ] || door=zelvorin

node=$host/nodes/socket/$$
trap 'rm -rf "$node" ${node_file:+"$node_file"}' EXIT
trap 'exit 1' HUP INT TERM
if [ -n "$nodes" ] && ! take_node "$host" "$nodes"; then
  printf '%s\r\n' "$(busy_line "$nodes")"
  exit 1
fi
# Its refusal of a caller it has no record for goes to the caller.
TERM=ansi "$here/telnet-login.sh" --host "$host" --drop-file "$node" </dev/null 2>&1

# The door ends when the caller quits or the connection drops; its output is sent by then.
cd "$node"
status=0
"$door" DOOR.SYS || status=$?
exit "$status"
