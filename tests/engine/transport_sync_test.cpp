// Transport: the state machine of the engine's own controls and the host
// follower (start position, folding, drift, stop, tempo).

#include "sequencer_rig.h"

#include <cmath>
#include <limits>

using namespace seqtest;

namespace
{

// The engine has no such field; these three values are read out of its playing and recording flags
// by state_of, so a table row can name one state instead of two flags.
enum class State
{
    Stopped,
    Playing,
    Recording
};

// The playing flag is tested first, so the recording flag counts just while the transport runs. A
// stopped engine reads as Stopped whatever its recording flag holds.
State state_of (const DrumEngine* e)
{
    if (! e->playing)
        return State::Stopped;
    return e->recording ? State::Recording : State::Playing;
}

const char* name_of (State s)
{
    switch (s)
    {
        case State::Stopped: return "Stopped";
        case State::Playing: return "Playing";
        case State::Recording: return "Recording";
    }
    // Reached just for a value outside the enum. The switch has no default, so a compiler that
    // warns about unhandled enumerators can point here when a state is added.
    return "?";
}

std::vector<int64_t> click_frames (const Rig& rig, int sample, int64_t since) { return rig.frames_of (sample, since); }

}  // namespace

// ---------------------------------------------------------------------------
// State machine

enum class Action
{
    TogglePlay,
    ToggleRecord,
    Clear,
    Start,
    HostStart,
    HostStop
};

// One row of the state table: the state to set up, the action to apply, and what must hold right
// afterwards. The two deltas are measured from the end of the setup, not from a fresh engine.
struct Transition
{
    State from;
    Action action;
    State to;
    int change_delta;
    int pass_delta;
    double position;  // playhead right after the action
};

// Every playing setup has rendered 1000 frames, so its playhead is at 1000/64.
constexpr double kSetupPosition = 1000.0 / kFramesPerTick;
// 2.0 quarter notes * 96 ticks = 192. This differs from both 0 and the setup playhead of 15.625,
// so a host start that failed to move the playhead would show.
constexpr double kHostQn = 2.0;  // tick 192

class TransportStateMachine : public testing::TestWithParam<Transition>
{};

// Brings a fresh engine into the row's from state, notes its counters, applies one action, then
// compares state, counters, playhead and pattern with the row.
TEST_P (TransportStateMachine, TransitionGivesStateAndChangeCount)
{
    const Transition& t = GetParam();
    Rig rig;
    make_exact (rig);
    DrumEngine* e = rig.e();
    // Gives Clear something to remove. Tick 500 lies far beyond the 15.625 ticks the setup
    // renders.
    drum_engine_insert_event (e, DRUM_PAD_KICK, 500, 100, -1);
    if (t.from != State::Stopped)
    {
        // Recording is entered straight from Stopped, since toggling record also starts the
        // transport; toggling play first would add a step to the setup.
        if (t.from == State::Recording)
            drum_engine_toggle_record (e);
        else
            drum_engine_toggle_play (e);
        rig.render (1000);
    }
    ASSERT_EQ (state_of (e), t.from);
    // Taken after the setup, because toggling record has itself raised the change count by then
    // and would spoil the delta.
    const int32_t changes = e->change_count;
    const int32_t pass = e->loop_pass;

    switch (t.action)
    {
        case Action::TogglePlay: drum_engine_toggle_play (e); break;
        case Action::ToggleRecord: drum_engine_toggle_record (e); break;
        case Action::Clear: drum_engine_clear (e); break;
        case Action::Start: drum_engine_start (e); break;
        case Action::HostStart: drum_engine_sync_transport (e, 1, kHostQn, 0.0); break;
        case Action::HostStop:
            // The host plays for a block (from Stopped: the user stops the
            // engine within it), then stops.
            drum_engine_sync_transport (e, 1, kHostQn, 0.0);
            // The closing sync then reports a host stop to an engine that is already stopped,
            // which must add no change and leave the playhead at 0.
            if (t.from == State::Stopped)
                drum_engine_toggle_play (e);
            drum_engine_sync_transport (e, 0, 0.0, 0.0);
            break;
    }

    // Comparing names as strings makes a failure print the state in words and compares the text,
    // not the pointers.
    EXPECT_EQ (name_of (state_of (e)), std::string (name_of (t.to)));
    // The subtraction is done unsigned, so a counter that wraps past its largest value still gives
    // the right small difference without signed overflow.
    EXPECT_EQ ((int32_t) ((uint32_t) e->change_count - (uint32_t) changes), t.change_delta);
    // The HostStop action begins with a host start, which may open a pass of its own, so the delta
    // would not describe the stop. The 0 in those rows is not compared.
    if (t.action != Action::HostStop)
        EXPECT_EQ (e->loop_pass - pass, t.pass_delta);
    EXPECT_EQ (e->position, t.position);
    if (t.action == Action::Clear)
        EXPECT_EQ (e->event_count, 0);
    else
        EXPECT_EQ (e->event_count, 1);
    // A stopped engine must have its event cursor back at the first event, or the next start from
    // the top would skip events.
    if (! e->playing)
        EXPECT_EQ (e->play_index, 0);
}

// The change count moves when recording goes on or off and when the pattern is cleared, not on
// plain starts and stops. Clear while recording does both at once yet counts 1, and playback goes
// on from 15.625. Start on a running engine changes nothing, while a host start on one moves it to
// 192 and opens a new pass.
INSTANTIATE_TEST_SUITE_P (
    Rows, TransportStateMachine,
    testing::Values (Transition { State::Stopped, Action::TogglePlay, State::Playing, 0, 1, 0.0 },
                     Transition { State::Stopped, Action::ToggleRecord, State::Recording, 1, 1, 0.0 },
                     Transition { State::Stopped, Action::Clear, State::Stopped, 1, 0, 0.0 },
                     Transition { State::Stopped, Action::Start, State::Playing, 0, 1, 0.0 },
                     Transition { State::Stopped, Action::HostStart, State::Playing, 0, 1, 192.0 },
                     Transition { State::Stopped, Action::HostStop, State::Stopped, 0, 0, 0.0 },
                     Transition { State::Playing, Action::TogglePlay, State::Stopped, 0, 0, 0.0 },
                     Transition { State::Playing, Action::ToggleRecord, State::Recording, 1, 0, kSetupPosition },
                     Transition { State::Playing, Action::Clear, State::Playing, 1, 0, kSetupPosition },
                     Transition { State::Playing, Action::Start, State::Playing, 0, 0, kSetupPosition },
                     Transition { State::Playing, Action::HostStart, State::Playing, 0, 1, 192.0 },
                     Transition { State::Playing, Action::HostStop, State::Stopped, 0, 0, 0.0 },
                     Transition { State::Recording, Action::TogglePlay, State::Stopped, 1, 0, 0.0 },
                     Transition { State::Recording, Action::ToggleRecord, State::Playing, 1, 0, kSetupPosition },
                     Transition { State::Recording, Action::Clear, State::Playing, 1, 0, kSetupPosition },
                     Transition { State::Recording, Action::Start, State::Recording, 0, 0, kSetupPosition },
                     Transition { State::Recording, Action::HostStart, State::Recording, 0, 1, 192.0 },
                     Transition { State::Recording, Action::HostStop, State::Stopped, 1, 0, 0.0 }));

// A start exactly on tick 0 must not lose what is due there. The click waits in beat_pending until
// the first rendered frame, which sounds it together with the event.
TEST (Transport, StartFromStoppedFiresTickZeroAndAccentInFirstFrame)
{
    Rig rig;
    make_exact (rig, /*click=*/true);
    DrumEngine* e = rig.e();
    drum_engine_insert_event (e, DRUM_PAD_SNARE, 0, 127, -1);
    drum_engine_toggle_record (e);
    EXPECT_EQ (e->beat_pending, 1);
    rig.render (1);
    EXPECT_EQ (rig.frames_of (DRUM_PAD_SNARE), (std::vector<int64_t> { 0 }));
    EXPECT_EQ (rig.frames_of (DRUM_SAMPLE_ACCENT_CLICK), (std::vector<int64_t> { 0 }));
    EXPECT_EQ (e->beat_pending, 0);
}

// ---------------------------------------------------------------------------
// Host follower

TEST (HostSync, StartOnOrOffABeatClicksAccordingly)
{
    // At 2.5 quarter notes the playhead is at tick 240 and the next beat at 288. That is 48 * 64 =
    // 3072 frames away, and the click falls in the last of them, index 3071. A start on a beat
    // clicks in frame 0, with the accent at 384 and the plain click at 96.
    const struct
    {
        double qn;
        double tick;
        int64_t first_click;
        int sample;
    } cases[] = {
        { 2.5, 240.0, (288 - 240) * kFramesPerTick - 1, DRUM_SAMPLE_PLAIN_CLICK },
        { 4.0, 384.0, 0, DRUM_SAMPLE_ACCENT_CLICK },
        { 1.0, 96.0, 0, DRUM_SAMPLE_PLAIN_CLICK },
        { -1.5, 624.0, (672 - 624) * kFramesPerTick - 1, DRUM_SAMPLE_PLAIN_CLICK },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.qn);
        Rig rig;
        make_exact (rig, /*click=*/true);
        DrumEngine* e = rig.e();
        drum_engine_sync_transport (e, 1, c.qn, kExactTempo);
        EXPECT_EQ (e->playing, 1);
        EXPECT_EQ (e->position, c.tick);
        EXPECT_EQ (e->loop_pass, 1);
        // Exactly the 48 ticks to the next beat in the off-beat cases; one frame fewer would miss
        // their click.
        rig.render (48 * kFramesPerTick);
        ASSERT_FALSE (rig.starts().empty());
        EXPECT_EQ (rig.starts()[0].frame, c.first_click);
        EXPECT_EQ (rig.starts()[0].sample, c.sample);
    }
}

// The tick is the quarter note * 96, wrapped into 0 up to but not including 768. 17.25 gives 1656,
// less two loops is 120; -100.25 gives -9624, plus thirteen loops is 360.
TEST (HostSync, HostPositionFoldsIntoTheLoop)
{
    const struct
    {
        double qn;
        double tick;
    } cases[] = {
        { -0.5, 720.0 },  { 8.0, 0.0 },       { 9.0, 96.0 },    { -8.0, 0.0 },
        { 17.25, 120.0 }, { -100.25, 360.0 }, { 7.99, 767.04 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.qn);
        Rig rig;
        ASSERT_TRUE (rig.ok());
        drum_engine_sync_transport (rig.e(), 1, c.qn, 0.0);
        EXPECT_NEAR (rig.e()->position, c.tick, 1e-9);
    }
}

// The playhead must stay below 768, so a fold that rounds up to the loop length has to become 0.
// The event on tick 0 shows that playback really starts there, not just that the field reads 0.
TEST (HostSync, UnusableHostPositionKeepsPlayheadInsideLoop)
{
    // A hair below zero folds to 768.0 in double arithmetic; NaN and
    // infinities have no place in the loop at all. All start at the top.
    const double cases[] = { -1e-18, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity() };
    for (double qn : cases)
    {
        SCOPED_TRACE (qn);
        Rig rig;
        make_exact (rig);
        DrumEngine* e = rig.e();
        drum_engine_insert_event (e, DRUM_PAD_KICK, 0, 127, -1);
        drum_engine_sync_transport (e, 1, qn, kExactTempo);
        EXPECT_EQ (e->position, 0.0);
        EXPECT_EQ (e->playing, 1);
        rig.render (1);
        EXPECT_EQ (rig.frames_of (DRUM_PAD_KICK), (std::vector<int64_t> { 0 }));
    }
}

// Drift is measured the short way round the loop. From 767.5 to 768.2 the host folds to 0.2, a
// plain difference of -767.3 but a real one of +0.7, so the playhead stays. Exactly one tick is
// still tolerated.
TEST (HostSync, DriftOverOneTickJumpsFoldedAcrossLoopEnd)
{
    const struct
    {
        double engine;
        double host;
        bool jump;
    } cases[] = {
        // clang-format off
        { 100.0, 101.0, false },  // exactly 1 tick
        { 100.0, 101.5, true },
        { 100.0, 99.0, false },
        { 100.0, 98.9, true },
        { 767.5, 768.2, false },  // host just past the wrap: +0.7
        { 767.5, 768.6, true },   // +1.1
        { 0.2, 767.5, false },    // -0.7 the other way round
        { 0.0, 384.0, true },     // half a loop either way
        // clang-format on
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.engine << " -> " << c.host);
        Rig rig;
        ASSERT_TRUE (rig.ok());
        DrumEngine* e = rig.e();
        // This first sync starts the engine at the wanted tick. The second finds the host already
        // playing, so it goes through the drift check instead of another start.
        drum_engine_sync_transport (e, 1, c.engine / 96.0, 0.0);
        ASSERT_EQ (e->position, c.engine);
        const int32_t pass = e->loop_pass;
        drum_engine_sync_transport (e, 1, c.host / 96.0, 0.0);
        // Plain fmod is enough because no host position in the table is negative; 768.6 becomes
        // 0.6.
        const double folded = std::fmod (c.host, 768.0);
        if (c.jump)
            EXPECT_NEAR (e->position, folded, 1e-9);
        else
            EXPECT_EQ (e->position, c.engine);
        EXPECT_EQ (e->loop_pass, pass);  // a jump is not a new pass
        EXPECT_EQ (e->change_count, 0);
    }
}

// The click armed at tick 96 belongs to a beat the playhead has left. If it survived the jump to
// 300, which is not on a beat, it would sound in the wrong place.
TEST (HostSync, JumpFiresEventAtNewPositionAndDropsPendingClick)
{
    Rig rig;
    make_exact (rig, /*click=*/true);
    DrumEngine* e = rig.e();
    drum_engine_insert_event (e, DRUM_PAD_CLAP, 300, 127, -1);
    drum_engine_sync_transport (e, 1, 1.0, kExactTempo);  // on a beat: click pending
    ASSERT_EQ (e->beat_pending, 1);
    drum_engine_sync_transport (e, 1, 300.0 / 96.0, kExactTempo);
    EXPECT_EQ (e->beat_pending, 0);
    EXPECT_EQ (e->play_index, 0);  // lower bound: the event at 300 is still due
    rig.render (1);
    EXPECT_EQ (rig.frames_of (DRUM_PAD_CLAP), (std::vector<int64_t> { 0 }));
    EXPECT_TRUE (click_frames (rig, DRUM_SAMPLE_PLAIN_CLICK, 0).empty());
    EXPECT_TRUE (click_frames (rig, DRUM_SAMPLE_ACCENT_CLICK, 0).empty());
}

// An event on the starting tick is due at once, while one a tick earlier has to wait for the wrap,
// 767 ticks later.
TEST (HostSync, StartExactlyOnEventFiresItInFirstFrame)
{
    Rig rig;
    make_exact (rig);
    DrumEngine* e = rig.e();
    drum_engine_insert_event (e, DRUM_PAD_RIDE, 96, 127, -1);
    drum_engine_insert_event (e, DRUM_PAD_CRASH, 95, 127, -1);
    drum_engine_sync_transport (e, 1, 1.0, kExactTempo);
    // One frame short of a full loop, so the ride at tick 96 does not come round a second time.
    rig.render (kFramesPerLoop - 1);
    EXPECT_EQ (rig.frames_of (DRUM_PAD_RIDE), (std::vector<int64_t> { 0 }));
    EXPECT_EQ (rig.frames_of (DRUM_PAD_CRASH), (std::vector<int64_t> { (768 - 1) * kFramesPerTick - 1 }));
}

// The position sent with a stop is ignored: the playhead goes to 0, not to tick 288. The change
// count rises by one because recording ended.
TEST (HostSync, HostStopEndsRecordingAndRewinds)
{
    Rig rig;
    make_exact (rig);
    DrumEngine* e = rig.e();
    drum_engine_insert_event (e, DRUM_PAD_KICK, 10, 127, -1);
    drum_engine_sync_transport (e, 1, 0.5, kExactTempo);
    drum_engine_toggle_record (e);
    rig.render (2000);
    const int32_t before = e->change_count;
    drum_engine_sync_transport (e, 0, 3.0, kExactTempo);
    EXPECT_EQ (e->playing, 0);
    EXPECT_EQ (e->recording, 0);
    EXPECT_EQ (e->position, 0.0);
    EXPECT_EQ (e->play_index, 0);
    // With this cleared, later syncs from a standing host are no longer a stop, so they leave a
    // transport the user starts alone.
    EXPECT_EQ (e->host_was_playing, 0);
    EXPECT_EQ (e->change_count, before + 1);

    // From now on the host stands still and the engine's own controls rule.
    drum_engine_toggle_play (e);
    rig.render (100);
    const double position = e->position;
    drum_engine_sync_transport (e, 0, 3.0, kExactTempo);
    EXPECT_EQ (e->playing, 1);
    EXPECT_EQ (e->position, position);
    EXPECT_EQ (e->change_count, before + 1);
}

// A stop is acted on when the host goes from playing to not playing. Repeated reports of a
// standing host must not end a recording, and a tempo of 0 must not replace the current one.
TEST (HostSync, HostThatNeverPlayedLeavesOwnTransportAlone)
{
    Rig rig;
    make_exact (rig);
    DrumEngine* e = rig.e();
    drum_engine_toggle_record (e);
    rig.render (1000);
    const int32_t changes = e->change_count;
    for (int i = 0; i < 3; ++i)
        drum_engine_sync_transport (e, 0, 0.0, 0.0);
    EXPECT_EQ (e->playing, 1);
    EXPECT_EQ (e->recording, 1);
    EXPECT_EQ (e->position, kSetupPosition);
    EXPECT_EQ (e->tempo_bpm, (double) kExactTempo);
    EXPECT_EQ (e->change_count, changes);
    EXPECT_EQ (e->loop_pass, 1);
}

// The next sync counts as a fresh start, not a drift jump: it takes the host's position, 1.5 * 96
// = 144, and opens a new pass.
TEST (HostSync, UserStopWhileHostPlaysLastsUntilNextSync)
{
    Rig rig;
    ASSERT_TRUE (rig.ok());
    DrumEngine* e = rig.e();
    drum_engine_sync_transport (e, 1, 1.0, 0.0);
    drum_engine_toggle_play (e);
    EXPECT_EQ (e->playing, 0);
    const int32_t pass = e->loop_pass;
    drum_engine_sync_transport (e, 1, 1.5, 0.0);
    EXPECT_EQ (e->playing, 1);
    EXPECT_EQ (e->position, 144.0);
    EXPECT_EQ (e->loop_pass, pass + 1);
    EXPECT_EQ (e->beat_pending, 0);  // 144 is within a beat
}

// Tempos are held to 20 through 400. Zero, negative and NaN values are not clamped to 20 but leave
// the engine's 100 in place. A host tempo does not raise the change count, whether the host plays
// or not.
TEST (HostSync, HostTempoClampsWhetherPlayingOrNot)
{
    const struct
    {
        double host;
        double stored;
    } cases[] = {
        { 500.0, 400.0 },   { 10.0, 20.0 },   { 0.0, 100.0 }, { -3.0, 100.0 },
        { 123.25, 123.25 }, { 400.0, 400.0 }, { 20.0, 20.0 }, { std::numeric_limits<double>::quiet_NaN(), 100.0 },
    };
    for (int playing = 0; playing <= 1; ++playing)
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE (testing::Message() << "playing " << playing << " host " << c.host);
            Rig rig;
            ASSERT_TRUE (rig.ok());
            drum_engine_sync_transport (rig.e(), playing, 0.0, c.host);
            EXPECT_EQ (rig.e()->tempo_bpm, c.stored);
            EXPECT_EQ (rig.e()->change_count, 0);
        }
    }
}

// Ticks per frame are tempo * 96 / (60 * rate): 120 at 48000 Hz gives 0.004, and 360 gives 0.012.
// These steps are not exact in binary, hence the tolerance on the sums.
TEST (HostSync, HostTempoDrivesIncrementFromNextRender)
{
    Rig rig (48000.0);
    ASSERT_TRUE (rig.ok());
    DrumEngine* e = rig.e();
    drum_engine_sync_transport (e, 1, 0.0, 120.0);
    rig.render (1000);
    EXPECT_NEAR (e->position, 4.0, 1e-9);  // 1000 frames of 0.004
    // The host reports tick 4, where the engine already is, so no jump occurs and the next 12
    // ticks come from the new tempo alone.
    drum_engine_sync_transport (e, 1, 4.0 / 96.0, 360.0);
    rig.render (1000);
    EXPECT_NEAR (e->position, 16.0, 1e-9);  // then 0.012 per frame
}
