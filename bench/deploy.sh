#!/bin/sh
# What flushing costs a deployment under Wine: installApp with and without it (see
# bench/deploy_bench.cpp). The goal is at most 10 % slower with it. Under Wine a flush is an
# fsync of the Linux file; on Windows it is FlushFileBuffers on NTFS: measure there too
# (docs/windows-checklist.md).
# Usage: sh bench/deploy.sh [STORAGE_FILES [ROUNDS]]
set -eu
cd "$(dirname "$0")/.."
cmake -S . -B build -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake >/dev/null
cmake --build build -j2 --target deploy_bench >/dev/null
unset DISPLAY WAYLAND_DISPLAY
export WINEPREFIX="$PWD/build/wineprefix" WINEDEBUG=-all
build/wine-run.sh cmd.exe /c exit
work=$(mktemp -d /tmp/qd-bench-deploy.XXXXXX)
trap 'rm -rf "$work"' EXIT
build/wine-run.sh build/bench/deploy_bench.exe "Z:$(echo "$work" | tr / '\\')" "${1:-2000}" "${2:-3}" | tr -d '\r'
