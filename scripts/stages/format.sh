#!/usr/bin/env bash
# format: the sources are as scripts/format.sh formats them
set -euo pipefail
source "$(dirname "$0")/../lib/build.sh"
if [ ! -x "$root/scripts/format.sh" ]; then
    echo "format: SKIPPED: there is no scripts/format.sh in this tree"
    exit "$stage_skipped"
fi
"$root/scripts/format.sh" --check
