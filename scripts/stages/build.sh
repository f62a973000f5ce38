#!/usr/bin/env bash
# build: the plug-ins, the standalone, the tools, the tests and the benchmarks
# Every stage that needs this build runs this script when it is run alone.
set -euo pipefail
source "$(dirname "$0")/../lib/build.sh"
"$root/scripts/install_deps.sh" --tests
configure_test_build
cmake --build "$BUILD_DIR" -j"$JOBS"
