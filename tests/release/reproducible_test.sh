#!/bin/sh
# The same commit built in two folders at two times gives the same bytes, and each dist/
# carries a SHA256SUMS that checks every file beside it.
#   reproducible_test.sh <dist> <dist of the second build>
set -eu
dist=$1 second=$2
status=0

for dir in "$dist" "$second"; do
    if ! (cd "$dir" && sha256sum --quiet --strict -c SHA256SUMS); then
        echo "FAIL: $dir/SHA256SUMS does not check"
        status=1
    fi
    listed=$(sed 's/^[0-9a-f]\{64\}  //' "$dir/SHA256SUMS")
    # The Windows test kit lies beside the programs but is not published with them.
    present=$(cd "$dir" && ls -A | grep -vx SHA256SUMS | grep -v '^QuilveraDo-Pruebas-.*\.zip$' | LC_ALL=C sort)
    if [ "$listed" != "$present" ]; then
        printf 'FAIL: %s/SHA256SUMS lists\n%s\nbut the folder holds\n%s\n' "$dir" "$listed" "$present"
        status=1
    fi
done
[ $status -eq 0 ] || exit 1

# A signed build carries its signing time: only unsigned builds can match byte for byte.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
for program in "$dist"/*.exe; do
    if osslsigncode extract-signature -in "$program" -out "$scratch/signature" >/dev/null 2>&1; then
        echo "SKIP: $program is signed; build without QD_SIGN_PFX to compare"
        exit 77
    fi
done

# Both lists check their own folders, so equal lists mean equal bytes, file by file.
if ! diff "$dist/SHA256SUMS" "$second/SHA256SUMS"; then
    echo "FAIL: the two builds differ (digests above: < $dist, > $second)"
    exit 1
fi
cat "$dist/SHA256SUMS"
