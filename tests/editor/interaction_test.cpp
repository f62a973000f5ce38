// Mouse and keyboard: which command each gesture pushes onto the processor's
// queue, and the local flash and hold state it sets.
#include "editor_test_support.h"

using editor_test::EditorFixture;
using Access = DrumKitEditorTestAccess;
using Code = DrumCommandCode;

namespace
{
class InteractionTest : public EditorFixture
{
protected:
    // Presses once and returns the single command pushed (fails otherwise).
    DrumCommand pressOne (juce::Point<int> p, juce::ModifierKeys mods = {})
    {
        press (p, mods);
        auto sent = commands();
        EXPECT_EQ (sent.size(), 1u) << "at " << p.toString();
        return sent.empty() ? DrumCommand { 255, -1, -1 } : sent.front();
    }

    void expectNothingAt (juce::Point<int> p)
    {
        press (p);
        EXPECT_TRUE (commands().empty()) << "at " << p.toString();
    }

    bool key (juce::juce_wchar text, int keyCode, juce::ModifierKeys mods = {})
    {
        return editor->keyPressed (juce::KeyPress (keyCode, mods, text));
    }

    const juce::ModifierKeys shift { juce::ModifierKeys::shiftModifier };
};
}  // namespace

TEST_F (InteractionTest, PadVelocityFollowsTheHeightOfThePress)
{
    struct Case
    {
        int y, velocity;
    };
    // Pad rows 166..257: 127 - (dy / 92) * 80, truncated.
    const Case cases[] = { { 166, 127 }, { 167, 126 }, { 212, 87 }, { 257, 47 } };

    for (int pad : { 0, 7, 9 })
    {
        const auto r = Access::pad (*editor, pad);

        for (const auto& c : cases)
        {
            const int y = c.y - 166 + r.getY();
            const double before = editor_test::nowMs();
            EXPECT_TRUE (isCommand (pressOne ({ r.getX() + 5, y }), Code::hit, pad, c.velocity)) << "y " << y;
            const double flash = Access::flashUntil (*editor, pad);
            EXPECT_GE (flash, before + 120.0);
            EXPECT_LE (flash, editor_test::nowMs() + 120.0);
        }
    }
}

TEST_F (InteractionTest, ButtonsAndTogglesSendTheirCommands)
{
    EXPECT_TRUE (isCommand (pressOne ({ 24, 88 }), Code::togglePlay));
    EXPECT_TRUE (isCommand (pressOne ({ 119, 135 }), Code::togglePlay));
    EXPECT_TRUE (isCommand (pressOne ({ 130, 100 }), Code::toggleRecord));

    // Defaults: tempo 100, click and quantize on.
    EXPECT_TRUE (isCommand (pressOne ({ 390, 110 }), Code::setTempo, 99));
    EXPECT_TRUE (isCommand (pressOne ({ 480, 110 }), Code::setTempo, 101));
    EXPECT_TRUE (isCommand (pressOne ({ 600, 110 }), Code::setClick, 0));
    EXPECT_TRUE (isCommand (pressOne ({ 700, 110 }), Code::setQuantize, 0));

    // Two presses before the snapshot moves compute from the same values.
    EXPECT_TRUE (isCommand (pressOne ({ 600, 110 }), Code::setClick, 0));
    EXPECT_TRUE (isCommand (pressOne ({ 480, 110 }), Code::setTempo, 101));

    processor.status.clickFlag = 0;
    processor.status.quantizeFlag = 0;
    processor.status.tempoBpm = 235;
    EXPECT_TRUE (isCommand (pressOne ({ 600, 110 }), Code::setClick, 1));
    EXPECT_TRUE (isCommand (pressOne ({ 700, 110 }), Code::setQuantize, 1));
    // Shift moves by 10; the editor leaves the clamping to the engine.
    EXPECT_TRUE (isCommand (pressOne ({ 480, 110 }, shift), Code::setTempo, 245));
    EXPECT_TRUE (isCommand (pressOne ({ 390, 110 }, shift), Code::setTempo, 225));
    EXPECT_TRUE (isCommand (pressOne ({ 390, 110 }), Code::setTempo, 234));
}

TEST_F (InteractionTest, PressesOutsideEveryControlDoNothing)
{
    for (auto p : { juce::Point<int> (192, 200),  // between two pads
                    { 125, 110 },                 // tray between Play and Rec
                    { 120, 110 },                 // Play's right edge is outside
                    { 440, 110 },                 // tempo number: not a key
                    { 412, 110 },                 // minus key's right edge
                    { 800, 110 },                 // between Quantize and slider
                    { 5, 5 },                     // page
                    { 60, 500 } })                // row labels in the panel
        expectNothingAt (p);

    EXPECT_LT (Access::clearPressedAt (*editor), 0.0);
}

TEST_F (InteractionTest, HoldToClearPressOnlyArmsTheHold)
{
    const double before = editor_test::nowMs();
    Access::clearFired (*editor) = true;
    press ({ 300, 110 });
    EXPECT_TRUE (commands().empty());
    EXPECT_GE (Access::clearPressedAt (*editor), before);
    EXPECT_LE (Access::clearPressedAt (*editor), editor_test::nowMs());
    EXPECT_FALSE (Access::clearFired (*editor));

    // A release anywhere ends the hold; clearFired keeps its value.
    Access::clearFired (*editor) = true;
    release ({ 900, 600 });
    EXPECT_LT (Access::clearPressedAt (*editor), 0.0);
    EXPECT_TRUE (Access::clearFired (*editor));
}

TEST_F (InteractionTest, GridCellsUseExpandedHitAreas)
{
    struct Case
    {
        juce::Point<int> at;
        int pad, step;
    };
    const Case cases[] = {
        // clang-format off
        { { 119, 431 }, 0, 0 },   // kick, step 0, centre
        { { 106, 422 }, 0, 0 },   // 2 px beyond the cell's top-left corner
        { { 131, 431 }, 0, 0 },   // in both step 0 and 1 expanded: the lower step wins
        { { 132, 431 }, 0, 1 },
        { { 119, 440 }, 0, 0 },   // in both row 0 and 1 expanded: the upper row wins
        { { 119, 441 }, 1, 0 },   // snare
        { { 510, 431 }, 0, 15 },  // last pixel of step 15's area
        { { 516, 431 }, 0, 16 },  // first pixel of step 16's area
        { { 920, 590 }, 9, 31 },  // ride, last step
        { { 195, 467 }, 7, 3 },   // row 2 is the clap
        { { 195, 485 }, 2, 3 },   // row 3 the closed hi-hat
        // clang-format on
    };

    for (const auto& c : cases)
        EXPECT_TRUE (isCommand (pressOne (c.at), Code::toggleStep, c.pad, c.step)) << c.at.toString();

    // The strip between the bars and everything beyond the grid's 2-px margin is dead.
    for (int x = 511; x <= 515; ++x)
        expectNothingAt ({ x, 431 });

    expectNothingAt ({ 105, 431 });
    expectNothingAt ({ 119, 421 });
    expectNothingAt ({ 119, 604 });
}

TEST_F (InteractionTest, DoubleClickOnACellTogglesTwice)
{
    press ({ 119, 431 });
    press ({ 119, 431 });
    const auto sent = commands();
    ASSERT_EQ (sent.size(), 2u);
    EXPECT_TRUE (isCommand (sent[0], Code::toggleStep, 0, 0));
    EXPECT_TRUE (isCommand (sent[1], Code::toggleStep, 0, 0));
}

TEST_F (InteractionTest, PadKeysPlayTheirPads)
{
    // Home row, left to right, in display order.
    const std::pair<char, int> keys[] = { { 'a', 0 }, { 's', 1 }, { 'd', 7 }, { 'f', 2 }, { 'g', 3 },
                                          { 'h', 4 }, { 'j', 5 }, { 'k', 6 }, { 'l', 8 }, { ';', 9 } };

    for (auto [ch, pad] : keys)
    {
        EXPECT_TRUE (key (ch, ch)) << ch;
        auto sent = commands();
        ASSERT_EQ (sent.size(), 1u) << ch;
        EXPECT_TRUE (isCommand (sent[0], Code::hit, pad, 105)) << ch;
        EXPECT_GT (Access::flashUntil (*editor, pad), editor_test::nowMs() + 100.0) << ch;
    }

    // Shift gives full velocity; other modifiers do not stop the pad.
    EXPECT_TRUE (key ('A', 'A', shift));
    EXPECT_TRUE (key ('a', 'a', juce::ModifierKeys (juce::ModifierKeys::ctrlModifier)));
    const auto sent = commands();
    ASSERT_EQ (sent.size(), 2u);
    EXPECT_TRUE (isCommand (sent[0], Code::hit, 0, 127));
    EXPECT_TRUE (isCommand (sent[1], Code::hit, 0, 105));
}

TEST_F (InteractionTest, SpaceAndRKeys)
{
    EXPECT_TRUE (key (' ', juce::KeyPress::spaceKey));
    EXPECT_TRUE (key ('r', 'r'));
    EXPECT_TRUE (key ('R', 'R', shift));
    auto sent = commands();
    ASSERT_EQ (sent.size(), 3u);
    EXPECT_TRUE (isCommand (sent[0], Code::togglePlay));
    EXPECT_TRUE (isCommand (sent[1], Code::toggleRecord));
    EXPECT_TRUE (isCommand (sent[2], Code::toggleRecord));

    for (auto mod :
         { juce::ModifierKeys::shiftModifier, juce::ModifierKeys::ctrlModifier, juce::ModifierKeys::altModifier })
        EXPECT_FALSE (key (' ', juce::KeyPress::spaceKey, juce::ModifierKeys (mod))) << mod;

    EXPECT_TRUE (commands().empty());
}

TEST_F (InteractionTest, UnusedKeysAreNotConsumed)
{
    for (auto [ch, code] : { std::pair<juce::juce_wchar, int> { 'q', 'q' },
                             { 'z', 'z' },
                             { '1', '1' },
                             { 0, juce::KeyPress::returnKey },
                             { 0, juce::KeyPress::leftKey },
                             { 0, juce::KeyPress::F1Key } })
        EXPECT_FALSE (key (ch, code)) << code;

    EXPECT_TRUE (commands().empty());
}
