#!/usr/bin/env bash
# The benchmark's load rows: N callers connecting at once (10, 100, 1,000; callers.c), each
# making a deposit and a withdrawal, through the raw-socket recipe (socat, the guide's
# command line) and through the service under a real systemd in a throw-away container
# (the sysop tests' set-up), with the shipped hardening and without its mount-namespace
# part. The node count and the socket's limits are raised to N (the guide's way), so that
# the load measures the house and not its limits; the callers come from N/4 addresses of
# 127/8. For each: callers served, told busy and lost; the time to the menu, p50 and p99;
# the PSS per node (20 callers held at the menu: the processes of their nodes, summed,
# over 20); and the books (the record equals its start plus the callers' moves, the log
# holds every entry whole, no node or unit is left). Prints markdown table rows; exits 1
# when a target is missed: a caller lost, the socket not listening after a burst, the books
# wrong, or the raw socket's p99 at 1,000 callers over 1.5 s.
#   bench/load.sh <zelvorin executable> <callers executable>
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
. "$here/tests/sysop/lib.sh"
container_cgroup_watchdog
run_isolated "$@"
door=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
callers=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
scripts=$here/scripts
need_tools "the load rows" socat:socat telnetd_runs_scripts:telnetd systemd-nspawn:systemd-container \
  nsenter:util-linux useradd:passwd
start_scratch load
finish_by=$((SECONDS + 1800))
failed=0
missed() {
  echo "load: $*" >&2
  failed=$((failed + 1))
}

# The entries of a visit, as bytes, and how many a log holds.
entry() { printf '\r\n   \0031ZLVN\0032: \0035Made %s of 1 minutes' "$1"; }
count_in() { grep -c -F "$(entry "$2" | tail -c +3)" "$1" || :; }
field() { od -An -t"$3" -j $((1024 + $2)) -N "$4" "$1/data/USER.LST" | tr -d ' '; }

# Books of one run on host directory HOST: the tool's deposits and withdrawals, in the
# record and the log, and nothing left in nodes/. Prints "ok" or what is wrong.
books() {  # <host> <log before> <minutes before> <seconds before> <deposits> <withdrawals> <visits>
  local host=$1 wrong=''
  [ "$(field "$host" 732 u2 2)" = $(($3 + $5 - $6)) ] || wrong+=" minutes $(field "$host" 732 u2 2)"
  awk -v got="$(field "$host" 872 f4 4)" -v want="$(awk -v s="$4" -v d="$5" -v w="$6" 'BEGIN { print s - 60 * d + 60 * w }')" \
    'BEGIN { exit !(got == want) }' || wrong+=" seconds $(field "$host" 872 f4 4)"
  [ "$(($(count_in "$host/logs/ACTIVITY.LOG" Deposit) - $(count_in "$2" Deposit)))" = "$5" ] || wrong+=" deposits logged"
  [ "$(($(count_in "$host/logs/ACTIVITY.LOG" Withdrawal) - $(count_in "$2" Withdrawal)))" = "$6" ] || wrong+=" withdrawals logged"
  [ "$(wc -c <"$host/logs/ACTIVITY.LOG")" = $(($(wc -c <"$2") + $5 * $(entry Deposit | wc -c) + $6 * $(entry Withdrawal | wc -c) + 2 * $7)) ] ||
    wrong+=" log size"
  [ -z "$(find "$host/nodes" -mindepth 2 ! -name live.lock 2>/dev/null)" ] || wrong+=" nodes left"
  echo "${wrong:-ok}"
}

# PSS (KiB) of these processes, summed.
pss_of() {
  local pid total=0 kb
  for pid in "$@"; do
    kb=$(awk '/^Pss:/ { print $2 }' "/proc/$pid/smaps_rollup" 2>/dev/null || :)
    total=$((total + ${kb:-0}))
  done
  echo "$total"
}
descendants() {  # <pid>: its processes, all the way down
  ps -e -o pid=,ppid= | awk -v root="$1" '{ parent[$1] = $2 }
    END { for (p in parent) { q = p; while (q in parent && q != root) q = parent[q]; if (q == root && p != root) print p } }'
}

row() {  # <recipe> <N> <figures> <books> <pss per node>
  local served busy lost p50 p99
  served=$(sed -n 's/.*served=\([0-9]*\).*/\1/p' <<<"$3")
  busy=$(sed -n 's/.*busy=\([0-9]*\).*/\1/p' <<<"$3")
  lost=$(sed -n 's/.*lost=\([0-9]*\).*/\1/p' <<<"$3")
  p50=$(sed -n 's/.*menu_p50=\([0-9.]*\).*/\1/p' <<<"$3")
  p99=$(sed -n 's/.*menu_p99=\([0-9.]*\).*/\1/p' <<<"$3")
  echo "| $1 | $2 | $served | $busy | $lost | $p50 | $p99 | $5 | $4 |"
  [ "$lost" = 0 ] || missed "$1, $2 callers: $lost lost"
  [ "$4" = ok ] || missed "$1, $2 callers: books: $4"
}

echo "| load: callers at once | N | served | told busy | lost | menu p50 (s) | menu p99 (s) | PSS per node (KiB) | books |"
echo "|---|---:|---:|---:|---:|---:|---:|---:|---|"

# ---- The raw-socket recipe -----------------------------------------------------------------
host=$scratch/host
mkdir -p "$host"
cp -R "$here/sample-host/data" "$here/sample-host/logs" "$host/"
mkdir -p "$host/nodes"
install_programs "$scripts" "$scratch/programs"
ln -s "$door" "$host/zelvorin"
raw_row() {  # <N>
  local n=$1 got pss minutes seconds served
  start_server() {
    socat TCP-LISTEN:"$port",bind=127.0.0.1,reuseaddr,fork,backlog=4096,max-children=$((n + n / 4 + 16)) \
      EXEC:"$scratch/programs/socket-login.sh --host $host --nodes $n",nofork 2>>"$scratch/server.log" &
    server_pid=$!
  }
  serve_on_free_port
  # PSS per node: 20 callers held at the menu.
  "$callers" --hold --within 6 "$port" 20 >"$scratch/hold" &
  local hold=$!
  sleep 4
  pss=$(($(pss_of $(descendants "$server_pid")) / 20))
  wait "$hold"
  wait_until "held callers' nodes left" test -z "$(descendants "$server_pid")"
  cp "$host/logs/ACTIVITY.LOG" "$scratch/log.before"
  minutes=$(field "$host" 732 u2 2) seconds=$(field "$host" 872 f4 4)
  got=$("$callers" --sources $(((n + 3) / 4)) "$port" "$n")
  wait_until "the raw socket's nodes were not given back" test -z "$(descendants "$server_pid")"
  listening "$port" || missed "raw socket, $n callers: socat no longer listens"
  read -r served deposits withdrawals <<<"$(sed 's/served=\([0-9]*\).*deposits=\([0-9]*\) withdrawals=\([0-9]*\).*/\1 \2 \3/' <<<"$got")"
  row "raw socket (socat, --nodes $n)" "$n" "$got" \
    "$(books "$host" "$scratch/log.before" "$minutes" "$seconds" "$deposits" "$withdrawals" "$served")" "$pss"
  p99=$(sed -n 's/.*menu_p99=\([0-9.]*\).*/\1/p' <<<"$got")
  if [ "$n" = 1000 ] && ! awk -v p="$p99" 'BEGIN { exit !(p < 1.5) }'; then
    missed "raw socket, 1,000 callers: menu p99 $p99 s, not under 1.5 s"
  fi
  kill "$server_pid"
  wait "$server_pid" 2>/dev/null || :
  server_pid=
}
for n in 10 100 1000; do raw_row "$n"; done

# ---- The service under systemd ---------------------------------------------------------------
cleanup_more() { end_container; }
boot_container "$door" "$here/sample-host" "$scripts/telnet-login.sh" "$here/examples/zelvorin-telnet.socket" \
  "$here/examples/zelvorin-telnet@.service" >/dev/null
set_up_guide_in_container
in_net() { timeout 300 nsenter -t "$leader" -n "$@"; }
services() {
  inside systemctl list-units --no-legend --plain --state=activating,active,deactivating 'zelvorin-telnet@*' |
    awk '{ print $1 }'
}
settled() { [ -z "$(services)" ]; }
# The limits raised to N, in drop-ins as the guide raises them; with "plain", the
# mount-namespace part of the hardening taken away too.
limits() {  # <N> [plain]
  local n=$1 plain=${2:-}
  inside sh -ec "
    mkdir -p /etc/systemd/system/zelvorin-telnet@.service.d /etc/systemd/system/zelvorin-telnet.socket.d
    printf '[Service]\nExecStart=\nExecStart=/opt/zelvorin/telnet-server.sh --host /srv/bbs --nodes $n --within 20\n' \
      >/etc/systemd/system/zelvorin-telnet@.service.d/nodes.conf
    printf '[Socket]\nMaxConnections=$((n + n / 4 + 16))\nMaxConnectionsPerSource=16\nBacklog=4096\n' \
      >/etc/systemd/system/zelvorin-telnet.socket.d/limits.conf
    rm -f /etc/systemd/system/zelvorin-telnet@.service.d/plain.conf
    if [ -n '$plain' ]; then
      printf '%s\n' '[Service]' ProtectSystem=no ReadWritePaths= ProtectHome=no PrivateTmp=no \
        PrivateDevices=no PrivateNetwork=no PrivateUsers=no PrivateIPC=no ProtectKernelTunables=no \
        ProtectKernelModules=no ProtectKernelLogs=no ProtectControlGroups=no ProtectClock=no \
        ProtectHostname=no ProtectProc=default ProcSubset=all \
        >/etc/systemd/system/zelvorin-telnet@.service.d/plain.conf
    fi
    systemctl daemon-reload
    systemctl restart zelvorin-telnet.socket
  "
}
service_row() {  # <N> [plain]
  local n=$1 got pss minutes seconds served what="service (systemd, --nodes $n)"
  [ -z "${2:-}" ] || what="service without mount namespaces (--nodes $n)"
  limits "$n" "${2:-}"
  in_net "$callers" --hold --within 8 2323 20 >"$scratch/hold" &
  local hold=$!
  sleep 6
  # The container's PIDs, as this side sees them: its processes of the BBS user.
  pss=$(($(pss_of $(ps -e -o pid=,uid= | awk -v u="$bbs_uid" '$2 == u { print $1 }' |
    while read -r pid; do [ "$(readlink "/proc/$pid/ns/pid")" = "$(readlink "/proc/$leader/ns/pid")" ] && echo "$pid"; done)) / 20))
  wait "$hold"
  wait_until "held callers' services left" settled
  cp "$host/logs/ACTIVITY.LOG" "$scratch/log.before"
  minutes=$(field "$host" 732 u2 2) seconds=$(field "$host" 872 f4 4)
  got=$(in_net "$callers" --sources $(((n + 3) / 4)) --within 240 2323 "$n")
  local until=$((SECONDS + 120))
  until settled || [ $SECONDS -ge $until ]; do sleep 0.5; done
  settled || missed "$what, $n callers: services left: $(services | wc -l)"
  inside systemctl is-active --quiet zelvorin-telnet.socket || missed "$what, $n callers: the socket is not listening"
  [ -z "$(inside systemctl list-units --no-legend --plain --state=failed 'zelvorin-telnet*')" ] ||
    missed "$what, $n callers: failed units"
  read -r served deposits withdrawals <<<"$(sed 's/served=\([0-9]*\).*deposits=\([0-9]*\) withdrawals=\([0-9]*\).*/\1 \2 \3/' <<<"$got")"
  row "$what" "$n" "$got" "$(books "$host" "$scratch/log.before" "$minutes" "$seconds" "$deposits" "$withdrawals" "$served")" "$pss"
}
for n in 10 100 1000; do service_row "$n"; done
service_row 1000 plain

if [ "$failed" -gt 0 ]; then
  echo "$failed load target(s) missed." >&2
  exit 1
fi
