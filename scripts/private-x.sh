# Sourced by the scripts that need a real X screen (the smoke test and the
# screenshot script): starts an Xvfb server of their own and waits until a
# plain X client can use it.
#
#   start_private_x WORKDIR
#
# The screen is PRIVATE_X_SCREEN pixels (default 1024x768x24); the screenshot
# script asks for a larger one at large fonts.
#
# On success sets and exports DISPLAY, sets xvfb_pid (the caller ends the
# server) and returns 0. Otherwise returns 1 after printing what is known
# about the failure to stderr; the server, if it still runs, is in xvfb_pid.
#
# The server:
#   - takes a random display number from 1000 up, far from the ones desktops
#     and other test runs use (:0, :1, :99...), and another one if that is
#     taken; a server that cannot have every socket of its number ends at
#     once, so it never shares a number with another;
#   - listens on local sockets only and takes every local client (-ac):
#     host-based access can refuse even local clients on machines whose
#     network interfaces cannot be listed;
#   - does not reset when its last client leaves (-noreset), so the check
#     below cannot make the next client meet a server in the middle of a
#     reset.
# No window manager runs, so windows sit at 0,0 without frames.

xvfb_pid=

# Prints the server's log, whether it still runs, the last client check and
# the socket directory.
private_x_diagnostics() {
  local work=$1
  {
    echo "--- Xvfb output ---"
    cat "$work/xvfb.log" 2>/dev/null || true
    if [[ -n $xvfb_pid ]] && kill -0 "$xvfb_pid" 2>/dev/null; then
      echo "Xvfb (pid $xvfb_pid) still runs"
    else
      echo "Xvfb is not running"
    fi
    [[ -s $work/probe.log ]] && { echo "--- xdpyinfo ---"; cat "$work/probe.log"; }
    ls -la /tmp/.X11-unix 2>&1 || true
  } >&2
}

# Polls `condition` every 0.1 s for up to 10 s while the server runs. 0 once
# it holds; 1 when the server has ended or the time is up.
private_x_await() {
  local deadline=$((SECONDS + 10))
  until "$@"; do
    kill -0 "$xvfb_pid" 2>/dev/null && ((SECONDS < deadline)) || return 1
    sleep 0.1
  done
}

start_private_x() {
  local work=$1 attempt
  private_x_reported() { [[ -s $work/display ]]; }
  private_x_answers() { timeout 5 xdpyinfo >/dev/null 2>"$work/probe.log"; }

  for attempt in 1 2 3 4 5; do
    : >"$work/display"
    # The number is written to fd 3 once the server listens.
    Xvfb ":$((1000 + RANDOM % 29000))" -displayfd 3 -screen 0 "${PRIVATE_X_SCREEN:-1024x768x24}" -nolisten tcp -ac -noreset \
      3>"$work/display" 2>"$work/xvfb.log" &
    xvfb_pid=$!
    private_x_await private_x_reported && break
    # Ended at once: the number is taken, so try another. Alive but silent:
    # something else is wrong.
    kill -0 "$xvfb_pid" 2>/dev/null && break
  done
  if ! private_x_reported; then
    echo "Xvfb did not report a display (attempt $attempt)" >&2
    private_x_diagnostics "$work"
    return 1
  fi
  DISPLAY=":$(head -n 1 "$work/display" | tr -d '[:space:]')"
  export DISPLAY

  if ! private_x_await private_x_answers; then
    echo "no X client can connect to $DISPLAY" >&2
    private_x_diagnostics "$work"
    return 1
  fi
}
