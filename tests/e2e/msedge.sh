#!/bin/sh
# Stands in for msedge.exe: records the arguments it was started with, one run a line
# (tab-separated), and when QD_ROAD_SCREENSHOT is set, opens the --app address in headless
# Chromium and keeps a screenshot and the page's DOM. QD_ROAD_DIR (inherited through Wine)
# says where all of it goes.
set -u
out="$QD_ROAD_DIR"
line=""
for argument in "$@"; do line="$line$argument	"; done
printf '%s\n' "${line%	}" >>"$out/edge-runs.txt"
[ -n "${QD_ROAD_SCREENSHOT:-}" ] || exit 0
address=""
for argument in "$@"; do
    case "$argument" in --app=*) address="${argument#--app=}" ;; esac
done
n=$(wc -l <"$out/edge-runs.txt")
# Every path quoted: the build folder's path may hold spaces.
browser() {
    chromium --headless --no-sandbox --disable-gpu --hide-scrollbars \
        "--user-data-dir=$out/chromium-profile" "$@"
}
browser --window-size=1200,900 "--screenshot=$out/front-page-$n.png" "$address" >/dev/null 2>&1
browser --dump-dom "$address" >"$out/front-page-$n.html" 2>/dev/null
echo done >"$out/edge-done-$n"
