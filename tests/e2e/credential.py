"""Whether the access credential stays with its server, in a real browser: headless Chromium
(Edge's engine) opens the address that the launcher opened, then, in the same browsing
session, visits a listener on another loopback port, as any web page can send the browser
there. The listener must receive no cookie of ours, under any loopback name. And Chromium,
which takes ::1 for a name under "localhost" whenever anything listens there, must reach our
server and nothing else: strangers on ::1 on every port of the range before the launch, and
one that tries ::1 on the server's own port once the page is open, receive no request.

The browser is driven through its DevTools protocol on a pipe (--remote-debugging-pipe:
commands in on descriptor 3, answers out on 4, each a JSON text ended by NUL), so that one
browser with one cookie jar visits every page, as the user's own does."""

import fcntl
import http.server
import json
import os
import select
import shutil
import socket
import subprocess
import tempfile
import threading
import time
from urllib.parse import urlsplit

from road_support import VERSION

COOKIE_PREFIX = "qd_acceso_"


class Browser:
    """One headless Chromium with a fresh profile, its pages visited one after the other."""

    TIMEOUT = 60

    def __init__(self):
        self.profile = tempfile.mkdtemp(prefix="qd-browser-")
        commands_read, self.commands = os.pipe()
        self.answers, answers_write = os.pipe()
        # Above every descriptor the child may have, so that placing them at 3 and 4 overwrites nothing.
        high = [fcntl.fcntl(fd, fcntl.F_DUPFD, 10) for fd in (commands_read, answers_write)]
        os.close(commands_read)
        os.close(answers_write)

        def place_pipes():
            os.dup2(high[0], 3)
            os.dup2(high[1], 4)

        self.process = subprocess.Popen(
            ["chromium", "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
             "--remote-debugging-pipe", f"--user-data-dir={self.profile}", "about:blank"],
            pass_fds=(3, 4), preexec_fn=place_pipes, stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for fd in high:
            os.close(fd)
        self.pending = b""
        self.next_id = 0
        self.events = []
        self.loader = None
        target = self.call("Target.createTarget", {"url": "about:blank"})["targetId"]
        self.session = self.call("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
        self.call("Page.enable", session=self.session)
        self.call("Page.setLifecycleEventsEnabled", {"enabled": True}, session=self.session)

    def call(self, method, params=None, session=None):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        os.write(self.commands, json.dumps(message).encode() + b"\0")
        while True:
            answer = self.receive()
            if answer.get("id") == self.next_id:
                if "error" in answer:
                    raise RuntimeError(f"{method}: {answer['error']}")
                return answer["result"]
            self.events.append(answer)

    def receive(self):
        deadline = time.monotonic() + self.TIMEOUT
        while b"\0" not in self.pending:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.answers], [], [], left)[0]:
                raise TimeoutError("the browser did not answer")
            chunk = os.read(self.answers, 65536)
            if not chunk:
                raise RuntimeError("the browser ended")
            self.pending += chunk
        message, self.pending = self.pending.split(b"\0", 1)
        return json.loads(message)

    def visit(self, url):
        """Opens `url` in the page and waits for the load of that very navigation (redirects
        keep its loader); gives where it ended up and its text, or the browser's network error."""
        navigation = self.call("Page.navigate", {"url": url}, session=self.session)
        if "errorText" in navigation:
            return url, navigation["errorText"]
        return self.page_after_load(lambda loader: loader == navigation["loaderId"])

    def submit_form(self, action):
        """Sends an empty form by POST from the page at hand to `action`, as a form of that page
        would; gives where it ended up and its text."""
        script = ("{ const form = document.createElement('form'); form.method = 'post'; "
                  f"form.action = {json.dumps(action)}; document.body.append(form); form.submit(); }}")
        self.call("Runtime.evaluate", {"expression": script}, session=self.session)
        return self.page_after_load(lambda loader: loader != self.loader)

    def page_after_load(self, is_awaited):
        """Waits for the load of the document whose loader `is_awaited` accepts."""
        def loaded(event):
            return (event.get("method") == "Page.lifecycleEvent" and event["params"]["name"] == "load"
                    and is_awaited(event["params"]["loaderId"]))

        while not (found := next((event for event in self.events if loaded(event)), None)):
            self.events.append(self.receive())
        self.loader, self.events = found["params"]["loaderId"], []
        page = self.call("Runtime.evaluate", {"expression": "location.href + '\\n' + document.body.innerText",
                                              "returnByValue": True}, session=self.session)
        return page["result"]["value"].split("\n", 1)

    def cookies(self):
        return self.call("Storage.getCookies")["cookies"]

    def close(self):
        try:
            self.call("Browser.close")
            self.process.wait(timeout=self.TIMEOUT)
        except (OSError, RuntimeError, TimeoutError, subprocess.TimeoutExpired):
            self.process.kill()
            self.process.wait()
        os.close(self.commands)
        os.close(self.answers)
        shutil.rmtree(self.profile, ignore_errors=True)


class Listener:
    """A stranger's page server on a free loopback port: it answers every request and keeps
    the Cookie header each one brought."""

    def __init__(self, address="127.0.0.1", port=0):
        received = self.received = []

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                received.append((self.headers.get("Host"), self.headers.get("Cookie")))
                body = b"<html><body>otra pagina</body></html>"
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *arguments):
                pass

        class Server(http.server.ThreadingHTTPServer):
            address_family = socket.AF_INET6 if ":" in address else socket.AF_INET

        self.server = Server((address, port), Handler)
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def credential_leg(check, address, name):
    """Opens the launcher's `address` in a real browser, checks the front page and that its
    own form is taken, then visits a listener on another loopback port under each loopback
    name: no cookie of ours reaches it, and a form of its page is refused."""
    browser, listener = Browser(), Listener()
    try:
        where, text = browser.visit(address)
        check(f"Versión {VERSION}" in text and "La base de datos funciona correctamente." in text,
              f"{name}: the address the launcher opened shows the front page in Chromium", (where, text))
        check("clave=" not in where, f"{name}: the key left the address once traded for the cookie", where)
        # Our pages send no referrer, so the browser gives this form the origin "null".
        _, text = browser.submit_form(where)
        check("La base de datos funciona correctamente." in text,
              f"{name}: a form of the application's own page is taken", text)
        for host in ("127.0.0.1", "localhost"):
            _, other = browser.visit(f"http://{host}:{listener.port}/")
            check("otra pagina" in other, f"{name}: the browser reached the listener at {host}", other)
        _, text = browser.submit_form(where)
        check(text == "Acceso local requerido", f"{name}: a form of the listener's page is refused", text)
        # The browser also asks the listener for its icon: every request counts.
        check({host.rsplit(":", 1)[0] for host, _ in listener.received} == {"127.0.0.1", "localhost"}
              and not any(cookie and COOKIE_PREFIX in cookie for _, cookie in listener.received),
              f"{name}: a listener on another loopback port received no credential of ours", listener.received)
        ours = [c for c in browser.cookies() if c["name"].startswith(COOKIE_PREFIX)]
        check(len(ours) == 1 and ours[0]["domain"].endswith(".localhost") and ours[0]["sameSite"] == "Strict"
              and ours[0]["httpOnly"], f"{name}: the browser keeps one strict cookie, for the server's own name", ours)
    finally:
        listener.close()
        browser.close()


class Squatters:
    """Strangers' listeners on ::1 on each port given that nobody else holds there."""

    def __init__(self, ports):
        self.listeners = []
        for port in ports:
            try:
                self.listeners.append(Listener("::1", port))
            except OSError:
                pass

    def received(self):
        return [(listener.port, request) for listener in self.listeners for request in listener.received]

    def close(self):
        for listener in self.listeners:
            listener.close()


def ipv6_leg(check, address, squatters, name):
    """With `squatters` on ::1 since before the launch: the launcher's `address` shows our front
    page in Chromium, a stranger cannot take ::1 on the server's own port afterwards, and no
    stranger on ::1 receives any request, a form of our page included."""
    port = urlsplit(address).port
    check(len(squatters.listeners) > 0 and port not in {listener.port for listener in squatters.listeners},
          f"{name}: the server took no port where a stranger holds ::1", (port, len(squatters.listeners)))
    browser = Browser()
    late = None
    try:
        where, text = browser.visit(address)
        check("La base de datos funciona correctamente." in text,
              f"{name}: with strangers on ::1 the launcher's address shows our front page in Chromium", (where, text))
        try:
            late = Listener("::1", port)
        except OSError:
            pass
        check(late is None, f"{name}: ::1 on the server's own port is held: a stranger cannot listen there")
        _, text = browser.submit_form(where)
        check("La base de datos funciona correctamente." in text,
              f"{name}: a form of our page, sent after the stranger tried, reaches our server", text)
        where, text = browser.visit(where)
        check("La base de datos funciona correctamente." in text, f"{name}: the page opens again", text)
        check(squatters.received() == [] and (late is None or late.received == []),
              f"{name}: no stranger on ::1 received any request", squatters.received())
    finally:
        if late:
            late.close()
        browser.close()


def twin_loss_leg(check, address, end_twin, name):
    """Once the page is open, our twin on ::1 ends (a crash, the user in Task Manager) and a
    stranger listens on ::1 on the server's port at once. Like the address of any server that
    ends, ::1 is then anyone's: the stranger receives the browser's next request, cookie and
    session included. What it received must open nothing on 127.0.0.1, where our other half
    still runs: that half admits the cookie only while its twin proves the key."""
    port, host = urlsplit(address).port, urlsplit(address).netloc
    browser = Browser()
    late = None
    try:
        where, text = browser.visit(address)
        check("La base de datos funciona correctamente." in text,
              f"{name}: the launcher's address shows our front page in Chromium", (where, text))
        end_twin(port)
        # The stranger binds as soon as it can, as one watching the port would.
        failure = None
        deadline = time.monotonic() + 10
        while late is None and time.monotonic() < deadline:
            try:
                late = Listener("::1", port)
            except OSError as error:
                failure = error
                time.sleep(0.1)
        holders = ""
        if late is None and shutil.which("ss"):  # who still holds the port, for the report
            holders = subprocess.run(["ss", "-tanp", f"sport = :{port}"], capture_output=True, text=True).stdout
        check(late is not None, f"{name}: with our twin gone, a stranger can listen on ::1 at its port",
              (failure, holders))
        browser.visit(where)
        received = late.received if late else []
        cookie = next((cookie for _, cookie in received if cookie and COOKIE_PREFIX in cookie), None)
        check(cookie is not None, f"{name}: the stranger on ::1 received the browser's next request with our cookie "
              "(the risk that remains for any server that ends)", received)
        for credential in ([f"Cookie: {cookie}"] if cookie else []):
            relay = socket.create_connection(("127.0.0.1", port), timeout=10)
            relay.sendall(f"GET / HTTP/1.0\r\nHost: {host}\r\n{credential}\r\n\r\n".encode())
            answer = b""
            while chunk := relay.recv(65536):
                answer += chunk
            relay.close()
            status = answer.split(b"\r\n", 1)[0]
            check(status.endswith(b" 403 Forbidden") and answer.endswith(b"Acceso local requerido"),
                  f"{name}: what a stranger received on ::1 opens nothing on 127.0.0.1", answer[:200])
    finally:
        if late:
            late.close()
        browser.close()
