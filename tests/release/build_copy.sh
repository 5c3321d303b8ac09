#!/bin/sh
# Builds dist/ a second time from a copy of this checkout in another folder (<copy>/src), unsigned
# and without the tests: what the release tests compare with and sign.
#   build_copy.sh <source dir> <copy dir>
set -eu
source=$1 copy=$2
rm -rf "$copy"
mkdir -p "$copy/src"
# The files of the commit and any new ones, as they are now; nothing built, nothing ignored.
git -C "$source" ls-files -z --cached --others --exclude-standard |
    tar -C "$source" --null --ignore-failed-read -T - -cf - | tar -C "$copy/src" -xf -
env -u QD_SIGN_PFX -u QD_SIGN_PASSWORD -u QD_SIGN_TIMESTAMP_URL \
    sh "$(dirname "$0")/build_dist.sh" "$copy/src"
cp "$copy/src/dist/SHA256SUMS" "$copy/unsigned.SHA256SUMS"
