#!/bin/sh
# Builds everything and runs all tests: the Windows programs under Wine in a throwaway
# prefix (build/wineprefix), the application tree against Debian's PHP.
set -eu
cd "$(dirname "$0")/.."
sh scripts/deps.sh
cmake -S . -B build -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake >/dev/null
cmake --build build -j "$(nproc)" >/dev/null

# Without a display MessageBoxW returns at once instead of waiting for a click.
unset DISPLAY WAYLAND_DISPLAY
export WINEPREFIX="$PWD/build/wineprefix" WINEDEBUG=-all
# The tests run without address randomisation, which every process they start inherits:
# Debian's Wine has no preloader, and a Windows program would now and then die as it starts
# (see cmake/wine-run.sh.in).
fixed_addresses() { setarch "$(uname -m)" --addr-no-randomize "$@"; }
# Start the prefix and its wineserver before ctest, outside its pipes; stop it at the end.
fixed_addresses build/wine-run.sh cmd.exe /c exit
trap 'wineserver -k 2>/dev/null || true' EXIT
fixed_addresses ctest --test-dir build --output-on-failure -j "$(nproc)"
