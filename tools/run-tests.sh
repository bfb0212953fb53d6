#!/usr/bin/env bash
# Builds DorvPCE with warnings as errors and runs every test, then builds it
# again with AddressSanitizer and UndefinedBehaviorSanitizer and runs the
# tests once more, then builds it with ThreadSanitizer and runs the tests
# whose runs read files ahead on worker threads (a race it finds fails
# them: the threaded run's report and exit status differ from the
# one-thread run's). Build folders: build/, build-asan/ and build-tsan/.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${DORV_JOBS:-$(nproc 2>/dev/null || echo 2)}
# A fresh machine gets what the tests need first.
bash tools/install-needs.sh tests

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DDORV_WERROR=ON -DDORV_TESTS=ON -DDORV_BENCH=ON >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

if [ "${DORV_SKIP_SANITIZERS:-0}" != 1 ]; then
  cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DDORV_WERROR=ON -DDORV_SANITIZE=ON -DDORV_TESTS=ON -DDORV_BENCH=OFF >/dev/null
  cmake --build build-asan -j "$jobs"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build-asan --output-on-failure -j "$jobs"
fi

if [ "${DORV_SKIP_SANITIZERS:-0}" != 1 ]; then
  cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DDORV_WERROR=ON -DDORV_TSAN=ON -DDORV_TESTS=ON -DDORV_BENCH=OFF >/dev/null
  cmake --build build-tsan -j "$jobs" --target DorvPCE e2e_tests scan_tests
  # Each run is several times slower here: the mixed collection is smaller.
  TSAN_OPTIONS=halt_on_error=1:exitcode=66:second_deadlock_stack=1 DORV_STRESS_FILES=300 \
    ctest --test-dir build-tsan --output-on-failure -j "$jobs" -R '^(Threads4\.|ReadAhead\.|WalkTest\.|ZipScan\.|RarScan\.|SevenZipScan\.|RarFiveScan\.|LaterRarScan\.)'
fi
