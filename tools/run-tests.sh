#!/usr/bin/env bash
# Builds DorvPCE with warnings as errors and runs every test, then builds it
# again with AddressSanitizer and UndefinedBehaviorSanitizer and runs the
# tests once more. Build folders: build/ and build-asan/.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)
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
