// Pattern sequencer: insertion, bound searches, playback timing and gains,
// recording with skip marks, the step grid and the settings.

#include "sequencer_rig.h"

#include <cmath>
#include <limits>
#include <utility>

using namespace seqtest;

namespace
{

int event_starts (const Rig& rig, int pad) { return (int) rig.frames_of (pad).size(); }

}  // namespace

// ---------------------------------------------------------------------------
// Insertion and bound searches

TEST (SequencerInsert, FloorsTickIntoLoopAndKeepsEqualTicksInInsertionOrder)
{
    // Folding has to be a true floor modulo 768 rather than C's truncating remainder: -1 must land
    // on 767 and -2304 on 0, while 773 wraps to 5. Each call below feeds one of those cases or the
    // tie at tick 100.
    Rig rig;
    ASSERT_TRUE (rig.ok());
    DrumEngine* e = rig.e();
    drum_engine_insert_event (e, 3, 100, 90, 7);
    drum_engine_insert_event (e, 1, -1, 80, -1);        // 767
    drum_engine_insert_event (e, 2, 768 + 5, 70, -1);   // 5
    drum_engine_insert_event (e, 0, 100, 60, 9);        // after pad 3 at 100
    drum_engine_insert_event (e, 4, -768 * 3, 50, -1);  // 0
    drum_engine_insert_event (e, 5, 50, 40, 11);        // between, shifts marks up

    // Rows are in stored order. Pads 3 and 0 tie at tick 100 and stay in call order, although pad
    // 0 is the smaller number. The last insertion, at tick 50, goes in at index 2 and pushes the
    // two ties from indices 2 and 3 to 3 and 4, so marks 7 and 9 must move with them in the
    // parallel array event_skip_pass.
    const struct
    {
        int tick, pad, velocity, skip;
    } want[] = { { 0, 4, 50, -1 },  { 5, 2, 70, -1 },  { 50, 5, 40, 11 },
                 { 100, 3, 90, 7 }, { 100, 0, 60, 9 }, { 767, 1, 80, -1 } };
    ASSERT_EQ (e->event_count, 6);
    for (int i = 0; i < 6; ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_EQ (e->events[i].tick, want[i].tick);
        EXPECT_EQ (e->events[i].pad, want[i].pad);
        EXPECT_EQ (e->events[i].velocity, want[i].velocity);
        EXPECT_EQ (e->event_skip_pass[i], want[i].skip);
    }
    EXPECT_EQ (e->change_count, 6);
    EXPECT_EQ (e->play_index, 0);  // stopped
}

// An insertion has two ways to be dropped: the pad already has an event on the folded tick, or the
// pattern is at capacity. In both cases neither the events nor change_count may move.
TEST (SequencerInsert, DuplicateAndFullPatternAreDroppedWithoutTrace)
{
    Rig rig;
    ASSERT_TRUE (rig.ok());
    DrumEngine* e = rig.e();
    drum_engine_insert_event (e, 2, 48, 100, -1);
    // 816 folds to 48, so this is the same target as the first call. The stored velocity stays 100
    // and the mark 5 is discarded; a duplicate does not overwrite.
    drum_engine_insert_event (e, 2, 48 + 768, 20, 5);  // same pad and tick after folding
    EXPECT_EQ (e->event_count, 1);
    EXPECT_EQ (e->events[0].velocity, 100);
    EXPECT_EQ (e->change_count, 1);

    // The fill loops until event_count reaches the maximum, and its own call for pad 2, tick 48 is
    // dropped as a duplicate. The pattern therefore ends up with the same pads and ticks as a fill
    // from empty, and pad 9 has no events, so the next insertion can fail for lack of room alone.
    fill_pattern (e);
    ASSERT_EQ (e->event_count, DRUM_ENGINE_MAX_EVENTS);
    const int32_t before = e->change_count;
    drum_engine_insert_event (e, 9, 0, 127, -1);
    EXPECT_EQ (e->event_count, DRUM_ENGINE_MAX_EVENTS);
    EXPECT_EQ (e->change_count, before);
    EXPECT_EQ (drum_engine_step_mask (e, 9), 0);
}

// play_index is the next event to fire, so an insertion during playback has to recompute it from
// the playhead. With events at 10, 96 and 200 and the playhead at 96, two are passed and index 2
// is next. A lower bound would give 1 and fire the event at 96 late in this pass.
TEST (SequencerInsert, WhilePlayingPlayIndexIsUpperBoundOfPlayhead)
{
    Rig rig;
    make_exact (rig);
    DrumEngine* e = rig.e();
    drum_engine_start (e);
    rig.render (96 * kFramesPerTick);  // playhead exactly at 96
    ASSERT_EQ (e->position, 96.0);
    drum_engine_insert_event (e, 0, 10, 100, -1);
    drum_engine_insert_event (e, 1, 96, 100, -1);
    drum_engine_insert_event (e, 2, 200, 100, -1);
    EXPECT_EQ (e->play_index, 2);  // the event at exactly 96 counts as passed
}

// Compares both searches with a plain linear scan. Ticks come in pairs so that the two bounds
// differ on equal values: with n=9 and x=20, the lower bound is 4 and the upper bound is 6. Using
// i % 10 as the pad keeps the two events of a pair from being dropped as duplicates.
TEST (SequencerBounds, UpperAndLowerBoundAcrossUnrolledAndTailScans)
{
    // Event counts 0..9 cover the four-at-a-time part and every tail length.
    for (int n = 0; n <= 9; ++n)
    {
        Rig rig;
        ASSERT_TRUE (rig.ok());
        DrumEngine* e = rig.e();
        for (int i = 0; i < n; ++i)
            drum_engine_insert_event (e, i % 10, 10 * (i / 2), 100, -1);
        // ticks: 0,0,10,10,20,20,30,30,40
        for (double x : { -1.0, 0.0, 0.5, 10.0, 19.999, 20.0, 40.0, 1000.0 })
        {
            int upper = 0, lower = 0;
            for (int i = 0; i < n; ++i)
            {
                const double t = 10.0 * (i / 2);
                // Counts ticks less than or equal to x. Since ticks ascend, the last index that
                // passes gives the bound.
                if (! (t > x))
                    upper = i + 1;
                if (t < x)
                    lower = i + 1;
            }
            SCOPED_TRACE (testing::Message() << "n=" << n << " x=" << x);
            EXPECT_EQ (drum_engine_upper_bound (e, x), upper);
            EXPECT_EQ (drum_engine_lower_bound (e, x), lower);
        }
        // NaN is kept out of the scan above because its negated comparison would hold for every
        // tick and give n as the upper bound. The engine is required to return 0 from both
        // searches.
        const double nan = std::numeric_limits<double>::quiet_NaN();
        EXPECT_EQ (drum_engine_upper_bound (e, nan), 0);
        EXPECT_EQ (drum_engine_lower_bound (e, nan), 0);
    }
}

// ---------------------------------------------------------------------------
// Playback timing and gains

TEST (SequencerPlayback, IncrementAt120BpmAnd48kHzIsFourThousandthsOfATick)
{
    // 120 BPM at 96 ticks per beat is 192 ticks per second, and 192 / 48000 = 0.004. This
    // increment has no exact binary form, unlike the 1/64 of the exact rig.
    Rig rig (48000.0);
    ASSERT_TRUE (rig.ok());
    drum_engine_set_tempo (rig.e(), 120);
    EXPECT_DOUBLE_EQ (drum_engine_ticks_per_sample (rig.e()), 0.004);
    drum_engine_set_tempo (rig.e(), 40);
    EXPECT_DOUBLE_EQ (drum_engine_ticks_per_sample (rig.e()), 40.0 * 96.0 / 60.0 / 48000.0);
}

// Runs at an inexact increment on purpose, so that the accumulated rounding of the playhead is
// pinned down frame by frame. A change in how the position is advanced, such as multiplying a
// frame count instead of adding, can move these starts by a frame.
TEST (SequencerPlayback, EventsAndClicksFallOnTheirFramesOverTwoLoops)
{
    Rig rig (48000.0);
    ASSERT_TRUE (rig.ok());
    DrumEngine* e = rig.e();
    drum_engine_set_tempo (e, 120);
    drum_engine_insert_event (e, DRUM_PAD_KICK, 0, 127, -1);
    drum_engine_insert_event (e, DRUM_PAD_SNARE, 384, 127, -1);
    drum_engine_start (e);
    // The second wrap falls on frame 383999, so the ten extra frames bring in the first events and
    // the first click of a third pass.
    rig.render (2 * 192000 + 10);

    // Frames worked out by accumulating 0.004 in double precision, one
    // addition per frame, as the playhead does; ideal beats are every 24000
    // frames, the wrap after exactly 192000.
    const std::vector<std::pair<int64_t, int>> clicks = {
        { 0, 10 },      { 23999, 11 },  { 48000, 11 },  { 72000, 11 },  { 95999, 10 },  { 119999, 11 },
        { 143999, 11 }, { 167999, 11 }, { 191999, 10 }, { 215999, 11 }, { 239999, 11 }, { 263999, 11 },
        { 287999, 10 }, { 311999, 11 }, { 335999, 11 }, { 359999, 11 }, { 383999, 10 }
    };
    // Pads use samples 0 to 9, and the metronome uses 10 for the first beat of each group of four
    // and 11 for the rest, so the sample number separates clicks from events.
    std::vector<std::pair<int64_t, int>> got;
    for (const VoiceStart& s : rig.starts())
        if (s.sample >= 10)
            got.push_back ({ s.frame, s.sample });
    EXPECT_EQ (got, clicks);

    EXPECT_EQ (rig.frames_of (DRUM_PAD_KICK), (std::vector<int64_t> { 0, 191999, 383999 }));
    EXPECT_EQ (rig.frames_of (DRUM_PAD_SNARE), (std::vector<int64_t> { 95999, 287999 }));
    EXPECT_EQ (e->loop_pass, 3);  // the start and two wraps

    // In a frame holding both, the event takes the lower slot: it fired first.
    for (int64_t f : { int64_t (0), int64_t (95999), int64_t (191999) })
    {
        // Starting from -1 lets the assertions below tell a missing voice from one in slot 0.
        int event_slot = -1, click_slot = -1;
        for (const VoiceStart& s : rig.starts())
        {
            if (s.frame != f)
                continue;
            if (s.sample < 10)
                event_slot = s.slot;
            else
                click_slot = s.slot;
        }
        SCOPED_TRACE (f);
        ASSERT_GE (event_slot, 0);
        ASSERT_GE (click_slot, 0);
        EXPECT_LT (event_slot, click_slot);
    }
    // Hits are counted for events fired by the sequencer as well as for live ones: one at the
    // start and one at each of the two wraps.
    EXPECT_EQ (drum_engine_pad_hits (e, DRUM_PAD_KICK), 3);
}

// Velocity is clamped to 1..127 before the curve is applied. For 64 that gives (64 / 127)^1.3 *
// 0.9, about 0.369. Each case puts one event on tick 0, which fires in the first frame after the
// start.
TEST (SequencerPlayback, FiredEventGainFollowsStoredVelocity)
{
    // (v / 127)^1.3 * 0.9, computed separately in double precision.
    const struct
    {
        uint8_t stored;
        double gain;
    } cases[] = {
        { 0, 0.0016569052429950021 },  // 0 plays as 1
        { 1, 0.0016569052429950021 },
        { 64, 0.3692594669101058 },
        { 100, 0.6596258581639953 },
        { 127, 0.9 },
        { 128, 0.9 },  // 128..255 play as 127
        { 255, 0.9 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (int (c.stored));
        Rig rig;
        make_exact (rig);
        drum_engine_insert_event (rig.e(), DRUM_PAD_RIDE, 0, c.stored, -1);
        drum_engine_start (rig.e());
        rig.render (1);
        ASSERT_EQ (rig.starts().size(), 1u);
        EXPECT_EQ (rig.starts()[0].sample, DRUM_PAD_RIDE);
        // The voice holds its gain as a float while the expected value is a double, hence a
        // tolerance instead of equality.
        EXPECT_NEAR (rig.starts()[0].gain, c.gain, 1e-6);
    }
}

// Covers a whole pass plus the wrap with an empty pattern, where a click would be the one possible
// source of a voice.
TEST (SequencerPlayback, MetronomeOffFiresNoClicksAndStopFreezesPlayhead)
{
    Rig rig;
    make_exact (rig, /*click=*/false);
    DrumEngine* e = rig.e();
    drum_engine_start (e);
    // Ten frames beyond the loop leave the playhead at 10/64 of a tick. The final check for 0.0
    // therefore shows that stopping rewinds it, and that the 100 frames rendered afterwards do not
    // advance it.
    rig.render (kFramesPerLoop + 10);
    EXPECT_TRUE (rig.starts().empty());
    drum_engine_toggle_play (e);
    rig.render (100);
    EXPECT_EQ (e->position, 0.0);
}

// ---------------------------------------------------------------------------
// Recording

struct RecordCase
{
    const char* name;
    bool quantize;
    double position;      // reached by rendering from the start
    int tick;             // where the event lands
    int mark;             // -1 none, 0 this pass, 1 the pass the wrap opens
    int passes_to_sound;  // 1: first sounds in the next pass; 2: the one after
};

// Carries the parameter and nothing else; each instance builds its own rig, so no state passes
// between cases.
class SequencerRecordSkip : public testing::TestWithParam<RecordCase>
{};

// A recorded hit is heard at once as a live voice, and its event must not be heard again for the
// same stroke. If rounding puts the event ahead of the playhead, it carries the number of the pass
// in which it has to stay silent. If it lands at or behind the playhead, no mark is needed,
// because the playhead next meets it a pass later.
TEST_P (SequencerRecordSkip, RecordedHitSoundsLiveThenOnlyFromTheRightPass)
{
    const RecordCase& c = GetParam();
    Rig rig;
    make_exact (rig);
    DrumEngine* e = rig.e();
    drum_engine_set_quantize (e, c.quantize ? 1 : 0);
    // Arming from a stopped transport also starts it, which is why the render below moves the
    // playhead.
    drum_engine_toggle_record (e);
    // Every position in the table is a multiple of 1/64 tick, so the product is a whole number of
    // frames and the playhead can be compared exactly: 200.5 is 12832 frames.
    rig.render ((int64_t) (c.position * kFramesPerTick));
    ASSERT_EQ (e->position, c.position);
    // Read before the hit, since the expected mark is relative to the pass in which the hit was
    // played.
    const int32_t pass = e->loop_pass;

    drum_engine_hit (e, DRUM_PAD_CLAP, 90);
    ASSERT_EQ (e->event_count, 1);
    EXPECT_EQ (e->events[0].tick, c.tick);
    EXPECT_EQ (e->events[0].velocity, 90);
    EXPECT_EQ (e->event_skip_pass[0], c.mark < 0 ? -1 : pass + c.mark);

    const int64_t since = rig.frame();
    // Distance from the playhead to the event in frames, less one because frames are numbered from
    // 0. A hit at 110 landing on 120 gives (10 + 768) * 64 - 1 = 49791. A hit at 760 landing on 0
    // gives (-760 + 1536) * 64 - 1 = 49663.
    const int64_t sound = (int64_t) ((c.tick - c.position + 768.0 * c.passes_to_sound) * kFramesPerTick) - 1;
    // Rendering stops right after the expected frame. An event that ignored its mark would fire
    // earlier and show up as an extra entry in the list.
    rig.render (sound + 1);
    // The live voice sounds in the very next frame, the event exactly once.
    EXPECT_EQ (rig.frames_of (DRUM_PAD_CLAP, since), (std::vector<int64_t> { 0, sound }));
}

INSTANTIATE_TEST_SUITE_P (Cases, SequencerRecordSkip,
                          testing::Values (RecordCase { "QuantizedBehind100", true, 100.0, 96, -1, 1 },
                                           RecordCase { "QuantizedAhead110", true, 110.0, 120, 0, 1 },
                                           RecordCase { "UnquantizedHalfUp200_5", false, 200.5, 201, 0, 1 },
                                           RecordCase { "QuantizedWrap760", true, 760.0, 0, 1, 2 },
                                           RecordCase { "UnquantizedWrap767_5", false, 767.5, 0, 1, 2 },
                                           RecordCase { "UnquantizedOnTick300", false, 300.0, 300, -1, 1 }),
                          [] (const testing::TestParamInfo<RecordCase>& info) {
                              // GoogleTest accepts letters, digits and underscores in these
                              // suffixes, which is why the fractional positions are written as
                              // 200_5 and 767_5.
                              return std::string (info.param.name);
                          });

TEST (SequencerRecord, UnquantizedJustBelowHalfRoundsDownWithoutMark)
{
    Rig rig;
    make_exact (rig);
    DrumEngine* e = rig.e();
    drum_engine_set_quantize (e, 0);
    // 200.4 is not a multiple of 1/64, so rendering cannot reach it at this rate. The sync takes
    // the position in beats, and dividing by 96 converts from ticks. The rounding in that
    // conversion is the reason for the tolerance below.
    drum_engine_sync_transport (e, 1, 200.4 / 96.0, kExactTempo);  // playhead at 200.4
    drum_engine_toggle_record (e);
    ASSERT_NEAR (e->position, 200.4, 1e-9);
    drum_engine_hit (e, DRUM_PAD_KICK, 0);
    ASSERT_EQ (e->event_count, 1);
    EXPECT_EQ (e->events[0].tick, 200);
    EXPECT_EQ (e->events[0].velocity, 1);  // clamped live velocity is what is stored
    // Tick 200 lies behind the playhead at 200.4, so the event cannot sound again in this pass.
    EXPECT_EQ (e->event_skip_pass[0], -1);
}

// The mark names a pass number, not a wrap. The hit at 760 snaps to 768, which is tick 0 of the
// next pass, and is marked with the current pass plus one. Stopping and starting also raises
// loop_pass by one, so the restart has to honour the mark just as a wrap would.
TEST (SequencerRecord, StopAndRestartOpensExactlyTheMarkedPass)
{
    Rig rig;
    make_exact (rig);
    DrumEngine* e = rig.e();
    drum_engine_toggle_record (e);
    rig.render (760 * kFramesPerTick);
    drum_engine_hit (e, DRUM_PAD_SNARE, 127);  // lands on tick 0 of the next pass
    drum_engine_toggle_play (e);               // stop before the wrap
    drum_engine_toggle_play (e);               // the start opens the marked pass
    const int64_t since = rig.frame();
    // Exactly one loop, so the last frame rendered is the wrap. Without the mark, frame 0 would
    // hold two snare starts: the live voice and the event on tick 0.
    rig.render (kFramesPerLoop);
    // Frame 0: only the live voice; the event first sounds after the next wrap.
    EXPECT_EQ (rig.frames_of (DRUM_PAD_SNARE, since), (std::vector<int64_t> { 0, kFramesPerLoop - 1 }));
}

// Both playheads, 100 and 105, snap to tick 96, so the second hit meets an existing event. It is
// heard and counted as a hit, but the first velocity stays and change_count moves once.
TEST (SequencerRecord, TwoHitsOnOneTargetGiveOneEventAndOneChange)
{
    Rig rig;
    make_exact (rig);
    DrumEngine* e = rig.e();
    drum_engine_toggle_record (e);
    rig.render (100 * kFramesPerTick);
    const int32_t before = e->change_count;
    drum_engine_hit (e, DRUM_PAD_KICK, 100);
    rig.render (5 * kFramesPerTick);  // 105 still snaps to 96
    drum_engine_hit (e, DRUM_PAD_KICK, 50);
    EXPECT_EQ (e->event_count, 1);
    EXPECT_EQ (e->events[0].velocity, 100);
    EXPECT_EQ (e->change_count, before + 1);
    EXPECT_EQ (drum_engine_pad_hits (e, DRUM_PAD_KICK), 2);  // both sounded
}

TEST (SequencerRecord, FullPatternStillSoundsButStoresNothing)
{
    Rig rig;
    make_exact (rig);
    DrumEngine* e = rig.e();
    fill_pattern (e);
    drum_engine_toggle_record (e);
    // Taken after arming, so that whatever the fill and the transport did to the counter stays out
    // of the comparison.
    const int32_t before = e->change_count;
    // The fill leaves this pad without events, so the event is refused for lack of room and not as
    // a duplicate.
    drum_engine_hit (e, DRUM_PAD_CRASH, 127);
    EXPECT_EQ (e->event_count, DRUM_ENGINE_MAX_EVENTS);
    EXPECT_EQ (e->change_count, before);
    EXPECT_EQ (drum_engine_step_mask (e, DRUM_PAD_CRASH), 0);
    EXPECT_EQ (drum_engine_pad_hits (e, DRUM_PAD_CRASH), 1);
}

// Sounding a pad and writing it to the pattern are separate steps: a hit on a running but unarmed
// transport starts a voice and leaves the pattern and change_count alone.
TEST (SequencerRecord, HitWhilePlayingWithoutRecordingOnlySounds)
{
    Rig rig;
    make_exact (rig);
    DrumEngine* e = rig.e();
    drum_engine_toggle_play (e);
    rig.render (1000);
    const int32_t before = e->change_count;
    drum_engine_hit (e, DRUM_PAD_LOW_TOM, 127);
    EXPECT_EQ (e->event_count, 0);
    EXPECT_EQ (e->change_count, before);
    EXPECT_EQ (drum_engine_pad_hits (e, DRUM_PAD_LOW_TOM), 1);

    // Armed but stopped cannot happen through the controls; the recording
    // step still refuses to write without a running transport.
    e->playing = 0;
    e->recording = 1;
    drum_engine_record_hit (e, DRUM_PAD_LOW_TOM, 127);
    EXPECT_EQ (e->event_count, 0);
}

// ---------------------------------------------------------------------------
// Step grid

TEST (SequencerSteps, StepOfTickRoundsToNearestStepAndWraps)
{
    const struct
    {
        int tick;
        int step;
    } cases[] = {
        { 0, 0 },  { 11, 0 },   { 12, 1 },   { 36, 2 },  { 50, 2 },  { 59, 2 },
        { 60, 3 }, { 743, 31 }, { 755, 31 }, { 756, 0 }, { 760, 0 }, { 767, 0 },
    };
    // A new engine for each tick leaves exactly one bit in the mask. The expected step is (tick +
    // 12) / 24 modulo 32: 59 gives 2, 60 gives 3, and 756 gives 32, which wraps to 0.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.tick);
        Rig rig;
        ASSERT_TRUE (rig.ok());
        drum_engine_insert_event (rig.e(), DRUM_PAD_SNARE, c.tick, 100, -1);
        // Step 31 uses the top bit, so the mask is compared as unsigned to avoid a negative value.
        EXPECT_EQ ((uint32_t) drum_engine_step_mask (rig.e(), DRUM_PAD_SNARE), 1u << c.step);
        EXPECT_EQ (drum_engine_step_mask (rig.e(), DRUM_PAD_KICK), 0);
    }
}

TEST (SequencerSteps, MaskCombinesEventsOfOnePadOnly)
{
    Rig rig;
    ASSERT_TRUE (rig.ok());
    DrumEngine* e = rig.e();
    for (int tick : { 0, 24, 36, 744 })
        drum_engine_insert_event (e, DRUM_PAD_RIDE, tick, 100, -1);
    drum_engine_insert_event (e, DRUM_PAD_CLAP, 96, 100, -1);
    // Ticks 0, 24, 36 and 744 are steps 0, 1, 2 and 31. Tick 36 lies halfway between steps 1 and 2
    // and goes up.
    EXPECT_EQ ((uint32_t) drum_engine_step_mask (e, DRUM_PAD_RIDE), 0x80000007u);
    EXPECT_EQ ((uint32_t) drum_engine_step_mask (e, DRUM_PAD_CLAP), 0x10u);
    EXPECT_EQ (drum_engine_step_mask (e, -1), 0);
    EXPECT_EQ (drum_engine_step_mask (e, 10), 0);
}

// Step 2 owns ticks 36 to 59. The kicks at 36 and 50 are therefore both removed, while the snare
// at 40 belongs to another pad and the kick at 60 to step 3.
TEST (SequencerSteps, ToggleRemovesEveryEventOnTheStepThenInsertsOnTheGrid)
{
    Rig rig;
    ASSERT_TRUE (rig.ok());
    DrumEngine* e = rig.e();
    drum_engine_insert_event (e, DRUM_PAD_KICK, 36, 100, -1);
    drum_engine_insert_event (e, DRUM_PAD_SNARE, 40, 100, -1);
    drum_engine_insert_event (e, DRUM_PAD_KICK, 50, 100, -1);
    drum_engine_insert_event (e, DRUM_PAD_KICK, 60, 100, 4);
    const int32_t before = e->change_count;

    drum_engine_toggle_step (e, DRUM_PAD_KICK, 2);
    ASSERT_EQ (e->event_count, 2);
    EXPECT_EQ (e->change_count, before + 2);  // one per removal
    EXPECT_EQ (e->events[0].tick, 40);
    EXPECT_EQ (e->events[1].tick, 60);
    EXPECT_EQ (e->event_skip_pass[1], 4);                    // marks move with their events
    EXPECT_EQ (drum_engine_pad_hits (e, DRUM_PAD_KICK), 0);  // removal is silent

    // The step now has no kick, so the same call inserts one at 2 * 24 = 48 with full velocity and
    // no mark. Toggling twice does not bring back the off-grid ticks.
    drum_engine_toggle_step (e, DRUM_PAD_KICK, 2);
    ASSERT_EQ (e->event_count, 3);
    EXPECT_EQ (e->change_count, before + 3);
    EXPECT_EQ (e->events[0].tick, 40);
    EXPECT_EQ (e->events[1].tick, 48);
    EXPECT_EQ (e->events[1].pad, DRUM_PAD_KICK);
    EXPECT_EQ (e->events[1].velocity, 127);
    EXPECT_EQ (e->event_skip_pass[1], -1);
}

// The audition does not depend on the insertion succeeding. Its gain is 1.0, above the 0.9 that a
// fired event reaches at full velocity.
TEST (SequencerSteps, AuditionWhileStoppedAtFullGainEvenWhenPatternIsFull)
{
    for (bool full : { false, true })
    {
        SCOPED_TRACE (full);
        Rig rig;
        ASSERT_TRUE (rig.ok());
        DrumEngine* e = rig.e();
        if (full)
            fill_pattern (e);
        const int count = e->event_count;
        drum_engine_toggle_step (e, DRUM_PAD_CRASH, 3);  // no crash events in the full pattern
        EXPECT_EQ (e->event_count, full ? count : count + 1);
        int sounding = 0;
        // The voices are read directly because nothing has been rendered yet: the rig logs a voice
        // after its first frame, and here the frame counter is still 0.
        for (const DrumVoice& v : e->voices)
        {
            if (! v.active)
                continue;
            ++sounding;
            EXPECT_EQ (v.sample, DRUM_PAD_CRASH);
            EXPECT_EQ (v.gain, 1.0f);
            EXPECT_EQ (v.frame, 0);
        }
        EXPECT_EQ (sounding, 1);
    }
}

// While playing there is no audition, so a start at relative frame 0 would be an error. The step
// ahead sounds after 24 ticks, the one behind after 768 - 96 + 48 = 720, and the one under the
// playhead counts as passed and waits a full loop.
TEST (SequencerSteps, WhilePlayingNewStepWaitsForThePlayhead)
{
    Rig rig;
    make_exact (rig);
    DrumEngine* e = rig.e();
    drum_engine_start (e);
    rig.render (96 * kFramesPerTick);                   // playhead exactly at 96
    drum_engine_toggle_step (e, DRUM_PAD_HIGH_TOM, 4);  // tick 96: under the playhead
    drum_engine_toggle_step (e, DRUM_PAD_MID_TOM, 5);   // tick 120: ahead
    drum_engine_toggle_step (e, DRUM_PAD_LOW_TOM, 2);   // tick 48: behind
    const int64_t since = rig.frame();
    rig.render (kFramesPerLoop);
    EXPECT_EQ (rig.frames_of (DRUM_PAD_HIGH_TOM, since), (std::vector<int64_t> { 768 * kFramesPerTick - 1 }));
    EXPECT_EQ (rig.frames_of (DRUM_PAD_MID_TOM, since), (std::vector<int64_t> { 24 * kFramesPerTick - 1 }));
    EXPECT_EQ (rig.frames_of (DRUM_PAD_LOW_TOM, since),
               (std::vector<int64_t> { (768 - 96 + 48) * kFramesPerTick - 1 }));
}

// Removing an event below play_index shifts the later ones down, so the index has to follow. If it
// stayed at 1 here, the snare, now at index 0, would be taken as already played and missed in this
// pass.
TEST (SequencerSteps, RemovalBehindPlayheadKeepsLaterEventsDueInThisPass)
{
    Rig rig;
    make_exact (rig);
    DrumEngine* e = rig.e();
    drum_engine_insert_event (e, DRUM_PAD_KICK, 10, 127, -1);
    drum_engine_insert_event (e, DRUM_PAD_SNARE, 200, 127, -1);
    drum_engine_start (e);
    rig.render (100 * kFramesPerTick);
    ASSERT_EQ (e->play_index, 1);
    drum_engine_toggle_step (e, DRUM_PAD_KICK, 0);  // removes tick 10, behind the playhead
    EXPECT_EQ (e->play_index, 0);
    const int64_t since = rig.frame();
    rig.render (100 * kFramesPerTick);
    EXPECT_EQ (rig.frames_of (DRUM_PAD_SNARE, since), (std::vector<int64_t> { 100 * kFramesPerTick - 1 }));
}

// Values just outside each range, -1 and 10 for pads and -1 and 32 for steps, must leave the
// pattern, the change counter and the voices untouched.
TEST (SequencerSteps, OutOfRangePadOrStepIsIgnored)
{
    const std::pair<int, int> cases[] = { { -1, 0 }, { 10, 0 }, { 0, -1 }, { 0, 32 }, { 1000, 1000 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.first << "," << c.second);
        Rig rig;
        ASSERT_TRUE (rig.ok());
        drum_engine_toggle_step (rig.e(), c.first, c.second);
        EXPECT_EQ (rig.e()->event_count, 0);
        EXPECT_EQ (rig.e()->change_count, 0);
        for (const DrumVoice& v : rig.e()->voices)
            EXPECT_EQ (v.active, 0);
    }
}

// ---------------------------------------------------------------------------
// Settings

TEST (SequencerSettings, OwnTempoClampsAndCountsOnlyRealChanges)
{
    const struct
    {
        int request;
        double stored;
        int delta;
    } cases[] = {
        { 100, 100.0, 0 },  // same as the creation tempo
        { 300, 240.0, 1 }, { 10, 40.0, 1 }, { -5, 40.0, 1 }, { 40, 40.0, 1 }, { 240, 240.0, 1 }, { 133, 133.0, 1 },
    };
    // Requests are clamped to 40..240 first. Each case needs a new engine because the count
    // depends on the tempo before the call, which is 100 at creation.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.request);
        Rig rig;
        ASSERT_TRUE (rig.ok());
        drum_engine_set_tempo (rig.e(), c.request);
        EXPECT_EQ (rig.e()->tempo_bpm, c.stored);
        EXPECT_EQ (rig.e()->change_count, c.delta);
    }

    Rig rig;
    ASSERT_TRUE (rig.ok());
    // The sync itself does not add to change_count. The stored 120.4 must then differ from a
    // request for 120; comparing rounded tempos would lose the change and keep the fraction.
    drum_engine_sync_transport (rig.e(), 0, 0.0, 120.4);  // host leaves a fraction
    drum_engine_set_tempo (rig.e(), 120);
    EXPECT_EQ (rig.e()->tempo_bpm, 120.0);
    EXPECT_EQ (rig.e()->change_count, 1);
    // 500 is clamped to 240 and counts as a change; the following request for 240 then equals the
    // stored tempo and does not.
    drum_engine_set_tempo (rig.e(), 500);
    drum_engine_set_tempo (rig.e(), 240);
    EXPECT_EQ (rig.e()->change_count, 2);
}

// Both settings are on at creation. Input is reduced to 0 or 1 before it is compared, so 5 against
// a stored 1 is no change and the fields hold nothing but 0 or 1.
TEST (SequencerSettings, ClickAndQuantizeTakeAnyNonZeroAndCountChangesOnly)
{
    Rig rig;
    ASSERT_TRUE (rig.ok());
    DrumEngine* e = rig.e();
    drum_engine_set_click (e, 5);  // already on
    drum_engine_set_quantize (e, -1);
    EXPECT_EQ (e->change_count, 0);
    EXPECT_EQ (e->click_on, 1);
    EXPECT_EQ (e->quantize_on, 1);
    drum_engine_set_click (e, 0);
    drum_engine_set_click (e, 0);
    drum_engine_set_quantize (e, 0);
    EXPECT_EQ (e->click_on, 0);
    EXPECT_EQ (e->quantize_on, 0);
    EXPECT_EQ (e->change_count, 2);
    drum_engine_set_quantize (e, 7);
    EXPECT_EQ (e->quantize_on, 1);
    EXPECT_EQ (e->change_count, 3);
}

// Both counters must go from the largest to the smallest value. Signed overflow is undefined in C
// and C++, so a plain signed increment would not guarantee this.
TEST (SequencerSettings, ChangeCountWrapsThroughInt32Limit)
{
    Rig rig;
    ASSERT_TRUE (rig.ok());
    DrumEngine* e = rig.e();
    e->change_count = std::numeric_limits<int32_t>::max();
    // Clearing counts as a change even though the pattern is already empty, which makes it a
    // simple way to advance the counter by one.
    drum_engine_clear (e);
    EXPECT_EQ (e->change_count, std::numeric_limits<int32_t>::min());

    e->loop_pass = std::numeric_limits<int32_t>::max();
    drum_engine_start (e);
    EXPECT_EQ (e->loop_pass, std::numeric_limits<int32_t>::min());
}
