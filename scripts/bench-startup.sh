#!/usr/bin/env bash
# Start-up: the time from exec to the X server's MapNotify of the first
# window (for quelmar-sim its mode chooser), on a private Xvfb screen, for
# quelmar-sim and two reference windows built from the same Qt: a bare
# QMainWindow and one with a menu, a label and a status bar. Each round runs
# the three once, in an order that rotates from round to round, so that
# whatever else the machine does falls on all three alike; the figures are
# the medians, and the ratios against the reference windows. The goal:
# quelmar-sim at most 1.3 times the window with a menu, a label and a status
# bar. Measured by bench/mapwait, an X client that waits for the MapNotify
# event (no polling).
#
#   scripts/bench-startup.sh [BUILD_DIR] [ROUNDS]   (default build, 24)
#
# BUILD_DIR needs quelmar-sim and the benchmarks (-DQUELMAR_BUILD_BENCH=ON).
# The programs keep their settings and history in a folder of the run's own.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
rounds=${2:-24}

sim=$build/src/quelmar-sim
window=$build/bench/startup_window
mapwait=$build/bench/mapwait
for f in "$sim" "$window" "$mapwait"; do
  [ -x "$f" ] || { echo "bench-startup: $f is not built (cmake --build $build)" >&2; exit 1; }
done

# shellcheck source=private-x.sh
source "$here/private-x.sh"
work=$(mktemp -d)
cleanup() {
  [ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT # the EXIT trap runs on Ctrl+C and on kill too
trap 'exit 143' TERM
start_private_x "$work" || exit 1
export QT_QPA_PLATFORM=xcb
export XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data XDG_STATE_HOME=$work/state XDG_CACHE_HOME=$work/cache

names=(sim bare menu)
declare -A command=([sim]="$sim" [bare]="$window bare" [menu]="$window menu")
declare -A times=()

run() { # NAME: one start, its figure appended to times[NAME]
  local ms
  # shellcheck disable=SC2086
  ms=$("$mapwait" 20000 ${command[$1]} 2>>"$work/errors") || { echo "bench-startup: $1 mapped no window" >&2; cat "$work/errors" >&2; exit 1; }
  times[$1]="${times[$1]:-} $ms"
}

# One start of each first: the history database made, the files in the
# page cache.
for name in "${names[@]}"; do run "$name"; done
times=()
for ((r = 0; r < rounds; r++)); do
  for ((i = 0; i < 3; i++)); do
    run "${names[$(((r + i) % 3))]}"
  done
done

median() { tr ' ' '\n' <<<"$1" | sed '/^$/d' | sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
sim_ms=$(median "${times[sim]}")
bare_ms=$(median "${times[bare]}")
menu_ms=$(median "${times[menu]}")
echo "exec to the first window mapped, median of $rounds rotating rounds on Xvfb ($(nproc) cores, load $(cut -d' ' -f1 /proc/loadavg)):"
awk -v s="$sim_ms" -v b="$bare_ms" -v m="$menu_ms" 'BEGIN {
  printf "  quelmar-sim (the chooser)                         %7.1f ms\n", s
  printf "  bare QMainWindow                                  %7.1f ms  (quelmar-sim %.2fx)\n", b, s / b
  printf "  QMainWindow with a menu, a label and a status bar %7.1f ms  (quelmar-sim %.2fx; goal <= 1.3x: %s)\n", m, s / m, (s <= 1.3 * m) ? "met" : "MISSED"
}'
