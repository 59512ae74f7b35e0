#!/usr/bin/env bash
# Checks every project #include under src/ and sim/ against the folder's
# README: its "May depend on:" paragraph names the folders it may include
# from (src/NAME, sim/, or "everything under src/"), and an optional
# "Never includes:" line names headers it must not include even so.
# Prints each offending include and exits 1 when there is one.
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root"

folders=$(ls -d src/*/ sim/ | sed 's:/$::')
status=0

# The README paragraph that starts at $2 ("May depend on:"), as one line.
paragraph() {
  awk -v key="$2" 'index($0, key) {p = 1; $0 = substr($0, index($0, key))} p && /^$/ {exit} p {printf "%s ", $0}' "$1"
}

for folder in $folders; do
  readme=$folder/README.md
  if [ ! -f "$readme" ]; then
    echo "$folder: no README.md"
    status=1
    continue
  fi
  rule=$(paragraph "$readme" "May depend on:")
  if [ -z "$rule" ]; then
    echo "$readme: no \"May depend on:\" line"
    status=1
    continue
  fi
  never=$(paragraph "$readme" "Never includes:" | sed 's/^Never includes://')
  if [[ $rule == *"everything under src/"* ]]; then
    allowed=$folders
  else
    allowed="$folder $( (grep -o 'src/[a-z]\+\|sim/' <<<"$rule" || true) | sed 's:/$::' | sort -u)"
  fi
  while IFS=: read -r file line include; do
    header=$(sed -E 's/.*#include[[:space:]]*"([^"]+)".*/\1/' <<<"$include")
    top=${header%%/*}
    [ "$top" = "$header" ] && continue # a header beside the file
    case $top in
      sim) target=sim ;;
      *) target=src/$top ;;
    esac
    [ -d "$target" ] || continue # not a project folder
    if ! grep -qw -- "$target" <<<"$allowed"; then
      echo "$file:$line: includes $header, but $readme does not allow $target"
      status=1
    fi
    for banned in $never; do
      banned=${banned%[.,;]}
      if [ "$header" = "$banned" ]; then
        echo "$file:$line: includes $header, which $readme rules out"
        status=1
      fi
    done
  done < <(grep -rn --include='*.cpp' --include='*.h' '^[[:space:]]*#include[[:space:]]*"' "$folder" || true)
done

if [ $status -eq 0 ]; then
  echo "every include follows its folder's README"
fi
exit $status
