#!/bin/sh
# Re-renders Quelmar's pictures (res/*.png, res/*.ppm, res/icons/*) from the
# hand-written SVG sources in this folder. The pictures are committed; the
# build does not run this script. Run it as root on Debian if rsvg-convert or the font is missing.
#
#   sh res/art/render.sh
set -eu

art=$(cd "$(dirname "$0")" && pwd)
res=$(dirname "$art")

missing=""
command -v rsvg-convert >/dev/null 2>&1 || missing="$missing librsvg2-bin"
# the wordmark is set in DejaVu Sans Bold
fc-list 2>/dev/null | grep -q 'DejaVuSans-Bold' || missing="$missing fonts-dejavu-core"
if [ -n "$missing" ]; then
    apt-get update
    # shellcheck disable=SC2086
    DEBIAN_FRONTEND=noninteractive apt-get install -y $missing
fi

render() { # SOURCE WIDTH HEIGHT OUTPUT
    rsvg-convert -w "$2" -h "$3" -o "$4" "$art/$1"
    echo "$4: $2x$3"
}

# start-up chooser background and page decoration, as PPM: they are read
# before the chooser can appear, and as PNGs they take several times as long
# to decode
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
render bitmap136.svg 600 405 "$tmp/bitmap136.png"
render bitmap137.svg 257 216 "$tmp/bitmap137.png"
for name in bitmap136 bitmap137; do
    python3 "$art/pngtoppm.py" "$tmp/$name.png" "$res/$name.ppm"
    echo "$res/$name.ppm: from $tmp/$name.png"
done

# application icon: window icon and the desktop theme sizes
mkdir -p "$res/icons"
render quelmar.svg 32 32 "$res/icon135.png"
for n in 16 24 48 64 128 256; do
    render quelmar.svg "$n" "$n" "$res/icons/quelmar-$n.png"
done
cp "$art/quelmar.svg" "$res/icons/quelmar.svg"
echo "$res/icons/quelmar.svg: scalable"
