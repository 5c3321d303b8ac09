#!/bin/sh
# Signing the second build (build_copy.sh) with a throwaway CA: every program carries a valid
# SHA-256 signature naming the product, the installer carries the signed launcher and removal
# program, one changed
# byte breaks a signature, no password reaches the output or the build tree, wrong settings stop
# the build, and without a certificate the build gives the unsigned bytes again.
#   signing_test.sh <copy dir> <launcher name> <installer name> <signed name> <product url> <removal name>
set -eu
copy=$1 launcher=$2 installer=$3 name=$4 url=$5 removal=$6
here=$(cd "$(dirname "$0")" && pwd)
src="$copy/src" dist="$copy/src/dist" work="$copy/signing"
rm -rf "$work"
mkdir -p "$work"
export LC_ALL=C

fail() {
    echo "FAIL: $*"
    exit 1
}

build() {
    sh "$here/build_dist.sh" "$src" >"$work/build.log" 2>&1
}

# Shows the build's output when it lacks `text`.
expect_in_log() {
    grep -qF -- "$1" "$work/build.log" || { cat "$work/build.log"; fail "the build did not say \"$1\""; }
}

expect_no_secret() {
    if grep -rqF -- "$1" "$work/build.log" "$src/build"; then
        fail "a password appears in the build's output or its tree"
    fi
}

# Whether file $2 holds the bytes of file $1 somewhere: a PE image is found by its DOS stub.
contains() {
    stub="This program cannot be run in DOS mode"
    stub_at=$(grep -obUa "$stub" "$1" | head -n 1 | cut -d: -f1)
    size=$(wc -c <"$1")
    for at in $(grep -obUa "$stub" "$2" | cut -d: -f1); do
        tail -c +$((at - stub_at + 1)) "$2" | head -c "$size" | cmp -s - "$1" && return 0
    done
    return 1
}

# `file` with the byte at `offset` changed.
change_byte() {
    old=$(od -An -tu1 -j "$2" -N 1 "$1" | tr -d ' ')
    printf "\\$(printf %03o $(((old + 1) % 256)))" | dd of="$1" bs=1 seek="$2" conv=notrunc 2>/dev/null
}

unsigned_sums=$(cat "$copy/unsigned.SHA256SUMS")

# A throwaway CA and a code-signing certificate it issued, in a password-protected PKCS#12 file.
export QD_SIGN_PASSWORD='throwaway "pass" $HOME wörd'
(
    cd "$work"
    openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Quilvera Do test CA" \
        -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign \
        -keyout ca.key -out ca.pem
    openssl req -newkey rsa:2048 -nodes -subj "/CN=Quilvera Do test signer" \
        -keyout signer.key -out signer.csr
    printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n' >signer.ext
    openssl x509 -req -days 2 -in signer.csr -CA ca.pem -CAkey ca.key -CAcreateserial \
        -extfile signer.ext -out signer.pem
    openssl pkcs12 -export -inkey signer.key -in signer.pem -certfile ca.pem \
        -passout env:QD_SIGN_PASSWORD -out signer.pfx
) >"$work/openssl.log" 2>&1 || { cat "$work/openssl.log"; fail "could not create the test certificates"; }

# Wrong settings stop the build with a clear message.
QD_SIGN_PFX="$work/missing.pfx" build && fail "built with a missing certificate file"
expect_in_log "QD_SIGN_PFX names no file: $work/missing.pfx"
env -u QD_SIGN_PASSWORD QD_SIGN_PFX="$work/signer.pfx" sh "$here/build_dist.sh" "$src" >"$work/build.log" 2>&1 &&
    fail "built without a password"
expect_in_log "QD_SIGN_PFX is set but QD_SIGN_PASSWORD is not"
wrong="$QD_SIGN_PASSWORD and more"
QD_SIGN_PFX="$work/signer.pfx" QD_SIGN_PASSWORD="$wrong" build && fail "built with a wrong password"
expect_in_log "Signing $launcher failed"
expect_no_secret "$wrong"

# Signed: the launcher first, then the removal program, then the installer that carries both.
QD_SIGN_PFX="$work/signer.pfx" build || { cat "$work/build.log"; fail "the signed build failed"; }
expect_in_log "Signing dist/ programs with $work/signer.pfx"
expect_no_secret "$QD_SIGN_PASSWORD"
for program in "$launcher" "$removal" "$installer"; do
    osslsigncode verify -CAfile "$work/ca.pem" -in "$dist/$program" >"$work/verify.log" 2>&1 ||
        { cat "$work/verify.log"; fail "$program: no valid signature from the test CA"; }
    for line in "Message digest algorithm  : SHA256" "Text description: $name" "URL description: $url"; do
        grep -qF "$line" "$work/verify.log" || { cat "$work/verify.log"; fail "$program: no \"$line\""; }
    done
    # Against Debian's roots, which do not hold the test CA, the same signature is refused.
    osslsigncode verify -in "$dist/$program" >/dev/null 2>&1 && fail "$program: trusted without its CA"
    cp "$dist/$program" "$work/changed.exe"
    change_byte "$work/changed.exe" 4096
    osslsigncode verify -CAfile "$work/ca.pem" -in "$work/changed.exe" >/dev/null 2>&1 &&
        fail "$program: the signature still holds after a byte of code changed"
done
for program in "$launcher" "$removal"; do
    contains "$dist/$program" "$dist/$installer" || fail "the installer does not carry the signed $program"
done
# The signed launcher is the reproducible one plus its signature, nothing else.
osslsigncode remove-signature -in "$dist/$launcher" -out "$work/stripped.exe" >/dev/null
stripped=$(sha256sum <"$work/stripped.exe")
echo "$unsigned_sums" | grep -qxF "${stripped%% *}  $launcher" ||
    fail "$launcher without its signature is not the unsigned build"
(cd "$dist" && sha256sum --quiet --strict -c SHA256SUMS) || fail "SHA256SUMS does not match the signed programs"

# Without a certificate again: one line says so, and the unsigned bytes come back.
env -u QD_SIGN_PFX -u QD_SIGN_PASSWORD sh "$here/build_dist.sh" "$src" >"$work/build.log" 2>&1 ||
    { cat "$work/build.log"; fail "the unsigned build failed"; }
[ "$(grep -c unsigned "$work/build.log")" -eq 1 ] || { cat "$work/build.log"; fail "not one line saying the build is unsigned"; }
[ "$(cat "$dist/SHA256SUMS")" = "$unsigned_sums" ] || fail "the unsigned build after a signed one gives other bytes"
echo "Signed, verified and unsigned again:"
echo "$unsigned_sums"
