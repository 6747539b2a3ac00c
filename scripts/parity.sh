#!/usr/bin/env bash
# Parity with newman: runs the repository's collections of scripts through
# newman and through `apiclient run`, against one example-api on 127.0.0.1,
# and prints per collection whether the requests sent and every assertion's
# name and outcome (pass, fail, skipped) agree, and the script errors.
# With --real, runs the ten real collections of ../shared/data/postman-real
# offline instead (scripts/parity/real.py: a recording server in a network
# namespace of its own, every host of the collections mapped to it; two
# rounds, the files as they are and with scripts removed and credentials
# set; PARITY_VERBOSE=N shows N differences per collection).
# Not part of CI (it needs node and newman). Usage: scripts/parity.sh [--real]
# (NEWMAN=/path/to/newman to use another newman; the default is the one
# scripts/bench.sh installs in bench/node_modules, installed here the same
# way when it is missing).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

newman_version=6.2.2
newman=${NEWMAN:-$root/bench/node_modules/.bin/newman}
if [ ! -x "$newman" ]; then
  echo "parity: installing newman $newman_version into bench/node_modules" >&2
  npm install --prefix "$root/bench" --cache "$root/bench/.npm" --no-save --no-package-lock \
    --no-audit --no-fund --loglevel=error "newman@$newman_version" >&2
  newman=$root/bench/node_modules/.bin/newman
fi

build=${BUILD_DIR:-build}
echo "parity: building apiclient and example-api in $build" >&2
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" --target apiclient_cli example-api >/dev/null
cli=$root/$build/cli/apiclient

if [ "${1:-}" = "--real" ]; then
  real=${REAL_DIR:-$root/../shared/data/postman-real}
  work=$(mktemp -d "${TMPDIR:-/tmp}/apiclient-parity.XXXXXX")
  trap 'rm -rf "$work"' EXIT
  # Every host name the collections write, and the one round 2 sets, on 127.0.0.1.
  { echo "127.0.0.1 localhost parity.test"
    grep -ohE 'https?://[A-Za-z0-9.-]+' "$real"/*.json | sed -E 's|https?://||' | sort -u | sed 's/^/127.0.0.1 /'
    python3 - "$real" <<'PY'
import glob, json, sys
def walk(node):
    if isinstance(node, dict):
        host = node.get("host")
        if isinstance(host, list) and all(isinstance(h, str) for h in host) and host and "{{" not in "".join(host):
            print("127.0.0.1 " + ".".join(host))
        for v in node.values():
            walk(v)
    elif isinstance(node, list):
        for v in node:
            walk(v)
for f in glob.glob(sys.argv[1] + "/*.json"):
    walk(json.load(open(f)))
PY
  } | sort -u >"$work/hosts"
  unshare -rnm sh -c 'ip link set lo up && mount --bind "$1" /etc/hosts && exec python3 "$2" "$3" "$4" "$5" "$6"' \
    parity "$work/hosts" "$root/scripts/parity/real.py" "$newman" "$cli" "$real" "$work/run"
  exit 0
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/apiclient-parity.XXXXXX")
api_pid=""
cleanup() {
  [ -n "$api_pid" ] && { kill "$api_pid" 2>/dev/null || true; wait "$api_pid" 2>/dev/null || true; }
  rm -rf "$work"
}
trap cleanup EXIT
"$build/examples/example-api" --port-file "$work/port" >"$work/api.log" 2>&1 &
api_pid=$!
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.05; done
[ -s "$work/port" ] || { echo "parity: example-api did not start" >&2; exit 1; }
base="http://127.0.0.1:$(cat "$work/port")"

# examples/env.json is a plain object; newman reads Postman environments.
python3 - "$root/examples/env.json" "$work/examples.postman_environment.json" <<'PY'
import json, sys
values = json.load(open(sys.argv[1]))
json.dump({"name": "examples", "values": [{"key": k, "value": v, "enabled": True} for k, v in values.items()]},
          open(sys.argv[2], "w"))
PY

# name | collection | environment | further options
collections=(
  "examples|examples/collection.json|$work/examples.postman_environment.json|"
  "assertions|scripts/parity/assertions.postman_collection.json|scripts/parity/parity.postman_environment.json|"
  "flow|scripts/parity/flow.postman_collection.json|scripts/parity/parity.postman_environment.json|-d scripts/parity/flow.csv -n 3"
)

status=0
printf '%-12s %-10s %-22s %-16s %s\n' collection requests assertions "script errors" "failure messages"
for entry in "${collections[@]}"; do
  IFS='|' read -r name file env extra <<<"$entry"
  # shellcheck disable=SC2086
  "$newman" run "$file" -e "$env" --env-var "base=$base" $extra -r json \
    --reporter-json-export "$work/$name.newman.json" --suppress-exit-code >/dev/null 2>"$work/$name.newman.err" || true
  # shellcheck disable=SC2086
  "$cli" run "$file" -e "$env" --env-var "base=$base" $extra -r json \
    --reporter-json-export "$work/$name.apiclient.json" --no-history --silent --suppress-exit-code || true
  python3 - "$name" "$work/$name.newman.json" "$work/$name.apiclient.json" <<'PY' || status=1
import json, sys

name, newman_file, ours_file = sys.argv[1:4]
newman = json.load(open(newman_file))
ours = json.load(open(ours_file))

def outcome(skipped, failed):
    return "skipped" if skipped else "fail" if failed else "pass"

def executions(report):
    """What a report in newman's layout says of each request sent: one
    reading for newman's report and for this program's."""
    out = []
    seen = set()
    for ex in report["run"]["executions"]:
        # newman's report lists an execution twice when a pm.sendRequest ran in
        # it (same cursor, same request id): one request was sent.
        key = (ex["cursor"].get("httpRequestId"), ex["cursor"]["iteration"], ex["cursor"].get("position"))
        if key[0] and key in seen:
            continue
        seen.add(key)
        errors = [s for s in (ex.get("prerequestScript") or []) + (ex.get("testScript") or []) if s.get("error")]
        out.append({
            "request": (ex["cursor"]["iteration"], ex["item"]["name"]),
            "assertions": [(a["assertion"], outcome(a.get("skipped"), a.get("error"))) for a in ex.get("assertions") or []],
            "messages": [a["error"]["message"] for a in ex.get("assertions") or [] if a.get("error")],
            "script_errors": len(errors),
        })
    return out

theirs = executions(newman)
mine = executions(ours)
stats_differ = [k for k in newman["run"]["stats"]
                if newman["run"]["stats"][k] != ours["run"]["stats"].get(k)]
problems = []
for k in stats_differ:
    problems.append("run.stats.%s: newman %s, apiclient %s" % (k, newman["run"]["stats"][k], ours["run"]["stats"][k]))
same_requests = [t["request"] for t in theirs] == [m["request"] for m in mine]
if not same_requests:
    problems.append("requests: newman %s, apiclient %s" % ([t["request"] for t in theirs], [m["request"] for m in mine]))
total = agree = 0
errors_agree = True
messages_total = messages_agree = 0
for t, m in zip(theirs, mine):
    for i in range(max(len(t["assertions"]), len(m["assertions"]))):
        total += 1
        a = t["assertions"][i] if i < len(t["assertions"]) else None
        b = m["assertions"][i] if i < len(m["assertions"]) else None
        if a == b:
            agree += 1
        else:
            problems.append("%s #%d: newman %s, apiclient %s" % (t["request"][1], i, a, b))
    if t["script_errors"] != m["script_errors"]:
        errors_agree = False
        problems.append("%s: script errors newman %d, apiclient %d" % (t["request"][1], t["script_errors"], m["script_errors"]))
    for x, y in zip(t["messages"], m["messages"]):
        messages_total += 1
        if x == y:
            messages_agree += 1
        else:
            problems.append("%s: message newman %r, apiclient %r" % (t["request"][1], x, y))
print("%-12s %-10s %-22s %-16s %s" % (
    name,
    ("agree (%d)" % len(mine)) if same_requests else "DIFFER",
    ("agree (%d)" % total) if agree == total and same_requests else "DIFFER (%d of %d)" % (agree, total),
    "agree" if errors_agree else "DIFFER",
    "%d of %d alike" % (messages_agree, messages_total)))
for p in problems:
    print("    " + p)
ok = same_requests and agree == total and errors_agree and not stats_differ
sys.exit(0 if ok else 1)
PY
done
exit "$status"
