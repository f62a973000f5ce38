#!/usr/bin/env bash
# ardour: saved Ardour sessions with the plug-in reopened and exported (on request)
set -euo pipefail
source "$(dirname "$0")/../lib/build.sh"
# Four sessions at a time, whatever the build's job count: each is a whole Ardour.
JOBS=4 "$root/scripts/linux/ardour_sessions.sh"
