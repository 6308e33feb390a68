# Helpers for the tests of an installed tree, by either route (the .deb, cmake --install with
# a prefix): the host guide's recipes and the sysop's zelvorin-bank against what was
# installed. Sourced, not run; the test defines fail.

# Every path the installed guide's recipes name under $PREFIX is in the tree installed
# under <prefix>, and no command of the guide names an installed file by the path of one
# route alone.
check_guide_paths() {  # <prefix> <the installed guide>
  local prefix=$1 guide=$2 path paths
  paths=$(grep -o '\$PREFIX/[A-Za-z0-9_.@/-]*' "$guide" | sort -u)
  [ -n "$paths" ] || fail "the guide names no path under \$PREFIX"
  for path in $paths; do
    [ -e "$prefix${path#\$PREFIX}" ] || fail "the guide names $path, which $prefix does not hold"
  done
  ! grep -nE '^    .*/usr/(local/)?(bin/zelvorin|share/doc/zelvorin)' "$guide" >&2 ||
    fail "a command of the guide names a path of one install route, not \$PREFIX"
}

# The guide's edit that keeps the service to loopback, made on the installed socket unit,
# leaves it listening on 127.0.0.1:2323 alone.
check_guide_loopback_edit() {  # <prefix> <the installed guide> <scratch directory>
  local edit unit=$3/zelvorin-telnet.socket
  edit=$(grep -o "sed -i 's/^ListenStream=[^']*'" "$2" | sed "s/^sed -i '//; s/'\$//")
  [ -n "$edit" ] || fail "the guide has no sed line for ListenStream="
  cp "$1/share/doc/zelvorin/examples/zelvorin-telnet.socket" "$unit"
  sed -i "$edit" "$unit"
  [ "$(grep '^ListenStream=' "$unit")" = "ListenStream=127.0.0.1:2323" ] ||
    fail "the guide's edit leaves the socket unit with $(grep '^ListenStream=' "$unit")"
}

# The raw-socket recipe's host made from the installed tree as the guide makes it (the
# sample host's data and logs copied into a host directory, no copy of the door nor of the
# scripts), and a caller on a socket who quits at once through the installed login script
# given that host: the scripts find the installed door on PATH, which the recipes' servers
# give with /usr/bin and /usr/local/bin in it.
check_recipe_visit() {  # <prefix> <scratch directory>
  local prefix=$1 host=$2/recipe-host status=0 examples=$1/share/doc/zelvorin/examples
  if ! command -v socat >/dev/null 2>&1; then
    echo "socat is not installed (Debian: socat): the raw-socket recipe's visit was not made"
    return 0
  fi
  mkdir "$host"
  cp -R "$examples/sample-host/data" "$examples/sample-host/logs" "$host/"
  printf Q | PATH="$prefix/bin:/usr/bin:/bin" timeout 20 socat -t 5 - \
    EXEC:"$prefix/libexec/zelvorin/socket-login.sh --host $host --nodes 4" \
    >"$2/recipe-visit" 2>&1 || status=$?
  [ "$status" -eq 0 ] || fail "the raw-socket recipe's visit ended with status $status: $(cat -A "$2/recipe-visit")"
  grep -q 'Thank you for using .*Zelvorin v1.00a\.\.\.' "$2/recipe-visit" ||
    fail "no farewell line from the recipe's visit: $(cat -A "$2/recipe-visit")"
  {
    cat "$examples/sample-host/logs/ACTIVITY.LOG"
    printf '\r\n'
  } | cmp - "$host/logs/ACTIVITY.LOG" || fail "the recipe's visit did not append the closing entry alone"
  [ -z "$(find "$host/nodes" -mindepth 2 2>/dev/null)" ] || fail "the recipe's visit left its node"
}

# The installed zelvorin-bank on a copy of the installed sample USER.LST: the list, a
# record added for a new caller, and that caller's balance set.
check_bank() {  # <prefix> <scratch directory>
  local bank=$1/bin/zelvorin-bank users=$2/bank/USER.LST out
  mkdir "$2/bank"
  cp "$1/share/doc/zelvorin/examples/sample-host/data/USER.LST" "$users"
  out=$("$bank" list "$users") || fail "zelvorin-bank list ended with status $?"
  [ "$out" = "$(printf '%s\n' '  user  banked  adjustment  mark' \
    '     1      15      -15:00' '     2     255     -255:00' \
    'total: 270 minutes banked in 2 records')" ] || fail "zelvorin-bank list printed: $out"
  out=$("$bank" add-records "$users" 4) || fail "zelvorin-bank add-records ended with status $?"
  [ "$out" = "$users now holds 5 records, users 0 to 4." ] || fail "zelvorin-bank add-records printed: $out"
  out=$("$bank" set "$users" 4 30) || fail "zelvorin-bank set ended with status $?"
  [ "$out" = "$(printf '%s\n' 'user 4 before: 0 minutes banked, adjustment 0:00' \
    'user 4 after:  30 minutes banked, adjustment 0:00')" ] || fail "zelvorin-bank set printed: $out"
  [ "$(od -A n -t u2 -j $((4 * 1024 + 732)) -N 2 "$users" | tr -d ' ')" = 30 ] ||
    fail "zelvorin-bank set did not leave 30 minutes in record 4"
}
