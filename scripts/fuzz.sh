#!/usr/bin/env bash
# Builds the libFuzzer targets in fuzz/ with clang (address and undefined-
# behaviour checks, no recovery) in a build folder of their own and runs each
# target for SECONDS seconds on a copy of its seed corpus.
#   scripts/fuzz.sh SECONDS [TARGET...]
# Targets run one after another unless FUZZ_JOBS (default 1) allows several
# at once. A finding stops its target; the input is left as
# $FUZZ_OUT/<target>/crash-* and the script fails. Executions per target are
# printed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:?usage: scripts/fuzz.sh SECONDS [TARGET...]}
shift
BUILD_DIR=${FUZZ_BUILD_DIR:-build-fuzz}
FUZZ_OUT=${FUZZ_OUT:-$BUILD_DIR/runs}
FUZZ_JOBS=${FUZZ_JOBS:-1}
JOBS=${JOBS:-$(nproc)}

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=(response_bodies challenge colour configuration)
fi

mkdir -p "$BUILD_DIR"
CC=clang CXX=clang++ cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" -DVORQ_BUILD_BENCHMARKS=OFF \
  -DBUILD_TESTING=OFF -DVORQ_BUILD_FUZZERS=ON \
  "-DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer" \
  "-DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=address,undefined" \
  "-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=address,undefined" >"$BUILD_DIR/configure.log" \
  || { cat "$BUILD_DIR/configure.log"; exit 1; }
cmake --build "$BUILD_DIR" -j"$JOBS" --target vorq_fuzzers

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/sanitizers/lsan.supp}
export QT_QPA_PLATFORM=offscreen

run_target() {
  local name=$1 out="$FUZZ_OUT/$1"
  rm -rf "$out" && mkdir -p "$out/corpus"
  cp fuzz/corpus/"$name"/* "$out/corpus/"
  # -close_fd_mask=1: the library's console lines would only slow the run.
  (cd "$out" && "$OLDPWD/$BUILD_DIR/fuzz/${name}_fuzz" corpus "$OLDPWD/fuzz/corpus/$name" \
      -max_total_time="$seconds" -close_fd_mask=1 -print_final_stats=1 >log.txt 2>&1)
}

status=0
pids=()
names=()
for name in "${targets[@]}"; do
  run_target "$name" &
  pids+=($!)
  names+=("$name")
  while [ "$(jobs -rp | wc -l)" -ge "$FUZZ_JOBS" ]; do wait -n || true; done
done
for i in "${!pids[@]}"; do
  wait "${pids[$i]}" || { echo "fuzz: ${names[$i]} found a fault, see $FUZZ_OUT/${names[$i]}/log.txt" >&2; status=1; }
done
for name in "${targets[@]}"; do
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$FUZZ_OUT/$name/log.txt" | grep -o '[0-9]*$' || echo "?")
  echo "fuzz: $name: $runs executions in ${seconds} s"
done
exit $status
