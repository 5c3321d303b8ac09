#!/bin/sh
# The progress window and a box at two display scalings, 96 and 144 dots per inch, each in a
# Wine prefix of its own on a virtual X screen: progress_shot.exe checks each run and keeps
# its photographs (OUT/progress-96.png, OUT/box-144.png…) and figures; here the runs are
# compared: at 144 everything is 1.5 times the size it is at 96, within a few pixels, and the
# text is written in a font 1.5 times as large, not stretched.
#   progress_screenshot.sh PROGRESS_SHOT_EXE OUT
# Ends with 77 (skipped) only when Xvfb cannot start (see virtual_screen.sh).
set -u
mkdir -p "$2"
exe=$(realpath "$1") out=$(realpath "$2")
. "$(dirname "$0")/virtual_screen.sh"
start_x_screen "$out"

failed=0
for dpi in 96 144; do
    use_wine_prefix "$out/dpi-$dpi/wineprefix" "$dpi"
    rm -f "$out/progress-$dpi.png" "$out/box-$dpi.png" "$out/result-$dpi.txt" \
        "$out/figures-$dpi.txt"
    # A virtual desktop: without a window manager, X would show the window without its frame.
    timeout 120 setsid -w wine explorer /desktop=progress,1000x740 \
        "$(winpath "$exe")" "$dpi" "$(winpath "$out")" </dev/null >/dev/null 2>&1
    if [ ! -f "$out/result-$dpi.txt" ]; then
        echo "at $dpi dpi: progress_shot.exe left no result"
        exit 1
    fi
    echo "at $dpi dpi:"
    sed 's/^/  /' "$out/result-$dpi.txt" "$out/figures-$dpi.txt"
    [ "$(tr -d '\r' <"$out/result-$dpi.txt")" = ok ] && [ -s "$out/progress-$dpi.png" ] &&
        [ -s "$out/box-$dpi.png" ] || failed=1
    echo "screenshots: $out/progress-$dpi.png $out/box-$dpi.png"
done
[ $failed = 0 ] || exit 1

# NAME FIELD TOLERANCE: the figure at 144 is 1.5 times the one at 96, give or take TOLERANCE
# pixels; "relaid" figures (the window at 96 told it went to 144) equal the real ones at 144.
awk -v small="$out/figures-96.txt" -v large="$out/figures-144.txt" '
    function read(file, into,   line, f) {
        while ((getline line <file) > 0) {
            sub(/\r$/, "", line); split(line, f, " ")
            into[f[1] " 1"] = f[2]; into[f[1] " 2"] = f[3]
        }
    }
    function near(what, got, want, tolerance) {
        printf "%-26s %6s, expected %7.1f within %s\n", what, got, want, tolerance
        if (got == "" || got - want > tolerance || want - got > tolerance) bad = 1
    }
    function scaled(name, field, tolerance) {
        near(name " " field " at 144", b[name " " field], a[name " " field] * 1.5, tolerance)
    }
    BEGIN {
        read(small, a); read(large, b)
        scaled("progress_window", 1, 4); scaled("progress_window", 2, 4)
        scaled("progress_client", 1, 3); scaled("progress_client", 2, 3)
        scaled("progress_font", 1, 1)
        scaled("progress_ink", 1, a["progress_ink 1"] * 0.02); scaled("progress_ink", 2, 2)
        near("relaid_font at 96", a["relaid_font 1"], b["progress_font 1"], 0)
        near("relaid_ink at 96", a["relaid_ink 2"], b["progress_ink 2"], 1)
        near("relaid_ink width at 96", a["relaid_ink 1"], b["progress_ink 1"], 3)
        scaled("box_font", 1, 1)
        scaled("box_text", 1, 3); scaled("box_text", 2, 3)
        scaled("box_button", 1, 3); scaled("box_button", 2, 3)
        scaled("box_ink", 1, a["box_ink 1"] * 0.03)
        scaled("box_window", 1, 4)
        # Wine lays its box out with margins of fixed pixels between the text and the button
        # and around them (measured: 12 pixels short of 1.5 times at 144); Windows scales them.
        scaled("box_window", 2, 15)
        exit bad
    }' || exit 1
exit 0
