#!/usr/bin/env bash
# The standalone app end to end, as a person uses it: a private JACK server on
# its dummy driver and a private X server; the real app, with a throw-away
# home, plays into JACK while its output is recorded. The window is driven
# with xdotool: key A, a click on the SNARE pad, a click on a grid cell (KICK,
# step 2), then Play. Each sound must appear in the recording in the moment
# after its action, and match the engine's own sound sample for sample: the
# key's kick at velocity 105, the snare at the velocity of the press, the
# grid cell's audition at full gain, and the loop from Play onwards exactly as
# tallowmere-drum-render renders it (metronome included).
#
#   scripts/e2e_standalone.sh [build folder]     (default: build)
#
# Builds nothing. Every process it starts is stopped by its PID on exit.
# Set E2E_KEEP to a folder to keep the recording, references and logs.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-${BUILD_DIR:-$root/build}}"
app="$build/TallowmereDrumKit_artefacts/Release/Standalone/Tallowmere Drum Kit"
render="$build/tools/render/tallowmere-drum-render"
for f in "$app" "$render"; do
    [ -x "$f" ] || { echo "e2e_standalone: missing $f (build first)" >&2; exit 2; }
done

"$root/scripts/install_deps.sh" --tests

work="$(mktemp -d)"
jack_name="tallowmere_e2e_$$"
xvfb_pid="" jack_pid="" app_pid="" rec_pid=""

cleanup() {
    local pid
    for pid in "$rec_pid" "$app_pid" "$jack_pid" "$xvfb_pid"; do
        if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
            kill "$pid" 2>/dev/null || true
            for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
            kill -9 "$pid" 2>/dev/null || true
        fi
        [ -n "$pid" ] && wait "$pid" 2>/dev/null || true
    done
    # Shared-memory leftovers of our private JACK server only.
    rm -f /dev/shm/jack_sem.*"_${jack_name}_"* /dev/shm/jack_"${jack_name}"_* 2>/dev/null || true
    if [ -n "${E2E_KEEP:-}" ]; then mkdir -p "$E2E_KEEP" && cp -r "$work"/. "$E2E_KEEP"/ || true; fi
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "e2e_standalone: FAIL: $*" >&2
    for log in app jack rec; do
        if [ -s "$work/$log.log" ]; then echo "--- $log.log" >&2; tail -15 "$work/$log.log" >&2; fi
    done
    exit 1
}

now() { date +%s.%N; }

# --- X server ------------------------------------------------------------------
mkfifo "$work/displayfd"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/displayfd" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
read -r -t 20 display <"$work/displayfd" || fail "Xvfb did not report a display"
export DISPLAY=":$display"

# --- audio: private JACK server on the dummy driver ----------------------------
export JACK_DEFAULT_SERVER="$jack_name"
export JACK_NO_AUDIO_RESERVATION=1
source "$root/scripts/lib/jack.sh"
require_jack_programs jack_wait jack_lsp jack_rec || fail "JACK programs missing"
clear_stale_jack_registry
jackd --no-realtime --sync --timeout 4000 -n "$jack_name" -d dummy -r 48000 -p 256 >"$work/jack.log" 2>&1 &
jack_pid=$!
jack_wait -w -t 20 >/dev/null 2>&1 || fail "jackd did not start"

# --- the app, with a throw-away home: no saved settings, so it finds no ALSA
# device, opens JACK and connects its outputs -----------------------------------
mkdir -p "$work/home"
HOME="$work/home" "$app" >"$work/app.log" 2>&1 &
app_pid=$!

ports=()
for _ in $(seq 100); do
    kill -0 "$app_pid" 2>/dev/null || fail "the app exited early"
    mapfile -t ports < <(jack_lsp -p 2>/dev/null | awk '/^[^ \t]/ { port = $0 } /properties: output/ { print port }' | grep -i '^tallowmere' || true)
    [ "${#ports[@]}" -ge 1 ] && break
    sleep 0.2
done
[ "${#ports[@]}" -ge 1 ] || fail "the app opened no JACK output ports"
echo "ok   JACK outputs: ${ports[*]}"

window=""
for _ in $(seq 100); do
    window="$(xdotool search --name '^Tallowmere Drum Kit$' 2>/dev/null | head -1 || true)"
    [ -n "$window" ] && break
    sleep 0.2
done
[ -n "$window" ] || fail "no window named 'Tallowmere Drum Kit'"

# The editor's page colour fills a 960 x 640 box: its top-left corner is the
# editor's origin, wherever the wrapper's own bar puts it.
geometry=""
for _ in $(seq 50); do
    import -window root "$work/shot.png"
    geometry="$(convert "$work/shot.png" -fill black +opaque '#e8eae5' -fill white -opaque '#e8eae5' -format '%@' info:)"
    case "$geometry" in 960x640+*) break ;; esac
    sleep 0.2
done
case "$geometry" in 960x640+*) ;; *) fail "no 960x640 editor found (page colour box: $geometry)" ;; esac
ox="$(echo "$geometry" | cut -d+ -f2)"
oy="$(echo "$geometry" | cut -d+ -f3)"
echo "ok   window $window, editor at ($ox, $oy)"

click_at() { xdotool mousemove --sync $((ox + $1)) $((oy + $2)) click 1; }

# --- record, and act ----------------------------------------------------------
seconds=18
rec_start="$(now)"
jack_rec -f "$work/take.wav" -d "$seconds" -b 32 "${ports[@]}" >"$work/rec.log" 2>&1 &
rec_pid=$!
# The recording's first frame lies between the start of jack_rec and the
# moment its inputs are connected; the analysis allows for that spread.
for _ in $(seq 100); do
    jack_lsp -c 2>/dev/null | grep -A3 '^jackrec' | grep -qi tallowmere && break
    sleep 0.05
done
rec_connected="$(now)"
: >"$work/actions"
act() { echo "$1 $(now)" >>"$work/actions"; }

sleep 1.5
# No window manager: focus the window, and click the page so the editor
# holds the keyboard focus, as a person clicks into a window before typing.
xdotool windowfocus --sync "$window"
click_at 5 5
sleep 0.3
act key
xdotool key a                             # KICK at velocity 105
sleep 2
act snare
click_at 288 212                          # SNARE pad (204..372 x 166..258)
sleep 2
act grid
click_at 170 431                          # KICK row, step 2: sets it and sounds it
sleep 2
act play
click_at 72 112                           # Play: the loop from tick 0, click on

wait "$rec_pid" || fail "jack_rec failed"
rec_pid=""
[ -s "$work/take.wav" ] || fail "nothing recorded"

# --- references from the engine ----------------------------------------------
# One blob per pad (a single hit on tick 0 at velocity 127), and the loop the
# grid cell made: KICK on tick 48 at velocity 127, tempo 100, click and
# quantize on (a new engine's settings).
python3 - "$work" <<'PY'
import struct, sys
work = sys.argv[1]
def blob(events, flags=3, tempo=100):
    out = b"TLMR" + struct.pack("<HHBH", 2, tempo, flags, len(events))
    for tick, pad, velocity in events:
        out += struct.pack("<HBB", tick, pad, velocity)
    return out
for pad in range(10):
    open("%s/pad%d.tlmr" % (work, pad), "wb").write(blob([(0, pad, 127)]))
open("%s/loop.tlmr" % work, "wb").write(blob([(48, 0, 127)]))
PY
for pad in $(seq 0 9); do
    "$render" --rate=48000 --no-click --wav="$work/pad$pad.wav" "$work/pad$pad.tlmr"
done
"$render" --rate=48000 --click --passes=2 --wav="$work/loop.wav" "$work/loop.tlmr"

for f in take loop $(printf 'pad%d ' $(seq 0 9)); do
    sox "$work/$f.wav" -t f32 -e floating-point "$work/$f.f32"
done
channels="$(soxi -c "$work/take.wav")"

# --- the recording against the references --------------------------------------
python3 - "$work" "$rec_start" "$rec_connected" "$channels" <<'PY'
import array, math, sys

work, rec_start, rec_connected, channels = sys.argv[1], float(sys.argv[2]), float(sys.argv[3]), int(sys.argv[4])
rate = 48000
names = ["KICK", "SNARE", "CL HAT", "OP HAT", "TOM 1", "TOM 2", "TOM 3", "CLAP", "CRASH", "RIDE"]
problems = []

def load(name):
    a = array.array("f")
    with open("%s/%s.f32" % (work, name), "rb") as f:
        a.frombytes(f.read())
    return a

take_all = load("take")
frames = len(take_all) // channels
take = take_all[0::channels]
for c in range(1, channels):
    if take_all[c::channels] != take:
        problems.append("channel %d differs from channel 1" % (c + 1))
pads = [load("pad%d" % p) for p in range(10)]
loop = load("loop")

# Action times in frames of the recording, counted from the start of
# jack_rec; its first frame may be up to `spread` later than that.
actions = {}
for line in open("%s/actions" % work):
    name, t = line.split()
    actions[name] = (float(t) - rec_start) * rate
order = ["key", "snare", "grid", "play"]
spread = (rec_connected - rec_start) + 0.05
early = spread * rate
print("ok   recording starts within %.0f ms of jack_rec" % (spread * 1000))

def onset(start, end, threshold=1e-4):
    start = max(0, int(start))
    for i in range(start, min(end, frames)):
        if abs(take[i]) > threshold:
            return i
    return None

def first_sound(samples, threshold=1e-4):
    return next(i for i, y in enumerate(samples) if abs(y) > threshold)

# The live sound starting at `at` must be one pad's sample through the mixer,
# y = tanh(0.9 * gain * s), gain = (velocity / 127)^1.3, with s recovered from
# the engine's own rendering of a loop hit at velocity 127, tanh(0.81 * s).
def fit(at, length=4800):
    best = None
    for pad, ref in enumerate(pads):
        base = at - first_sound(ref)
        n = min(length, len(ref), frames - base)
        raw = [math.atanh(max(-0.999999, min(0.999999, ref[i]))) / 0.81 for i in range(n)]
        for velocity in range(1, 128):
            g = (velocity / 127.0) ** 1.3
            err = max(abs(take[base + i] - math.tanh(0.9 * g * raw[i])) for i in range(0, n, 7))
            if best is None or err < best[0]:
                best = (err, pad, velocity)
    return best

# Nothing before the first action.
first = onset(0, int(actions["key"] - early))
if first is not None:
    problems.append("sound at %.3f s, before any action" % (first / rate))

# The grid cell's audition plays the pad at gain 1, as velocity 127 does.
expect = {"key": (0, 105), "snare": (1, None), "grid": (0, 127)}
for k, name in enumerate(order[:-1]):
    start, end = actions[name], actions[order[k + 1]]
    at = onset(start - early, int(end - early))
    if at is None:
        problems.append("%s: no sound between %.2f s and %.2f s" % (name, start / rate, end / rate))
        continue
    delay = (at - start) / rate
    err, pad, velocity = fit(at)
    want_pad, want_velocity = expect[name]
    print("ok   %-5s -> %s at velocity %s, %.0f ms after the action, max error %.1e"
          % (name, names[pad], velocity, delay * 1000, err))
    if pad != want_pad or err > 1e-4 or (want_velocity is not None and velocity != want_velocity):
        problems.append("%s: heard %s at velocity %s (error %.1e), expected %s at %s"
                        % (name, names[pad], velocity, err, names[want_pad], want_velocity or "any velocity"))
    if not -spread <= delay <= 1.5:
        problems.append("%s: sound %.0f ms after the action" % (name, delay * 1000))
    # one sound only: silence once its sample (at most 0.5 s) has ended
    after = onset(at + 24000 + 10, int(end - early))
    if after is not None:
        problems.append("%s: another sound at %.3f s" % (name, after / rate))

# From Play on: the loop as the engine renders it, sample for sample.
start = actions["play"]
t0 = onset(start - early, frames)
if t0 is None:
    problems.append("play: no sound after Play")
else:
    t0 -= first_sound(loop)  # the click may open on a silent frame
    n = min(len(loop), frames - t0)
    worst, where = 0.0, 0
    for i in range(n):
        d = abs(take[t0 + i] - loop[i])
        if d > worst:
            worst, where = d, i
    print("ok   play  -> loop from %.3f s (%.0f ms after the action), %.2f s compared, max error %.1e"
          % (t0 / rate, (t0 - start) / rate * 1000, n / rate, worst))
    if n < rate * 6:
        problems.append("play: only %.2f s of the loop recorded" % (n / rate))
    if worst > 1e-5:
        problems.append("play: differs from the rendered loop by %.1e at %.3f s into it" % (worst, where / rate))
    if not -spread <= (t0 - start) / rate <= 1.5:
        problems.append("play: loop started %.0f ms after the action" % ((t0 - start) / rate * 1000))

if problems:
    for p in problems:
        print("FAIL " + p)
    sys.exit(1)
PY
echo "e2e_standalone: PASS"
