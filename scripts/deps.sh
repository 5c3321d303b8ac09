#!/bin/sh
# Installs, from Debian's packages, everything the build and the tests need.
# Does nothing when all of it is already there.
set -eu
packages="cmake make g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 libz-mingw-w64-dev
  googletest wine wine64 osslsigncode git
  php8.2-cli php8.2-sqlite3 php8.2-mbstring php8.2-curl php8.2-xml php8.2-zip phpunit unzip zip p7zip-full sqlite3
  python3 openssl curl xvfb chromium fonts-dejavu-core"

missing=""
for p in $packages; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
echo "Installing:$missing"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends $missing >/dev/null
