#!/usr/bin/env python3
"""The shape of a run's JSON report in newman's layout: every member's path
(the items of a list under /*, each list walked whole) with its JSON type.
One reading for newman's report and for this program's.

usage:
  report_paths.py record NEWMAN_BIN OUT.tsv   runs newman on the collection
      beside this file against a loopback server and writes its shape
  report_paths.py check REPORT.json SHAPE.tsv  exit 1 naming each recorded
      path that the report lacks or holds with another type
"""
import json
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "support"))
import newman_peer  # noqa: E402

COLLECTION = os.path.join(HERE, "data", "newman_report.postman_collection.json")
# Parts that differ by design: the collection as newman rebuilds it (ours is
# the file), the item copied whole (ours {id, name}), a body as a Buffer.
SKIP = ("/collection/", "/run/executions/*/item/", "/run/failures/*/source/", "/run/failures/*/parent/",
        "/run/executions/*/response/stream", "/run/executions/*/response/cookie",
        "/run/failures/*/error/stacktrace", "/run/executions/*/requestError/",
        # node's socket error members (errno, syscall, ...) and newman's mark of the headers it adds
        "/run/failures/*/error/address", "/run/failures/*/error/code", "/run/failures/*/error/errno",
        "/run/failures/*/error/port", "/run/failures/*/error/syscall", "/run/executions/*/request/header/*/system")


def json_type(v):
    if v is None:
        return "null"
    if isinstance(v, bool):
        return "boolean"
    if isinstance(v, (int, float)):
        return "number"
    if isinstance(v, str):
        return "string"
    return "array" if isinstance(v, list) else "object"


def shape(report):
    out = {}

    def walk(v, path):
        out[path or "/"] = json_type(v)
        if isinstance(v, dict):
            for k, x in v.items():
                walk(x, path + "/" + k)
        elif isinstance(v, list):
            for i, x in enumerate(v):
                walk(x, "%s/%d" % (path, i))

    walk(report, "")
    # List items by their shape alone: /run/executions/*/assertions/*/error.
    merged = {}
    for path, kind in out.items():
        g = generic(path)
        if merged.get(g, "null") == "null":
            merged[g] = kind
    return merged


def generic(path):
    parts = ["*" if p.isdigit() else p for p in path.split("/")]
    return "/".join(parts)


def skipped(path):
    return any((path + "/").startswith(s) for s in SKIP) or path in [s.rstrip("/") for s in SKIP]


# What the loopback server answers to every request.
Server = newman_peer.json_answer(b'{"ok": true}')


def arguments(base):
    """The run's options beside the collection: its two base URLs."""
    return ["--env-var", "base=" + base, "--env-var", "down=http://127.0.0.1:1"]


def record(newman, out_path):
    server, base = newman_peer.serve(Server)
    report, _ = newman_peer.json_report(newman, COLLECTION, arguments(base))
    server.shutdown()
    found = shape(report)
    with open(out_path, "w") as f:
        f.write("# newman's JSON report of data/newman_report.postman_collection.json: path, type\n")
        for path in sorted(found):
            if not skipped(path):
                f.write("%s\t%s\n" % (path, found[path]))


def check(report_path, shape_path):
    found = shape(json.load(open(report_path)))
    problems = []
    for line in open(shape_path):
        if line.startswith("#") or not line.strip():
            continue
        path, kind = line.rstrip("\n").split("\t")
        if path not in found:
            problems.append("missing %s (%s)" % (path, kind))
        elif found[path] != kind and not (kind == "null" or found[path] == "null"):
            problems.append("%s: newman %s, here %s" % (path, kind, found[path]))
    return finish(problems)


def finish(problems):
    """Prints each problem; the exit status of a check."""
    for p in problems:
        print(p)
    return 1 if problems else 0


def main(record, check):
    """usage: SCRIPT record NEWMAN OUT | SCRIPT check OURS RECORDED"""
    if sys.argv[1] == "record":
        record(sys.argv[2], sys.argv[3])
    else:
        sys.exit(check(sys.argv[2], sys.argv[3]))


if __name__ == "__main__":
    main(record, check)
