#!/usr/bin/env python3
"""Records the cookie jar newman exports after a run that started with one.

Not part of the test run (it needs node and newman): it regenerates
data/newman_cookie_jar.json, which test_engine compares the run engine's
export with (the members of the jar and of a session cookie). newman runs one
request against a loopback server that sets a cookie, with a jar holding a
cookie of the server's host, one of another host and an expired one.

usage: newman_cookie_jar.py NEWMAN OUT.json
  NEWMAN: the newman program (node_modules/.bin/newman)
"""
import http.server
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        body = (self.headers.get("Cookie") or "").encode()
        self.send_response(200)
        self.send_header("Set-Cookie", "srv=new; Path=/; Max-Age=3600; HttpOnly")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def main():
    newman, out_path = sys.argv[1], sys.argv[2]
    server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    url = "http://127.0.0.1:%d/set" % server.server_address[1]
    work = tempfile.mkdtemp()
    try:
        collection = {"info": {"name": "jar", "schema":
                               "https://schema.getpostman.com/json/collection/v2.1.0/collection.json"},
                      "item": [{"name": "echo", "request": {"method": "GET", "url": url}}]}
        jar = {"version": "tough-cookie@4.1.3", "storeType": "MemoryCookieStore", "rejectPublicSuffixes": True,
               "cookies": [
                   {"key": "jar", "value": "1", "domain": "127.0.0.1", "path": "/", "hostOnly": True},
                   {"key": "other", "value": "2", "domain": "example.com", "path": "/", "hostOnly": True},
                   {"key": "gone", "value": "3", "domain": "127.0.0.1", "path": "/",
                    "expires": "2001-01-01T00:00:00.000Z", "hostOnly": True}]}
        for name, value in (("c.json", collection), ("jar.json", jar)):
            with open(os.path.join(work, name), "w", encoding="utf-8") as f:
                json.dump(value, f)
        subprocess.run([newman, "run", "c.json", "--cookie-jar", "jar.json", "--export-cookie-jar", "out.json"],
                       cwd=work, check=True, capture_output=True)
        shutil.copyfile(os.path.join(work, "out.json"), out_path)
    finally:
        shutil.rmtree(work)
        server.shutdown()


if __name__ == "__main__":
    main()
