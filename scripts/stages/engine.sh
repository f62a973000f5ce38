#!/usr/bin/env bash
# engine: the engine alone, built and tested without JUCE
set -euo pipefail
source "$(dirname "$0")/../lib/build.sh"
"$root/scripts/install_deps.sh" --tests
build="$BUILD_DIR-engine-only"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTALLOWMERE_BUILD_PLUGIN=OFF
cmake --build "$build" --target engine_tests -j"$JOBS"
"$build/tests/engine_tests" --gtest_brief=1
