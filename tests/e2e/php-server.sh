#!/bin/sh
# Started by the php.exe stand-in ("linux" script line) in place of PHP's built-in server on
# Windows: the same command line, working directory and five QUILVERA_DO_* variables (the four
# locations with their Windows paths translated to Linux paths, and the access key as it is),
# served by the Linux PHP. The php.ini of the command line is for the Windows build (its
# extension lines name DLLs) and is left out. The stand-in stays as the Windows process that
# the launcher watches and the installer may end: this server ends with it.
# QD_ROAD_DIR (inherited through Wine) says where its log and pids go, and the stand-in's.
set -eu
exec >>"$QD_ROAD_DIR/php-server.log" 2>&1
echo $$ >>"$QD_ROAD_DIR/php-server.pids"

# Z:\x\y is /x/y, C:\x\y lies in the prefix's drive_c; other texts stay as they are.
unix_path() {
    case "$1" in
        [Zz]:*) printf '%s' "${1#??}" | tr '\\' '/' ;;
        [Cc]:*) printf '%s/drive_c%s' "$WINEPREFIX" "$(printf '%s' "${1#??}" | tr '\\' '/')" ;;
        *) printf '%s' "$1" ;;
    esac
}

address="" docroot="" router=""
while [ $# -gt 0 ]; do
    case "$1" in
        -c) shift 2 ;;
        -S) address="$2"; shift 2 ;;
        -t) docroot="$(unix_path "$2")"; shift 2 ;;
        *) router="$(unix_path "$1")"; shift ;;
    esac
done
for name in QUILVERA_DO_DATA_DIR QUILVERA_DO_DOCUMENTS QUILVERA_DO_CA_BUNDLE QUILVERA_DO_SECURE_DIR; do
    eval "value=\${$name:-}"
    export "$name=$(unix_path "$value")"
done
cd "$docroot"
# Wine shows a Windows process's command line as its own: the stand-in that started us (the
# newest with that address: an older pair on the same port may still be finishing).
pattern=$(printf '%s' "$address" | sed 's/[].[]/\\&/g')
standin=$(pgrep -n -f "php\.exe .*-S $pattern( |\$)")
# Ending the user's server ends both, as on Windows, where php.exe is the server.
[ -z "$standin" ] || echo "$standin" >>"$QD_ROAD_DIR/php-server.standins"
echo "php -S $address -t $docroot $router (data: $QUILVERA_DO_DATA_DIR; stand-in: ${standin:-none})"
"${QD_LINUX_PHP:-php}" -S "$address" -t "$docroot" "$router" &
php=$!
echo $php >>"$QD_ROAD_DIR/php-server.pids"
while [ -n "$standin" ] && kill -0 "$standin" 2>/dev/null && kill -0 "$php" 2>/dev/null; do
    sleep 0.2
done
[ -z "$standin" ] || kill "$php" 2>/dev/null
wait "$php"
