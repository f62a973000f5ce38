// Pattern blob: exact bytes, round trips, tolerant reading and refusals.

#include "sequencer_rig.h"

#include <cstring>

using namespace seqtest;

namespace
{

using Bytes = std::vector<uint8_t>;

using engine_support::BlobEvent;
using engine_support::makeBlob;

// Passes on the engine's own answer: 1 when the blob was taken, 0 when it was refused.
int load (DrumEngine* e, const Bytes& b) { return drum_engine_load_pattern (e, b.data(), b.size()); }

Bytes save (const DrumEngine* e) { return engine_support::engineSave (e); }

// One event as plain ints, so that a failed comparison prints the velocity as a number and not as
// a character. The equality below and the stream operator are what gtest needs to compare and
// print whole vectors of these.
struct Ev
{
    int tick, pad, velocity;
    bool operator== (const Ev& o) const { return tick == o.tick && pad == o.pad && velocity == o.velocity; }
};

std::ostream& operator<< (std::ostream& os, const Ev& ev)
{
    return os << "{" << ev.tick << "," << ev.pad << "," << ev.velocity << "}";
}

std::vector<Ev> events_of (const DrumEngine* e)
{
    std::vector<Ev> r;
    // Only the first event_count entries are in use. They are copied in stored order, so comparing
    // two results checks the order of events as well as their content.
    for (int i = 0; i < e->event_count; ++i)
        r.push_back ({ e->events[i].tick, e->events[i].pad, e->events[i].velocity });
    return r;
}

}  // namespace

// ---------------------------------------------------------------------------
// Writing

TEST (PatternBlobSave, EmptyPatternIsElevenExactBytes)
{
    Rig rig;
    ASSERT_TRUE (rig.ok());
    // Four magic bytes, then the version (2), the tempo (0x64 is 100), one flag byte and the event
    // count (0). All but the flags are two-byte numbers, low byte first. Flag bit 0 is the click
    // and bit 1 is quantize, both on in a new engine.
    const Bytes want = { 0x54, 0x4C, 0x4D, 0x52, 0x02, 0x00, 0x64, 0x00, 0x03, 0x00, 0x00 };
    EXPECT_EQ (save (rig.e()), want);
}

TEST (PatternBlobSave, EventsFlagsAndRoundedTempoAreLittleEndian)
{
    Rig rig;
    ASSERT_TRUE (rig.ok());
    DrumEngine* e = rig.e();
    // The half rounds up: 120.5 is saved as 121, where rounding to even would give 120.
    drum_engine_sync_transport (e, 0, 0.0, 120.5);  // a host tempo with a half
    drum_engine_set_click (e, 0);
    // Inserted late tick first, yet the expected bytes hold tick 256 (00 01) before tick 767 (FF
    // 02), because events are kept in tick order. Each record is the tick in two bytes, then the
    // pad, then the velocity.
    drum_engine_insert_event (e, 9, 767, 200, -1);
    drum_engine_insert_event (e, 3, 256, 1, -1);
    const Bytes want = { 0x54, 0x4C, 0x4D, 0x52, 0x02, 0x00, 121,  0x00, 0x02, 0x02,
                         0x00, 0x00, 0x01, 3,    1,    0xFF, 0x02, 9,    200 };
    EXPECT_EQ (save (e), want);

    // 333 is 0x014D, so both tempo bytes are in use. Saving writes a host tempo as it is, although
    // loading takes nothing above 240.
    drum_engine_sync_transport (e, 0, 0.0, 333.0);  // above one byte
    drum_engine_set_quantize (e, 0);
    drum_engine_set_click (e, 1);
    const Bytes b = save (e);
    EXPECT_EQ (b[6], 0x4D);
    EXPECT_EQ (b[7], 0x01);
    EXPECT_EQ (b[8], 0x01);
}

TEST (PatternBlobSave, NullOrShortBufferOnlyReportsSize)
{
    Rig rig;
    ASSERT_TRUE (rig.ok());
    DrumEngine* e = rig.e();
    for (int i = 0; i < 3; ++i)
        drum_engine_insert_event (e, i, 24 * i, 100, -1);
    // 11 header bytes and three records of 4 give 23. A null buffer gets that size back whatever
    // capacity is claimed, so a caller can ask first and allocate afterwards.
    EXPECT_EQ (drum_engine_save_pattern (e, nullptr, 1000), 23);

    // One byte too few. The filler must survive whole: a short buffer gets no partial blob, not
    // even the header that would fit.
    Bytes b (22, 0xEE);
    EXPECT_EQ (drum_engine_save_pattern (e, b.data(), b.size()), 23);
    EXPECT_EQ (b, Bytes (22, 0xEE));

    // Exactly enough room is accepted. The last byte written is the velocity of the third event.
    Bytes exact (23, 0xEE);
    EXPECT_EQ (drum_engine_save_pattern (e, exact.data(), exact.size()), 23);
    EXPECT_EQ (exact[0], 'T');
    EXPECT_EQ (exact[22], 100);
}

TEST (PatternBlobSave, SavingChangesNothing)
{
    Rig rig;
    make_exact (rig);
    DrumEngine* e = rig.e();
    drum_engine_insert_event (e, 1, 5, 100, -1);
    drum_engine_toggle_record (e);
    rig.render (333);
    DrumEngine copy;
    // Compares the whole record byte by byte, so a change to any field shows, with the engine
    // recording and part-way through the loop.
    std::memcpy (&copy, e, sizeof copy);
    save (e);
    EXPECT_EQ (std::memcmp (&copy, e, sizeof copy), 0);
}

// ---------------------------------------------------------------------------
// Round trips

TEST (PatternBlobRoundTrip, FullPatternKeepsEventsOrderAndFlags)
{
    Rig src;
    ASSERT_TRUE (src.ok());
    DrumEngine* e = src.e();
    drum_engine_set_tempo (e, 87);
    drum_engine_set_quantize (e, 0);
    // 4096 events with equal ticks in a pad order that is not sorted, and
    // every velocity byte including 0 and 128..255.
    for (int i = 0; e->event_count < DRUM_ENGINE_MAX_EVENTS; ++i)
        drum_engine_insert_event (e, 9 - i % 10, (i / 10) * 7 % 768, (uint8_t) (i * 37 + 1), -1);
    // 7 and 768 share no factor, so ticks would repeat only after 7680 inserts. No pad and tick
    // pair comes twice here, and the pattern fills up to its limit.
    ASSERT_EQ (e->event_count, DRUM_ENGINE_MAX_EVENTS);

    const Bytes b = save (e);
    ASSERT_EQ (b.size(), (size_t) DRUM_ENGINE_MAX_PATTERN_BLOB_SIZE);
    EXPECT_EQ (b[9], 0x00);  // 4096 little-endian
    EXPECT_EQ (b[10], 0x10);

    Rig dst;
    ASSERT_TRUE (dst.ok());
    ASSERT_EQ (load (dst.e(), b), 1);
    std::vector<Ev> want = events_of (e);
    for (Ev& ev : want)
        if (ev.velocity == 0)
            ev.velocity = 127;  // a zero byte reads as 127
    EXPECT_EQ (events_of (dst.e()), want);
    EXPECT_EQ (dst.e()->tempo_bpm, 87.0);
    EXPECT_EQ (dst.e()->click_on, 1);
    EXPECT_EQ (dst.e()->quantize_on, 0);
    // The loaded engine holds 127 where the source held 0, so the second save differs in just
    // those bytes. The first velocity sits at 11 + 3, and the next ones follow every 4 bytes.
    Bytes rewritten = b;
    for (size_t i = 11 + 3; i < rewritten.size(); i += 4)
        if (rewritten[i] == 0)
            rewritten[i] = 127;
    EXPECT_EQ (save (dst.e()), rewritten);
}

TEST (PatternBlobRoundTrip, AcrossEnginesAtDifferentRates)
{
    // The blob holds ticks and a tempo but no frame counts, so the two sample rates must not
    // affect what arrives.
    Rig src (44100.0);
    ASSERT_TRUE (src.ok());
    DrumEngine* e = src.e();
    drum_engine_set_tempo (e, 133);
    drum_engine_set_click (e, 0);
    drum_engine_toggle_step (e, DRUM_PAD_KICK, 0);
    drum_engine_toggle_step (e, DRUM_PAD_SNARE, 4);
    // Two events on one tick, the open hat first. Their order has to survive the trip.
    drum_engine_insert_event (e, DRUM_PAD_OPEN_HAT, 100, 64, -1);
    drum_engine_insert_event (e, DRUM_PAD_CLOSED_HAT, 100, 200, -1);

    Rig dst (96000.0);
    ASSERT_TRUE (dst.ok());
    ASSERT_EQ (load (dst.e(), save (e)), 1);
    EXPECT_EQ (events_of (dst.e()), events_of (e));
    EXPECT_EQ (drum_engine_tempo (dst.e()), 133);
    EXPECT_EQ (dst.e()->click_on, 0);
    EXPECT_EQ (dst.e()->quantize_on, 1);
    EXPECT_EQ (drum_engine_step_mask (dst.e(), DRUM_PAD_SNARE), 1 << 4);
}

// ---------------------------------------------------------------------------
// Reading

TEST (PatternBlobLoad, VersionOneRecordsGetFullVelocity)
{
    Rig rig;
    ASSERT_TRUE (rig.ok());
    const Bytes b = makeBlob (90, 0x00, { { 0, 0, 0 }, { 384, 1, 0 } }, 1);
    ASSERT_EQ (load (rig.e(), b), 1);
    EXPECT_EQ (events_of (rig.e()), (std::vector<Ev> { { 0, 0, 127 }, { 384, 1, 127 } }));
    // Tempo and both flags differ from a new engine's 100, on and on, so these checks show that
    // the header was applied.
    EXPECT_EQ (rig.e()->tempo_bpm, 90.0);
    EXPECT_EQ (rig.e()->click_on, 0);
    EXPECT_EQ (rig.e()->quantize_on, 0);
}

TEST (PatternBlobLoad, SkipsBadRecordsAndMapsVelocities)
{
    Rig rig;
    ASSERT_TRUE (rig.ok());
    const Bytes b = makeBlob (100, 0xFE,  // flags: quantize only, high bits ignored
                              { { 700, 2, 10 },
                                { 800, 1, 90 },  // tick out of the loop
                                { 768, 1, 90 },
                                { 10, 12, 90 },  // no such pad
                                { 10, 10, 90 },
                                { 20, 3, 0 },    // zero velocity reads as 127
                                { 30, 4, 128 },  // kept as stored
                                { 40, 5, 255 } });
    ASSERT_EQ (load (rig.e(), b), 1);
    // 768 and pad 10 are the first values out of range, and both are dropped without refusing the
    // blob. The record at tick 700 came first in the blob and ends up last.
    EXPECT_EQ (events_of (rig.e()),
               (std::vector<Ev> { { 20, 3, 127 }, { 30, 4, 128 }, { 40, 5, 255 }, { 700, 2, 10 } }));
    EXPECT_EQ (rig.e()->click_on, 0);
    EXPECT_EQ (rig.e()->quantize_on, 1);

    const Bytes out = save (rig.e());
    EXPECT_EQ (out[11 + 4 + 3], 128);
    EXPECT_EQ (out[11 + 8 + 3], 255);
}

TEST (PatternBlobLoad, FallingTicksComeOutSortedAndFirstDuplicateWins)
{
    Rig rig;
    ASSERT_TRUE (rig.ok());
    const Bytes b = makeBlob (100, 3,
                              { { 600, 0, 1 },
                                { 300, 0, 2 },
                                { 300, 1, 3 },
                                { 300, 0, 4 },  // same pad and tick as the second
                                { 0, 0, 5 } });
    const int32_t before = rig.e()->change_count;
    ASSERT_EQ (load (rig.e(), b), 1);
    // Of the two records for pad 0 at tick 300, velocity 2 stays and velocity 4 is dropped. Pads 0
    // and 1 on that tick keep the order they had in the blob.
    EXPECT_EQ (events_of (rig.e()), (std::vector<Ev> { { 0, 0, 5 }, { 300, 0, 2 }, { 300, 1, 3 }, { 600, 0, 1 } }));
    EXPECT_EQ (rig.e()->change_count, before + 4 + 1);  // events taken, plus the load
}

TEST (PatternBlobLoad, ReadsOnlyCompleteCountedRecords)
{
    const struct
    {
        const char* name;
        uint16_t version;
        // The count written in the header, which may disagree with the number of records that
        // follow.
        uint16_t count;
        int records;
        // Bytes cut off the end of the finished blob. With three 4-byte records, cutting 1 leaves
        // 11 bytes, which is two whole records and a piece that is ignored.
        size_t trim;
        int taken;
    } cases[] = {
        { "count larger than present", 2, 5, 3, 0, 3 },
        { "partial last record", 2, 3, 3, 1, 2 },
        { "partial v1 record", 1, 3, 3, 2, 2 },
        { "bytes after the counted records", 2, 1, 3, 0, 1 },
        { "header only", 2, 5, 0, 0, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Rig rig;
        ASSERT_TRUE (rig.ok());
        DrumEngine* e = rig.e();
        drum_engine_insert_event (e, 9, 9, 9, -1);  // replaced by the load
        std::vector<BlobEvent> records;
        for (int i = 0; i < c.records; ++i)
            records.push_back ({ i * 24, 0, 100 });
        Bytes b = makeBlob (100, 3, records, c.version, c.count);
        b.resize (b.size() - c.trim);
        ASSERT_EQ (load (e, b), 1);
        EXPECT_EQ (e->event_count, c.taken);
        // Holds for the header-only case too: a blob without records still replaces the old
        // pattern with an empty one.
        EXPECT_EQ (drum_engine_step_mask (e, 9), 0);
    }
}

TEST (PatternBlobLoad, LooksAtNoMoreThan4096Records)
{
    Rig rig;
    ASSERT_TRUE (rig.ok());
    std::vector<BlobEvent> records { { 900, 0, 1 } };  // skipped, yet one of the 4096 looked at
    for (int i = 0; i < 4999; ++i)
        records.push_back ({ i % 768, i / 768, 100 });
    const Bytes b = makeBlob (100, 3, records);
    ASSERT_EQ (load (rig.e(), b), 1);
    // The skipped record uses up one of the 4096 places, which leaves 4095 events.
    EXPECT_EQ (rig.e()->event_count, 4095);
    EXPECT_EQ (rig.e()->change_count, 4096);
    // The last record read is pad 5 at tick 254, on step 11.
    EXPECT_EQ ((uint32_t) drum_engine_step_mask (rig.e(), 5), (1u << 12) - 1);
    // Pad 6 would start at the 4609th generated event, past the limit. In the mask above, tick 254
    // counts for the nearest step: 254 / 24 is about 10.6, hence step 11.
    EXPECT_EQ (drum_engine_step_mask (rig.e(), 6), 0);
}

TEST (PatternBlobLoad, TempoTakenOnlyWithinOwnRange)
{
    const struct
    {
        uint16_t tempo;
        double stored;
    } cases[] = {
        { 0, 100.0 }, { 39, 100.0 }, { 40, 40.0 }, { 240, 240.0 }, { 241, 100.0 }, { 400, 100.0 }, { 0xFFFF, 100.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.tempo);
        Rig rig;
        ASSERT_TRUE (rig.ok());
        // A tempo outside 40 to 240 is no reason to refuse: the load succeeds and the engine keeps
        // the 100 it had.
        ASSERT_EQ (load (rig.e(), makeBlob (c.tempo, 3, {})), 1);
        EXPECT_EQ (rig.e()->tempo_bpm, c.stored);
    }
}

TEST (PatternBlobLoad, RefusalsLeaveEngineUntouched)
{
    // The same one-event blob under each header.
    const auto with_event = [] (int version) { return makeBlob (150, 0, { { 24, 1, 100 } }, version); };
    const Bytes good = with_event (2);
    Bytes bad_magic = good;
    bad_magic[3] = 'X';
    const Bytes v0 = with_event (0);
    const Bytes v3 = with_event (3);
    // Stored as 02 01, so a reader that looked at the low byte alone would take it for version 2.
    const Bytes v258 = with_event (0x0102);  // the high byte matters

    const struct
    {
        const char* name;
        // Points into the vectors above, which have to stay alive and unchanged while the cases
        // run.
        const uint8_t* data;
        uint64_t size;
        int reason;
    } cases[] = {
        { "null", nullptr, 100, DRUM_PATTERN_TOO_SHORT },
        { "ten bytes", good.data(), 10, DRUM_PATTERN_TOO_SHORT },
        { "empty", good.data(), 0, DRUM_PATTERN_TOO_SHORT },
        { "bad magic", bad_magic.data(), bad_magic.size(), DRUM_PATTERN_NO_MAGIC },
        { "version 0", v0.data(), v0.size(), DRUM_PATTERN_BAD_VERSION },
        { "version 3", v3.data(), v3.size(), DRUM_PATTERN_BAD_VERSION },
        { "version 258", v258.data(), v258.size(), DRUM_PATTERN_BAD_VERSION },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (drum_engine_check_pattern (c.data, c.size), c.reason);
        Rig rig;
        make_exact (rig);
        DrumEngine* e = rig.e();
        // An event, a running transport and some rendered frames give a refused load something to
        // disturb.
        drum_engine_insert_event (e, DRUM_PAD_KICK, 0, 127, -1);
        drum_engine_toggle_play (e);
        rig.render (100);
        DrumEngine copy;
        std::memcpy (&copy, e, sizeof copy);
        EXPECT_EQ (drum_engine_load_pattern (e, c.data, c.size), 0);
        EXPECT_EQ (std::memcmp (&copy, e, sizeof copy), 0);
    }
    Rig rig;
    ASSERT_TRUE (rig.ok());
    EXPECT_EQ (drum_engine_check_pattern (good.data(), good.size()), DRUM_PATTERN_ACCEPTED);
    EXPECT_EQ (load (rig.e(), good), 1);  // the blob they were made from is fine
}

TEST (PatternBlobLoad, WhilePlayingEventAtPlayheadWaitsForNextPass)
{
    Rig rig;
    make_exact (rig);
    DrumEngine* e = rig.e();
    // Starts playback as well as recording, as the checks after the load rely on.
    drum_engine_toggle_record (e);
    rig.render (100 * kFramesPerTick);  // playhead exactly at 100
    const int32_t pass = e->loop_pass;

    const Bytes b = makeBlob (kExactTempo, 2,
                              { { 101, DRUM_PAD_SNARE, 127 }, { 100, DRUM_PAD_KICK, 127 } });  // click off, quantize on
    ASSERT_EQ (load (e, b), 1);
    // The transport is as it was.
    EXPECT_EQ (e->playing, 1);
    EXPECT_EQ (e->recording, 1);
    EXPECT_EQ (e->position, 100.0);
    EXPECT_EQ (e->loop_pass, pass);
    // The event at 100 is now index 0 and counts as already passed, so the next one due is index
    // 1, at tick 101.
    EXPECT_EQ (e->play_index, 1);

    const int64_t since = rig.frame();
    rig.render (kFramesPerLoop);
    // The playhead moves before each frame is mixed, so a tick lying n frames ahead sounds on
    // frame n - 1. The snare is one tick ahead; the kick, level with the playhead, waits a full
    // loop and lands on the last frame rendered.
    EXPECT_EQ (rig.frames_of (DRUM_PAD_SNARE, since), (std::vector<int64_t> { kFramesPerTick - 1 }));
    EXPECT_EQ (rig.frames_of (DRUM_PAD_KICK, since), (std::vector<int64_t> { kFramesPerLoop - 1 }));
}

TEST (PatternBlobLoad, ChangeCountWrapsThroughInt32Limit)
{
    Rig rig;
    ASSERT_TRUE (rig.ok());
    rig.e()->change_count = 0x7FFFFFFE;
    const Bytes b = makeBlob (100, 3, { { 0, 0, 1 }, { 1, 0, 1 } });
    ASSERT_EQ (load (rig.e(), b), 1);
    // Two events and the load add 3 to 0x7FFFFFFE, passing the largest int32 value. The comparison
    // is unsigned because the wrapped count is negative when read as signed.
    EXPECT_EQ ((uint32_t) rig.e()->change_count, 0x80000001u);
}
