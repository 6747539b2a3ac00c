#!/usr/bin/env bash
# The library as hosts get it: installs a build into a staging prefix, then
# builds and runs the example hosts against that prefix (one through CMake's
# find_package, one through pkg-config), starts the installed command-line
# program from it, and runs the Python package's tests against the staged
# library. Nothing outside the build tree is touched.
#
#   scripts/test-package.sh [BUILD_DIR]     (default: build, already built)
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build}
root=$(pwd)
stage=$root/$build/package-stage
work=$root/$build/package-hosts

echo "== install into $stage"
rm -rf "$stage" "$work"
cmake --install "$build" --prefix "$stage" >/dev/null
mkdir -p "$work"

api_pid=""
stop_api() {
  if [ -n "$api_pid" ]; then
    kill "$api_pid" 2>/dev/null || true
    wait "$api_pid" 2>/dev/null || true
  fi
}
trap stop_api EXIT
"$build"/examples/example-api --port-file "$work/port" >"$work/example-api.log" 2>&1 &
api_pid=$!
for _ in $(seq 100); do
  [ -s "$work/port" ] && break
  kill -0 "$api_pid" 2>/dev/null || { cat "$work/example-api.log" >&2; exit 1; }
  sleep 0.05
done
[ -s "$work/port" ] || { echo "test-package.sh: the example API did not start" >&2; exit 1; }
base="http://127.0.0.1:$(cat "$work/port")"

# No LD_LIBRARY_PATH anywhere below: each program must find the staged
# library by itself.
unset LD_LIBRARY_PATH

echo "== host built with find_package(apiclient)"
cmake -S examples/host -B "$work/cmake" -DCMAKE_PREFIX_PATH="$stage" >/dev/null
cmake --build "$work/cmake" >/dev/null
"$work/cmake/host" "$base"

echo "== host built with pkg-config"
export PKG_CONFIG_PATH=$stage/lib/pkgconfig
pkg-config --exists --print-errors 'apiclient >= 0.1'
static_libs=$(pkg-config --static --libs apiclient)
for lib in -lapiclient -lcurl -lyyjson; do
  case " $static_libs " in
    *" $lib "*) ;;
    *) echo "test-package.sh: pkg-config --static --libs apiclient lacks $lib: $static_libs" >&2; exit 1 ;;
  esac
done
make -s -C examples/host OUT="$work/pkg-config" >/dev/null
"$work/pkg-config/host" "$base"

if [ -x "$stage/bin/apiclient" ]; then
  echo "== installed program (RUNPATH), a request and a collection run"
  "$stage/bin/apiclient" --version
  "$stage/bin/apiclient" request GET "$base/health" --no-history
  echo
  "$stage/bin/apiclient" run examples/collection.json --env examples/env.json --set "base=$base" \
    --no-history --reporter json --report-file "$work/run.json" >/dev/null 2>&1 ||
    { echo "test-package.sh: the installed program's run failed ($work/run.json)" >&2; exit 1; }
  echo "run examples/collection.json: ok"
fi

if [ -d python/tests ]; then
  echo "== Python package installed as the README says, in a virtual environment"
  install_line=$(grep -m1 '^python3 -m venv --system-site-packages' README.md)
  [ -n "$install_line" ] || { echo "test-package.sh: the README has no install line" >&2; exit 1; }
  cp -r "$root/python" "$work/python"
  # Debian's own python3, whatever else comes first on the path.
  (cd "$work" && PATH=/usr/bin:$PATH bash -euc "$install_line" >/dev/null)
  (cd "$work" && APICLIENT_LIBRARY=$(ls "$stage"/lib/libapiclient.so.[0-9]* | head -1) .venv/bin/python -c \
    'import sys, apiclient; r = apiclient.Client().__enter__().request({"url": sys.argv[1] + "/health"}); print("venv:", r.status, r.headers["Content-Type"])' "$base")

  echo "== Python package against the staged library"
  pytest=(pytest-3)
  command -v pytest-3 >/dev/null 2>&1 || pytest=(python3 -m pytest)
  APICLIENT_LIBRARY=$(ls "$stage"/lib/libapiclient.so.[0-9]* | head -1) PYTHONPATH=$root/python \
    "${pytest[@]}" -q -p no:cacheprovider python/tests
fi
echo "== package: ok"
