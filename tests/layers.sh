#!/usr/bin/env bash
# Checks every project #include under src/ and sim/ against its folder's
# README. Every folder that holds source files (src/NAME, src/pages/NAME,
# sim/) has a README with exactly one "May depend on:" paragraph, which
# names the folders its files may include from (src/NAME, src/NAME/NAME,
# sim/, or "everything under src/"), each once; an optional "Never
# includes:" line, in the folder's README or a README above it, names
# headers it must not include even so. A folder without a README, without
# its rule or with two rules (or one that names a folder twice, as two
# rules run together do) is an error of its own.
# Prints each offence and exits 1 when there is one.
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root"

# Every folder below src/ and sim/ with a .cpp or .h file of its own.
folders=$(find src sim -type f \( -name '*.cpp' -o -name '*.h' \) -printf '%h\n' 2>/dev/null | sort -u)
status=0

# The README paragraph that starts at $2 ("May depend on:"), as one line.
paragraph() {
  awk -v key="$2" 'index($0, key) {p = 1; $0 = substr($0, index($0, key))} p && /^$/ {exit} p {printf "%s ", $0}' "$1"
}

# The folder an include names: the deepest project folder of its path
# ("pages/common/prompter.h" is src/pages/common), or nothing.
include_folder() {
  local dir=${1%/*}
  [ "$dir" = "$1" ] && return 0 # a header beside the file
  local base=src
  [ "${dir%%/*}" = sim ] && base=
  while [ -n "$dir" ]; do
    local target=${base:+$base/}$dir
    if [ -d "$target" ]; then
      echo "$target"
      return 0
    fi
    [ "${dir%/*}" = "$dir" ] && return 0
    dir=${dir%/*}
  done
}

for folder in $folders; do
  readme=$folder/README.md
  if [ ! -f "$readme" ]; then
    echo "$folder: no README.md"
    status=1
    continue
  fi
  rules=$(grep -c 'May depend on:' "$readme" || true)
  if [ "$rules" -eq 0 ]; then
    echo "$readme: no \"May depend on:\" line"
    status=1
    continue
  fi
  if [ "$rules" -gt 1 ]; then
    echo "$readme: $rules \"May depend on:\" lines; a README has one"
    status=1
    continue
  fi
  rule=$(paragraph "$readme" "May depend on:")
  named=$( (grep -o 'src/[a-z]\+\(/[a-z]\+\)*\|sim/' <<<"$rule" || true) | sed 's:/$::')
  twice=$(sort <<<"$named" | uniq -d | tr '\n' ' ')
  if [ -n "$twice" ]; then
    echo "$readme: its \"May depend on:\" paragraph names ${twice% } twice (two rules run together?)"
    status=1
    continue
  fi
  # "Never includes:" of this README and the READMEs of the folders above it.
  never=
  up=$folder
  while [ "$up" != . ] && [ -n "$up" ]; do
    if [ -f "$up/README.md" ]; then
      never="$never $(paragraph "$up/README.md" "Never includes:" | sed 's/^Never includes://')"
    fi
    [ "${up%/*}" = "$up" ] && break
    up=${up%/*}
  done
  if [[ $rule == *"everything under src/"* ]]; then
    allowed=$folders
  else
    allowed="$folder $named"
  fi
  while IFS=: read -r file line include; do
    header=$(sed -E 's/.*#include[[:space:]]*"([^"]+)".*/\1/' <<<"$include")
    target=$(include_folder "$header")
    if [ -n "$target" ] && ! grep -qxF -- "$target" <<<"$(tr ' ' '\n' <<<"$allowed")"; then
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
  done < <(find "$folder" -maxdepth 1 -type f \( -name '*.cpp' -o -name '*.h' \) \
             -exec grep -Hn '^[[:space:]]*#include[[:space:]]*"' {} + || true)
done

if [ $status -eq 0 ]; then
  echo "every include follows its folder's README"
fi
exit $status
