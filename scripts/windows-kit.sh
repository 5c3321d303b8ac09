#!/bin/sh
# Builds the Windows test kit, dist/QuilveraDo-Pruebas-<version>.zip (tests/kit/): every test
# program, the stand-ins and the data they read, the three programs and the benchmarks, run on
# a Windows 10 or 11 PC by its ejecutar-pruebas.cmd, with nothing else installed.
set -eu
cd "$(dirname "$0")/.."
sh scripts/deps.sh
cmake -S . -B build -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake >/dev/null
cmake --build build --target windows_kit -j "$(nproc)"
ls -l dist/QuilveraDo-Pruebas-*.zip
