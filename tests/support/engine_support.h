// Test support that needs nothing but the engine and the standard library, for
// every suite from the engine's own to the hosted plug-in's: the blob and the
// state block written byte by byte, apart from the code under test, and one
// comparison of two engine records.
#pragma once

#include "drum_engine_ptr.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace engine_support
{
// One record of a pattern blob.
struct BlobEvent
{
    int tick, pad, velocity;
};

// A pattern blob as the format defines it: "TLMR", version, tempo, flags
// (1 click, 2 quantize), event count (countField, or the number of events when
// negative), then 4-byte records (tick, pad, velocity), 3-byte ones without
// the velocity for version 1; little-endian, each value cut to its field.
inline std::vector<std::uint8_t> makeBlob (int tempo, int flags, const std::vector<BlobEvent>& events, int version = 2,
                                           int countField = -1)
{
    std::vector<std::uint8_t> b { 'T', 'L', 'M', 'R' };
    auto put16 = [&b] (int v) {
        b.push_back ((std::uint8_t) (v & 0xff));
        b.push_back ((std::uint8_t) ((v >> 8) & 0xff));
    };
    put16 (version);
    put16 (tempo);
    b.push_back ((std::uint8_t) flags);
    put16 (countField < 0 ? (int) events.size() : countField);
    for (const auto& e : events)
    {
        put16 (e.tick);
        b.push_back ((std::uint8_t) e.pad);
        if (version != 1)
            b.push_back ((std::uint8_t) e.velocity);
    }
    return b;
}

// The pattern as the engine's own writer stores it.
inline std::vector<std::uint8_t> engineSave (const DrumEngine* engine)
{
    std::vector<std::uint8_t> out (DRUM_ENGINE_MAX_PATTERN_BLOB_SIZE);
    out.resize ((size_t) drum_engine_save_pattern (engine, out.data(), out.size()));
    return out;
}

// An XML text wrapped the way the framework stores a plug-in's state: "VC2!",
// the 32-bit little-endian length of the text and one zero byte, the text, the
// zero byte.
inline std::vector<std::uint8_t> stateBlock (const std::string& xml)
{
    std::vector<std::uint8_t> b { 'V', 'C', '2', '!' };
    const auto length = (std::uint32_t) (xml.size() + 1);
    for (int i = 0; i < 4; ++i)
        b.push_back ((std::uint8_t) (length >> (8 * i)));
    b.insert (b.end(), xml.begin(), xml.end());
    b.push_back (0);
    return b;
}

// How engineDifferences treats the peak meter.
enum class PeakCheck
{
    exact,     // the same bits
    relative,  // within tolerance * the second engine's peak
    skip
};

// Every field that the render, the sequencer and the controls move, compared
// exactly (floating point by its bits), and the meter as `peak` says. Empty
// when the engines agree; otherwise one line per differing field (the first
// differing event and voice only).
inline std::string engineDifferences (const DrumEngine& a, const DrumEngine& b, PeakCheck peak = PeakCheck::exact,
                                      double tolerance = 0.0)
{
    std::ostringstream d;
    auto same = [] (auto x, auto y) { return std::memcmp (&x, &y, sizeof x) == 0; };
    auto field = [&] (const char* name, auto x, auto y) {
        if (! same (x, y))
            d << name << ": " << +x << " vs " << +y << "\n";
    };

    field ("sample_rate", a.sample_rate, b.sample_rate);
    field ("event_count", a.event_count, b.event_count);
    field ("play_index", a.play_index, b.play_index);
    field ("playing", a.playing, b.playing);
    field ("recording", a.recording, b.recording);
    field ("click_on", a.click_on, b.click_on);
    field ("quantize_on", a.quantize_on, b.quantize_on);
    field ("tempo_bpm", a.tempo_bpm, b.tempo_bpm);
    field ("position", a.position, b.position);
    field ("loop_pass", a.loop_pass, b.loop_pass);
    field ("beat_pending", a.beat_pending, b.beat_pending);
    field ("host_was_playing", a.host_was_playing, b.host_was_playing);
    field ("master_volume", a.master_volume, b.master_volume);
    field ("change_count", a.change_count, b.change_count);
    for (int p = 0; p < DRUM_ENGINE_PAD_COUNT; ++p)
        field ("pad_hits", a.pad_hits[p], b.pad_hits[p]);

    if (peak == PeakCheck::exact)
        field ("peak", a.peak, b.peak);
    else if (peak == PeakCheck::relative && ! (std::fabs ((double) a.peak - b.peak) <= tolerance * b.peak))
        d << "peak: " << a.peak << " vs " << b.peak << " (relative tolerance " << tolerance << ")\n";

    const int events = std::min (a.event_count, b.event_count);
    for (int i = 0; i < events; ++i)
    {
        const PatternEvent &x = a.events[i], &y = b.events[i];
        if (x.tick != y.tick || x.pad != y.pad || x.velocity != y.velocity
            || a.event_skip_pass[i] != b.event_skip_pass[i])
        {
            d << "event " << i << ": " << x.tick << "/" << +x.pad << "/" << +x.velocity << "/" << a.event_skip_pass[i]
              << " vs " << y.tick << "/" << +y.pad << "/" << +y.velocity << "/" << b.event_skip_pass[i] << "\n";
            break;
        }
    }
    for (int v = 0; v < DRUM_ENGINE_VOICE_COUNT; ++v)
    {
        const DrumVoice &x = a.voices[v], &y = b.voices[v];
        if (x.active != y.active || x.sample != y.sample || x.frame != y.frame || ! same (x.gain, y.gain))
        {
            d << "voice " << v << ": active " << x.active << "/" << y.active << " sample " << x.sample << "/"
              << y.sample << " frame " << x.frame << "/" << y.frame << " gain " << x.gain << "/" << y.gain << "\n";
            break;
        }
    }
    return d.str();
}
}  // namespace engine_support
