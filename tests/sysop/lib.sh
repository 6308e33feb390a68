# Helpers for the sysop tests that drive a terminal under tmux. Sourced, not run.

# Runs the calling test again as PID 1 of a PID namespace and a mount namespace of its own.
# The kernel kills every process of a namespace when its PID 1 ends, and unshare's
# --kill-child ends PID 1 when unshare dies, so whatever the test started (a tmux server,
# servers, doors) goes with it: at its normal end, and when ctest kills it on a time-out,
# which no EXIT trap survives (ctest stops and kills the test's whole process tree with
# SIGKILL). What the test mounts (set_up_guide_host) is its own, so two runs on one
# machine never share /srv/bbs. The test's scratch files go in a TMPDIR of its own, which
# a watchdog outside that tree removes once the test is gone. Whether the test is isolated
# is what it is, PID 1, never what its environment says: a test started from a shell
# inside another test inherits that test's variables, and would share its mounts. Needs
# root or user namespaces; without either, the processes are left to the test's EXIT trap.
#   run_isolated "$@"    (first thing in the test script)
run_isolated() {
  [ $$ -ne 1 ] || return 0  # the exec below has been done
  unset ZELVORIN_TEST_ISOLATED ZELVORIN_TEST_NAMESPACE  # inherited: another test's
  local base how
  base=$(mktemp -d "${TMPDIR:-/tmp}/zelvorin-test-XXXXXX")
  # The watchdog leads a session of its own and holds none of ctest's pipes. $$ stays the
  # test's process through the exec below.
  setsid -f bash -c 'while kill -0 "$1" 2>/dev/null; do sleep 0.2; done; rm -rf "$2"' \
    watchdog $$ "$base" </dev/null >/dev/null 2>&1
  export TMPDIR=$base
  for how in "" "--user --map-root-user"; do
    # shellcheck disable=SC2086
    if unshare $how --pid --fork --mount-proc true 2>/dev/null; then
      # ZELVORIN_TEST_ISOLATED marks the run inside for scripts that set things up before
      # it (`[ $$ -eq 1 ]` is the test that no inherited variable can fake); made by root,
      # the namespace may mount and its processes may switch users.
      export ZELVORIN_TEST_ISOLATED=1 ZELVORIN_TEST_NAMESPACE=root
      [ -z "$how" ] || ZELVORIN_TEST_NAMESPACE=user
      # shellcheck disable=SC2086
      exec unshare $how --pid --fork --kill-child --mount-proc bash "$0" "$@"
    fi
  done
  echo "note: no PID namespace (unshare): a test killed on a time-out may leave processes" >&2
}

# The host guide's set-up, as root in the test's own mount namespace, so that neither the
# machine nor another run of the tests sees it: /etc is a copy of its own for adduser to
# write in, /srv, /run and /opt are empty. The system user bbs, /srv/bbs with the sample
# host's data/ and logs/ and nodes/, owned by bbs, in a directory of root's with a copy of
# the door as /srv/bbs/zelvorin; the
# recipes' programs (the login scripts, their shared part, the telnet server's wrapper and
# zelvorin-add-caller, from the login script's directory) in /opt/zelvorin, owned by root
# as a package installs them, where the BBS user may run them and change nothing. Skips the
# test (status 77) where that cannot be done: not root, or no namespace of its own
# (run_isolated made none, so the test is not PID 1).
#   set_up_guide_host <zelvorin executable> <sample host directory> <login script>
programs=/opt/zelvorin
set_up_guide_host() {
  if [ "$(id -u)" -ne 0 ] || [ $$ -ne 1 ] || [ "${ZELVORIN_TEST_NAMESPACE:-}" != root ]; then
    echo "skipped: the recipe's system user and /srv/bbs need root and a mount namespace (unshare)"
    exit 77
  fi
  cp -a /etc "$scratch/etc"
  mount --bind "$scratch/etc" /etc
  mount -t tmpfs -o mode=0755 tmpfs /srv
  mount -t tmpfs -o mode=0755 tmpfs /run
  mount -t tmpfs -o mode=0755 tmpfs /opt
  adduser --quiet --system --group --shell /bin/sh --home /srv/bbs bbs
  install -d -m 0755 -o root -g root /srv/bbs
  cp -R "$2/data" "$2/logs" /srv/bbs/
  install -d -o bbs -g bbs /srv/bbs/nodes
  chown -R bbs:bbs /srv/bbs/data /srv/bbs/logs
  chown root:root /srv/bbs && chmod 0755 /srv/bbs
  cp "$1" /srv/bbs/zelvorin
  install_programs "$(dirname "$3")" "$programs"
}
# The recipes' programs from the source tree's scripts/ into a directory of root's.
install_programs() {  # <scripts directory> <directory>
  install -d -m 0755 "$2"
  install -m 0755 "$1/telnet-login.sh" "$1/socket-login.sh" "$1/telnet-server.sh" "$1/zelvorin-add-caller" "$2/"
  install -m 0644 "$1/zelvorin-users.sh" "$2/"
}

# Skips the test (status 77) unless every tool it needs is there, naming the Debian
# packages of those that are not; under CI=true, where .ci/run installs them, fails it. Each tool is command:package; the command is a path to
# an executable, a function that says whether the tool will do, or a command on PATH.
#   need_tools <what needs them> <command:package>...
need_tools() {
  local what=$1 pair tool package missing=()
  shift
  for pair in "$@"; do
    tool=${pair%%:*} package=${pair#*:}
    if [[ $tool == */* ]]; then
      [ -x "$tool" ] && continue
    elif declare -F "$tool" >/dev/null; then
      "$tool" && continue
    else
      command -v "$tool" >/dev/null 2>&1 && continue
    fi
    [[ " ${missing[*]} " == *" $package "* ]] || missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "${CI:-}" = true ]; then  # .ci/run installs them all: a missing one is a fault there
    echo "FAIL: $what needs ${missing[*]}, which CI installs (Debian: apt-get install ${missing[*]})" >&2
    exit 1
  fi
  echo "skipped: $what needs ${missing[*]} (Debian: apt-get install ${missing[*]})"
  exit 77
}

# The telnetd the recipes need, inetutils', which can run another program than login(1).
telnetd_runs_scripts() { [ -x /usr/sbin/telnetd ] && /usr/sbin/telnetd --help 2>&1 | grep -q -- '--exec-login'; }

# A scratch directory with a private tmux server whose socket lives in it (so its path is
# short: a socket path has a limit). On exit the tmux server and the test's own server
# ($server_pid, see serve_on_free_port) are killed, `cleanup_more` runs if the script
# defines it, and the directory is removed.
#   start_scratch <name>    sets $scratch
start_scratch() {
  scratch=$(mktemp -d "${TMPDIR:-/tmp}/zelvorin-$1-XXXXXX")
  tmux_scratch=$scratch
  export TMUX_TMPDIR=$scratch
  unset TMUX
  printf 'set -g status off\nset -g history-limit 2000\n' >"$scratch/tmux.conf"
  trap end_scratch EXIT
}
end_scratch() {
  tm kill-server >/dev/null 2>&1 || true
  [ -z "${server_pid:-}" ] || kill "$server_pid" 2>/dev/null || true
  ! declare -F cleanup_more >/dev/null || cleanup_more
  rm -rf "$scratch"
}
tm() { tmux -L zelvorin-test -f "$tmux_scratch/tmux.conf" "$@"; }

# The pane the helpers below look at and type into.
pane=visit

fail() {
  echo "FAIL: $*" >&2
  echo "--- screen:" >&2
  tm capture-pane -p -t "$pane" -S - -E - >&2 || true
  exit 1
}

# Every wait ends after 15 seconds, and all of them together by $finish_by (set by the
# test), well inside the test's time-out.
finish_by=$((SECONDS + 60))
deadline() {
  local end=$((SECONDS + 15))
  echo $((end < finish_by ? end : finish_by))
}

# Waits until the cursor stands right after `prompt` (which ends in a space) on its line.
# `gone` is a command that succeeds once the program in the pane has ended.
gone() { false; }
wait_for_prompt() {
  local prompt=$1 deadline x y line
  deadline=$(deadline)
  while :; do
    read -r x y < <(tm display-message -p -t "$pane" '#{cursor_x} #{cursor_y}')
    line=$(tm capture-pane -p -t "$pane" -S "$y" -E "$y")
    if [ "$line" = "${prompt% }" ] && [ "$x" -eq "${#prompt}" ]; then return 0; fi
    ! gone || fail "the door ended before '$prompt'"
    [ $SECONDS -lt "$deadline" ] || fail "no prompt '$prompt' (cursor at $x,$y on '$line')"
    sleep 0.05
  done
}

key() { tm send-keys -t "$pane" -l "$1"; }
enter() { tm send-keys -t "$pane" Enter; }
backspace() { tm send-keys -t "$pane" BSpace; }

# Prints the lines of a capture made with -e, each character preceded by its rendition
# when it changes (and at the start of every line), written {blink;bold;fg;bg} as SGR
# numbers, e.g. {1;37;40} for bold white on black.
renditions() {
  awk '
    function reset() { bold = 0; blink = 0; fg = 9; bg = 9 }
    function apply(params,   n, p, i, v) {
      n = split(params == "" ? "0" : params, p, ";")
      for (i = 1; i <= n; i++) {
        v = p[i] + 0
        if (v == 0) reset()
        else if (v == 1) bold = 1
        else if (v == 22) bold = 0
        else if (v == 5) blink = 1
        else if (v == 25) blink = 0
        else if (v >= 30 && v <= 37) fg = v - 30
        else if (v == 39) fg = 9
        else if (v >= 40 && v <= 47) bg = v - 40
        else if (v == 49) bg = 9
        else if ((v == 38 || v == 48) && p[i + 1] == 5) {
          if (v == 38) fg = p[i + 2]; else bg = p[i + 2]
          i += 2
        }
      }
    }
    function rendition() { return "{" (blink ? "5;" : "") (bold ? "1;" : "") "3" fg ";4" bg "}" }
    BEGIN { esc = sprintf("%c", 27); reset() }
    {
      out = ""; last = ""; i = 1; n = length($0)
      while (i <= n) {
        c = substr($0, i, 1)
        if (c == esc && substr($0, i + 1, 1) == "[") {
          j = i + 2
          while (j <= n && substr($0, j, 1) ~ /[0-9;:?]/) j++
          if (substr($0, j, 1) == "m") apply(substr($0, i + 2, j - i - 2))
          i = j + 1
          continue
        }
        if (c == esc) { i += 2; continue }
        r = rendition()
        if (r != last) { out = out r; last = r }
        out = out c
        i++
      }
      print out
    }'
}

drop_trailing_empty_lines() { awk '{ line[NR] = $0; if ($0 != "") last = NR } END { for (i = 1; i <= last; i++) print line[i] }'; }

check_centred() {  # a line of the title block: centred in 80 columns
  local line=$1 text
  text=${line#"${line%%[! ]*}"}
  [ -n "$text" ] || fail "empty title-block line"
  [ $((${#line} - ${#text})) -eq $(((80 - ${#text}) / 2)) ] || fail "not centred in 80 columns: '$line'"
}

# ---- A caller over the network: a client in a tmux window, a server on loopback ----------

# The ids of the processes whose whole command line is this.
pids_of() {
  local proc want=$1
  for proc in /proc/[0-9]*; do
    [ "$(tr '\0' ' ' 2>/dev/null <"$proc/cmdline")" = "$want " ] && echo "${proc#/proc/}"
  done
  return 0
}

wait_until() {  # <what it waits for> <command>...
  local what=$1 deadline
  shift
  deadline=$(deadline)
  until "$@"; do
    [ $SECONDS -lt "$deadline" ] || fail "$what"
    sleep 0.05
  done
}

# True while something listens on this TCP port of 127.0.0.1.
listening() { awk -v want="$(printf '0100007F:%04X' "$1")" 'NR > 1 && toupper($2) == want && $4 == "0A" { found = 1 } END { exit !found }' /proc/net/tcp; }

server_settled() { listening "$port" || ! kill -0 "$server_pid" 2>/dev/null; }

# Starts a server on the first free port of 127.0.0.1 from a random start. `start_server`,
# defined by the test, starts it in the background on $port, its errors appended to
# $scratch/server.log, and sets server_pid. Sets $port.
serve_on_free_port() {
  local attempt
  port=$((20000 + RANDOM % 30000))
  server_pid=
  for attempt in $(seq 1 20); do
    port=$((port + 1))
    listening "$port" && continue
    start_server
    wait_until "the server neither listens on port $port nor ends" server_settled
    kill -0 "$server_pid" 2>/dev/null && return 0
    server_pid=
  done
  cat "$scratch/server.log" >&2
  echo "FAIL: no server could listen on 127.0.0.1" >&2
  exit 1
}

# A caller: the command, in an 80x25 window of its own whose process it is. The window stays,
# with the screen as the client left it, once the client ends.
call() {  # <window name> <command line>
  local name=$1
  printf 'exec %s\n' "$2" >"$scratch/$name.sh"
  if tm has-session -t visit 2>/dev/null; then
    tm new-window -t visit -n "$name" "sh '$scratch/$name.sh'"
  else
    printf 'set -g remain-on-exit on\nset -g remain-on-exit-format ""\n' >>"$tmux_scratch/tmux.conf"
    tm new-session -d -s visit -n "$name" -x 80 -y 25 "sh '$scratch/$name.sh'"
  fi
  pane=visit:$name
  [ "$(tm display-message -p -t "$pane" '#{pane_width}x#{pane_height}')" = 80x25 ] || fail "window is not 80x25"
}
# The client has ended when tmux says its window's process is dead.
gone() { [ "$(tm display-message -p -t "$pane" '#{pane_dead}')" = 1 ]; }

# The door of the call under way (`door_pids`, defined by the test, lists the doors), what
# its standard input is and whom it runs as: sets door_pid, door_line and door_user.
find_door() {
  local deadline
  deadline=$(deadline)
  until [ "$(door_pids | wc -l)" -eq 1 ]; do
    [ $SECONDS -lt "$deadline" ] || fail "not one door running: $(door_pids | tr '\n' ' ')"
    sleep 0.05
  done
  door_pid=$(door_pids)
  door_line=$(readlink "/proc/$door_pid/fd/0")
  door_user=$(stat -c %U "/proc/$door_pid")
}
# No process left holds the door's line (its pseudo-terminal or socket) open.
line_released() {
  local fd
  for fd in /proc/[0-9]*/fd/*; do
    [ "$(readlink "$fd" 2>/dev/null)" != "$door_line" ] || return 1
  done
}

# The first caller's keys, each sent once its prompt is on the screen: D, 10 (typed 12,
# Backspace, 0) and Enter, Y; W, 5 and Enter, Y; W, 99 and Enter (refused); Q. The menu key
# and Y need no Enter.
first_caller_visit() {
  wait_for_prompt "Which option [D,W,Q]: "
  find_door
  key D
  wait_for_prompt "Deposit how much of your remaining 30.0 minutes of time? "
  key 12
  backspace
  key 0
  enter
  wait_for_prompt "You wish to deposit 10 minutes? "
  key Y
  wait_for_prompt "Which option [D,W,Q]: "
  key W
  wait_for_prompt "Withdraw how of your deposited 25 minutes of time? "
  key 5
  enter
  wait_for_prompt "You wish to withdraw 5 minutes? "
  key Y
  wait_for_prompt "Which option [D,W,Q]: "
  key W
  wait_for_prompt "Withdraw how of your deposited 20 minutes of time? "
  key 99
  enter
  wait_for_prompt "Which option [D,W,Q]: "
  key Q
}

# The first caller's screen, with each key and amount seen once, and its colours. The
# client's own lines before the door's and after it are in the arrays client_before and
# client_after, set by the test.
check_first_caller_screen() {
  local seen colours expected n greeting title
  tm capture-pane -p -t "$pane" -S - -E - | drop_trailing_empty_lines >"$scratch/seen"
  tm capture-pane -p -e -t "$pane" -S - -E - | renditions | drop_trailing_empty_lines >"$scratch/colours"
  mapfile -t seen <"$scratch/seen"
  mapfile -t colours <"$scratch/colours"
  n=${#client_before[@]}

  # The greeting tells the server's local time, which the servers do not let a test set.
  greeting='^Good (morning|afternoon|evening), Sam, it.s [ 1][0-9]:[0-5][0-9] [ap]m\.$'
  [[ ${seen[n + 6]} =~ $greeting ]] || fail "line $((n + 6)) is no greeting: '${seen[n + 6]}'"
  title="$(printf '%32s' '')Zelvorin v1.00a"
  check_centred "${seen[n + 2]}"
  check_centred "${seen[n + 3]}"
  mapfile -t at_start < <(status_lines 15 30.0)
  mapfile -t after_deposit < <(status_lines 25 20.0)
  mapfile -t after_withdrawal < <(status_lines 20 25.0)
  expected=(
    "${client_before[@]}"
    "" "$title" "${seen[n + 2]}" "${seen[n + 3]}" "" ""
    "${seen[n + 6]}"
    "" "${at_start[@]}" "" "[D]eposit Time" "[W]ithdraw Time" ""
    "Which option [D,W,Q]: D"
    ""
    "Deposit how much of your remaining 30.0 minutes of time? 10"
    "You wish to deposit 10 minutes? Yes"
    "" "${after_deposit[@]}" ""
    "Which option [D,W,Q]: W"
    ""
    "Withdraw how of your deposited 25 minutes of time? 5"
    "You wish to withdraw 5 minutes? Yes"
    "" "${after_withdrawal[@]}" ""
    "Which option [D,W,Q]: W"
    ""
    "Withdraw how of your deposited 20 minutes of time? 99"
    "You can't withdraw that much."
    "" "${after_withdrawal[@]}" ""
    "Which option [D,W,Q]: Q"
    "Thank you for using ${title}..."
    "${client_after[@]}"
  )
  printf '%s\n' "${expected[@]}" >"$scratch/expected"
  if ! diff -u "$scratch/expected" "$scratch/seen" >&2; then fail "the caller's screen differs (- expected, + seen)"; fi

  expect_colours $((n + 1)) "{1;37;40}$title"
  expect_colours $((n + 2)) "{1;36;40}${seen[n + 2]}"
  expect_colours $((n + 6)) "{1;32;40}${seen[n + 6]}"
  expect_colours $((n + 8)) "{35;40}You currently have {1;35;40}15{35;40} minutes deposited."
  expect_colours $((n + 10)) "{1;36;40}You have {1;33;40}30.0{1;36;40} minutes remaining for this visit."
  expect_colours $((n + 13)) "{32;40}[{1;37;40}D{32;40}]eposit Time"
  expect_colours $((n + 16)) "{1;35;40}Which option [D,W,Q]: D"
  expect_colours $((n + 21)) "{35;40}You currently have {1;35;40}25{35;40} minutes deposited."
  expect_colours $((${#expected[@]} - ${#client_after[@]} - 1)) "{5;1;31;40}Thank you for using ${title}..."
}
expect_colours() {  # line number on the screen, the line with its renditions
  [ "${colours[$1]}" = "$2" ] || fail "colours of line $1: '${colours[$1]}', not '$2'"
}
status_lines() {  # <deposited> <remaining>
  printf '%s\n' "You currently have $1 minutes deposited." \
    "You are allowed a maximum of 255 minutes deposited." \
    "You have $2 minutes remaining for this visit." \
    "You have been online today for 10.0 total minutes."
}

# The first caller's deposit and withdrawal reached the log and the record, then the
# closing entry. Keeps copies of both files for check_hang_up.
check_first_caller_files() {  # <host directory> <the log before the visit>
  local host=$1
  {
    cat "$2"
    log_entry "Deposit of 10 minutes"
    log_entry "Withdrawal of 5 minutes"
    printf '\r\n'
  } >"$scratch/log.expected"
  cmp "$scratch/log.expected" "$host/logs/ACTIVITY.LOG" || fail "the activity log differs: $(cat -A "$host/logs/ACTIVITY.LOG")"
  # 20 minutes deposited; extra seconds -900 - 600 + 300 = -1200.
  [ "$(record_bytes "$host" 732 2)" = "14 00" ] || fail "minutes deposited in the record: $(record_bytes "$host" 732 2)"
  [ "$(record_bytes "$host" 872 4)" = "00 00 96 c4" ] || fail "extra seconds in the record: $(record_bytes "$host" 872 4)"
  cp "$host/data/USER.LST" "$scratch/USER.LST.after"
  cp "$host/logs/ACTIVITY.LOG" "$scratch/log.after"
}
log_entry() { printf '\r\n   \0031ZLVN\0032: \0035Made %s' "$1"; }
record_bytes() { od -An -tx1 -j $((1024 + $2)) -N "$3" "$1/data/USER.LST" | tr -s ' \n' ' ' | sed 's/^ //; s/ $//'; }

# A second caller, already called, whose client is killed while the door waits for an
# amount: the door ends as on a hang-up, with the closing entry alone, nothing saved, and
# its line released. `no_door_left`, defined by the test, says the server's part is gone.
check_hang_up() {  # <host directory>
  local host=$1
  wait_for_prompt "Which option [D,W,Q]: "
  find_door
  key D
  wait_for_prompt "Deposit how much of your remaining 30.0 minutes of time? "
  key 7
  kill -KILL "$(tm display-message -p -t "$pane" '#{pane_pid}')"
  wait_until "the door did not end when its caller's client was killed" no_door_left
  wait_until "the door's line $door_line is still held after the hang-up" line_released
  {
    cat "$scratch/log.after"
    printf '\r\n'
  } | cmp - "$host/logs/ACTIVITY.LOG" || fail "after the hang-up the log is not the old one plus CR LF"
  cmp "$scratch/USER.LST.after" "$host/data/USER.LST" || fail "USER.LST changed on the hang-up"
}

# No node directory is left once the visits are over.
check_nodes_removed() {  # <host directory>
  local left
  left=$(find "$1/nodes" -mindepth 2 2>/dev/null || true)
  [ -z "$left" ] || fail "node directories left after the visits: $left"
}

# ---- systemd booted in a throw-away container ---------------------------------------------

# The container's control groups go below one the test makes beside its own, removed
# afterwards; ctest's kill leaves them behind (no trap survives it), so a watchdog outside
# the test removes them once it is gone.
remove_cgroups() {  # <path of the test's group>: it and all below it, in every hierarchy
  local group attempt left
  for attempt in $(seq 50); do
    left=0
    for group in /sys/fs/cgroup"$1" /sys/fs/cgroup/*"$1"; do
      [ -d "$group" ] || continue
      find "$group" -depth -type d -exec rmdir {} + 2>/dev/null || left=1
    done
    [ "$left" -eq 0 ] && return 0
    sleep 0.2
  done
}
#   container_cgroup_watchdog    (before run_isolated)
container_cgroup_watchdog() {
  [ $$ -ne 1 ] || return 0  # run again in the test's own namespaces (run_isolated)
  local mine
  mine=$(sed -n 's/^0:://p; s/^[0-9]*:name=systemd://p' /proc/self/cgroup | head -n 1)
  export ZELVORIN_TEST_CGROUP=${mine%/}/zelvorin-systemd-$$
  setsid -f bash -c "$(declare -f remove_cgroups)"'
    while kill -0 "$1" 2>/dev/null; do sleep 0.2; done; remove_cgroups "$2"' \
    watchdog $$ "$ZELVORIN_TEST_CGROUP" </dev/null >/dev/null 2>&1
}

# Boots systemd as PID 1 of a container (systemd-nspawn on the machine's own /usr, an empty
# root in memory, a network of its own) and waits until it runs; skips the test (77) where
# none boots. What it gets from outside, read-only in /opt/zelvorin-examples: the guide's
# examples (which the package puts under /usr/share/doc; /usr is the machine's own here,
# so they come in beside it), the recipes' programs (programs/, as the package installs
# them) and the door; and an identity of its own, so no first-boot dialogue waits for one.
# Sets nspawn_pid and leader (the container's PID 1); `inside` runs a command in it.
#   boot_container <zelvorin executable> <sample host directory> <login script>
#                  <socket unit> <service unit>
boot_container() {
  local examples=$scratch/examples deadline
  mkdir -p "$examples/sample-host"
  cp -R "$2/data" "$2/logs" "$examples/sample-host/"
  install_programs "$(dirname "$3")" "$examples/programs"
  cp "$4" "$5" "$examples/"
  cp "$1" "$examples/zelvorin"
  od -An -N16 -tx1 /dev/urandom | tr -d ' \n' >"$scratch/machine-id"
  echo >>"$scratch/machine-id"
  chmod 0444 "$scratch/machine-id"

  # The container's groups go below one of the test's own, so that nothing of it lands at
  # the top of a hierarchy and one path says what to remove.
  cgroup=${ZELVORIN_TEST_CGROUP:?}
  started=$SECONDS
  bash -c 'for h in /sys/fs/cgroup /sys/fs/cgroup/systemd /sys/fs/cgroup/unified; do
             [ -f "$h/cgroup.procs" ] || continue
             mkdir -p "$h$1" && echo $$ >"$h$1/cgroup.procs" || { echo "no control group $h$1" >&2; exit 1; }
           done
           shift
           exec "$@"' move "$cgroup" \
    systemd-nspawn --quiet --directory=/ --volatile=yes --boot --register=no --keep-unit \
    --private-network --console=passive --machine="zelvorin-$$" \
    --bind-ro="$scratch/machine-id:/etc/machine-id" --bind-ro="$examples:/opt/zelvorin-examples" \
    systemd.firstboot=off systemd.mask=systemd-machine-id-commit.service \
    </dev/null >"$scratch/nspawn.log" 2>&1 &
  nspawn_pid=$!
  deadline=$((SECONDS + 60))
  until container_booted; do
    if [ $SECONDS -ge $deadline ]; then break; fi
    sleep 0.1
  done
  if ! kill -0 "$nspawn_pid" 2>/dev/null || [ -z "${leader:-}" ] || [ $SECONDS -ge $deadline ]; then
    echo "skipped: no systemd could be booted in a container here: $(tail -n 5 "$scratch/nspawn.log" | tr '\n' ' ')"
    exit 77
  fi
  echo "systemd runs in the container after $((SECONDS - started)) s"
}
# The container ends when systemd-nspawn does, and with the test's namespace; this ends it
# at once (from cleanup_more).
end_container() {
  [ -z "${nspawn_pid:-}" ] || kill "$nspawn_pid" 2>/dev/null || true
  [ -z "${leader:-}" ] || kill -KILL "$leader" 2>/dev/null || true
  local waited
  for waited in $(seq 50); do
    kill -0 "${nspawn_pid:-0}" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "${nspawn_pid:-0}" 2>/dev/null || true
  [ -z "${cgroup:-}" ] || remove_cgroups "$cgroup"
}
# The container's PID 1, once systemd runs there.
container_leader() {
  local child
  for child in $(cat /proc/[0-9]*/stat 2>/dev/null |
    awk -v p="$nspawn_pid" '{ pid = $1; sub(/.*\) /, ""); if ($2 == p) print pid }'); do
    [ "$(readlink "/proc/$child/exe" 2>/dev/null)" = /usr/lib/systemd/systemd ] && echo "$child"
  done
  return 0
}
inside() { timeout 60 nsenter -t "$leader" -a "$@"; }
container_booted() {
  kill -0 "$nspawn_pid" 2>/dev/null || return 0
  leader=$(container_leader)
  [ -n "$leader" ] || return 1
  case $(inside systemctl is-system-running 2>/dev/null) in running | degraded) return 0 ;; esac
  return 1
}

# The guide's set-up, inside: the BBS user (useradd: the container's empty /etc has no
# adduser.conf), the host directory with its nodes/ and the door, the recipes' programs in
# a directory of root's (/opt/zelvorin, the units edited to name it as the guide edits them
# for another prefix), then the units and the socket, as the guide installs them, with
# `units_edit`, if the test defines it, run on them before the socket starts. Sets bbs (the
# host directory as the container sees it), host (as the test sees it) and bbs_uid.
set_up_guide_in_container() {
  local from=/opt/zelvorin-examples
  bbs=/srv/bbs
  inside useradd --system --user-group --shell /bin/sh --home-dir "$bbs" bbs
  inside sh -ec "
    mkdir -p $bbs
    cp -R $from/sample-host/data $from/sample-host/logs $bbs/
    install -d -o bbs -g bbs $bbs/nodes
    chown -R bbs:bbs $bbs/data $bbs/logs
    cp $from/zelvorin $bbs/zelvorin
    cp -R $from/programs /opt/zelvorin
    mkdir -p /etc/systemd/system  # there on any system but this empty one
    cp $from/zelvorin-telnet.socket $from/zelvorin-telnet@.service /etc/systemd/system/
    sed -i 's/^ListenStream=2323\$/ListenStream=127.0.0.1:2323/' \
        /etc/systemd/system/zelvorin-telnet.socket
    sed -i 's|/usr/libexec/zelvorin/|/opt/zelvorin/|' /etc/systemd/system/zelvorin-telnet@.service
    # A door built with AddressSanitizer reads its limits as it starts, which the unit
    # refuses to every process; the sanitizer run gives that one call back.
    if grep -qa AddressSanitizer $from/zelvorin; then
      mkdir -p /etc/systemd/system/zelvorin-telnet@.service.d
      printf '[Service]\nSystemCallFilter=prlimit64\n' \
        >/etc/systemd/system/zelvorin-telnet@.service.d/sanitizer.conf
    fi
    ${units_edit:-:}
    systemctl daemon-reload
    systemctl enable --now zelvorin-telnet.socket
  " >"$scratch/setup.log" 2>&1 || fail "the guide's set-up failed in the container: $(cat "$scratch/setup.log")"
  inside systemctl is-active --quiet zelvorin-telnet.socket ||
    fail "the socket does not listen: $(inside systemctl status --no-pager zelvorin-telnet.socket 2>&1)"
  host=/proc/$leader/root$bbs
  bbs_uid=$(inside id -u bbs)
}
# No service of a caller is left failed.
no_failed_service() {
  local failed
  failed=$(inside systemctl list-units --no-legend --plain --state=failed 'zelvorin-telnet*' | awk '{ print $1 }')
  [ -z "$failed" ] || fail "failed units: $failed: $(inside journalctl --no-pager -n 20 -u 'zelvorin-telnet@*' 2>&1)"
}
