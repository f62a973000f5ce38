// The refresh timer: pad flashes from the engine's hit counters and the
// Hold to clear button's delayed clear.
#include "editor_test_support.h"

using editor_test::EditorFixture;
using Access = DrumKitEditorTestAccess;
using Code = DrumCommandCode;

namespace
{
class TimerTest : public EditorFixture
{
protected:
    int clearsSent()
    {
        int n = 0;
        for (const auto& c : commands())
            n += c.code == (std::uint8_t) Code::clear && c.param1 == 0 && c.param2 == 0 ? 1 : 0;
        return n;
    }
};
}  // namespace

TEST_F (TimerTest, PadFlashesOnceWhenItsCounterMoves)
{
    processor.status.padHitCounts[3] = 4;  // several hits between two ticks
    Access::refreshAt (*editor, 1000.0);
    EXPECT_DOUBLE_EQ (Access::flashUntil (*editor, 3), 1120.0);
    EXPECT_EQ (Access::lastHits (*editor, 3), 4);

    for (int pad : { 0, 1, 2, 4, 5, 6, 7, 8, 9 })
        EXPECT_DOUBLE_EQ (Access::flashUntil (*editor, pad), 0.0) << pad;

    // No movement: the flash is not extended.
    Access::refreshAt (*editor, 1025.0);
    EXPECT_DOUBLE_EQ (Access::flashUntil (*editor, 3), 1120.0);

    // Any change counts, a wrap to a lower value included.
    processor.status.padHitCounts[3] = -2147483647 - 1;
    Access::refreshAt (*editor, 1050.0);
    EXPECT_DOUBLE_EQ (Access::flashUntil (*editor, 3), 1170.0);
    EXPECT_TRUE (commands().empty());
}

TEST_F (TimerTest, MidiNoteThroughTheProcessorFlashesItsPad)
{
    processor.setPlayConfigDetails (0, 2, 48000.0, 256);
    processor.prepareToPlay (48000.0, 256);

    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (10, 38, (juce::uint8) 100), 10);  // GM acoustic snare
    processor.processBlock (buffer, midi);

    ASSERT_EQ (processor.status.padHitCounts[1].load(), 1);
    Access::refreshAt (*editor, 5000.0);
    EXPECT_DOUBLE_EQ (Access::flashUntil (*editor, 1), 5120.0);
    EXPECT_DOUBLE_EQ (Access::flashUntil (*editor, 0), 0.0);

    // A lit pad draws brighter than an unlit one at its centre.
    const auto r = Access::pad (*editor, 1);
    const auto lit = editor_test::paintAt (*editor, 5119.0).getPixelAt (r.getCentreX(), r.getCentreY());
    const auto unlit = editor_test::paintAt (*editor, 5120.0).getPixelAt (r.getCentreX(), r.getCentreY());
    EXPECT_GT (lit.getBrightness() + lit.getFloatBlue(), unlit.getBrightness() + unlit.getFloatBlue());

    processor.releaseResources();
}

TEST_F (TimerTest, NewEditorFlashesPadsThatAlreadySounded)
{
    editor.reset();
    processor.status.padHitCounts[8] = 2;
    editor = std::make_unique<DrumKitEditor> (processor);
    Access::refreshAt (*editor, 10.0);
    EXPECT_DOUBLE_EQ (Access::flashUntil (*editor, 8), 130.0);
}

TEST_F (TimerTest, HoldToClearFiresOnceAfterSixHundredMilliseconds)
{
    press ({ 300, 110 });
    const double t0 = Access::clearPressedAt (*editor);
    ASSERT_GE (t0, 0.0);

    Access::refreshAt (*editor, t0 + 599.9);
    EXPECT_EQ (clearsSent(), 0);
    Access::refreshAt (*editor, t0 + 600.0);
    EXPECT_EQ (clearsSent(), 1);
    EXPECT_TRUE (Access::clearFired (*editor));

    Access::refreshAt (*editor, t0 + 610.0);
    Access::refreshAt (*editor, t0 + 5000.0);
    EXPECT_EQ (clearsSent(), 0);

    // Releasing and pressing again starts a new hold.
    release();
    Access::refreshAt (*editor, t0 + 6000.0);
    EXPECT_EQ (clearsSent(), 0);
    press ({ 300, 110 });
    const double t1 = Access::clearPressedAt (*editor);
    Access::refreshAt (*editor, t1 + 300.0);
    EXPECT_EQ (clearsSent(), 0);
    Access::refreshAt (*editor, t1 + 625.0);
    EXPECT_EQ (clearsSent(), 1);
}

TEST_F (TimerTest, ReleasingBeforeSixHundredMillisecondsSendsNothing)
{
    press ({ 300, 110 });
    const double t0 = Access::clearPressedAt (*editor);
    Access::refreshAt (*editor, t0 + 400.0);
    release ({ 300, 110 });
    Access::refreshAt (*editor, t0 + 650.0);
    Access::refreshAt (*editor, t0 + 2000.0);
    EXPECT_EQ (clearsSent(), 0);
}

TEST_F (TimerTest, MovingOffTheButtonDoesNotCancelTheHold)
{
    press ({ 300, 110 });
    const double t0 = Access::clearPressedAt (*editor);
    editor->mouseDrag (editor_test::makeMouseEvent (*editor, { 700, 500 }));
    Access::refreshAt (*editor, t0 + 600.0);
    EXPECT_EQ (clearsSent(), 1);
}

TEST_F (TimerTest, RealTimerFiresTheClearUntilItIsStopped)
{
    // A hold that is already past 600 ms: the running timer sends one clear.
    Access::clearPressedAt (*editor) = editor_test::nowMs() - 700.0;
    editor_test::pumpMessages (120);
    EXPECT_EQ (clearsSent(), 1);

    // Re-armed, but with the timer stopped (as the destructor does first):
    // nothing fires any more.
    Access::stopTimer (*editor);
    Access::clearFired (*editor) = false;
    Access::clearPressedAt (*editor) = editor_test::nowMs() - 700.0;
    editor_test::pumpMessages (80);
    EXPECT_EQ (clearsSent(), 0);
}
