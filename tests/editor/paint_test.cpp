// Painting: colours at chosen pixels of an offscreen software rendering, and
// the status line's text.
#include "editor_test_support.h"

using editor_test::EditorFixture;
using Access = DrumKitEditorTestAccess;

namespace
{
// Expected colours worked out by hand from the palette.
constexpr juce::uint32 page = 0xffe8eae5, panel = 0xffd9ddd6, tray = 0xffc9cec6, ink = 0xff1d2022,
                       buttonOff = 0xffeef0ec, recordRed = 0xffe0412f, meterGreen = 0xff3dbb80, seqPanel = 0xff23272a,
                       onBeat = 0xff3a4044, offBeat = 0xff31363a, white = 0xffffffff;

// c moved towards white by t, channel by channel.
juce::uint32 towardsWhite (juce::uint32 c, double t)
{
    auto mix = [t] (int v) { return (juce::uint32) juce::roundToInt (v + (255 - v) * t); };
    return 0xff000000u | (mix ((c >> 16) & 0xff) << 16) | (mix ((c >> 8) & 0xff) << 8) | mix (c & 0xff);
}

// c with every channel multiplied by 1 / 1.4 and truncated.
juce::uint32 darkerBase (juce::uint32 c)
{
    auto dark = [] (int v) { return (juce::uint32) (v / 1.4); };
    return 0xff000000u | (dark ((c >> 16) & 0xff) << 16) | (dark ((c >> 8) & 0xff) << 8) | dark (c & 0xff);
}

// Matches within one step per channel: 8-bit blending may round either way.
::testing::AssertionResult pixelIs (const juce::Image& image, int x, int y, juce::uint32 expected)
{
    const auto got = image.getPixelAt (x, y);
    const juce::Colour want (expected);
    const bool close = got.getAlpha() == 255 && std::abs (got.getRed() - want.getRed()) <= 1
                       && std::abs (got.getGreen() - want.getGreen()) <= 1
                       && std::abs (got.getBlue() - want.getBlue()) <= 1;

    if (close)
        return ::testing::AssertionSuccess();

    return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is " << got.toDisplayString (true)
                                         << ", expected " << want.toDisplayString (true);
}

class PaintTest : public EditorFixture
{
protected:
    juce::Image paint() { return editor_test::paintAt (*editor, now); }

    double now = 100000.0;
};
}  // namespace

TEST_F (PaintTest, PagePanelTrayAndPanels)
{
    const auto image = paint();
    EXPECT_TRUE (pixelIs (image, 3, 3, page));
    EXPECT_TRUE (pixelIs (image, 956, 636, page));
    EXPECT_TRUE (pixelIs (image, 12, 300, panel));
    EXPECT_TRUE (pixelIs (image, 480, 30, panel));
    EXPECT_TRUE (pixelIs (image, 125, 110, tray));  // between Play and Rec
    EXPECT_TRUE (pixelIs (image, 800, 110, tray));  // between Quantize and the slider
    EXPECT_TRUE (pixelIs (image, 480, 84, tray));   // the tray reaches 6 px above the row
    EXPECT_TRUE (pixelIs (image, 480, 80, panel));  // ... and no further
    EXPECT_TRUE (pixelIs (image, 400, 151, tray));  // empty loop bar trough
    EXPECT_TRUE (pixelIs (image, 30, 500, seqPanel));
    EXPECT_TRUE (pixelIs (image, 414, 112, ink));         // tempo box between minus key and number
    EXPECT_TRUE (pixelIs (image, 384, 100, 0xff33383b));  // minus key
}

TEST_F (PaintTest, PadsUnlitAndLit)
{
    struct Case
    {
        int pad;
        juce::uint32 colour;
    };
    const Case cases[] = { { 0, 0xffd2372b }, { 7, 0xfff58c3a }, { 9, 0xff94b83a } };

    for (const auto& c : cases)
    {
        const auto r = Access::pad (*editor, c.pad);
        const int cx = r.getCentreX();

        Access::flashUntil (*editor, c.pad) = now;  // equal to now: not lit
        auto image = paint();
        EXPECT_TRUE (pixelIs (image, cx, r.getCentreY(), towardsWhite (c.colour, 0.18))) << c.pad;
        EXPECT_TRUE (pixelIs (image, cx, r.getY() + 1, towardsWhite (c.colour, 0.18))) << c.pad;
        EXPECT_TRUE (pixelIs (image, cx, r.getBottom() - 4, darkerBase (c.colour))) << c.pad;  // 5-px lip

        Access::flashUntil (*editor, c.pad) = now + 1.0;
        image = paint();
        EXPECT_TRUE (pixelIs (image, cx, r.getCentreY(), towardsWhite (c.colour, 0.6))) << c.pad;
        EXPECT_TRUE (pixelIs (image, cx, r.getY() + 1, darkerBase (c.colour))) << c.pad;  // face dropped 3 px
        EXPECT_TRUE (pixelIs (image, cx, r.getBottom() - 4, towardsWhite (c.colour, 0.6))) << c.pad;
        Access::flashUntil (*editor, c.pad) = 0.0;
    }
}

TEST_F (PaintTest, ButtonFacesFollowTheSnapshot)
{
    auto image = paint();
    EXPECT_TRUE (pixelIs (image, 30, 100, buttonOff));   // Play, stopped
    EXPECT_TRUE (pixelIs (image, 136, 100, buttonOff));  // Rec
    EXPECT_TRUE (pixelIs (image, 568, 100, ink));        // Click on by default
    EXPECT_TRUE (pixelIs (image, 674, 100, ink));        // Quantize on by default

    processor.status.playingFlag = 1;
    processor.status.recordingFlag = 1;
    processor.status.clickFlag = 0;
    processor.status.quantizeFlag = 0;
    image = paint();
    EXPECT_TRUE (pixelIs (image, 30, 100, ink));
    EXPECT_TRUE (pixelIs (image, 136, 100, recordRed));
    EXPECT_TRUE (pixelIs (image, 568, 100, buttonOff));
    EXPECT_TRUE (pixelIs (image, 674, 100, buttonOff));
    EXPECT_TRUE (pixelIs (image, 60, 137, 0xffb4bab1));  // shadow 2 px below the button
}

TEST_F (PaintTest, HoldProgressBar)
{
    const int barY = 88 + 48 - 2;

    // Held 300 ms of 600: 130 * 0.5 = 65 px from x 236.
    Access::clearPressedAt (*editor) = now - 300.0;
    auto image = paint();
    EXPECT_TRUE (pixelIs (image, 236, barY, recordRed));
    EXPECT_TRUE (pixelIs (image, 300, barY, recordRed));
    EXPECT_TRUE (pixelIs (image, 301, barY, buttonOff));

    // Fired: no bar although still held.
    Access::clearPressedAt (*editor) = now - 700.0;
    Access::clearFired (*editor) = true;
    image = paint();
    EXPECT_TRUE (pixelIs (image, 300, barY, buttonOff));
}

TEST_F (PaintTest, MeterGreenUpToPointNineFiveThenRed)
{
    struct Case
    {
        float peak;
        int y;
        juce::uint32 colour;
    };
    const Case cases[] = {
        // clang-format off
        { 0.0f, 355, tray },          // nothing drawn
        { -1.0f, 355, tray },
        { 0.5f, 300, meterGreen },    // fill from y 166 + 98
        { 0.5f, 255, tray },
        { 0.95f, 200, meterGreen },
        { 0.951f, 200, recordRed },
        { 2.0f, 175, recordRed },     // full meter
        // clang-format on
    };

    for (const auto& c : cases)
    {
        processor.status.peakLevel = c.peak;
        EXPECT_TRUE (pixelIs (paint(), 930, c.y, c.colour)) << "peak " << c.peak;
    }
}

TEST_F (PaintTest, LoopBarProgress)
{
    processor.status.playingFlag = 1;
    processor.status.positionTicks = 384.0f;  // half way: 456 px
    auto image = paint();
    EXPECT_TRUE (pixelIs (image, 200, 151, ink));
    EXPECT_TRUE (pixelIs (image, 470, 151, ink));
    EXPECT_TRUE (pixelIs (image, 490, 151, tray));

    processor.status.recordingFlag = 1;
    image = paint();
    EXPECT_TRUE (pixelIs (image, 200, 151, recordRed));
}

TEST_F (PaintTest, GridCellsAndPlayColumn)
{
    // Clap is display row 2; a step on 3 shows in its colour.
    processor.status.stepMasks[7] = 1u << 3;
    auto image = paint();
    const auto set = editor->stepCellBounds (2, 3);
    EXPECT_EQ (set, juce::Rectangle<int> (184, 460, 22, 15));
    EXPECT_TRUE (pixelIs (image, 195, 467, 0xfff58c3a));
    EXPECT_TRUE (pixelIs (image, 195, 431, offBeat));   // kick row, same step
    EXPECT_TRUE (pixelIs (image, 220, 431, onBeat));    // step 4
    EXPECT_TRUE (pixelIs (image, 119, 431, onBeat));    // step 0
    EXPECT_TRUE (pixelIs (image, 245, 431, offBeat));   // step 5
    EXPECT_TRUE (pixelIs (image, 235, 431, offBeat));   // stopped: no outline
    EXPECT_TRUE (pixelIs (image, 131, 431, seqPanel));  // gutter between steps 0 and 1

    // Playing at tick 121: step 5, outlined in every row.
    processor.status.playingFlag = 1;
    processor.status.positionTicks = 121.0f;
    image = paint();

    for (int row : { 0, 4, 9 })
    {
        const auto cell = editor->stepCellBounds (row, 5);
        EXPECT_TRUE (pixelIs (image, cell.getX() + 1, cell.getCentreY(), white)) << row;
        EXPECT_TRUE (pixelIs (image, cell.getCentreX(), cell.getCentreY(), offBeat)) << row;
        EXPECT_TRUE (pixelIs (image, editor->stepCellBounds (row, 6).getX() + 1, cell.getCentreY(), offBeat)) << row;
    }

    // The last tick of the loop is still step 31.
    processor.status.positionTicks = 767.9f;
    image = paint();
    const auto last = editor->stepCellBounds (0, 31);
    EXPECT_TRUE (pixelIs (image, last.getX() + 1, last.getCentreY(), white));
}

TEST (EditorStatusText, EveryCase)
{
    struct Case
    {
        bool recording, playing;
        int events;
        bool synced;
        const char* text;
    };
    const Case cases[] = {
        { false, false, 0, false, "Hit the pads, play MIDI notes, or record a loop" },
        { false, false, 1, false, "1 hits in the loop" },
        { false, false, 27, false, "27 hits in the loop" },
        { false, true, 12, true, "Synced to the host tempo  |  Playing (12 hits)" },
        { false, true, 0, false, "Playing (0 hits)" },
        { true, true, 3, false, "Recording - your hits are added to the loop (3)" },
        { true, false, 0, true, "Synced to the host tempo  |  Recording - your hits are added to the loop (0)" },
        { false, false, 0, true, "Synced to the host tempo  |  Hit the pads, play MIDI notes, or record a loop" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (DrumKitEditor::statusText (c.recording, c.playing, c.events, c.synced), juce::String (c.text));
}

TEST_F (PaintTest, StatusLineIsDrawnRightAlignedInItsArea)
{
    // Leftmost and rightmost columns holding dark text pixels in the status area.
    auto textSpan = [] (const juce::Image& image) {
        int left = -1, right = -1;

        for (int x = 440; x < 960; ++x)
            for (int y = 52; y < 72; ++y)
                if (image.getPixelAt (x, y).getBrightness() < 0.6f)
                {
                    if (left < 0)
                        left = x;
                    right = x;
                }

        return std::make_pair (left, right);
    };

    auto [plainLeft, plainRight] = textSpan (paint());
    ASSERT_GE (plainLeft, 0) << "no status text drawn";
    EXPECT_LE (plainRight, 936);
    EXPECT_GE (plainRight, 926);

    processor.status.hostSynced = 1;
    auto [syncedLeft, syncedRight] = textSpan (paint());
    EXPECT_LT (syncedLeft, plainLeft - 100);  // the longer text reaches further left
    EXPECT_GE (syncedRight, 926);

    // The real paint entry point draws the same thing.
    const auto snapshot = editor->createComponentSnapshot (editor->getLocalBounds(), false);
    EXPECT_EQ (textSpan (snapshot).first, syncedLeft);
}
