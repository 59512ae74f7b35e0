#!/usr/bin/env bash
# quelmar-cli as a process: exit statuses, help and version, the simulated
# programmer (--sim), output that cannot be written (a full device, a file
# size limit), the file from standard input, the simulated programmer's own
# history, Ctrl+C ending batch and monitor with their output, no colour into
# a pipe, `check --report`, and what the program links (Qt Core and Gui, no
# Widgets; hidapi only when built with it).
#
# Usage: cli_process.sh QUELMAR_CLI VERSION WITH_HIDAPI(0|1)
# Ends with "N passed, N failed".
set -uo pipefail

cli=$1
version=$2
with_hidapi=$3
tmp=$(mktemp -d)
pid= # the program running in the background, if one does
trap '[ -n "$pid" ] && kill -9 "$pid" 2>/dev/null; rm -rf "$tmp"' EXIT
trap 'exit 130' INT # the EXIT trap runs on Ctrl+C and on kill too
trap 'exit 143' TERM
# The history and the simulated servo's state go to folders of the test's own.
export XDG_DATA_HOME=$tmp/data
export XDG_STATE_HOME=$tmp/state
export XDG_CONFIG_HOME=$tmp/config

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

# Runs quelmar-cli ARGS...; leaves its status in $status, its output in
# $tmp/out and $tmp/err.
run() {
  "$cli" "$@" >"$tmp/out" 2>"$tmp/err" </dev/null
  status=$?
}
status_is() { [[ $status == "$1" ]] || { echo "  status $status, expected $1; stderr: $(cat "$tmp/err")" >&2; return 1; }; }
out_is() { [[ $(cat "$tmp/out") == "$1" ]] || { echo "  stdout: $(cat "$tmp/out")" >&2; return 1; }; }
err_has() { grep -qF -- "$1" "$tmp/err" || { echo "  stderr lacks '$1': $(cat "$tmp/err")" >&2; return 1; }; }
out_empty() { [[ ! -s $tmp/out ]] || { echo "  stdout not empty: $(cat "$tmp/out")" >&2; return 1; }; }

# --- help and version ------------------------------------------------------

run --version
check "--version" status_is 0
check "--version text" out_is "quelmar-cli $version"

run --help
check "--help" status_is 0
commands=(ping info read write get set pulse goal monitor trace batch)
for c in "${commands[@]}"; do
  check "--help lists $c" grep -qE "^  $c " "$tmp/out"
done
for c in "${commands[@]}"; do
  run "$c" --help
  check "$c --help" status_is 0
  check "$c --help usage" grep -qF "Usage: quelmar-cli [--sim] [--sim-reset] [--timeout MS] $c" "$tmp/out"
done

# --- bad usage: status 2, a message, nothing on stdout ----------------------

for args in "frobnicate" "--frob ping" "--sim read --frob" "--sim pulse 99" "--sim write $tmp/none.dat" \
            "--sim goal" "--sim --timeout -5 ping" ""; do
  # shellcheck disable=SC2086
  run $args
  check "'$args' is bad usage" status_is 2
  check "'$args' says why" err_has "quelmar-cli: "
  check "'$args' prints no data" out_empty
done

# --- on the simulated programmer ---------------------------------------------

run --sim ping
check "--sim ping" status_is 0
check "--sim ping text" out_is "servo answered, id 1"

run --sim read -o "$tmp/servo.dat"
check "--sim read -o" status_is 0
check "the .dat has 50 bytes" test "$(stat -c %s "$tmp/servo.dat")" = 50
run --sim write "$tmp/servo.dat" --verify
check "--sim write --verify" status_is 0
check "--sim write text" out_is "wrote 0x08..0x2C (37 bytes), verified"

run --sim read --json
check "--sim read --json" status_is 0
check "--sim read --json shape" grep -qF '"format": "quelmar-settings"' "$tmp/out"

run --sim get max_pulse
check "--sim get" out_is "2100 µs"

# The file from standard input.
printf 'dead_band = 4\n' | "$cli" --sim write - >"$tmp/out" 2>"$tmp/err"
status=$?
check "write - from a pipe" status_is 0
check "write - text" out_is "wrote 0x08..0x2C (37 bytes)"

# An empty settings file is refused before the programmer is opened.
: >"$tmp/empty.txt"
run --sim batch "$tmp/empty.txt"
check "batch of an empty file" status_is 2
check "batch of an empty file says so" err_has "empty.txt: empty"

# The simulated programmer keeps a history of its own.
run --sim history list
check "--sim keeps its history apart" test -s "$tmp/out"
check "--sim history lists its reads" grep -q "	read	" "$tmp/out"
check "--sim leaves the real history alone" test ! -e "$XDG_DATA_HOME/quelmar/history.sqlite"

# --- the simulated programmer's link timing -----------------------------------

run --help
check "--help has --sim-link" grep -qE '^  --sim-link NAME +The simulated programmer.s USB timing' "$tmp/out"
run --sim-link usb-full-speed ping
check "--sim-link unknown" status_is 2
check "--sim-link unknown says which there are" err_has "quelmar-cli: --sim-link: unknown link 'usb-full-speed'; the simulated links are fast, usb-low-speed, usb-low-speed-20"
check "--sim-link unknown prints no data" out_empty
for link in fast usb-low-speed usb-low-speed-20; do
  run --sim-link "$link" ping
  check "--sim-link $link ping" out_is "servo answered, id 1"
done
# The default is the real box's timing: asked for 200 samples a second for
# 0.2 s, the monitor gets no more than a 16 ms read allows (13), never 40.
run --sim-reset
run --sim monitor --duration 0.2 --rate 200 --csv
check "--sim monitor at usb-low-speed" status_is 0
rows_at_most() { local n; n=$(($(wc -l <"$tmp/out") - 1)); ((n >= 1 && n <= $1)) || { echo "  $n rows" >&2; return 1; }; }
check "--sim reads at the low-speed link's rate" rows_at_most 14

# --- the simulated servo between runs -----------------------------------------

# A goal written by one run is where the next one finds the servo: on its way
# from the centre or already there, however long the next run took to start
# (the servo moves in real time between the runs), never back at the centre
# nor moving away from the goal.
run --sim-reset
check "--sim-reset alone" status_is 0
run --sim goal 700
check "--sim goal" status_is 0
run --sim monitor --duration 0.3 --rate 50 --csv
check "--sim monitor after goal" status_is 0
moved() {
  awk -F, 'NR > 1 { sub("\r", ""); if (NR == 2) first = $3; if (NR > 2 && $3 + 1 < last) back = 1; last = $3; goal = $2 }
           END { ok = goal == 700 && first > 511 && !back && last >= 695
                 if (!ok) print "  goal " goal ", first " first ", last " last " (back " back + 0 ")" > "/dev/stderr"; exit !ok }' "$tmp/out"
}
check "goal, then monitor shows the move" moved

# A switch set by one run lets the next change what it guards.
run --sim set speed 60
check "set speed while speed_enable is off" status_is 1
run --sim set speed_enable on
check "set speed_enable on" status_is 0
run --sim set speed 60
check "set speed after speed_enable on" status_is 0
run --sim get speed
check "the speed is kept" out_is "60.0% (614 counts)"

# pulse says what it did, and that the pulse outlives the command.
run --sim pulse 1800
check "--sim pulse" status_is 0
check "pulse says it keeps running" grep -qF "pulse generation at 1800 µs, period 20000 µs: started; it keeps running after this command ends" "$tmp/out"

# --sim-reset: the factory servo at the centre again.
run --sim-reset get speed_enable
check "--sim-reset with a command" out_is "off"
run --sim monitor --duration 0.05 --rate 40 --csv
check "after --sim-reset, at rest at the centre" grep -qE '^0\.0[0-9]{5},511,511,0,' "$tmp/out"

# A damaged state: a warning and a fresh servo. A state that cannot be kept:
# a warning, the command's own result unchanged.
printf 'junk\n' >"$XDG_STATE_HOME/quelmar/simulated-servo"
run --sim ping
check "a damaged state still runs" status_is 0
check "a damaged state is reported" err_has "quelmar-cli: warning: the simulated servo's state in $XDG_STATE_HOME/quelmar/simulated-servo was not read"
: >"$tmp/not-a-folder"
XDG_STATE_HOME=$tmp/not-a-folder run --sim ping
check "a state that cannot be kept keeps the status" status_is 0
check "a state that cannot be kept is reported" err_has "quelmar-cli: warning: the simulated servo's state was not kept: $tmp/not-a-folder/quelmar/simulated-servo"
run --sim-reset

# --- output that cannot be written: a message, the reason, status 1 ----------

"$cli" --sim read --json >/dev/full 2>"$tmp/err"
status=$?
check "read --json > /dev/full" status_is 1
check "read --json > /dev/full says why" err_has "quelmar-cli: cannot write standard output: No space left on device"

# No file may grow: the limit a full disk sets, without the signal. The
# messages go through a pipe, which the limit does not stop.
full() { (trap '' XFSZ; ulimit -f 0; exec "$cli" "$@") 2>&1 >"$tmp/full.out" | cat >"$tmp/err"; status=${PIPESTATUS[0]}; }
cp "$tmp/servo.dat" "$tmp/kept.dat"
full --sim read --text
check "read --text into a full file" status_is 1
check "read --text into a full file says why" err_has "quelmar-cli: cannot write standard output: File too large"
full --sim read -o "$tmp/kept.dat"
check "read -o onto a full disk" status_is 1
check "read -o onto a full disk says why" err_has "read: cannot write $tmp/kept.dat: File too large"
check "read -o onto a full disk keeps the old file" cmp -s "$tmp/servo.dat" "$tmp/kept.dat"

# Under a locale with a decimal comma, numbers keep their point.
if locale -a 2>/dev/null | grep -qix 'de_DE.utf-\?8'; then
  LC_ALL=de_DE.UTF-8 "$cli" --sim monitor --duration 0.05 --rate 40 --csv >"$tmp/out" 2>"$tmp/err"
  check "monitor under de_DE" grep -qE '^0\.0[0-9]{5},511,511,0,24'$'\r''$' "$tmp/out"
  LC_ALL=de_DE.UTF-8 "$cli" --sim get centre_angle >"$tmp/out" 2>"$tmp/err"
  check "get under de_DE" out_is "50.0% (511 counts, 99.9°)"
fi

# --- the health check's report ---------------------------------------------

# With no display: the report is drawn on the offscreen platform. A check of
# the simulated servo in real time (about 12 s). Under AddressSanitizer the
# leak check at this process's exit is left out: LeakSanitizer's own tracer
# crashes now and then while it stops this program's threads ("Tracer caught
# signal 11"), which is no finding about the program; the report's drawing
# is leak-checked in-process by the report's own tests (test_report).
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" \
  "$cli" --sim-reset check --report "$tmp/check.pdf" >"$tmp/out" 2>"$tmp/err" </dev/null
status=$?
check "check --report" status_is 0
check "check --report writes a PDF" bash -c "head -c 5 '$tmp/check.pdf' | grep -q '%PDF-'"
if command -v pdftotext >/dev/null; then
  check "the PDF holds the verdict" bash -c "pdftotext '$tmp/check.pdf' - | grep -q 'Servo health check: PASS'"
else
  echo "SKIP: the PDF's text (pdftotext is not installed: package poppler-utils)"
fi
run --sim check --report "$tmp/check.txt"
check "check --report of another kind" status_is 2
check "check --report says which" err_has "a report is a .pdf or an .html file"

# --- Ctrl+C ---------------------------------------------------------------

# batch on the simulated programmer, whose servo never leaves: one servo,
# then the end, and it says so.
run --sim batch "$tmp/servo.dat" --verify
check "batch --sim ends after one servo" status_is 0
check "batch --sim lines" out_is $'1 OK\n1 servo: 1 OK, 0 FAIL'
check "batch --sim says why" err_has "the simulated servo never leaves the programmer"

# With --count, one fresh simulated servo after another; SIGINT ends it with
# the summary and the stop's status, whenever it comes. Into a file: no
# colour codes.
"$cli" --sim batch "$tmp/servo.dat" --verify --count 1000000 >"$tmp/out" 2>"$tmp/err" &
pid=$!
for _ in $(seq 300); do
  grep -q "^2 " "$tmp/out" 2>/dev/null && break
  sleep 0.1
done
kill -INT "$pid"
wait "$pid"
status=$?
pid=
check "batch after Ctrl+C" status_is 130
check "batch ends with its summary" bash -c "tail -n 1 '$tmp/out' | grep -q '^[0-9]* servos: '"
check "batch prints no escape codes into a file" bash -c "! grep -q $'\e' '$tmp/out'"

"$cli" --sim monitor --rate 20 >"$tmp/out" 2>"$tmp/err" &
pid=$!
for _ in $(seq 300); do
  [ "$(wc -l <"$tmp/out")" -ge 3 ] && break
  sleep 0.1
done
kill -INT "$pid"
wait "$pid"
status=$?
pid=
check "monitor after Ctrl+C" status_is 0
check "monitor printed samples" test "$(wc -l <"$tmp/out")" -ge 3

# --- what it links --------------------------------------------------------

needed=$(readelf -d "$cli" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
check "links Qt Core" grep -q '^libQt6Core' <<<"$needed"
check "links no Qt Widgets" bash -c "! grep -qE '^libQt6Widgets' <<<'$needed'"
if [[ $with_hidapi == 1 ]]; then
  check "links hidapi" grep -q '^libhidapi' <<<"$needed"
else
  check "links no hidapi" bash -c "! grep -q '^libhidapi' <<<'$needed'"
  run ping
  check "without hidapi, the real programmer is not reached" status_is 1
  check "without hidapi, says to use --sim" err_has "use --sim"
fi

echo "$passed passed, $failed failed"
((failed == 0))
