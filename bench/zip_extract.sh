#!/bin/sh
# Extraction speed: our reader (extractZip under Wine) against Info-ZIP unzip on a generated
# archive of about 30 MB with 200 entries. Wine's start-up is timed on its own, with a program
# that does nothing, and shown apart. Each figure is the median of five runs.
# Usage: sh bench/zip_extract.sh      (builds zip_tool in build/ first)
set -eu
cd "$(dirname "$0")/.."
cmake --build build -j2 --target zip_tool >/dev/null
export WINEPREFIX="$PWD/build/wineprefix" WINEDEBUG=-all
runner=build/wine-run.sh
tool=build/tests/zip_tool.exe
work=$(mktemp -d /tmp/qd-bench-zip.XXXXXX)
trap 'rm -rf "$work"' EXIT
windows() { printf 'Z:%s' "$1" | tr / '\\'; }

# 200 files: text that compresses well and random bytes that do not, in 10 folders.
mkdir -p "$work/src"
i=0
while [ $i -lt 200 ]; do
    dir="$work/src/carpeta$((i % 10))"
    mkdir -p "$dir"
    if [ $((i % 2)) -eq 0 ]; then
        head -c 120000 /dev/urandom > "$dir/datos$i.bin"
    else
        seq $((i * 1000)) $((i * 1000 + 40000)) | sed 's/$/;factura;CFDI 4.0;pago/' > "$dir/texto$i.csv"
    fi
    i=$((i + 1))
done
(cd "$work/src" && zip -qr "$work/bench.zip" .)
echo "archive: $(du -k "$work/bench.zip" | cut -f1) KiB, $(unzip -Z -1 "$work/bench.zip" | grep -vc '/$') files," \
     "$(du -sk "$work/src" | cut -f1) KiB unpacked"

"$runner" "$tool" help >/dev/null  # wineserver up before timing

seconds() {  # command... ; prints the wall time in seconds
    start=$(date +%s.%N)
    "$@" >/dev/null
    end=$(date +%s.%N)
    awk "BEGIN { print $end - $start }"
}
median() { sort -n | sed -n 3p; }
runs() {  # command... ; five timed runs into fresh directories, median
    n=0
    while [ $n -lt 5 ]; do
        rm -rf "$work/out"
        seconds "$@"
        n=$((n + 1))
    done | median
}

startup=$(runs "$runner" "$tool" help)
ours=$(runs "$runner" "$tool" extract "$(windows "$work/bench.zip")" "$(windows "$work/out")")
diff -r "$work/src" "$work/out" >/dev/null || { echo "our extraction differs from the source"; exit 1; }
theirs=$(runs unzip -q "$work/bench.zip" -d "$work/out")

calc() { awk "BEGIN { print $1 }"; }
printf 'Wine start-up (program that does nothing): %.3f s\n' "$startup"
printf 'ours, whole run under Wine:                %.3f s\n' "$ours"
printf 'ours, without Wine start-up:               %.3f s\n' "$(calc "$ours - $startup")"
printf 'Info-ZIP unzip:                            %.3f s\n' "$theirs"
printf 'ratio ours/unzip, whole run:               %.2f\n' "$(calc "$ours / $theirs")"
printf 'ratio ours/unzip, without start-up:        %.2f\n' "$(calc "($ours - $startup) / $theirs")"
