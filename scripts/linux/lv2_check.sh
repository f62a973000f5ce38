#!/usr/bin/env bash
# Checks the LV2 plug-in as LV2 hosts see it:
#   1. the bundle's manifest and TTL validate against the LV2 standard
#      (sord_validate), and lv2info lists the plug-in with its ports;
#   2. through lilv (the host library of jalv, Ardour and Carla, driven by
#      lv2_host.c): silence without input, a MIDI note sounds at its frame on
#      both channels, the volume parameter (a patch:Set from the host)
#      scales the output as it does in the VST3;
#   3. state: a state restored by the host plays its pattern under a rolling
#      host transport sample for sample like tallowmere-drum-render renders
#      it, and the state the host saves back holds the same pattern bytes;
#      the preset bundles saved from version 1.0.0 restore as they were made;
#      the loop's hits sound at the host's beats at 120 and 90 BPM through
#      jumps, stops, starts and a tempo change, whether the host reports its
#      position in every run (with time:beat) or, as Ardour does, only when
#      it changes and without time:beat;
#   4. jalv under a JACK server (dummy driver): loads the plug-in with a
#      saved state, stays silent without input, sounds with a MIDI sequence
#      through JACK, and plays at half the level from a state at volume 0.5;
#   5. the groove presets (tallowmere-drum-kit-grooves.lv2) through jalv: it
#      lists each by its groove's name, and one it applies restores the
#      plug-in's state (its volume of 1 doubles the level of a state at 0.5).
#      Every preset's pattern is checked through lilv by lv2_preset_tests.
# Exits non-zero on the first failure; stops every process it started.
#
# Environment: BUILD_DIR and JOBS (scripts/lib/build.sh).
set -euo pipefail
source "$(dirname "$0")/../lib/build.sh"
here="$root/scripts/linux"
build="$BUILD_DIR"
jobs="$JOBS"

fail() { echo "LV2 check: FAILED: $*" >&2; exit 1; }
step() { echo "== $*"; }

"$root/scripts/install_deps.sh" --tests sordi lilv-utils jalv lv2-dev liblilv-dev jackd2 gcc pkg-config python3 sox

work="$(mktemp -d /tmp/tdk-lv2-check.XXXXXX)"
source "$root/scripts/lib/processes.sh"
source "$root/scripts/lib/jack.sh"
jalv_fd=""
cleanup() {
    set +e
    [ -n "$jalv_fd" ] && exec {jalv_fd}>&-
    # Newest first: clients before the JACK server.
    stop_tracked
    remove_jack_files
    rm -rf "$work"
}
trap cleanup EXIT

step "build"
configure_test_build >/dev/null
cmake --build "$build" --target TallowmereDrumKit_LV2 lv2_presets tallowmere-drum-render -j"$jobs"
bundle="$build/TallowmereDrumKit_artefacts/Release/LV2/Tallowmere Drum Kit.lv2"
[ -d "$bundle" ] || fail "no bundle at $bundle"
uri="$(sed -n 's/^TALLOWMERE_LV2_URI:STRING=//p' "$build/CMakeCache.txt")"
[ -n "$uri" ] || fail "no TALLOWMERE_LV2_URI in the build's cache"
render="$build/tools/render/tallowmere-drum-render"
# Hosts find only this bundle and the LV2 standard's own bundles, not any other
# copy of the plug-in installed on this machine.
presets="$build/presets/lv2/tallowmere-drum-kit-grooves.lv2"
[ -f "$presets/manifest.ttl" ] || fail "no groove presets at $presets"
mkdir "$work/lv2"
ln -s "$bundle" "$work/lv2/"
ln -s "$presets" "$work/lv2/"
for spec in $(dpkg -L lv2-dev | grep -E '^/usr/lib/lv2/[^/]+\.lv2$'); do
    ln -s "$spec" "$work/lv2/"
done
export LV2_PATH="$work/lv2"

step "validate the bundle's Turtle"
for f in manifest.ttl dsp.ttl ui.ttl; do
    [ -f "$bundle/$f" ] || fail "the bundle has no $f"
done
mapfile -t specs < <(dpkg -L lv2-dev | grep '/usr/lib/lv2/.*\.ttl$')
[ "${#specs[@]}" -gt 20 ] || fail "the LV2 standard's files are missing"
sord_validate "${specs[@]}" "$bundle"/*.ttl >"$work/validate.txt" 2>&1 || {
    cat "$work/validate.txt" >&2
    fail "sord_validate reports errors"
}
if grep -q '^error' "$work/validate.txt" || ! grep -q '^Found 0 errors' "$work/validate.txt"; then
    cat "$work/validate.txt" >&2
    fail "sord_validate reports errors"
fi

step "lv2ls and lv2info"
[ "$(lv2ls)" = "$uri" ] || fail "lv2ls lists '$(lv2ls)', not $uri"
lv2info "$uri" >"$work/info.txt" || fail "lv2info cannot read $uri"
cat "$work/info.txt"
# lv2info shows the ports; what it leaves out (the event types a port takes,
# the parameters) is read from the bundle's triples.
for f in manifest.ttl dsp.ttl; do
    sordi "$bundle/$f" "file:///bundle/$f"
done >"$work/triples.nt"
python3 - "$work/info.txt" "$work/triples.nt" "$uri" <<'EOF_PY'
import re, sys
info, triples, uri = open(sys.argv[1]).read(), open(sys.argv[2]).read(), sys.argv[3]
def need(cond, what):
    if not cond:
        sys.exit("LV2 description: " + what)
need(re.search(r"^\s*Name:\s+Tallowmere Drum Kit$", info, re.M), "name is not 'Tallowmere Drum Kit'")
need(re.search(r"^\s*Class:\s+Instrument Plugin$", info, re.M), "class is not Instrument Plugin")
ports = []
for block in re.split(r"\n\s*Port \d+:\n", info)[1:]:
    head = block.split("Symbol:")[0]
    types = set(re.findall(r"http://lv2plug.in/ns/(?:lv2core|ext/atom)#(\w+)", head))
    ports.append((types, re.search(r"Symbol:\s+(\S+)", block).group(1)))
audio_out = [p for p in ports if {"AudioPort", "OutputPort"} <= p[0]]
audio_in = [p for p in ports if {"AudioPort", "InputPort"} <= p[0]]
atom_in = [p for p in ports if {"AtomPort", "InputPort"} <= p[0]]
need(len(audio_out) == 2, "%d audio outputs, not 2" % len(audio_out))
need(not audio_in, "an instrument with audio inputs")
need(len(atom_in) == 1, "%d atom inputs, not 1" % len(atom_in))

# N-Triples: subject predicate object .
rows = re.findall(r'^(\S+) <([^>]+)> (.+) \.$', triples, re.M)
def objects(subject, predicate):
    return [o for s, p, o in rows if s == subject and p == predicate]
LV2, ATOM, RDFS = "http://lv2plug.in/ns/lv2core#", "http://lv2plug.in/ns/ext/atom#", "http://www.w3.org/2000/01/rdf-schema#"
plugin = "<%s>" % uri
in_port = [o for o in objects(plugin, LV2 + "port") if '"%s"' % atom_in[0][1] in objects(o, LV2 + "symbol")]
need(in_port and "<http://lv2plug.in/ns/ext/midi#MidiEvent>" in objects(in_port[0], ATOM + "supports"),
     "the atom input takes no MIDI events")
volume = "<%s:volume>" % uri
need(volume in objects(plugin, "http://lv2plug.in/ns/ext/patch#writable"), "no writable parameter %s" % volume)
need("<%sParameter>" % LV2 in objects(volume, "http://www.w3.org/1999/02/22-rdf-syntax-ns#type"), "volume is no lv2:Parameter")
need('"Volume"' in objects(volume, RDFS + "label"), "volume is not labelled Volume")
need("<%sFloat>" % ATOM in objects(volume, RDFS + "range"), "volume is not a float")
def number(predicate):
    values = objects(volume, LV2 + predicate)
    need(len(values) == 1, "volume has no single %s" % predicate)
    return float(values[0].split('"')[1])
need((number("minimum"), number("maximum"), number("default")) == (0.0, 1.4, 1.0), "volume range is not 0..1.4, default 1")
print("ports: 2 audio outputs, MIDI input '%s'; parameter Volume 0..1.4, default 1" % atom_in[0][1])
EOF_PY

step "a lilv host: silence, MIDI, volume"
cc -std=c11 -O2 -Wall -Wextra -o "$work/lv2_host" "$here/lv2_host.c" $(pkg-config --cflags --libs lilv-0) -lm
host() { "$work/lv2_host" "$@" "$uri"; }
peak() { python3 "$here/lv2_state.py" peak "$@"; }
host --frames 48000 --audio-out "$work/silence.raw" >/dev/null
[ "$(peak "$work/silence.raw" 2 0 48000)" = 0 ] || fail "output without input is not silent"
# A kick (note 36) at frame 1000: nothing before it, sound from that frame on.
host --frames 48000 --note 1000:36:100 --audio-out "$work/kick.raw" >/dev/null
[ "$(peak "$work/kick.raw" 2 0 1000)" = 0 ] || fail "sound before the note"
python3 - "$work/kick.raw" <<'EOF' || fail "the kick does not sound at its frame on both channels"
import struct, sys
data = open(sys.argv[1], "rb").read()
v = struct.unpack("<%df" % (len(data) // 4), data)
left, right = v[0::2], v[1::2]
assert left == right, "channels differ"
assert left[1000] != 0.0, "frame 1000 is silent"
assert max(abs(x) for x in left[1000:]) > 0.3, "too quiet"
EOF
host --frames 48000 --note 1000:36:100 --param "$uri:volume=0.5" --audio-out "$work/half.raw" >/dev/null
python3 - "$(peak "$work/kick.raw" 2 0 48000)" "$(peak "$work/half.raw" 2 0 48000)" <<'EOF' \
    || fail "the volume parameter at 0.5 does not halve the output"
import sys
full, half = float(sys.argv[1]), float(sys.argv[2])
assert full > 0 and abs(half / full - 0.5) < 1e-6, (full, half)
EOF
host --frames 24000 --note 100:36:127 --param "$uri:volume=0" --audio-out "$work/mute.raw" >/dev/null
[ "$(peak "$work/mute.raw" 2 0 24000)" = 0 ] || fail "the volume parameter at 0 does not silence the output"

step "state: restore, play under the host transport, save"
# A loop at 120 BPM, click and quantize off, as the engine writes it.
python3 "$here/lv2_state.py" blob "$work/loop.tlmr" 120 0 \
    0:0:127 48:2:80 96:1:110 144:2:60 192:0:100 288:1:127 384:0:90 432:3:70 480:1:127 600:7:127 700:9:64
mkdir "$work/state-in" "$work/state-out"
python3 "$here/lv2_state.py" make-state "$work/state-in" "$uri" "$work/loop.tlmr" 1.0
host --state-in "$work/state-in/state.ttl" --transport 120 --frames 96000 \
    --audio-out "$work/loop.raw" --state-out "$work/state-out" >/dev/null
"$render" --rate 48000 --wav "$work/loop.wav" "$work/loop.tlmr"
python3 "$here/lv2_state.py" compare "$work/loop.raw" 2 "$work/loop.wav" 96000 \
    || fail "the restored pattern does not play as the renderer renders it"
python3 "$here/lv2_state.py" extract "$work/state-out/state.ttl" "$work/saved.vc2" "$work/saved.tlmr" >"$work/extract.txt" \
    || fail "the saved state holds no plug-in state"
cmp "$work/loop.tlmr" "$work/saved.tlmr" || fail "the saved pattern differs from the restored one"
grep -Eqx 'volume=1(\.0*)?' "$work/extract.txt" || fail "the saved volume is not 1: $(cat "$work/extract.txt")"
# The host's saved state is a plug-in state the renderer reads.
"$render" --rate 48000 --wav "$work/saved.wav" "$work/saved.vc2"
cmp "$work/loop.wav" "$work/saved.wav" || fail "the renderer plays the saved state differently"

step "states lilv stored of version 1.0.0"
# Preset bundles saved from the 1.0.0 plug-in (tests/fixtures/states): after a
# restore and some audio, the state saved back holds what was put in.
fixtures="$root/tests/fixtures/states"
for stored in "$fixtures"/lv2/*/; do
    name="$(basename "$stored")"
    mkdir "$work/stored-$name"
    host --state-in "$stored/state.ttl" --frames 4800 --state-out "$work/stored-$name" >/dev/null
    python3 "$fixtures/fixtures.py" check plugin "$name" "$work/stored-$name/state.ttl" \
        || fail "the state stored as '$name' does not restore as it was put in"
done
step "the loop on the host's beats: position in every run, or only on changes"
python3 "$here/lv2_state.py" hats "$work/hats.tlmr"
mkdir "$work/state-hats"
python3 "$here/lv2_state.py" make-state "$work/state-hats" "$uri" "$work/hats.tlmr" 1.0
"$render" --rate 48000 --wav "$work/hats.wav" "$work/hats.tlmr"
on_the_beats() {
    local frames="$1"
    shift
    host --state-in "$work/state-hats/state.ttl" --frames "$frames" "$@" --audio-out "$work/hats.raw" >/dev/null
    python3 "$here/lv2_state.py" hits "$work/hats.raw" 2 "$work/hats.tlmr" "$work/hats.wav" 48000 "$frames" "$@" \
        || fail "the loop does not follow the host transport: $*"
}
# From the start, a jump into the middle of bar 13, a stop, a start in place,
# a move while stopped and a start there.
moves="--locate 100000:1234567 --stop 200000 --play 240000 --stop 300000 --locate 320000:0 --play 330000"
for bpm in 120 90; do
    on_the_beats 400000 --transport "$bpm" $moves
    on_the_beats 400000 --transport "$bpm" --changes-only $moves
done
# 120 BPM to 90 at bar 3 while rolling, a stop and a start in place, then a
# jump to the first beat of bar 7 (the timeline's frame 704000).
on_the_beats 500000 --transport 120 --changes-only --tempo-change 192000:90 --stop 300000 --play 320000 \
    --locate 400000:704000
echo "hits on the host's beats in every form"

step "jalv under JACK"
require_jack_programs jack_midiseq jack_lsp jack_rec jack_connect || fail "JACK programs missing"
JACK_PERIOD=512 start_jack "tdk-lv2-check-$$" "$work/jackd.log" || fail "the JACK server did not start"
track_pid "$JACK_PID"
# A kick every half second, for every run of jalv below.
jack_midiseq seq 24000 0 36 2000 >"$work/seq.log" 2>&1 &
track_pid $!
wait_for_port() {
    for _ in $(seq 100); do
        jack_lsp 2>/dev/null | grep -x "$1" >/dev/null && return 0
        sleep 0.1
    done
    return 1
}
wait_for_port seq:out || fail "jack_midiseq did not start"
mkfifo "$work/jalv.in"
# jalv under JACK with a saved state: its output must be silent without MIDI;
# jalv_peak is then set to the peak of 1.5 s with the kicks connected.
jalv_peak=""
run_jalv() {
    local state="$1" name="$2"
    # jalv reads commands from standard input and quits at its end: keep it open.
    exec {jalv_fd}<>"$work/jalv.in"
    jalv -x -n tdk -l "$state" "$uri" <"$work/jalv.in" >"$work/jalv-$name.log" 2>&1 &
    local pid=$!
    track_pid "$pid"
    wait_for_port tdk:in || { cat "$work/jalv-$name.log" >&2; fail "jalv did not start the plug-in"; }
    jack_lsp -t -p tdk:in | grep "input," >/dev/null || fail "jalv's tdk:in is no input"
    jack_lsp -t tdk:in | grep "midi" >/dev/null || fail "jalv's tdk:in is no MIDI port"
    [ "$(jack_lsp 'tdk:audio_out_' | wc -l)" = 2 ] || fail "jalv shows no two audio outputs"
    jack_rec -f "$work/quiet-$name.wav" -d 0.5 -b 32 tdk:audio_out_1 >/dev/null 2>&1 || fail "jack_rec failed"
    jack_connect seq:out tdk:in || fail "cannot connect the sequencer to tdk:in"
    jack_rec -f "$work/kicks-$name.wav" -d 1.5 -b 32 tdk:audio_out_1 tdk:audio_out_2 >/dev/null 2>&1 || fail "jack_rec failed"
    stop_last_tracked  # jalv
    exec {jalv_fd}>&-
    jalv_fd=""
    local quiet
    quiet="$(sox "$work/quiet-$name.wav" -n stat 2>&1 | awk '/Maximum amplitude/{print $3}')"
    [ "$quiet" = 0.000000 ] || fail "jalv ($name): sound before any MIDI (peak $quiet)"
    jalv_peak="$(sox "$work/kicks-$name.wav" -n stat 2>&1 | awk '/Maximum amplitude/{print $3}')"
}
# The state the lilv host saved (volume 1), and one with volume 0.5.
mkdir "$work/state-half"
python3 "$here/lv2_state.py" make-state "$work/state-half" "$uri" "$work/loop.tlmr" 0.5
run_jalv "$work/state-out" full
full="$jalv_peak"
run_jalv "$work/state-half" half
half="$jalv_peak"
echo "jalv: peak $full with the saved state, $half with a state at volume 0.5"
python3 - "$full" "$half" <<'EOF_PY' || fail "jalv: no sound from MIDI, or the state's volume is not applied"
import sys
full, half = float(sys.argv[1]), float(sys.argv[2])
assert full > 0.1, full
assert abs(half / full - 0.5) < 1e-3, (full, half)
EOF_PY

step "the groove presets through jalv"
exec {jalv_fd}<>"$work/jalv.in"
# Line-buffered, so that jalv's answer to "presets" reaches its log.
stdbuf -oL jalv -x -n tdk -l "$work/state-half" "$uri" <"$work/jalv.in" >"$work/jalv-presets.log" 2>&1 &
pid=$!
track_pid "$pid"
wait_for_port tdk:in || { cat "$work/jalv-presets.log" >&2; fail "jalv did not start the plug-in"; }
jack_connect seq:out tdk:in || fail "cannot connect the sequencer to tdk:in"
echo presets >&"$jalv_fd"
jack_rec -f "$work/groove-before.wav" -d 1.5 -b 32 tdk:audio_out_1 >/dev/null 2>&1 || fail "jack_rec failed"
echo "preset $uri:groove-rock" >&"$jalv_fd"
# Right after the preset the kicks may come uneven for a moment (once seen:
# a peak 0.15 % high, as from two overlapping kicks); a few kicks later they
# are even again.
sleep 2
jack_rec -f "$work/groove-after.wav" -d 1.5 -b 32 tdk:audio_out_1 >/dev/null 2>&1 || fail "jack_rec failed"
stop_last_tracked  # jalv
exec {jalv_fd}>&-
jalv_fd=""
for groove in "$root"/grooves/*.groove; do
    stem="$(basename "$groove" .groove)"
    name="$(sed -n 's/^name:[[:space:]]*//p' "$groove" | sed 's/[[:space:]]*$//')"
    grep -Fq "$uri:groove-$stem ($name)" "$work/jalv-presets.log" \
        || { cat "$work/jalv-presets.log" >&2; fail "jalv does not list the preset of $stem.groove as '$name'"; }
done
before="$(sox "$work/groove-before.wav" -n stat 2>&1 | awk '/Maximum amplitude/{print $3}')"
after="$(sox "$work/groove-after.wav" -n stat 2>&1 | awk '/Maximum amplitude/{print $3}')"
echo "jalv: $(ls "$root"/grooves/*.groove | wc -l) groove presets listed; kick peak $before at volume 0.5, $after after the Rock preset"
python3 - "$before" "$after" <<'EOF_PY' || fail "jalv: the preset it applied did not restore the plug-in's volume"
import sys
before, after = float(sys.argv[1]), float(sys.argv[2])
assert before > 0.05, before
assert abs(after / before - 2.0) < 2e-3, (before, after)
EOF_PY

echo "LV2 check: OK ($uri)"
