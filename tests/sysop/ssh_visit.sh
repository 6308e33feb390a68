#!/usr/bin/env bash
# The host guide's SSH recipe, run on loopback as root: the guide's system user and
# /srv/bbs (in a mount namespace of the test's own), sshd on a free port of 127.0.0.1 with
# a config and a host key of its own that takes in the shipped zelvorin-sshd.conf, and two
# callers' keys in /srv/bbs/.ssh/authorized_keys, each named with its record in
# /srv/bbs/users, added with zelvorin-add-caller as the guide says. Debian's ssh -tt, in an 80x25 tmux window,
# is the caller: Sam (record 1) makes a deposit, a withdrawal, a refused withdrawal and Q;
# a second call of Sam's is killed while the door waits for an amount; Bob (record 3),
# asking for Sam's record, makes a deposit in his own, and Sam's is left as it was; then
# ssh -T, with no terminal, which gets one line and status 1; a key in authorized_keys that
# the users file does not name, which gets no shell and no visit; and the two ways a caller
# could take another's record, each refused.
#   ssh_visit.sh <zelvorin executable> <sample host directory> <login script> <sshd drop-in>
set -euo pipefail
. "$(dirname "$0")/lib.sh"
run_isolated "$@"
door=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
sample_host=$2
login_script=$3
drop_in_shipped=$4

sshd=/usr/sbin/sshd
need_tools "the SSH recipe" tmux:tmux "$sshd:openssh-server" ssh:openssh-client \
  ssh-keygen:openssh-client adduser:adduser

start_scratch ssh
set_up_guide_host "$door" "$sample_host" "$login_script"
host=/srv/bbs
cp "$host/logs/ACTIVITY.LOG" "$scratch/log.before"
# The shipped drop-in, naming the login script where this test installed it.
drop_in=$scratch/zelvorin-sshd.conf
sed "s|/usr/libexec/zelvorin/|$programs/|" "$drop_in_shipped" >"$drop_in"

# The callers' keys, added as the guide says (zelvorin-add-caller, as root), each with the
# caller's record and name; the server's own host key, which the callers' clients know.
for who in sam bob eve newcomer server; do
  ssh-keygen -q -t ed25519 -N '' -C "$who" -f "$scratch/${who}_key"
done
"$programs/zelvorin-add-caller" 1 Sam "$scratch/sam_key.pub" >/dev/null
"$programs/zelvorin-add-caller" 3 Bob <"$scratch/bob_key.pub" >/dev/null
cat "$scratch/eve_key.pub" >>/srv/bbs/.ssh/authorized_keys  # a key the users file does not name
[ "$(stat -c '%U %a' /srv/bbs/users /srv/bbs/.ssh/authorized_keys | sort -u)" = "root 644" ] ||
  fail "zelvorin-add-caller's files are not root's, 0644: $(stat -c '%n %U %a' /srv/bbs/users /srv/bbs/.ssh/authorized_keys)"
mkdir -m 0755 /run/sshd

finish_by=$((SECONDS + 100))

door_pids() { pids_of "$host/zelvorin DOOR.SYS"; }
# sshd's processes for a caller's session name the user.
sessions() {
  local proc
  for proc in /proc/[0-9]*; do
    case $(tr '\0' ' ' 2>/dev/null <"$proc/cmdline") in "sshd: bbs"*) echo "${proc#/proc/}" ;; esac
  done
}
no_door_left() { [ -z "$(door_pids)" ] && [ -z "$(sessions)" ]; }

# sshd with the settings of Debian's own sshd_config that the recipe rests on (PAM, which
# lets the locked system user in by key) and the shipped drop-in.
start_server() {
  cat >"$scratch/sshd_config" <<CONFIG
Port $port
ListenAddress 127.0.0.1
HostKey $scratch/server_key
PidFile none
UsePAM yes
KbdInteractiveAuthentication no
Include $drop_in
CONFIG
  "$sshd" -D -e -f "$scratch/sshd_config" 2>>"$scratch/server.log" &
  server_pid=$!
}
serve_on_free_port
printf '[127.0.0.1]:%s %s\n' "$port" "$(cut -d ' ' -f 1,2 "$scratch/server_key.pub")" >"$scratch/known_hosts"
client() {  # <the caller's key>
  echo "ssh -F /dev/null -i $1 -o IdentitiesOnly=yes -o BatchMode=yes \
-o UserKnownHostsFile=$scratch/known_hosts -p $port bbs@127.0.0.1"
}

call first "$(client "$scratch/sam_key") -tt"
first_caller_visit
case $door_line in /dev/pts/*) ;; *) fail "the door's input is $door_line, not a pseudo-terminal" ;; esac
[ "$door_user" = bbs ] || fail "the door ran as $door_user, not bbs"
wait_until "the ssh client did not end after Q" gone
wait_until "a door or sshd's session is left after Q" no_door_left
wait_until "the door's pseudo-terminal $door_line is still held after Q" line_released
client_before=()
client_after=("Connection to 127.0.0.1 closed.")
check_first_caller_screen
check_first_caller_files "$host" "$scratch/log.before"

call second "$(client "$scratch/sam_key") -tt"
check_hang_up "$host"

# Bob, by his own key, asking for Sam's record on his command line, which the login script
# that sshd forces takes the place of: his own name, his own record 3 (no minutes deposited), a
# deposit of 7 minutes there, and nothing else in USER.LST changed.
call bob "$(client "$scratch/bob_key") -tt $programs/telnet-login.sh --host /srv/bbs --user 1 --name Sam"
wait_for_prompt "Which option [D,W,Q]: "
tm capture-pane -p -t "$pane" | grep -qE '^Good (morning|afternoon|evening), Bob, it' ||
  fail "Bob is not greeted by his name"
tm capture-pane -p -t "$pane" | grep -qx 'You currently have 0 minutes deposited.' ||
  fail "Bob's visit does not show his record"
key D
wait_for_prompt "Deposit how much of your remaining 30.0 minutes of time? "
key 7
enter
wait_for_prompt "You wish to deposit 7 minutes? "
key Y
wait_for_prompt "Which option [D,W,Q]: "
key Q
wait_until "Bob's ssh client did not end after Q" gone
wait_until "a door or sshd's session is left after Bob's Q" no_door_left
bob_record() { od -An -tx1 -j $((3 * 1024 + $1)) -N "$2" "$host/data/USER.LST" | tr -s ' \n' ' ' | sed 's/^ //; s/ $//'; }
[ "$(bob_record 732 2)" = "07 00" ] || fail "minutes deposited in Bob's record: $(bob_record 732 2)"
[ "$(bob_record 872 4)" = "00 00 d2 c3" ] || fail "extra seconds in Bob's record: $(bob_record 872 4)"
cmp <(head -c 3072 "$scratch/USER.LST.after") <(head -c 3072 "$host/data/USER.LST") ||
  fail "Bob's visit changed another record"
{
  cat "$scratch/log.after"
  printf '\r\n'
  log_entry "Deposit of 7 minutes"
  printf '\r\n'
} | cmp - "$host/logs/ACTIVITY.LOG" || fail "Bob's deposit is not in the log: $(cat -A "$host/logs/ACTIVITY.LOG")"
cp "$host/logs/ACTIVITY.LOG" "$scratch/log.after"

# No terminal: one line from the login script, status 1, and no visit.
status=0
timeout 15 $(client "$scratch/sam_key") -T </dev/null >"$scratch/no-terminal" 2>&1 || status=$?
[ "$status" -eq 1 ] || fail "ssh -T ended with status $status, not 1: $(cat "$scratch/no-terminal")"
echo "This BBS needs a terminal: connect with telnet, or with ssh -t." | cmp - "$scratch/no-terminal" ||
  fail "ssh -T got: $(cat -A "$scratch/no-terminal")"
cmp "$scratch/log.after" <(head -c "$(wc -c <"$scratch/log.after")" "$host/logs/ACTIVITY.LOG") ||
  fail "the log changed"
# A key the users file does not name, asking for a shell command: no shell, no visit, one
# line and status 1.
status=0
timeout 15 $(client "$scratch/eve_key") -tt id >"$scratch/eve" 2>&1 || status=$?
[ "$status" -eq 1 ] || fail "a key with no caller's line ended with status $status: $(cat -A "$scratch/eve")"
grep -q '^This BBS has no record for this key\.' "$scratch/eve" || fail "the unnamed key got: $(cat -A "$scratch/eve")"
! grep -q 'uid=' "$scratch/eve" || fail "the unnamed key ran a command"

# The two ways a caller could bank in another's record. A newcomer sends a key line with a
# TAB and another caller's record after it: zelvorin-add-caller refuses it, and the line
# the guide's old shell function wrote of it, put in the users file by hand, gets the
# newcomer no visit. Then a caller listed, by hand, with Sam's public key (it is public) and
# a record of their own beside Sam's line: zelvorin-add-caller refuses that key for them,
# and Sam's key, on two lines, gets no visit, so no deposit of Sam's lands in the other
# record. USER.LST and the log stay as they were.
refused_call() {  # <what> <key>
  local status=0
  timeout 15 $(client "$2") -tt >"$scratch/refused" 2>&1 </dev/null || status=$?
  [ "$status" -eq 1 ] || fail "$1: ssh ended with status $status: $(cat -A "$scratch/refused")"
  grep -q '^This BBS has no record for this key\.' "$scratch/refused" || fail "$1: got $(cat -A "$scratch/refused")"
  ! grep -q 'Which option' "$scratch/refused" || fail "$1: got a visit"
}
newcomer=$(cut -d ' ' -f 1,2 "$scratch/newcomer_key.pub")
printf '%s\t2\tName\n' "$newcomer" >"$scratch/newcomer_tab.pub"
! "$programs/zelvorin-add-caller" 5 Newcomer "$scratch/newcomer_tab.pub" 2>/dev/null ||
  fail "zelvorin-add-caller took a key line with a TAB"
cp "$host/users" "$scratch/users.sound"
cat "$scratch/newcomer_key.pub" >>"$host/.ssh/authorized_keys"
printf 'key %s\t2\tName 5 Newcomer\n' "$newcomer" >>"$host/users"
refused_call "the newcomer with a TAB in the key line" "$scratch/newcomer_key"
cp "$scratch/users.sound" "$host/users"
! "$programs/zelvorin-add-caller" 5 Mallory "$scratch/sam_key.pub" 2>/dev/null ||
  fail "zelvorin-add-caller took Sam's key a second time"
echo "key $(cut -d ' ' -f 1,2 "$scratch/sam_key.pub") 5 Mallory" >>"$host/users"
refused_call "Sam's key on two lines" "$scratch/sam_key"
cp "$scratch/users.sound" "$host/users"
cmp "$scratch/log.after" "$host/logs/ACTIVITY.LOG" || fail "a refused caller changed the log"
cmp <(head -c 3072 "$scratch/USER.LST.after") <(head -c 3072 "$host/data/USER.LST") || fail "a refused caller changed USER.LST"
check_nodes_removed "$host"
kill -0 "$server_pid" 2>/dev/null || fail "sshd ended with a caller"
echo "PASS: the SSH recipe on port $port: two callers in their own records, a hang-up, and ssh -T"
