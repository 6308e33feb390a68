#!/usr/bin/env bash
# zelvorin-add-caller, the sysop's command that adds an SSH caller, as a table: the key
# lines and the records and names it takes, with the lines it writes to the users file and
# to authorized_keys, and those it refuses with one line, status 1 and both files left as
# they were (a TAB, options, extra fields, control bytes, a CR, two lines, a key already
# listed, a record already listed, a bad record or name, a users file with a malformed
# line). Then the login script reads what it wrote.
#   add_caller.sh <scripts directory>
set -euo pipefail
scripts=$1

need() { command -v "$1" >/dev/null 2>&1 || { echo "skipped: needs $1 (Debian: apt-get install $2)"; exit 77; }; }
need ssh-keygen openssh-client
scratch=$(mktemp -d "${TMPDIR:-/tmp}/zelvorin-add-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
host=$scratch/host
mkdir -p "$host"
add=$scripts/zelvorin-add-caller
TAB=$'\t' CR=$'\r' ESC=$'\e'
name32=$(printf 'N%.0s' $(seq 32))
for who in alice bob carol; do
  ssh-keygen -q -t ed25519 -N '' -C "$who@home" -f "$scratch/$who"
done
ssh-keygen -q -t ecdsa -N '' -C ecdsa -f "$scratch/dave"
key() { cut -d ' ' -f 2 "$scratch/$1.pub"; }

add_status() {  # <record> <name>, the key line on standard input
  status=0
  ZELVORIN_HOST=$host "$add" "$@" >"$scratch/out" 2>&1 || status=$?
}
accept() {  # <what> <record> <name> <key line> <type> <key>
  add_status "$2" "$3" <<<"$4"
  [ "$status" -eq 0 ] || fail "$1: status $status: $(cat "$scratch/out")"
  tail -n 1 "$host/users" | cmp - <(echo "key $5 $6 $2 $3") || fail "$1: users line $(tail -n 1 "$host/users")"
  tail -n 1 "$host/.ssh/authorized_keys" | cmp - <(echo "restrict,pty $5 $6 zelvorin-record-$2") ||
    fail "$1: authorized_keys line $(tail -n 1 "$host/.ssh/authorized_keys")"
}
refuse() {  # <what> <record> <name>, the key line (printf format, no line end) in $line
  cp "$host/users" "$scratch/users.before"
  cp "$host/.ssh/authorized_keys" "$scratch/keys.before"
  add_status "$2" "$3" < <(printf "$line")
  [ "$status" -eq 1 ] || fail "$1: status $status, not 1: $(cat -A "$scratch/out")"
  [ "$(wc -l <"$scratch/out")" -eq 1 ] && grep -q '; nothing was added\.$' "$scratch/out" ||
    fail "$1: not one line of refusal: $(cat -A "$scratch/out")"
  cmp -s "$scratch/users.before" "$host/users" && cmp -s "$scratch/keys.before" "$host/.ssh/authorized_keys" ||
    fail "$1: a file changed"
}

accept "Alice's key as ssh-keygen wrote it" 2 Alice "$(cat "$scratch/alice.pub")" ssh-ed25519 "$(key alice)"
accept "an ECDSA key without a comment, a name with a space" 4 "Dave Lee" "$(cut -d ' ' -f 1,2 "$scratch/dave.pub")" \
  ecdsa-sha2-nistp256 "$(key dave)"
accept "the sysop's record 0, a name of 32 bytes" 0 "$name32" "$(cat "$scratch/carol.pub")" ssh-ed25519 "$(key carol)"

bob="ssh-ed25519 $(key bob)"
while IFS='|' read -r what record name line; do
  refuse "$what" "$record" "$name"
done <<CASES
a TAB before the comment, with another record after it|5|Newcomer|$bob\\t2\\tName\\n
a TAB between type and key|5|Newcomer|ssh-ed25519\\t$(key bob)\\n
options before the key|5|Newcomer|restrict $bob bob\\n
a command option|5|Newcomer|command="/bin/sh" $bob\\n
a record and a name after the key|5|Newcomer|$bob 2 Name\\n
two blanks between the fields|5|Newcomer|ssh-ed25519  $(key bob)\\n
a blank at the start|5|Newcomer| $bob\\n
a CR at the end|5|Newcomer|$bob bob\\r\\n
an ESC in the comment|5|Newcomer|$bob b\\033[2Job\\n
a NUL in the comment|5|Newcomer|$bob b\\000ob\\n
a byte that is not ASCII|5|Newcomer|$bob b\\303\\266b\\n
two lines|5|Newcomer|$bob bob\\n$bob bob\\n
two lines, the first empty|5|Newcomer|\\n$bob\\n
an empty file|5|Newcomer|
no key text|5|Newcomer|ssh-ed25519\\n
a key type sshd does not take|5|Newcomer|ssh-dss $(key bob)\\n
the key's text under another type|5|Newcomer|ssh-rsa $(key bob)\\n
a key text that is not base64|5|Newcomer|ssh-ed25519 AAAA*AAA\\n
a key text cut short|5|Newcomer|ssh-ed25519 AAAAC3Nz\\n
Alice's key again, for another record|5|Newcomer|$(cat "$scratch/alice.pub")\\n
Alice's key again, with another comment|5|Newcomer|ssh-ed25519 $(key alice) other\\n
Alice's record for another key|2|Bob|$bob\\n
the sysop's record for another key|0|Bob|$bob\\n
a record past 65535|65536|Bob|$bob\\n
a record with leading zeros|05|Bob|$bob\\n
a negative record|-1|Bob|$bob\\n
a record that is no number|5x|Bob|$bob\\n
an empty record||Bob|$bob\\n
an empty name|5||$bob\\n
a name of 33 bytes|5|${name32}N|$bob\\n
a name with an ESC|5|B${ESC}[2Job|$bob\\n
a name with a TAB|5|B${TAB}ob|$bob\\n
a name with a CR|5|Bob${CR}|$bob\\n
a name with no letter or digit|5|---|$bob\\n
a name that starts with a blank|5| Bob|$bob\\n
a name with two blanks in a row|5|Bob  Lee|$bob\\n
CASES

# A key that is not yet listed, while the users file has a line the login script would not
# read (written by hand): the sysop mends that first.
printf 'key %s 9 Bob\tLee\n' "$bob" >>"$host/users"
line="$bob bob\\n"
refuse "a users file with a malformed line" 5 Bob
head -n 3 "$host/users" >"$scratch/users" && cat "$scratch/users" >"$host/users"
# A key already in authorized_keys (put there by hand) is not given a second line.
echo "$bob bob@home" >>"$host/.ssh/authorized_keys"
refuse "a key already in authorized_keys" 5 Bob
sed -i '$d' "$host/.ssh/authorized_keys"

# Arguments it does not take: the usage line, status 2.
for args in "" "5" "5 Bob file extra" "--hosts x 5 Bob"; do
  status=0
  # shellcheck disable=SC2086
  ZELVORIN_HOST=$host "$add" $args </dev/null >"$scratch/out" 2>&1 || status=$?
  [ "$status" -eq 2 ] && grep -q '^usage: ' "$scratch/out" || fail "arguments '$args': status $status: $(cat "$scratch/out")"
done

# What the login script makes of the file it wrote: each key's own record and name.
cp "$scripts/telnet-login.sh" "$scripts/zelvorin-users.sh" "$host/"
for who in alice:2:Alice dave:4:"Dave Lee" carol:0:"$name32"; do
  IFS=: read -r name record greeting <<<"$who"
  printf 'publickey %s\n' "$(cut -d ' ' -f 1,2 "$scratch/$name.pub")" >"$scratch/auth"
  rm -rf "$scratch/node"
  SSH_USER_AUTH=$scratch/auth "$host/telnet-login.sh" --drop-file "$scratch/node" </dev/null >"$scratch/out" 2>&1 ||
    fail "the login script refused $name's key: $(cat "$scratch/out")"
  [ "$(sed -n '1p' "$scratch/node/DOOR.SYS")" = "$record$CR" ] && [ "$(sed -n '2p' "$scratch/node/DOOR.SYS")" = "$greeting$CR" ] ||
    fail "$name's drop file: $(head -n 2 "$scratch/node/DOOR.SYS" | cat -A)"
done
echo "PASS: zelvorin-add-caller's lines and refusals"
