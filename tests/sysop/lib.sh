# Helpers for the sysop tests that drive a terminal under tmux. Sourced, not run.

# Runs the calling test again as PID 1 of a PID namespace of its own. The kernel kills every
# process of a namespace when its PID 1 ends, and unshare's --kill-child ends PID 1 when
# unshare dies, so whatever the test started (a tmux server, servers, doors) goes with it:
# at its normal end, and when ctest kills it on a time-out, which no EXIT trap survives
# (ctest stops and kills the test's whole process tree with SIGKILL). The test's scratch
# files go in a TMPDIR of its own, which a watchdog outside that tree removes once the test
# is gone. Needs root or user namespaces; without either, the processes are left to the
# test's EXIT trap.
#   run_isolated "$@"    (first thing in the test script)
run_isolated() {
  [ -z "${ZELVORIN_TEST_ISOLATED:-}" ] || return 0
  export ZELVORIN_TEST_ISOLATED=1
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
      # shellcheck disable=SC2086
      exec unshare $how --pid --fork --kill-child --mount-proc bash "$0" "$@"
    fi
  done
  echo "note: no PID namespace (unshare): a test killed on a time-out may leave processes" >&2
}

# A scratch directory with a private tmux server whose socket lives in it (so its path is
# short: a socket path has a limit). On exit the server is killed, `cleanup_more` runs if
# the script defines it, and the directory is removed.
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
