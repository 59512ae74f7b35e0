# Sourced by the scripts that need a real X screen (the smoke test and the
# screenshot script): starts an Xvfb server of their own and waits until a
# plain X client can use it.
#
#   start_private_x WORKDIR
#
# On success sets and exports DISPLAY, sets xvfb_pid (the caller ends the
# server) and returns 0. Otherwise returns 1 after printing what is known
# about the failure to stderr; the server, if it still runs, is in xvfb_pid.
#
# The server picks a free display number itself (-displayfd), so that runs
# side by side never share a display. It listens on local sockets only, and
# with no clients but the caller's on a private screen it takes every local
# client (-ac): host-based access can refuse even local clients on machines
# whose network interfaces cannot be listed. No window manager runs, so
# windows sit at 0,0 without frames.

xvfb_pid=

# Prints the server's log, whether it still runs and its socket directory.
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
    ls -la /tmp/.X11-unix 2>&1 || true
  } >&2
}

start_private_x() {
  local work=$1 deadline probe
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -ac \
    3>"$work/display" 2>"$work/xvfb.log" &
  xvfb_pid=$!

  deadline=$((SECONDS + 10))
  until [[ -s $work/display ]]; do
    if ! kill -0 "$xvfb_pid" 2>/dev/null || ((SECONDS >= deadline)); then
      echo "Xvfb did not report a display" >&2
      private_x_diagnostics "$work"
      return 1
    fi
    sleep 0.1
  done
  DISPLAY=":$(head -n 1 "$work/display" | tr -d '[:space:]')"
  export DISPLAY

  # The display number is written once the server listens; a first client
  # then proves that connections really go through.
  deadline=$((SECONDS + 10))
  until probe=$(timeout 5 xdpyinfo 2>&1 >/dev/null); do
    if ! kill -0 "$xvfb_pid" 2>/dev/null || ((SECONDS >= deadline)); then
      echo "no X client can connect to $DISPLAY: ${probe:-xdpyinfo failed}" >&2
      private_x_diagnostics "$work"
      return 1
    fi
    sleep 0.1
  done
}
