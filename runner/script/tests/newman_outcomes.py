#!/usr/bin/env python3
"""Records what newman reports for every script of the real Postman collections.

Not part of the test run (it needs node and newman): it regenerates
data/real_collection_outcomes.tsv, which test_real_collections compares the
runtime's outcomes with. Every script of each collection, in depth-first
order, becomes a request of its own to a loopback server that answers
200 {} (application/json); the scripts keep their variables across the file,
as in a run. Flow control is switched off so that every script runs once.

usage: newman_outcomes.py NEWMAN_BIN COLLECTIONS_DIR OUT.tsv
"""
import glob
import http.server
import json
import os
import subprocess
import sys
import tempfile
import threading

NEUTRAL = "pm.execution.setNextRequest = function () {}; pm.execution.skipRequest = function () {};"


def scripts_of(collection):
    """(event, source, request) for every non-empty script, depth first."""
    out = []

    def walk(node, request):
        request = node.get("request", request)
        for event in node.get("event") or []:
            exec_ = (event.get("script") or {}).get("exec", [])
            if isinstance(exec_, str):
                exec_ = [exec_]
            source = "\n".join(exec_)
            if source.strip() and event.get("listen") in ("prerequest", "test"):
                out.append((event["listen"], source, request))
        for child in node.get("item") or []:
            walk(child, None)

    walk(collection, None)
    return out


class Canned(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def answer(self):
        length = int(self.headers.get("Content-Length") or 0)
        if length:
            self.rfile.read(length)
        body = b"{}"
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    do_GET = do_POST = do_PUT = do_PATCH = do_DELETE = do_HEAD = do_OPTIONS = answer

    def log_message(self, *args):
        pass


def main():
    newman, folder, out_path = sys.argv[1:4]
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Canned)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    url = "http://127.0.0.1:%d/canned" % server.server_address[1]
    lines = []
    for path in sorted(glob.glob(os.path.join(folder, "*.json"))):
        name = os.path.basename(path)
        scripts = scripts_of(json.load(open(path, encoding="utf-8-sig")))
        if not scripts:
            continue
        items = []
        for i, (event, source, request) in enumerate(scripts):
            req = dict(request) if isinstance(request, dict) else {"method": "GET"}
            req["url"] = url
            req.pop("auth", None)
            items.append({"name": "s%d" % i, "request": req,
                          "event": [{"listen": event, "script": {"type": "text/javascript",
                                                                 "exec": [NEUTRAL + source]}}]})
        collection = {"info": {"name": name, "schema": "https://schema.getpostman.com/json/collection/v2.1.0/collection.json"},
                      "item": items}
        with tempfile.TemporaryDirectory() as tmp:
            cpath = os.path.join(tmp, "c.json")
            rpath = os.path.join(tmp, "r.json")
            json.dump(collection, open(cpath, "w"))
            subprocess.run([newman, "run", cpath, "-r", "json", "--reporter-json-export", rpath,
                            "--timeout-script", "5000"], capture_output=True)
            report = json.load(open(rpath))
        for execution in report["run"]["executions"]:
            index = int(execution["item"]["name"][1:])
            for a in execution.get("assertions") or []:
                state = "skipped" if a.get("skipped") else ("failed" if a.get("error") else "passed")
                lines.append("%s\t%d\tassertion\t%s %s" % (name, index, state, a["assertion"].replace("\n", " ")))
        for failure in report["run"]["failures"]:
            if str(failure.get("at", "")).startswith("assertion") or "name" not in failure["source"]:
                continue  # assertions are listed above; a transfer of pm.sendRequest has no item
            index = int(failure["source"]["name"][1:])
            error = failure["error"]
            lines.append("%s\t%d\terror\t%s: %s" % (name, index, error.get("name"), str(error.get("message")).replace("\n", " ")))
    lines.sort(key=lambda l: (l.split("\t")[0], int(l.split("\t")[1])))
    with open(out_path, "w") as f:
        f.write("".join(l + "\n" for l in lines))
    server.shutdown()


if __name__ == "__main__":
    main()
