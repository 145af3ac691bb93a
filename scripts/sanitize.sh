#!/usr/bin/env bash
# Builds the project with sanitizers, each in a build folder of its own, and
# runs the tests under them:
#   asan  AddressSanitizer + UndefinedBehaviorSanitizer, no recovery: the full
#         suite (build-asan);
#   tsan  ThreadSanitizer with the hand-off marks of the dispatch queues: the
#         dispatch, HTTP, client, liveness, camera and flow tests (build-tsan).
# Usage: scripts/sanitize.sh [asan|tsan|all] [extra ctest arguments...]
# (default all). Known reports from inside Qt, GStreamer, PulseAudio, TBB or
# dlib are suppressed by the files in sanitizers/; anything in our code fails
# the run. JOBS sets the build's parallel jobs (default: all cores),
# TEST_JOBS the tests run at once (default: JOBS). The builds optimise with
# -O1 and keep line tables only (-g1): reports still name file and line, and
# the build takes about a third less time than -O2 -g.
set -euo pipefail
cd "$(dirname "$0")/.."

mode=${1:-all}
[ $# -gt 0 ] && shift
JOBS=${JOBS:-$(nproc)}
TEST_JOBS=${TEST_JOBS:-$JOBS}
SUPP=$PWD/sanitizers

configure_and_build() {
  local dir=$1 flags=$2 extra=${3:-}
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" \
    "-DCMAKE_CXX_FLAGS=$flags" "-DCMAKE_EXE_LINKER_FLAGS=$flags" "-DCMAKE_SHARED_LINKER_FLAGS=$flags" \
    -DVORQ_BUILD_BENCHMARKS=OFF $extra >/dev/null
  cmake --build "$dir" -j"$JOBS"
}

run_asan() {
  configure_and_build build-asan \
    "-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
  (
    export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:halt_on_error=1:detect_stack_use_after_return=0:suppressions=$SUPP/asan.supp"
    export LSAN_OPTIONS="suppressions=$SUPP/lsan.supp:print_suppressions=0"
    export UBSAN_OPTIONS="suppressions=$SUPP/ubsan.supp:print_stacktrace=1:halt_on_error=1"
    # The instrumented flows run several times slower: give their waits room.
    export VORQ_TEST_WAIT_SCALE=${VORQ_TEST_WAIT_SCALE:-3}
    cd build-asan
    ctest --output-on-failure -j"$TEST_JOBS" --timeout 900 "$@"
  )
}

run_tsan() {
  configure_and_build build-tsan "-fsanitize=thread -fno-omit-frame-pointer" \
    "-DVORQ_SANITIZER_ANNOTATIONS=ON"
  (
    export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$SUPP/tsan.supp"
    export VORQ_TEST_WAIT_SCALE=${VORQ_TEST_WAIT_SCALE:-3}
    cd build-tsan
    # Dispatch and HTTP are the platform tests of those names; the others are
    # whole areas.
    ctest --output-on-failure -j"$TEST_JOBS" --timeout 900 -L 'client|liveness|camera|flow' "$@"
    ctest --output-on-failure -j"$TEST_JOBS" --timeout 900 -L platform -R '^(DispatchQueue|HttpSession)' "$@"
  )
}

case $mode in
  asan) run_asan "$@" ;;
  tsan) run_tsan "$@" ;;
  all) run_asan "$@"; run_tsan "$@" ;;
  *) echo "usage: scripts/sanitize.sh [asan|tsan|all] [ctest arguments...]" >&2; exit 2 ;;
esac
