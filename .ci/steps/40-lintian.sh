#!/usr/bin/env bash
# The .deb as Debian's own checker sees it: lintian, pedantic tags included, must report no
# error and no warning (the two deliberate exceptions are overridden in the package, each
# with its reason).
set -euo pipefail
cd "$(dirname "$0")/../.."

if ! command -v lintian >/dev/null 2>&1; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq lintian
fi

if [ ! -f build/CPackConfig.cmake ]; then
  cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DZELVORIN_WERROR=ON
fi
cmake --build build -j "$(nproc)"
rm -f build/zelvorin_*.deb
(cd build && cpack -G DEB)
deb=$(ls build/zelvorin_*.deb)
lintian --version
# Every tag is shown (info, pedantic, experimental); errors and warnings fail the step.
# (--show-overrides is left out: with it, lintian 2.116 fails on the overridden tags too.)
lintian --pedantic --display-info --display-experimental --fail-on error,warning "$deb"
echo "lintian: $deb is clean"
