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
import json
import os
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tests", "support"))
import newman_peer  # noqa: E402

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


def main():
    newman, folder, out_path = sys.argv[1:4]
    server, base = newman_peer.serve()  # 200 {} (application/json)
    url = base + "/canned"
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
            json.dump(collection, open(cpath, "w"))
            report, _ = newman_peer.json_report(newman, cpath, ["--timeout-script", "5000"])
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
