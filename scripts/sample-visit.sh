#!/bin/sh
# Runs one visit of the built door on a scratch copy of the bundled sample host, so the
# repository's sample files never change. The copy is left behind for a look afterwards.
set -e
here=$(cd "$(dirname "$0")/.." && pwd)
door="${ZELVORIN:-$here/build/zelvorin}"
scratch=$(mktemp -d /tmp/zelvorin-sample-XXXXXX)
cp -R "$here/sample-host/." "$scratch/"
cd "$scratch"
status=0
"$door" DOOR.SYS || status=$?
printf '\nExit status %s. The host files of this visit are in %s\n' "$status" "$scratch"
exit "$status"
