#!/usr/bin/env bash
# Opens the real standalone app on a private X server and checks its window:
# layout colours at known pixels, then a press on Play, Rec, a pad and a grid
# cell, each of which must change the window. Writes the editor's picture to
# WINDOW_CHECK_SCREENSHOT when that is set (the README's picture:
# WINDOW_CHECK_SCREENSHOT=docs/screenshot.png).
#
#   scripts/window_check.sh "<build>/TallowmereDrumKit_artefacts/Release/Standalone/Tallowmere Drum Kit"
#
# Builds nothing. Audio runs through a private JACK server with its dummy
# driver, so the audio callback (and with it the status snapshot) is live.
# Set WINDOW_CHECK_FAILURE_SHOT to a file name to keep the last screenshot of
# a failed run.
set -euo pipefail

if [ "$#" -ne 1 ] || [ ! -x "$1" ]; then
    echo "usage: $0 <path to the standalone app binary>" >&2
    exit 2
fi
app="$1"
root="$(cd "$(dirname "$0")/.." && pwd)"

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
find_editor_origin "$work/shot.png" 960 640 '#e8eae5' || fail "no editor"
echo "ok   editor at ($ox, $oy)"

# --- layout ------------------------------------------------------------------
expect_pixel 3 3 e8eae5 "page"
expect_pixel 12 300 d9ddd6 "main panel"
expect_pixel 125 110 c9cec6 "transport tray"
expect_pixel 30 100 eef0ec "Play face, stopped"
expect_pixel 136 100 eef0ec "Rec face, not recording"
expect_pixel 568 100 1d2022 "Click face, on"
expect_pixel 414 112 1d2022 "tempo box"
expect_pixel 108 212 da5b51 "KICK pad centre (unlit)"
expect_pixel 468 212 f7a15d "CLAP pad centre (slot 2, unlit)"
expect_pixel 828 316 a7c55d "RIDE pad centre (slot 9, unlit)"
expect_pixel 30 500 23272a "sequencer panel"
expect_pixel 119 431 3a4044 "empty on-beat cell"
expect_pixel 145 431 31363a "empty off-beat cell"

# --- interaction ---------------------------------------------------------------
# Play: the engine starts in the next audio block, the face turns ink ("Stop").
click_at 60 112
wait_pixel 30 100 1d2022 "Play face after pressing Play"

# Rec, then the KICK pad: the hit is recorded into the loop and shows in the
# kick row of the grid.
click_at 160 112
wait_pixel 136 100 e0412f "Rec face after pressing Rec"
click_at 108 170

found=""
for _ in $(seq 40); do
    shot
    for step in $(seq 0 31); do
        x=$(( 108 + (step * 2525 + 50) / 100 + (step >= 16 ? 6 : 0) + 11 ))
        if near "$(pixel "$x" 431)" d2372b; then found="$step"; break; fi
    done
    [ -n "$found" ] && break
    sleep 0.25
done
[ -n "$found" ] || fail "the recorded KICK hit did not appear in the grid"
echo "ok   KICK hit recorded on step $found"

# Rec off, then a press on a grid cell sets a step: RIDE (row 9), step 2.
click_at 160 112
wait_pixel 136 100 eef0ec "Rec face after pressing Rec again"
click_at 169 591
wait_pixel 169 591 94b83a "RIDE step 2 after pressing its cell"

# --- the editor's picture, when asked for --------------------------------------
picture="${WINDOW_CHECK_SCREENSHOT:-}"
if [ -n "$picture" ]; then
    sleep 0.3
    shot
    mkdir -p "$(dirname "$picture")"
    convert "$work/shot.png" -crop "960x640+${ox}+${oy}" +repage "$picture"
    echo "ok   wrote $picture"
fi
echo "window_check: PASS"
