#!/usr/bin/env bash
# The host guide's two socat recipes, on the raw socket and behind telnetd, as root with the
# guide's system user and /srv/bbs (in a mount namespace of the test's own): socat with the
# guide's backlog= and max-children=, and the node count raised to 100 as the guide says
# to raise it (--nodes 100, max-children=120). 100 callers at once (callers.c) make a
# deposit and a withdrawal each: every one is served, none is told busy or lost, the
# caller's record comes out as it went in, the log holds every entry whole, and no node is
# left.
#   socat_load.sh <zelvorin executable> <sample host directory> <login script> <callers executable>
set -euo pipefail
. "$(dirname "$0")/lib.sh"
run_isolated "$@"
door=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
callers=$(cd "$(dirname "$4")" && pwd)/$(basename "$4")

need_tools "the socat recipes" socat:socat telnetd_runs_scripts:telnetd adduser:adduser
start_scratch socat-load
set_up_guide_host "$door" "$2" "$3"
host=/srv/bbs
finish_by=$((SECONDS + 120))

# The log's entries of one visit, as bytes, and their count in a log.
entry() { printf '\r\n   \0031ZLVN\0032: \0035Made %s of 1 minutes' "$1"; }
count_of() {  # <Deposit or Withdrawal>: the entries this round added
  echo $(($(grep -c -F "$(entry "$1" | tail -c +3)" "$host/logs/ACTIVITY.LOG") -
    $(grep -c -F "$(entry "$1" | tail -c +3)" "$scratch/log.before")))
}

for recipe in socket-login.sh telnet-server.sh; do
  cp "$host/logs/ACTIVITY.LOG" "$scratch/log.before"
  cp "$host/data/USER.LST" "$scratch/USER.LST.before"
  start_server() {
    runuser -u bbs -- socat TCP-LISTEN:"$port",bind=127.0.0.1,reuseaddr,fork,backlog=1024,max-children=120 \
      EXEC:"$programs/$recipe --host $host --nodes 100",nofork 2>>"$scratch/server.log" &
    server_pid=$!
  }
  serve_on_free_port
  got=$(timeout 100 "$callers" "$port" 100)
  echo "$recipe: $got"
  [[ $got == "served=100 busy=0 lost=0 deposits=100 withdrawals=100 "* ]] ||
    fail "100 callers at once through $recipe: $got ($(tail -n 5 "$scratch/server.log"))"
  # The books: each deposit and its withdrawal logged whole, a closing line end for each
  # visit, and the record as it was.
  [ "$(count_of Deposit)" = 100 ] && [ "$(count_of Withdrawal)" = 100 ] ||
    fail "$recipe: $(count_of Deposit) deposits and $(count_of Withdrawal) withdrawals logged"
  want=$(($(wc -c <"$scratch/log.before") + 100 * ($(entry Deposit | wc -c) + $(entry Withdrawal | wc -c) + 2)))
  [ "$(wc -c <"$host/logs/ACTIVITY.LOG")" = "$want" ] ||
    fail "$recipe: the log is $(wc -c <"$host/logs/ACTIVITY.LOG") bytes, not $want: an entry is not whole"
  cmp "$scratch/USER.LST.before" "$host/data/USER.LST" || fail "$recipe: USER.LST is not as it was"
  check_nodes_removed "$host"
  wait_until "$recipe: nodes are still counted" test -z "$(ls "$host/nodes/live")"
  kill "$server_pid"
  wait "$server_pid" 2>/dev/null || :
  server_pid=
done
echo "PASS: 100 callers at once through each socat recipe, all served"
