#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang (AddressSanitizer,
# UndefinedBehaviorSanitizer, image buffers of exact size) in build-fuzz/,
# makes the seed corpora afresh and runs every target for the given time.
#
#   bash tools/fuzz.sh [SECONDS] [TARGET...]   (default: 60 seconds, every target)
#
# DORV_FUZZ_JOBS   targets run at once (default 1)
# DORV_FUZZ_WORK   work folder (default build-fuzz/work): corpus/<target> grows
#                  from run to run, logs/<target>.log, findings/<target>-*
# Exits with 1 when any target found something (crash, leak, hang, broken
# check, too much memory); the input that did it is in findings/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
jobs=${DORV_JOBS:-$(nproc 2>/dev/null || echo 2)}
bash tools/install-needs.sh fuzz
parallel=${DORV_FUZZ_JOBS:-1}
work=$(realpath -m "${DORV_FUZZ_WORK:-build-fuzz/work}")

CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDORV_FUZZ=ON \
  -DDORV_WERROR=OFF -DDORV_BENCH=OFF >/dev/null
cmake --build build-fuzz -j "$jobs" --target fuzz_all

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for source in fuzz/*_fuzz.cpp; do targets+=("$(basename "$source" .cpp)"); done
fi

rm -rf "$work/seeds"
mkdir -p "$work/logs" "$work/findings"
build-fuzz/fuzz/make_fuzz_seeds "$work/seeds"

# The private folders of the targets in memory where the machine allows.
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# Leaves the target's exit status in logs/<target>.status.
run_target() {
  local t=$1 status=0
  mkdir -p "$work/corpus/$t" "$work/seeds/$t"
  build-fuzz/fuzz/"$t" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$work/findings/$t-" "$work/corpus/$t" "$work/seeds/$t" >"$work/logs/$t.log" 2>&1 || status=$?
  echo "$status" >"$work/logs/$t.status"
}

# The last status line's coverage and the final speed of one target.
summary() {
  local log=$work/logs/$1.log
  local status cov ft speed runs
  status=$(grep -E '^#[0-9]+' "$log" | tail -1 || true)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$status")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$status")
  speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  printf '%-22s %12s %10s %6s %6s  %s\n' "$1" "${runs:-?}" "${speed:-?}" "${cov:-?}" "${ft:-?}" "$2"
}

for t in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do wait -n || true; done
  rm -f "$work/logs/$t.status"
  run_target "$t" &
done
wait

failed=0
printf '%-22s %12s %10s %6s %6s\n' target executions exec/s cov ft
for t in "${targets[@]}"; do
  if [ "$(cat "$work/logs/$t.status" 2>/dev/null)" = 0 ]; then
    summary "$t" ok
  else
    summary "$t" "FOUND something: see $work/logs/$t.log"
    failed=1
  fi
done
exit $failed
