#!/usr/bin/env bash
# The engine benchmarks of this tree beside those of another commit, in one
# run: both built engine-only (no JUCE), then run in turn, round after round
# (three repetitions each, in random order), so that load and clock changes on
# the machine hit both alike.
#   bench/compare.sh [git ref, default main] [rounds, default 5] [extra Google Benchmark flags]
# Prints the medians over all repetitions of each side, their range, and the
# ratio of the medians.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
ref="${1:-main}"
rounds="${2:-5}"
shift $(( $# < 2 ? $# : 2 ))
jobs="${JOBS:-4}"
tag="$(git -C "$root" rev-parse --short "$ref")"
old_src="$root/build-bench-$tag-src"
old_build="$root/build-bench-$tag"
new_build="$root/build-bench-engine"
out="$new_build/compare"

rm -rf "$old_src" && mkdir -p "$old_src"
git -C "$root" archive "$ref" | tar -x -C "$old_src"
for side in "$old_src:$old_build" "$root:$new_build"; do
    cmake -S "${side%%:*}" -B "${side##*:}" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DTALLOWMERE_BUILD_PLUGIN=OFF -DTALLOWMERE_BUILD_TESTS=OFF -DTALLOWMERE_BUILD_BENCH=ON >/dev/null
    cmake --build "${side##*:}" --target drum_kit_bench -j"$jobs" >/dev/null
done

rm -rf "$out" && mkdir -p "$out"
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
for round in $(seq 1 "$rounds"); do
    for side in old new; do
        bin="$old_build/bench/drum_kit_bench"
        [ "$side" = new ] && bin="$new_build/bench/drum_kit_bench"
        "$bin" --benchmark_repetitions=3 --benchmark_enable_random_interleaving=true \
            --benchmark_out="$out/$side-$round.json" --benchmark_out_format=json "$@" \
            >/dev/null 2>>"$out/stderr.log"
    done
done
echo "load after:  $(cut -d' ' -f1-3 /proc/loadavg)"
python3 "$root/bench/compare.py" "$ref ($tag)" "$out"
