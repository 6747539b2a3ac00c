#!/usr/bin/env python3
"""Records what newman sends and reports for the two fixture collections.

Not part of the test run (it needs node and newman): it regenerates
data/newman_wire.json, which test_wire compares the run engine and the
library's import with. newman runs data/newman_wire.postman_collection.json
against a loopback server that records each request (method, target,
Authorization, Content-Type and body, a multipart boundary written as
BOUNDARY), and data/newman_script_errors.postman_collection.json against a
port where nothing listens; the assertions of that run (name, outcome, error
message) are recorded too.

usage: newman_wire.py NEWMAN OUT.json
  NEWMAN: the newman program (node_modules/.bin/newman)
"""
import http.server
import json
import os
import socket
import subprocess
import sys
import tempfile
import threading

HERE = os.path.dirname(os.path.abspath(__file__))


class Recorder(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    seen = []

    def answer(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length).decode("latin-1") if length else ""
        content_type = self.headers.get("Content-Type") or ""
        if "boundary=" in content_type:
            boundary = content_type.split("boundary=", 1)[1]
            body = body.replace(boundary, "BOUNDARY")
            content_type = content_type.replace(boundary, "BOUNDARY")
        Recorder.seen.append({"method": self.command, "target": self.path,
                              "authorization": self.headers.get("Authorization") or "",
                              "content_type": content_type, "body": body})
        self.send_response(200)
        self.send_header("Content-Length", "0")
        self.end_headers()

    do_GET = do_POST = do_PUT = do_PATCH = do_DELETE = answer

    def log_message(self, *args):
        pass


def closed_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def run(newman, collection, variables, report):
    argv = [newman, "run", os.path.join(HERE, "data", collection), "-r", "json", "--reporter-json-export", report]
    for k, v in variables.items():
        argv += ["--env-var", "%s=%s" % (k, v)]
    subprocess.run(argv, check=False, capture_output=True)
    return json.load(open(report))


def main():
    newman, out_path = sys.argv[1], sys.argv[2]
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Recorder)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    with tempfile.TemporaryDirectory() as tmp:
        report = run(newman, "newman_wire.postman_collection.json",
                     {"base": "http://127.0.0.1:%d" % server.server_address[1]}, os.path.join(tmp, "wire.json"))
        names = [e["item"]["name"] for e in report["run"]["executions"]]
        requests = [dict(name=n, **r) for n, r in zip(names, Recorder.seen)]
        report = run(newman, "newman_script_errors.postman_collection.json",
                     {"closed": "http://127.0.0.1:%d" % closed_port()}, os.path.join(tmp, "errors.json"))
        assertions = []
        for e in report["run"]["executions"]:
            for a in e.get("assertions") or []:
                error = a.get("error")
                assertions.append({"name": a["assertion"], "passed": not error and not a.get("skipped"),
                                   "error": error["message"] if error else ""})
    server.shutdown()
    with open(out_path, "w") as f:
        json.dump({"requests": requests, "assertions": assertions}, f, indent=1, ensure_ascii=False)
        f.write("\n")


if __name__ == "__main__":
    main()
