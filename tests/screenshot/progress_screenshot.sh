#!/bin/sh
# Shows the progress window of a slowed download on a virtual X screen, checks how it stands
# and keeps a photograph of the screen as OUT/progress.png:
#   progress_screenshot.sh PROGRESS_SHOT_EXE OUT
# Ends with 77 (skipped) only when Xvfb cannot start. Runs in its own Wine prefix, whose
# wineserver starts while DISPLAY is set, and stops everything it started.
set -u
mkdir -p "$2"
exe=$(realpath "$1") out=$(realpath "$2")
winpath() { printf 'Z:%s' "$1" | tr / '\\'; }

if ! command -v Xvfb >/dev/null; then
    echo "skipped: Xvfb is not installed"
    exit 77
fi
# Xvfb chooses a free display itself and names it (-displayfd): two runs can never pick the
# same one. It writes the number once it accepts connections; end of file means it ended.
rm -f "$out/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$out/display" </dev/null >"$out/xvfb.log" 2>&1 &
xvfb=$!
trap 'wineserver -k 2>/dev/null; kill $xvfb 2>/dev/null' EXIT
while :; do
    [ "$(wc -l <"$out/display")" -ge 1 ] && display=$(head -n 1 "$out/display") && break
    if ! kill -0 $xvfb 2>/dev/null; then
        echo "skipped: Xvfb could not start"
        cat "$out/xvfb.log"
        exit 77
    fi
    sleep 0.1
done
export DISPLAY=":$display" WINEPREFIX="$out/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

# Wine's services start here, outside ctest's pipes (see cmake/wine-run.sh.in).
[ -f "$WINEPREFIX/system.reg" ] || setsid -w wine wineboot -i </dev/null >/dev/null 2>&1
setsid -w wineserver -p </dev/null >/dev/null 2>&1
setsid -w wine cmd.exe /c exit </dev/null >/dev/null 2>&1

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
