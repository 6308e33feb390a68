#!/usr/bin/env bash
# The shipped socket and service under a real systemd in a throw-away container (as in
# systemd_visit.sh), against what would take a BBS down: a burst of 250 connections in
# 1.5 s, held open, leaves the socket listening and the next caller reaches the menu; 70 connections
# from one address that never send a byte leave room for a caller from another address
# (127.0.0.2), and are all gone once the service's bound on the telnet negotiation (20 s)
# has passed; with the node count lowered to 2 as the guide says, the third caller at once
# gets the one busy line; and none of it leaves a failed unit. The callers are
# callers.c's, in the container's network.
#   service_limits.sh <zelvorin executable> <sample host directory> <login script>
#                     <socket unit> <service unit> <callers executable>
set -euo pipefail
. "$(dirname "$0")/lib.sh"

container_cgroup_watchdog
run_isolated "$@"
door=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
callers=$(cd "$(dirname "$6")" && pwd)/$(basename "$6")

need_tools "the service under systemd" tmux:tmux telnet:telnet telnetd_runs_scripts:telnetd \
  systemd-nspawn:systemd-container /lib/systemd/systemd:systemd nsenter:util-linux useradd:passwd
if [ "$(id -u)" -ne 0 ] || [ "${ZELVORIN_TEST_NAMESPACE:-}" != root ]; then
  echo "skipped: booting systemd in a container needs root and a namespace of its own (unshare)"
  exit 77
fi

start_scratch limits
cleanup_more() { end_container; }
boot_container "$door" "$2" "$3" "$4" "$5"
finish_by=$((SECONDS + 200))
set_up_guide_in_container
bound=$(sed -n 's/^ExecStart=.* --within \([0-9]*\).*/\1/p' "$5")
[ -n "$bound" ] || fail "the service states no bound on the telnet negotiation"

call_in() {  # [callers' options] <count>
  timeout 150 nsenter -t "$leader" -n "$callers" "${@:1:$#-1}" 2232 "${!#}" 2>&1
}
# The callers use port 2232 of the container's loopback: the socket is moved there, as the
# guide moves it, so no port of the test's own machine is ever named.
inside sh -ec "
  sed -i 's/^ListenStream=127.0.0.1:2323\$/ListenStream=127.0.0.1:2232/' /etc/systemd/system/zelvorin-telnet.socket
  systemctl daemon-reload
  systemctl restart zelvorin-telnet.socket
" || fail "the socket could not be moved to port 2232"
services() {
  inside systemctl list-units --no-legend --plain --state=activating,active,deactivating 'zelvorin-telnet@*' |
    awk '{ print $1 }'
}
settled() { [ -z "$(services)" ]; }
socket_well() {
  inside systemctl is-active --quiet zelvorin-telnet.socket &&
    [ "$(inside systemctl show -p Result --value zelvorin-telnet.socket)" = success ]
}
one_caller_served() {  # <what> [callers' options]
  local what=$1 got
  shift
  got=$(call_in "$@" 1)
  [[ $got == "served=1 busy=0 lost=0 deposits=1 withdrawals=1 "* ]] || fail "$what: $got"
}
wait_long() {  # <seconds> <what> <command>...: as wait_until, with a longer deadline
  local until=$((SECONDS + $1)) what=$2
  shift 2
  until "$@"; do
    [ $SECONDS -lt $until ] || fail "$what"
    sleep 0.2
  done
}

one_caller_served "the first caller"

# A burst: 250 connections within 1.5 s (all made in the first 0.3 s, faster than systemd
# starts services), each held open without a word for a few seconds: once the nodes are
# full systemd accepts and drops the rest as fast as they come, which is what a trigger
# limit would count.
got=$(call_in --silent --spread 0.3 --within 4 250)
echo "burst: $got"
socket_well || fail "after the burst the socket is $(inside systemctl show -p ActiveState,Result zelvorin-telnet.socket)"
wait_long 60 "the burst's services did not end: $(services | wc -l) left" settled
one_caller_served "the caller after the burst"
no_failed_service

# 70 silent connections from 127.0.0.1, and meanwhile a caller from 127.0.0.2.
call_in --silent --within 90 70 >"$scratch/silent" &
silent_pid=$!
some_held() { [ -n "$(services)" ]; }
wait_long 30 "the silent connections hold no service" some_held
one_caller_served "a caller from another address while one address holds its share" --source 127.0.0.2
wait "$silent_pid" || fail "the silent connections' client failed: $(cat "$scratch/silent")"
echo "silent: $(cat "$scratch/silent") (the bound is $bound s)"
read -r closed of last <<<"$(sed 's/[a-z_]*=//g' "$scratch/silent")"
[ "$closed" = 70 ] && [ "$of" = 70 ] || fail "silent connections still open after 90 s: $(cat "$scratch/silent")"
# Within the bound, with room for a machine that is slow to start the services.
awk -v last="$last" -v most=$((bound + 15)) 'BEGIN { exit !(last <= most) }' ||
  fail "the last silent connection went after $last s, not within the bound of $bound s"
wait_long 30 "services left after the silent connections went" settled
no_failed_service

# Two nodes, as the guide lowers the count (a drop-in), both held at the menu; the third
# caller gets the busy line, and once one has quit the next is served.
inside sh -ec "
  mkdir -p /etc/systemd/system/zelvorin-telnet@.service.d
  printf '[Service]\nExecStart=\nExecStart=%s\n' \
    \"\$(sed -n 's/^ExecStart=\(.*\) --nodes 64 /\1 --nodes 2 /p' /etc/systemd/system/zelvorin-telnet@.service)\" \
    >/etc/systemd/system/zelvorin-telnet@.service.d/nodes.conf
  systemctl daemon-reload
" || fail "the drop-in for two nodes could not be made"
grep -q -- '--nodes 2 ' "/proc/$leader/root/etc/systemd/system/zelvorin-telnet@.service.d/nodes.conf" ||
  fail "the drop-in does not set two nodes: $(cat "/proc/$leader/root/etc/systemd/system/zelvorin-telnet@.service.d/nodes.conf")"
telnet_in() { echo "nsenter -t $leader -n telnet 127.0.0.1 2232"; }
call first "$(telnet_in)"
wait_for_prompt "Which option [D,W,Q]: "
call second "$(telnet_in)"
wait_for_prompt "Which option [D,W,Q]: "
got=$(call_in 1)
[[ $got == "served=0 busy=1 lost=0 "* ]] || fail "the third caller with two nodes held: $got"
call third "$(telnet_in)"
wait_until "the busy caller's client did not end" gone
tm capture-pane -p -t "$pane" | grep -qx 'All 2 nodes are busy; please call again later.' ||
  fail "the busy caller's screen has no busy line"
pane=visit:first
key Q
wait_until "the first caller's client did not end after Q" gone
one_caller_served "the caller after one of two nodes was given back"
pane=visit:second
kill -KILL "$(tm display-message -p -t "$pane" '#{pane_pid}')"
wait_long 30 "services left after the callers went" settled
socket_well || fail "the socket is $(inside systemctl show -p ActiveState,Result zelvorin-telnet.socket)"
no_failed_service
check_nodes_removed "$host"
[ -z "$(ls "$host/nodes/live")" ] || fail "nodes still counted: $(ls "$host/nodes/live")"
echo "PASS: the socket's and the service's limits held a burst, silent connections and a caller too many"
