#!/usr/bin/env python3
"""Writes the inputs of the benchmark workloads into one folder.

  www/1k.bin           the 1 KiB resource of the request loops
  www/big.json         a 10 MiB JSON body for the query workload
  www/1g.bin           a 1 GiB body for the download workload (a sparse
                       file: zeros that take no disk)
  collection.json      a Postman v2.1 collection of 2,000 requests: three
                       folder levels, headers, bearer auth, JSON bodies; its
                       URLs start with {{base}} and its token is {{token}}
  scripted.json        the same requests, each with a pre-request script that
                       sets a variable and a test script of three pm.test
                       (the status, a header, a member of the JSON answer)
  gets.json            10,000 plain GETs of {{base}}/1k.bin, no folders
  jobs/c1..c8.json     8 collections of 50 GETs of {{base}}/api/n, each with
                       a test of its status, for the runs side by side

The content is fixed (a seeded generator), so every run sees the same bytes.
"""
import json
import os
import random
import sys

TOP_FOLDERS, MID_FOLDERS, LEAF_FOLDERS, REQUESTS_PER_LEAF = 10, 10, 4, 5  # 2,000 requests


def big_body(target_bytes, rng):
    """A JSON object of records, a little over target_bytes when written."""
    records = []
    size = 0
    i = 0
    while size < target_bytes:
        rec = {
            "id": i,
            "name": "user-%06d" % i,
            "email": "user%06d@example.test" % i,
            "active": i % 3 != 0,
            "score": round(rng.random() * 1000, 3),
            "tags": ["t%d" % (i % 17), "g%d" % (i % 5), "bench"],
            "address": {"street": "%d Long Road" % (i % 997), "city": "City-%d" % (i % 101),
                        "zip": "%05d" % (i * 7 % 100000)},
            "history": [rng.randint(0, 10000) for _ in range(8)],
        }
        text = json.dumps(rec, separators=(",", ":"))
        size += len(text) + 1
        records.append(rec)
        i += 1
    return {"meta": {"count": len(records), "generator": "bench"}, "data": {"users": records},
            "last": {"marker": "end"}}


def request_body(n, rng):
    """A JSON request body of about 1 KiB."""
    items = [{"sku": "SKU-%05d-%02d" % (n, k), "qty": rng.randint(1, 9),
              "price": round(rng.random() * 100, 2), "note": "item %d of order %d" % (k, n)}
             for k in range(rng.randint(4, 7))]
    return json.dumps({"order": n, "customer": {"id": n * 31 % 9973, "name": "Customer %d" % n},
                       "items": items, "comment": "x" * rng.randint(20, 120)}, indent=2)


def make_request(n, rng):
    method = ("POST", "PUT", "GET", "POST")[n % 4]
    path = ["api", "orders", str(n)]
    req = {
        "method": method,
        "header": [
            {"key": "Accept", "value": "application/json"},
            {"key": "X-Request-Id", "value": "req-%06d" % n},
            {"key": "X-Client", "value": "bench/1.0"},
        ],
        "url": {"raw": "{{base}}/" + "/".join(path) + "?trace=%d" % n, "host": ["{{base}}"],
                "path": path, "query": [{"key": "trace", "value": str(n)}]},
        "auth": {"type": "bearer", "bearer": [{"key": "token", "value": "{{token}}", "type": "string"}]},
    }
    if method != "GET":
        req["header"].append({"key": "Content-Type", "value": "application/json"})
        req["body"] = {"mode": "raw", "raw": request_body(n, rng), "options": {"raw": {"language": "json"}}}
    return {"name": "%s order %d" % (method.lower(), n), "request": req, "response": []}


def collection(rng):
    n = 0
    top = []
    for a in range(TOP_FOLDERS):
        mids = []
        for b in range(MID_FOLDERS):
            leaves = []
            for c in range(LEAF_FOLDERS):
                reqs = []
                for _ in range(REQUESTS_PER_LEAF):
                    reqs.append(make_request(n, rng))
                    n += 1
                leaves.append({"name": "leaf %d" % c, "item": reqs})
            mids.append({"name": "group %d" % b, "item": leaves})
        top.append({"name": "area %d" % a, "item": mids})
    return {
        "info": {"_postman_id": "00000000-0000-4000-8000-000000000007", "name": "bench orders",
                 "schema": "https://schema.getpostman.com/json/collection/v2.1.0/collection.json"},
        "item": top,
    }


PRE_REQUEST = ["pm.variables.set('sent_at', Date.now());"]
TESTS = [
    "pm.test('status is 200', () => pm.response.to.have.status(200));",
    "pm.test('answers JSON', () => pm.response.to.have.header('Content-Type', 'application/json'));",
    "pm.test('ok is true', () => pm.expect(pm.response.json().ok).to.equal(true));",
]


def with_scripts(items):
    """The items with the pre-request and test scripts of the scripted run."""
    out = []
    for it in items:
        it = dict(it)
        if "item" in it:
            it["item"] = with_scripts(it["item"])
        else:
            it["event"] = [{"listen": "prerequest", "script": {"type": "text/javascript", "exec": PRE_REQUEST}},
                           {"listen": "test", "script": {"type": "text/javascript", "exec": TESTS}}]
        out.append(it)
    return out


def main():
    out = sys.argv[1]
    os.makedirs(os.path.join(out, "www"), exist_ok=True)
    rng = random.Random(7)
    with open(os.path.join(out, "www", "1k.bin"), "wb") as f:
        f.write(bytes((65 + i % 26) for i in range(1024)))
    with open(os.path.join(out, "www", "1g.bin"), "wb") as f:
        f.truncate(1 << 30)
    with open(os.path.join(out, "www", "big.json"), "w") as f:
        json.dump(big_body(10 * 1024 * 1024, rng), f, separators=(",", ":"))
    plain = collection(rng)
    with open(os.path.join(out, "collection.json"), "w") as f:
        json.dump(plain, f, indent="\t")  # as Postman writes it
    scripted = dict(plain, item=with_scripts(plain["item"]))
    scripted["info"] = dict(plain["info"], name="bench orders with scripts")
    with open(os.path.join(out, "scripted.json"), "w") as f:
        json.dump(scripted, f, indent="\t")
    gets = {"info": dict(plain["info"], name="bench plain GETs"),
            "item": [{"name": "get %d" % n, "request": {"method": "GET", "url": "{{base}}/1k.bin"}}
                     for n in range(10000)]}
    with open(os.path.join(out, "gets.json"), "w") as f:
        json.dump(gets, f, indent="\t")
    os.makedirs(os.path.join(out, "jobs"), exist_ok=True)
    for c in range(1, 9):
        items = [{"name": "c%d get %d" % (c, n), "request": {"method": "GET", "url": "{{base}}/api/%d" % n},
                  "event": [{"listen": "test", "script": {"type": "text/javascript", "exec": [
                      "pm.test('status is 200', () => pm.response.to.have.status(200));"]}}]}
                 for n in range(50)]
        with open(os.path.join(out, "jobs", "c%d.json" % c), "w") as f:
            json.dump({"info": dict(plain["info"], name="bench jobs %d" % c), "item": items}, f, indent="\t")


if __name__ == "__main__":
    main()
