#!/usr/bin/env bash
# Builds the Quelmar .deb from a built build folder into a temporary folder,
# unpacks it into a scratch root and checks what it would install: the
# package's control fields and dependencies, every file and its mode, the
# desktop entry and AppStream metainfo (with their validators), the udev
# rule's keys, and quelmar-cli's manual page and bash completion.
#
# Usage: test-package.sh BUILD_DIR VERSION
# cpack stages and packs in a temporary folder; in BUILD_DIR only the
# install step's install_manifest.txt is rewritten, so this can run beside
# other tests.
set -euo pipefail
export LC_ALL=C

build=$(cd "$1" && pwd)
version=$2

for tool in cpack dpkg-deb dpkg-shlibdeps desktop-file-validate appstreamcli file readelf man gzip; do
  command -v "$tool" >/dev/null || {
    echo "missing $tool: scripts/install-deps.sh installs it" >&2
    exit 1
  }
done

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# The programs' history and state go to the test's own folders, never the
# user's.
export XDG_DATA_HOME=$tmp/data XDG_STATE_HOME=$tmp/state

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# --- the udev rule --------------------------------------------------------

# The one rule the file must hold, as KEY+operator -> value. Every ATTRS and
# SUBSYSTEMS key here matches on the same parent, the USB device: a key that
# only a different parent has (the interface's bInterfaceNumber, the HID
# level's DRIVERS=="usbhid", ...) would make the rule match nothing.
declare -A udev_expected=(
  ['SUBSYSTEM==']=hidraw
  ['SUBSYSTEMS==']=usb
  ['ATTRS{idVendor}==']=16c0
  ['ATTRS{idProduct}==']=05df
  ['ATTRS{manufacturer}==']=BRELIK
  ['ATTRS{product}==']=Quelmar
  ['TAG+=']=uaccess
)

# Prints what is wrong with the rules file $1; fails if anything is.
lint_udev_rules() {
  local file=$1 line rest key op value rules=0 problems=0
  local -A seen=()
  local pair_re='^[[:space:]]*([A-Z_]+(\{[A-Za-z0-9_]+\})?)[[:space:]]*(==|!=|\+=|-=|:=|=)[[:space:]]*"([^"]*)"[[:space:]]*(,(.*))?$'
  while IFS= read -r line || [[ -n $line ]]; do
    [[ $line =~ ^[[:space:]]*(#.*)?$ ]] && continue
    rules=$((rules + 1))
    rest=$line
    while [[ -n $rest ]]; do
      if ! [[ $rest =~ $pair_re ]]; then
        echo "  cannot parse: $rest"
        problems=$((problems + 1))
        break
      fi
      key=${BASH_REMATCH[1]} op=${BASH_REMATCH[3]} value=${BASH_REMATCH[4]} rest=${BASH_REMATCH[6]}
      if [[ -n ${seen[$key$op]+x} ]]; then
        echo "  $key$op given twice"
        problems=$((problems + 1))
      fi
      seen[$key$op]=$value
      if [[ -z ${udev_expected[$key$op]+x} ]]; then
        echo "  unexpected $key$op\"$value\""
        problems=$((problems + 1))
      elif [[ ${udev_expected[$key$op]} != "$value" ]]; then
        echo "  $key$op\"$value\", expected \"${udev_expected[$key$op]}\""
        problems=$((problems + 1))
      fi
    done
  done <"$file"
  if ((rules != 1)); then
    echo "  $rules rules, expected 1"
    problems=$((problems + 1))
  fi
  for key in "${!udev_expected[@]}"; do
    if [[ -z ${seen[$key]+x} ]]; then
      echo "  missing $key\"${udev_expected[$key]}\""
      problems=$((problems + 1))
    fi
  done
  ((problems == 0))
}

# --- build and unpack the package -----------------------------------------

if ! cpack --config "$build/CPackConfig.cmake" -B "$tmp/out" >"$tmp/cpack.log" 2>&1; then
  cat "$tmp/cpack.log" >&2
  echo "FAIL: cpack" >&2
  exit 1
fi
debs=("$tmp"/out/quelmar_"$version"_*.deb)
if ((${#debs[@]} != 1)) || [[ ! -f ${debs[0]} ]]; then
  ls -l "$tmp/out" >&2
  echo "FAIL: expected one quelmar_${version}_<arch>.deb" >&2
  exit 1
fi
deb=${debs[0]}
echo "built $(basename "$deb") ($(stat -c %s "$deb") bytes)"

field() { dpkg-deb -f "$deb" "$1"; }
[[ $(field Package) == quelmar ]] || fail "Package: $(field Package)"
[[ $(field Version) == "$version" ]] || fail "Version: $(field Version), expected $version"
[[ $(field Maintainer) == "Quelmar developers <dev@quelmar.invalid>" ]] || fail "Maintainer: $(field Maintainer)"
[[ $(field Section) == electronics ]] || fail "Section: $(field Section)"
[[ -n $(field Description) ]] || fail "no Description"
depends=$(field Depends)
depends_names=$(tr ',' '\n' <<<"$depends" | sed 's/^ *//; s/[ (].*//')
for dep in libqt6widgets6 libhidapi-hidraw0 libc6; do
  grep -qx "$dep" <<<"$depends_names" || fail "Depends lacks $dep: $depends"
done
control_members=$(dpkg-deb --ctrl-tarfile "$deb" | tar -t)
grep -qx ./postinst <<<"$control_members" || fail "no postinst in the control archive"
echo "Depends: $depends"

root=$tmp/root
dpkg -x "$deb" "$root"

# Every file the package holds, and nothing else.
expected_files=(
  usr/bin/quelmar
  usr/bin/quelmar-sim
  usr/bin/quelmar-cli
  usr/share/man/man1/quelmar-cli.1.gz
  usr/share/bash-completion/completions/quelmar-cli
  usr/lib/udev/rules.d/70-quelmar.rules
  usr/share/applications/io.github.quelmar.Quelmar.desktop
  usr/share/metainfo/io.github.quelmar.Quelmar.metainfo.xml
  usr/share/icons/hicolor/scalable/apps/quelmar.svg
)
icon_sizes=(16 24 48 64 128 256)
for size in "${icon_sizes[@]}"; do
  expected_files+=("usr/share/icons/hicolor/${size}x${size}/apps/quelmar.png")
done
diff <(printf '%s\n' "${expected_files[@]}" | sort) <(cd "$root" && find . -type f -printf '%P\n' | sort) >"$tmp/files.diff" ||
  fail "package files differ from the expected list (< expected, > packaged):
$(cat "$tmp/files.diff")"

for bin in quelmar quelmar-sim quelmar-cli; do
  path=$root/usr/bin/$bin
  [[ -f $path ]] || continue
  [[ $(stat -c %a "$path") == 755 ]] || fail "$bin mode $(stat -c %a "$path")"
  file -b "$path" | grep -q '^ELF .*executable' || fail "$bin: $(file -b "$path")"
  if readelf -d "$path" | grep -qE 'R(UN)?PATH'; then
    fail "$bin carries a run path: $(readelf -d "$path" | grep -E 'R(UN)?PATH')"
  fi
done
while IFS= read -r -d '' path; do
  [[ $(stat -c %a "$path") == 644 ]] || fail "${path#"$root"/} mode $(stat -c %a "$path")"
done < <(find "$root/usr/lib" "$root/usr/share" -type f -print0)

for size in "${icon_sizes[@]}"; do
  icon=$root/usr/share/icons/hicolor/${size}x${size}/apps/quelmar.png
  [[ -f $icon ]] || continue
  file -b "$icon" | grep -q "^PNG image data, $size x $size," || fail "${size}x${size} icon is $(file -b "$icon")"
done

# --- desktop entry and metainfo -------------------------------------------

desktop=$root/usr/share/applications/io.github.quelmar.Quelmar.desktop
metainfo=$root/usr/share/metainfo/io.github.quelmar.Quelmar.metainfo.xml
if [[ -f $desktop ]]; then
  desktop-file-validate "$desktop" || fail "desktop-file-validate"
  exec_name=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")
  [[ -f $root/usr/bin/$exec_name ]] || fail "Exec=$exec_name is not an installed program"
  icon_name=$(sed -n 's/^Icon=//p' "$desktop")
  [[ -f $root/usr/share/icons/hicolor/scalable/apps/$icon_name.svg ]] || fail "Icon=$icon_name has no installed icon"
fi
if [[ -f $metainfo ]]; then
  appstreamcli validate --no-net "$metainfo" || fail "appstreamcli validate"
  launchable=$(sed -n 's:.*<launchable type="desktop-id">\(.*\)</launchable>.*:\1:p' "$metainfo")
  [[ -f $root/usr/share/applications/$launchable ]] || fail "launchable $launchable is not an installed desktop entry"
  release=$(grep -o '<release version="[^"]*"' "$metainfo" | head -n 1 | cut -d '"' -f 2)
  [[ $release == "$version" ]] || fail "newest metainfo release is '$release', the project is $version"
fi

# --- quelmar-cli: manual page and bash completion -------------------------

cli=$root/usr/bin/quelmar-cli
manpage=$root/usr/share/man/man1/quelmar-cli.1.gz
completion=$root/usr/share/bash-completion/completions/quelmar-cli
# The commands and setting names as the program itself lists them.
commands=$("$cli" --help | sed -n '/^Commands:/,/^$/s/^  \([a-z]*\) .*/\1/p' | sort)
settings=$("$cli" --sim read --text | sed -n 's/^\([a-z_]*\) = .*/\1/p' | sort)
(($(wc -l <<<"$commands") >= 10)) || fail "quelmar-cli --help lists no commands: $commands"
(($(wc -l <<<"$settings") >= 20)) || fail "quelmar-cli --sim read --text lists no settings: $settings"

if [[ -f $manpage ]]; then
  gzip -t "$manpage" || fail "quelmar-cli.1.gz is no gzip file"
  # As Debian's tools render and check manual pages: man with its warnings
  # on, groff's included.
  warnings=$(MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$manpage" 2>&1 >/dev/null)
  [[ -z $warnings ]] || fail "man warns about quelmar-cli.1:
$warnings"
  page=$(MANWIDTH=80 man -E UTF-8 -l "$manpage" 2>/dev/null)
  for section in NAME SYNOPSIS DESCRIPTION OPTIONS COMMANDS "EXIT STATUS" EXAMPLES; do
    grep -qx "$section" <<<"$page" || fail "quelmar-cli.1 has no $section section"
  done
  while IFS= read -r command; do
    grep -qE "^       $command( |$)" <<<"$page" || fail "quelmar-cli.1 does not describe the command $command"
  done <<<"$commands"
  th_version=$(gzip -dc "$manpage" | sed -n 's/^\.TH .*"Quelmar \([^"]*\)".*/\1/p')
  [[ $th_version == "$version" ]] || fail "quelmar-cli.1 is for version '$th_version', the project is $version"
fi

if [[ -f $completion ]]; then
  bash -n "$completion" || fail "bash completion: syntax"
  # What the completion offers after WORDS... (the last one being completed).
  complete_words() {
    bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMPREPLY=()
             _quelmar_cli; printf "%s\n" "${COMPREPLY[@]}"' _ "$completion" "$@" | sort
  }
  [[ $(complete_words quelmar-cli "") == "$commands" ]] ||
    fail "completion offers other commands than quelmar-cli --help lists: $(complete_words quelmar-cli "" | tr '\n' ' ')"
  [[ $(complete_words quelmar-cli --sim trace -- "") == $(printf -- '--\n%s' "$commands" | sort) ]] ||
    fail "completion after trace: $(complete_words quelmar-cli --sim trace -- "" | tr '\n' ' ')"
  [[ $(complete_words quelmar-cli get "") == "$settings" ]] ||
    fail "completion offers other settings than quelmar-cli has: $(complete_words quelmar-cli get "" | tr '\n' ' ')"
  [[ $(complete_words quelmar-cli set direction "") == $'CCW\nCW' ]] || fail "completion of set direction"
  bash -c 'source "$1"; complete -p quelmar-cli' _ "$completion" | grep -q -- '-F _quelmar_cli' ||
    fail "the completion is not registered for quelmar-cli"
fi

# --- udev rule ------------------------------------------------------------

for rules in "$root"/usr/lib/udev/rules.d/*.rules; do
  [[ -f $rules ]] || continue
  # udev runs rules files in name order; the uaccess tag has to be set
  # before 73-seat-late.rules turns it into an ACL.
  [[ $(basename "$rules") < 73-seat-late.rules ]] || fail "$(basename "$rules") sorts after 73-seat-late.rules"
  lint_udev_rules "$rules" || fail "udev rule $(basename "$rules")"

  # The lint itself must catch the faults that make the rule useless.
  mutations=(
    's/"16c0"/"16C0"/'                         # sysfs has lower-case hex
    's/, TAG+="uaccess"//'                     # no access for the user
    's/SUBSYSTEMS=="usb"/DRIVERS=="usbhid"/'   # a key of another parent
    's/ATTRS{product}/ATTR{product}/'          # the hidraw node has no product
    's/ATTRS{manufacturer}=="BRELIK", //'      # any 16c0:05df device would match
  )
  for mutation in "${mutations[@]}"; do
    sed "$mutation" "$rules" >"$tmp/mutated.rules"
    if cmp -s "$rules" "$tmp/mutated.rules"; then
      fail "mutation $mutation changed nothing"
    elif lint_udev_rules "$tmp/mutated.rules" >/dev/null; then
      fail "lint accepted the rule after $mutation"
    fi
  done
done

if ((failures)); then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "package OK"
