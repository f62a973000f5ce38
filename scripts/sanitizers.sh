#!/usr/bin/env bash
# Builds the whole test suite with AddressSanitizer and UndefinedBehaviorSanitizer
# (clang) and runs it. Any sanitizer report aborts the test that made it, so it
# fails the run. Builds in $BUILD_DIR-asan, with JOBS (scripts/lib/build.sh).
#   TALLOWMERE_SOAK_SECONDS  soak length under the sanitizers (default 20)
set -euo pipefail
source "$(dirname "$0")/lib/build.sh"
build="$BUILD_DIR-asan"
jobs="$JOBS"

sanitize="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
# The plug-in modules link with --no-undefined, so every binary shares the
# runtime as a library instead of carrying its own copy.
# Found by its file name: clang 19's --print-runtime-dir names a folder that
# Debian does not ship.
runtime="$(clang++ -print-file-name=libclang_rt.asan-x86_64.so)"
[ -f "$runtime" ] || { echo "sanitizers: no shared AddressSanitizer runtime (libclang-rt-dev)" >&2; exit 1; }
runtime_dir="$(dirname "$runtime")"
link="$sanitize -shared-libsan -Wl,-rpath,$runtime_dir"

configure_sanitizer_build "$build" "$sanitize" "$link" "$link" "$link"
cmake --build "$build" -j"$jobs"

export ASAN_OPTIONS="halt_on_error=1:abort_on_error=1:detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
export TALLOWMERE_SOAK_SECONDS="${TALLOWMERE_SOAK_SECONDS:-20}"

# The editor tests need a display.
source "$root/scripts/lib/xvfb.sh"
start_xvfb
trap stop_xvfb EXIT

ctest --test-dir "$build" --output-on-failure -j"$jobs"
