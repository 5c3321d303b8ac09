#!/bin/sh
# Builds dist/: the installer a user double-clicks (with everything it carries) and the launcher.
set -eu
cd "$(dirname "$0")/.."
sh scripts/deps.sh
cmake -S . -B build -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake >/dev/null
cmake --build build --target dist -j "$(nproc)"
ls -l dist
