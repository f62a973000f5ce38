#include "DrumKitEditor.h"

namespace
{
namespace palette
{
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
} // namespace palette

// Indexed by PadIndex.
const std::array<const char*, 10> padNames { "KICK", "SNARE", "CL HAT", "OP HAT", "TOM 1",
                                             "TOM 2", "TOM 3", "CLAP", "CRASH", "RIDE" };

const std::array<juce::uint32, 10> padColours { 0xffd2372b, 0xfff2c230, 0xff3dbb80, 0xff2db7bf, 0xff9877d8,
                                                0xff7381f0, 0xff5b86e0, 0xfff58c3a, 0xffe65b9f, 0xff94b83a };

constexpr int loopTicks = 768;
constexpr int ticksPerStep = 24;
constexpr int stepCount = 32;

juce::Font makeFont (float height, bool bold)
{
    const auto style = bold ? juce::Font::bold : juce::Font::plain;
#if JUCE_MAJOR_VERSION >= 8
    return juce::Font (juce::FontOptions (height, style));
#else
    return juce::Font (height, style);
#endif
}

void drawLabel (juce::Graphics& g, const juce::String& text, juce::Rectangle<int> area, juce::Colour colour,
                float height, bool bold, juce::Justification justification)
{
    g.setColour (colour);
    g.setFont (makeFont (height, bold));
    g.drawText (text, area.toFloat(), justification, true);
}

void fillRounded (juce::Graphics& g, juce::Rectangle<int> area, juce::Colour colour, float corner)
{
    g.setColour (colour);
    g.fillRoundedRectangle (area.toFloat(), corner);
}

void drawButton (juce::Graphics& g, juce::Rectangle<int> bounds, const juce::String& text, bool lit,
                 juce::Colour litColour)
{
    fillRounded (g, { bounds.getX(), bounds.getY() + 2, bounds.getWidth(), bounds.getHeight() }, palette::dropShadow, 8.0f);
    fillRounded (g, bounds, lit ? litColour : palette::buttonOff, 8.0f);
    drawLabel (g, text, bounds, lit ? palette::white : palette::ink, 14.0f, true, juce::Justification::centred);
}

// Velocity from the height of a press inside a pad: 127 at the top edge,
// falling by 80 over the pad's height.
int velocityForPress (int y, juce::Rectangle<int> pad)
{
    const float fraction = static_cast<float> (y - pad.getY()) / static_cast<float> (pad.getHeight());
    const int velocity = static_cast<int> (127.0f - fraction * 80.0f);
    return juce::jlimit (30, 127, velocity);
}
} // namespace

DrumKitEditor::DrumKitEditor (DrumKitProcessor& processorToUse)
    : juce::AudioProcessorEditor (processorToUse), processorRef (processorToUse)
{
    volumeSlider.setSliderStyle (juce::Slider::LinearHorizontal);
    volumeSlider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    volumeSlider.setColour (juce::Slider::thumbColourId, palette::ink);
    volumeSlider.setColour (juce::Slider::trackColourId, palette::ink);
    volumeSlider.setColour (juce::Slider::backgroundColourId, palette::dropShadow);
    addAndMakeVisible (volumeSlider);

    // Without a "volume" parameter the slider simply stays unbound.
    if (processorRef.parameters.getParameter ("volume") != nullptr)
        volumeAttachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (
            processorRef.parameters, "volume", volumeSlider);

    setWantsKeyboardFocus (true);
    setSize (960, 640);
    startTimer (refreshIntervalMs);
}

DrumKitEditor::~DrumKitEditor()
{
    // No tick may run against a half-destroyed editor.
    stopTimer();
}

//==============================================================================
void DrumKitEditor::resized()
{
    auto area = getLocalBounds().reduced (24);
    const int right = area.getRight();

    area.removeFromTop (64); // header: drawn at fixed positions

    const auto row = area.removeFromTop (48);
    const int rowY = row.getY();
    const int rowH = row.getHeight();
    const int keyH = juce::jmax (0, rowH - 8);

    playBounds = { 24, rowY, 96, rowH };
    recordBounds = { 130, rowY, 96, rowH };
    clearBounds = { 236, rowY, 130, rowH };
    tempoBounds = { 376, rowY, 176, rowH };
    tempoDownBounds = { 380, rowY + 4, 32, keyH };
    tempoUpBounds = { 470, rowY + 4, 32, keyH };
    clickBounds = { 562, rowY, 96, rowH };
    quantizeBounds = { 668, rowY, 120, rowH };
    volumeSlider.setBounds (right - 120, rowY + 8, 120, 32);

    area.removeFromTop (12);
    loopBarBounds = area.removeFromTop (6);
    area.removeFromTop (12);

    auto pads = area.removeFromTop (196);
    meterBounds = pads.removeFromRight (12);
    pads.removeFromRight (12);

    const int padW = (pads.getWidth() - 48) / 5;
    const int padH = (pads.getHeight() - 12) / 2;

    for (int slot = 0; slot < 10; ++slot)
    {
        const int column = slot % 5;
        const int line = slot / 5;
        padBounds[(size_t) padDisplayOrder[(size_t) slot]] = { 24 + column * (padW + 12),
                                                               pads.getY() + line * (padH + 12),
                                                               padW, padH };
    }

    area.removeFromTop (18);
    sequencerBounds = area;

    // Room for the panel's title line and the row labels; the offsets hold
    // even when the panel has no height left.
    gridBounds = sequencerBounds.reduced (14).withTrimmedTop (30).withTrimmedLeft (70);
}

juce::Rectangle<int> DrumKitEditor::stepCellBounds (int row, int step) const
{
    const float stepWidth = static_cast<float> (gridBounds.getWidth() - 6) / 32.0f;
    const float rowHeight = static_cast<float> (gridBounds.getHeight()) / 10.0f;
    const float x = static_cast<float> (gridBounds.getX()) + static_cast<float> (step) * stepWidth
                    + (step >= 16 ? 6.0f : 0.0f);
    const float y = static_cast<float> (gridBounds.getY()) + static_cast<float> (row) * rowHeight;

    return { juce::roundToInt (x), juce::roundToInt (y),
             juce::roundToInt (stepWidth - 3.0f), juce::roundToInt (rowHeight - 3.0f) };
}

//==============================================================================
juce::String DrumKitEditor::statusText (bool recording, bool playing, int eventCount, bool hostSynced)
{
    const juce::String n (eventCount);
    juce::String text;

    if (recording)
        text = "Recording - your hits are added to the loop (" + n + ")";
    else if (playing)
        text = "Playing (" + n + " hits)";
    else if (eventCount != 0)
        text = n + " hits in the loop";
    else
        text = "Hit the pads, play MIDI notes, or record a loop";

    if (hostSynced)
        text = "Synced to the host tempo  |  " + text;

    return text;
}

void DrumKitEditor::paint (juce::Graphics& g)
{
    paintAt (g, juce::Time::getMillisecondCounterHiRes());
}

void DrumKitEditor::paintAt (juce::Graphics& g, double nowMs)
{
    auto& status = processorRef.status;
    const bool playing = status.playingFlag.load() != 0;
    const bool recording = status.recordingFlag.load() != 0;
    const int eventCount = status.eventCount.load();
    const int width = getWidth();

    g.fillAll (palette::pageColour);
    fillRounded (g, getLocalBounds().reduced (8), palette::panelColour, 18.0f);

    drawLabel (g, "Tallowmere", { 24, 20, 200, 16 }, palette::mutedText, 13.0f, false, juce::Justification::left);
    drawLabel (g, "Drum Kit", { 22, 34, 300, 44 }, palette::ink, 38.0f, true, juce::Justification::left);
    drawLabel (g, statusText (recording, playing, eventCount, status.hostSynced.load() != 0),
               { width - 520, 52, 496, 20 }, palette::mutedText, 13.0f, false, juce::Justification::right);

    // Transport tray and buttons.
    const auto tray = playBounds.getUnion (quantizeBounds).getUnion (volumeSlider.getBounds()).expanded (6);
    fillRounded (g, tray, palette::trayColour, 12.0f);

    drawButton (g, playBounds, playing ? "Stop" : "Play", playing, palette::ink);
    drawButton (g, recordBounds, "Rec", recording, palette::recordRed);
    drawButton (g, clearBounds, "Hold to clear", false, palette::ink);

    if (clearPressedAtMs >= 0.0 && ! clearFired)
    {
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
               { tempoBounds.getX() + 40, tempoBounds.getY(), 50, tempoBounds.getHeight() },
               palette::tempoDigits, 22.0f, true, juce::Justification::centred);
    drawLabel (g, "BPM", { tempoBounds.getX() + 132, tempoBounds.getY(), 40, tempoBounds.getHeight() },
               palette::bpmLabelColour, 11.0f, false, juce::Justification::centred);

    // Loop progress.
    fillRounded (g, loopBarBounds, palette::trayColour, 3.0f);

    if (playing)
    {
        const float position = status.positionTicks.load();
        const int progress = static_cast<int> (static_cast<float> (loopBarBounds.getWidth()) * position
                                               / static_cast<float> (loopTicks));
        fillRounded (g, loopBarBounds.withWidth (juce::jmax (0, progress)),
                     recording ? palette::recordRed : palette::ink, 3.0f);
    }

    // Pads.
    for (size_t i = 0; i < 10; ++i)
    {
        const auto r = padBounds[i];
        const juce::Colour c (padColours[i]);
        const bool lit = flashUntilMs[i] > nowMs;

        fillRounded (g, { r.getX(), r.getY() + 3, r.getWidth(), r.getHeight() }, palette::dropShadow, 12.0f);
        fillRounded (g, r, c.darker (0.4f), 12.0f);
        fillRounded (g, { r.getX(), r.getY() + (lit ? 3 : 0), r.getWidth(), juce::jmax (0, r.getHeight() - 5) },
                     c.interpolatedWith (palette::white, lit ? 0.6f : 0.18f), 12.0f);
        drawLabel (g, padNames[i], r.reduced (12, 10), palette::ink, 18.0f, true, juce::Justification::topLeft);
        drawLabel (g, juce::String::charToString ((juce::juce_wchar) padKeys[i]), r.reduced (12),
                   palette::ink.withAlpha (0.7f), 12.0f, true, juce::Justification::bottomRight);
    }

    // Level meter, filling from the bottom.
    fillRounded (g, meterBounds, palette::trayColour, 6.0f);
    {
        const float level = juce::jlimit (0.0f, 1.0f, status.peakLevel.load());
        const int empty = static_cast<int> (static_cast<float> (meterBounds.getHeight()) * (1.0f - level));
        fillRounded (g, { meterBounds.getX(), meterBounds.getY() + empty, meterBounds.getWidth(),
                          juce::jmax (0, meterBounds.getHeight() - empty) },
                     level > 0.95f ? palette::recordRed : palette::meterGreen, 6.0f);
    }

    // Sequencer panel.
    fillRounded (g, sequencerBounds, palette::sequencerPanelColour, 14.0f);
    const juce::Rectangle<int> titleLine (sequencerBounds.getX() + 14, sequencerBounds.getY() + 14,
                                          juce::jmax (0, sequencerBounds.getWidth() - 28), 22);
    drawLabel (g, "Sequencer", titleLine, palette::white, 16.0f, true, juce::Justification::left);
    drawLabel (g, "Click a step to add a 16th note. Recorded hits show up here too (2 bars).", titleLine,
               palette::trayColour, 12.0f, false, juce::Justification::right);

    int playStep = -1;

    if (playing)
        playStep = static_cast<int> (status.positionTicks.load() / static_cast<float> (ticksPerStep)) % stepCount;

    const float rowHeight = static_cast<float> (gridBounds.getHeight()) / 10.0f;

    for (int row = 0; row < 10; ++row)
    {
        const auto pad = (size_t) padDisplayOrder[(size_t) row];
        const juce::Colour c (padColours[pad]);

        drawLabel (g, padNames[pad],
                   { sequencerBounds.getX() + 14,
                     juce::roundToInt (static_cast<float> (gridBounds.getY()) + static_cast<float> (row) * rowHeight),
                     64, juce::roundToInt (rowHeight - 3.0f) },
                   c, 11.0f, true, juce::Justification::centredLeft);

        const juce::uint32 mask = status.stepMasks[pad].load();

        for (int step = 0; step < stepCount; ++step)
        {
            const auto cell = stepCellBounds (row, step);
            const bool set = ((mask >> step) & 1u) != 0;
            fillRounded (g, cell, set ? c : (step % 4 == 0 ? palette::stepOnBeat : palette::stepOffBeat), 3.0f);

            if (step == playStep)
            {
                g.setColour (palette::white);
                g.drawRoundedRectangle (cell.reduced (1).toFloat(), 3.0f, 2.0f);
            }
        }
    }
}

//==============================================================================
void DrumKitEditor::mouseDown (const juce::MouseEvent& event)
{
    const double now = juce::Time::getMillisecondCounterHiRes();
    const auto point = event.getPosition();
    auto& status = processorRef.status;

    for (size_t pad = 0; pad < 10; ++pad)
    {
        const auto r = padBounds[pad];

        if (r.contains (point))
        {
            processorRef.pushCommand (DrumCommandCode::hit, (int) pad, velocityForPress (point.y, r));
            flashUntilMs[pad] = now + flashMs;
            return;
        }
    }

    if (playBounds.contains (point))
    {
        processorRef.pushCommand (DrumCommandCode::togglePlay, 0, 0);
        return;
    }

    if (recordBounds.contains (point))
    {
        processorRef.pushCommand (DrumCommandCode::toggleRecord, 0, 0);
        return;
    }

    if (clearBounds.contains (point))
    {
        // The refresh timer sends the clear once the hold has lasted long enough.
        clearFired = false;
        clearPressedAtMs = now;
        return;
    }

    const int tempoStep = event.mods.isShiftDown() ? 10 : 1;

    if (tempoDownBounds.contains (point))
    {
        processorRef.pushCommand (DrumCommandCode::setTempo, status.tempoBpm.load() - tempoStep, 0);
        return;
    }

    if (tempoUpBounds.contains (point))
    {
        processorRef.pushCommand (DrumCommandCode::setTempo, status.tempoBpm.load() + tempoStep, 0);
        return;
    }

    if (clickBounds.contains (point))
    {
        processorRef.pushCommand (DrumCommandCode::setClick, status.clickFlag.load() == 0 ? 1 : 0, 0);
        return;
    }

    if (quantizeBounds.contains (point))
    {
        processorRef.pushCommand (DrumCommandCode::setQuantize, status.quantizeFlag.load() == 0 ? 1 : 0, 0);
        return;
    }

    // Cells are easy targets: each accepts presses 2 px beyond its edges.
    if (gridBounds.expanded (2).contains (point))
    {
        for (int row = 0; row < 10; ++row)
        {
            for (int step = 0; step < stepCount; ++step)
            {
                if (stepCellBounds (row, step).expanded (2).contains (point))
                {
                    processorRef.pushCommand (DrumCommandCode::toggleStep, padDisplayOrder[(size_t) row], step);
                    return;
                }
            }
        }
    }
}

void DrumKitEditor::mouseUp (const juce::MouseEvent&)
{
    clearPressedAtMs = -1.0;
}

bool DrumKitEditor::keyPressed (const juce::KeyPress& key)
{
    const auto c = juce::CharacterFunctions::toUpperCase (key.getTextCharacter());
    const auto mods = key.getModifiers();

    if (c != 0)
    {
        for (size_t pad = 0; pad < 10; ++pad)
        {
            if ((juce::juce_wchar) padKeys[pad] == c)
            {
                processorRef.pushCommand (DrumCommandCode::hit, (int) pad, mods.isShiftDown() ? 127 : 105);
                flashUntilMs[pad] = juce::Time::getMillisecondCounterHiRes() + flashMs;
                return true;
            }
        }
    }

    if (key.getKeyCode() == juce::KeyPress::spaceKey
        && ! mods.isShiftDown() && ! mods.isCtrlDown() && ! mods.isAltDown())
    {
        processorRef.pushCommand (DrumCommandCode::togglePlay, 0, 0);
        return true;
    }

    if (c == 'R')
    {
        processorRef.pushCommand (DrumCommandCode::toggleRecord, 0, 0);
        return true;
    }

    return false;
}

//==============================================================================
void DrumKitEditor::timerCallback()
{
    refreshAt (juce::Time::getMillisecondCounterHiRes());
}

void DrumKitEditor::refreshAt (double nowMs)
{
    for (size_t pad = 0; pad < 10; ++pad)
    {
        const int hits = processorRef.status.padHitCounts[pad].load();

        // Inequality, not "greater": the counter may wrap, and several hits
        // between two ticks still make one flash.
        if (hits != lastPadHits[pad])
        {
            lastPadHits[pad] = hits;
            flashUntilMs[pad] = nowMs + flashMs;
        }
    }

    if (clearPressedAtMs >= 0.0 && ! clearFired && nowMs - clearPressedAtMs >= holdToClearMs)
    {
        processorRef.pushCommand (DrumCommandCode::clear, 0, 0);
        clearFired = true;
    }

    repaint();
}
