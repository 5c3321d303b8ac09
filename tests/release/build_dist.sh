#!/bin/sh
# Configures and builds dist/ of the checkout <src> in <src>/build, without the tests, with
# whatever signing environment the caller gives; prints the build's output.
#   build_dist.sh <src>
set -eu
src=$(cd "$1" && pwd)
cmake -S "$src" -B "$src/build" -DCMAKE_TOOLCHAIN_FILE="$src/cmake/mingw-w64-x86_64.cmake" \
    -DQD_BUILD_TESTS=OFF >/dev/null
cmake --build "$src/build" --target dist -j2
