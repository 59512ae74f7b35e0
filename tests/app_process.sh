#!/usr/bin/env bash
# quelmar and quelmar-sim as processes: --help and --version print and end
# the program without a window system; an argument the program does not know
# is refused with exit status 2; help that cannot be written is exit 1.
#
# Usage: app_process.sh QUELMAR QUELMAR_SIM VERSION
# Ends with "N passed, N failed".
set -uo pipefail

version=$3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

passed=0
failed=0
check() { # NAME, then a command that must succeed
  local name=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAIL: $name" >&2
  fi
}

# Runs PROGRAM ARGS... with at most 20 s; $status, $tmp/out, $tmp/err.
run() {
  timeout 20 "$@" >"$tmp/out" 2>"$tmp/err" </dev/null
  status=$?
}
status_is() { [[ $status == "$1" ]] || { echo "  status $status, expected $1; stderr: $(cat "$tmp/err")" >&2; return 1; }; }
out_is() { [[ $(cat "$tmp/out") == "$1" ]] || { echo "  stdout: $(cat "$tmp/out")" >&2; return 1; }; }
empty() { [[ ! -s $1 ]] || { echo "  $1 not empty: $(cat "$1")" >&2; return 1; }; }

for program in "$1" "$2"; do
  name=$(basename "$program")
  # No display at all: the information options never reach the window system.
  for args in "--version" "-h" "--help" "-platform offscreen --version"; do
    # shellcheck disable=SC2086
    run env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$program" $args
    check "$name $args" status_is 0
    check "$name $args: stderr" empty "$tmp/err"
    if [[ $args == *version ]]; then
      check "$name $args text" out_is "$name $version"
    else
      usage="Usage: $name [--help | --version]"
      [[ $name == quelmar-sim ]] && usage="Usage: $name [--sim-servo NAME] [--sim-link NAME] [--help | --version]"
      check "$name $args usage" grep -qxF "$usage" "$tmp/out"
      check "$name $args options" grep -qE '^      --version +Print the version and exit\.$' "$tmp/out"
    fi
  done

  # An argument of its own it does not have: refused before any window.
  for arg in --frobnicate file.hex; do
    run env QT_QPA_PLATFORM=offscreen "$program" "$arg"
    check "$name $arg" status_is 2
    check "$name $arg: message" grep -qxF "$name: unknown argument '$arg'" "$tmp/err"
    check "$name $arg: hint" grep -qxF "Try '$name --help'." "$tmp/err"
    check "$name $arg: no output" empty "$tmp/out"
  done

  # The simulated servo by name; one it does not know is refused before any
  # window, with the names it knows.
  if [[ $name == quelmar-sim ]]; then
    run env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$program" --help
    check "$name --help has --sim-servo" grep -qE '^      --sim-servo NAME +Wear the simulated servo \(default healthy\):$' "$tmp/out"
    check "$name --help lists the simulated servos" bash -c "tr -s ' \n' ' ' <'$tmp/out' | grep -qF 'healthy, worn-deadband, worn-slow, worn-overshoot, worn-gear, worn-stall, worn-drift.'"
    for args in "--sim-servo worn-rusty" "--sim-servo=worn-rusty"; do
      # shellcheck disable=SC2086
      run env QT_QPA_PLATFORM=offscreen "$program" $args
      check "$name $args" status_is 2
      check "$name $args: message" grep -qF "$name: --sim-servo: unknown simulated servo 'worn-rusty'; the simulated servos are healthy, worn-deadband" "$tmp/err"
    done
    run env QT_QPA_PLATFORM=offscreen "$program" --sim-servo
    check "$name --sim-servo without NAME" status_is 2
    # The link's timing by name, the same way.
    run env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$program" --help
    check "$name --help has --sim-link" grep -qE '^      --sim-link NAME +The simulated programmer.s USB timing \(default$' "$tmp/out"
    for args in "--sim-link usb-full-speed" "--sim-link=usb-full-speed" "--sim-servo worn-gear --sim-link usb-full-speed"; do
      # shellcheck disable=SC2086
      run env QT_QPA_PLATFORM=offscreen "$program" $args
      check "$name $args" status_is 2
      check "$name $args: message" grep -qxF "$name: --sim-link: unknown link 'usb-full-speed'; the simulated links are fast, usb-low-speed, usb-low-speed-20" "$tmp/err"
    done
    run env QT_QPA_PLATFORM=offscreen "$program" --sim-link
    check "$name --sim-link without NAME" status_is 2
    run env QT_QPA_PLATFORM=offscreen "$program" --sim-servo worn-gear --frobnicate
    check "$name --sim-servo NAME, then another argument" status_is 2
    check "$name --sim-servo NAME, then another argument: message" grep -qxF "$name: unknown argument '--frobnicate'" "$tmp/err"
  fi

  # Help that cannot be written is an error with the reason.
  if [[ -w /dev/full ]]; then
    timeout 20 "$program" --help >/dev/full 2>"$tmp/err" </dev/null
    status=$?
    check "$name --help > /dev/full" status_is 1
    check "$name --help > /dev/full: reason" grep -qF "$name: cannot write standard output: No space left on device" "$tmp/err"
  fi
done

echo "$passed passed, $failed failed"
((failed == 0))
