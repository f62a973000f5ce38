#!/usr/bin/env bash
# asan: address and undefined-behaviour sanitizers, whole suite
set -euo pipefail
source "$(dirname "$0")/../lib/build.sh"
"$root/scripts/install_deps.sh" --tests
"$root/scripts/sanitizers.sh"
