#!/bin/sh
# ZIP speed against Info-ZIP on a generated tree of 200 files that packs to about 30 MB:
# - extraction: our reader (extractZip) against `unzip`;
# - packing: our writer (the files streamed through ZipWriter), with its worker threads and
#   without, against `zip -r`, with sizes.
# Ours runs under Wine; Wine's start-up is timed on its own, with a program that does nothing,
# and shown apart. Each time is the median of seven rounds in which the contenders take turns.
# Then where extractZip's time goes, each kind of its work replayed alone (extract_bench).
# Runs in a Wine prefix of its own (build/bench-wineprefix), whose services it ends before it
# exits, so that its output can go through a pipe.
# Usage: sh bench/zip_bench.sh      (builds zip_tool and extract_bench in build/ first)
set -eu
cd "$(dirname "$0")/.."
cmake --build build -j2 --target zip_tool extract_bench >/dev/null
unset DISPLAY WAYLAND_DISPLAY
export WINEPREFIX="$PWD/build/bench-wineprefix" WINEDEBUG=-all
runner=build/wine-run.sh
tool=build/tests/zip_tool.exe
work=$(mktemp -d /tmp/qd-bench-zip.XXXXXX)
trap 'wineserver -k 2>/dev/null || true; rm -rf "$work"' EXIT
windows() { printf 'Z:%s' "$1" | tr / '\\'; }

# 200 files: text that compresses well and random bytes that do not, in 10 folders.
mkdir -p "$work/src"
i=0
while [ $i -lt 200 ]; do
    dir="$work/src/carpeta$((i % 10))"
    mkdir -p "$dir"
    if [ $((i % 2)) -eq 0 ]; then
        head -c 250000 /dev/urandom > "$dir/datos$i.bin"
    else
        seq $((i * 1000)) $((i * 1000 + 15000)) | sed 's/$/;factura;CFDI 4.0;pago/' > "$dir/texto$i.csv"
    fi
    i=$((i + 1))
done
(cd "$work/src" && zip -qr "$work/bench.zip" .)
echo "archive: $(du -k "$work/bench.zip" | cut -f1) KiB, $(unzip -Z -1 "$work/bench.zip" | grep -vc '/$') files," \
     "$(cat "$work"/src/*/* | wc -c | awk '{ print int($1 / 1024) }') KiB unpacked"

"$runner" "$tool" help >/dev/null  # the wineserver is up before any timing

seconds() {  # command... ; appends the wall time in seconds to the file $times/<first word>
    name=$1; shift
    start=$(date +%s.%N)
    "$@" >/dev/null
    end=$(date +%s.%N)
    awk "BEGIN { print $end - $start }" >> "$times/$name"
}
median() { sort -n "$times/$1" | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# The contenders take turns, so a busy machine slows both alike.
times=$work/times
mkdir -p "$times"
round=0
while [ $round -lt 7 ]; do
    seconds startup "$runner" "$tool" help
    rm -rf "$work/out"
    seconds ours "$runner" "$tool" extract "$(windows "$work/bench.zip")" "$(windows "$work/out")"
    diff -r "$work/src" "$work/out" >/dev/null || { echo "our extraction differs"; exit 1; }
    rm -rf "$work/out"
    seconds theirs unzip -q "$work/bench.zip" -d "$work/out"
    rm -f "$work/ours.zip" "$work/ours1.zip" "$work/theirs.zip"
    seconds ours_pack "$runner" "$tool" pack "$(windows "$work/ours.zip")" "$(windows "$work/src")"
    seconds ours_pack1 "$runner" "$tool" pack "$(windows "$work/ours1.zip")" "$(windows "$work/src")" 0
    seconds theirs_pack sh -c "cd '$work/src' && zip -qr '$work/theirs.zip' ."
    round=$((round + 1))
done
unzip -tq "$work/ours.zip" >/dev/null || { echo "our archive does not test clean"; exit 1; }
startup=$(median startup)
ours=$(median ours)
theirs=$(median theirs)
ours_pack=$(median ours_pack)
ours_pack1=$(median ours_pack1)
theirs_pack=$(median theirs_pack)

calc() { awk "BEGIN { print $1 }"; }
report() {  # title, ours, theirs, their tool
    printf '%s\n' "$1"
    printf '  %-40s %.3f s\n' "ours, whole run under Wine:" "$2" \
        "ours, without Wine start-up:" "$(calc "$2 - $startup")" "$4:" "$3"
    printf '  %-40s %.2f\n' "ratio ours/$4, whole run:" "$(calc "$2 / $3")" \
        "ratio ours/$4, without Wine start-up:" "$(calc "($2 - $startup) / $3")"
}
printf 'Wine start-up (program that does nothing): %.3f s\n' "$startup"
report "Extraction" "$ours" "$theirs" unzip
report "Packing, blocks compressed on $(nproc) worker threads" "$ours_pack" "$theirs_pack" zip
report "Packing, compressed on the calling thread only" "$ours_pack1" "$theirs_pack" zip
ours_size=$(wc -c < "$work/ours.zip")
theirs_size=$(wc -c < "$work/theirs.zip")
printf '  sizes: ours %d bytes, zip %d bytes, ours/zip %.4f\n' "$ours_size" "$theirs_size" \
    "$(calc "$ours_size / $theirs_size")"
rm -rf "$work/out"
"$runner" build/bench/extract_bench.exe "$(windows "$work/bench.zip")" "$(windows "$work/out")" | tr -d '\r'
echo "load average after measuring: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
