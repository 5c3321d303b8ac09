#!/bin/sh
# On a virtual X screen, the progress window answers at once during long work: a verified
# download from a loopback server slowed to 100 KB/s, then the carry-over of a large storage
# (a thousand small files and one of 128 MiB). progress_answers.exe asks the window every
# 20 ms and writes what it saw to OUT/answers.txt:
#   progress_answers.sh PROGRESS_ANSWERS_EXE TRUST_TEST_CA_EXE OUT
# Ends with 77 (skipped) only when Xvfb cannot start (see virtual_screen.sh).
set -u
mkdir -p "$3"
exe=$(realpath "$1") trust=$(realpath "$2") out=$(realpath "$3")
here=$(dirname "$0")
# What is measured is how soon the window answers, not how busy the machine is: this run
# (Xvfb, wineserver and the programs, which inherit it) goes ahead of other work on the
# machine where it may; otherwise it runs as it is.
renice -n -10 -p $$ >/dev/null 2>&1 || true
. "$here/virtual_screen.sh"
start_virtual_screen "$out"

fixture="$out/https"
https_fixture() { sh "$here/../support/https_fixture.sh" "$1" "$fixture"; }
https_fixture start || exit 1
trap 'https_fixture stop; wineserver -k 2>/dev/null; kill $xvfb 2>/dev/null' EXIT
setsid -w wine "$(winpath "$trust")" "$(winpath "$fixture/ca.der")" </dev/null >/dev/null 2>&1 || {
    echo "the test CA could not be trusted in $WINEPREFIX"
    exit 1
}
head -c 409600 /dev/urandom >"$fixture/www/lento.bin"  # four seconds at 100 KB/s
digest=$(sha256sum "$fixture/www/lento.bin" | cut -d' ' -f1)
url="https://127.0.0.1:$(cut -d' ' -f1 "$fixture/state")/paced/102400/lento.bin"

# The copy's files in memory where the machine has it: the window's answers go through
# wineserver, which also serves every file call of the copy, and a disk busy with other work
# would hold it up in ways no Windows PC has.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
    scratch=$(mktemp -d /dev/shm/qd-answers.XXXXXX)
else
    scratch=$(mktemp -d "$out/answers.XXXXXX")
fi
trap 'rm -rf "$scratch"; https_fixture stop; wineserver -k 2>/dev/null; kill $xvfb 2>/dev/null' EXIT
storage="$scratch/raiz/versions/anterior/storage"
mkdir -p "$storage"
printf 'versions\\anterior\r\n' >"$scratch/raiz/active-app.txt"
python3 - "$storage" <<'PY'
import os, sys
storage = sys.argv[1]
for folder in range(10):
    os.makedirs(os.path.join(storage, "cfdi%02d" % folder))
    for i in range(100):
        with open(os.path.join(storage, "cfdi%02d" % folder, "f%03d.xml" % i), "wb") as f:
            f.write(b"<cfdi:Comprobante/>" * 200)
with open(os.path.join(storage, "respaldo.sqlite"), "wb") as f:
    f.write(b"\0" * (128 << 20))
PY

rm -f "$out/answers.txt"
# A virtual desktop, as on Windows: without one, Wine's X11 driver waits up to two seconds
# for a window manager (there is none) whenever a window goes, and the window cannot answer
# meanwhile.
timeout 600 setsid -w wine explorer /desktop=answers,800x600 "$(winpath "$exe")" "$url" \
    "$digest" "$(winpath "$scratch")" "$(winpath "$out/answers.txt")" </dev/null >/dev/null 2>&1
if [ ! -f "$out/answers.txt" ]; then
    echo "progress_answers.exe left no result"
    exit 1
fi
cat "$out/answers.txt"
[ "$(tail -n 1 "$out/answers.txt" | tr -d '\r')" = ok ] || exit 1
exit 0
