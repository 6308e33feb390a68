# The login scripts' shared part, sourced by telnet-login.sh, socket-login.sh and
# zelvorin-add-caller (it is installed beside the login scripts and is no command): the one
# reader of the users file, the checks of what goes into a drop file, and the count of the
# nodes in use.
#
# The users file names callers on two kinds of line, fields parted by one space each:
#   key TYPE KEY RECORD NAME      a caller over SSH by the public key they log in with: the
#                                 key's type and base64 text as sshd reads them from
#                                 authorized_keys, e.g. "key ssh-ed25519 AAAA... 2 Alice"
#   account ACCOUNT RECORD NAME   every caller the login script runs for as that system
#                                 account (telnet, raw socket, service), e.g.
#                                 "account bbs 1 Sam"
# and empty lines and lines that start with # (comments). RECORD is the caller's record in
# USER.LST, 0 to 65535 without leading zeros; NAME is the rest of the line, the greeting's
# name: 1 to 32 bytes with a letter or digit, no control byte, not starting or ending with a
# space. A TAB, a CR or any other control byte anywhere, or any other shape, makes a line
# malformed. The key (TYPE and KEY) is the caller's identity, as it is to sshd: no key may
# stand on two lines.

# A record's number as the door reads it: decimal digits, 0 to 65535; printed without
# leading zeros, so no reader takes it for octal.
valid_number() (
  LC_ALL=C
  case $1 in '' | *[!0-9]*) return 1 ;; esac
  digits=${1#"${1%%[!0]*}"}
  [ ${#digits} -le 5 ] && [ "${digits:-0}" -le 65535 ] && echo "${digits:-0}"
)
# A name for the greeting, kept to one line of the drop file: 1 to 32 bytes (the greeting
# shows 32 characters), a letter or digit among them, no control byte (CR or LF would
# start a line of its own).
valid_name() (
  LC_ALL=C
  [ ${#1} -ge 1 ] && [ ${#1} -le 32 ] || return 1
  case $1 in *[[:cntrl:]]*) return 1 ;; *[[:alnum:]]*) return 0 ;; *) return 1 ;; esac
)

# The users file's reader, an awk program. Each line that is neither empty nor a comment
# is split on any blank, as a careless reader would split it, and a line is the caller's
# when any of its words is the caller's key text (over SSH) or account name; only a
# well-formed line of the right kind with that word in its place counts as the caller's
# own. Prints, for the mode given:
#   lookup   the record and name of the caller's line ("2 Alice"); nothing when there is
#            none; "malformed" when a line that would have matched is malformed or of the
#            other kind, or the key stands on more than one line; "none" when the file
#            has no account line at all and an account is looked up.
#   lint     one line per malformed line ("LINE-NUMBER"), then "record N" and "word W" for
#            every record listed and every word of every line, for the checks of a new
#            line.
users_awk='
  # The kind of a well-formed line ("key" or "account"), its record and name in rec and
  # name; "" for a malformed one.
  function well_formed(   n, f, i, at) {
    if ($0 ~ /[[:cntrl:]]/ || $0 ~ /^ / || $0 ~ / $/ || $0 ~ /  /) return ""
    n = split($0, f, " ")
    if (f[1] == "key") {
      if (n < 5 || f[2] !~ /^[a-z0-9][a-z0-9@.-]*$/ || f[3] !~ /^[A-Za-z0-9+\/]+=?=?$/) return ""
      at = 4
    } else if (f[1] == "account") {
      if (n < 4 || f[2] !~ /^[A-Za-z0-9._][A-Za-z0-9._-]*[$]?$/) return ""
      at = 3
    } else return ""
    if (f[at] !~ /^(0|[1-9][0-9]?[0-9]?[0-9]?[0-9]?)$/ || f[at] + 0 > 65535) return ""
    name = f[at + 1]
    for (i = at + 2; i <= n; ++i) name = name " " f[i]
    if (length(name) > 32 || name !~ /[A-Za-z0-9]/) return ""
    rec = f[at]
    return f[1]
  }
  /^#/ || /^$/ { next }
  mode == "lint" {
    kind = well_formed()
    if (kind == "") print NR
    else print "record " rec
    n = split($0, w, /[ \t\r]+/)
    for (i = 1; i <= n; ++i) print "word " w[i]
    next
  }
  {
    kind = well_formed()
    if (kind == "account") ++accounts
    n = split($0, w, /[ \t\r]+/)
    hit = 0
    for (i = 1; i <= n; ++i) if (w[i] == text) hit = 1
    if (!hit) next
    split($0, f, " ")
    if (type != "" && kind == "key" && f[2] == type && f[3] == text) {
      ++found; answer = rec " " name
    } else if (type == "" && kind == "account" && f[2] == text) {
      ++found; answer = rec " " name
    } else if (kind == "" || type != "") {
      bad = 1  # a malformed line, or the key under another type or in another field
    }
  }
  END {
    if (mode != "lookup") exit
    if (bad || found > 1) print "malformed"
    else if (found) print answer
    else if (type == "" && !accounts) print "none"
  }'

# Looks the caller up in the users file: over SSH by key (TYPE and KEY), otherwise by
# account (TYPE empty, KEY the account). Prints what users_awk's lookup prints; fails when
# the file cannot be read.
users_lookup() {  # <users file> <type> <key or account>
  LC_ALL=C awk -v mode=lookup -v type="$2" -v text="$3" "$users_awk" "$1"
}

# The node count. Every visit under way holds a file in nodes/live named by the process
# id of the script that runs it, made under a lock (nodes/live.lock) while fewer than the
# node count are there; it goes when the visit ends. A file whose process has gone (the
# script was killed) is taken away the next time the nodes are full.
#   take_node <host directory> <node count>   fails when every node is in use; the
#                                              node's file is $node_file, which the
#                                              caller removes when the visit ends
node_file=''
take_node() {
  node_dir=$1/nodes/live
  nodes=$2
  [ -d "$node_dir" ] || mkdir -p "$node_dir" || return 1
  exec 8>>"$node_dir.lock" || return 1
  if ! flock -x -w 10 8; then
    exec 8>&-
    return 1
  fi
  # The count is the number of files: one listing, nothing opened (the lock is held
  # meanwhile, so it is kept short).
  set -- "$node_dir"/*
  [ -e "$1" ] || shift
  if [ $# -ge "$nodes" ]; then
    # Full: the files of visits that were killed go, then the count again.
    for file in "$@"; do
      kill -0 "${file##*/}" 2>/dev/null || rm -f "$file"
    done
    set -- "$node_dir"/*
    [ -e "$1" ] || shift
  fi
  taken=''
  if [ $# -lt "$nodes" ] && : >"$node_dir/$$"; then
    node_file=$node_dir/$$
    taken=1
  fi
  exec 8>&-
  [ -n "$taken" ]
}

# The one line a caller over the node count gets.
busy_line() { echo "All $1 nodes are busy; please call again later."; }
