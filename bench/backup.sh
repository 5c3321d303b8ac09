#!/bin/sh
# createBackup against Info-ZIP `zip -r` (default level) on the same generated data set of
# about 300 MB: one large database-like file (SQLite-like pages: records of text and numbers
# with some incompressible bytes) and a few thousand small XML and PDF-like files.
# Prints both wall times, both archive sizes and their ratios (ours / zip; the goal is a time
# ratio of 0.6 or less at a size within 1 %), then where createBackup's time goes (each kind
# of its work replayed alone in the same process) and its memory bound. Wine's own start-up
# is timed apart and left out. Runs in a Wine prefix of its own (build/bench-wineprefix),
# whose services it ends before it exits, so that its output can go through a pipe.
# Usage: sh bench/backup.sh [MB of the database file, default 250]
set -eu
cd "$(dirname "$0")/.."
sh scripts/deps.sh
cmake -S . -B build -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake >/dev/null
cmake --build build -j2 --target backup_bench >/dev/null
unset DISPLAY WAYLAND_DISPLAY
export WINEPREFIX="$PWD/build/bench-wineprefix" WINEDEBUG=-all
work=$(mktemp -d /tmp/qd-bench-backup.XXXXXX)
trap 'wineserver -k 2>/dev/null || true; rm -rf "$work"' EXIT
build/wine-run.sh cmd.exe /c exit  # the wineserver is up before any timing

root="$work/QuilveraDo"
mkdir -p "$root/data/cfdi" "$root/secure" "$root/versions/app/storage" "$work/perfil"
printf 'versions\\app\r\n' > "$root/active-app.txt"

python3 - "$root" "${1:-250}" <<'PY'
import os, random, sys
root, megabytes = sys.argv[1], int(sys.argv[2])
rng = random.Random(2026)
words = [b"factura", b"CFDI", b"4.0", b"pago", b"nomina", b"RFC", b"XAXX010101000", b"MXN",
         b"IVA", b"16.00", b"concepto", b"cliente", b"Quilvera", b"timbrado", b"sello"]
def record():
    return b"|".join(rng.choice(words) for _ in range(rng.randint(4, 12))) + b"%d" % rng.randint(0, 10**9)
with open(os.path.join(root, "data", "quilvera.sqlite"), "wb") as db:
    for _ in range(megabytes * 256):           # 4 KiB pages
        page = bytearray()
        while len(page) < 3000:
            page += record()
        page += rng.randbytes(4096 - len(page))  # page headers, pointers, free space
        db.write(page[:4096])
for i in range(3000):                            # stamped invoices
    with open(os.path.join(root, "data", "cfdi", "f%05d.xml" % i), "wb") as f:
        f.write(b'<?xml version="1.0" encoding="UTF-8"?><cfdi:Comprobante Version="4.0">'
                + b"".join(b"<cfdi:Concepto %s/>" % record() for _ in range(rng.randint(10, 40)))
                + b"</cfdi:Comprobante>")
for i in range(600):                             # their PDFs: compressed streams
    with open(os.path.join(root, "data", "cfdi", "f%05d.pdf" % i), "wb") as f:
        f.write(b"%PDF-1.7\n" + rng.randbytes(rng.randint(8000, 30000)) + b"\n%%EOF\n")
with open(os.path.join(root, "secure", "master.key"), "wb") as f:
    f.write(rng.randbytes(32))
PY
echo "data set: $(du -sm "$root" | cut -f1) MB, $(find "$root" -type f | wc -l) files"

now() { date +%s.%N; }
calc() { awk "BEGIN { print $1 }"; }
winpath() { printf 'Z:%s' "$1" | tr / '\\'; }

# Three rounds; in each the two take turns, so a busy machine slows both alike. The process
# archives twice: first without flushing (that archive removed), then as a user's run does;
# only the second counts for the comparison with zip.
for round in 1 2 3; do
    start=$(now); build/wine-run.sh cmd.exe /c exit; wine_start=$(calc "$(now) - $start")
    rm -rf "$work/perfil" "$work/theirs.zip"
    mkdir -p "$work/perfil"
    start=$(now)
    out=$(build/wine-run.sh build/bench/backup_bench.exe "$(winpath "$root")" "$(winpath "$work/perfil")" | tr -d '\r')
    inside=$(echo "$out" | sed -n 2p)
    unflushed=$(echo "$out" | sed -n 3p)
    ours=$(calc "$(now) - $start - $wine_start - $unflushed")
    archive=$(find "$work/perfil" -name '*.zip')
    ours_size=$(stat -c %s "$archive")
    unzip -tq "$archive" >/dev/null

    start=$(now)
    (cd "$root" && zip -qr "$work/theirs.zip" data secure versions/app/storage)
    theirs=$(calc "$(now) - $start")
    theirs_size=$(stat -c %s "$work/theirs.zip")

    printf 'round %d: createBackup %.2f s (%.2f s inside the process, Wine start-up %.2f s left out), %d bytes;' \
        "$round" "$ours" "$inside" "$wine_start" "$ours_size"
    printf ' zip -r %.2f s, %d bytes; time ratio %.3f, size ratio %.4f\n' "$theirs" "$theirs_size" \
        "$(calc "$ours / $theirs")" "$(calc "$ours_size / $theirs_size")"
    printf '  cost of flushing: %.2f s without, %.2f s with: %+.1f %%\n' "$unflushed" "$inside" \
        "$(calc "100 * ($inside - $unflushed) / $unflushed")"
    echo "$(calc "$ours / $theirs")" >> "$work/ratios"
done
printf 'median time ratio (ours/zip): %s (goal 0.6 or less); size ratio %.4f (goal 1.01 or less)\n' \
    "$(sort -n "$work/ratios" | sed -n 2p)" "$(calc "$ours_size / $theirs_size")"
rm -rf "$work/perfil"
mkdir -p "$work/perfil"
build/wine-run.sh build/bench/backup_bench.exe "$(winpath "$root")" "$(winpath "$work/perfil")" breakdown | tr -d '\r' | sed -n '4,$p'
echo "load average after measuring: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
