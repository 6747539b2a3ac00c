#!/usr/bin/env python3
"""Parity of the real Postman collections, offline: newman and `apiclient run`
send every request of each collection to one recording loopback server, and
the requests and assertions are compared.

Run by `scripts/parity.sh --real` inside a network namespace of its own (no
network but loopback) where every host the collections name resolves to
127.0.0.1. The server answers every request 200 {} on ports 80 and 443 (a
self-signed certificate; both tools run with --insecure). Two rounds: the
files as they are, and with their scripts removed and their credentials and
base URLs set through --env-var.

A request agrees when the two sent the same method, target, Host,
Authorization, Content-Type, other headers (but the defaults each tool adds
by itself) and body, once generated values (GUIDs, timestamps, multipart
boundaries, and in a collection that draws dynamic variables the words and
numbers they fill in) are set aside.

usage: real.py NEWMAN CLI COLLECTIONS_DIR WORK_DIR
"""
import difflib
import http.server
import json
import os
import re
import ssl
import subprocess
import sys
import threading

# Headers each tool adds of its own accord: not compared.
DEFAULT_HEADERS = {"user-agent", "postman-token", "accept", "accept-encoding", "connection", "cache-control",
                   "content-length", "host", "expect", "te"}

# Round 2: the credentials and base URLs each collection reads ("@" is the
# recording server).
SETTINGS = {
    "brightspace-test-data-setup.v2.1.json": {"BrightspaceDomain": "@", "accesstoken": "tok-b", "lpversion": "1.30",
                                              "Course1Id": "101", "Learner1UserId": "7", "learnerroleid": "110"},
    "docusign-rooms.v2.1.json": {"baseUrl": "@", "authServer": "@", "accountId": "ACC", "formId": "F1",
                                 "jwt_assertion": "JWT", "accessToken": "AT"},
    "onlyoffice-docspace.v2.1.json": {"baseUrl": "@", "asc_auth_key": "KEY"},
    "wise-banks-api-flow.v2.1.json": {"host": "@", "token": "T", "user-id": "U1", "client-id": "cid",
                                      "client-secret": "cs", "client-credentials-token": "CCT"},
    "xray-cloud-graphql.v2.1.json": {"XRAY_API_BASEURL": "@", "JIRA_BASEURL": "@", "AUTH_TOKEN": "XT",
                                     "JIRA_USERNAME": "ju", "JIRA_PASSWORD": "jp", "client_id": "ci",
                                     "client_secret": "cs", "PROJECT_KEY": "PK", "PROJECT_ID": "10000"},
    "postman-nested-entities.v2.1.json": {"username": "u", "token": "p"},
}
SERVER = "http://parity.test"

GENERATED = [
    (re.compile(r"[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}"), "<uuid>"),
    (re.compile(r"\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d+)?Z"), "<iso>"),
    (re.compile(r"\b1[6-9]\d{8}(\d{3})?\b"), "<timestamp>"),
    (re.compile(r"(oauth_nonce|oauth_timestamp|oauth_signature)(=|%3D|\")[^&,\"]*"), r"\1\2<oauth>"),
]

records = []
lock = threading.Lock()


class Recorder(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def handle_one_request(self):
        try:
            super().handle_one_request()
        except (ConnectionError, ssl.SSLError):
            self.close_connection = True

    def answer(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            while True:
                size = int(self.rfile.readline().split(b";")[0], 16)
                if size == 0:
                    self.rfile.readline()
                    break
                body += self.rfile.read(size)
                self.rfile.readline()
        with lock:
            records.append({"method": self.command, "target": self.path,
                            "headers": [(k, v) for k, v in self.headers.items()],
                            "body": body.decode("utf-8", "replace")})
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", "2")
        self.end_headers()
        self.wfile.write(b"{}")

    def __getattr__(self, name):
        if name.startswith("do_"):
            return self.answer
        raise AttributeError(name)

    def log_message(self, *args):
        pass


def serve(port, context=None):
    server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Recorder)
    if context:
        server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()


def normalise(text):
    for pattern, repl in GENERATED:
        text = pattern.sub(repl, text)
    return text


def key_of(r):
    headers = {}
    boundary = None
    for k, v in r["headers"]:
        if k.lower() == "content-type" and "boundary=" in v:
            boundary = v.split("boundary=", 1)[1]
    body = r["body"].replace(boundary, "<boundary>") if boundary else r["body"]
    for k, v in r["headers"]:
        if k.lower() in DEFAULT_HEADERS:
            continue
        v = v.replace(boundary, "<boundary>") if boundary else v
        headers.setdefault(k.lower(), []).append(normalise(v))
    host = dict((k.lower(), v) for k, v in r["headers"]).get("host", "")
    return (r["method"], normalise(r["target"]), host.split(":")[0], tuple(sorted((k, tuple(v)) for k, v in headers.items())),
            normalise(body))


TOKEN = re.compile(r"[A-Za-z0-9]+|\s+|.", re.S)


def alike(a, b, generated):
    """Same, or (when the collection draws dynamic variables) the same but
    for runs of letters, digits and spaces that the generated values fill."""
    if a == b:
        return True
    if not generated:
        return False
    if a[0] != b[0] or a[2] != b[2] or [k for k, _ in a[3]] != [k for k, _ in b[3]]:
        return False
    def words_only(x, y):
        tx, ty = TOKEN.findall(x), TOKEN.findall(y)
        for op, i1, i2, j1, j2 in difflib.SequenceMatcher(None, tx, ty, autojunk=False).get_opcodes():
            if op != "equal" and not all(re.fullmatch(r"[A-Za-z0-9]+|\s+|[.,'_-]", t) for t in tx[i1:i2] + ty[j1:j2]):
                return False
        return True
    return words_only(a[1], b[1]) and words_only(a[4], b[4]) and all(
        words_only(" ".join(x[1]), " ".join(y[1])) for x, y in zip(a[3], b[3]))


def describe(key):
    method, target, host, headers, body = key
    return "%s %s (host %s) %s %r" % (method, target, host, dict(headers), body[:120])


def assertions_newman(report):
    out = []
    for ex in report["run"]["executions"]:
        for a in ex.get("assertions") or []:
            out.append((ex["item"]["name"], a["assertion"], "skipped" if a.get("skipped") else
                        "fail" if a.get("error") else "pass"))
    return out


def assertions_ours(report):
    if "run" in report:  # the report in newman's own form
        return assertions_newman(report)
    out = []
    for r in report.get("requests", []):
        for a in r.get("assertions", []):
            out.append((r["name"], a["name"], "skipped" if a["skipped"] else "pass" if a["passed"] else "fail"))
    return out


def run_tool(argv, report):
    with lock:
        records.clear()
    try:
        subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=600)
    except subprocess.TimeoutExpired:
        pass
    with lock:
        sent = list(records)
    try:
        data = json.load(open(report))
    except (OSError, ValueError):
        data = None
    return sent, data


def main():
    newman, cli, collections, work = sys.argv[1:5]
    os.makedirs(work, exist_ok=True)
    cert, key = os.path.join(work, "cert.pem"), os.path.join(work, "key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                    "-days", "1", "-subj", "/CN=parity.test"], check=True, capture_output=True)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    serve(80)
    serve(443, context)

    verbose = os.environ.get("PARITY_VERBOSE")
    totals = {}
    print("%-38s %-6s %-22s %-22s" % ("collection", "round", "requests agree", "assertions agree"))
    for name in sorted(f for f in os.listdir(collections) if f.endswith(".json")):
        source = json.load(open(os.path.join(collections, name)))
        for round_name in ("as-is", "set"):
            path, options = os.path.join(collections, name), []
            if round_name == "set":
                stripped = json.loads(json.dumps(source))

                def strip(node):
                    node.pop("event", None)
                    for child in node.get("item") or []:
                        strip(child)
                strip(stripped)
                path = os.path.join(work, name)
                json.dump(stripped, open(path, "w"))
                for k, v in SETTINGS.get(name, {}).items():
                    options += ["--env-var", "%s=%s" % (k, SERVER if v == "@" else v)]
            common = [path] + options + ["--insecure", "--timeout-request", "5000", "-r", "json",
                                         "--reporter-json-export"]
            theirs, their_report = run_tool([newman, "run"] + common + [os.path.join(work, "n.json"),
                                                                        "--suppress-exit-code"],
                                            os.path.join(work, "n.json"))
            mine, my_report = run_tool([cli, "run"] + common + [os.path.join(work, "a.json"), "--no-history",
                                                                "--silent", "--suppress-exit-code"],
                                       os.path.join(work, "a.json"))
            sent = max(len(theirs), len(mine))
            generated = "{{$" in json.dumps(source)
            agree = sum(1 for t, m in zip(theirs, mine) if alike(key_of(t), key_of(m), generated))
            a_theirs = assertions_newman(their_report) if their_report else []
            a_mine = assertions_ours(my_report) if my_report else []
            a_total = max(len(a_theirs), len(a_mine))
            a_agree = sum(1 for t, m in zip(a_theirs, a_mine) if t == m)
            t = totals.setdefault(round_name, [0, 0, 0, 0])
            t[0] += agree
            t[1] += sent
            t[2] += a_agree
            t[3] += a_total
            print("%-38s %-6s %-22s %-22s" % (name, round_name, "%d of %d" % (agree, sent),
                                              "%d of %d" % (a_agree, a_total)))
            if verbose:
                shown = 0
                for i, (x, y) in enumerate(zip(theirs, mine)):
                    if not alike(key_of(x), key_of(y), generated) and shown < int(verbose):
                        shown += 1
                        print("    #%d newman:   %s\n        apiclient: %s" % (i, describe(key_of(x)), describe(key_of(y))))
                for i, (x, y) in enumerate(zip(a_theirs, a_mine)):
                    if x != y and shown < 2 * int(verbose):
                        shown += 1
                        print("    assertion #%d newman %s, apiclient %s" % (i, x, y))
    for round_name, (agree, sent, a_agree, a_total) in totals.items():
        print("%-38s %-6s %-22s %-22s" % ("all", round_name, "%d of %d (%.1f%%)" % (agree, sent, 100.0 * agree / max(sent, 1)),
                                          "%d of %d" % (a_agree, a_total)))


if __name__ == "__main__":
    main()
