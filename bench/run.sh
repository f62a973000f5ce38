#!/usr/bin/env bash
# Builds the benchmarks in $BUILD_DIR-bench (default build-bench), runs them (single-threaded) with
# repetitions in random order, so that a burst of load elsewhere on the
# machine spreads over all cases instead of spoiling one, and prints the ratio
# table (medians) that BENCHMARKS.md quotes.
#   bench/run.sh [extra Google Benchmark flags]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}-bench"
jobs="${JOBS:-6}"
reps="${BENCH_REPETITIONS:-5}"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTALLOWMERE_BUILD_BENCH=ON >/dev/null
cmake --build "$build" --target drum_kit_bench -j"$jobs"

out="$build/bench-results.json"
# BENCH_CPU=n pins the run to core n (only worth it on an otherwise idle core).
pin=()
if [ -n "${BENCH_CPU:-}" ]; then pin=(taskset -c "$BENCH_CPU"); fi
echo "load before the run: $(cut -d' ' -f1-3 /proc/loadavg)"
"${pin[@]}" "$build/bench/drum_kit_bench" \
    --benchmark_repetitions="$reps" \
    --benchmark_enable_random_interleaving=true \
    --benchmark_report_aggregates_only=true \
    --benchmark_out="$out" --benchmark_out_format=json "$@"
echo "load after the run:  $(cut -d' ' -f1-3 /proc/loadavg)"
python3 "$root/bench/summarize.py" "$out"
