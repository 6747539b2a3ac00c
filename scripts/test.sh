#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite twice: a
# normal build, then one with AddressSanitizer and UndefinedBehaviorSanitizer
# (leaks and memory faults fail the run); then the tests of concurrent
# callers under ThreadSanitizer. The normal build is also installed into a
# staging prefix that the example hosts and the Python package's tests use
# (scripts/test-package.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh

jobs=${AC_JOBS:-$(nproc)}  # AC_JOBS caps the parallel jobs on a shared machine

echo "== build (RelWithDebInfo)"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs"
echo "== tests"
ctest --test-dir build --output-on-failure -j "$jobs"
echo "== package: staged install, example hosts, Python package"
./scripts/test-package.sh build

echo "== build (AddressSanitizer + UndefinedBehaviorSanitizer)"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DAPICLIENT_SANITIZE=ON >/dev/null
cmake --build build-asan -j "$jobs"
echo "== tests under sanitizers"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=1 \
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs"

echo "== concurrent callers under ThreadSanitizer (only the thread tests)"
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DAPICLIENT_TSAN=ON >/dev/null
cmake --build build-tsan -j "$jobs" --target test_threads
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 build-tsan/tests/test_threads

# Fuzzing, allocation-failure torture, crash and I/O-fault tests, hostile servers.
if [ -x scripts/reliability.sh ]; then
  echo "== reliability"
  ./scripts/reliability.sh
fi
