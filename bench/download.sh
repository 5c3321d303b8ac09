#!/bin/sh
# Download and verification of a 30 MB file from the loopback HTTPS server: our download()
# under Wine against the platform's floor measured in the same process (a bare WinHTTP read
# loop of the same file: no hashing, no file; the goal is at most 1.2 times it), and against
# `curl | sha256sum` for scale. Three runs; prints each, the breakdown (hashing and writing the
# same bytes alone; the processor time that download() and the floor used, and how busy the
# machine's cores were meanwhile, the loopback server included) and the ratios of the medians.
# Runs in a Wine prefix of its own (build/bench-wineprefix), whose services it ends before it
# exits, so that its output can go through a pipe. Run from anywhere: sh bench/download.sh
set -eu
cd "$(dirname "$0")/.."
sh scripts/deps.sh
[ -f build/CMakeCache.txt ] || cmake -S . -B build -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake >/dev/null
cmake --build build -j 2 --target download_bench trust_test_ca >/dev/null

unset DISPLAY WAYLAND_DISPLAY
export WINEPREFIX="$PWD/build/bench-wineprefix" WINEDEBUG=-all
fixture="$PWD/build/bench-https"
trap 'sh tests/support/https_fixture.sh stop "$fixture"; wineserver -k 2>/dev/null || true' EXIT
sh tests/support/https_fixture.sh start "$fixture"
build/wine-run.sh build/tests/trust_test_ca.exe "Z:$fixture/ca.der"

python3 -c 'import os, sys; sys.stdout.buffer.write(os.urandom(30 * 1000 * 1000))' > "$fixture/www/bench.bin"
digest=$(sha256sum "$fixture/www/bench.bin" | cut -d' ' -f1)
port=$(cut -d' ' -f1 "$fixture/state")
url="https://127.0.0.1:$port/files/bench.bin"
dest="$fixture/received.bin"

now_ms() { date +%s%3N; }
median() { sort -n | sed -n 2p; }
field() { echo "$out" | sed -n "s/^$1 //p"; }

ours="" floor="" peer=""
for run in 1 2 3; do
    out=$(build/wine-run.sh build/bench/download_bench.exe "$url" "Z:$dest" "$digest" | tr -d '\r')
    start=$(now_ms)
    got=$(curl -sS --cacert "$fixture/ca.pem" "$url" | sha256sum | cut -d' ' -f1)
    curl_ms=$(( $(now_ms) - start ))
    [ "$got" = "$digest" ] || { echo "curl received other bytes" >&2; exit 1; }
    echo "run $run: download() $(field download) ms (without flushing: $(field unflushed) ms); bare WinHTTP read loop $(field floor) ms" \
         "(first in the process: $(field cold) ms); alone: SHA-256 $(field hashing) ms," \
         "writing the file $(field writing) ms; curl | sha256sum ${curl_ms} ms"
    set -- $(field cpu_download) $(field cpu_floor)
    echo "       processor: download() used $1 ms of it with the machine's cores $2 % busy;" \
         "the floor $3 ms with them $4 % busy"
    ours="$ours$(field download)\n" floor="$floor$(field floor)\n" peer="$peer$curl_ms\n"
    rm -f "$dest"
done
ours=$(printf "$ours" | median) floor=$(printf "$floor" | median) peer=$(printf "$peer" | median)
echo "median: download() ${ours} ms; bare WinHTTP read loop ${floor} ms; curl | sha256sum ${peer} ms"
echo "memory: at most four chunks of 1 MiB (one gathering WinHTTP's pieces, two waiting, one being" \
     "written and hashed), whatever the file's size"
echo "load average while measuring: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
python3 -c "print('ratio download()/floor: %.2f (goal 1.2 or less); download()/curl: %.2f' % ($ours / $floor, $ours / $peer))"
