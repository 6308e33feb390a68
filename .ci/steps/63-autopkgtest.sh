#!/usr/bin/env bash
# The package's own tests (packaging/tests/control, DEP-8) as a distribution runs them:
# autopkgtest with the null runner inside a fresh chroot of the distribution this machine
# runs (debootstrap, from the mirror its apt sources name), the .deb installed there by
# autopkgtest with each test's dependencies. The chroot lives in a mount namespace of this
# step's own, so its /proc, /sys and /dev mounts go when the step ends, however it ends;
# the directory is removed on exit. Where no chroot can be made (not root, no namespaces,
# no mirror reachable), the step says so and is skipped.
set -euo pipefail
cd "$(dirname "$0")/../.."

skip() {
  echo "autopkgtest: SKIPPED, $*"
  exit 0
}
[ "$(id -u)" -eq 0 ] || skip "a chroot needs root"
unshare --mount --propagation private true 2>/dev/null || skip "no mount namespace can be made here"

need=()
command -v debootstrap >/dev/null 2>&1 || need+=(debootstrap)
command -v cpack >/dev/null 2>&1 || need+=(cmake)
command -v dpkg-deb >/dev/null 2>&1 || need+=(dpkg)
if [ ${#need[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${need[@]}"
fi

# The distribution and the mirror this machine itself installs from.
. /etc/os-release
suite=${VERSION_CODENAME:?no VERSION_CODENAME in /etc/os-release}
mirror=$(
  { cat /etc/apt/sources.list.d/*.sources 2>/dev/null; } |
    awk -v suite="$suite" '/^URIs:/ { uri = $2 } /^Suites:/ { for (i = 2; i <= NF; i++) if ($i == suite) print uri }' |
    head -n 1
)
if [ -z "$mirror" ]; then
  mirror=$(awk -v suite="$suite" '$1 == "deb" && $3 == suite { print $2; exit }' \
    /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null || true)
fi
[ -n "$mirror" ] || skip "no mirror for $suite found in the apt sources"
echo "chroot: $ID $suite from $mirror"

# The package under test, built from the tree.
if [ ! -f build/CPackConfig.cmake ]; then
  cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DZELVORIN_WERROR=ON
fi
cmake --build build -j "$(nproc)"
rm -f build/zelvorin_*.deb
(cd build && cpack -G DEB >/dev/null)
deb=$(ls build/zelvorin_*.deb)

work=$(mktemp -d /tmp/zelvorin-autopkgtest-XXXXXX)
# The mounts are the namespace's alone; the files go once it has ended.
trap 'rm -rf --one-file-system "$work"' EXIT
root=$work/root
mkdir -p "$work/src"
git ls-files -z | tar --null -T - -cf - | tar -xf - -C "$work/src"

status=0
# Everything that mounts, debootstrap included, runs in the namespace.
timeout 1500 unshare --mount --propagation private bash -euo pipefail -c '
  root=$1 deb=$2 suite=$3 mirror=$4 work=$5
  if ! timeout 600 debootstrap --variant=minbase "$suite" "$root" "$mirror" >"$work/debootstrap.log" 2>&1; then
    tail -n 20 "$work/debootstrap.log"
    exit 3
  fi
  mkdir -p "$root/srv/zelvorin"
  cp "$deb" "$root/srv/zelvorin/"
  cp -R "$work/src" "$root/srv/zelvorin/src"
  # The chroot'"'"'s root a mount point of its own, so that the tests may make namespaces
  # in it (unshare --mount-proc changes the propagation of /).
  mount --bind "$root" "$root"
  mount -t proc proc "$root/proc"
  mount -t sysfs sysfs "$root/sys"
  mount --rbind /dev "$root/dev"
  mount -t tmpfs tmpfs "$root/tmp"
  mount -t tmpfs tmpfs "$root/run"
  cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
  in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LC_ALL=C.UTF-8 \
    DEBIAN_FRONTEND=noninteractive "$@"; }
  in_root apt-get update -qq
  in_root apt-get install -y -qq --no-install-recommends autopkgtest >/dev/null
  echo "== autopkgtest in the chroot ($(in_root dpkg-query -W -f="\${Version}" autopkgtest))"
  # autopkgtest takes a tree with debian/tests/control alone for a built source tree: the
  # copy gets one, the control file of packaging/tests.
  mkdir -p "$root/srv/zelvorin/src/debian/tests"
  cp "$root/srv/zelvorin/src/packaging/tests/control" "$root/srv/zelvorin/src/debian/tests/control"
  in_root sh -c "cd /srv/zelvorin/src && autopkgtest /srv/zelvorin/${deb##*/} . -- null"
' step "$root" "$PWD/$deb" "$suite" "$mirror" "$work" || status=$?
# autopkgtest: 0 all passed, 2 some skipped, anything else a failure.
case $status in
  3) skip "debootstrap could not make a $suite chroot from $mirror" ;;
  0) echo "autopkgtest: every test passed in the $suite chroot" ;;
  2) echo "autopkgtest: passed, some tests skipped in the $suite chroot (see above)" ;;
  *)
    echo "autopkgtest: FAILED (status $status)" >&2
    exit 1
    ;;
esac
