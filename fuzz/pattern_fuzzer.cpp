// drum_engine_load_pattern on arbitrary bytes. Whatever the input, the engine
// must take exactly what the blob format allows (checked against a plain
// decoding of it), stay consistent, and its own save must load back to the
// very same bytes.
#include "engine_support.h"
#include "fuzz_check.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace
{
// Each input is read twice, once by the engine and once by the independent decoder here, and the
// two results are compared field by field. Three engines live across inputs: one loads while
// stopped, one takes back the first one's save, and one loads while playing. Each is put back to
// the same empty loop before use, so an input never sees what the last one left. A refused input
// ends early, after showing that the saved bytes and the change count stayed put.
struct Event
{
    int tick, pad, velocity;
};

struct Decoded
{
    bool accepted = false;
    int tempo = 0, click = 0, quantize = 0;
    std::vector<Event> events;
};

// Little-endian whatever the host: bytes 0x2C 0x01 give 300. The caller must have checked that
// both bytes exist.
int u16 (const std::uint8_t* p) { return p[0] | (p[1] << 8); }

// The format read straight from its description, with no shortcuts.
Decoded decode (const std::uint8_t* data, size_t size, int tempoBefore)
{
    Decoded d;
    // The size test comes first, so the fixed 11-byte header (magic, version at 4, tempo at 6,
    // flags at 8, count at 9) can be read below without further checks.
    if (size < 11 || std::memcmp (data, "TLMR", 4) != 0)
        return d;
    const int version = u16 (data + 4);
    if (version != 1 && version != 2)
        return d;

    d.accepted = true;
    const int tempo = u16 (data + 6);
    // A tempo out of range does not refuse the blob: 300 keeps the tempo from before the load,
    // while 240 is taken.
    d.tempo = (tempo >= 40 && tempo <= 240) ? tempo : tempoBefore;
    d.click = data[8] & 1;
    d.quantize = (data[8] >> 1) & 1;

    const size_t record = version == 1 ? 3 : 4;
    // Static storage outlives the call, so the table must be cleared for every blob.
    static bool seen[768][10];
    std::memset (seen, 0, sizeof (seen));
    const int count = u16 (data + 9);
    // The cap counts records read, including those skipped below, not events kept.
    for (int i = 0; i < count && i < 4096; ++i)
    {
        const size_t at = 11 + (size_t) i * record;
        // A cut-off record ends the list without refusing the blob: 17 bytes of version 2 hold one
        // record at 11, and the next, at 15, would need 19.
        if (at + record > size)
            break;
        const int tick = u16 (data + at);
        const int pad = data[at + 2];
        int velocity = version == 1 ? 127 : data[at + 3];
        if (velocity == 0)
            velocity = 127;
        // This must come before the lookup in seen, which these two values index.
        if (tick >= 768 || pad >= 10)
            continue;

        // The first record for a tick and pad wins; a later one is dropped even if its velocity
        // differs.
        if (seen[tick][pad])
            continue;
        seen[tick][pad] = true;

        // Searching back with a strict comparison keeps records of equal tick in blob order: ticks
        // 5, 9, 5 put the third between the first and the 9.
        size_t slot = d.events.size();
        while (slot > 0 && d.events[slot - 1].tick > tick)
            --slot;
        d.events.insert (d.events.begin() + (long) slot, { tick, pad, velocity });
    }
    return d;
}

std::vector<std::uint8_t> save (const DrumEngine* e)
{
    std::vector<std::uint8_t> out (DRUM_ENGINE_MAX_PATTERN_BLOB_SIZE);
    const auto size = drum_engine_save_pattern (e, out.data(), out.size());
    FUZZ_CHECK (size >= 11 && size <= (int64_t) out.size(), "save size %lld", (long long) size);
    // Trimmed to the bytes written, so two saves can be compared as whole vectors.
    out.resize ((size_t) size);
    return out;
}

// An empty loop at tempo 100, click and quantize off: the state every input
// starts from.
void reset (DrumEngine* e)
{
    static const auto empty = engine_support::makeBlob (100, 0, {});
    // Loading leaves the transport alone, so a playing engine has to be stopped separately.
    if (e->playing)
        drum_engine_toggle_play (e);
    FUZZ_CHECK (drum_engine_load_pattern (e, empty.data(), empty.size()) == 1, "reset refused");
}

void checkConsistent (const DrumEngine* e)
{
    FUZZ_CHECK (e->event_count >= 0 && e->event_count <= 4096, "event_count %d", e->event_count);
    FUZZ_CHECK (e->play_index >= 0 && e->play_index <= e->event_count, "play_index %d of %d", e->play_index,
                e->event_count);
    for (int i = 0; i < e->event_count; ++i)
    {
        const auto& ev = e->events[i];
        FUZZ_CHECK (ev.tick < 768 && ev.pad < 10 && ev.velocity != 0, "event %d: %d/%d/%d", i, ev.tick, ev.pad,
                    ev.velocity);
        FUZZ_CHECK (i == 0 || e->events[i - 1].tick <= ev.tick, "events %d and %d out of order", i - 1, i);
        // Equal ticks are neighbours once the order holds, so looking back over the same tick
        // finds any repeated pad.
        for (int j = i - 1; j >= 0 && e->events[j].tick == ev.tick; --j)
            FUZZ_CHECK (e->events[j].pad != ev.pad, "events %d and %d repeat", j, i);
    }
}

DrumEngine* stopped = nullptr;
DrumEngine* running = nullptr;
DrumEngine* reloaded = nullptr;
}  // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // The lowest rate keeps the sample banks small; loading does not depend on it.
    stopped = drum_engine_create (8000.0);
    running = drum_engine_create (8000.0);
    reloaded = drum_engine_create (8000.0);
    FUZZ_CHECK (stopped != nullptr && running != nullptr && reloaded != nullptr, "engine creation failed");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    if (stopped == nullptr)
        LLVMFuzzerInitialize (nullptr, nullptr);

    reset (stopped);
    const auto before = save (stopped);
    // Read after the reset, whose own load also moves the count.
    const auto countBefore = drum_engine_change_count (stopped);
    const auto expected = decode (data, size, 100);

    const int taken = drum_engine_load_pattern (stopped, data, size);
    FUZZ_CHECK (taken == (expected.accepted ? 1 : 0), "load returned %d", taken);
    checkConsistent (stopped);

    if (! taken)
    {
        FUZZ_CHECK (save (stopped) == before, "a refused blob changed the pattern");
        FUZZ_CHECK (drum_engine_change_count (stopped) == countBefore, "a refused blob moved the change count");
        return 0;
    }

    // Exactly the events the format allows, in the engine's order.
    FUZZ_CHECK (stopped->event_count == (int) expected.events.size(), "%d events, expected %zu", stopped->event_count,
                expected.events.size());
    for (size_t i = 0; i < expected.events.size(); ++i)
    {
        const auto& ev = stopped->events[i];
        const auto& x = expected.events[i];
        FUZZ_CHECK (ev.tick == x.tick && ev.pad == x.pad && ev.velocity == x.velocity,
                    "event %zu: %d/%d/%d, expected %d/%d/%d", i, ev.tick, ev.pad, ev.velocity, x.tick, x.pad,
                    x.velocity);
    }
    FUZZ_CHECK (drum_engine_tempo (stopped) == expected.tempo, "tempo %d, expected %d", drum_engine_tempo (stopped),
                expected.tempo);
    FUZZ_CHECK (stopped->click_on == expected.click && stopped->quantize_on == expected.quantize, "flags");
    // One step per event plus one for the load, so three events move it by 4. Unsigned subtraction
    // keeps the difference right if the counter wraps.
    FUZZ_CHECK (
        (std::uint32_t) drum_engine_change_count (stopped) - (std::uint32_t) countBefore == expected.events.size() + 1,
        "change count moved by %u", (std::uint32_t) drum_engine_change_count (stopped) - (std::uint32_t) countBefore);
    FUZZ_CHECK (stopped->play_index == 0 && ! stopped->playing, "a stopped engine started");

    // The engine's own save is canonical: it loads back to the same bytes.
    const auto first = save (stopped);
    // Saves use 4-byte records even when the input was version 1, so two events take 19 bytes.
    FUZZ_CHECK (first.size() == 11 + 4 * expected.events.size(), "saved %zu bytes", first.size());
    reset (reloaded);
    FUZZ_CHECK (drum_engine_load_pattern (reloaded, first.data(), first.size()) == 1, "own save refused");
    FUZZ_CHECK (save (reloaded) == first, "save, load, save is not stable");

    // Loaded under a running transport: the same pattern, the transport left
    // as it was, and the next event the first one after the playhead.
    reset (running);
    drum_engine_start (running);
    // The last input byte picks the playhead: 10 gives 30.5. The half keeps it between ticks, so
    // no event lies exactly on it.
    running->position = (double) ((size > 0 ? data[size - 1] : 0) * 3 % 768) + 0.5;
    const double position = running->position;
    const int pass = running->loop_pass;
    FUZZ_CHECK (drum_engine_load_pattern (running, data, size) == 1, "refused while playing");
    checkConsistent (running);
    FUZZ_CHECK (running->playing == 1 && running->position == position && running->loop_pass == pass,
                "transport moved");
    FUZZ_CHECK (running->play_index == drum_engine_upper_bound (running, position), "play_index %d",
                running->play_index);
    // Both engines started from tempo 100, so even a tempo that fell back must save the same.
    FUZZ_CHECK (save (running) == first, "pattern differs when loaded while playing");
    return 0;
}
