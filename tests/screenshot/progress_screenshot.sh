#!/bin/sh
# Shows the progress window of a slowed download on a virtual X screen, checks how it stands
# and keeps a photograph of the screen as OUT/progress.png:
#   progress_screenshot.sh PROGRESS_SHOT_EXE OUT
# Ends with 77 (skipped) only when Xvfb cannot start (see virtual_screen.sh).
set -u
mkdir -p "$2"
exe=$(realpath "$1") out=$(realpath "$2")
. "$(dirname "$0")/virtual_screen.sh"
start_virtual_screen "$out"

rm -f "$out/progress.png" "$out/progress.txt"
# A virtual desktop: without a window manager, X would show the window without its frame.
timeout 120 setsid -w wine explorer /desktop=progress,800x600 \
    "$(winpath "$exe")" "$(winpath "$out/progress.png")" "$(winpath "$out/progress.txt")" \
    </dev/null >/dev/null 2>&1
if [ ! -f "$out/progress.txt" ]; then
    echo "progress_shot.exe left no result"
    exit 1
fi
cat "$out/progress.txt"
[ "$(tr -d '\r' <"$out/progress.txt")" = ok ] && [ -s "$out/progress.png" ] || exit 1
echo "screenshot: $out/progress.png"
exit 0
