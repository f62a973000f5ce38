// The reference for the cached paint: the editor's drawing as it was before
// it was split into cached layers, every item drawn straight into the
// context on every paint. The same drawing code, reading the same state
// through the test access.
#include "EditorFont.h"
#include "editor_test_support.h"

namespace
{
namespace palette
{
// ARGB values with alpha in the top byte, all of them opaque, so a later fill fully hides what it
// covers apart from its smoothed edges.
const juce::Colour pageColour (0xffe8eae5);
const juce::Colour panelColour (0xffd9ddd6);
const juce::Colour mutedText (0xff586058);
const juce::Colour ink (0xff1d2022);
const juce::Colour recordRed (0xffe0412f);
const juce::Colour dropShadow (0xffb4bab1);
const juce::Colour trayColour (0xffc9cec6);
const juce::Colour buttonOff (0xffeef0ec);
const juce::Colour tempoKeyColour (0xff33383b);
const juce::Colour tempoDigits (0xffffd25a);
const juce::Colour bpmLabelColour (0xff9aa39a);
const juce::Colour meterGreen (0xff3dbb80);
const juce::Colour sequencerPanelColour (0xff23272a);
const juce::Colour stepOnBeat (0xff3a4044);
const juce::Colour stepOffBeat (0xff31363a);
const juce::Colour white (0xffffffff);
}  // namespace palette

// Indexed by pad number, like padColours, not by sequencer row. The sequencer goes through
// padDisplayOrder to get from a row to a pad.
const std::array<const char*, DRUM_ENGINE_PAD_COUNT> padNames { "KICK",  "SNARE", "CL HAT", "OP HAT", "TOM 1",
                                                                "TOM 2", "TOM 3", "CLAP",   "CRASH",  "RIDE" };

const std::array<juce::uint32, DRUM_ENGINE_PAD_COUNT> padColours { 0xffd2372b, 0xfff2c230, 0xff3dbb80, 0xff2db7bf,
                                                                   0xff9877d8, 0xff7381f0, 0xff5b86e0, 0xfff58c3a,
                                                                   0xffe65b9f, 0xff94b83a };

// Sets colour and font itself, so callers need not restore either. The final true lets text that
// is too wide end in an ellipsis.
void drawLabel (juce::Graphics& g, const juce::String& text, juce::Rectangle<int> area, juce::Colour colour,
                float height, bool bold, juce::Justification justification)
{
    g.setColour (colour);
    g.setFont (makeEditorFont (height, bold));
    g.drawText (text, area.toFloat(), justification, true);
}

void fillRounded (juce::Graphics& g, juce::Rectangle<int> area, juce::Colour colour, float corner)
{
    g.setColour (colour);
    g.fillRoundedRectangle (area.toFloat(), corner);
}

// The shadow is the same shape two pixels lower and must be drawn first: the face then covers all
// but a thin lip along the bottom.
void drawButton (juce::Graphics& g, juce::Rectangle<int> bounds, const juce::String& text, bool lit,
                 juce::Colour litColour)
{
    fillRounded (g, { bounds.getX(), bounds.getY() + 2, bounds.getWidth(), bounds.getHeight() }, palette::dropShadow,
                 8.0f);
    fillRounded (g, bounds, lit ? litColour : palette::buttonOff, 8.0f);
    drawLabel (g, text, bounds, lit ? palette::white : palette::ink, 14.0f, true, juce::Justification::centred);
}
}  // namespace

// Paints strictly back to front, since each fill covers what lies below it. Layout and press state
// come from the editor, the rest from status. nowMs must be on the same clock as the editor's
// clear and flash times, and passing it in fixes the animated parts to one moment.
void editor_test::paintDirect (DrumKitEditor& editor, const StatusSnapshot& status, juce::Graphics& g, double nowMs)
{
    using A = DrumKitEditorTestAccess;
    const auto playBounds = A::play (editor), recordBounds = A::record (editor), clearBounds = A::clear (editor),
               tempoDownBounds = A::tempoDown (editor), tempoUpBounds = A::tempoUp (editor),
               clickBounds = A::click (editor), quantizeBounds = A::quantize (editor), tempoBounds = A::tempo (editor),
               loopBarBounds = A::loopBar (editor), sequencerBounds = A::sequencer (editor),
               gridBounds = A::grid (editor), meterBounds = A::meter (editor);
    // Negative while the button is not held.
    const double clearPressedAtMs = A::clearPressedAt (editor);
    const bool clearFired = A::clearFired (editor);
    constexpr double holdToClearMs = DrumKitEditor::holdToClearMs;
    const auto& padDisplayOrder = DrumKitEditor::padDisplayOrder;
    const auto* padKeys = DrumKitEditor::padKeys;

    // The flags are read once up front, so the status text, the buttons and the progress bar agree
    // within one paint even if status changes meanwhile.
    const bool playing = status.playingFlag.load() != 0;
    const bool recording = status.recordingFlag.load() != 0;
    const int eventCount = status.eventCount.load();
    const int width = editor.getWidth();

    g.fillAll (palette::pageColour);
    fillRounded (g, editor.getLocalBounds().reduced (8), palette::panelColour, 18.0f);

    drawLabel (g, "Tallowmere", { 24, 20, 200, 16 }, palette::mutedText, 13.0f, false, juce::Justification::left);
    drawLabel (g, "Drum Kit", { 22, 34, 300, 44 }, palette::ink, 38.0f, true, juce::Justification::left);
    drawLabel (g, DrumKitEditor::statusText (recording, playing, eventCount, status.hostSynced.load() != 0),
               { width - 520, 52, 496, 20 }, palette::mutedText, 13.0f, false, juce::Justification::right);

    // Transport tray and buttons.
    const auto tray = playBounds.getUnion (quantizeBounds).getUnion (A::slider (editor)).expanded (6);
    // Spans everything from Play through Quantize and the slider plus 6 pixels all round, so it
    // has to come before the buttons.
    fillRounded (g, tray, palette::trayColour, 12.0f);

    drawButton (g, playBounds, playing ? "Stop" : "Play", playing, palette::ink);
    drawButton (g, recordBounds, "Rec", recording, palette::recordRed);
    drawButton (g, clearBounds, "Hold to clear", false, palette::ink);

    // The bar grows only during a hold and disappears once the clear has fired, even if the button
    // is still down.
    if (clearPressedAtMs >= 0.0 && ! clearFired)
    {
        // Clamped so a late paint cannot run past the button. Half the hold time on a button 120
        // pixels wide gives a bar of 60.
        const double progress = juce::jlimit (0.0, 1.0, (nowMs - clearPressedAtMs) / holdToClearMs);
        const int barWidth = juce::jmax (0, static_cast<int> (clearBounds.getWidth() * progress));
        g.setColour (palette::recordRed);
        g.fillRect (clearBounds.getX(), clearBounds.getY() + clearBounds.getHeight() - 3, barWidth, 3);
    }

    drawButton (g, clickBounds, "Click", status.clickFlag.load() != 0, palette::ink);
    drawButton (g, quantizeBounds, "Quantize", status.quantizeFlag.load() != 0, palette::ink);

    // Tempo box.
    fillRounded (g, tempoBounds, palette::ink, 8.0f);
    fillRounded (g, tempoDownBounds, palette::tempoKeyColour, 6.0f);
    drawLabel (g, "-", tempoDownBounds, palette::white, 18.0f, true, juce::Justification::centred);
    fillRounded (g, tempoUpBounds, palette::tempoKeyColour, 6.0f);
    drawLabel (g, "+", tempoUpBounds, palette::white, 18.0f, true, juce::Justification::centred);
    drawLabel (g, juce::String (status.tempoBpm.load()),
               { tempoBounds.getX() + 40, tempoBounds.getY(), 50, tempoBounds.getHeight() }, palette::tempoDigits,
               22.0f, true, juce::Justification::centred);
    drawLabel (g, "BPM", { tempoBounds.getX() + 132, tempoBounds.getY(), 40, tempoBounds.getHeight() },
               palette::bpmLabelColour, 11.0f, false, juce::Justification::centred);

    // Loop progress.
    fillRounded (g, loopBarBounds, palette::trayColour, 3.0f);

    if (playing)
    {
        // The position as a share of the loop, cut to whole pixels: a quarter of the loop on a bar
        // 400 wide fills 100. The fill keeps the left edge and turns red while recording.
        const float position = status.positionTicks.load();
        const int progress = static_cast<int> (static_cast<float> (loopBarBounds.getWidth()) * position
                                               / static_cast<float> (DRUM_ENGINE_LOOP_TICKS));
        fillRounded (g, loopBarBounds.withWidth (juce::jmax (0, progress)),
                     recording ? palette::recordRed : palette::ink, 3.0f);
    }

    // Pads.
    for (size_t i = 0; i < (size_t) DRUM_ENGINE_PAD_COUNT; ++i)
    {
        const auto r = A::pad (editor, (int) i);
        const juce::Colour c (padColours[i]);
        // A pad stays lit until its flash time has passed, so a time equal to nowMs is already
        // unlit.
        const bool lit = A::flashUntil (editor, (int) i) > nowMs;

        fillRounded (g, { r.getX(), r.getY() + 3, r.getWidth(), r.getHeight() }, palette::dropShadow, 12.0f);
        fillRounded (g, r, c.darker (0.4f), 12.0f);
        // The face is 5 pixels shorter than the darker body under it. On a pad 100 high it covers
        // 0 to 95 at rest. Lit, it moves down to 3 to 98, which looks like a pressed key, and is
        // mixed further towards white.
        fillRounded (g, { r.getX(), r.getY() + (lit ? 3 : 0), r.getWidth(), juce::jmax (0, r.getHeight() - 5) },
                     c.interpolatedWith (palette::white, lit ? 0.6f : 0.18f), 12.0f);
        drawLabel (g, padNames[i], r.reduced (12, 10), palette::ink, 18.0f, true, juce::Justification::topLeft);
        drawLabel (g, juce::String::charToString ((juce::juce_wchar) padKeys[i]), r.reduced (12),
                   palette::ink.withAlpha (0.7f), 12.0f, true, juce::Justification::bottomRight);
    }

    // Level meter, filling from the bottom.
    fillRounded (g, meterBounds, palette::trayColour, 6.0f);
    {
        // Peaks above 1 are clamped to a full meter, which is then red because it is over 0.95.
        const float level = juce::jlimit (0.0f, 1.0f, status.peakLevel.load());
        // The unfilled part at the top. A meter 200 high at level 0.25 has 150 empty and is filled
        // over its lowest 50.
        const int empty = static_cast<int> (static_cast<float> (meterBounds.getHeight()) * (1.0f - level));
        fillRounded (g,
                     { meterBounds.getX(), meterBounds.getY() + empty, meterBounds.getWidth(),
                       juce::jmax (0, meterBounds.getHeight() - empty) },
                     level > 0.95f ? palette::recordRed : palette::meterGreen, 6.0f);
    }

    // Sequencer panel.
    fillRounded (g, sequencerBounds, palette::sequencerPanelColour, 14.0f);
    // 14 pixels of margin on each side, hence 28 off the width. The title and the hint share this
    // line, one aligned left and the other right.
    const juce::Rectangle<int> titleLine (sequencerBounds.getX() + 14, sequencerBounds.getY() + 14,
                                          juce::jmax (0, sequencerBounds.getWidth() - 28), 22);
    drawLabel (g, "Sequencer", titleLine, palette::white, 16.0f, true, juce::Justification::left);
    drawLabel (g, "Click a step to add a 16th note. Recorded hits show up here too (2 bars).", titleLine,
               palette::trayColour, 12.0f, false, juce::Justification::right);

    // Matches no step, so nothing is outlined while stopped.
    int playStep = -1;

    // Whole steps passed so far: 2.5 steps' worth of ticks is step 2. The modulo brings a position
    // at the very end of the loop back to step 0 instead of past the last cell.
    if (playing)
        playStep = static_cast<int> (status.positionTicks.load() / static_cast<float> (DRUM_ENGINE_TICKS_PER_STEP))
                   % DRUM_ENGINE_STEPS_PER_LOOP;

    // Kept as a float and rounded per row, so the error does not add up. With ten rows in a height
    // of 203, row 9 starts at 183, where whole rows of 20 would put it at 180.
    const float rowHeight = static_cast<float> (gridBounds.getHeight()) / static_cast<float> (DRUM_ENGINE_PAD_COUNT);

    for (int row = 0; row < DRUM_ENGINE_PAD_COUNT; ++row)
    {
        // From here on, names, colours and step masks go by pad, while positions and cells go by
        // row.
        const auto pad = (size_t) padDisplayOrder[(size_t) row];
        const juce::Colour c (padColours[pad]);

        drawLabel (g, padNames[pad],
                   { sequencerBounds.getX() + 14,
                     juce::roundToInt (static_cast<float> (gridBounds.getY()) + static_cast<float> (row) * rowHeight),
                     64, juce::roundToInt (rowHeight - 3.0f) },
                   c, 11.0f, true, juce::Justification::centredLeft);

        // Read once per row, so all its cells show the same moment.
        const juce::uint32 mask = status.stepMasks[pad].load();

        for (int step = 0; step < DRUM_ENGINE_STEPS_PER_LOOP; ++step)
        {
            const auto cell = editor.stepCellBounds (row, step);
            // Bit n stands for step n: a mask of 0x11 sets steps 0 and 4.
            const bool set = ((mask >> step) & 1u) != 0;
            // Steps are sixteenths, so each fourth one falls on a beat and gets the lighter shade
            // when empty.
            fillRounded (g, cell, set ? c : (step % 4 == 0 ? palette::stepOnBeat : palette::stepOffBeat), 3.0f);

            if (step == playStep)
            {
                g.setColour (palette::white);
                // The line is 2 pixels wide and centred on its path, so moving the path in by 1
                // keeps it inside the cell.
                g.drawRoundedRectangle (cell.reduced (1).toFloat(), 3.0f, 2.0f);
            }
        }
    }
}
