#!/bin/sh
# Authenticode signing for the build (cmake/Signing.cmake), from the builder's environment:
# QD_SIGN_PFX, QD_SIGN_PASSWORD, QD_SIGN_TIMESTAMP_URL. Nothing secret is printed or passed
# on a command line: the password reaches osslsigncode through a file only this user can read.
#
#   sign.sh identity <stamp>           says in one line whether this build signs, and records
#                                      the certificate in <stamp> (rewritten only on change)
#   sign.sh sign <program> <name> <url>  signs <program> in place (nothing without QD_SIGN_PFX)
set -eu

identity() {
    stamp=$1
    if [ -z "${QD_SIGN_PFX-}" ]; then
        echo "dist/ programs are unsigned: QD_SIGN_PFX is not set"
        line="unsigned"
    else
        if [ ! -f "$QD_SIGN_PFX" ]; then
            echo "QD_SIGN_PFX names no file: $QD_SIGN_PFX" >&2
            exit 1
        fi
        if [ -z "${QD_SIGN_PASSWORD+set}" ]; then
            echo "QD_SIGN_PFX is set but QD_SIGN_PASSWORD is not" >&2
            exit 1
        fi
        echo "Signing dist/ programs with $QD_SIGN_PFX"
        digest=$(sha256sum <"$QD_SIGN_PFX")
        line="$QD_SIGN_PFX ${digest%% *} ${QD_SIGN_TIMESTAMP_URL-}"
    fi
    [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$line" ] && return
    printf '%s\n' "$line" >"$stamp"
}

sign() {
    program=$1 name=$2 url=$3
    [ -n "${QD_SIGN_PFX-}" ] || return 0
    umask 077
    work=$(mktemp -d)
    # A program left unsigned after a failure would look up to date: remove it, so the next
    # build links and signs it again.
    trap 'status=$?; rm -rf "$work"; [ $status -eq 0 ] || rm -f "$program"' EXIT
    printf '%s' "$QD_SIGN_PASSWORD" >"$work/password"  # printf is a shell builtin: not in ps
    set -- -pkcs12 "$QD_SIGN_PFX" -readpass "$work/password" -h sha256 -n "$name" -i "$url"
    [ -z "${QD_SIGN_TIMESTAMP_URL-}" ] || set -- "$@" -ts "$QD_SIGN_TIMESTAMP_URL"
    if ! osslsigncode sign "$@" -in "$program" -out "$work/signed.exe" >"$work/log" 2>&1; then
        echo "Signing $(basename "$program") failed:" >&2
        cat "$work/log" >&2
        exit 1
    fi
    # Same directory, so the rename is atomic; the new file keeps this user's usual mode.
    cat "$work/signed.exe" >"$program.signed"
    chmod 755 "$program.signed"
    mv "$program.signed" "$program"
}

command=$1
shift
case $command in
    identity) identity "$@" ;;
    sign) sign "$@" ;;
    *) echo "usage: sign.sh identity <stamp> | sign <program> <name> <url>" >&2; exit 2 ;;
esac
