"""Runs of newman, the peer whose runs `apiclient run` is held to, and of
`apiclient run` itself, against a loopback server: the one place of the code
that the scripts recording newman's outcomes (and the tests reading them
back) share.

  serve(handler)      a loopback HTTP server in a thread of its own; its base URL
  JsonAnswer          a handler answering every request 200 with a JSON body
  run(program, ...)   `PROGRAM run COLLECTION ARGS...` (newman or apiclient)
  json_report(...)    the same with `-r json` written to a file, read back
"""
import http.server
import json
import os
import subprocess
import tempfile
import threading


class JsonAnswer(http.server.BaseHTTPRequestHandler):
    """200 with BODY (application/json) to every method; the request body is read."""
    protocol_version = "HTTP/1.1"
    BODY = b"{}"

    def answer(self):
        length = int(self.headers.get("Content-Length") or 0)
        if length:
            self.rfile.read(length)
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(self.BODY)))
        self.end_headers()
        self.wfile.write(self.BODY)

    do_GET = do_POST = do_PUT = do_PATCH = do_DELETE = do_HEAD = do_OPTIONS = answer

    def log_message(self, *args):
        pass


def json_answer(body):
    """A JsonAnswer that answers BODY (bytes)."""
    return type("JsonAnswerWith", (JsonAnswer,), {"BODY": body})


def serve(handler=JsonAnswer, threaded=True):
    """Starts a server on 127.0.0.1 (a free port); returns (server, base URL)."""
    kind = http.server.ThreadingHTTPServer if threaded else http.server.HTTPServer
    server = kind(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server, "http://127.0.0.1:%d" % server.server_address[1]


def is_apiclient(program):
    return os.path.basename(program).startswith("apiclient")


def run(program, collection, args, cwd=None, env=None):
    """`PROGRAM run COLLECTION ARGS...`: newman, or apiclient with its history
    kept out of the user's files. Returns the CompletedProcess (text)."""
    command = [program, "run", collection] + list(args)
    if is_apiclient(program):
        command.append("--no-history")
    full_env = dict(os.environ)
    full_env.update(env or {})
    return subprocess.run(command, capture_output=True, text=True, cwd=cwd, env=full_env)


def json_report(program, collection, args, cwd=None):
    """The run's JSON report in newman's layout (a dict), and the process."""
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "report.json")
        done = run(program, collection, list(args) + ["-r", "json", "--reporter-json-export", path], cwd=cwd)
        with open(path, encoding="utf-8") as f:
            return json.load(f), done
