#!/usr/bin/env bash
# The test command (CI runs it through .ci/run). Installs what the build
# needs (Debian 12, as root), configures, builds and runs the whole test
# suite with CTest (with a throwaway PostgreSQL cluster for the history's
# tests on the shared database: scripts/with-postgres.sh), and once more
# under a locale with a decimal comma; then,
# each in a build directory of its own:
#   - the whole suite again under AddressSanitizer + UBSan (build-asan),
#   - a few seconds of each fuzz target (built in build-asan too),
#   - the tests of the program's threads under ThreadSanitizer
#     (build-tsan).
# Stops at the first stage that fails, with a non-zero exit status.
set -euo pipefail
cd "$(dirname "$0")/.."

stage() {
  echo
  echo "==== [$((SECONDS / 60))m$((SECONDS % 60))s] $*"
}

# Two tests a core: many of them wait on a child process, a server or a
# window as much as they compute. The PostgreSQL cases still run one at a
# time (their resource lock).
ctest_jobs=$((2 * $(nproc)))

stage "build and the whole suite"
scripts/install-deps.sh
# Tests and benchmarks on explicitly: the run command builds the same folder
# without them.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUELMAR_BUILD_TESTS=ON -DQUELMAR_BUILD_BENCH=ON
cmake --build build --parallel "$(nproc)"
scripts/with-postgres.sh ctest --test-dir build --output-on-failure --timeout 300 -j "$ctest_jobs"

stage "the whole suite again under a decimal-comma locale (de_DE.UTF-8)"
LC_ALL=de_DE.UTF-8 LANG=de_DE.UTF-8 ctest --test-dir build --output-on-failure --timeout 300 -j "$ctest_jobs"

stage "AddressSanitizer + UndefinedBehaviorSanitizer: the whole suite"
scripts/sanitize.sh asan

stage "fuzz targets, a few seconds each"
scripts/sanitize.sh fuzz

stage "ThreadSanitizer: the tests of the program's threads"
scripts/sanitize.sh tsan

stage "done"
