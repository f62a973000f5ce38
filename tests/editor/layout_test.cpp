// Construction and layout of the editor: the rectangles at the default size,
// the step-cell geometry, and what happens to both in smaller windows.
#include "editor_test_support.h"

using editor_test::EditorFixture;
using Access = DrumKitEditorTestAccess;
using Rect = juce::Rectangle<int>;

namespace
{
// The getter is a plain function pointer, so the static functions of the access struct go into a
// table without wrappers.
struct NamedRect
{
    const char* name;
    Rect (*get) (const DrumKitEditor&);
    Rect expected;
};

// Uses EXPECT, not ASSERT, so one run lists every rectangle that moved.
void expectRects (const DrumKitEditor& editor, const std::vector<NamedRect>& table)
{
    for (const auto& row : table)
        EXPECT_EQ (row.get (editor), row.expected)
            << row.name << " at " << editor.getWidth() << "x" << editor.getHeight();
}
}  // namespace

TEST_F (EditorFixture, ConstructionGivesDefaultSizeSliderAndTimer)
{
    EXPECT_EQ (editor->getWidth(), 960);
    EXPECT_EQ (editor->getHeight(), 640);
    EXPECT_FALSE (editor->isResizable());
    EXPECT_TRUE (editor->getWantsKeyboardFocus());
    EXPECT_TRUE (Access::timerRunning (*editor));
    EXPECT_EQ (Access::timerInterval (*editor), 25);
    // A negative press time stands for no hold.
    EXPECT_LT (Access::clearPressedAt (*editor), 0.0);
    EXPECT_FALSE (Access::clearFired (*editor));

    const auto& slider = Access::volumeSlider (*editor);
    EXPECT_EQ (slider.getParentComponent(), editor.get());
    EXPECT_TRUE (slider.isVisible());
    EXPECT_EQ (slider.getSliderStyle(), juce::Slider::LinearHorizontal);
    EXPECT_EQ (slider.getTextBoxPosition(), juce::Slider::NoTextBox);
    EXPECT_EQ (slider.findColour (juce::Slider::thumbColourId), juce::Colour (0xff1d2022));
    EXPECT_EQ (slider.findColour (juce::Slider::trackColourId), juce::Colour (0xff1d2022));
    EXPECT_EQ (slider.findColour (juce::Slider::backgroundColourId), juce::Colour (0xffb4bab1));

    // Bound to "volume": its range is the parameter's, 0 to 1.4.
    EXPECT_DOUBLE_EQ (slider.getMinimum(), 0.0);
    // Compared with a tolerance because the parameter's range is in floats: 1.4f as a double is
    // about 2e-8 below 1.4.
    EXPECT_NEAR (slider.getMaximum(), 1.4, 1e-6);
}

TEST_F (EditorFixture, SliderFollowsTheVolumeParameter)
{
    auto* volume = processor.parameters.getParameter ("volume");
    ASSERT_NE (volume, nullptr);
    // The host-side call takes a value from 0 to 1, so 0.7 is converted through the parameter's
    // range first. The test runs on the message thread, where the attachment updates the slider at
    // once, so no messages need pumping.
    volume->setValueNotifyingHost (volume->convertTo0to1 (0.7f));
    EXPECT_NEAR (Access::volumeSlider (*editor).getValue(), 0.7, 1e-3);
}

TEST_F (EditorFixture, DefaultSizeLayout)
{
    // The content spans x 24 to 936. Transport items are 10 px apart (24 + 96 + 10 = 130), and the
    // tempo keys sit 4 px inside their tray: 376 + 4 = 380, 48 - 8 = 40 high. Slider and meter end
    // at the right margin: 816 + 120 = 924 + 12 = 936.
    expectRects (*editor, {
                              { "play", Access::play, { 24, 88, 96, 48 } },
                              { "record", Access::record, { 130, 88, 96, 48 } },
                              { "clear", Access::clear, { 236, 88, 130, 48 } },
                              { "tempo", Access::tempo, { 376, 88, 176, 48 } },
                              { "tempoDown", Access::tempoDown, { 380, 92, 32, 40 } },
                              { "tempoUp", Access::tempoUp, { 470, 92, 32, 40 } },
                              { "click", Access::click, { 562, 88, 96, 48 } },
                              { "quantize", Access::quantize, { 668, 88, 120, 48 } },
                              { "slider", Access::slider, { 816, 96, 120, 32 } },
                              { "loopBar", Access::loopBar, { 24, 148, 912, 6 } },
                              { "meter", Access::meter, { 924, 166, 12, 196 } },
                              { "sequencer", Access::sequencer, { 24, 380, 912, 236 } },
                              { "grid", Access::grid, { 108, 424, 814, 178 } },
                          });

    // Pads are 168 wide with 12 px between them, so slots lie 180 apart. The lower line starts at
    // 166 + 92 + 12 = 270.
    const int slotX[] = { 24, 204, 384, 564, 744 };

    for (int slot = 0; slot < 10; ++slot)
    {
        // Bounds are stored by pad number, not by slot, so the slot has to go through the display
        // order before the lookup.
        const int pad = DrumKitEditor::padDisplayOrder[(size_t) slot];
        EXPECT_EQ (Access::pad (*editor, pad), Rect (slotX[slot % 5], slot < 5 ? 166 : 270, 168, 92))
            << "slot " << slot;
    }
}

TEST_F (EditorFixture, DisplaySlotsMapToPads)
{
    // Slot 2 (upper line, middle) shows the clap; the closed hi-hat sits in slot 3.
    EXPECT_EQ (DrumKitEditor::padDisplayOrder[2], 7);
    EXPECT_EQ (Access::pad (*editor, 7), Rect (384, 166, 168, 92));
    EXPECT_EQ (Access::pad (*editor, 2), Rect (564, 166, 168, 92));
    // Lower line starts with the first tom, ends with the ride.
    EXPECT_EQ (Access::pad (*editor, 4), Rect (24, 270, 168, 92));
    EXPECT_EQ (Access::pad (*editor, 9), Rect (744, 270, 168, 92));
}

TEST_F (EditorFixture, StepCellsAtDefaultSize)
{
    // A step is (814 - 6) / 32 = 25.25 px wide, and steps from 16 on move right by the 6 px
    // between bars. Results are rounded: step 15 is at 108 + 378.75 = 486.75, so 487, and step 16
    // at 108 + 404 + 6 = 518.
    const std::pair<int, int> columns[] = { { 0, 108 }, { 1, 133 }, { 15, 487 }, { 16, 518 }, { 31, 897 } };
    // A row is 178 / 10 = 17.8 px high: row 1 at 441.8 gives 442, row 9 at 584.2 gives 584. Cells
    // are 3 px smaller than their slot each way, 22.25 by 14.8, rounded to 22 by 15.
    const std::pair<int, int> rows[] = { { 0, 424 }, { 1, 442 }, { 9, 584 } };

    for (auto [row, y] : rows)
        for (auto [step, x] : columns)
            EXPECT_EQ (editor->stepCellBounds (row, step), Rect (x, y, 22, 15)) << "row " << row << " step " << step;

    // Every cell is 22 x 15, and the bars are 6 px further apart than the steps.
    for (int step = 0; step < 32; ++step)
        EXPECT_EQ (editor->stepCellBounds (4, step).getWidth(), 22);

    // 518 - (487 + 22) = 9, the usual 3 px plus 6. Since each cell is rounded by itself, some
    // other neighbours are 4 px apart: steps 0 to 4 span 101 px, 13 more than four cells.
    EXPECT_EQ (editor->stepCellBounds (0, 16).getX() - editor->stepCellBounds (0, 15).getRight(), 9);
    EXPECT_EQ (editor->stepCellBounds (0, 15).getX() - editor->stepCellBounds (0, 14).getRight(), 3);
}

TEST_F (EditorFixture, NarrowerWindowKeepsTransportFixed)
{
    // Play to Quantize keep their x whatever the width, so Quantize still ends at 788. The slider
    // is tied to the right margin instead: 676 - 120 = 556.
    editor->setSize (700, 640);

    // aw = 652, right margin at 676.
    expectRects (*editor, {
                              { "play", Access::play, { 24, 88, 96, 48 } },
                              { "clear", Access::clear, { 236, 88, 130, 48 } },
                              { "tempoUp", Access::tempoUp, { 470, 92, 32, 40 } },
                              { "quantize", Access::quantize, { 668, 88, 120, 48 } },
                              { "slider", Access::slider, { 556, 96, 120, 32 } },
                              { "loopBar", Access::loopBar, { 24, 148, 652, 6 } },
                              { "meter", Access::meter, { 664, 166, 12, 196 } },
                              { "sequencer", Access::sequencer, { 24, 380, 652, 236 } },
                              { "grid", Access::grid, { 108, 424, 554, 178 } },
                          });

    // Pad width (652 - 24 - 48) / 5 = 116.
    EXPECT_EQ (Access::pad (*editor, 0), Rect (24, 166, 116, 92));
    // Pad 9 is in the last slot of the lower line; 128 is the pad width of 116 plus the 12 px gap.
    EXPECT_EQ (Access::pad (*editor, 9), Rect (24 + 4 * 128, 270, 116, 92));

    // Cells follow the grid: sw = 548 / 32 = 17.125.
    EXPECT_EQ (editor->stepCellBounds (0, 31), Rect (645, 424, 14, 15));  // 108 + 530.875 + 6
}

TEST_F (EditorFixture, ShorterWindowsShrinkTheSequencerFirst)
{
    struct Case
    {
        int height;
        Rect pad0, meter, sequencer, grid;
    };

    // The content ends 24 px above the window's bottom, so at height 500 it ends at 476, and 476 -
    // 362 = 114. The grid starts 44 px below the panel's top and ends 14 px above its bottom: 96 -
    // 58 = 38. With no panel left its height stops at 0, while its y still follows the panel.
    const Case cases[] = {
        // 114 px left under the pads: the sequencer panel shrinks, the pads keep their size.
        { 500, { 24, 166, 168, 92 }, { 924, 166, 12, 196 }, { 24, 380, 912, 96 }, { 108, 424, 814, 38 } },
        // Only 14 px under the pads: the 18-px gap takes them, the panel gets nothing.
        { 400, { 24, 166, 168, 92 }, { 924, 166, 12, 196 }, { 24, 376, 912, 0 }, { 108, 420, 814, 0 } },
        // The pads band itself is cut to 110 px: pads (110 - 12) / 2 = 49 high.
        { 300, { 24, 166, 168, 49 }, { 924, 166, 12, 110 }, { 24, 276, 912, 0 }, { 108, 320, 814, 0 } },
    };

    for (const auto& c : cases)
    {
        // The same editor is resized from case to case, so a rectangle that depended on the size
        // before would fail here.
        editor->setSize (960, c.height);
        EXPECT_EQ (Access::play (*editor), Rect (24, 88, 96, 48)) << c.height;
        EXPECT_EQ (Access::loopBar (*editor), Rect (24, 148, 912, 6)) << c.height;
        EXPECT_EQ (Access::pad (*editor, 0), c.pad0) << c.height;
        EXPECT_EQ (Access::meter (*editor), c.meter) << c.height;
        EXPECT_EQ (Access::sequencer (*editor), c.sequencer) << c.height;
        EXPECT_EQ (Access::grid (*editor), c.grid) << c.height;
    }

    // 100 px high: the header takes all 52 px of the area; the transport row
    // and every later band are 0 high, the tempo keys included.
    editor->setSize (960, 100);
    EXPECT_EQ (Access::play (*editor), Rect (24, 76, 96, 0));
    // The 4 px inset still moves the key down to 80, but its height is held at 0 instead of
    // becoming 0 - 8.
    EXPECT_EQ (Access::tempoDown (*editor), Rect (380, 80, 32, 0));
    // The slider's height is fixed, so it stays 32 px high, 8 px below the top of the empty row.
    EXPECT_EQ (Access::slider (*editor), Rect (816, 84, 120, 32));
    EXPECT_EQ (Access::loopBar (*editor), Rect (24, 76, 912, 0));
    EXPECT_EQ (Access::meter (*editor), Rect (924, 76, 12, 0));
    EXPECT_EQ (Access::sequencer (*editor), Rect (24, 76, 912, 0));
    // Starts at 76 + 44 = 120, below the window's bottom edge, with no height.
    EXPECT_EQ (Access::grid (*editor), Rect (108, 120, 814, 0));
}

TEST_F (EditorFixture, TinyWindowsLayOutAndPaintWithoutAssertions)
{
    // Zero and negative pad sizes are possible here; nothing may assert or crash.
    for (auto size : { juce::Point<int> (0, 0), { 40, 40 }, { 100, 100 }, { 200, 300 } })
    {
        editor->setSize (size.x, size.y);
        // A juce rectangle can hold a negative size, so these checks show that the layout stops at
        // zero for the grid and the meter's width.
        EXPECT_GE (Access::grid (*editor).getWidth(), 0);
        EXPECT_GE (Access::grid (*editor).getHeight(), 0);
        EXPECT_GE (Access::meter (*editor).getWidth(), 0);

        // At least 1 x 1, so the empty window also gets a valid image to paint into.
        juce::Image image (juce::Image::ARGB, juce::jmax (1, size.x), juce::jmax (1, size.y), true,
                           juce::SoftwareImageType());
        juce::Graphics g (image);
        // Playing, so the moving parts are painted at these sizes too.
        processor.status.playingFlag = 1;
        Access::paintAt (*editor, g, editor_test::nowMs());
    }
}

TEST (EditorLifetime, DestroyingTheEditorStopsItsTimerAndLeavesTheProcessorUsable)
{
    // Declared before both editors, which hold on to it, so it is destroyed after them. The inner
    // block ends the first editor while the processor lives on.
    DrumKitProcessor processor;
    {
        DrumKitEditor editor (processor);
        ASSERT_TRUE (DrumKitEditorTestAccess::timerRunning (editor));
    }
    // A second editor on the same processor starts fresh.
    DrumKitEditor again (processor);
    // No pad has been hit on this processor, so the new editor's stored hit count is 0.
    EXPECT_EQ (DrumKitEditorTestAccess::lastHits (again, 0), 0);
    EXPECT_TRUE (DrumKitEditorTestAccess::timerRunning (again));
}
