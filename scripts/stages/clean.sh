#!/usr/bin/env bash
# clean: git status is empty at the end: the run wrote nothing into the tree
# scripts/test.sh passes what `git status --porcelain` said before the run in
# TALLOWMERE_TREE_BEFORE, so that the report tells what the run made from
# what was there already; either fails the stage.
set -euo pipefail
source "$(dirname "$0")/../lib/build.sh"
if ! git -C "$root" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    echo "clean: SKIPPED: $root is not a git work tree"
    exit "$stage_skipped"
fi
after="$(git -C "$root" status --porcelain)"
[ -n "$after" ] || { echo "clean: git status is empty"; exit 0; }
before="${TALLOWMERE_TREE_BEFORE:-}"
echo "clean: FAILED: git status is not empty (generated files belong in the build folders):"
while IFS= read -r entry; do
    if grep -Fxq -- "$entry" <<<"$before"; then
        echo "    $entry   (already before the run)"
    else
        echo "    $entry"
    fi
done <<<"$after"
exit 1
