#!/usr/bin/env bash
# Builds the instrument, installs the VST3 for this user (~/.vst3) and starts
# the standalone app. Extra arguments are passed to the app.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build-release}"

"$root/scripts/install_deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTALLOWMERE_BUILD_TESTS=OFF
cmake --build "$build" --target TallowmereDrumKit_VST3 TallowmereDrumKit_Standalone -j"$(nproc)"

artefacts="$build/TallowmereDrumKit_artefacts/Release"
mkdir -p "$HOME/.vst3"
rm -rf "$HOME/.vst3/Tallowmere Drum Kit.vst3"
cp -R "$artefacts/VST3/Tallowmere Drum Kit.vst3" "$HOME/.vst3/"
echo "Installed $HOME/.vst3/Tallowmere Drum Kit.vst3"

exec "$artefacts/Standalone/Tallowmere Drum Kit" "$@"
