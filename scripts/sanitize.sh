#!/usr/bin/env bash
# Builds the project with sanitizers, each in a build folder of its own, and
# runs the tests under them:
#   asan     AddressSanitizer + UndefinedBehaviorSanitizer, no recovery: the
#            full suite (build-asan);
#   tsan     ThreadSanitizer with the hand-off marks of the dispatch queues:
#            the client, liveness, camera and flow tests, then the dispatch,
#            HTTP, application-end and sound-thread tests (build-tsan);
#   tsan-ci  the same build folder, but only the targets of the dispatch,
#            HTTP and application-end tests and of the rows where the host's
#            application ends in the middle of a run: the threads' hand-offs
#            and their teardown, in the time CI has.
# Usage: scripts/sanitize.sh [asan|tsan|tsan-ci|all] [extra ctest arguments...]
# (default all = asan then tsan). Known reports from inside Qt, GStreamer,
# PulseAudio, TBB or dlib are suppressed by the files in sanitizers/; anything
# in our code fails the run. Every ctest run of a mode runs even when an
# earlier one failed; the script names the failed runs at the end and fails.
# JOBS sets the build's parallel jobs (default: all cores), TEST_JOBS the
# tests run at once (default: JOBS). The builds optimise with -O1 and keep
# line tables only (-g1): reports still name file and line, and the build
# takes about a third less time than -O2 -g.
set -euo pipefail
cd "$(dirname "$0")/.."

mode=${1:-all}
[ $# -gt 0 ] && shift
JOBS=${JOBS:-$(nproc)}
TEST_JOBS=${TEST_JOBS:-$JOBS}
SUPP=$PWD/sanitizers
failed_runs=()

# configure_and_build DIR FLAGS EXTRA_CMAKE_ARGS [TARGET...]: no target builds
# everything.
configure_and_build() {
  local dir=$1 flags=$2 extra=$3 start=$SECONDS
  shift 3
  local targets=()
  [ $# -gt 0 ] && targets=(--target "$@")
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" \
    "-DCMAKE_CXX_FLAGS=$flags" "-DCMAKE_EXE_LINKER_FLAGS=$flags" "-DCMAKE_SHARED_LINKER_FLAGS=$flags" \
    -DVORQ_BUILD_BENCHMARKS=OFF $extra >/dev/null
  cmake --build "$dir" -j"$JOBS" "${targets[@]}"
  echo "sanitize: $dir built in $((SECONDS - start)) s"
}

# run_ctest NAME DIR [ctest arguments...]: a failure is recorded, not fatal,
# so that the mode's later runs still run. A selection that matches no test
# fails: renamed tests must not turn a run into a silent pass.
run_ctest() {
  local name=$1 dir=$2 start=$SECONDS rc=0
  shift 2
  (cd "$dir" && ctest --output-on-failure --no-tests=error -j"$TEST_JOBS" --timeout 900 "$@") || rc=$?
  echo "sanitize: $name: $([ $rc -eq 0 ] && echo passed || echo "FAILED (ctest status $rc)") in $((SECONDS - start)) s"
  [ $rc -eq 0 ] || failed_runs+=("$name")
}

# Each mode exports its sanitizer's options in the script's own shell (the
# other sanitizer ignores them), so that run_ctest can record failures.
run_asan() {
  configure_and_build build-asan \
    "-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer" ""
  export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:halt_on_error=1:detect_stack_use_after_return=0:suppressions=$SUPP/asan.supp"
  export LSAN_OPTIONS="suppressions=$SUPP/lsan.supp:print_suppressions=0"
  export UBSAN_OPTIONS="suppressions=$SUPP/ubsan.supp:print_stacktrace=1:halt_on_error=1"
  # The instrumented flows run several times slower: give their waits room.
  export VORQ_TEST_WAIT_SCALE=${VORQ_TEST_WAIT_SCALE:-3}
  run_ctest "asan: full suite" build-asan "$@"
}

tsan_env() {
  export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$SUPP/tsan.supp"
  export VORQ_TEST_WAIT_SCALE=${VORQ_TEST_WAIT_SCALE:-3}
}

tsan_build() {
  configure_and_build build-tsan "-fsanitize=thread -fno-omit-frame-pointer" \
    "-DVORQ_SANITIZER_ANNOTATIONS=ON" "$@"
}

# Dispatch and HTTP are the platform tests of those names; the others are
# whole areas.
run_tsan() {
  tsan_build
  tsan_env
  run_ctest "tsan: client, liveness, camera and flow" build-tsan -L 'client|liveness|camera|flow' "$@"
  run_ctest "tsan: dispatch, HTTP, the application's end and the sound thread" build-tsan -L platform \
    -R '^(DispatchQueue|HttpSession|ApplicationEnd\.|AudioPlayer|OnARealSoundServer\.)' "$@"
}

# CI's selection: the queues' and the HTTP session's hand-offs, applications
# ending one after another, the sound thread's requests and its loop (on a
# real sound server of the tests' own, and one that freezes), and the host's
# application ending while every kind of library thread is busy. The targets
# are those tests' own (gtest lists tests of targets not built as *_NOT_BUILT,
# which the expression leaves out).
run_tsan_ci() {
  tsan_build platform_dispatch_test platform_http_test platform_ending_test platform_audio_test \
    flow_teardown_test flow_teardown_host
  tsan_env
  run_ctest "tsan-ci: dispatch, HTTP, sound and the application's end" build-tsan -L 'platform|flow' \
    -R '^(DispatchQueue\.|HttpSessionTest\.|ApplicationEnd\.|AudioPlayer|OnARealSoundServer\.|Flow/ApplicationEnds\.)' "$@"
}

case $mode in
  asan) run_asan "$@" ;;
  tsan) run_tsan "$@" ;;
  tsan-ci) run_tsan_ci "$@" ;;
  all) run_asan "$@"; run_tsan "$@" ;;
  *) echo "usage: scripts/sanitize.sh [asan|tsan|tsan-ci|all] [ctest arguments...]" >&2; exit 2 ;;
esac

if [ ${#failed_runs[@]} -gt 0 ]; then
  printf 'sanitize: failed: %s\n' "${failed_runs[@]}" >&2
  exit 1
fi
echo "sanitize: $mode: every run passed"
