#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>

// The host's song position, block by block, for a host that reports it only
// when it changes. An LV2 host sends a time:Position in a cycle where the
// transport starts, stops or moves or the tempo changes, and leaves the
// plug-in to carry the position on in between. The framework's LV2 play head
// answers only in the cycle of such an event, and it takes a quarter-note
// position from time:beat alone: it passes the frame, the bar, the time
// signature, the tempo and whether the transport rolls, but neither
// time:barBeat nor the value of time:speed.
//
// Each report sets the position afresh, from the first of these that holds:
//   1. the report's quarter-note position (time:beat);
//   2. the carried position, when the report finds the transport at the very
//      frame where that position stands: a start, a stop or a tempo or meter
//      change in place keeps the beat it happened on;
//   3. the frame at the reported tempo, frame x bpm / 60 / rate: exact while
//      the tempo has been the same since the start of the timeline;
//   4. the first beat of the reported bar (time:bar x beats per bar in
//      quarter notes).
// When the report names a bar (with a time signature), 2 and 3 hold only if
// they lie in that bar, give or take a tick; a report without a position in
// any of these forms gives none.
//
// Between reports the position moves on at the reported tempo while the
// transport rolls, at speed 1 (the framework keeps only whether time:speed is
// 0). The tempo is read as quarter notes per minute, as the framework does.
//
// Without time:barBeat this costs, where the tempo has changed earlier on the
// timeline: a jump to anywhere but a bar's first beat lands on that beat, up
// to a bar off. A tempo change inside a cycle is followed from the report at
// the next cycle's start: the carried position is off by the frames between
// the change and that report, times the difference of the tempi.
//
// Audio thread only: nothing here allocates, locks or calls the system.
class HostPosition
{
public:
    using PositionInfo = juce::AudioPlayHead::PositionInfo;

    // Forgets every report; the position starts again at the next one.
    void prepare (double sampleRate) noexcept;

    // Once per block: what the play head reported for this block (nothing in
    // a block without a report) and the block's length. Returns the position
    // at the block's first sample, with playing, tempo, frame and time
    // signature as last reported; nothing before the first report. A rolling
    // position is carried on only with a tempo above 0: without one it has no
    // quarter-note position between reports.
    juce::Optional<PositionInfo> follow (const juce::Optional<PositionInfo>& reported, int numSamples) noexcept;

private:
    PositionInfo current() const noexcept;
    juce::Optional<double> placeWithoutBeat (const PositionInfo& report) const noexcept;

    double sampleRate = 44100.0;
    bool reported = false;
    PositionInfo anchor;           // the last report, its quarter-note position completed
    std::int64_t elapsed = 0;      // samples rolled since that report
    int previousBlockSamples = 0;  // the last block's length, added at the next call
};
