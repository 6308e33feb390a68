#!/usr/bin/env bash
# The manual page formats without a single warning.
#   man_lint.sh <manual page>
set -euo pipefail
page=$1

if ! command -v groff >/dev/null 2>&1; then
  echo "groff is not installed (Debian: groff-base): skipped"
  exit 77
fi
warnings=$(groff -ww -z -man "$page" 2>&1) || true
if [ -n "$warnings" ]; then
  echo "FAIL: groff -ww -z -man $page:" >&2
  echo "$warnings" >&2
  exit 1
fi
if command -v mandoc >/dev/null 2>&1; then
  if ! mandoc -T lint -W warning "$page" >&2; then
    echo "FAIL: mandoc -T lint $page" >&2
    exit 1
  fi
fi
echo "PASS: $page"
