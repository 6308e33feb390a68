#!/usr/bin/env bash
# The door on i386, as Debian builds it there: compiled with -m32 (g++-multilib),
# statically as it ships, with the seccomp filter of i386's own calls (socketcall,
# fcntl64, mmap2, the 64-bit time calls), and its unit and end-to-end suites run on this
# machine's kernel, which runs i386 programs as they are. GoogleTest is built for i386 from
# the sources Debian ships with it. The sysop and slow tests are left to the native build.
set -euo pipefail
cd "$(dirname "$0")/../.."

# i386 programs run on an x86_64 machine's kernel; elsewhere there is no -m32 to build with.
if [ "$(uname -m)" != x86_64 ]; then
  echo "i386: skipped, as this machine ($(uname -m)) cannot build or run i386 programs"
  exit 0
fi

need=()
dpkg -s g++-multilib >/dev/null 2>&1 || need+=(g++-multilib)
[ -f /usr/src/googletest/CMakeLists.txt ] || need+=(googletest)
command -v cmake >/dev/null 2>&1 || need+=(cmake)
command -v file >/dev/null 2>&1 || need+=(file)
if [ ${#need[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${need[@]}"
fi

jobs=${ZELVORIN_JOBS:-$(nproc)}
gtest=$PWD/build-i386-gtest
rm -rf "$gtest" build-i386
cmake -S /usr/src/googletest -B "$gtest" -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_FLAGS=-m32 \
  -DCMAKE_CXX_FLAGS=-m32 -DBUILD_GMOCK=OFF -DCMAKE_INSTALL_PREFIX="$gtest/prefix" >/dev/null
cmake --build "$gtest" -j "$jobs" >/dev/null
cmake --install "$gtest" >/dev/null

cmake -S . -B build-i386 -DCMAKE_BUILD_TYPE=Release -DZELVORIN_WERROR=ON -DZELVORIN_TESTS=ON \
  -DCMAKE_C_FLAGS=-m32 -DCMAKE_CXX_FLAGS=-m32 -DCMAKE_PREFIX_PATH="$gtest/prefix" >/dev/null
cmake --build build-i386 -j "$jobs"
kind=$(file build-i386/zelvorin)
echo "$kind"
if ! grep -q 'ELF 32-bit LSB .*Intel 80386' <<<"$kind" ||
  ! grep -Eq 'statically linked|static-pie linked' <<<"$kind"; then
  echo "build-i386/zelvorin is not a static i386 executable" >&2
  exit 1
fi
# The door's own filter is i386's: the confinement's tests run it on the kernel.
ctest --test-dir build-i386 --output-on-failure -j "$jobs" -E 'Slow|^sysop\.'
echo "i386: the door built with -m32 and its unit and end-to-end suites passed"
