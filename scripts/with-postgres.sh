#!/usr/bin/env bash
# Runs COMMAND with a throwaway PostgreSQL cluster (scripts/pg-test-server.sh)
# and stops the cluster afterwards, whatever COMMAND did. COMMAND finds the
# server's URL in QUELMAR_TEST_PG_URL, and a way to stop and start it again in
# QUELMAR_TEST_PG_CONTROL ("<script> <folder>", then kill or start). Without
# the server binaries COMMAND runs without them and the tests that need the
# server say they are skipped.
#
#   scripts/with-postgres.sh COMMAND [ARG...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

dir=$(mktemp -d "${TMPDIR:-/tmp}/quelmar-pg-XXXXXX")
chmod 755 "$dir"
trap '"$here/pg-test-server.sh" "$dir/cluster" stop; rm -rf "$dir"' EXIT
trap 'exit 130' INT # the EXIT trap runs on Ctrl+C and on kill too
trap 'exit 143' TERM

status=0
url=$("$here/pg-test-server.sh" "$dir/cluster" init) || status=$?
if [ "$status" = 0 ]; then
  export QUELMAR_TEST_PG_URL=$url
  export QUELMAR_TEST_PG_CONTROL="$here/pg-test-server.sh $dir/cluster"
  echo "PostgreSQL for the tests at $url"
elif [ "$status" = 77 ]; then
  echo "no PostgreSQL server: its tests will say they are skipped" >&2
else
  echo "the PostgreSQL test server did not start" >&2
  exit 1
fi
"$@"
