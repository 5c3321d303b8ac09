"""Loopback HTTPS server that the download tests talk to (Debian's Python, standard library).

Serves the files of --root and a few misbehaving routes, on two ports: one whose certificate
the test CA signed (trusted in the Wine prefix) and one with a self-signed certificate. It also
runs a plain HTTP CONNECT proxy on 127.0.0.2 that records each tunnel it opens. The ports are written to
--state as "trusted untrusted proxy" once everything listens.

Routes (NAME is a file of --root):
  /files/NAME              200 with the file
  /redirect/NAME           302 to /files/NAME
  /status/CODE/NAME        CODE with the file as body (206, 404, ...)
  /truncated/NAME          200 without a length, half of the file, then the connection closes
  /trickle/NAME            200 with the full length, then one byte every 200 ms
  /silent                  reads the request and never answers
  /agent                   200 with the request's User-Agent and Cookie headers as the body
  /endless                 200 without a length, then bytes until the client goes away
  /huge                    200 declaring 5 GiB, then bytes until the client goes away
  anything else            404
"""

import argparse
import http.server
import os
import select
import socket
import socketserver
import ssl
import sys
import threading
import time
import urllib.parse


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    root = "."

    def log_message(self, *args):
        pass

    def body_of(self, name):
        path = os.path.join(self.root, os.path.basename(name))
        if not os.path.isfile(path):
            return None
        with open(path, "rb") as f:
            return f.read()

    def answer(self, code, body, length=True, extra=()):
        self.send_response(code)
        for key, value in extra:
            self.send_header(key, value)
        if length:
            self.send_header("Content-Length", str(len(body)))
        else:
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        # Wine's WinHTTP sends the absolute form ("GET https://host/path") through a proxy's
        # tunnel, which servers must accept.
        parts = urllib.parse.urlsplit(self.path).path.strip("/").split("/")
        route, rest = parts[0], parts[1:]
        try:
            if route == "files" and len(rest) == 1 and self.body_of(rest[0]) is not None:
                self.answer(200, self.body_of(rest[0]))
            elif route == "redirect" and len(rest) == 1:
                self.answer(302, b"", extra=[("Location", "/files/" + rest[0])])
            elif route == "status" and len(rest) == 2 and rest[0].isdigit():
                self.answer(int(rest[0]), self.body_of(rest[1]) or b"")
            elif route == "truncated" and len(rest) == 1:
                body = self.body_of(rest[0]) or b""
                self.answer(200, body[: len(body) // 2], length=False)
            elif route == "trickle" and len(rest) == 1:
                self.trickle(self.body_of(rest[0]) or b"")
            elif route == "silent":
                time.sleep(120)
                self.close_connection = True
            elif route == "endless":
                self.endless(None)
            elif route == "huge":
                self.endless(5 << 30)
            elif route == "agent":
                text = "User-Agent: %s\nCookie: %s\n" % (
                    self.headers.get("User-Agent"), self.headers.get("Cookie"))
                self.answer(200, text.encode())
            else:
                self.answer(404, b"not found")
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            self.close_connection = True

    def trickle(self, body):
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        for i in range(len(body)):
            self.wfile.write(body[i : i + 1])
            self.wfile.flush()
            time.sleep(0.2)


    def endless(self, declared):
        self.send_response(200)
        if declared is None:
            self.send_header("Connection", "close")
            self.close_connection = True
        else:
            self.send_header("Content-Length", str(declared))
        self.end_headers()
        piece = bytes(64 * 1024)
        while True:  # until the client closes the connection (BrokenPipe, reset)
            self.wfile.write(piece)


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def https_server(cert, key):
    server = Server(("127.0.0.1", 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    return server


class ProxyHandler(socketserver.StreamRequestHandler):
    """Opens a tunnel for CONNECT host:port and records the target in the log."""

    log_path = None

    def handle(self):
        line = self.rfile.readline().decode("latin-1").split()
        while self.rfile.readline() not in (b"\r\n", b"\n", b""):
            pass
        if len(line) < 2 or line[0] != "CONNECT":
            self.wfile.write(b"HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n")
            return
        with open(self.log_path, "a") as log:
            log.write("CONNECT %s\n" % line[1])
        host, port = line[1].rsplit(":", 1)
        upstream = socket.create_connection((host, int(port)))
        self.wfile.write(b"HTTP/1.1 200 Connection established\r\n\r\n")
        self.wfile.flush()
        sockets = [self.connection, upstream]
        while True:
            readable, _, _ = select.select(sockets, [], [], 60)
            if not readable:
                break
            for s in readable:
                data = s.recv(65536)
                if not data:
                    upstream.close()
                    return
                (upstream if s is self.connection else self.connection).sendall(data)


def main():
    parser = argparse.ArgumentParser()
    for name in ("root", "cert", "key", "untrusted-cert", "untrusted-key", "proxy-log", "state"):
        parser.add_argument("--" + name, required=True)
    args = parser.parse_args()
    Handler.root = args.root
    ProxyHandler.log_path = args.proxy_log
    trusted = https_server(args.cert, args.key)
    untrusted = https_server(args.untrusted_cert, args.untrusted_key)
    # Another loopback address than the servers': Wine's WinHTTP takes a proxy whose host
    # name equals the server's for no proxy at all, whatever the ports.
    proxy = Server(("127.0.0.2", 0), ProxyHandler)
    for server in (trusted, untrusted, proxy):
        threading.Thread(target=server.serve_forever, daemon=True).start()
    ports = " ".join(str(s.server_address[1]) for s in (trusted, untrusted, proxy))
    with open(args.state + ".tmp", "w") as f:
        f.write(ports + "\n")
    os.replace(args.state + ".tmp", args.state)
    threading.Event().wait()


if __name__ == "__main__":
    sys.exit(main())
