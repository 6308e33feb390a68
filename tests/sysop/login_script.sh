#!/usr/bin/env bash
# The login script's choice of caller, through its --drop-file, as a table: the arguments
# (the sysop's --user and --name), the users file by account and, over SSH, by the key sshd
# says the caller logged in with, and the record and name the drop file gets, or the
# refusal. Every value that reaches the drop file is checked:
# a number or name from outside that would bend the drop file, a command or a path gets no
# visit and no file.
#   login_script.sh <telnet login script>
set -euo pipefail
script=$1

scratch=$(mktemp -d "${TMPDIR:-/tmp}/zelvorin-login-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
host=$scratch/host
mkdir -p "$host"
cp "$script" "$(dirname "$script")/zelvorin-users.sh" "$host/"
cd "$scratch"
account=$(id -un)
CR=$'\r' LF=$'\n' ESC=$'\e'
name32=$(printf 'N%.0s' $(seq 32))

# The users file of a case: none, or these lines.
users() { printf '%s\n' "$@" >"$host/users"; }
no_users() { rm -f "$host/users"; }

# Runs the script with these arguments; `expect <status> [<line 0> <line 1>]` checks the
# outcome: a drop file with that record and name, or none at all.
run() {
  rm -rf "$scratch/node" "$scratch/touched"
  status=0
  "$host/telnet-login.sh" "$@" --drop-file "$scratch/node" </dev/null >"$scratch/out" 2>&1 || status=$?
}
# Likewise over SSH: sshd's file of how the caller logged in (ExposeAuthInfo) holds this.
run_ssh() {  # <what sshd wrote>
  printf '%s\n' "$1" >"$scratch/auth"
  rm -rf "$scratch/node" "$scratch/touched"
  status=0
  SSH_USER_AUTH=$scratch/auth "$host/telnet-login.sh" --drop-file "$scratch/node" </dev/null \
    >"$scratch/out" 2>&1 || status=$?
}
expect() {  # <what> <status> [<user number> <user name>]
  local what=$1 want=$2
  [ "$status" -eq "$want" ] || fail "$what: status $status, not $want: $(cat -A "$scratch/out")"
  [ ! -e "$scratch/touched" ] || fail "$what: a name ran a command"
  if [ "$want" -ne 0 ]; then
    [ ! -e "$scratch/node" ] || fail "$what: a drop file was written"
    return 0
  fi
  mapfile -t lines <"$scratch/node/DOOR.SYS"
  [ ${#lines[@]} -eq 23 ] || fail "$what: ${#lines[@]} lines in the drop file, not 23"
  [ "${lines[0]}" = "$3$CR" ] || fail "$what: user number '$(cat -A <<<"${lines[0]}")', not $3"
  [ "${lines[1]}" = "$4$CR" ] || fail "$what: user name '$(cat -A <<<"${lines[1]}")', not '$4'"
  [ "${lines[16]}" = "$host/logs/$CR" ] && [ "${lines[17]}" = "$host/data/$CR" ] ||
    fail "$what: the directory lines changed"
}

no_users
run
expect "the demonstration caller" 0 1 Sam

# --user and --name, as the sysop gives them for a check.
run --user 2 --name Alice
expect "--user 2 --name Alice" 0 2 Alice
run --user 3
expect "--user alone" 0 3 "Caller 3"
run --name Alice --user 2
expect "--name before --user" 0 2 Alice
run --user 0
expect "the sysop's record 0" 0 0 "Caller 0"
run --user 65535 --name "$name32"
expect "the last record, a name of 32 bytes" 0 65535 "$name32"
run --user 0007 --name "Ann Lee"
expect "leading zeros, a name with a space" 0 7 "Ann Lee"
for name in 'Zoë $(touch touched) %s' '`touch touched` \n %d' "-x' ; touch touched"; do
  run --user 2 --name "$name"
  expect "a name with shell or printf syntax, taken as it is: $name" 0 2 "$name"
done

for number in 65536 99999 000065536 -1 +2 " 2" "2 " 1x 0x10 "" "2${CR}" "2${LF}3" "1;touch touched" "../2"; do
  run --user "$number"
  expect "--user '$(cat -A <<<"$number")'" 1
done
for name in "" "   " "$name32"N "A${CR}${LF}B" "A${LF}" "A${CR}" "A${ESC}[2J" $'A\tB' $'A\x7f' "--"; do
  run --user 2 --name "$name"
  expect "--name '$(cat -A <<<"$name")'" 1
done

# Arguments the script does not take: the usage line, status 2.
for args in "--name Alice" "--user" "--user 2 --name" "--users 2" "2" "--user 2 extra"; do
  # shellcheck disable=SC2086
  run $args
  expect "arguments '$args'" 2
done

# The users file: the account line of the account the script runs as.
users "# kind  account  record  name" "account nobody-else 5 Eve" "account $account 2 Alice Smith"
run
expect "the account's line" 0 2 "Alice Smith"
users "#account $account 4 Commented" "" "account $account 3 Bob"
run
expect "a comment and an empty line" 0 3 "Bob"
run --user 3 --name Bob
expect "a key's --user before the users file" 0 3 Bob
users "account nobody-else 2 Alice"
run
expect "an account with no line" 1
# Key lines only (the SSH recipe's file): the account's callers are the demonstration
# caller, as with no file; so is a line that only names the account.
users "key ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIFirstFirstFirstFirst 2 $account"
run
expect "a file of key lines only" 0 1 Sam
# Lines that would have matched, malformed or doubled: no visit. Each is the whole file
# but for a sound line of another account.
for line in "account $account 2 Alice${CR}" "account	$account	3	Bob" "account $account  3 Bob" \
  " account $account 3 Bob" "account $account 3 Bob " "account $account" "account $account 2" \
  "account $account 70000 Alice" "account $account 02 Alice" "account $account two Alice" \
  "account $account 2 A${ESC}[2J" "account $account 2 ---" "$account 2 Alice" \
  "account $account 2 $name32"N; do
  users "account nobody-else 5 Eve" "$line"
  run
  expect "the account's line '$(cat -A <<<"$line")'" 1
done
users "account $account 2 Alice" "account $account 3 Bob"
run
expect "two lines for one account" 1

# Over SSH: the key line of the key sshd took, whatever the account's line says.
alice=AAAAC3NzaC1lZDI1NTE5AAAAIAlicesKeyAlicesKeyAlicesKeyAlicesKey
bob=AAAAC3NzaC1lZDI1NTE5AAAAIBobsKeyBobsKeyBobsKeyBobsKeyBobsKeyBob
users "# kind, key type, key, record, name" "account $account 1 Sam" "key ssh-ed25519 $alice 2 Alice Smith" \
  "key ssh-ed25519 $bob 3 Bob"
run_ssh "publickey ssh-ed25519 $bob"
expect "Bob's key" 0 3 Bob
run_ssh "publickey ssh-ed25519 $alice"
expect "Alice's key" 0 2 "Alice Smith"
run_ssh "publickey ssh-rsa $bob"
expect "Bob's key text under another type" 1
run_ssh "publickey ssh-ed25519 ${bob}x"
expect "a key the file does not name" 1
run_ssh "password"
expect "no key at all" 1
run_ssh ""
expect "an empty record of the login" 1
# The key on a malformed line, or on two lines, refuses its caller whatever else the file
# holds: the caller who sent a TAB before their comment, and the one who was listed with
# another caller's public key before its owner.
for line in "key ssh-ed25519 $bob	2	Name 5 Newcomer" "ssh-ed25519 $bob 3 Bob" \
  "key ssh-ed25519 $bob 99999 Bob" "key ssh-ed25519 $bob 3 B${CR}" "key ssh-rsa $bob 3 Bob" \
  "account $bob 3 Bob" "key ssh-ed25519 $bob 3" "key ssh-ed25519 $bob 5 Newcomer"; do
  users "key ssh-ed25519 $alice 2 Alice" "$line" "key ssh-ed25519 $bob 3 Bob"
  run_ssh "publickey ssh-ed25519 $bob"
  expect "beside Bob's line, '$(cat -A <<<"$line")'" 1
  run_ssh "publickey ssh-ed25519 $alice"
  expect "Alice's key beside '$(cat -A <<<"$line")'" 0 2 Alice
done
no_users
run_ssh "publickey ssh-ed25519 $bob"
expect "over SSH without a users file" 1

echo "PASS: the login script's callers, and its refusals"
