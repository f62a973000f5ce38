# Sourced by every stage script and by the scripts they run: one job count
# and one convention for the build folders.
#   JOBS       parallel build and test jobs (default: all cores)
#   BUILD_DIR  the test build (default build/ in the tree); the others sit
#              beside it, named after it:
#                $BUILD_DIR-engine-only      the engine without JUCE
#                $BUILD_DIR-tsan, -asan      the sanitizer builds
#                $BUILD_DIR-fuzz             the fuzzers
#                $BUILD_DIR-release          the Linux files as shipped (package)
#                $BUILD_DIR-windows          the Windows test build
#                $BUILD_DIR-windows-release  the Windows files as shipped (zip)
# A stage script exits 0 when it passed, 77 when it does not apply on this
# system (skipped) and anything else when it failed.
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
BUILD_DIR="$(realpath -m "${BUILD_DIR:-$root/build}")"
JOBS="${JOBS:-$(nproc)}"
export BUILD_DIR JOBS
stage_skipped=77

# The version, from the one place it is written.
project_version() {
    sed -n 's/^project([A-Za-z]* VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt"
}

# The test build: tests and benchmarks, with JUCE's assertions logged in the
# shared plug-in code so that the tests fail on them. Shipped files never come
# from it (configure_release_build).
configure_test_build() {
    cmake -S "$root" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DTALLOWMERE_BUILD_TESTS=ON -DTALLOWMERE_BUILD_BENCH=ON -DTALLOWMERE_LOG_ASSERTIONS=ON "$@"
}

# The whole test build, built once per run of scripts/test.sh (which sets
# TALLOWMERE_BUILT to the folder, or to failed:<folder>, after its build
# stage); a stage run alone builds it itself.
ensure_test_build() {
    case "${TALLOWMERE_BUILT:-}" in
        "$BUILD_DIR") return 0 ;;
        "failed:$BUILD_DIR") echo "the build stage failed; not building $BUILD_DIR again" >&2; return 1 ;;
    esac
    "$root/scripts/stages/build.sh"
}

# A clang test build under sanitizers, JUCE's assertions logged:
#   configure_sanitizer_build DIR COMPILE_FLAGS EXE_LINK SHARED_LINK MODULE_LINK [cmake options...]
# RelWithDebInfo: optimised, with symbols for the reports, and without the
# link-time optimisation JUCE adds to Release builds.
configure_sanitizer_build() {
    local dir="$1" compile="$2" exe_link="$3" shared_link="$4" module_link="$5"
    shift 5
    CC=clang CXX=clang++ cmake -S "$root" -B "$dir" -G Ninja \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_C_FLAGS="$compile" \
        -DCMAKE_CXX_FLAGS="$compile" \
        -DCMAKE_EXE_LINKER_FLAGS="$exe_link" \
        -DCMAKE_SHARED_LINKER_FLAGS="$shared_link" \
        -DCMAKE_MODULE_LINKER_FLAGS="$module_link" \
        -DTALLOWMERE_BUILD_TESTS=ON \
        -DTALLOWMERE_LOG_ASSERTIONS=ON "$@"
}

# Files as shipped: no tests, no test settings.
configure_release_build() {
    local dir="$1"
    shift
    cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DTALLOWMERE_BUILD_TESTS=OFF -DTALLOWMERE_BUILD_BENCH=OFF -DTALLOWMERE_LOG_ASSERTIONS=OFF "$@"
}

# Fails when a build's compile commands for the given targets' objects carry
# JUCE_LOG_ASSERTIONS, i.e. when a shipped file was built with test settings.
check_no_test_settings() {
    local dir="$1" commands
    commands="$(ninja -C "$dir" -t commands "${@:2}")"
    if grep -q 'JUCE_LOG_ASSERTIONS' <<<"$commands"; then
        echo "the shipped files in $dir are compiled with JUCE_LOG_ASSERTIONS" >&2
        return 1
    fi
    # An empty list would prove nothing.
    grep -q 'TallowmereDrumKit' <<<"$commands" \
        || { echo "no compile commands for ${*:2} in $dir" >&2; return 1; }
    echo "no JUCE_LOG_ASSERTIONS in the compile commands of ${*:2} ($dir)"
}
