#!/usr/bin/env bash
# Installs the Debian packages that Quelmar needs, and does nothing when they
# are all present already.
#
#   scripts/install-deps.sh run    what building and running the programs needs
#   scripts/install-deps.sh        that, and what the tests, benchmarks,
#                                  sanitizer and fuzz builds, the package test
#                                  and the screenshots need; also makes the
#                                  decimal-comma locale the suite runs under
set -euo pipefail

run_packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-charts-dev libqt6opengl6-dev libhidapi-dev libudev-dev
  libqt6sql6-sqlite libqt6sql6-psql
  fonts-noto-cjk
)
test_packages=(
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth xdotool x11-utils
  clang libclang-rt-dev lld
  dpkg-dev file appstream desktop-file-utils
  man-db groff-base
  locales
  postgresql
  poppler-utils
)

case "${1:-all}" in
  run) packages=("${run_packages[@]}") ;;
  all) packages=("${run_packages[@]}" "${test_packages[@]}") ;;
  *) echo "usage: $0 [run]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The suite runs once under a locale whose decimal separator is a comma.
if [ "${1:-all}" = all ] && ! locale -a 2>/dev/null | grep -qix 'de_DE.utf-\?8'; then
  localedef -i de_DE -f UTF-8 de_DE.UTF-8
fi
