#!/usr/bin/env bash
# unit: unit, processor, editor and host tests (ctest on the test build)
set -euo pipefail
source "$(dirname "$0")/../lib/build.sh"
ensure_test_build
# Editor tests need a display; give them a private Xvfb.
source "$root/scripts/lib/xvfb.sh"
trap stop_xvfb EXIT
start_xvfb
ctest --test-dir "$BUILD_DIR" --output-on-failure -j"$JOBS"
