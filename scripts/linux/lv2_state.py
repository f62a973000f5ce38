#!/usr/bin/env python3
"""Helpers of the LV2 check, working on the bytes themselves.

  lv2_state.py blob OUT TEMPO FLAGS TICK:PAD:VEL...
      writes a pattern blob exactly as the engine writes one (version 2,
      events by tick)
  lv2_state.py make-state DIR PLUGIN_URI BLOB VOLUME
      writes an LV2 state (manifest.ttl, state.ttl) whose plug-in state
      string holds a "VC2!" block with BLOB as its Base64 `pattern`
  lv2_state.py extract STATE_TTL OUT_BLOCK OUT_PATTERN
      reads the plug-in state string a host saved, writes the "VC2!" block
      and the decoded `pattern` bytes
  lv2_state.py compare RAW CHANNELS WAV FRAMES
      compares the first FRAMES frames of every channel of a host's raw
      float output with a mono 32-bit float WAV; prints the first mismatch
  lv2_state.py peak RAW CHANNELS FIRST LAST
      prints the largest magnitude of channel 0 in frames FIRST..LAST-1
"""
import base64
import re
import struct
import sys
import xml.etree.ElementTree as ET

# The framework's own Base64 flavour for a MemoryBlock ("<size>.<chars>",
# bits taken from the lowest upwards), used by its LV2 wrapper for the state.
JUCE_TABLE = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"


def juce_b64_encode(data):
    bits = int.from_bytes(data, "little")
    chars = (len(data) * 8 + 5) // 6
    return "%d.%s" % (len(data), "".join(JUCE_TABLE[(bits >> (6 * i)) & 63] for i in range(chars)))


def juce_b64_decode(text):
    size_text, _, body = text.partition(".")
    size = int(size_text)
    bits = 0
    for i, c in enumerate(body):
        bits |= JUCE_TABLE.index(c) << (6 * i)
    return (bits & ((1 << (8 * size)) - 1)).to_bytes(size, "little")


def state_block(xml_text):
    payload = xml_text.encode("utf-8") + b"\0"
    return b"VC2!" + struct.pack("<I", len(payload)) + payload


def make_blob(tempo, flags, events):
    events = sorted(events, key=lambda e: e[0])  # stable: equal ticks keep their order
    out = b"TLMR" + struct.pack("<HHBH", 2, tempo, flags, len(events))
    for tick, pad, vel in events:
        out += struct.pack("<HBB", tick, pad, vel)
    return out


def cmd_blob(out, tempo, flags, *events):
    parsed = [tuple(int(x) for x in e.split(":")) for e in events]
    open(out, "wb").write(make_blob(int(tempo), int(flags), parsed))


def cmd_make_state(directory, plugin_uri, blob_path, volume):
    blob = open(blob_path, "rb").read()
    xml_text = ('<?xml version="1.0" encoding="UTF-8"?>\n<DrumKit pattern="%s"><PARAM id="volume" value="%s"/>'
                "</DrumKit>" % (base64.b64encode(blob).decode("ascii"), volume))
    value = juce_b64_encode(state_block(xml_text))
    with open(directory + "/manifest.ttl", "w") as f:
        f.write("@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
                "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n\n"
                "<state.ttl>\n    a pset:Preset ;\n    lv2:appliesTo <%s> ;\n    rdfs:seeAlso <state.ttl> .\n"
                % plugin_uri)
    with open(directory + "/state.ttl", "w") as f:
        f.write("@prefix atom: <http://lv2plug.in/ns/ext/atom#> .\n"
                "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
                "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n\n"
                "<>\n    a pset:Preset ;\n    lv2:appliesTo <%s> ;\n"
                "    state:state [\n        <%s:StateString> \"%s\"\n    ] .\n"
                % (plugin_uri, plugin_uri, value))


def cmd_extract(state_ttl, out_block, out_pattern):
    text = open(state_ttl, encoding="utf-8").read()
    m = re.search(r':StateString>\s+"([^"]*)"', text) or re.search(r'StateString\S*\s+"([^"]*)"', text)
    if not m:
        sys.exit("no plug-in state string in " + state_ttl)
    block = juce_b64_decode(m.group(1))
    if block[:4] != b"VC2!":
        sys.exit("the saved state is not a VC2! block")
    open(out_block, "wb").write(block)
    length = struct.unpack("<I", block[4:8])[0]
    xml_text = block[8:8 + length].rstrip(b"\0").decode("utf-8")
    root = ET.fromstring(xml_text)
    if root.tag != "DrumKit":
        sys.exit("root element is " + root.tag)
    open(out_pattern, "wb").write(base64.b64decode(root.get("pattern", ""), validate=True))
    volume = [p.get("value") for p in root.iter("PARAM") if p.get("id") == "volume"]
    print("volume=%s" % (volume[0] if volume else ""))


def read_raw(path, channels):
    data = open(path, "rb").read()
    count = len(data) // 4
    values = struct.unpack("<%df" % count, data[:count * 4])
    return [values[c::channels] for c in range(channels)]


def read_wav_float(path):
    data = open(path, "rb").read()
    pos = 12
    fmt = None
    while pos + 8 <= len(data):
        kind, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
        body = data[pos + 8:pos + 8 + size]
        if kind == b"fmt ":
            fmt = struct.unpack("<HHIIHH", body[:16])
        elif kind == b"data":
            assert fmt is not None and fmt[0] == 3 and fmt[1] == 1 and fmt[5] == 32, fmt
            return struct.unpack("<%df" % (size // 4), body)
        pos += 8 + size + (size & 1)
    sys.exit("no data in " + path)


def cmd_compare(raw, channels, wav, frames):
    channels, frames = int(channels), int(frames)
    host = read_raw(raw, channels)
    ref = read_wav_float(wav)
    if len(ref) < frames or any(len(ch) < frames for ch in host):
        sys.exit("fewer than %d frames to compare" % frames)
    for c in range(channels):
        for i in range(frames):
            if struct.pack("<f", host[c][i]) != struct.pack("<f", ref[i]):
                sys.exit("channel %d differs first at frame %d: host %r, renderer %r" % (c, i, host[c][i], ref[i]))
    if max(abs(v) for v in ref[:frames]) == 0:
        sys.exit("the compared audio is silent")
    print("identical over %d frames" % frames)


def cmd_peak(raw, channels, first, last):
    ch = read_raw(raw, int(channels))[0]
    print("%.9g" % max([abs(v) for v in ch[int(first):int(last)]] or [0.0]))


if __name__ == "__main__":
    commands = {"blob": cmd_blob, "make-state": cmd_make_state, "extract": cmd_extract, "compare": cmd_compare,
                "peak": cmd_peak}
    if len(sys.argv) < 2 or sys.argv[1] not in commands:
        sys.exit(__doc__)
    commands[sys.argv[1]](*sys.argv[2:])
