#!/usr/bin/env bash
# The demo: installs what is missing, builds, starts the example API on
# 127.0.0.1 (a free port), runs the example Postman collection against it
# through `apiclient run`, shows one request's timing waterfall and the
# history, and stops the example API again.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh

echo "== build"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target apiclient_cli example-api

cli=build/cli/apiclient
out=build/demo            # the JUnit report and the demo's own history stay here
mkdir -p "$out"
rm -f "$out/port"

api_pid=""
stop_api() {
  if [ -n "$api_pid" ]; then
    kill "$api_pid" 2>/dev/null || true
    wait "$api_pid" 2>/dev/null || true
    echo "== example API stopped"
  fi
}
trap stop_api EXIT

echo "== start the example API"
build/examples/example-api --port-file "$out/port" >"$out/example-api.log" 2>&1 &
api_pid=$!
for _ in $(seq 100); do
  [ -s "$out/port" ] && break
  kill -0 "$api_pid" 2>/dev/null || { cat "$out/example-api.log" >&2; exit 1; }
  sleep 0.05
done
[ -s "$out/port" ] || { echo "demo.sh: the example API did not start" >&2; exit 1; }
base="http://127.0.0.1:$(cat "$out/port")"
echo "listening on $base"

echo
echo "== apiclient run examples/collection.json --env examples/env.json --set base=$base"
status=0
"$cli" run examples/collection.json --env examples/env.json --set "base=$base" \
  --storage "$out/state" --reporter junit --report-file "$out/report.xml" || status=$?
echo "JUnit report: $out/report.xml"

echo
echo "== apiclient request GET $base/slow?ms=400 --timing"
"$cli" request GET "$base/slow?ms=400" --timing --storage "$out/state"

echo
echo "== apiclient history --limit 5"
"$cli" history --storage "$out/state" --limit 5

exit "$status"
