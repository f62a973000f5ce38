#!/usr/bin/env bash
# format: the sources are as scripts/format.sh formats them
set -euo pipefail
source "$(dirname "$0")/../lib/build.sh"
"$root/scripts/install_deps.sh" --tests
"$root/scripts/format.sh" --check
