#!/bin/bash
# quelmar-cli history list --json over a generated history: wall time and peak
# memory (/usr/bin/time -v) at 1,000 and at N entries (default 100,000), and
# the time an entry from the difference. Needs sqlite3.
#
#   bench/history_list.sh build/src/quelmar-cli [N]
set -euo pipefail
cli=${1:?usage: $0 QUELMAR-CLI [ENTRIES]}
entries=${2:-100000}
command -v sqlite3 >/dev/null || { echo "sqlite3 is not installed" >&2; exit 77; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# A history of `count` entries in its own data folder: one made by the
# program itself (its schema), the rest inserted at once, every other a write.
make_history() {
  local dir=$1 count=$2
  mkdir -p "$dir"
  XDG_DATA_HOME=$dir XDG_STATE_HOME=$dir XDG_CONFIG_HOME=$dir "$cli" --sim --sim-reset set dead_band 3 >/dev/null
  sqlite3 "$dir/quelmar/history-simulated.sqlite" >/dev/null <<SQL
BEGIN;
INSERT INTO entries (uuid, time_ms, kind, station, program, source, image, report)
  WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < $count)
  SELECT lower(hex(randomblob(16))), 1741944413123 + i * 1000, 1 + (i % 2), 'station-a', 'quelmar-cli',
         'quelmar-cli set dead_band ' || (i % 5), randomblob(50), NULL FROM c;
INSERT INTO writes (uuid, n, address, bytes, outcome)
  SELECT uuid, 0, 9, randomblob(1), 'ok' FROM entries WHERE kind = 2 AND station = 'station-a';
COMMIT;
PRAGMA wal_checkpoint(TRUNCATE);
SQL
}

# Seconds and peak kilobytes of one list, the best of three.
measure() {
  local dir=$1 best_s="" best_kb=""
  for _ in 1 2 3; do
    XDG_DATA_HOME=$dir XDG_STATE_HOME=$dir XDG_CONFIG_HOME=$dir /usr/bin/time -v \
      "$cli" --sim history list --json >/dev/null 2>"$tmp/time"
    local s kb
    s=$(awk -F': ' '/Elapsed \(wall clock\)/ {n = split($2, p, ":"); print (n == 3 ? p[1] * 3600 + p[2] * 60 + p[3] : p[1] * 60 + p[2])}' "$tmp/time")
    kb=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$tmp/time")
    if [[ -z $best_s ]] || awk "BEGIN {exit !($s < $best_s)}"; then best_s=$s; fi
    if [[ -z $best_kb ]] || (( kb > best_kb )); then best_kb=$kb; fi
  done
  echo "$best_s $best_kb"
}

make_history "$tmp/small" 1000
make_history "$tmp/large" "$entries"
read -r small_s small_kb < <(measure "$tmp/small")
read -r large_s large_kb < <(measure "$tmp/large")
echo "1000 entries: ${small_s} s, ${small_kb} KB peak"
echo "$entries entries: ${large_s} s, ${large_kb} KB peak"
awk "BEGIN {printf \"an entry: %.2f us; memory grew by %d KB\n\", ($large_s - $small_s) * 1e6 / ($entries - 1000), $large_kb - $small_kb}"
