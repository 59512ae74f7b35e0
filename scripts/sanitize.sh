#!/usr/bin/env bash
# Sanitizer runs, each in a build directory of its own, built with clang:
#
#   scripts/sanitize.sh asan   AddressSanitizer + UndefinedBehaviorSanitizer:
#                              the whole CTest suite (build-asan); the same
#                              build has the fuzz targets
#   scripts/sanitize.sh fuzz   a few seconds of each fuzz target, from
#                              build-asan (after asan)
#   scripts/sanitize.sh tsan   ThreadSanitizer: the TEST page's robot, travel,
#                              polling and tick tests, the SCOPE sampler, the
#                              packet monitor's log, the link from two
#                              threads, the Health check and Endurance run
#                              windows and the History window's reader
#                              (build-tsan)
#
# Without an argument, all three. Any sanitizer report fails the run.
#
# Both builds are at -O1 with line tables only (-gline-tables-only): the
# reports name every frame's file and line, while the objects and links are
# much smaller than with full debug information; lld links them. The fuzz
# targets link the same sanitized libraries as the tests (those libraries
# also get libFuzzer's coverage hooks, which the sanitizer runtime answers
# in the test programs), so one build serves both; scripts/fuzz.sh keeps a
# build of its own at -O2 for long runs.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc)
ctest_jobs=$((2 * jobs))
debug_info=-gline-tables-only

scripts/install-deps.sh

# The suites of the TEST page's robot mode: the travel test, status polling,
# the travel ticks and the real timer thread.
TSAN_FILTER='Robot*:*Travel*:*Poll*:*Tick*'

# The sanitized programs (the test discovery of the build included) run
# without address-space randomisation where the machine allows.
# shellcheck source=no-aslr.sh
source scripts/no-aslr.sh

asan() {
  local dir=build-asan
  # detect_leaks: LSan at exit, with only library frames suppressed.
  export ASAN_OPTIONS="detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1"
  export LSAN_OPTIONS="suppressions=$root/tests/lsan.supp"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
  local flags="-O1 -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined"
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ \
    -DQUELMAR_BUILD_BENCH=OFF -DQUELMAR_BUILD_FUZZ=ON -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_CXX_FLAGS_DEBUG="$debug_info" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined -fuse-ld=lld"
  # The build runs the test programs too (test discovery), so the options
  # above are set already.
  "${norand[@]}" cmake --build "$dir" --parallel "$jobs"
  # The sanitized tests wait on each other's simulated time and servers as
  # much as they compute: two runs a core.
  "${norand[@]}" ctest --test-dir "$dir" --output-on-failure --timeout 600 -j "$ctest_jobs" -LE fuzz
}

fuzz() {
  local dir=build-asan
  [ -d "$dir/fuzz" ] || { echo "no fuzz targets in $dir: run $0 asan first" >&2; exit 1; }
  "${norand[@]}" ctest --test-dir "$dir" --output-on-failure -j "$jobs" -L fuzz
}

tsan() {
  local dir=build-tsan
  export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$root/tests/tsan.supp"
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ \
    -DQUELMAR_BUILD_BENCH=OFF -DCMAKE_CXX_FLAGS="-O1 -fsanitize=thread" \
    -DCMAKE_CXX_FLAGS_DEBUG="$debug_info" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread -fuse-ld=lld"
  "${norand[@]}" cmake --build "$dir" --parallel "$jobs" --target test_testpage test_scope test_link test_monitor \
    test_checkwindow test_endurancewindow test_historywindows
  # One process for all of them, three times over: the real-time tests run
  # the timer thread against the UI thread, and each round gives other
  # interleavings.
  QT_QPA_PLATFORM=offscreen "${norand[@]}" "$dir/tests/test_testpage" --gtest_filter="$TSAN_FILTER" --gtest_repeat=3 \
    --gtest_brief=1
  # The SCOPE sampler's thread against its buffer's reader, and the link's
  # requests from two threads.
  "${norand[@]}" "$dir/tests/test_scope" --gtest_filter='ScopeSampler*:ScopeBuffer*' --gtest_repeat=3 --gtest_brief=1
  "${norand[@]}" "$dir/tests/test_link" --gtest_filter='*Thread*' --gtest_repeat=3 --gtest_brief=1
  # The packet monitor's log, fed from a second thread.
  QT_QPA_PLATFORM=offscreen "${norand[@]}" "$dir/tests/test_monitor" --gtest_filter='*SecondThread*' --gtest_repeat=3 \
    --gtest_brief=1
  # The tool windows' runs on threads of their own (the health check, the
  # endurance run) handing snapshots to the window, and the History window's
  # reader thread, twice over.
  QT_QPA_PLATFORM=offscreen "${norand[@]}" "$dir/tests/test_checkwindow" --gtest_repeat=2 --gtest_brief=1
  QT_QPA_PLATFORM=offscreen "${norand[@]}" "$dir/tests/test_endurancewindow" --gtest_repeat=2 --gtest_brief=1
  QT_QPA_PLATFORM=offscreen "${norand[@]}" "$dir/tests/test_historywindows" --gtest_filter='HistoryWindowsTest.History*' \
    --gtest_repeat=2 --gtest_brief=1
}

case "${1:-all}" in
  asan) asan ;;
  fuzz) fuzz ;;
  tsan) tsan ;;
  all)
    (asan)
    (fuzz)
    (tsan)
    ;;
  *) echo "usage: $0 [asan|fuzz|tsan]" >&2; exit 2 ;;
esac
