#!/usr/bin/env bash
# Memory soak: the resident set size of the programs left running, sampled
# every minute, and its slope after the first minute (the least-squares
# line through the samples from minute 1 on). Goal: flat after the first
# minute.
#   1. quelmar-sim's program on SCOPE at Fastest with the packet monitor
#      open (bench/soak_scope, offscreen), for APP_MINUTES (default 30);
#   2. quelmar-cli --sim monitor --rate 200, for CLI_MINUTES (default 10).
# Each runs on the simulated programmer in real time, with its settings,
# history and simulated servo in a folder of the run's own.
#
#   scripts/bench-rss.sh [BUILD_DIR] [APP_MINUTES] [CLI_MINUTES]
#
# RSS_SAMPLE_S (default 60) sets the time between samples, for a quick look.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
app_minutes=${2:-30}
cli_minutes=${3:-10}
sample_s=${RSS_SAMPLE_S:-60}

soak=$build/bench/soak_scope
cli=$build/src/quelmar-cli
for f in "$soak" "$cli"; do
  [ -x "$f" ] || { echo "bench-rss: $f is not built (cmake --build $build)" >&2; exit 1; }
done

work=$(mktemp -d)
pid=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT # the EXIT trap runs on Ctrl+C and on kill too
trap 'exit 143' TERM
export XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data XDG_STATE_HOME=$work/state XDG_CACHE_HOME=$work/cache
export XDG_RUNTIME_DIR=$work/runtime
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

rss_kib() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status"; }

# NAME MINUTES: samples the program running as $pid, prints the samples and
# the slope, and ends it.
soak() {
  local name=$1 minutes=$2 samples=() t
  samples+=("$(rss_kib "$pid")")
  for ((t = 1; t <= minutes; t++)); do
    sleep "$sample_s"
    kill -0 "$pid" 2>/dev/null || { echo "bench-rss: $name ended during the soak" >&2; exit 1; }
    samples+=("$(rss_kib "$pid")")
  done
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  pid=
  printf '%s\n' "${samples[@]}" | awk -v name="$name" -v step="$sample_s" '
    { kib[NR - 1] = $1 }
    END {
      n = NR - 1
      printf "%s, RSS every %d s (MiB):", name, step
      for (i = 0; i <= n; i++) printf " %.1f", kib[i] / 1024
      printf "\n"
      if (n < 2) { printf "  too short for a slope after the first sample\n"; exit }
      # Least squares over samples 1..n, in MiB per minute.
      for (i = 1; i <= n; i++) { x = i * step / 60; y = kib[i] / 1024; sx += x; sy += y; sxx += x * x; sxy += x * y; m++ }
      slope = (m * sxy - sx * sy) / (m * sxx - sx * sx)
      printf "  slope after the first sample: %+.3f MiB/min (%+.1f KiB/min)\n", slope, slope * 1024
    }'
}

QT_QPA_PLATFORM=offscreen "$soak" >"$work/soak.out" 2>"$work/soak.err" &
pid=$!
for _ in $(seq 300); do
  grep -q '^ready' "$work/soak.out" 2>/dev/null && break
  kill -0 "$pid" 2>/dev/null || { cat "$work/soak.err" >&2; exit 1; }
  sleep 0.1
done
grep -q '^ready' "$work/soak.out" || { echo "bench-rss: soak_scope did not get ready" >&2; exit 1; }
soak "quelmar-sim on SCOPE at Fastest, packet monitor open" "$app_minutes"

"$cli" --sim monitor --rate 200 >/dev/null 2>"$work/cli.err" &
pid=$!
sleep 1
soak "quelmar-cli --sim monitor --rate 200" "$cli_minutes"
