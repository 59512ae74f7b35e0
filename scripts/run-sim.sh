#!/usr/bin/env bash
# Installs what the build needs (Debian 12, as root), builds Quelmar and
# starts it on the simulated programmer and servo.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh run
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUELMAR_BUILD_TESTS=OFF -DQUELMAR_BUILD_BENCH=OFF
cmake --build build --parallel "$(nproc)" --target quelmar quelmar-sim
exec build/src/quelmar-sim
