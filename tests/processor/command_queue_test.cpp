// Editor commands reach the engine in order; the status snapshot reports it.
#include <gtest/gtest.h>

#include "drum_kit_test_support.h"

using namespace drumkit_test;

namespace
{
// Pushes editor commands into a DrumKitProcessor, runs audio blocks and reads the outcome from the
// status snapshot and the engine. Pushing only queues a command; it takes effect in a block that
// runs after a successful prepareToPlay, so the tests push, run a block and then check. The queue
// tests use cellAt to turn a running index into distinct grid cells, and masksOf to read the
// resulting grid. The snapshot tests look at its initial values, at what preparing publishes and
// at what a block updates.
struct Cell
{
    int pad, step;
};

// Every cell of the grid once, row by row.
Cell cellAt (int index) { return { index / 32, index % 32 }; }

// One word per pad, with bit n set for step n. The values are copied out of the atomics so that a
// whole grid can be compared at once.
std::array<std::uint32_t, 10> masksOf (const DrumKitProcessor& p)
{
    std::array<std::uint32_t, 10> m {};
    for (size_t i = 0; i < m.size(); ++i)
        m[i] = p.status.stepMasks[i].load();
    return m;
}
}  // namespace

// 255 pending commands are all applied, oldest first, in the first block that
// has an engine. The clear in the middle wipes exactly the steps before it, so
// the final grid shows both that nothing was lost and that the order held.
TEST (CommandQueue, FullQueueBeforeEngineIsAppliedInOrderAndTheNextIsLost)
{
    DrumKitProcessor p;
    for (int i = 0; i < 100; ++i)
        p.pushCommand (DrumCommandCode::toggleStep, cellAt (i).pad, cellAt (i).step);
    p.pushCommand (DrumCommandCode::clear, 0, 0);
    // These cells are all different from the first hundred, so no toggle undoes another: index 100
    // is pad 3, step 4, and index 251 is pad 7, step 27.
    for (int i = 100; i < 252; ++i)
        p.pushCommand (DrumCommandCode::toggleStep, cellAt (i).pad, cellAt (i).step);
    p.pushCommand (DrumCommandCode::setTempo, 123, 0);
    // 100 toggles, the clear, 152 toggles and the tempo make 254.
    ASSERT_EQ (DrumKitProcessorTestAccess::pendingCommands (p), 254);
    p.pushCommand (DrumCommandCode::setQuantize, 0, 0);
    ASSERT_EQ (DrumKitProcessorTestAccess::pendingCommands (p), 255);
    p.pushCommand (DrumCommandCode::setTempo, 200, 0);  // no room: dropped
    EXPECT_EQ (DrumKitProcessorTestAccess::pendingCommands (p), 255);

    runBlock (p);  // no engine yet: nothing drained
    EXPECT_EQ (DrumKitProcessorTestAccess::pendingCommands (p), 255);

    p.prepareToPlay (44100.0, 64);
    runBlock (p);
    EXPECT_EQ (DrumKitProcessorTestAccess::pendingCommands (p), 0);

    std::array<std::uint32_t, 10> expected {};
    for (int i = 100; i < 252; ++i)
        expected[(size_t) cellAt (i).pad] |= 1u << cellAt (i).step;
    EXPECT_EQ (masksOf (p), expected);
    // One event for each step set after the clear: 252 - 100 = 152.
    EXPECT_EQ (p.status.eventCount.load(), 152);
    // The tempo is still 123, so the full queue refused the newest command and overwrote none of
    // the waiting ones.
    EXPECT_EQ (p.status.tempoBpm.load(), 123);
    EXPECT_EQ (p.status.quantizeFlag.load(), 0);
}

// The second batch wraps around the end of the ring, so it is read in two runs.
TEST (CommandQueue, BatchThatWrapsTheRingKeepsItsOrder)
{
    DrumKitProcessor p;
    p.prepareToPlay (44100.0, 64);
    // These 200 commands are drained by the first block and only move the queue's position
    // forward. The 250 that follow bring the total to 450, well past the 255 that can be pending
    // at once.
    for (int i = 0; i < 200; ++i)
        p.pushCommand (DrumCommandCode::setTempo, 40 + i % 100, 0);
    runBlock (p);

    // Toggling a cell twice removes it again; the tempo that wins is the last.
    for (int i = 0; i < 100; ++i)
        p.pushCommand (DrumCommandCode::toggleStep, cellAt (i).pad, cellAt (i).step);
    for (int i = 0; i < 50; ++i)
        p.pushCommand (DrumCommandCode::toggleStep, cellAt (i).pad, cellAt (i).step);
    // At this point cells 50 to 99 are still set. They must be gone at the end, while the toggles
    // pushed after the clear must remain.
    p.pushCommand (DrumCommandCode::clear, 0, 0);
    for (int i = 200; i < 298; ++i)
        p.pushCommand (DrumCommandCode::toggleStep, cellAt (i).pad, cellAt (i).step);
    p.pushCommand (DrumCommandCode::setTempo, 187, 0);
    // 100 + 50 toggles, the clear, 98 toggles and the tempo make 250.
    ASSERT_EQ (DrumKitProcessorTestAccess::pendingCommands (p), 250);
    runBlock (p);

    std::array<std::uint32_t, 10> expected {};
    for (int i = 200; i < 298; ++i)
        expected[(size_t) cellAt (i).pad] |= 1u << cellAt (i).step;
    EXPECT_EQ (masksOf (p), expected);
    EXPECT_EQ (p.status.eventCount.load(), 98);
    // The first batch only sets tempos from 40 to 139, so 187 cannot be left over from it.
    EXPECT_EQ (p.status.tempoBpm.load(), 187);
}

// Each case lists commands that are pushed before a single block, and a check that reads the
// snapshot after it. A new processor for each case keeps their effects apart.
TEST (CommandQueue, EachCodeReachesItsEngineOperation)
{
    struct Case
    {
        const char* what;
        std::vector<DrumCommand> commands;
        std::function<void (const StatusSnapshot&)> check;
    };
    using C = DrumCommandCode;
    // The command stores its code as a byte, and the loop below casts it back before pushing.
    auto cmd = [] (C code, int a = 0, int b = 0) { return DrumCommand { (std::uint8_t) code, a, b }; };

    const std::vector<Case> cases = {
        { "hit",
          { cmd (C::hit, 3, 100), cmd (C::hit, 3, 1) },
          [] (const StatusSnapshot& s) {
              // Both hits count although they fall in the same block, and the softest velocity
              // counts as well.
              EXPECT_EQ (s.padHitCounts[3].load(), 2);
              EXPECT_GT (s.peakLevel.load(), 0.0f);
          } },
        { "hit on a pad that does not exist",
          { cmd (C::hit, 10, 100), cmd (C::hit, -1, 100) },
          [] (const StatusSnapshot& s) {
              // Pads run from 0 to 9, so 10 and -1 are the nearest values outside on either side.
              for (auto& h : s.padHitCounts)
                  EXPECT_EQ (h.load(), 0);
          } },
        { "togglePlay",
          { cmd (C::togglePlay) },
          [] (const StatusSnapshot& s) {
              EXPECT_EQ (s.playingFlag.load(), 1);
              EXPECT_EQ (s.recordingFlag.load(), 0);
          } },
        { "togglePlay twice",
          { cmd (C::togglePlay), cmd (C::togglePlay) },
          [] (const StatusSnapshot& s) { EXPECT_EQ (s.playingFlag.load(), 0); } },
        { "toggleRecord",
          { cmd (C::toggleRecord) },
          [] (const StatusSnapshot& s) {
              // Turning on recording while stopped also starts playback.
              EXPECT_EQ (s.playingFlag.load(), 1);
              EXPECT_EQ (s.recordingFlag.load(), 1);
          } },
        { "setTempo",
          { cmd (C::setTempo, 150) },
          [] (const StatusSnapshot& s) { EXPECT_EQ (s.tempoBpm.load(), 150); } },
        { "setTempo clamps low",
          { cmd (C::setTempo, 10) },
          [] (const StatusSnapshot& s) { EXPECT_EQ (s.tempoBpm.load(), 40); } },
        { "setClick", { cmd (C::setClick, 1) }, [] (const StatusSnapshot& s) { EXPECT_EQ (s.clickFlag.load(), 1); } },
        { "setQuantize",
          { cmd (C::setQuantize, 0) },
          [] (const StatusSnapshot& s) { EXPECT_EQ (s.quantizeFlag.load(), 0); } },
        { "toggleStep",
          { cmd (C::toggleStep, 4, 7), cmd (C::toggleStep, 9, 31) },
          [] (const StatusSnapshot& s) {
              EXPECT_EQ (s.stepMasks[4].load(), 1u << 7);
              // The last step uses the top bit of the mask, so the shifted 1 has to be unsigned.
              EXPECT_EQ (s.stepMasks[9].load(), 1u << 31);
              EXPECT_EQ (s.eventCount.load(), 2);
          } },
        { "clear",
          { cmd (C::toggleStep, 4, 7), cmd (C::clear) },
          [] (const StatusSnapshot& s) {
              EXPECT_EQ (s.stepMasks[4].load(), 0u);
              EXPECT_EQ (s.eventCount.load(), 0);
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        DrumKitProcessor p;
        p.prepareToPlay (44100.0, 64);
        for (const auto& command : c.commands)
            p.pushCommand ((DrumCommandCode) command.code, command.param1, command.param2);
        runBlock (p);
        c.check (p.status);
    }
}

TEST (CommandQueue, UnknownCodesChangeNothing)
{
    // The eight commands take the codes 0 to 7, so 8 is the first unknown one, and 255 is the
    // largest a byte can hold.
    for (const int code : { 8, 9, 255 })
    {
        SCOPED_TRACE (code);
        DrumKitProcessor p;
        p.prepareToPlay (44100.0, 64);
        // A first block without commands comes before the reference values are taken, so they
        // describe an engine that has already run.
        runBlock (p);
        const auto changeCount = drum_engine_change_count (p.getEngine());
        const auto before = engineSave (p.getEngine());

        // The parameters would be valid for real commands: 0 and 127 for a loud hit on pad 0, 5
        // and 5 for a toggled step. A code mistaken for one of those would leave a trace.
        p.pushCommand ((DrumCommandCode) code, 0, 127);
        p.pushCommand ((DrumCommandCode) code, 5, 5);
        auto buffer = runBlock (p);

        // Unknown codes are taken out of the queue like others, so they use up no room.
        EXPECT_EQ (DrumKitProcessorTestAccess::pendingCommands (p), 0);
        EXPECT_EQ (drum_engine_change_count (p.getEngine()), changeCount);
        EXPECT_EQ (engineSave (p.getEngine()), before);
        EXPECT_EQ (p.status.playingFlag.load(), 0);
        for (auto& h : p.status.padHitCounts)
            EXPECT_EQ (h.load(), 0);
        EXPECT_EQ (buffer.getMagnitude (0, 64), 0.0f);
    }
}

TEST (CommandQueue, StandaloneTempoIsClampedTo240)
{
    // This has to come before the processor, because JUCE's AudioProcessor picks up its wrapper
    // type during construction.
    ScopedWrapperType standalone (juce::AudioProcessor::wrapperType_Standalone);
    DrumKitProcessor p;
    p.prepareToPlay (44100.0, 64);
    p.pushCommand (DrumCommandCode::setTempo, 300, 0);
    runBlock (p);
    EXPECT_EQ (p.status.tempoBpm.load(), 240);
    EXPECT_EQ (drum_engine_tempo (p.getEngine()), 240);
}

TEST (StatusSnapshot, InitialValuesBeforeAnyPrepare)
{
    DrumKitProcessor p;
    // Without an engine the block must still run, and it must leave the snapshot at its initial
    // values.
    runBlock (p);
    for (size_t i = 0; i < 10; ++i)
    {
        EXPECT_EQ (p.status.stepMasks[i].load(), 0u);
        EXPECT_EQ (p.status.padHitCounts[i].load(), 0);
    }
    EXPECT_EQ (p.status.playingFlag.load(), 0);
    EXPECT_EQ (p.status.recordingFlag.load(), 0);
    EXPECT_EQ (p.status.tempoBpm.load(), 100);
    EXPECT_EQ (p.status.clickFlag.load(), 1);
    EXPECT_EQ (p.status.quantizeFlag.load(), 1);
    EXPECT_EQ (p.status.eventCount.load(), 0);
    EXPECT_EQ (p.status.hostSynced.load(), 0);
    EXPECT_EQ (p.status.positionTicks.load(), 0.0f);
    EXPECT_EQ (p.status.peakLevel.load(), 0.0f);
}

TEST (StatusSnapshot, PrepareAtAnUnusableRateKeepsTheInitialValues)
{
    DrumKitProcessor p;
    p.prepareToPlay (400000.0, 64);
    EXPECT_EQ (p.status.clickFlag.load(), 1);  // a plug-in engine would have turned it off
    EXPECT_EQ (p.status.tempoBpm.load(), 100);
}

TEST (StatusSnapshot, FollowsTheEngineAfterEachBlock)
{
    DrumKitProcessor p;
    p.prepareToPlay (44100.0, 441);
    EXPECT_EQ (p.status.clickFlag.load(), 0);  // published by prepare: a fresh plug-in starts without click

    p.pushCommand (DrumCommandCode::toggleStep, 0, 0);
    p.pushCommand (DrumCommandCode::toggleStep, 0, 4);
    p.pushCommand (DrumCommandCode::toggleStep, 1, 8);
    runBlock (p, 441);
    EXPECT_EQ (p.status.stepMasks[0].load(), (1u << 0) | (1u << 4));
    EXPECT_EQ (p.status.stepMasks[1].load(), 1u << 8);
    EXPECT_EQ (p.status.eventCount.load(), 3);
    // Setting a step while stopped auditions the pad once.
    EXPECT_EQ (p.status.padHitCounts[0].load(), 2);
    EXPECT_EQ (p.status.padHitCounts[1].load(), 1);

    // The order matters here: the grid is emptied before playback starts, so the two hits on pad 2
    // come from the commands alone.
    p.pushCommand (DrumCommandCode::clear, 0, 0);
    p.pushCommand (DrumCommandCode::hit, 2, 90);
    p.pushCommand (DrumCommandCode::hit, 2, 30);
    p.pushCommand (DrumCommandCode::togglePlay, 0, 0);
    runBlock (p, 441);
    EXPECT_EQ (p.status.stepMasks[0].load(), 0u);
    EXPECT_EQ (p.status.stepMasks[1].load(), 0u);
    EXPECT_EQ (p.status.eventCount.load(), 0);
    EXPECT_EQ (p.status.padHitCounts[2].load(), 2);
    EXPECT_EQ (p.status.playingFlag.load(), 1);
    // 441 samples at 100 BPM and 44100 Hz: 441 * 100 * 96 / 60 / 44100 = 1.6 ticks.
    EXPECT_NEAR (p.status.positionTicks.load(), 1.6f, 1e-4f);
    EXPECT_GT (p.status.peakLevel.load(), 0.0f);
    // The snapshot must carry the engine's own peak unchanged, so the comparison has no tolerance.
    EXPECT_EQ (p.status.peakLevel.load(), drum_engine_peak (p.getEngine()));
}
