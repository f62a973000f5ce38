#!/usr/bin/env python3
"""Ratio tables from one drum_kit_bench JSON run (medians of the repetitions).

    python3 bench/summarize.py build-bench/bench-results.json
"""
import json
import sys


def load(path):
    with open(path) as f:
        data = json.load(f)
    rows = {}
    for b in data["benchmarks"]:
        if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "median":
            continue
        name = b.get("run_name", b["name"])
        rows[name] = b
    return data["context"], rows


def seconds(row):
    scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[row["time_unit"]]
    return row["cpu_time"] * scale


def fmt_time(s):
    if s >= 1e-3:
        return "%.2f ms" % (s * 1e3)
    if s >= 1e-6:
        return "%.2f µs" % (s * 1e6)
    return "%.1f ns" % (s * 1e9)


def main():
    context, rows = load(sys.argv[1])
    get = rows.get
    out = []
    reps = max((r.get("repetitions", 0) for r in rows.values()), default=0)
    out.append("Machine: %d CPUs at %s MHz (as reported), load average %s at the start; medians of %d repetitions, CPU time."
               % (context.get("num_cpus", 0), context.get("mhz_per_cpu", "?"),
                  " ".join("%.2f" % x for x in context.get("load_avg", [])), reps))
    out.append("")

    out.append("Render at 48 kHz (real-time factor on one core)")
    out.append("")
    out.append("| Case | 64-frame blocks | 512-frame blocks |")
    out.append("|---|---|---|")
    for label, pat in [("silence (0 voices)", "BM_RenderRinging/block:%d/voices:0"),
                       ("8 voices ringing", "BM_RenderRinging/block:%d/voices:8"),
                       ("32 voices ringing", "BM_RenderRinging/block:%d/voices:32"),
                       ("busy loop, metronome on", "BM_RenderBusyLoop/block:%d")]:
        cells = []
        for block in (64, 512):
            r = get(pat % block)
            cells.append("%.0f× (%.2f ns/frame)" % (r["x_realtime"], 1e9 / (r["x_realtime"] * 48000))
                         if r else "—")
        out.append("| %s | %s |" % (label, " | ".join(cells)))
    out.append("")

    out.append("Ours against the JUCE Synthesiser, same hits, same buffers, 32 voices, 48 kHz")
    out.append("")
    out.append("| Baseline | 64-frame blocks | 512-frame blocks |")
    out.append("|---|---|---|")
    for label, name in [("SamplerVoice + same output stage", "BM_Compare_JuceSampler"),
                        ("SamplerVoice, Synthesiser alone (no output stage)", "BM_Compare_JuceSamplerNoOutputStage"),
                        ("minimal voice (addWithMultiply) + same output stage", "BM_Compare_JuceMinimalVoice")]:
        cells = []
        for block in (64, 512):
            ours = get("BM_Compare_Ours/block:%d" % block)
            base = get("%s/block:%d" % (name, block))
            if ours and base:
                cells.append("%.1f× faster (%s vs %s per 4 s)" % (seconds(base) / seconds(ours),
                                                              fmt_time(seconds(ours)), fmt_time(seconds(base))))
            else:
                cells.append("—")
        out.append("| %s | %s |" % (label, " | ".join(cells)))
    out.append("")

    out.append("processBlock, 512 frames, stereo, one note-on per block, against the raw engine calls")
    out.append("")
    out.append("| Pattern | processBlock | raw render | overhead (separate runs) | overhead (interleaved) |")
    out.append("|---|---|---|---|---|")
    fill = get("BM_HostMidiFill")
    for label, arg in [("empty, stopped", 0), ("busy loop playing", 1)]:
        p = get("BM_ProcessBlock/busy:%d" % arg)
        r = get("BM_RawRenderSameFrames/busy:%d" % arg)
        i = get("BM_ProcessBlockOverhead/busy:%d" % arg)
        if p and r and fill:
            over = (seconds(p) - seconds(fill)) / seconds(r) - 1.0
            out.append("| %s | %s | %s | %+.1f %% | %s |" % (
                label, fmt_time(seconds(p) - seconds(fill)), fmt_time(seconds(r)), over * 100,
                "%+.1f %%" % i["overhead_pct"] if i else "—"))
    if fill:
        out.append("")
        out.append("(The host's MIDI fill, %s per block, is taken out of processBlock.)" % fmt_time(seconds(fill)))
    out.append("")

    out.append("Engine creation (bank synthesis)")
    out.append("")
    out.append("| Rate | time | seconds of audio per CPU second | time ÷ rate, relative to 48 kHz |")
    out.append("|---|---|---|---|")
    base = get("BM_EngineCreate/48000")
    for rate in (44100, 48000, 96000, 384000):
        r = get("BM_EngineCreate/%d" % rate)
        if r:
            lin = (seconds(r) / rate) / (seconds(base) / 48000) if base else float("nan")
            out.append("| %d Hz | %s | %.0f× | %.2f |" % (rate, fmt_time(seconds(r)), r["x_realtime"], lin))
    out.append("")

    n = get("BM_ProcessBlockNoFrames")
    if n:
        out.append("processBlock of no frames (its fixed cost per call): %s" % fmt_time(seconds(n)))
        out.append("")

    e = get("BM_EditorPaint")
    if e:
        out.append("Editor: full repaint 960 × 640, busy state, software renderer: %s (%.0f repaints per CPU second)"
                   % (fmt_time(seconds(e)), 1.0 / seconds(e)))
    print("\n".join(out))


if __name__ == "__main__":
    main()
