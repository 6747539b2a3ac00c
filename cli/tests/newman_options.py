#!/usr/bin/env python3
"""newman's options, each run on one small collection, and what the run did:
its exit status, its standard output by the shapes of its lines
(cli_layout.py), each file it wrote by its JSON paths and types
(report_paths.py; XML by its element paths), and the counts of a JSON
report's run.stats. One reading for newman's runs and for this program's.

usage:
  newman_options.py record NEWMAN_BIN OUT.json   runs the table through newman
      against a loopback server and writes what each row did
  newman_options.py check APICLIENT_BIN RECORDED.json   runs the table through
      apiclient and exits 1 naming each row that did otherwise (a file of
      this program's may hold members newman's has not)
"""
import json
import os
import re
import sys
import tempfile
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cli_layout  # noqa: E402
import report_paths  # noqa: E402
import newman_peer  # noqa: E402  (on the path report_paths sets)

COLLECTION = os.path.join(report_paths.HERE, "data", "newman_options.postman_collection.json")
CHECKED = ["--env-var", "e=1", "--global-var", "g=2"]

# name, options (paths relative to the run's own directory)
TABLE = [
    ("default", []),
    ("disable-unicode", ["--disable-unicode"]),
    ("no-summary", ["--reporter-cli-no-summary"]),
    ("no-failures", ["--reporter-cli-no-failures"]),
    ("no-assertions", ["--reporter-cli-no-assertions"]),
    ("no-success-assertions", ["--reporter-cli-no-success-assertions"]),
    ("no-console", ["--reporter-cli-no-console"]),
    ("no-banner", ["--reporter-cli-no-banner"]),
    ("cli-silent", ["--reporter-cli-silent"]),
    ("silent", ["--silent"]),
    ("show-timestamps", ["--reporter-cli-show-timestamps"]),
    ("iterations", ["-n", "2"]),
    ("folder", ["--folder", "Folder"]),
    ("bail", ["--bail"]),
    ("bail-folder", ["--bail", "folder"]),
    ("suppress-exit-code", ["-x"]),
    ("ignore-redirects", ["--ignore-redirects"]),
    ("delay-and-timeouts", ["--delay-request", "5", "--timeout-request", "5000", "--timeout-script", "5000"]),
    ("unknown-reporter", ["-r", "cli,nosuch"]),
    ("json", ["-r", "json", "--reporter-json-export", "out/report.json"]),
    ("json-default-path", ["-r", "cli,json"]),
    ("junit", ["-r", "junit", "--reporter-junit-export", "out/report.xml"]),
    ("junit-default-path", ["-r", "junit", "--reporter-junit-export"]),
    ("exports", ["--export-environment", "out/env.json", "--export-globals", "out/globals.json",
                 "--export-collection", "out/collection.json", "--export-cookie-jar", "out/jar.json"]),
]

# Rows whose standard output is not compared (their exit status and files
# are), each with the reason this program's differs.
DEPARTURES = {
    # newman ends a bailed run with the assertion's failure a second time, as
    # an "AssertionFailure" error of the test script (counted as a failed
    # test script); this program lists each failure once and says on
    # standard output how many requests were not run.
    "bail": "the failure listed once, and the requests not run named",
    # newman counts no iteration when a bail ends the run in its first one.
    "bail-folder": "the iteration the run stopped in counted",
}

# Of an exported collection, newman writes the collection as it rebuilds it
# (ids added, every member in its long form); this program the file with
# its variables as the run left them: only these parts are compared.
COLLECTION_PARTS = ("/info/name", "/variable")


class Server(newman_peer.JsonAnswer):
    """{"ok": true} to every request; /redirect answers 302 to /landed with a cookie."""
    BODY = b'{"ok": true}'

    def answer(self):
        if self.path != "/redirect":
            return newman_peer.JsonAnswer.answer(self)
        self.send_response(302)
        self.send_header("Location", "/landed")
        self.send_header("Set-Cookie", "visit=1; Path=/")
        self.send_header("Content-Length", "0")
        self.end_headers()

    do_GET = do_POST = answer


def xml_paths(path):
    """Element paths (and their attributes as PATH@NAME) with how often each occurs."""
    out = {}

    def walk(e, at):
        here = at + "/" + e.tag
        out[here] = out.get(here, 0) + 1
        for name in e.attrib:
            out[here + "@" + name] = out.get(here + "@" + name, 0) + 1
        for child in e:
            walk(child, here)

    walk(ET.parse(path).getroot(), "")
    return {k: "x%d" % v for k, v in out.items()}


def file_shape(path, name):
    if name.endswith(".xml"):
        return {"paths": xml_paths(path)}
    with open(path, encoding="utf-8") as f:
        data = json.load(f)
    paths = {p: t for p, t in report_paths.shape(data).items() if not report_paths.skipped(p)}
    if name.endswith("collection.json"):
        paths = {p: t for p, t in paths.items() if p.startswith(COLLECTION_PARTS)}
    out = {"paths": paths}
    stats = data.get("run", {}).get("stats") if isinstance(data, dict) else None
    if stats:
        out["stats"] = {k: [v.get("total"), v.get("failed")] for k, v in stats.items()}
    return out


def run_row(program, base, options):
    with tempfile.TemporaryDirectory() as cwd, tempfile.TemporaryDirectory() as data_home:
        done = newman_peer.run(program, COLLECTION, ["--env-var", "base=" + base] + CHECKED + options, cwd=cwd,
                               env={"XDG_DATA_HOME": data_home, "NO_COLOR": "1"})
        files = {}
        for folder, _, names in os.walk(cwd):
            for name in names:
                full = os.path.join(folder, name)
                shown = re.sub(r"\d+", "N", os.path.relpath(full, cwd))
                files[shown] = file_shape(full, name)
        return {"exit": done.returncode, "stdout": cli_layout.shapes(done.stdout), "files": files}


def run_table(program):
    server, base = newman_peer.serve(Server)
    try:
        return {name: dict(run_row(program, base, options), options=options) for name, options in TABLE}
    finally:
        server.shutdown()


def differences(newman, ours, compare_stdout=True):
    """What a row of this program's run did otherwise than newman's."""
    problems = []
    if newman["exit"] != ours["exit"]:
        problems.append("exit status: newman %d, here %d" % (newman["exit"], ours["exit"]))
    a, b = (newman["stdout"], ours["stdout"]) if compare_stdout else ([], [])
    for i in range(max(len(a), len(b))):
        x = a[i] if i < len(a) else "<none>"
        y = b[i] if i < len(b) else "<none>"
        if x != y:
            problems.append("stdout line %d: newman %r, here %r" % (i + 1, x, y))
    for name, theirs in sorted(newman["files"].items()):
        mine = ours["files"].get(name)
        if mine is None:
            problems.append("file %s: not written" % name)
            continue
        for path, kind in sorted(theirs["paths"].items()):
            found = mine["paths"].get(path)
            if found is None:
                problems.append("file %s: missing %s (%s)" % (name, path, kind))
            elif found != kind and "null" not in (kind, found):
                problems.append("file %s: %s is %s, newman's %s" % (name, path, found, kind))
        for key, counts in sorted(theirs.get("stats", {}).items()):
            if mine.get("stats", {}).get(key) != counts:
                problems.append("file %s: run.stats.%s newman %s, here %s" % (name, key, counts,
                                                                             mine.get("stats", {}).get(key)))
    for name in sorted(set(ours["files"]) - set(newman["files"])):
        problems.append("file %s: newman writes none" % name)
    return problems


def main():
    if sys.argv[1] == "record":
        with open(sys.argv[3], "w") as f:
            json.dump(run_table(sys.argv[2]), f, indent=1, sort_keys=True, ensure_ascii=False)
            f.write("\n")
        return 0
    with open(sys.argv[3], encoding="utf-8") as f:
        recorded = json.load(f)
    ours = run_table(sys.argv[2])
    status = 0
    for name, options in TABLE:
        problems = (differences(recorded[name], ours[name], name not in DEPARTURES) if name in recorded
                    else ["not recorded"])
        for p in problems:
            print("%s (%s): %s" % (name, " ".join(options), p))
        status = status or (1 if problems else 0)
    return status


if __name__ == "__main__":
    sys.exit(main())
