#!/usr/bin/env bash
# clean: the run left the work tree as it found it (git status)
# scripts/test.sh passes what `git status --porcelain` said before the run in
# TALLOWMERE_TREE_BEFORE; run alone, the tree must be clean.
set -euo pipefail
source "$(dirname "$0")/../lib/build.sh"
if ! git -C "$root" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    echo "clean: SKIPPED: $root is not a git work tree"
    exit "$stage_skipped"
fi
before="${TALLOWMERE_TREE_BEFORE:-}"
after="$(git -C "$root" status --porcelain)"
if [ "$after" != "$before" ]; then
    echo "clean: FAILED: the work tree changed (generated files belong in the build folders):"
    diff <(echo "$before") <(echo "$after") | sed -n 's/^[<>] /    /p'
    exit 1
fi
if [ -n "$before" ]; then
    echo "clean: the tree had uncommitted changes before the run; the run added none"
else
    echo "clean: git status is empty"
fi
