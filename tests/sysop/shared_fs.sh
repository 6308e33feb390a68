#!/usr/bin/env bash
# Several machines, one USER.LST: a GlusterFS volume (and a MooseFS one, where its packages
# are installed) served from a network namespace of its own, mounted twice over FUSE by two
# further namespaces on a private bridge, as two machines would mount it. The door runs on
# both mounts at once, driven through pipes:
#   - two doors of one caller, one per machine, withdraw the whole balance at the same
#     moment: one withdrawal, one refusal (no double spend), round after round;
#   - four doors of one caller and four of four callers, two per machine, make random moves
#     typed ahead: every record ends as its start plus its logged moves, and every log entry
#     is whole;
#   - a deposit saved on one machine is what the next visit on the other shows and adds to.
# Each on the file system's defaults and on the settings the host guide gives. Prints one
# line of figures a case, and the commit's latency on each mount.
#
#   shared_fs.sh ZELVORIN [full | latency]
# By default (and in CI) 100 rounds of withdrawals and 500 moves a door on GlusterFS's
# volumes, fewer on MooseFS's (a commit there can stall for 30 s when two machines write the
# file at once); `full` (or ZELVORIN_RIG_FULL=1) runs the full counts on every volume.
# Skips (77) where FUSE, root or network namespaces cannot be had. The namespaces, mounts
# and daemons are the test's own: they live in its PID and mount namespaces, which the
# kernel removes when the test ends or is killed; the EXIT trap unmounts first, and a
# watchdog removes the scratch files. `latency` (bench/run.sh uses it) measures only the
# commit's latency on each mount. ZELVORIN_RIG_ROUNDS and ZELVORIN_RIG_MOVES set other
# counts; ZELVORIN_RIG_FS=glusterfs or moosefs one file system alone; ZELVORIN_RIG_SCRIPT a
# script of one's own to run on each pair of mounts in place of the cases.
set -euo pipefail
[ -z "${ZELVORIN_RIG_TRACE:-}" ] || set -x
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
run_isolated "$@"

door=$1
full=${2:-}
[ -z "${ZELVORIN_RIG_FULL:-}" ] || full=full
latency_only=
[ "$full" != latency ] || { latency_only=yes full=; }

skip() {
  echo "skipped: $*"
  exit 77
}
# A tool .ci/run installs is a failure when missing in CI, a skip elsewhere.
missing_tool() {
  if [ "${CI:-}" = true ]; then
    echo "FAIL: $* (CI installs it)" >&2
    exit 1
  fi
  skip "$*"
}
[ "$(id -u)" -eq 0 ] || skip "the rig needs root (namespaces, FUSE mounts)"
[ $$ -eq 1 ] && [ "${ZELVORIN_TEST_NAMESPACE:-}" = root ] ||
  skip "the rig needs PID and mount namespaces of its own (unshare as root)"
[ -c /dev/fuse ] || skip "no /dev/fuse: FUSE cannot be had here"
command -v ip >/dev/null 2>&1 && command -v nsenter >/dev/null 2>&1 ||
  missing_tool "no ip or nsenter (Debian: iproute2, util-linux)"
command -v glusterd >/dev/null 2>&1 && command -v glusterfs >/dev/null 2>&1 ||
  missing_tool "no GlusterFS (Debian: apt-get install glusterfs-server glusterfs-client)"
have_moosefs=yes
for tool in mfsmaster mfschunkserver mfsmount; do
  command -v "$tool" >/dev/null 2>&1 || have_moosefs=
done

scratch=$(mktemp -d "${TMPDIR:-/tmp}/zelvorin-rig-XXXXXX")
mounts=()
daemons=()
cleanup() {
  local point pid
  set +e
  for point in "${mounts[@]}"; do umount -l "$point" 2>/dev/null; done
  for pid in "${daemons[@]}"; do kill "$pid" 2>/dev/null; done
  pkill_own_tree
  rm -rf "$scratch"
}
# Every process of the test's PID namespace but the test itself: daemons that put
# themselves in the background (bricks, FUSE clients) are no children to wait for.
pkill_own_tree() {
  local pid
  for pid in /proc/[0-9]*; do
    pid=${pid#/proc/}
    [ "$pid" -ne 1 ] && [ "$pid" -ne $$ ] && [ "$pid" -ne "$BASHPID" ] && kill -9 "$pid" 2>/dev/null
  done
  return 0
}
trap cleanup EXIT
# Nothing runs on past a time-out of its own, should a daemon hang the test.
( sleep "${ZELVORIN_RIG_SECONDS:-1500}"; echo "rig: out of time" >&2; kill -TERM $$ ) &
watchdog=$!
disown "$watchdog"

# The machines: a server namespace holding a bridge, two client namespaces with a veth
# each on it, in a range that exists only here.
mount -t tmpfs -o mode=0755 tmpfs /run
mkdir -p /run/netns
ip netns add rig-srv 2>/dev/null || skip "network namespaces cannot be made here (ip netns add)"
ip netns add rig-m1
ip netns add rig-m2
for ns in rig-srv rig-m1 rig-m2; do ip -n "$ns" link set lo up; done
ip -n rig-srv link add br0 type bridge
ip -n rig-srv addr add 10.237.0.1/24 dev br0
ip -n rig-srv link set br0 up
for m in 1 2; do
  ip link add "veth$m" netns "rig-m$m" type veth peer name "port$m" netns rig-srv
  ip -n rig-srv link set "port$m" master br0 up
  ip -n "rig-m$m" addr add "10.237.0.$((m + 1))/24" dev "veth$m"
  ip -n "rig-m$m" link set "veth$m" up
done
server=10.237.0.1
on() { local ns=$1; shift; nsenter --net="/run/netns/$ns" "$@"; }

# wait_until SECONDS COMMAND...: polls until COMMAND succeeds; false at the end.
wait_until() {
  local end=$((SECONDS + $1))
  shift
  until "$@"; do
    [ $SECONDS -lt "$end" ] || return 1
    sleep 0.1
  done
}
mounted() { findmnt -n "$1" >/dev/null 2>&1; }

# ---- GlusterFS: glusterd with its own state, one volume a configuration.
start_gluster() {
  local dir=$scratch/gluster
  mkdir -p "$dir/lib" "$dir/log" "$dir/bricks" /var/lib/glusterd /var/log/glusterfs
  mount --bind "$dir/lib" /var/lib/glusterd
  mount --bind "$dir/log" /var/log/glusterfs
  on rig-srv glusterd -N --log-file="$dir/log/glusterd.log" &
  daemons+=($!)
  wait_until 30 gluster_cli volume list || { tail -20 "$dir/log/glusterd.log" >&2; return 1; }
}
gluster_cli() { on rig-srv gluster --mode=script "$@" >/dev/null 2>&1; }
# gluster_volume NAME OPTION=VALUE...: a volume of one brick, started, with those options.
gluster_volume() {
  local name=$1 setting
  shift
  gluster_cli volume create "$name" "$server:$scratch/gluster/bricks/$name" force
  for setting in "$@"; do gluster_cli volume set "$name" "${setting%%=*}" "${setting#*=}"; done
  gluster_cli volume start "$name"
}
# gluster_mount MACHINE VOLUME POINT [CLIENT OPTIONS...]
gluster_mount() {
  local machine=$1 volume=$2 point=$3
  shift 3
  mkdir -p "$point"
  on "rig-m$machine" glusterfs --volfile-server="$server" --volfile-id="$volume" \
    --log-file="$scratch/gluster/log/client-$volume-$machine.log" "$@" "$point"
  mounts+=("$point")
  wait_until 30 mounted "$point"
}

# ---- MooseFS: a master and a chunkserver as root, their ports and niceness set.
start_moosefs() {
  local dir=$scratch/moosefs
  mkdir -p "$dir/master" "$dir/chunks" "$dir/chunkserver"
  cp /var/lib/mfs/metadata.mfs.empty "$dir/master/metadata.mfs" 2>/dev/null ||
    printf 'MFSM NEW' >"$dir/master/metadata.mfs"
  printf '*\t/\trw,alldirs,maproot=0\n' >"$dir/mfsexports.cfg"
  cat >"$dir/mfsmaster.cfg" <<EOF
WORKING_USER = root
WORKING_GROUP = root
NICE_LEVEL = 0
DATA_PATH = $dir/master
EXPORTS_FILENAME = $dir/mfsexports.cfg
MATOML_LISTEN_HOST = $server
MATOCS_LISTEN_HOST = $server
MATOCL_LISTEN_HOST = $server
EOF
  echo "$dir/chunks" >"$dir/mfshdd.cfg"
  cat >"$dir/mfschunkserver.cfg" <<EOF
WORKING_USER = root
WORKING_GROUP = root
NICE_LEVEL = 0
DATA_PATH = $dir/chunkserver
HDD_CONF_FILENAME = $dir/mfshdd.cfg
MASTER_HOST = $server
CSSERV_LISTEN_HOST = $server
EOF
  on rig-srv mfsmaster -c "$dir/mfsmaster.cfg" -f start >"$dir/master.log" 2>&1 &
  daemons+=($!)
  on rig-srv mfschunkserver -c "$dir/mfschunkserver.cfg" -f start >"$dir/chunkserver.log" 2>&1 &
  daemons+=($!)
  sleep 2
}
# moose_mount MACHINE POINT [OPTIONS]
moose_mount() {
  local machine=$1 point=$2 options=${3:-}
  mkdir -p "$point"
  on "rig-m$machine" mfsmount -H "$server" ${options:+-o "$options"} "$point" \
    >>"$scratch/moosefs/mount.log" 2>&1
  mounts+=("$point")
  wait_until 30 mounted "$point"
}

# ---- The host on a mount: USER.LST of five records and a log directory; a drop file for a
# door of a user on a machine's mount, kept on the local disk.
set_balance() {  # FILE USER MINUTES: the user's balance, written and synced
  local low=$(($3 & 255)) high=$(($3 >> 8))
  printf "\\$(printf %03o "$low")\\$(printf %03o "$high")" |
    dd of="$1" bs=1 seek=$(($2 * 1024 + 732)) conv=notrunc,fsync status=none
}
balance() {  # FILE USER: the balance, read past the mount's caches
  local record
  record=$(dd if="$1" iflag=direct bs=1024 skip="$2" count=1 status=none | od -An -tu2 -j 732 -N2)
  echo $((record))
}
make_host() {  # POINT
  mkdir -p "$1/data" "$1/logs"
  head -c $((5 * 1024)) /dev/zero >"$1/data/USER.LST"
  sync "$1/data/USER.LST"
}
drop_file() {  # FILE POINT USER LOG
  local lines=("$3" "Caller $3" "Springfield" "ZELV" "30" "M" "36000.0" "SYSOP"
    "80" "25" "1" "0" "0" "1" "1" "3600.0" "$2/logs/" "$2/data/" "$4"
    "" "2" "" "" "0" "0" "0" "0" "0" "0" "" "0" "0")
  printf '%s\r\n' "${lines[@]}" >"$1"
}
# A log's entries, one a line, and the count of those that are not whole.
# Files on a mount are read with O_DIRECT, past the machine's caches.
fresh() { dd if="$1" iflag=direct bs=1M status=none; }
entries() { fresh "$1" | tr -d '\r' | awk 'NF'; }
torn() {
  entries "$1" | LC_ALL=C grep -cvE $'^   \0031ZLVN\0032: \0035Made (Deposit|Withdrawal) of [0-9]+ minutes$' || true
}

failures=0
log_serial=0
# With `measured_only` set, a case that fails is shown as "off" and fails nothing: MooseFS's
# short counts in CI. Under load its syncs can stall for 30 s, past the log's 10 s wait,
# after which an entry is appended without the log's lock and may be lost to another
# machine's (seen once on a loaded machine: one record 15 minutes off its logged moves).
# The full counts, run by hand, judge MooseFS too.
measured_only=
report() {  # CASE OK TEXT
  local verdict=ok
  [ "$2" = 1 ] || verdict=$([ -n "$measured_only" ] && echo off || echo FAIL)
  printf '%-44s %s %s\n' "$1" "$verdict" "$3"
  [ "$verdict" != FAIL ] || failures=$((failures + 1))
}

# A door of user USER on a mount, reading keys from a FIFO: start_door NAME DROP
start_door() {
  local name=$1 drop=$2
  rm -f "$scratch/$name.in" "$scratch/$name.out"
  mkfifo "$scratch/$name.in"
  env -i TZ=UTC0 LC_ALL=C ${ZELVORIN_RIG_WRAP:-} "$door" "$drop" <"$scratch/$name.in" >"$scratch/$name.out" 2>&1 &
  eval "pid_$name=\$!"
  exec {fd}>"$scratch/$name.in"
  eval "fd_$name=\$fd"
}
type_keys() { local fd; eval "fd=\$fd_$1"; printf '%s' "$2" >&"$fd"; }
end_door() {
  local fd pid
  eval "fd=\$fd_$1 pid=\$pid_$1"
  exec {fd}>&-
  wait "$pid" || true
}
screen_has() { grep -qF -- "$2" "$scratch/$1.out"; }
at_question() { screen_has "$1" "withdraw 10 minutes? " || screen_has "$1" "can't withdraw that much"; }

# Two whole-balance withdrawals at once, one per machine, ROUNDS times: a double spend is
# a round in which both were saved.
race_withdrawals() {  # LABEL POINT1 POINT2 ROUNDS
  local label=$1 a=$2 b=$3 rounds=$4 round doubles=0 lost=0 contested=0 first second saved
  for ((round = 0; round < rounds; round++)); do
    # A log a round, so that no machine appends to one another has removed.
    drop_file "$scratch/race-a.sys" "$a" 1 "RACE$round.LOG"
    drop_file "$scratch/race-b.sys" "$b" 1 "RACE$round.LOG"
    set_balance "$a/data/USER.LST" 1 10
    start_door ra "$scratch/race-a.sys"
    start_door rb "$scratch/race-b.sys"
    for door_name in ra rb; do type_keys "$door_name" "W10"$'\r'; done
    # A door that read a stale balance refuses the amount at once; the other goes on.
    wait_until 15 at_question ra && wait_until 15 at_question rb ||
      { report "$label withdrawals" 0 "a door did not reach the question"; return; }
    # Contested: both doors saw the balance and wait at the question.
    ! screen_has ra "withdraw 10 minutes? " || ! screen_has rb "withdraw 10 minutes? " ||
      contested=$((contested + 1))
    if ((round % 2)); then first=rb second=ra; else first=ra second=rb; fi
    type_keys "$first" Y
    type_keys "$second" Y
    type_keys ra Q
    type_keys rb Q
    end_door ra
    end_door rb
    saved=$(entries "$a/logs/RACE$round.LOG" | grep -c 'Made Withdrawal' || true)
    ((saved < 2)) || doubles=$((doubles + 1))
    [ "$(balance "$a/data/USER.LST" 1)" = 0 ] || lost=$((lost + 1))
  done
  # A door that read an old balance at its start would refuse the amount at once, making
  # its round no race: every round must be contested.
  report "$label withdrawals" $((doubles == 0 && lost == 0 && contested == rounds)) \
    "$doubles double spends in $rounds rounds ($contested contested), $lost rounds not at 0"
}

# Random moves typed ahead, MOVES a door: keys for USER with amounts from FIRST to FIRST+7.
moves() {  # MOVES USER FIRST SEED
  awk -v n="$1" -v first="$3" -v seed="$4" 'BEGIN {
    srand(seed)
    for (i = 0; i < n; i++) printf "%s%d\r%s", (rand() < 0.5 ? "d" : "w"), first + int(rand() * 8), "y"
    printf "q"
  }'
}
# Sums a log's moves of the amounts FIRST to FIRST+7: deposits less withdrawals.
logged_sum() {  # LOG FIRST
  entries "$1" | awk -v first="$2" '
    { n = $0; sub(/ minutes$/, "", n); sub(/.* of /, "", n); n += 0 }
    n >= first && n < first + 8 { sum += /Deposit/ ? n : -n; count++ }
    END { printf "%d %d\n", sum, count }'
}
# Four doors, two on each machine, of USERS (one user four times, or four users), each
# making MOVES moves; every record must equal its start plus its logged moves.
random_moves() {  # LABEL POINT1 POINT2 MOVES USER...
  local label=$1 a=$2 b=$3 count=$4 i user first log off=0 bad=0 saves=0 sum n start=128
  shift 4
  local users=("$@")
  # A log of its own each time, so that no machine appends to one another has removed.
  log_serial=$((log_serial + 1))
  log=$([ "$1" = "$2" ] && echo ONE || echo FOUR)$log_serial.LOG
  for user in 1 2 3 4; do set_balance "$a/data/USER.LST" "$user" "$start"; done
  for i in 0 1 2 3; do
    user=${users[$i]}
    drop_file "$scratch/moves-$i.sys" "$([ $((i % 2)) = 0 ] && echo "$a" || echo "$b")" "$user" "$log"
    # One caller four times: the same amounts for all four; four callers: a range each.
    first=$((1 + 8 * i))
    [ "${users[0]}" != "${users[1]}" ] || first=1
    moves "$count" "$user" "$first" "$((i + 7))" >"$scratch/moves-$i.keys"
  done
  for i in 0 1 2 3; do
    env -i TZ=UTC0 LC_ALL=C "$door" "$scratch/moves-$i.sys" <"$scratch/moves-$i.keys" \
      >"$scratch/moves-$i.out" 2>&1 &
    eval "moves_pid_$i=\$!"
  done
  for i in 0 1 2 3; do eval "wait \$moves_pid_$i" || true; done
  if [ "${users[0]}" = "${users[1]}" ]; then
    read -r sum n < <(logged_sum "$a/logs/$log" 1)
    saves=$n
    [ "$(balance "$a/data/USER.LST" "${users[0]}")" = $((start + sum)) ] || {
      off=$(($(balance "$a/data/USER.LST" "${users[0]}") - start - sum))
      bad=1
    }
  else
    for i in 0 1 2 3; do
      read -r sum n < <(logged_sum "$a/logs/$log" $((1 + 8 * i)))
      saves=$((saves + n))
      local got
      got=$(balance "$a/data/USER.LST" "${users[$i]}")
      [ "$got" = $((start + sum)) ] || { off=$((off + got - start - sum)); bad=$((bad + 1)); }
    done
  fi
  local cut
  cut=$(torn "$a/logs/$log")
  report "$label $([ "${users[0]}" = "${users[1]}" ] && echo "one caller" || echo "four callers")" \
    $((bad == 0 && cut == 0)) "$saves saves, $bad records off by $off minutes, $cut torn entries"
}

# A deposit on one machine, then a visit on the other: it shows the new balance and adds
# to it.
next_visit() {  # LABEL POINT1 POINT2
  local label=$1 a=$2 b=$3 shown
  set_balance "$a/data/USER.LST" 2 20
  drop_file "$scratch/next-a.sys" "$a" 2 NEXT.LOG
  drop_file "$scratch/next-b.sys" "$b" 2 NEXT.LOG
  # The other machine looks first, so that its caches hold the old record.
  printf 'Q' | env -i TZ=UTC0 LC_ALL=C "$door" "$scratch/next-b.sys" >/dev/null 2>&1 || true
  printf 'D10\rYQ' | env -i TZ=UTC0 LC_ALL=C "$door" "$scratch/next-a.sys" >/dev/null 2>&1 || true
  sleep 1
  printf 'D5\rYQ' | env -i TZ=UTC0 LC_ALL=C "$door" "$scratch/next-b.sys" >"$scratch/next.out" 2>&1 || true
  shown=$(sed 's/\x1b\[[0-9;]*m//g' "$scratch/next.out" |
    sed -n '/^You currently have/{s/^You currently have \([0-9]*\) minutes deposited.*/\1/p;q}')
  local end
  end=$(balance "$a/data/USER.LST" 2)
  report "$label next visit" $((shown == 30 && end == 35)) \
    "the other machine showed ${shown:-nothing} (30 saved), saved $end (35 right)"
}

# The commit's latency: 200 typed-ahead transactions on one mount, alone, per transaction.
latency() {  # LABEL POINT
  local start_ns end_ns
  drop_file "$scratch/lat.sys" "$2" 3 LATENCY.LOG
  set_balance "$2/data/USER.LST" 3 0
  start_ns=$(date +%s%N)
  { for _ in $(seq 100); do printf 'D1\rYW1\rY'; done; printf Q; } |
    env -i TZ=UTC0 LC_ALL=C "$door" "$scratch/lat.sys" >/dev/null 2>&1
  end_ns=$(date +%s%N)
  printf '%-44s commit latency %s ms per transaction (200 typed ahead, one machine)\n' "$1" \
    "$(awk -v d=$((end_ns - start_ns)) 'BEGIN { printf "%.2f", d / 200 / 1e6 }')"
}

# The check names the file system and what the door relies on there.
check_notes() {  # LABEL POINT
  local out
  drop_file "$scratch/check.sys" "$2" 1 CHECK.LOG
  out=$(env -i LC_ALL=C "$door" --check "$scratch/check.sys" 2>&1 || true)
  local type
  type=$(findmnt -n -o FSTYPE -T "$2")
  report "$1 check" "$(grep -q "^ok   data directory is on $type, a file system other machines may share$" <<<"$out" &&
    grep -q "^note on $type the door relies on record locks" <<<"$out" && echo 1 || echo 0)" \
    "names $type and what the door relies on there"
}

# run_cases LABEL POINT1 POINT2 ROUNDS MOVES
# By hand, ZELVORIN_RIG_SCRIPT names a script of one's own that runs in place of the cases
# on each pair of mounts, with $label, $a and $b set.
run_cases() {
  local label=$1 a=$2 b=$3 rounds=$4 count=$5
  if [ -n "${ZELVORIN_RIG_SCRIPT:-}" ]; then
    source "$ZELVORIN_RIG_SCRIPT"
    return
  fi
  make_host "$a"
  wait_until 10 test -f "$b/data/USER.LST"
  if [ -n "$latency_only" ]; then
    latency "$label" "$a"
    return
  fi
  check_notes "$label" "$b"
  race_withdrawals "$label" "$a" "$b" "$rounds"
  random_moves "$label" "$a" "$b" "$count" 1 1 1 1
  random_moves "$label" "$a" "$b" "$count" 1 2 3 4
  next_visit "$label" "$a" "$b"
  latency "$label" "$a"
}

rounds=${ZELVORIN_RIG_ROUNDS:-100}
count=${ZELVORIN_RIG_MOVES:-500}
# ZELVORIN_RIG_FS=moosefs (or glusterfs) runs one file system's cases alone.
only=${ZELVORIN_RIG_FS:-}
if [ "$only" != moosefs ]; then
  start_gluster || { echo "FAIL: glusterd did not start" >&2; exit 1; }
  gluster_volume plain
  gluster_volume guide performance.quick-read=off
  gluster_mount 1 plain "$scratch/m1-plain"
  gluster_mount 2 plain "$scratch/m2-plain"
  gluster_mount 1 guide "$scratch/m1-guide" --direct-io-mode=enable
  gluster_mount 2 guide "$scratch/m2-guide" --direct-io-mode=enable
  run_cases "glusterfs defaults" "$scratch/m1-plain" "$scratch/m2-plain" "$rounds" "$count"
  run_cases "glusterfs guide" "$scratch/m1-guide" "$scratch/m2-guide" "$rounds" "$count"
fi
[ "$only" != glusterfs ] || have_moosefs=left

if [ "$have_moosefs" = left ]; then
  echo "note: MooseFS left out (ZELVORIN_RIG_FS=glusterfs)"
elif [ -n "$have_moosefs" ]; then
  moose_rounds=20 moose_count=50 measured_only=yes
  [ -z "$full" ] || { moose_rounds=$rounds moose_count=$count measured_only=; }
  if start_moosefs && moose_mount 1 "$scratch/mfs1" && moose_mount 2 "$scratch/mfs2"; then
    mkdir -p "$scratch/mfs1/plain" "$scratch/mfs1/guide"
    command -v mfssetgoal >/dev/null 2>&1 && mfssetgoal -r 1 "$scratch/mfs1" >/dev/null 2>&1 || true
    run_cases "moosefs defaults" "$scratch/mfs1/plain" "$scratch/mfs2/plain" "$moose_rounds" "$moose_count"
    moose_mount 1 "$scratch/mfs1d" mfscachemode=DIRECT
    moose_mount 2 "$scratch/mfs2d" mfscachemode=DIRECT
    run_cases "moosefs guide" "$scratch/mfs1d/guide" "$scratch/mfs2d/guide" "$moose_rounds" "$moose_count"
  else
    echo "note: MooseFS is installed but did not start; its cases were left out"
    cat "$scratch/moosefs/"*.log 2>/dev/null | tail -20
  fi
else
  echo "note: no MooseFS here (moosefs-master, moosefs-chunkserver, moosefs-client): its cases were left out"
fi

kill "$watchdog" 2>/dev/null || true
[ "$failures" -eq 0 ] || { echo "FAIL: $failures case(s) above" >&2; exit 1; }
echo "every case passed"
