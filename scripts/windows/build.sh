#!/usr/bin/env bash
# Cross-builds the Windows x86-64 deliverables on Linux with MinGW-w64 and packs
# them into a zip:
#   scripts/windows/build.sh [extra targets...]
# BUILD_DIR (default build-windows/) and ZIP (default
# out/TallowmereDrumKit-1.0.0-windows-x64.zip) choose where things go.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${BUILD_DIR:-$root/build-windows}"
zip="${ZIP:-$root/out/TallowmereDrumKit-1.0.0-windows-x64.zip}"
jobs="${TALLOWMERE_JOBS:-$(nproc)}"

deps="$("$root/scripts/windows/deps.sh" | tail -n 1)"
export TALLOWMERE_MINGW_DEPS="$deps"

echo "== configure ($build)"
mkdir -p "$build"
cmake -S "$root" -B "$build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/windows/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release \
    -DTALLOWMERE_BUILD_TESTS=ON >"$build/configure.log" 2>&1 \
    || { cat "$build/configure.log"; exit 1; }

echo "== build (-j$jobs)"
cmake --build "$build" -j "$jobs" \
    --target TallowmereDrumKit_VST3 TallowmereDrumKit_Standalone "$@"

"$root/scripts/windows/zip.sh" "$build" "$zip"
