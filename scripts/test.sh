#!/usr/bin/env bash
# Builds everything and runs every test: unit, processor, editor, the built
# VST3 in a host, the real window under Xvfb, the standalone end to end, the
# sanitizer builds, the fuzzers, LV2, the Debian package and the Windows build.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
jobs="$(nproc)"

"$root/scripts/install_deps.sh" --tests

echo "== build"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTALLOWMERE_BUILD_TESTS=ON -DTALLOWMERE_BUILD_BENCH=ON
cmake --build "$build" -j"$jobs"

echo "== the engine alone, without JUCE"
cmake -S "$root" -B "$build-engine-only" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTALLOWMERE_BUILD_PLUGIN=OFF
cmake --build "$build-engine-only" --target engine_tests -j"$jobs"
"$build-engine-only/tests/engine_tests" --gtest_brief=1

echo "== unit, processor, editor and host tests"
# Editor tests need a display; give them a private Xvfb.
source "$root/scripts/lib/xvfb.sh"
start_xvfb
trap stop_xvfb EXIT
ctest --test-dir "$build" --output-on-failure -j"$jobs"

echo "== the real window"
"$root/scripts/window_check.sh" "$build/TallowmereDrumKit_artefacts/Release/Standalone/Tallowmere Drum Kit"

echo "== the standalone end to end: JACK, Xvfb, a person's keys and clicks"
# A recording through JACK's dummy driver can drop frames when the machine is
# overloaded; one more attempt tells such a glitch from a fault.
"$root/scripts/e2e_standalone.sh" "$build" || {
    echo "e2e_standalone: failed once; trying again"
    "$root/scripts/e2e_standalone.sh" "$build"
}

echo "== thread sanitizer"
"$root/scripts/tsan.sh"

echo "== address and undefined-behaviour sanitizers, whole suite"
"$root/scripts/sanitizers.sh"

echo "== fuzzed loaders"
# A fixed seed and input count keep CI repeatable; explore with FUZZ_SEED=0.
FUZZ_RUNS="${FUZZ_RUNS:-20000}" "$root/scripts/fuzz.sh"

echo "== LV2 bundle in real LV2 hosts"
"$root/scripts/linux/lv2_check.sh"

echo "== Debian package"
"$root/scripts/linux/package_check.sh"

echo "== Windows deliverables, cross-built and tested under Wine"
"$root/scripts/windows/ci.sh"
