#!/bin/sh
# Our archives against Info-ZIP and 7-Zip, both ways:
# 1. zip_tool writes our sample archives; `unzip -t` and `7z t` must pass each one, and both
#    must show the names, the read-only attribute and the time we wrote; unzip's and 7-Zip's
#    extractions must match ours byte for byte.
# 2. Info-ZIP zip (Deflate, stored, forced ZIP64, streamed with data descriptors) and 7-Zip
#    pack a tree; our extraction must give back that tree.
# QD_ZIP_LARGE=1 adds a real archive with an entry above 4 GiB (about two minutes).
# Usage: zip_outside_readers.sh RUNNER ZIP_TOOL WORK_DIR
set -eu
runner=$1 tool=$2 work=$3
export TZ=UTC LC_ALL=C.UTF-8

failures=0
check() {  # description, command...
    what=$1; shift
    if ! "$@" >"$work/out.txt" 2>&1; then
        echo "FAILED: $what"; cat "$work/out.txt"; failures=$((failures + 1))
    fi
}
contains() {  # file, fixed text
    grep -qF -- "$2" "$1" || { echo "missing in $1: $2"; return 1; }
}
windows() { printf 'Z:%s' "$1" | tr / '\\'; }
tool() { "$runner" "$tool" "$@"; }

rm -rf "$work"
mkdir -p "$work/ours" "$work/theirs" "$work/src"

# 1. Ours, read by them.
if [ "${QD_ZIP_LARGE:-0}" = 1 ]; then large=large; else large=; fi
tool write "$(windows "$work/ours")" $large
for archive in "$work"/ours/*.zip; do
    name=$(basename "$archive")
    if [ "$name" = empty.zip ]; then
        # unzip calls an empty archive a warning (status 1): it must say nothing else.
        check "unzip -t $name" sh -c "unzip -tq '$archive' 2>&1 | grep -q 'zipfile is empty'"
    else
        check "unzip -t $name" unzip -tq "$archive"
    fi
    check "7z t $name" 7z t "$archive"
done

for archive in sample.zip zip64-forms.zip; do
    check "7z lists $archive" sh -c "7z l -slt '$work/ours/$archive' > '$work/list.txt'"
    check "names in $archive" contains "$work/list.txt" "Path = storage/logs/Año 2026/ruido.bin"
    check "UTF-8 name in $archive" contains "$work/list.txt" "Path = data/vacío.txt"
    check "time in $archive" contains "$work/list.txt" "Modified = 2026-02-14 09:30:06"
    check "read-only in $archive" sh -c "grep -A8 -F 'Path = secure/clave.pem' '$work/list.txt' | grep -qx 'Attributes = R'"
    check "zipinfo of $archive" sh -c "unzip -Z '$work/ours/$archive' > '$work/info.txt'"
    check "unzip read-only in $archive" sh -c "grep -F 'secure/clave.pem' '$work/info.txt' | grep -q '^-r--'"
    check "unzip time in $archive" contains "$work/info.txt" "26-Feb-14 09:30 data/vacío.txt"

    mkdir -p "$work/x/unzip" "$work/x/7z" "$work/x/ours"
    check "unzip extracts $archive" unzip -qo "$work/ours/$archive" -d "$work/x/unzip"
    check "7z extracts $archive" 7z x -y "-o$work/x/7z" "$work/ours/$archive"
    check "we extract $archive" tool extract "$(windows "$work/ours/$archive")" "$(windows "$work/x/ours")"
    check "unzip's bytes are ours ($archive)" diff -r "$work/x/unzip" "$work/x/ours"
    check "7z's bytes are ours ($archive)" diff -r "$work/x/7z" "$work/x/ours"
    chmod -R u+w "$work/x" && rm -rf "$work/x"
done
check "7z sees ZIP64 in many.zip" sh -c "7z l -slt '$work/ours/many.zip' | grep -q 'Characteristics = Zip64'"
check "unzip counts many.zip" sh -c "unzip -Z -1 '$work/ours/many.zip' | wc -l | grep -qx 70000"
if [ -n "$large" ]; then
    check "we read large.zip" tool test "$(windows "$work/ours/large.zip")"
fi

# 2. Theirs, read by us.
src=$work/src
mkdir -p "$src/sub/vacía" "$src/Año"
printf '' > "$src/vacío.txt"
printf 'hola\r\n' > "$src/sub/a.txt"
printf 'x' > "$src/.oculto"
seq 1 100000 > "$src/Año/números.txt"
head -c 300000 /dev/urandom > "$src/sub/ruido.bin"
(
    cd "$src"
    zip -qr "$work/theirs/deflate.zip" .
    zip -qr0 "$work/theirs/stored.zip" .
    zip -qrfz "$work/theirs/zip64.zip" .
    # Written to a pipe, zip cannot seek back: sizes follow the data in data descriptors.
    find . -type f | zip -q - -@ | cat > "$work/theirs/streamed.zip"
    7z a -tzip "$work/theirs/7z.zip" . >/dev/null
)
for archive in "$work"/theirs/*.zip; do
    name=$(basename "$archive" .zip)
    check "we extract their $name.zip" tool extract "$(windows "$archive")" "$(windows "$work/back/$name")"
    if [ "$name" = streamed ]; then
        # Only files travel in this one: no empty directory.
        check "their $name.zip comes back whole" diff -r -x vacía "$src" "$work/back/$name"
    else
        check "their $name.zip comes back whole" diff -r "$src" "$work/back/$name"
    fi
done

rm -rf "$work"
if [ "$failures" -gt 0 ]; then
    echo "$failures checks failed"
    exit 1
fi
echo "all outside-reader checks passed"
