#!/usr/bin/env bash
# Builds the instrument, installs the VST3 and LV2 for this user (~/.vst3,
# ~/.lv2) with the grooves as presets for the hosts' preset browsers, and
# starts the standalone app, which needs a desktop session. Extra arguments
# are passed to the app. Builds as shipped, in $BUILD_DIR-release (default
# build-release; scripts/lib/build.sh).
set -euo pipefail
source "$(dirname "$0")/lib/build.sh"
build="$BUILD_DIR-release"

"$root/scripts/install_deps.sh"
configure_release_build "$build"
cmake --build "$build" --target TallowmereDrumKit_VST3 TallowmereDrumKit_LV2 TallowmereDrumKit_Standalone \
    vst3_presets lv2_presets -j"$JOBS"

artefacts="$build/TallowmereDrumKit_artefacts/Release"
mkdir -p "$HOME/.vst3"
rm -rf "$HOME/.vst3/Tallowmere Drum Kit.vst3"
cp -R "$artefacts/VST3/Tallowmere Drum Kit.vst3" "$HOME/.vst3/"
echo "Installed $HOME/.vst3/Tallowmere Drum Kit.vst3"

mkdir -p "$HOME/.lv2"
rm -rf "$HOME/.lv2/Tallowmere Drum Kit.lv2"
cp -R "$artefacts/LV2/Tallowmere Drum Kit.lv2" "$HOME/.lv2/"
echo "Installed $HOME/.lv2/Tallowmere Drum Kit.lv2"

# Presets the user saved for the plug-in share the VST3 folder: only the
# grooves' own files are replaced there.
vst3_presets="$HOME/.vst3/presets/Tallowmere/Tallowmere Drum Kit"
mkdir -p "$vst3_presets"
cp "$build/presets/vst3/"*.vstpreset "$vst3_presets/"
echo "Installed the grooves as VST3 presets in $vst3_presets"
rm -rf "$HOME/.lv2/tallowmere-drum-kit-grooves.lv2"
cp -R "$build/presets/lv2/tallowmere-drum-kit-grooves.lv2" "$HOME/.lv2/"
echo "Installed the grooves as LV2 presets in $HOME/.lv2/tallowmere-drum-kit-grooves.lv2"

app="$artefacts/Standalone/Tallowmere Drum Kit"
# The framework's standalone window cannot open without a display (it crashes
# instead), so say what is there and what is missing.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "Built the standalone app: $app"
    echo "run.sh: no display (neither DISPLAY nor WAYLAND_DISPLAY is set); the standalone app needs a desktop session: run it there" >&2
    exit 1
fi
exec "$app" "$@"
