#!/usr/bin/env bash
# Benchmarks the library side by side with plain libcurl, curl, newman, the
# postman-collection SDK and jq, and prints one table of ratios (see
# bench/README.md). Installs what is missing, builds in build-bench (Release),
# starts nginx on 127.0.0.1 with a config of its own, runs every workload for
# a number of interleaved rounds and stops nginx again. Not part of CI.
#
#   scripts/bench.sh                  all workloads, 5 rounds
#   BENCH_ROUNDS=3 scripts/bench.sh   fewer rounds
#   BENCH_ONLY=get,subst scripts/bench.sh
#       only some workloads: get download plain jobs run scripts floor reports import query subst load history memory
#   BENCH_BUILD=DIR scripts/bench.sh
#       measure the programs already built in DIR (a Release build with
#       -DAPICLIENT_BUILD_BENCH=ON, of another commit, say) without building
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
rounds=${BENCH_ROUNDS:-5}
only=${BENCH_ONLY:-}
build=${BENCH_BUILD:-$root/build-bench}

as_root() {
  if [ "$(id -u)" -eq 0 ]; then
    "$@"
  elif command -v sudo >/dev/null 2>&1; then
    sudo "$@"
  else
    echo "bench: not root and no sudo; cannot run: $*" >&2
    return 1
  fi
}

# ---- what the benchmarks need ---------------------------------------------

as_root ./scripts/install-deps.sh >/dev/null || echo "bench: assuming the build dependencies are installed" >&2

packages=(libbenchmark-dev nginx hyperfine jq curl time python3 valgrind)
command -v node >/dev/null 2>&1 || packages+=(nodejs)
command -v npm >/dev/null 2>&1 || packages+=(npm)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "bench: installing ${missing[*]}" >&2
  as_root env DEBIAN_FRONTEND=noninteractive apt-get update
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
fi

# newman and the SDK go into bench/node_modules (ignored by git), with the
# npm cache beside them in bench/.npm.
newman_version=6.2.2
sdk_version=5.3.1
installed_version() {
  node -e 'try { console.log(require(process.argv[1]).version) } catch (e) { console.log("") }' \
    "$root/bench/node_modules/$1/package.json"
}
if [ "$(installed_version newman)" != "$newman_version" ] ||
   [ "$(installed_version postman-collection)" != "$sdk_version" ]; then
  echo "bench: installing newman $newman_version and postman-collection $sdk_version into bench/node_modules" >&2
  npm install --prefix "$root/bench" --cache "$root/bench/.npm" --no-save --no-package-lock \
    --no-audit --no-fund --loglevel=error "newman@$newman_version" "postman-collection@$sdk_version" >&2
fi

# ---- build ----------------------------------------------------------------

if [ -n "${BENCH_BUILD:-}" ]; then
  echo "bench: measuring what $build holds (not building)" >&2
else
  echo "bench: building in build-bench (Release)" >&2
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DAPICLIENT_BUILD_BENCH=ON -DAPICLIENT_BUILD_TESTS=OFF >/dev/null
  cmake --build "$build" --target bench_programs -j "$(nproc)" >/dev/null
fi

# ---- nginx on 127.0.0.1 -----------------------------------------------------

run_dir=$(mktemp -d "${TMPDIR:-/tmp}/apiclient-bench.XXXXXX")
chmod 755 "$run_dir"  # nginx workers may run as another user
# History storage lives on the project's disk, where a durable write is one.
work_dir=$build/bench-work
rm -rf "$work_dir"
mkdir -p "$work_dir"
nginx_pid=""
stop() {
  if [ -n "$nginx_pid" ]; then
    kill "$nginx_pid" 2>/dev/null || true
    wait "$nginx_pid" 2>/dev/null || true
  fi
  rm -rf "$run_dir" "$work_dir"
}
trap stop EXIT
trap 'exit 130' INT TERM

echo "bench: writing the inputs" >&2
python3 bench/gen_data.py "$run_dir/data"

port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
sed -e "s#@RUN@#$run_dir#g" -e "s#@PORT@#$port#g" bench/nginx.conf.in > "$run_dir/nginx.conf"
nginx -p "$run_dir" -e "$run_dir/nginx-error.log" -c "$run_dir/nginx.conf" &
nginx_pid=$!
url=http://127.0.0.1:$port
for _ in $(seq 50); do
  curl -sf -o /dev/null "$url/1k.bin" && break
  sleep 0.1
done
if ! curl -sf -o /dev/null "$url/1k.bin"; then
  echo "bench: nginx did not come up on $url" >&2
  cat "$run_dir/nginx-error.log" >&2 || true
  exit 1
fi

# ---- the workloads ------------------------------------------------------------

echo "bench: $rounds rounds against $url on $(nproc) cores" >&2
python3 bench/run.py --build "$build" --data "$run_dir/data" --work "$work_dir" --url "$url" \
  --node-modules "$root/bench/node_modules" --rounds "$rounds" --only "$only" \
  --results "$build/bench-results"
echo "bench: results also in build-bench/bench-results.md and .json" >&2
