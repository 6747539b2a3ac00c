"""A loopback HTTP server for the package's tests, and a Client around
every test."""
import json
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit

import pytest

import apiclient


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, body, headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def route(self):
        url = urlsplit(self.path)
        query = {k: v[0] for k, v in parse_qs(url.query).items()}
        length = int(self.headers.get("Content-Length") or 0)
        sent = self.rfile.read(length) if length else b""
        if url.path == "/echo":
            body = {"method": self.command, "path": self.path, "body": sent.decode("utf-8", "replace"),
                    "headers": {k.lower(): v for k, v in self.headers.items()}}
            return self.answer(200, json.dumps(body).encode(), [("Content-Type", "application/json")])
        if url.path == "/nul":
            return self.answer(200, b"a\0b\0c", [("Content-Type", "application/octet-stream")])
        if url.path == "/headers":
            return self.answer(200, b"{}", [("X-Multi", "one"), ("X-Multi", "two"),
                                            ("Content-Type", "application/json")])
        if url.path == "/cookie":
            return self.answer(200, b"set", [("Set-Cookie", "sid=abc; Path=/")])
        if url.path == "/latin1":
            return self.answer(200, "caf\u00e9".encode("latin-1"), [("Content-Type", "text/plain; charset=ISO-8859-1")])
        if url.path == "/slow":
            time.sleep(int(query.get("ms", "0")) / 1000)
            return self.answer(200, query.get("id", "").encode(), [("Content-Type", "text/plain")])
        if url.path == "/bytes":
            n = int(query.get("n", "0"))
            return self.answer(200, bytes(97 + i % 26 for i in range(n)))
        if url.path.startswith("/status/"):
            return self.answer(int(url.path.rsplit("/", 1)[1]), b"status")
        return self.answer(404, b"no such route")

    do_GET = do_POST = do_PUT = do_DELETE = route


@pytest.fixture(scope="session")
def base():
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    server.handle_error = lambda request, address: None  # a client that stops a transfer resets its connection
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    yield "http://127.0.0.1:%d" % server.server_address[1]
    server.shutdown()
    server.server_close()


@pytest.fixture
def api(tmp_path):
    with apiclient.Client(tmp_path / "state") as client:
        yield client
