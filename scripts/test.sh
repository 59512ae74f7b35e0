#!/usr/bin/env bash
# The test command (CI runs it through .ci/run). Installs what the build
# needs (Debian 12, as root), configures, builds and runs the whole test
# suite with CTest; then, each in a build directory of its own:
#   - the whole suite again under AddressSanitizer + UBSan (build-asan),
#   - the TEST page's travel and polling tests under ThreadSanitizer
#     (build-tsan),
#   - a few seconds of each fuzz target (build-fuzz).
# Stops at the first stage that fails, with a non-zero exit status.
set -euo pipefail
cd "$(dirname "$0")/.."

stage() {
  echo
  echo "==== [$((SECONDS / 60))m$((SECONDS % 60))s] $*"
}

stage "build and the whole suite"
scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build --parallel "$(nproc)"
ctest --test-dir build --output-on-failure --timeout 300 -j "$(nproc)"

stage "AddressSanitizer + UndefinedBehaviorSanitizer: the whole suite"
scripts/sanitize.sh asan

stage "ThreadSanitizer: travel test and polling"
scripts/sanitize.sh tsan

stage "fuzz targets, a few seconds each"
scripts/fuzz.sh
