#!/usr/bin/env bash
# Paints the pictures of docs/manual.md with the instrument's own editor and
# processor (from the build, offscreen) into docs/manual/, and writes the
# manual's list of grooves between its markers. Run it after a change to the
# window or to the grooves and commit what changed; the test run never does.
# Pictures whose pixels did not change are left as they are.
#
# Environment: BUILD_DIR and JOBS (scripts/lib/build.sh).
set -euo pipefail
source "$(dirname "$0")/lib/build.sh"
build="$BUILD_DIR"
jobs="$JOBS"

"$root/scripts/install_deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target manual_pictures -j"$jobs"

list="$(mktemp)"
trap 'rm -f "$list"' EXIT
"$build/tools/manual/manual_pictures" "$root/grooves" "$root/docs/manual" >"$list"
python3 - "$root/docs/manual.md" "$list" <<'EOF_PY'
import sys
path, fragment = sys.argv[1], open(sys.argv[2], encoding="utf-8").read()
begin, end = "<!-- grooves: begin (scripts/manual_pictures.sh) -->", "<!-- grooves: end -->"
text = open(path, encoding="utf-8").read()
head, rest = text.split(begin, 1)
_, tail = rest.split(end, 1)
updated = head + begin + "\n\n" + fragment + end + tail
if updated != text:
    open(path, "w", encoding="utf-8").write(updated)
EOF_PY
echo "manual pictures: docs/manual/ and the groove list of docs/manual.md are up to date"
