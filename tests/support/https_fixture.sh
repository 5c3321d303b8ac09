#!/bin/sh
# Starts or stops the loopback HTTPS server of the download tests (https_server.py).
#   https_fixture.sh start DIR   certificates (made once per DIR), test files, the server
#   https_fixture.sh stop DIR
# DIR/ca.der is the test CA that trust_test_ca.exe adds to the Wine prefix's Root store;
# DIR/state receives the ports; DIR/www is what the server serves.
set -eu
action=$1 dir=$2
here=$(dirname "$0")

make_certificates() {
    # The server certificate names 127.0.0.1 both as an address and as a DNS name: Wine's
    # WinHTTP ignores address entries. The untrusted one is self-signed with the same names.
    cd "$dir"
    names="subjectAltName=IP:127.0.0.1,DNS:127.0.0.1"
    openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -subj "/CN=Quilvera Do test CA" \
        -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
        -keyout ca.key -out ca.pem 2>/dev/null
    openssl req -newkey rsa:2048 -nodes -subj "/CN=127.0.0.1" -keyout server.key -out server.csr 2>/dev/null
    printf '%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' "$names" > server.ext
    openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 3650 \
        -extfile server.ext -out server.pem 2>/dev/null
    openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -subj "/CN=127.0.0.1" -addext "$names" \
        -keyout untrusted.key -out untrusted.pem 2>/dev/null
    openssl x509 -in ca.pem -outform der -out ca.der.tmp && mv ca.der.tmp ca.der
    cd - >/dev/null
}

stop_server() {
    [ -f "$dir/pid" ] && kill "$(cat "$dir/pid")" 2>/dev/null || true
    rm -f "$dir/pid" "$dir/state"
}

case $action in
start)
    stop_server  # one left over from a run that was cut short
    mkdir -p "$dir/www"
    [ -f "$dir/ca.der" ] || make_certificates
    # 1 MiB whose SHA-256 the tests know: byte i is (7 * i) mod 251.
    python3 -c 'import sys; sys.stdout.buffer.write(bytes(7 * i % 251 for i in range(1 << 20)))' \
        > "$dir/www/payload.bin"
    rm -f "$dir/proxy.log"
    setsid python3 "$here/https_server.py" --root "$dir/www" \
        --cert "$dir/server.pem" --key "$dir/server.key" \
        --untrusted-cert "$dir/untrusted.pem" --untrusted-key "$dir/untrusted.key" \
        --proxy-log "$dir/proxy.log" --state "$dir/state" \
        </dev/null >"$dir/server.log" 2>&1 &
    echo $! > "$dir/pid"
    for _ in $(seq 100); do
        [ -f "$dir/state" ] && exit 0
        sleep 0.1
    done
    echo "the test HTTPS server did not start:" >&2
    cat "$dir/server.log" >&2
    exit 1
    ;;
stop)
    stop_server
    ;;
esac
