#!/bin/sh
# The door behind a telnet or SSH server: telnetd runs this in place of login(1) (through
# telnet-server.sh), sshd as the BBS user's ForceCommand, on the pseudo-terminal opened for
# the caller. It plays the host's part: it writes the node's drop file and runs the door on
# that terminal. It is a program like any other, owned by root: the host directory, which
# holds data/USER.LST, logs/, nodes/ and the users file, is its own directory unless
# --host or ZELVORIN_HOST names one (the host guide has the recipes):
#
#   telnet-login.sh [--host DIR] [--nodes N] [--user N [--name NAME]]
#                                      a caller's visit, on the terminal it is given
#   telnet-login.sh [--host DIR] [--user N [--name NAME]] --drop-file DIR
#                                      writes DIR/DOOR.SYS as a visit would have it and
#                                      starts no visit: for zelvorin --check
#
# --nodes N (or ZELVORIN_NODES): at most N visits at once on this host directory, counted
# with the raw-socket recipe's; a caller over it gets one line saying so and no visit.
# --started FILE: FILE is removed first of all (telnet-server.sh waits for that: the
# caller is through the telnet negotiation).
#
# Who the caller is, the first that applies:
#   --user N, with --name NAME   the record N of data/USER.LST (0 to 65535) and the name the
#                                door greets (Caller N without --name): for the sysop's own
#                                checks of one caller's drop file;
#   the users file               users in the host directory, when there is one (the lines
#                                are described in zelvorin-users.sh). Over SSH, the key line
#                                of the key the caller logged in with, as sshd tells it
#                                (ExposeAuthInfo): "key ssh-ed25519 AAAA... 2 Alice". No
#                                line, two lines for the key, or a malformed line that
#                                names it: no visit. Otherwise the account line of the
#                                system account this script runs as, "account bbs 2 Alice";
#                                a file with no account line at all names no one this way
#                                (the demonstration caller below);
#   neither                      the demonstration caller below, the same for everyone.
# A number or name that would not make a sound drop file gets no visit: a number is decimal
# digits, a name 1 to 32 bytes with a letter or digit and no control byte.
#
# telnetd gives this script no environment but TERM, so what a real host would know of its
# caller is set here. Each pseudo-terminal is a node: the drop file of /dev/pts/3 is
# nodes/pts/3/DOOR.SYS, removed with its directory when the visit ends.
set -eu

user_number=1        # the demonstration caller's record in data/USER.LST
user_name=Sam
seconds_left=1800    # what is left of the caller's visit

here=${0%/*}
[ "$here" != "$0" ] || here=.
host=${ZELVORIN_HOST:-$here}
nodes=${ZELVORIN_NODES:-}
# The shared reader of the users file and the node count: beside this script.
# shellcheck source=zelvorin-users.sh
. "$here/zelvorin-users.sh"
# Writes DOOR.SYS in the directory $1, which is made if need be.
write_drop_file() {
  mkdir -p "$1"
  # Colour unless the caller's terminal says it has none; the width the caller's client
  # reported, 80 when it reported none.
  case ${TERM:-dumb} in
    dumb | unknown | network) ansi=0 ;;
    *) ansi=1 ;;
  esac
  width=''
  if [ -t 0 ]; then
    read -r _ width _ <<SIZE || :
$(stty size 2>/dev/null)
SIZE
  fi
  case $width in '' | *[!0-9]* | 0) width=80 ;; esac
  # Lines 0 to 22, each ending in CR LF. The door reads lines 0, 1, 8, 11 and 13 to 18 (the
  # host guide lists them); the others are left empty. Log flags 0 and 1: every
  # transaction is logged.
  printf '%s\r\n' "$user_number" "$user_name" "" "" "" "" "" "" "$width" "" "" 0 "" "$ansi" 1 \
    "$seconds_left" "$host/logs/" "$host/data/" ACTIVITY.LOG "" "" "" "" >"$1/DOOR.SYS"
}

usage() {
  echo "usage: $0 [--host DIRECTORY] [--nodes N] [--user NUMBER [--name NAME]] [--drop-file DIRECTORY]" >&2
  exit 2
}
refuse() {
  echo "$1" >&2
  exit 1
}

drop_dir='' user_given='' user_number_given='' name_given=''
while [ $# -gt 0 ]; do
  [ $# -ge 2 ] || usage
  case $1 in
    --user) user_given=1 user_number_given=$2 ;;
    --name) name_given=1 user_name=$2 ;;
    --drop-file) drop_dir=$2 ;;
    --host) host=$2 ;;
    --nodes) nodes=$2 ;;
    --started) rm -f "$2" ;;
    *) usage ;;
  esac
  shift 2
done
[ -z "$name_given" ] || [ -n "$user_given" ] || usage
case $nodes in '' | *[!0-9]*) [ -z "$nodes" ] || usage ;; esac
host=$(cd "$host" && pwd) || refuse "This BBS has no host directory."
# The door: a copy kept in the host directory, else the installed one (found on the
# shell's default PATH, which has /usr/bin and /usr/local/bin).
door=$host/zelvorin
[ -x "$door" ] || door=zelvorin

if [ -n "$user_given" ]; then
  user_number=$(valid_number "$user_number_given") || refuse "This BBS has no record for that caller."
  [ -n "$name_given" ] || user_name="Caller $user_number"
elif [ -e "$host/users" ]; then
  # The sysop's list of callers, read by the one reader the sysop's zelvorin-add-caller
  # uses too.
  if [ -n "${SSH_USER_AUTH:-}" ]; then
    # Over SSH: the key sshd took, from the file sshd wrote ("publickey TYPE KEY"), never
    # from anything the caller sent.
    method='' key_type='' key_text=''
    read -r method key_type key_text _ 2>/dev/null <"$SSH_USER_AUTH" || :
    [ "$method" = publickey ] && [ -n "$key_type" ] && [ -n "$key_text" ] ||
      refuse "This BBS has no record for this key."
    who="this key"
  else
    account=$(id -un) || refuse "This BBS has no record for this account."
    key_type='' key_text=$account
    who="the account $account"
  fi
  line=$(users_lookup "$host/users" "$key_type" "$key_text") ||
    refuse "This BBS cannot read its list of callers."
  case $line in
    none) ;;  # no account lines: the demonstration caller
    '' | malformed) refuse "This BBS has no record for $who." ;;
    *)
      read -r number user_name <<LINE
$line
LINE
      user_number=$(valid_number "$number") || refuse "This BBS has no record for $who."
      ;;
  esac
elif [ -n "${SSH_USER_AUTH:-}" ]; then
  refuse "This BBS has no record for this key."  # over SSH every caller needs a line
fi
valid_name "$user_name" || refuse "This BBS has no record for that caller."

if [ -n "$drop_dir" ]; then
  write_drop_file "$drop_dir"
  exit 0
fi

# ssh -T, or any host that gives no terminal: the door would have no keys to read.
terminal=$(tty) || {
  echo "This BBS needs a terminal: connect with telnet, or with ssh -t." >&2
  exit 1
}
node=$host/nodes/${terminal#/dev/}
# The node goes when the visit ends, by Q or by a hang-up (the door ends first, then the
# shell takes the signal and exits). A stopped service sends SIGTERM as its telnetd hangs
# up: once one signal is taken or the shell is leaving, the rest are ignored, so that none
# cuts the removal short.
trap 'trap "" HUP INT TERM; rm -rf "$node" ${node_file:+"$node_file"}' EXIT
trap 'trap "" HUP INT TERM; exit 1' HUP INT TERM
if [ -n "$nodes" ] && ! take_node "$host" "$nodes"; then
  busy_line "$nodes" >&2
  sleep 1  # the line gets out before telnetd hangs up
  exit 1
fi
write_drop_file "$node"

# telnetd hangs up the moment its child ends, dropping what it has not passed on yet: a
# pause after the door lets its last lines, the farewell among them, reach the caller.
# The node is free by then.
cd "$node"
status=0
"$door" DOOR.SYS 8>&- || status=$?
cd /
rm -rf "$node" ${node_file:+"$node_file"}
node_file=''
sleep 1
exit "$status"
