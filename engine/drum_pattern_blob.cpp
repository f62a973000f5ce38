// Pattern blob: the loop, tempo and flags as a little-endian byte string.
//
// Written and read byte by byte so that neither the host's byte order nor the
// buffer's alignment matters.

#include "drum_engine.h"
#include "drum_engine_internal.h"

#include <math.h>

namespace
{

// Turns a record's pattern into a byte string and back. Saving writes a fixed header (magic,
// version, tempo, flags, event count) and then four bytes per event; loading checks the header
// first, replaces the settings, and feeds each usable record through the sequencer's insert, which
// restores tick order and drops duplicates. Two layouts are read, version 1 with three bytes per
// record and version 2 with four, but only version 2 is written.
const uint8_t kMagic[4] = { 0x54, 0x4C, 0x4D, 0x52 };  // "TLMR"
const int kWrittenVersion = 2;

inline void put_u16 (uint8_t* p, unsigned value)
{
    p[0] = (uint8_t) (value & 0xFFu);
    p[1] = (uint8_t) ((value >> 8) & 0xFFu);
}

inline unsigned get_u16 (const uint8_t* p) { return (unsigned) p[0] | ((unsigned) p[1] << 8); }

}  // namespace

extern "C"
{

// Returns the size needed whether or not anything was written, so a caller can ask with a null
// buffer, allocate, and call again. A result above the capacity passed means the buffer was left
// untouched.
int64_t drum_engine_save_pattern (const DrumEngine* e, uint8_t* buffer, uint64_t capacity)
{
    const int64_t size = DRUM_ENGINE_PATTERN_HEADER_SIZE + 4 * (int64_t) e->event_count;
    if (buffer == nullptr || capacity < (uint64_t) size)
        return size;

    for (int i = 0; i < 4; ++i)
        buffer[i] = kMagic[i];
    put_u16 (buffer + 4, (unsigned) kWrittenVersion);

    // A host can leave a fractional tempo in the record; 120.5 is stored as 121. NaN fails both
    // comparisons and is stored as 0.
    const double rounded = floor (e->tempo_bpm + 0.5);
    const unsigned tempo = (rounded >= 0.0 && rounded <= 65535.0) ? (unsigned) rounded : 0u;
    put_u16 (buffer + 6, tempo);

    buffer[8] = (uint8_t) ((e->click_on ? 1u : 0u) | (e->quantize_on ? 2u : 0u));
    put_u16 (buffer + 9, (unsigned) e->event_count & 0xFFFFu);

    uint8_t* out = buffer + DRUM_ENGINE_PATTERN_HEADER_SIZE;
    for (int i = 0; i < e->event_count; ++i)
    {
        const PatternEvent& ev = e->events[i];
        put_u16 (out, ev.tick);
        out[2] = ev.pad;
        out[3] = ev.velocity;
        out += 4;
    }
    return size;
}

// Looks only at the header, testing the size first so the later reads stay in bounds. A blob whose
// records are cut short is still accepted.
int drum_engine_check_pattern (const uint8_t* blob, uint64_t size)
{
    if (blob == nullptr || size < (uint64_t) DRUM_ENGINE_PATTERN_HEADER_SIZE)
        return DRUM_PATTERN_TOO_SHORT;
    for (int i = 0; i < 4; ++i)
    {
        if (blob[i] != kMagic[i])
            return DRUM_PATTERN_NO_MAGIC;
    }
    const unsigned version = get_u16 (blob + 4);
    if (version != 1 && version != 2)
        return DRUM_PATTERN_BAD_VERSION;
    return DRUM_PATTERN_ACCEPTED;
}

int drum_engine_load_pattern (DrumEngine* e, const uint8_t* blob, uint64_t size)
{
    // Nothing in the record has changed yet, so a refused blob leaves the current pattern intact.
    if (drum_engine_check_pattern (blob, size) != DRUM_PATTERN_ACCEPTED)
        return 0;
    const unsigned version = get_u16 (blob + 4);

    const unsigned tempo = get_u16 (blob + 6);
    // An out-of-range tempo keeps the current one; the rest of the blob still loads.
    if (tempo >= DRUM_ENGINE_MIN_TEMPO_BPM && tempo <= DRUM_ENGINE_MAX_TEMPO_BPM)
    {
        e->tempo_bpm = (double) tempo;
    }

    e->event_count = 0;
    e->play_index = 0;

    const uint8_t flags = blob[8];
    e->click_on = (flags & 1u) ? 1 : 0;
    e->quantize_on = (flags & 2u) ? 1 : 0;

    const uint64_t record_size = version == 1 ? 3u : 4u;
    unsigned records = get_u16 (blob + 9);
    if (records > DRUM_ENGINE_MAX_EVENTS)
        records = DRUM_ENGINE_MAX_EVENTS;

    for (unsigned i = 0; i < records; ++i)
    {
        const uint64_t offset = DRUM_ENGINE_PATTERN_HEADER_SIZE + (uint64_t) i * record_size;
        // A truncated blob yields its whole records and stops before a partial one.
        if (offset + record_size > size)
            break;
        const uint8_t* rec = blob + offset;
        const unsigned tick = get_u16 (rec);
        const unsigned pad = rec[2];
        if (tick >= DRUM_ENGINE_LOOP_TICKS || pad >= DRUM_ENGINE_PAD_COUNT)
            continue;
        // Version 1 has no velocity byte; those records, and a stored 0, play at full velocity.
        uint8_t velocity = 127;
        if (version == 2 && rec[3] != 0)
            velocity = rec[3];
        drum_engine_insert_event (e, (int) pad, (int) tick, velocity, -1);
    }

    // A running transport carries on from where it is; an event at exactly
    // the playhead waits for the next pass.
    drum_internal::resync_play_index (e);
    e->change_count = drum_internal::wrapping_increment (e->change_count);
    return 1;
}

}  // extern "C"
