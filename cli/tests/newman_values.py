#!/usr/bin/env python3
"""Records what newman sends for data/values/collection.json.

Not part of the test run (it needs node and newman): it regenerates
data/values/newman_requests.txt, which the run test compares the program's
requests with: each request line, then its X-* and Authorization header
lines. The first request puts every variable into its query: values of
every type from an environment file, collection variables, globals, a data
file and a pre-request script. The others send empty and disabled headers,
a header name with a placeholder, a bearer token and an API key that are
empty.

usage: newman_values.py NEWMAN_BIN
"""
import http.server
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "support"))
import newman_peer  # noqa: E402

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data", "values")
seen = []


class Recorder(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        seen.append(self.requestline)
        seen.extend("%s: %s" % (k, v) for k, v in self.headers.items()
                    if k.lower().startswith("x-") or k.lower() == "authorization")
        self.send_response(200)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def log_message(self, *args):
        pass


def main():
    server, base = newman_peer.serve(Recorder, threaded=False)
    done = newman_peer.run(sys.argv[1], os.path.join(HERE, "collection.json"),
                           ["-e", os.path.join(HERE, "env.json"), "-g", os.path.join(HERE, "globals.json"),
                            "-d", os.path.join(HERE, "data.json"), "--env-var", "base=" + base, "-r", "cli"])
    done.check_returncode()
    server.shutdown()
    with open(os.path.join(HERE, "newman_requests.txt"), "w") as f:
        f.write("".join(line + "\n" for line in seen))


if __name__ == "__main__":
    main()
