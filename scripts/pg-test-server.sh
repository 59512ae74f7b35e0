#!/usr/bin/env bash
# A throwaway PostgreSQL cluster for the tests, in a folder of its own, on a
# loopback port, trusting local connections:
#
#   scripts/pg-test-server.sh DIR init      initdb and start; prints the URL
#   scripts/pg-test-server.sh DIR start     start again (same port)
#   scripts/pg-test-server.sh DIR kill      stop at once, as a crash would
#   scripts/pg-test-server.sh DIR stop      stop, and remove DIR
#
# As root the server runs as the postgres user (initdb refuses root).
# Exit status 77 from init when Debian's postgresql is not installed.
set -euo pipefail

dir=${1:?usage: $0 DIR init|start|kill|stop}
cmd=${2:?usage: $0 DIR init|start|kill|stop}

bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1 || true)
if [ -z "$bin" ] || [ ! -x "$bin/initdb" ] || [ ! -x "$bin/pg_ctl" ]; then
  echo "no PostgreSQL server binaries (Debian package postgresql)" >&2
  exit 77
fi

as=()
if [ "$(id -u)" = 0 ]; then
  as=(runuser -u postgres --)
fi

pg_ctl() {
  "${as[@]}" "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" "$@"
}

case "$cmd" in
  init)
    mkdir -p "$dir"
    if [ "$(id -u)" = 0 ]; then chown postgres: "$dir"; fi
    "${as[@]}" "$bin/initdb" -D "$dir/data" -A trust -U quelmar --no-sync -E UTF8 --locale=C >"$dir/initdb.log" 2>&1 ||
      { cat "$dir/initdb.log" >&2; exit 1; }
    # A free port: the first of a few random ones the server could take.
    for _ in $(seq 1 20); do
      port=$((20000 + RANDOM % 20000))
      printf '%s\n' "port = $port" "listen_addresses = '127.0.0.1'" "unix_socket_directories = '$dir'" \
        "fsync = off" "max_connections = 50" >>"$dir/data/postgresql.auto.conf"
      if pg_ctl -w -t 30 start >/dev/null 2>&1; then
        echo "$port" >"$dir/port"
        echo "postgresql://quelmar@127.0.0.1:$port/postgres"
        exit 0
      fi
      sed -i '/^port = /d' "$dir/data/postgresql.auto.conf"
    done
    cat "$dir/server.log" >&2
    exit 1
    ;;
  start) pg_ctl -w -t 30 start >/dev/null ;;
  kill) pg_ctl -m immediate stop >/dev/null ;;
  stop)
    pg_ctl -m fast stop >/dev/null 2>&1 || pg_ctl -m immediate stop >/dev/null 2>&1 || true
    rm -rf "$dir"
    ;;
  *) echo "usage: $0 DIR init|start|kill|stop" >&2; exit 2 ;;
esac
