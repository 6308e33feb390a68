#!/usr/bin/env bash
# The release door's hardening, as Debian's hardening-check (devscripts) sees it, and what
# that tool cannot see in a static executable, looked at directly.
#
# hardening-check looks for the stack protector and the fortified calls among the symbols a
# program imports from the shared C library: a static door imports nothing, so for the
# static PIE those two are checked here in the door itself (its calls to __stack_chk_fail,
# its __*_chk functions), as is its position independence (hardening-check takes an ELF
# of type DYN without a PHDR header, as a static PIE is, for a shared library and lets it
# pass); hardening-check's verdict is taken for the rest. The door
# built against the shared libraries (-DZELVORIN_STATIC=OFF) must pass hardening-check's
# checks as they stand.
#
# Control-flow protection: every object of the door is compiled with -fcf-protection and
# carries the IBT and SHSTK marks, which is checked here. The linked file carries the
# mark only when every object linked in does; Debian 12's C start files (crt1.o, crti.o,
# rcrt1.o) and static C library carry none, so no program linked there gets it, the door
# neither, and hardening-check's control-flow check (--nocfprotection) is left out.
set -euo pipefail
cd "$(dirname "$0")/../.."

need=()
command -v hardening-check >/dev/null 2>&1 || need+=(devscripts)
command -v readelf >/dev/null 2>&1 || need+=(binutils)
if [ ${#need[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${need[@]}"
fi

fail() {
  echo "hardening: $*" >&2
  exit 1
}
jobs=$(nproc)

# The release door, as .ci/run builds it.
if [ ! -f build/CMakeCache.txt ]; then
  cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DZELVORIN_WERROR=ON
fi
cmake -S . -B build -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
cmake --build build -j "$jobs" --target zelvorin
door=build/zelvorin

# Every source of the door is compiled with the flags.
for flag in -fPIE -fstack-protector-strong -fstack-clash-protection -D_FORTIFY_SOURCE=2; do
  missing=$(grep '"command"' build/compile_commands.json | grep '/src/' | grep -v -c -- "$flag" || true)
  [ "$missing" -eq 0 ] || fail "$missing of the door's sources are compiled without $flag"
done
case $(uname -m) in
  x86_64 | i?86)
    grep '"command"' build/compile_commands.json | grep '/src/' | grep -v -q -- -fcf-protection=full &&
      fail "a source of the door is compiled without -fcf-protection=full"
    for object in build/CMakeFiles/zelvorin_core.dir/src/*/*.o build/CMakeFiles/zelvorin.dir/src/*.o; do
      readelf -n "$object" | grep -q 'x86 feature: IBT, SHSTK' ||
        fail "$object carries no IBT and SHSTK marks"
    done
    echo "control-flow protection: every object of the door carries the IBT and SHSTK marks"
    ;;
esac

hardening-check --version 2>/dev/null || true
echo "== hardening-check $door (static PIE)"
report=$(hardening-check --nocfprotection --nostackprotector "$door") || {
  echo "$report"
  fail "hardening-check fails on $door"
}
echo "$report"
grep -q 'Read-only relocations: yes' <<<"$report" || fail "no full RELRO"
grep -q 'Immediate binding: yes' <<<"$report" || fail "no immediate binding"
grep -Eq 'Stack clash protection: (yes|unknown, no -fstack-clash)' <<<"$report" ||
  fail "stack-clash protection missing"

# What hardening-check cannot see in a static file.
headers=$(readelf -lW "$door")
dynamic=$(readelf -dW "$door")
grep -q 'Elf file type is DYN' <<<"$headers" || fail "$door is not position-independent"
grep -q 'INTERP' <<<"$headers" && fail "$door asks for a dynamic loader: not a static PIE"
grep -Eq 'FLAGS_1.*\bPIE\b' <<<"$dynamic" || fail "$door is not marked PIE"
grep -q 'GNU_RELRO' <<<"$headers" || fail "$door has no RELRO segment"
grep -Eq '\(FLAGS\).*BIND_NOW' <<<"$dynamic" || fail "$door is not bound at once"
canaries=$(objdump -d --no-show-raw-insn "$door" | grep -c 'call.*<__stack_chk_fail' || true)
[ "$canaries" -gt 0 ] || fail "no function of $door checks a stack canary"
guarded=$(nm -A build/CMakeFiles/zelvorin_core.dir/src/*/*.o build/CMakeFiles/zelvorin.dir/src/*.o |
  grep -c ' U __stack_chk_fail$' || true)
[ "$guarded" -gt 0 ] || fail "no object of the door's own checks a stack canary"
fortified=$(readelf -sW "$door" | awk '$4 == "FUNC" && $8 ~ /^__.*_chk$/' | wc -l)
[ "$fortified" -gt 0 ] || fail "$door has no fortified C library functions"
echo "static PIE: no loader, full RELRO, bound at once; $canaries calls of __stack_chk_fail ($guarded of the door's own objects), $fortified fortified functions"

# The door on the shared libraries: hardening-check's own checks, all of them but
# control flow.
build="build-hardening-dynamic"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DZELVORIN_WERROR=ON -DZELVORIN_TESTS=OFF \
  -DZELVORIN_STATIC=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target zelvorin >/dev/null
echo "== hardening-check $build/zelvorin (dynamic)"
report=$(hardening-check --nocfprotection "$build/zelvorin") || {
  echo "$report"
  fail "hardening-check fails on the dynamically linked door"
}
echo "$report"
for check in 'Position Independent Executable: yes' 'Stack protected: yes' \
  'Fortify Source functions: yes' 'Read-only relocations: yes' 'Immediate binding: yes'; do
  grep -q "$check" <<<"$report" || fail "dynamic door: not \"$check\""
done
readelf -dW "$build/zelvorin" | grep -q 'NEEDED.*libstdc++' ||
  fail "-DZELVORIN_STATIC=OFF still links the C++ library statically"
rm -rf "$build"
echo "hardening: the release door and the dynamic door pass"
