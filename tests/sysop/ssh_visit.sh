#!/usr/bin/env bash
# The host guide's SSH recipe, run on loopback as root: the guide's system user and
# /srv/bbs (in a mount namespace of the test's own), sshd on a free port of 127.0.0.1 with
# a config and a host key of its own that takes in the shipped zelvorin-sshd.conf, and the
# caller's key in /srv/bbs/.ssh/authorized_keys. Debian's ssh -tt, in an 80x25 tmux window,
# is the caller: a deposit, a withdrawal, a refused withdrawal and Q; then a second caller
# whose client is killed while the door waits for an amount; then ssh -T, with no terminal,
# which gets one line and status 1.
#   ssh_visit.sh <zelvorin executable> <sample host directory> <login script> <sshd drop-in>
set -euo pipefail
. "$(dirname "$0")/lib.sh"
run_isolated "$@"
door=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
sample_host=$2
login_script=$3
drop_in=$(cd "$(dirname "$4")" && pwd)/$(basename "$4")

sshd=/usr/sbin/sshd
need_tools "the SSH recipe" tmux:tmux "$sshd:openssh-server" ssh:openssh-client \
  ssh-keygen:openssh-client adduser:adduser

start_scratch ssh
set_up_guide_host "$door" "$sample_host" "$login_script"
host=/srv/bbs
cp "$host/logs/ACTIVITY.LOG" "$scratch/log.before"

# The caller's key, given to the BBS user as the guide says; the server's own host key,
# which the caller's client knows.
ssh-keygen -q -t ed25519 -N '' -C caller -f "$scratch/caller_key"
ssh-keygen -q -t ed25519 -N '' -C server -f "$scratch/host_key"
install -d -m 0700 -o bbs -g bbs "$host/.ssh"
install -m 0600 -o bbs -g bbs "$scratch/caller_key.pub" "$host/.ssh/authorized_keys"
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
HostKey $scratch/host_key
PidFile none
UsePAM yes
KbdInteractiveAuthentication no
Include $drop_in
CONFIG
  "$sshd" -D -e -f "$scratch/sshd_config" 2>>"$scratch/server.log" &
  server_pid=$!
}
serve_on_free_port
printf '[127.0.0.1]:%s %s\n' "$port" "$(cut -d ' ' -f 1,2 "$scratch/host_key.pub")" >"$scratch/known_hosts"
client="ssh -F /dev/null -i $scratch/caller_key -o IdentitiesOnly=yes -o BatchMode=yes \
-o UserKnownHostsFile=$scratch/known_hosts -p $port bbs@127.0.0.1"

call first "$client -tt"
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

call second "$client -tt"
check_hang_up "$host"

# No terminal: one line from the login script, status 1, and no visit.
status=0
timeout 15 $client -T </dev/null >"$scratch/no-terminal" 2>&1 || status=$?
[ "$status" -eq 1 ] || fail "ssh -T ended with status $status, not 1: $(cat "$scratch/no-terminal")"
echo "This BBS needs a terminal: connect with telnet, or with ssh -t." | cmp - "$scratch/no-terminal" ||
  fail "ssh -T got: $(cat -A "$scratch/no-terminal")"
cmp "$scratch/log.after" <(head -c "$(wc -c <"$scratch/log.after")" "$host/logs/ACTIVITY.LOG") ||
  fail "the log changed"
check_nodes_removed "$host"
kill -0 "$server_pid" 2>/dev/null || fail "sshd ended with a caller"
echo "PASS: the SSH recipe on port $port, a hang-up, and ssh -T"
