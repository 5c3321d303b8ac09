#!/bin/sh
# Renders the product mark (art/quilvera-do.svg) into the application's icon files:
#   app/assets/Quilvera Do.ico   seven PNG images, 16 to 256 px, in that order
#                                (also the icon group of both programs)
#   app/assets/icon-192.png, app/assets/icon-512.png   page and web-manifest icons
# The results are committed; run this only after changing the drawing.
# Needs Debian's librsvg2-bin (rsvg-convert) and icoutils (icotool).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
assets="$here/../app/assets"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

render() { rsvg-convert --width "$1" --height "$1" --format png "$here/quilvera-do.svg" -o "$2"; }

set --
for size in 16 24 32 48 64 128 256; do
    render "$size" "$work/$size.png"
    set -- "$@" "--raw=$work/$size.png"
done
mkdir -p "$assets"
icotool --create --output "$assets/Quilvera Do.ico" "$@"
render 192 "$assets/icon-192.png"
render 512 "$assets/icon-512.png"
