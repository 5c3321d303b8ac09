#!/usr/bin/env python3
"""What the health report costs on a large database, served as the launcher serves it: Debian's
PHP built-in server with our router and access key, on a generated database of a few hundred
megabytes (the application's own schema, then invoice-like rows until the file has the size).

Prints, in milliseconds: anonymous health requests (anyone on the PC: no integrity check), the
launcher's first proven request of the server (the integrity check, once per server), its later
ones, and one page request of the user's queued behind 20 anonymous health requests; and
whether the first proven request fits the launcher's probe limit of a new server (10 s) and the
later ones the 2 s of a reuse check.
Usage: python3 bench/health.py [MB of the database, default 300]"""

import hashlib
import hmac
import os
import secrets
import socket
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

APP = Path(__file__).resolve().parents[1] / "app"
FIRST_PROBE_LIMIT_MS = 10_000
REUSE_PROBE_LIMIT_MS = 2_000


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def get(port, target, headers=()):
    """One GET; its milliseconds and its status line."""
    started = time.monotonic()
    with socket.create_connection(("127.0.0.1", port), timeout=600) as s:
        request = f"GET {target} HTTP/1.0\r\nHost: 127.0.0.1:{port}\r\n" + "".join(f"{h}\r\n" for h in headers) + "\r\n"
        s.sendall(request.encode())
        answer = b""
        while chunk := s.recv(65536):
            answer += chunk
    return (time.monotonic() - started) * 1000, answer.split(b"\r\n", 1)[0].decode()


def launcher_headers(key):
    challenge = secrets.token_hex(16)
    return (f"X-Quilvera-Challenge: {challenge}",
            "X-Quilvera-Launcher: " + hmac.new(key.encode(), f"integridad:{challenge}".encode(), hashlib.sha256).hexdigest())


def fill(database, megabytes):
    db = sqlite3.connect(database)
    db.execute("CREATE TABLE IF NOT EXISTS relleno_bench (id INTEGER PRIMARY KEY, rfc TEXT, nombre TEXT, total INTEGER, xml TEXT)")
    row = ("XAXX010101000", "Panadería Núñez", 116000, "<cfdi:Comprobante " + "x" * 1800 + "/>")
    while os.path.getsize(database) < megabytes << 20:
        db.executemany("INSERT INTO relleno_bench (rfc, nombre, total, xml) VALUES (?, ?, ?, ?)", [row] * 20000)
        db.commit()
    db.execute("CREATE INDEX IF NOT EXISTS relleno_bench_rfc ON relleno_bench (rfc, total)")
    db.commit()
    db.close()


def main():
    megabytes = int(sys.argv[1]) if len(sys.argv) > 1 else 300
    work = Path(tempfile.mkdtemp(prefix="qd-bench-health-"))
    key = secrets.token_hex(32)
    env = dict(os.environ, QUILVERA_DO_DATA_DIR=str(work / "data"), QUILVERA_DO_DOCUMENTS=str(work / "docs"),
               QUILVERA_DO_SECURE_DIR=str(work / "secure"), QUILVERA_DO_CA_BUNDLE=str(work / "cacert.pem"),
               QUILVERA_DO_ACCESS_KEY=key, TMPDIR=str(work))
    subprocess.run(["php", str(APP / "health.php")], env=env, check=True, capture_output=True)
    database = work / "data/quilvera_do.sqlite"
    fill(database, megabytes)
    size = os.path.getsize(database) >> 20
    port = free_port()
    server = subprocess.Popen(["php", "-S", f"127.0.0.1:{port}", "-t", str(APP), str(APP / "router.php")],
                              env=env, cwd=APP, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        for _ in range(100):
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                break
            except OSError:
                time.sleep(0.1)
        anonymous = [get(port, "/health.php")[0] for _ in range(5)]
        first, status = get(port, "/health.php", launcher_headers(key))
        later = [get(port, "/health.php", launcher_headers(key))[0] for _ in range(5)]
        # A page of the user's queued behind 20 anonymous health requests sent at once.
        crowd = [threading.Thread(target=get, args=(port, "/health.php")) for _ in range(20)]
        for thread in crowd:
            thread.start()
        time.sleep(0.05)
        queued, _ = get(port, "/favicon-none.txt")
        for thread in crowd:
            thread.join()
    finally:
        server.terminate()
        server.wait()
    print(f"database: {size} MB")
    print(f"anonymous health request: median {sorted(anonymous)[2]:.0f} ms, longest {max(anonymous):.0f} ms (no integrity check)")
    print(f"launcher's first proven request: {first:.0f} ms ({status}; the integrity check); "
          f"within the first probe's {FIRST_PROBE_LIMIT_MS} ms: {first <= FIRST_PROBE_LIMIT_MS}")
    print(f"launcher's later proven requests: median {sorted(later)[2]:.0f} ms, longest {max(later):.0f} ms; "
          f"within a reuse check's {REUSE_PROBE_LIMIT_MS} ms: {max(later) <= REUSE_PROBE_LIMIT_MS}")
    print(f"a request of the user's behind 20 anonymous health requests: {queued:.0f} ms")
    subprocess.run(["rm", "-rf", str(work)], check=False)


if __name__ == "__main__":
    main()
