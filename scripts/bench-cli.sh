#!/usr/bin/env bash
# quelmar-cli's cost as a whole process: `quelmar-cli --sim read --json`
# (start-up, the simulated programmer, packet mode, one 50-byte read, the
# JSON) against `quelmar-cli --version` (start-up alone), RUNS times each,
# interleaved after one warm-up run of each. Prints both medians and their
# ratio, and exits 1 when the ratio is above BOUND.
#
# Usage: scripts/bench-cli.sh [QUELMAR_CLI] [RUNS] [BOUND]
#   defaults: build/src/quelmar-cli, 20 runs, a bound of 3
set -euo pipefail
export LC_ALL=C

cli=${1:-build/src/quelmar-cli}
# The simulated reads' history and the simulated servo's state go to a
# folder of the benchmark's own.
data=$(mktemp -d)
trap 'rm -rf "$data"' EXIT
trap 'exit 130' INT # the EXIT trap runs on Ctrl+C and on kill too
trap 'exit 143' TERM
export XDG_DATA_HOME=$data XDG_STATE_HOME=$data/state
runs=${2:-20}
bound=${3:-3}
[[ -x $cli ]] || { echo "no program at $cli: build the quelmar-cli target first" >&2; exit 2; }

# Wall time of one run in microseconds; its output is thrown away, and a
# failed run stops the benchmark.
run_us() {
  local start=$EPOCHREALTIME
  "$cli" "$@" >/dev/null 2>&1 || { echo "quelmar-cli $* failed" >&2; exit 2; }
  local end=$EPOCHREALTIME
  echo $(((10#${end/./} - 10#${start/./})))
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

run_us --version >/dev/null
run_us --sim read --json >/dev/null
version_us=()
read_us=()
for ((i = 0; i < runs; i++)); do
  version_us+=("$(run_us --version)")
  read_us+=("$(run_us --sim read --json)")
done

version_median=$(printf '%s\n' "${version_us[@]}" | median)
read_median=$(printf '%s\n' "${read_us[@]}" | median)
ratio=$(awk -v a="$read_median" -v b="$version_median" 'BEGIN { printf "%.2f", a / b }')
printf 'quelmar-cli --version            median %7.2f ms over %d runs\n' "$(awk -v u="$version_median" 'BEGIN { print u / 1000 }')" "$runs"
printf 'quelmar-cli --sim read --json    median %7.2f ms over %d runs\n' "$(awk -v u="$read_median" 'BEGIN { print u / 1000 }')" "$runs"
echo "ratio $ratio (bound $bound)"
awk -v r="$ratio" -v b="$bound" 'BEGIN { exit !(r <= b) }' || { echo "ratio above $bound" >&2; exit 1; }
