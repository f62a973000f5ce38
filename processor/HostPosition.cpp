/*
 * Carries a song position from block to block by dead reckoning: the last report is kept as an
 * anchor, and the samples rolled since then are added to it. follow() has to run once per block,
 * because a block's length is counted only at the next call. prepare() sets the rate that turns
 * samples into quarter notes and drops the old anchor.
 */
#include "HostPosition.h"

namespace
{
// How far a position may lie outside the reported bar and still count as in
// it: the drift the engine itself lets pass, one tick of 1/96 quarter note.
constexpr double barTolerance = 1.0 / 96.0;

double tempoOf (const juce::AudioPlayHead::PositionInfo& info) noexcept { return info.getBpm().orFallback (0.0); }
}  // namespace

void HostPosition::prepare (double newSampleRate) noexcept
{
    // The rate is a divisor later on, so zero, negative or NaN falls back to 44100.
    sampleRate = newSampleRate > 0.0 ? newSampleRate : 44100.0;
    reported = false;
    anchor = {};
    elapsed = 0;
    previousBlockSamples = 0;
}

juce::Optional<HostPosition::PositionInfo> HostPosition::follow (const juce::Optional<PositionInfo>& report,
                                                                 int numSamples) noexcept
{
    // Uses the old anchor's play state, so this must come before a new report replaces it.
    if (reported && anchor.getIsPlaying())
        elapsed += previousBlockSamples;

    previousBlockSamples = juce::jmax (0, numSamples);

    if (report.hasValue())
    {
        // placeWithoutBeat() reads the old anchor and elapsed through current(), so it must run
        // before both are overwritten.
        const auto ppq = report->getPpqPosition() ? report->getPpqPosition() : placeWithoutBeat (*report);
        anchor = *report;
        anchor.setPpqPosition (ppq);
        elapsed = 0;
        reported = true;
    }

    if (! reported)
        return {};

    return current();
}

HostPosition::PositionInfo HostPosition::current() const noexcept
{
    PositionInfo now;
    now.setIsPlaying (anchor.getIsPlaying());
    now.setBpm (anchor.getBpm());
    now.setTimeSignature (anchor.getTimeSignature());

    if (const auto frame = anchor.getTimeInSamples())
    {
        now.setTimeInSamples (*frame + elapsed);
        now.setTimeInSeconds ((double) (*frame + elapsed) / sampleRate);
    }

    if (const auto ppq = anchor.getPpqPosition())
    {
        const auto bpm = tempoOf (anchor);

        // At the report itself no tempo is needed. Later, 24000 samples at 120 bpm and 48000 Hz
        // add one quarter note.
        if (elapsed == 0)
            now.setPpqPosition (*ppq);
        else if (bpm > 0.0)
            now.setPpqPosition (*ppq + (double) elapsed * bpm / 60.0 / sampleRate);
    }

    return now;
}

juce::Optional<double> HostPosition::placeWithoutBeat (const PositionInfo& report) const noexcept
{
    juce::Optional<double> barStart;
    double barLength = 0.0;

    if (const auto bar = report.getBarCount())
    {
        if (const auto signature = report.getTimeSignature();
            signature && signature->numerator > 0 && signature->denominator > 0)
        {
            // In 6/8 a bar is 6 * 4 / 8 = 3 quarter notes, so bar 2, counted from 0, starts at 6.
            barLength = signature->numerator * 4.0 / signature->denominator;
            barStart = (double) *bar * barLength;
        }
    }

    const auto liesInBar = [&] (double ppq) {
        return ! barStart || (ppq > *barStart - barTolerance && ppq < *barStart + barLength + barTolerance);
    };

    if (reported)
    {
        const auto carried = current();
        const auto carriedPpq = carried.getPpqPosition();
        const auto carriedFrame = carried.getTimeInSamples();
        const auto frame = report.getTimeInSamples();

        if (carriedPpq && carriedFrame && frame && *carriedFrame == *frame && liesInBar (*carriedPpq))
            return carriedPpq;
    }

    const auto bpm = tempoOf (report);

    if (const auto frame = report.getTimeInSamples(); frame && bpm > 0.0)
    {
        const auto ppq = (double) *frame * bpm / 60.0 / sampleRate;

        if (liesInBar (ppq))
            return ppq;
    }

    // Still empty when the report lacks a bar or a usable time signature.
    return barStart;
}
