#!/usr/bin/env bash
# Opens the real standalone app on a private X server and checks its window:
# layout colours at known pixels, then a press on Play, Rec, a pad and a grid
# cell, each of which must change the window. Writes the editor's picture to
# WINDOW_CHECK_SCREENSHOT when that is set (the README's picture:
# WINDOW_CHECK_SCREENSHOT=docs/screenshot.png).
#
#   scripts/window_check.sh "<build>/TallowmereDrumKit_artefacts/Release/Standalone/Tallowmere Drum Kit" \
#       <build>/editor_geometry.json
#
# Where to click and look comes from the editor itself (the test build's
# editor_geometry.json); the colours of pads and cells, which the editor
# blends, are the expected pixels.
#
# Builds nothing. Audio runs through a private JACK server with its dummy
# driver, so the audio callback (and with it the status snapshot) is live.
# Set WINDOW_CHECK_FAILURE_SHOT to a file name to keep the last screenshot of
# a failed run.
set -euo pipefail

if [ "$#" -ne 2 ] || [ ! -x "$1" ] || [ ! -f "$2" ]; then
    echo "usage: $0 <path to the standalone app binary> <editor_geometry.json of its build>" >&2
    exit 2
fi
app="$1"
root="$(cd "$(dirname "$0")/.." && pwd)"
eval "$(python3 "$root/scripts/lib/editor_geometry.py" "$2")"

"$root/scripts/install_deps.sh" --tests
source "$root/scripts/lib/harness.sh"
work="$HARNESS_WORK"
trap end_harness EXIT

fail() {
    echo "window_check: FAIL: $*" >&2
    if [ -n "${WINDOW_CHECK_FAILURE_SHOT:-}" ] && [ -f "$work/shot.png" ]; then
        cp "$work/shot.png" "$WINDOW_CHECK_FAILURE_SHOT" || true
    fi
    if [ -f "$work/app.log" ]; then tail -20 "$work/app.log" >&2; fi
    exit 1
}

start_xvfb || fail "no X server"
start_jack "tallowmere_check_$$" "$work/jack.log" || fail "no JACK server"
track_pid "$JACK_PID"

# --- the app, with a throw-away home for its settings file ------------------
mkdir -p "$work/home"
HOME="$work/home" "$app" >"$work/app.log" 2>&1 &
app_pid=$!
track_pid "$app_pid"

shot() { import -window root "$work/shot.png"; }

# Pixel as RRGGBB at editor coordinates.
pixel() {
    convert "$work/shot.png" -format "%[hex:p{$((ox + $1)),$((oy + $2))}]" info: | cut -c1-6
}

# Within one step per channel (8-bit blending may round either way).
near() {
    local a="$1" b="$2" i
    for i in 0 2 4; do
        local d=$(( 16#${a:i:2} - 16#${b:i:2} ))
        [ "${d#-}" -le 1 ] || return 1
    done
}

expect_pixel() { # x y RRGGBB what
    local got
    got="$(pixel "$1" "$2")"
    near "$got" "$3" || fail "$4: pixel ($1, $2) is $got, expected $3"
    echo "ok   $4 ($1, $2) = $got"
}

click_at() { # editor x y
    xdotool mousemove --sync $((ox + $1)) $((oy + $2)) click 1
}

# Waits up to ~10 s for a pixel to turn (near) a colour.
wait_pixel() { # x y RRGGBB what
    local got=""
    for _ in $(seq 40); do
        shot
        got="$(pixel "$1" "$2")"
        if near "$got" "$3"; then
            echo "ok   $4 ($1, $2) = $got"
            return 0
        fi
        sleep 0.25
    done
    fail "$4: pixel ($1, $2) stayed $got, expected $3"
}

# --- find the window and the editor inside it --------------------------------
find_app_window "$app_pid" || fail "no window"
echo "ok   window $WINDOW"
# The wrapper's title bar and Options button sit above the editor.
find_editor_origin "$work/shot.png" "$editor_w" "$editor_h" "#${colour[page]}" || fail "no editor"
echo "ok   editor at ($ox, $oy)"

# --- layout ------------------------------------------------------------------
# A point inside a rectangle, clear of its label: DX, DY from its corner.
inside() { local x y w h; read -r x y w h <<<"${rect[$1]}"; echo "$((x + $2)) $((y + $3))"; }
read -r _ play_y _ play_h <<<"${rect[play]}"
read -r record_x _ _ _ <<<"${rect[record]}"

expect_pixel 3 3 "${colour[page]}" "page"
expect_pixel 12 300 "${colour[panel]}" "main panel"
# The tray shows between Play and Rec.
expect_pixel $((record_x - 5)) $((play_y + play_h / 2 - 2)) "${colour[tray]}" "transport tray"
expect_pixel $(inside play 6 12) "${colour[buttonOff]}" "Play face, stopped"
expect_pixel $(inside record 6 12) "${colour[buttonOff]}" "Rec face, not recording"
expect_pixel $(inside click 6 12) "${colour[ink]}" "Click face, on"
expect_pixel $(inside tempo 38 24) "${colour[ink]}" "tempo box"
expect_pixel ${at[pad0]} da5b51 "KICK pad centre (unlit)"
expect_pixel ${at[pad7]} f7a15d "CLAP pad centre (slot 2, unlit)"
expect_pixel ${at[pad9]} a7c55d "RIDE pad centre (slot 9, unlit)"
expect_pixel $(inside sequencer 6 120) "${colour[sequencerPanel]}" "sequencer panel"
expect_pixel ${at[cell_0_0]} "${colour[stepOnBeat]}" "empty on-beat cell"
expect_pixel ${at[cell_0_1]} "${colour[stepOffBeat]}" "empty off-beat cell"

# --- interaction ---------------------------------------------------------------
# Play: the engine starts in the next audio block, the face turns ink ("Stop").
click_at ${at[play]}
wait_pixel $(inside play 6 12) "${colour[ink]}" "Play face after pressing Play"

# Rec, then the KICK pad: the hit is recorded into the loop and shows in the
# kick row of the grid.
click_at ${at[record]}
wait_pixel $(inside record 6 12) "${colour[recordRed]}" "Rec face after pressing Rec"
click_at $(inside pad0 84 4)

kick_row="${row[0]}"
found=""
for _ in $(seq 40); do
    shot
    for step in $(seq 0 31); do
        if near "$(pixel ${at[cell_${kick_row}_$step]})" d2372b; then found="$step"; break; fi
    done
    [ -n "$found" ] && break
    sleep 0.25
done
[ -n "$found" ] || fail "the recorded KICK hit did not appear in the grid"
echo "ok   KICK hit recorded on step $found"

# Rec off, then a press on a grid cell sets a step: RIDE, step 2.
click_at ${at[record]}
wait_pixel $(inside record 6 12) "${colour[buttonOff]}" "Rec face after pressing Rec again"
ride_cell="cell_${row[9]}_2"
click_at ${at[$ride_cell]}
wait_pixel ${at[$ride_cell]} 94b83a "RIDE step 2 after pressing its cell"

# --- the editor's picture, when asked for --------------------------------------
picture="${WINDOW_CHECK_SCREENSHOT:-}"
if [ -n "$picture" ]; then
    sleep 0.3
    shot
    mkdir -p "$(dirname "$picture")"
    convert "$work/shot.png" -crop "${editor_w}x${editor_h}+${ox}+${oy}" +repage "$picture"
    echo "ok   wrote $picture"
fi
echo "window_check: PASS"
