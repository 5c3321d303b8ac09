#!/bin/sh
# createBackup against Info-ZIP `zip -r` (default level) on the same generated data set of
# about 300 MB: one large database-like file (SQLite-like pages: records of text and numbers
# with some incompressible bytes) and a few thousand small XML and PDF-like files.
# Prints both wall times, both archive sizes and their ratios (ours / zip; the goal is a time
# ratio below 1 at a size within 1 %). Wine's own start-up is timed apart and left out.
# Usage: sh bench/backup.sh [MB of the database file, default 250]
set -eu
cd "$(dirname "$0")/.."
sh scripts/deps.sh
cmake -S . -B build -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake >/dev/null
cmake --build build -j2 --target backup_bench >/dev/null
unset DISPLAY WAYLAND_DISPLAY
export WINEPREFIX="$PWD/build/wineprefix" WINEDEBUG=-all
build/wine-run.sh cmd.exe /c exit  # the wineserver is up before any timing

work=$(mktemp -d /tmp/qd-bench-backup.XXXXXX)
trap 'rm -rf "$work"' EXIT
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
start=$(now); build/wine-run.sh cmd.exe /c exit; wine_start=$(calc "$(now) - $start")

# The process archives twice: first without flushing (that archive removed), then as a user's
# run does; only the second counts for the comparison with zip.
start=$(now)
out=$(build/wine-run.sh build/bench/backup_bench.exe "Z:$(echo "$root" | tr / '\\')" "Z:$(echo "$work/perfil" | tr / '\\')" | tr -d '\r')
ours=$(calc "$(now) - $start - $wine_start")
inside=$(echo "$out" | sed -n 2p)
unflushed=$(echo "$out" | sed -n 3p)
archive=$(find "$work/perfil" -name '*.zip')
ours_size=$(stat -c %s "$archive")
unzip -tq "$archive" >/dev/null

start=$(now)
(cd "$root" && zip -qr "$work/theirs.zip" data secure versions/app/storage)
theirs=$(calc "$(now) - $start")
theirs_size=$(stat -c %s "$work/theirs.zip")

printf 'Wine start-up (left out): %.2f s\n' "$wine_start"
ours=$(calc "$ours - $unflushed")
printf 'createBackup: %.2f s (%.2f s inside the process), %d bytes\n' "$ours" "$inside" "$ours_size"
printf 'cost of flushing: %.2f s without, %.2f s with: %+.1f %%\n' "$unflushed" "$inside" \
    "$(calc "100 * ($inside - $unflushed) / $unflushed")"
printf 'zip -r:       %.2f s, %d bytes\n' "$theirs" "$theirs_size"
printf 'time ratio (ours/zip): %.3f   size ratio: %.4f\n' \
    "$(calc "$ours / $theirs")" "$(calc "$ours_size / $theirs_size")"
