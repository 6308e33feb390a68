#!/usr/bin/env bash
# Builds the fuzz targets with clang's libFuzzer and runs each for a bounded time, starting
# from the committed seeds. A crash, a sanitizer report or a failed check fails this step;
# the input that did it is left in build-fuzz/artifacts/.
set -euo pipefail
cd "$(dirname "$0")/../.."

if ! command -v clang++ >/dev/null 2>&1 || ! ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq clang libclang-rt-14-dev
fi

seconds=${ZELVORIN_FUZZ_SECONDS:-60}

cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DZELVORIN_FUZZ=ON -DZELVORIN_TESTS=OFF -DZELVORIN_WERROR=ON
cmake --build build-fuzz -j "$(nproc)"

mkdir -p build-fuzz/artifacts
for target in drop_file convert visit telnet; do
  # Work on a copy, so what the fuzzer adds stays out of the committed seeds.
  corpus=build-fuzz/corpus/$target
  rm -rf "$corpus"
  mkdir -p "$corpus"
  cp fuzz/corpus/$target/* "$corpus"/
  echo "== fuzz_$target for ${seconds}s"
  log=build-fuzz/fuzz_$target.log
  if ! build-fuzz/fuzz/fuzz_$target -max_total_time="$seconds" -timeout=10 \
      -artifact_prefix=build-fuzz/artifacts/$target- "$corpus" >"$log" 2>&1; then
    cat "$log"
    echo "fuzz_$target failed; the input is in build-fuzz/artifacts/" >&2
    exit 1
  fi
  grep -E "DONE" "$log" || true
done
