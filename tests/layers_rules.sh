#!/usr/bin/env bash
# The layering check itself, on small trees of its own: it passes a tree
# whose folders follow their READMEs and fails, naming the README or the
# include, for each way a map can be wrong.
#
# Usage: layers_rules.sh LAYERS_SH
set -uo pipefail

layers=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
trap 'exit 130' INT # the EXIT trap runs on Ctrl+C and on kill too
trap 'exit 143' TERM

# A tree that passes: src/a on src/b and sim/, src/b on nothing, src/b/c
# (a folder inside a folder) on src/b, and sim/ on nothing.
make_tree() {
  rm -rf "$tmp/tree"
  mkdir -p "$tmp/tree/src/a" "$tmp/tree/src/b/c" "$tmp/tree/sim"
  printf '# a\n\nMay depend on: src/b and sim/.\n\nNever includes: b/secret.h.\n' >"$tmp/tree/src/a/README.md"
  printf '# b\n\nMay depend on: the C++ standard library.\n' >"$tmp/tree/src/b/README.md"
  printf '# c\n\nMay depend on: src/b.\n' >"$tmp/tree/src/b/c/README.md"
  printf '# sim\n\nMay depend on: nothing of the project.\n' >"$tmp/tree/sim/README.md"
  printf '#include "b/b.h"\n#include "sim/s.h"\n#include "a.h"\n' >"$tmp/tree/src/a/a.cpp"
  printf '#pragma once\n' >"$tmp/tree/src/a/a.h"
  printf '#pragma once\n' >"$tmp/tree/src/b/b.h"
  printf '#pragma once\n' >"$tmp/tree/src/b/secret.h"
  printf '#include "b/b.h"\n' >"$tmp/tree/src/b/c/c.cpp"
  printf '#pragma once\n' >"$tmp/tree/sim/s.h"
}

passed=0
failed=0
# NAME, the change to the tree (shell code run inside it), the exit status
# expected, and a text the output must hold.
expect() {
  local name=$1 change=$2 status=$3 text=$4
  make_tree
  (cd "$tmp/tree" && eval "$change")
  local out got
  out=$(bash "$layers" "$tmp/tree" 2>&1)
  got=$?
  if [ "$got" -eq "$status" ] && grep -qF -- "$text" <<<"$out"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAILED: $name: exit $got (want $status), output:"
    echo "$out" | sed 's/^/  /'
  fi
}

expect "a tree that follows its maps" ":" 0 "every include follows its folder's README"
expect "a folder without a README" "rm src/b/README.md" 1 "src/b: no README.md"
expect "a folder inside a folder without a README" "rm src/b/c/README.md" 1 "src/b/c: no README.md"
expect "a README without its rule" "printf '# b\n\nDepends on nothing.\n' >src/b/README.md" 1 \
  'src/b/README.md: no "May depend on:" line'
expect "a rule written another way" \
  "printf '# c\n\nMay depend on (the rule of src/b): src/b.\n' >src/b/c/README.md" 1 \
  'src/b/c/README.md: no "May depend on:" line'
expect "a README with two rules" "printf '\nMay depend on: src/b.\n' >>src/a/README.md" 1 \
  'src/a/README.md: 2 "May depend on:" lines'
expect "two rules run together" \
  "printf '# a\n\nMay depend on: src/b, sim/. No Qt.\nsrc/b and sim/, and Qt Gui.\n' >src/a/README.md" 1 \
  "src/a/README.md: its \"May depend on:\" paragraph names sim src/b twice"
expect "an include the rule does not allow" "printf '#include \"a/a.h\"\n' >src/b/b.h" 1 \
  "src/b/b.h:1: includes a/a.h, but src/b/README.md does not allow src/a"
expect "a folder inside a folder is its own folder" "printf '#include \"sim/s.h\"\n' >>src/b/c/c.cpp" 1 \
  "src/b/c/c.cpp:2: includes sim/s.h, but src/b/c/README.md does not allow sim"
expect "an include of a folder inside an allowed one" "printf '#include \"b/c/c.h\"\n' >>src/a/a.cpp; : >src/b/c/c.h" 1 \
  "includes b/c/c.h, but src/a/README.md does not allow src/b/c"
expect "a header ruled out" "printf '#include \"b/secret.h\"\n' >>src/a/a.cpp" 1 \
  "includes b/secret.h, which src/a/README.md rules out"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
