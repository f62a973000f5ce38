#!/usr/bin/env bash
# tsan: thread sanitizer on the processor's concurrency tests
set -euo pipefail
source "$(dirname "$0")/../lib/build.sh"
"$root/scripts/install_deps.sh" --tests
"$root/scripts/tsan.sh"
