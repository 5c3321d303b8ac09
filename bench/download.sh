#!/bin/sh
# Download and verification of a 30 MB file from the loopback HTTPS server: our download()
# under Wine against `curl | sha256sum`, the same file, the same server, three runs each.
# Prints every run, Wine's process start-up apart from the transfer, and the ratio of the
# medians (ours / curl; 1.0 or less is the goal). Run from anywhere: sh bench/download.sh
set -eu
cd "$(dirname "$0")/.."
sh scripts/deps.sh
[ -f build/CMakeCache.txt ] || cmake -S . -B build -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake >/dev/null
cmake --build build -j 2 --target download_bench trust_test_ca >/dev/null

unset DISPLAY WAYLAND_DISPLAY
export WINEPREFIX="$PWD/build/wineprefix" WINEDEBUG=-all
fixture="$PWD/build/bench-https"
sh tests/support/https_fixture.sh start "$fixture"
trap 'sh tests/support/https_fixture.sh stop "$fixture"; wineserver -k 2>/dev/null || true' EXIT
build/wine-run.sh build/tests/trust_test_ca.exe "Z:$fixture/ca.der"

python3 -c 'import os, sys; sys.stdout.buffer.write(os.urandom(30 * 1000 * 1000))' > "$fixture/www/bench.bin"
digest=$(sha256sum "$fixture/www/bench.bin" | cut -d' ' -f1)
port=$(cut -d' ' -f1 "$fixture/state")
url="https://127.0.0.1:$port/files/bench.bin"
dest="$fixture/received.bin"

now_ms() { date +%s%3N; }
median() { sort -n | sed -n 2p; }

ours="" inside="" peer=""
for run in 1 2 3; do
    start=$(now_ms)
    took=$(wine build/bench/download_bench.exe "$url" "Z:$dest" "$digest" | tr -d '\r')
    wall=$(( $(now_ms) - start ))
    start=$(now_ms)
    got=$(curl -sS --cacert "$fixture/ca.pem" "$url" | sha256sum | cut -d' ' -f1)
    curl_ms=$(( $(now_ms) - start ))
    [ "$got" = "$digest" ] || { echo "curl received other bytes" >&2; exit 1; }
    echo "run $run: download() ${took} ms inside the process, ${wall} ms with Wine's start-up ($(( wall - took )) ms); curl | sha256sum ${curl_ms} ms"
    ours="$ours$wall\n" inside="$inside$took\n" peer="$peer$curl_ms\n"
    rm -f "$dest"
done
ours=$(printf "$ours" | median) inside=$(printf "$inside" | median) peer=$(printf "$peer" | median)
echo "median: download() ${inside} ms in process, ${ours} ms as a Windows program; curl | sha256sum ${peer} ms"
python3 -c "print('ratio ours/curl: %.2f in process, %.2f with Wine start-up' % ($inside / $peer, $ours / $peer))"
