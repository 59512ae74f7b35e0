#!/usr/bin/env bash
# Smoke test of the real program in a real window: starts quelmar-sim on an X
# server of its own, waits for the mode chooser, checks that it is the
# borderless window the size of its template, presses its Exit button with
# the mouse and checks that the program then ends by itself with exit code 0.
#
#   smoke_sim.sh PATH/TO/quelmar-sim
#
# Needs Xvfb, xdpyinfo and xdotool; exits 77 (skipped) without them. Every
# wait has a deadline, and the X server and the program are always ended on
# the way out.
set -euo pipefail

sim=${1:?usage: smoke_sim.sh PATH/TO/quelmar-sim}
[[ -x $sim ]] || { echo "not an executable: $sim" >&2; exit 1; }
for tool in Xvfb xdpyinfo xdotool; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed" >&2; exit 77; }
done

# shellcheck source=../scripts/private-x.sh
source "$(dirname "$0")/../scripts/private-x.sh"

work=$(mktemp -d)
sim_pid=

cleanup() {
  local pid
  for pid in "$sim_pid" "$xvfb_pid"; do
    if [[ -n $pid ]] && kill -0 "$pid" 2>/dev/null; then
      kill "$pid" 2>/dev/null || true
      # Give it a moment, then make sure.
      for _ in 1 2 3 4 5 6 7 8 9 10; do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
      kill -9 "$pid" 2>/dev/null || true
      wait "$pid" 2>/dev/null || true
    fi
  done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT # the EXIT trap runs on Ctrl+C and on kill too
trap 'exit 143' TERM

fail() {
  echo "FAIL: $*" >&2
  if [[ -s $work/sim.log ]]; then
    echo "--- quelmar-sim output ---" >&2
    cat "$work/sim.log" >&2
  fi
  private_x_diagnostics "$work"
  exit 1
}

# Polls `condition` every 0.1 s for at most `seconds`.
wait_for() {
  local seconds=$1
  shift
  local deadline=$((SECONDS + seconds))
  until "$@"; do
    ((SECONDS < deadline)) || return 1
    sleep 0.1
  done
}

# A screen of its own. A machine on which not even xdpyinfo can reach a fresh
# Xvfb cannot host this test at all: that is a skip, not a failure.
start_private_x "$work" || { echo "SKIP: no usable X server on this machine" >&2; exit 77; }
# The program sees this display only, and no session bus: it stays off the
# desktop's D-Bus (if there is one) altogether.
unset XAUTHORITY WAYLAND_DISPLAY
export QT_QPA_PLATFORM=xcb
export DBUS_SESSION_BUS_ADDRESS=disabled:
# Its history and window places in folders of its own, not the user's.
export XDG_DATA_HOME=$work/data XDG_CONFIG_HOME=$work/config
echo "X server on $DISPLAY"

started=$SECONDS
"$sim" >"$work/sim.log" 2>&1 &
sim_pid=$!

# The chooser is the only visible window called "Quelmar"; the main window
# stays hidden until a mode is chosen.
window=
find_chooser() {
  kill -0 "$sim_pid" 2>/dev/null || return 0
  window=$(timeout 5 xdotool search --onlyvisible --name '^Quelmar$' 2>/dev/null | head -n 1) || true
  [[ -n $window ]]
}
wait_for 15 find_chooser || fail "no visible window named Quelmar within 15 s"
kill -0 "$sim_pid" 2>/dev/null || fail "quelmar-sim ended before showing its window"
echo "chooser window $window after $((SECONDS - started)) s"

eval "$(timeout 5 xdotool getwindowgeometry --shell "$window")"
# The chooser is its 343x249 template in dialog units, which follow the
# desktop font: at least a pixel a unit.
((${WIDTH:-0} >= 343 && ${HEIGHT:-0} >= 249)) || fail "chooser is ${WIDTH:-?}x${HEIGHT:-?}, smaller than its template"

# The close command is ignored by design; Exit is the way out. Its centre:
# template 305,209 36x23, that is 323/343 across and 220.5/249 down.
timeout 5 xdotool mousemove --window "$window" $((WIDTH * 323 / 343)) $((HEIGHT * 441 / 498)) click 1 ||
  fail "xdotool could not click Exit"

ended() { ! kill -0 "$sim_pid" 2>/dev/null; }
wait_for 5 ended || fail "quelmar-sim still runs 5 s after Exit"
status=0
wait "$sim_pid" || status=$?
sim_pid=
((status == 0)) || fail "quelmar-sim ended with exit code $status"
echo "PASS: chooser ${WIDTH}x${HEIGHT}, Exit ended quelmar-sim with exit code 0"
