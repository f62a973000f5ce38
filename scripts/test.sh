#!/usr/bin/env bash
# Builds everything and runs every test: unit, processor, editor, the built
# VST3 in a host, the real window under Xvfb, the standalone end to end, the
# sanitizer builds, the fuzzers, LV2, the Debian package, the Windows build,
# and the Linux stages once more on Debian 13.
#   TEST_STAGES  the stages to run, by name (default: all of them, in this
#                order): build engine unit window e2e tsan asan fuzz lv2
#                package windows debian13 (and ardour on request)
#   JOBS         parallel build and test jobs (default: all cores)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
jobs="${JOBS:-$(nproc)}"
stages="${TEST_STAGES:-build engine unit window e2e tsan asan fuzz lv2 package windows debian13}"
# ardour runs on request: ARDOUR_SESSIONS=1, or named in TEST_STAGES.
[ "${ARDOUR_SESSIONS:-0}" != 1 ] || stages+=" ardour"
# The stage scripts build next to this build, with as many jobs.
export JOBS="$jobs" SANITIZER_JOBS="$jobs" FUZZ_JOBS="$jobs" TALLOWMERE_JOBS="$jobs"
export TSAN_BUILD_DIR="${TSAN_BUILD_DIR:-$build-tsan}" ASAN_BUILD_DIR="${ASAN_BUILD_DIR:-$build-asan}"
export FUZZ_BUILD_DIR="${FUZZ_BUILD_DIR:-$build-fuzz}"

# stage NAME TITLE: false when NAME is not among the stages to run; otherwise
# announces it and notes the time the one before took.
timings=()
current="" current_start=0
stage() {
    end_stage
    case " $stages " in *" $1 "*) ;; *) return 1 ;; esac
    current="$1" current_start=$SECONDS
    echo "== $2"
}
end_stage() {
    [ -n "$current" ] || return 0
    timings+=("$(printf '%-8s %5d s' "$current" $((SECONDS - current_start)))")
    current=""
}
finish() {
    local rc=$?
    end_stage
    [ "$rc" -eq 0 ] || timings+=("(failed in the last one)")
    printf '== stage times\n'
    printf '   %s\n' "${timings[@]}"
    stop_xvfb
    exit "$rc"
}
source "$root/scripts/lib/xvfb.sh"
trap finish EXIT

"$root/scripts/install_deps.sh" --tests

if stage build "build"; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTALLOWMERE_BUILD_TESTS=ON -DTALLOWMERE_BUILD_BENCH=ON
    cmake --build "$build" -j"$jobs"
fi

if stage engine "the engine alone, without JUCE"; then
    cmake -S "$root" -B "$build-engine-only" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTALLOWMERE_BUILD_PLUGIN=OFF
    cmake --build "$build-engine-only" --target engine_tests -j"$jobs"
    "$build-engine-only/tests/engine_tests" --gtest_brief=1
fi

if stage unit "unit, processor, editor and host tests"; then
    # Editor tests need a display; give them a private Xvfb.
    start_xvfb
    ctest --test-dir "$build" --output-on-failure -j"$jobs"
    stop_xvfb
fi

if stage window "the real window"; then
    # The picture goes to the build: a test run leaves the tree as it was (and
    # JUCE 8 draws text a little differently from JUCE 7).
    WINDOW_CHECK_SCREENSHOT="$build/screenshot.png" \
        "$root/scripts/window_check.sh" "$build/TallowmereDrumKit_artefacts/Release/Standalone/Tallowmere Drum Kit"
fi

if stage e2e "the standalone end to end: JACK, Xvfb, a person's keys and clicks"; then
    # A recording through JACK's dummy driver can drop frames when the machine is
    # overloaded; one more attempt tells such a glitch from a fault.
    "$root/scripts/e2e_standalone.sh" "$build" || {
        echo "e2e_standalone: failed once; trying again"
        "$root/scripts/e2e_standalone.sh" "$build"
    }
fi

if stage tsan "thread sanitizer"; then
    "$root/scripts/tsan.sh"
fi

if stage asan "address and undefined-behaviour sanitizers, whole suite"; then
    "$root/scripts/sanitizers.sh"
fi

if stage fuzz "fuzzed loaders"; then
    # A fixed seed and input count keep CI repeatable; explore with FUZZ_SEED=0.
    FUZZ_RUNS="${FUZZ_RUNS:-20000}" "$root/scripts/fuzz.sh"
fi

if stage lv2 "LV2 bundle in real LV2 hosts"; then
    BUILD_DIR="$build" "$root/scripts/linux/lv2_check.sh"
fi

if stage package "Debian package"; then
    BUILD_DIR="$build" "$root/scripts/linux/package_check.sh"
fi

if stage windows "Windows deliverables, cross-built and tested under Wine"; then
    BUILD_DIR="$build-windows" "$root/scripts/windows/ci.sh"
fi

if stage debian13 "Debian 13 (JUCE 8): the Linux stages in a fresh chroot"; then
    "$root/scripts/linux/debian13.sh"
fi

# On request only (a few minutes): saved Ardour sessions with the plug-in
# reopened and exported many times.
if stage ardour "Ardour: sessions with the plug-in reopened and exported"; then
    BUILD_DIR="$build" JOBS=4 "$root/scripts/linux/ardour_sessions.sh"
fi
