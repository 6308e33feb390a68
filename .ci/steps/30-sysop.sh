#!/usr/bin/env bash
# What a sysop meets: builds the packages through the build's own package target, looks into
# them, and runs the install, package, manual-page, real-terminal, telnet, raw-socket,
# clients', SSH, service (also under systemd in a container) and picture tests once more
# with both manual-page linters and every tool they use present.
set -euo pipefail
cd "$(dirname "$0")/../.."

need=()
command -v tmux >/dev/null 2>&1 || need+=(tmux)
command -v groff >/dev/null 2>&1 || need+=(groff-base)
command -v mandoc >/dev/null 2>&1 || need+=(mandoc)
command -v dpkg-deb >/dev/null 2>&1 || need+=(dpkg)
command -v socat >/dev/null 2>&1 || need+=(socat)
command -v telnet >/dev/null 2>&1 || need+=(telnet)
for pair in inetutils-telnet:inetutils-telnet telnet-ssl:telnet-ssl busybox:busybox \
  plink:putty-tools kermit:ckermit; do
  command -v "${pair%%:*}" >/dev/null 2>&1 || need+=("${pair#*:}")
done
[ -x /usr/games/tt++ ] || need+=(tintin++)
[ -x /usr/sbin/telnetd ] || need+=(telnetd)
command -v ansilove >/dev/null 2>&1 || need+=(ansilove)
command -v ssh >/dev/null 2>&1 || need+=(openssh-client)
[ -x /usr/sbin/sshd ] || need+=(openssh-server)
command -v adduser >/dev/null 2>&1 || need+=(adduser)
command -v systemd-socket-activate >/dev/null 2>&1 || need+=(systemd)
command -v systemd-nspawn >/dev/null 2>&1 || need+=(systemd-container)
if [ ${#need[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${need[@]}"
fi

jobs=$(nproc)
if [ ! -f build/CPackConfig.cmake ]; then
  cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DZELVORIN_WERROR=ON
fi
cmake --build build -j "$jobs"

# The package target, as a sysop would build the packages.
rm -f build/zelvorin_*.deb build/zelvorin-*.tar.gz
cmake --build build --target package
deb=$(ls build/zelvorin_*.deb)
tgz=$(ls build/zelvorin-*.tar.gz)
dpkg-deb --info "$deb"
contents=$(dpkg-deb --contents "$deb")
echo "$contents"
tar -tzf "$tgz" >/dev/null
for file in ./usr/bin/zelvorin ./usr/bin/zelvorin-bank ./usr/share/man/man1/zelvorin.1.gz \
  ./usr/share/man/man1/zelvorin-bank.1.gz ./usr/share/doc/zelvorin/hosting.md; do
  grep -q " $file\$" <<<"$contents" || { echo "$file is not in $deb" >&2; exit 1; }
done

ctest --test-dir build --output-on-failure -R '^sysop\.' -E '^sysop\.shared_fs$'
