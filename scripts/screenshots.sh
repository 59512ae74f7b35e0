#!/usr/bin/env bash
# Remakes the README's pictures in docs/screenshots/ from the real program:
# builds quelmar-sim if needed, starts it on a private Xvfb screen, clicks
# through the chooser and the four tabs with xdotool and captures each
# window with ImageMagick's import.
# For a Debian 12 machine, as root: installs what is missing first.
#
#   scripts/screenshots.sh [--font POINTS] [--out DIR] [--build DIR]
#
# --font  shows the program with a desktop font of POINTS points instead of
#         Qt's own default, handed over as a Plasma desktop hands its font to
#         Qt programs (a kdeglobals file of its own); for looking at the
#         windows at large fonts, not for the README.
# --out   where the pictures go (default docs/screenshots).
# --build the build folder (default build).
set -euo pipefail
cd "$(dirname "$0")/.."

font=
out=docs/screenshots
build=build
while (($#)); do
  case $1 in
    --font) font=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    *) echo "usage: $0 [--font POINTS] [--out DIR] [--build DIR]" >&2; exit 2 ;;
  esac
done
[[ -z $font || $font =~ ^[0-9]+$ ]] || { echo "--font takes whole points" >&2; exit 2; }

scripts/install-deps.sh
if ! dpkg-query -W -f='${Status}' imagemagick 2>/dev/null | grep -q "install ok installed"; then
  echo "Installing: imagemagick"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends imagemagick
fi

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --parallel "$(nproc)" --target quelmar-sim

mkdir -p "$out"
tmp=$(mktemp -d)
# shellcheck source=private-x.sh
source scripts/private-x.sh
sim_pid=
cleanup() {
  local pid
  for pid in $sim_pid $xvfb_pid; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT # the EXIT trap runs on Ctrl+C and on kill too
trap 'exit 143' TERM

# Room for the windows at large fonts.
export PRIVATE_X_SCREEN=${PRIVATE_X_SCREEN:-1600x1200x24}
start_private_x "$tmp" || exit 1

# The same look wherever this runs: Qt's own style and fonts, no desktop
# theme, no scaling.
unset QT_QPA_PLATFORMTHEME QT_STYLE_OVERRIDE QT_SCALE_FACTOR QT_SCREEN_SCALE_FACTORS \
  QT_AUTO_SCREEN_SCALE_FACTOR QT_ENABLE_HIGHDPI_SCALING XDG_CURRENT_DESKTOP WAYLAND_DISPLAY
# A history of its own, so that the pictures show this run's entries only,
# and window places of its own, so that every window opens at its own size.
mkdir -p "$tmp/config"
export QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR=$tmp XDG_DATA_HOME=$tmp/data XDG_CONFIG_HOME=$tmp/config
if [[ -n $font ]]; then
  printf '[General]\nfont=Sans Serif,%s,-1,5,400,0,0,0,0,0,0,0,0,0,0,1\n' "$font" >"$tmp/config/kdeglobals"
  export QT_QPA_PLATFORMTHEME=kde KDE_SESSION_VERSION=5
fi
"$build/src/quelmar-sim" >"$tmp/sim.log" 2>&1 &
sim_pid=$!

# Prints the id of the visible window whose whole name matches $1,
# waiting up to 20 s.
wait_window() {
  local name=$1 id
  for _ in $(seq 200); do
    kill -0 "$sim_pid" 2>/dev/null || { cat "$tmp/sim.log" >&2; echo "quelmar-sim ended" >&2; exit 1; }
    id=$(xdotool search --onlyvisible --name "$name" 2>/dev/null | head -n 1) || true
    [[ -n $id ]] && { echo "$id"; return; }
    sleep 0.1
  done
  echo "no window named $name appeared" >&2
  exit 1
}

# Sets X, Y, WIDTH, HEIGHT to window $1's place on the screen; the window
# must lie on the screen whole to be captured.
geometry() {
  eval "$(xdotool getwindowgeometry --shell "$1")"
  local screen
  screen=$(xdpyinfo | awk '/dimensions:/ && !seen++ { print $2 }')
  if ((X + WIDTH > ${screen%x*} || Y + HEIGHT > ${screen#*x})); then
    echo "the window (${WIDTH}x${HEIGHT}) does not fit on the private screen (${screen})" >&2
    exit 1
  fi
}

# Captures window $1 (by the geometry last read) into $out/$2.png. -strip
# drops the time stamps, so an unchanged picture leaves an unchanged file.
capture() {
  sleep 1 # let the page finish painting and the simulated servo settle
  import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage -strip "$out/$2.png"
  echo "$out/$2.png (${WIDTH}x${HEIGHT})"
}

chooser=$(wait_window '^Quelmar$')
geometry "$chooser"
capture "$chooser" chooser
# The chooser's template is 249 dialog units high: the main window's
# template, 313 units, is this many pixels high.
template_h=$((HEIGHT * 313 / 249))

# Places to click are found from the templates (in dialog units), which grow
# with the font: the chooser is 343 x 249 units.
#
# "1.TEST MODE" (190,209 53x23) connects to the simulated programmer and opens
# the main window on its TEST page.
xdotool mousemove $((X + WIDTH * 433 / 686)) $((Y + HEIGHT * 441 / 498)) click 1
main=$(wait_window '^Quelmar \(simulated programmer\)$')
geometry "$main"
capture "$main" test

# The main window is its template with a menu bar above and a status bar
# below, about equally high.
bars=$((HEIGHT - template_h))
top=$((Y + bars / 2))
# Ctrl+1..4 select the pages, as a click on their tab does; a click on the
# status bar makes the window the active one, which takes them.
xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT - 3)) click 1
page() { xdotool key "ctrl+$1"; }
page 2
capture "$main" program
page 3
capture "$main" upgrade

# SCOPE samples as soon as it is selected. Its step generator, in Single
# mode, puts the goal on A (300), waits the 1 s dwell and steps to B (700):
# one run that ends when the servo has settled. Between two such runs
# PROGRAM's Stretch group writes a higher P(Run), so the second run answers
# the same step with another response; RUNS shows the two overlaid at their
# step, labelled #1 and #2, with their settings and figures in the table
# below. The page's controls sit in rows whose places are fractions of the
# template's height found from a capture at Qt's default font.
SCOPE_STEP_ROW_Y=746 SCOPE_STEP_X=580 SCOPE_RUNS_X=716
row_y=$((top + template_h * SCOPE_STEP_ROW_Y / 1000))
# PROGRAM's controls, in half dialog units of the window's template: the page
# lies at 7,19 in it (see the marks below for the same rule).
main_click() { xdotool mousemove $((X + WIDTH * $1 / 798)) $((top + template_h * $2 / 626)) click 1; }
scope_step() {
  xdotool mousemove $((X + WIDTH * SCOPE_STEP_X / 1000)) "$row_y" click 1
  sleep 3.5 # the dwell, the step and the settling
}
page 4
sleep 1
scope_step
# P(Run) from the servo's 30 to 200 (the edit at 172,206 25x12, the Stretch
# group's SET at 206,235 23x16), after a READ (271,266 35x17).
page 2
sleep 0.5
main_click 591 587 # READ
sleep 0.5
main_click 382 462 # P(Run)
xdotool key ctrl+a
xdotool type 200
main_click 448 524 # SET of Stretch
sleep 0.5
page 4
sleep 1
scope_step
xdotool mousemove $((X + WIDTH * SCOPE_RUNS_X / 1000)) "$row_y" click 1
capture "$main" scope

# The packet monitor (Ctrl+M) over SCOPE's sampling traffic.
xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT - 3)) click 1
xdotool key ctrl+m
monitor=$(wait_window '^Packet monitor$')
sleep 1
geometry "$monitor"
capture "$monitor" monitor

# PROGRAM after READ, a SET and a button that writes at once, with one end
# point moved and not written: its group is marked. READ is at 271,266 35x17
# in the page, the Max track bar at 20,125 86x14; the page lies at 7,19 in
# the window's template (coordinates below in half dialog units). A click
# on the track bar's right end moves Max up by a page step.
# No window manager: the monitor, opened last, lies over the main window.
xdotool windowunmap "$monitor"
xdotool windowraise "$main"
geometry "$main"
xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT - 3)) click 1
page 2
sleep 0.5
main_click 591 587 # READ
sleep 0.5
main_click 210 302
main_click 210 302
main_click 435 354 # SET of EPA (199,150 23x16)
sleep 0.5
main_click 187 88 # Direction (74,17 25x16), which writes at once
sleep 0.5
main_click 210 302
capture "$main" marks

# The history of what was read and written, and the comparison.
xdotool key ctrl+h
history=$(wait_window '^History$')
sleep 0.5
geometry "$history"
capture "$history" history
# The main window takes the keys again.
xdotool windowraise "$main"
geometry "$main"
xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT - 3)) click 1
xdotool key ctrl+shift+c
compare=$(wait_window '^Compare$')
sleep 0.5
geometry "$compare"
capture "$compare" compare
