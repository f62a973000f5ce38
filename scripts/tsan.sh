#!/usr/bin/env bash
# Builds the processor tests with ThreadSanitizer (clang) and runs the test in
# which the audio thread, the editor and the host's state calls run at once.
# Any data race report fails the run.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${TSAN_BUILD_DIR:-$root/build-tsan}"
jobs="${JOBS:-$(nproc)}"

# RelWithDebInfo: optimised, with symbols for the reports, and without the
# link-time optimisation JUCE adds to Release builds.
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_FLAGS="-fsanitize=thread" \
    -DCMAKE_CXX_FLAGS="-fsanitize=thread" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" \
    -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=thread" \
    -DTALLOWMERE_BUILD_TESTS=ON
cmake --build "$build" --target processor_tests -j"$jobs"

export TSAN_OPTIONS="halt_on_error=1 abort_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
"$build/tests/processor_tests" --gtest_filter='Concurrency.*' "$@"
