#!/usr/bin/env bash
# Reliability runs of the library.
#
#   scripts/reliability.sh [options]
#
# By default (and so in CI, through scripts/test.sh):
#  - builds the fuzz targets with clang (libFuzzer, AddressSanitizer,
#    UndefinedBehaviorSanitizer) in build-fuzz and fuzzes each target for 60
#    seconds, the targets side by side as the cores allow;
#  - builds build-rel-valgrind and runs the whole test suite (the library's
#    tests, the command-line host's and the reliability suites) under
#    valgrind memcheck;
#  - prints the figures of the run.
#
#   --fuzz-seconds N  time per target (default 60, or $AC_FUZZ_SECONDS)
#   --targets a,b     fuzz only these targets (names as in reliability/CMakeLists.txt)
#   --no-fuzz         skip fuzzing
#   --no-valgrind     skip the memcheck run (or set AC_VALGRIND=0)
#   --suites          also build build-rel-asan and run the reliability suites
#                     (torture, crash, I/O faults, hostile servers and inputs,
#                     long run, corpus replays) under the sanitizers, for use
#                     without scripts/test.sh, which runs them in both of its
#                     builds already
#
# Fuzzing keeps its corpus in build-fuzz/fuzz-work/<target>/corpus between
# runs; inputs that crash land in build-fuzz/fuzz-work/<target>/artifacts and
# make the run fail. A crash becomes a test by copying its input into
# reliability/corpus/<target>/ with a name that says what it caught.
set -euo pipefail
cd "$(dirname "$0")/.."

fuzz_seconds=${AC_FUZZ_SECONDS:-60}
run_fuzz=1
run_suites=0
run_valgrind=${AC_VALGRIND:-1}
only_targets=""
while [ $# -gt 0 ]; do
  case "$1" in
    --fuzz-seconds) fuzz_seconds=$2; shift ;;
    --targets) only_targets=$2; shift ;;
    --no-fuzz) run_fuzz=0 ;;
    --suites) run_suites=1 ;;
    --no-valgrind) run_valgrind=0 ;;
    -h|--help) sed -n '2,30p' "$0"; exit 0 ;;
    *) echo "reliability.sh: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done

cores=${AC_JOBS:-$(nproc)}  # AC_JOBS caps the parallel jobs on a shared machine
failed=()
figures=()

# ---- fuzzing ---------------------------------------------------------------

fuzz_one() {  # target forks -> runs in the background, writes its log
  local t=$1 forks=$2
  local work=build-fuzz/fuzz-work/$t
  mkdir -p "$work/corpus" "$work/artifacts"
  local seeds=(reliability/corpus/"$t")
  if [ "$t" = postman_file ] && [ -d ../shared/data/postman-real ]; then
    seeds+=(../shared/data/postman-real)
  fi
  local opts=(-max_total_time="$fuzz_seconds" -timeout=20 -rss_limit_mb=2560 -max_len=16384
              -print_final_stats=1 -dict=reliability/fuzz/json.dict -artifact_prefix="$work/artifacts/")
  if [ "$forks" -gt 1 ]; then
    opts+=(-fork="$forks" -ignore_crashes=0)
  fi
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=1 \
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    build-fuzz/reliability/fuzz_"$t" "${opts[@]}" "$work/corpus" "${seeds[@]}" > "$work/log" 2>&1
}

executions_of() {  # log -> executions
  local log=$1 n
  n=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  if [ -z "$n" ]; then
    n=$(grep -oE '^#[0-9]+' "$log" | tail -1 | tr -d '#')
  fi
  echo "${n:-0}"
}

if [ "$run_fuzz" = 1 ]; then
  echo "== fuzz build (clang, libFuzzer, ASan + UBSan)"
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DAPICLIENT_BUILD_FUZZ=ON \
    -DAPICLIENT_BUILD_TESTS=OFF -DAPICLIENT_BUILD_CLI=OFF -DAPICLIENT_BUILD_EXAMPLES=OFF >/dev/null
  cmake --build build-fuzz -j "$cores" --target fuzz_targets_all

  # The targets are the ones reliability/CMakeLists.txt lists.
  mapfile -t targets < build-fuzz/reliability/fuzz_targets.txt
  if [ -n "$only_targets" ]; then
    IFS=, read -r -a chosen <<< "$only_targets"
    for t in "${chosen[@]}"; do
      printf '%s\n' "${targets[@]}" | grep -qx -- "$t" ||
        { echo "reliability.sh: no fuzz target '$t' (targets: ${targets[*]})" >&2; exit 2; }
    done
    targets=("${chosen[@]}")
  fi

  # With cores to spare each target forks several workers; with fewer cores
  # than targets they run in waves of one process per core.
  forks=$(( cores / ${#targets[@]} ))
  [ "$forks" -lt 1 ] && forks=1
  wave=$cores
  [ "$wave" -lt 1 ] && wave=1
  waves=$(( (${#targets[@]} + wave - 1) / wave ))
  echo "== fuzzing ${#targets[@]} targets, ${fuzz_seconds}s each, $forks worker(s) per target, $waves wave(s) on $cores cores"
  i=0
  while [ $i -lt ${#targets[@]} ]; do
    pids=()
    for t in "${targets[@]:$i:$wave}"; do
      fuzz_one "$t" "$forks" &
      pids+=("$!:$t")
    done
    for p in "${pids[@]}"; do
      pid=${p%%:*}
      t=${p#*:}
      log=build-fuzz/fuzz-work/$t/log
      if wait "$pid"; then
        status=ok
      else
        status=FAILED
        failed+=("fuzz $t")
      fi
      execs=$(executions_of "$log")
      crashes=$(find "build-fuzz/fuzz-work/$t/artifacts" -type f | wc -l)
      corpus=$(find "build-fuzz/fuzz-work/$t/corpus" -type f | wc -l)
      line=$(printf 'fuzz %-16s %12s executions, %d crash inputs, corpus %d (%s)' "$t" "$execs" "$crashes" "$corpus" "$status")
      figures+=("$line")
      echo "$line"
      if [ "$status" != ok ]; then
        echo "---- last lines of $log"
        tail -40 "$log"
        echo "---- crash inputs in build-fuzz/fuzz-work/$t/artifacts:"
        ls -1 "build-fuzz/fuzz-work/$t/artifacts"
      fi
    done
    i=$(( i + wave ))
  done
fi

# ---- reliability suites under the sanitizers -------------------------------

if [ "$run_suites" = 1 ]; then
  echo "== reliability suites (AddressSanitizer + UndefinedBehaviorSanitizer)"
  cmake -S . -B build-rel-asan -DCMAKE_BUILD_TYPE=Debug -DAPICLIENT_SANITIZE=ON >/dev/null
  cmake --build build-rel-asan -j "$cores"
  if ! ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=1 \
       UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
       ctest --test-dir build-rel-asan -L reliability --output-on-failure -j "$cores"; then
    failed+=("reliability suites")
  fi
fi

# ---- the whole suite under valgrind ----------------------------------------

if [ "$run_valgrind" = 1 ]; then
  if ! command -v valgrind >/dev/null 2>&1; then
    if [ "$(id -u)" -eq 0 ]; then
      export DEBIAN_FRONTEND=noninteractive
      apt-get install -y --no-install-recommends valgrind >/dev/null ||
        { apt-get update >/dev/null && apt-get install -y --no-install-recommends valgrind >/dev/null; }
    else
      echo "reliability.sh: valgrind is not installed" >&2
      exit 1
    fi
  fi
  echo "== whole test suite under valgrind memcheck"
  memcheck="valgrind;--tool=memcheck;--quiet;--error-exitcode=99;--leak-check=full"
  memcheck+=";--errors-for-leak-kinds=definite,indirect;--show-leak-kinds=definite,indirect"
  memcheck+=";--suppressions=$PWD/reliability/valgrind.supp;--num-callers=30"
  cmake -S . -B build-rel-valgrind -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        "-DCMAKE_CROSSCOMPILING_EMULATOR=$memcheck" >/dev/null
  cmake --build build-rel-valgrind -j "$cores"
  # Fewer kill cycles: under valgrind each child needs far longer to write.
  if ! AC_KILL_CYCLES=40 \
       ctest --test-dir build-rel-valgrind --output-on-failure -j "$cores" --timeout 3000; then
    failed+=("valgrind")
  fi
fi

# ---- figures ---------------------------------------------------------------

echo "== figures"
for line in "${figures[@]}"; do echo "$line"; done
# The suites' own figures, from the sanitizer build that ran them last (the
# valgrind run uses fewer kill cycles and cannot measure the heap).
newest=$(ls -t build-asan/reliability/figures-*.txt build-rel-asan/reliability/figures-*.txt 2>/dev/null |
         head -1 || true)
[ -z "$newest" ] && newest=$(ls -t build*/reliability/figures-*.txt 2>/dev/null | head -1 || true)
if [ -n "$newest" ]; then
  echo "-- from $(dirname "$newest")"
  cat "$(dirname "$newest")"/figures-*.txt
fi

if [ ${#failed[@]} -gt 0 ]; then
  echo "reliability.sh: FAILED: ${failed[*]}" >&2
  exit 1
fi
echo "reliability.sh: all passed"
