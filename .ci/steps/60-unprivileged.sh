#!/usr/bin/env bash
# Built the way Debian's build machines build: as an unprivileged user (nobody), on a copy
# of the tree that user owns, with the compiler and linker flags of dpkg-buildflags (all
# hardening on, warnings as errors), the door linked dynamically as a distribution links
# it (-DZELVORIN_STATIC=OFF); then the suite but the sysop tests and the slow ones. A test
# that needs root says so and skips. Then part of the end-to-end tests once more, on the
# door installed with cmake --install (ZELVORIN_TEST_DOOR), as a distribution checks the
# door it installed.
set -euo pipefail
cd "$(dirname "$0")/../.."

need=()
command -v dpkg-buildflags >/dev/null 2>&1 || need+=(dpkg-dev)
command -v setpriv >/dev/null 2>&1 || need+=(util-linux)
[ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
if [ ${#need[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${need[@]}"
fi

user=nobody
group=$(id -gn "$user")
as_user=()  # already unprivileged
if [ "$(id -u)" -eq 0 ]; then
  as_user=(setpriv --reuid="$user" --regid="$group" --clear-groups --reset-env)
fi

copy=$(mktemp -d /tmp/zelvorin-unprivileged-XXXXXX)
trap 'rm -rf "$copy"' EXIT
# The tracked files as they are in the work tree.
git ls-files -z | tar --null -T - -cf - | tar -xf - -C "$copy"
[ ${#as_user[@]} -eq 0 ] || chown -R "$user:$group" "$copy"
chmod 755 "$copy"

export DEB_BUILD_MAINT_OPTIONS=hardening=+all
# As debhelper passes them to CMake: the preprocessor's flags with the compiler's.
cflags="$(dpkg-buildflags --get CFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
cxxflags="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
ldflags=$(dpkg-buildflags --get LDFLAGS)
echo "CXXFLAGS=$cxxflags"
echo "LDFLAGS=$ldflags"

jobs=$(nproc)
# Bounded: a hung test cannot hold CI; ctest's own time-outs come first.
timeout 1500 "${as_user[@]}" env HOME="$copy" PATH=/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C.UTF-8 \
  CFLAGS="$cflags" CXXFLAGS="$cxxflags" LDFLAGS="$ldflags" CI="${CI:-}" \
  bash -euo pipefail -c '
    cd "$1"
    echo "building and testing as $(id -un) (uid $(id -u))"
    [ "$(id -u)" -ne 0 ] || { echo "still root" >&2; exit 1; }
    cmake -S . -B build-debian -DCMAKE_BUILD_TYPE=None -DZELVORIN_WERROR=ON -DZELVORIN_TESTS=ON \
      -DZELVORIN_STATIC=OFF >/dev/null
    cmake --build build-debian -j "$2"
    ctest --test-dir build-debian --output-on-failure -j "$2" -E "^sysop\.|^Slow|/Memory\."
    # The end-to-end tests against an installed door, the built one moved out of reach.
    cmake --install build-debian --prefix "$1/installed" >/dev/null
    mv build-debian/zelvorin build-debian/zelvorin.aside
    ZELVORIN_TEST_DOOR="$1/installed/bin/zelvorin" \
      ZELVORIN_TEST_SAMPLE_HOST="$1/installed/share/doc/zelvorin/examples/sample-host" \
      build-debian/tests/e2e_tests --gtest_brief=1 \
      --gtest_filter="StartUp.*:Transactions*:Check.*:Faults*:Signals.AUserList*"
    mv build-debian/zelvorin.aside build-debian/zelvorin
  ' step "$copy" "$jobs"
echo "unprivileged build with dpkg-buildflags: the suite passes as $user"
