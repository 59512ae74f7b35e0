#!/usr/bin/env bash
# The libFuzzer targets of fuzz/, built with clang in build-fuzz.
#
#   scripts/fuzz.sh                  build them and run each for a few
#                                    seconds, under CTest (the test command
#                                    does this)
#   scripts/fuzz.sh SECONDS [NAME..] run each (or the named ones: heximage,
#                                    servostatus, paramfile, history_entry,
#                                    settings_text, check_profile) for SECONDS, one after
#                                    the other, and show its figures
#
# New inputs collect in build-fuzz/fuzz/corpus/<name>, beside the seeds in
# fuzz/corpus/<name>; an input that fails is kept in build-fuzz/fuzz/artifacts.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
dir=build-fuzz
jobs=$(nproc)

scripts/install-deps.sh
# shellcheck source=no-aslr.sh
source scripts/no-aslr.sh

CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUELMAR_BUILD_FUZZ=ON -DQUELMAR_BUILD_TESTS=OFF -DQUELMAR_BUILD_BENCH=OFF
cmake --build "$dir" --parallel "$jobs" --target quelmar_fuzzers

if (($# == 0)); then
  "${norand[@]}" ctest --test-dir "$dir/fuzz" --output-on-failure -j "$jobs"
  exit 0
fi

seconds=$1
shift
names=("$@")
((${#names[@]})) || names=(heximage servostatus paramfile history_entry settings_text check_profile)
export QT_QPA_PLATFORM=offscreen
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$root/tests/lsan.supp"
status=0
for name in "${names[@]}"; do
  work="$dir/fuzz/corpus/$name"
  log="$dir/fuzz/$name.log"
  mkdir -p "$work"
  echo "==== fuzz_$name for ${seconds}s (log: $log)"
  if "${norand[@]}" "$dir/fuzz/fuzz_$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$dir/fuzz/artifacts/$name-" "$work" "fuzz/corpus/$name" >"$log" 2>&1; then
    echo "fuzz_$name: no failure"
  else
    echo "fuzz_$name: FAILED"
    status=1
  fi
  grep -E '^#[0-9]+[[:space:]]+(INITED|DONE)' "$log" || true
  grep -E '^stat::' "$log" || true
  grep -E -A30 '^==[0-9]+==ERROR|fuzz_[a-z]+: check failed' "$log" | head -60 || true
done
exit "$status"
