#!/bin/sh
# The long runs of the robustness tests (ctest runs them short): many damaged archives, pointer
# files, port files and health answers, then many random kill instants of an update (the
# tests stop it at every crash point instead; a kill inside Wine's CreateProcess may leave a
# half-created launcher, which kill.py reports and ends).
#
#   sh bench/robustness.sh [MUTATIONS [INSTANTS [SEED]]]    (defaults: 20000, 60, the time)
#
# A failure names the seed and case that reproduce it.
set -eu
cd "$(dirname "$0")/.."
mutations=${1:-20000}
instants=${2:-60}
seed=${3:-$(date +%s)}
export WINEPREFIX="$PWD/build/wineprefix" WINEDEBUG=-all
unset DISPLAY WAYLAND_DISPLAY
build/wine-run.sh cmd.exe /c exit
trap 'wineserver -k 2>/dev/null || true' EXIT
echo "seed $seed"
QD_MUTATIONS=$mutations QD_MUTATION_SEED=$seed build/wine-run.sh build/tests/robustness_tests.exe
python3 tests/e2e/kill.py build "$instants" "$seed"
