#!/usr/bin/env bash
# The picture of a visit: scripts/render-screen.sh, run on the built door into a scratch
# directory, draws a PNG of the whole visit, 80 columns of 8 pixels by 28 lines of 16.
#   render_screen.sh <zelvorin executable> <source directory>
set -euo pipefail
. "$(dirname "$0")/lib.sh"
run_isolated "$@"
door=$1
source=$2

for tool in tmux ansilove; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "skipped: drawing the screen needs $tool (Debian: apt-get install $tool)"
    exit 77
  fi
done

scratch=$(mktemp -d "${TMPDIR:-/tmp}/zelvorin-picture-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

ZELVORIN=$door "$source/scripts/render-screen.sh" "$scratch/screen.png" || fail "render-screen.sh failed"
png=$scratch/screen.png
[ -f "$png" ] || fail "no PNG written"
# The signature, then the IHDR chunk: its length (13), its name, width and height.
header=$(od -An -tx1 -N 24 "$png" | tr -d ' \n')
[ "${header:0:32}" = 89504e470d0a1a0a0000000d49484452 ] || fail "not a PNG: $header"
width=$((16#${header:32:8}))
height=$((16#${header:40:8}))
# 28 lines: the title block and greeting (7), the balance and menu (10), the deposit and
# the balance after it (10), the farewell line.
[ "${width}x${height}" = 640x448 ] || fail "the picture is ${width}x${height}, not 640x448"
echo "PASS: a ${width}x${height} picture of the visit"
