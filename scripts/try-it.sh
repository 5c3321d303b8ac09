#!/bin/sh
# The whole road under Wine, on a virtual screen of its own (no display needed): a PC with the
# older machine-wide installation, the real installer (migration), the launcher with Debian's
# PHP serving the application and headless Chromium as the browser, a second launch, a repair
# and an update. Prints the boxes a user would have seen, the install log, the shortcuts, the
# opened address and where the front page's screenshot is.
set -eu
cd "$(dirname "$0")/.."
sh scripts/deps.sh
cmake -S . -B build -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake >/dev/null
cmake --build build -j "$(nproc)" --target installer launcher php_standin cscript_standin in_profile box_reader >/dev/null
unset DISPLAY WAYLAND_DISPLAY
python3 tests/e2e/road.py build --show
