// The song position carried between a host's reports, as an LV2 host gives
// them through the framework's play head.
#include <gtest/gtest.h>

#include "HostPosition.h"

#include <cmath>
#include <limits>
#include <vector>

namespace
{
using PositionInfo = juce::AudioPlayHead::PositionInfo;

constexpr double rate = 48000.0;
constexpr double none = std::numeric_limits<double>::quiet_NaN();

// Positions are sums of a few exact binary fractions; this allows for the
// rounding of one multiplication and division chain, nothing more.
constexpr double ppqTolerance = 1e-9;

// What the framework's LV2 play head makes of a time:Position: the frame,
// whether time:speed is 0, the bar, the time signature and the tempo; a
// quarter-note position only when the host sent time:beat.
PositionInfo report (juce::Optional<std::int64_t> frame, bool rolling, juce::Optional<std::int64_t> bar, double bpm,
                     juce::Optional<double> beat = {}, int beatsPerBar = 4, int beatUnit = 4)
{
    PositionInfo info;
    info.setTimeInSamples (frame);
    info.setIsPlaying (rolling);
    info.setBarCount (bar);
    if (bar)
        info.setTimeSignature (juce::AudioPlayHead::TimeSignature { beatsPerBar, beatUnit });
    if (bpm > 0.0)
        info.setBpm (bpm);
    info.setPpqPosition (beat);
    return info;
}

struct Step
{
    juce::Optional<PositionInfo> reported;  // nothing: a block without a report
    int samples;
    double ppq;  // expected at the block's first sample; none: no position
    bool playing;
};

// n blocks of 480 samples (10 ms) without a report, the first expected at ppq
// and each next one a block further at bpm.
std::vector<Step> quietBlocks (int n, double ppq, double bpm, bool playing = true)
{
    std::vector<Step> steps;
    for (int i = 0; i < n; ++i)
        steps.push_back ({ juce::nullopt, 480, playing ? ppq + i * 480.0 * bpm / 60.0 / rate : ppq, playing });
    return steps;
}

std::vector<Step> operator+ (std::vector<Step> a, const std::vector<Step>& b)
{
    a.insert (a.end(), b.begin(), b.end());
    return a;
}
}  // namespace

TEST (HostPosition, EachReportSetsThePositionAndBlocksBetweenCarryIt)
{
    struct Case
    {
        const char* what;
        std::vector<Step> steps;
    };

    // At 120 BPM and 48 kHz a quarter note is 24000 frames, a 480-frame block
    // 0.02 quarter notes; at 90 BPM a quarter note is 32000 frames.
    const Case cases[] = {
        { "time:beat in every block, a jump included, is taken as it is",
          { { report (0, true, 0, 120.0, 1.0), 480, 1.0, true },
            { report (480, true, 0, 120.0, 1.25), 480, 1.25, true },
            { report (960, true, 4, 120.0, 17.5), 480, 17.5, true } } },
        { "time:beat once, then blocks without a report",
          std::vector<Step> { { report (48000, true, 0, 120.0, 2.0), 480, 2.0, true } }
              + quietBlocks (3, 2.02, 120.0) },
        { "no time:beat: the frame at the tempo, then carried",
          std::vector<Step> { { report (96000, true, 1, 120.0), 480, 4.0, true } } + quietBlocks (3, 4.02, 120.0) },
        { "no time:beat, at 90 BPM, in the second bar",
          std::vector<Step> { { report (160000, true, 1, 90.0), 480, 5.0, true } } + quietBlocks (2, 5.015, 90.0) },
        { "stopped: the position stands", std::vector<Step> { { report (48000, false, 0, 120.0), 480, 2.0, false } }
                                              + quietBlocks (3, 2.0, 120.0, false) },
        { "blocks of any length",
          { { report (0, true, 0, 120.0), 100, 0.0, true },
            { juce::nullopt, 37, 100.0 / 24000.0, true },
            { juce::nullopt, 1, 137.0 / 24000.0, true },
            { juce::nullopt, 0, 138.0 / 24000.0, true },
            { juce::nullopt, 480, 138.0 / 24000.0, true } } },
        { "a relocation while rolling", std::vector<Step> { { report (0, true, 0, 120.0), 480, 0.0, true } }
                                            + quietBlocks (2, 0.02, 120.0)
                                            + std::vector<Step> { { report (372000, true, 3, 120.0), 480, 15.5, true } }
                                            + quietBlocks (1, 15.52, 120.0) },
        // One second at 120 is two quarter notes; the frame at 90 would say 1.5.
        { "a tempo change while rolling keeps the beat it happened on",
          std::vector<Step> { { report (0, true, 0, 120.0), 48000, 0.0, true },
                              { report (48000, true, 0, 90.0), 480, 2.0, true } }
              + quietBlocks (2, 2.015, 90.0) },
        { "stop, then start in place, keep the carried position",
          std::vector<Step> { { report (0, true, 0, 120.0), 48000, 0.0, true },
                              { report (48000, true, 0, 90.0), 48000, 2.0, true },
                              { report (96000, false, 0, 90.0), 480, 3.5, false } }
              + quietBlocks (2, 3.5, 90.0, false)
              + std::vector<Step> { { report (96000, true, 0, 90.0), 480, 3.5, true } }
              + quietBlocks (1, 3.515, 90.0) },
        // After a change from 120 to 90 at bar 4 (frame 384000), bar 6 begins
        // at frame 640000, where the frame at 90 BPM alone says 20 (bar 5).
        { "a frame that the tempo places outside the reported bar: the bar's first beat",
          std::vector<Step> { { report (640000, true, 6, 90.0), 480, 24.0, true } } + quietBlocks (1, 24.015, 90.0) },
        // The tempo map changed under a stopped transport: frame 480000 is
        // now in bar 3 (90 BPM from the start), no longer at 20 quarter notes.
        { "the carried position outside the reported bar gives way",
          { { report (480000, false, 5, 120.0), 480, 20.0, false },
            { report (480000, false, 3, 90.0), 480, 15.0, false } } },
        // The bar from 12 to 16 quarter notes; a tick is 1/96.
        { "within a tick past the bar's end counts as in the bar",
          { { report (384120, true, 3, 120.0), 480, 16.005, true } } },
        { "more than a tick past the bar's end does not", { { report (384480, true, 3, 120.0), 480, 12.0, true } } },
        { "a bar without a frame: its first beat, in 6/8",
          std::vector<Step> { { report (juce::nullopt, true, 2, 120.0, {}, 6, 8), 480, 6.0, true } }
              + quietBlocks (1, 6.02, 120.0) },
        { "a frame at a tempo without a bar", { { report (24000, true, juce::nullopt, 120.0), 480, 1.0, true } } },
        { "nothing to place it by: no position, reported or carried",
          { { report (juce::nullopt, true, juce::nullopt, 120.0), 480, none, true },
            { juce::nullopt, 480, none, true } } },
        { "a frame without a tempo or a bar: no position",
          { { report (24000, true, juce::nullopt, 0.0), 480, none, true } } },
        { "rolling without a tempo: the reported beat, then no position",
          { { report (juce::nullopt, true, juce::nullopt, 0.0, 3.0), 480, 3.0, true },
            { juce::nullopt, 480, none, true } } },
        { "negative frames lie before the timeline's start",
          { { report (-12000, true, -1, 120.0), 480, -0.5, true } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        HostPosition position;
        position.prepare (rate);

        for (size_t i = 0; i < c.steps.size(); ++i)
        {
            SCOPED_TRACE ("block " + std::to_string (i));
            const auto& step = c.steps[i];
            const auto now = position.follow (step.reported, step.samples);
            ASSERT_TRUE (now.hasValue());
            EXPECT_EQ (now->getIsPlaying(), step.playing);

            if (std::isnan (step.ppq))
                EXPECT_FALSE (now->getPpqPosition().hasValue());
            else if (now->getPpqPosition())
                EXPECT_NEAR (*now->getPpqPosition(), step.ppq, ppqTolerance);
            else
                ADD_FAILURE() << "no position, expected " << step.ppq;
        }
    }
}

TEST (HostPosition, TempoFrameAndSignatureAreTheLastReported)
{
    HostPosition position;
    position.prepare (rate);
    position.follow (report (96000, true, 1, 132.5, {}, 3, 4), 480);
    const auto now = position.follow (juce::nullopt, 480);

    ASSERT_TRUE (now.hasValue());
    EXPECT_EQ (now->getBpm().orFallback (0.0), 132.5);
    EXPECT_EQ (now->getTimeInSamples().orFallback (0), 96480);
    EXPECT_EQ (now->getTimeInSeconds().orFallback (0.0), 2.01);
    ASSERT_TRUE (now->getTimeSignature().hasValue());
    EXPECT_EQ (now->getTimeSignature()->numerator, 3);
    EXPECT_EQ (now->getTimeSignature()->denominator, 4);
}

TEST (HostPosition, NothingBeforeTheFirstReportOrAfterPrepare)
{
    HostPosition position;
    position.prepare (rate);
    EXPECT_FALSE (position.follow (juce::nullopt, 480).hasValue());

    position.follow (report (0, true, 0, 120.0), 480);
    EXPECT_TRUE (position.follow (juce::nullopt, 480).hasValue());

    position.prepare (rate);
    EXPECT_FALSE (position.follow (juce::nullopt, 480).hasValue());

    // Carried at the rate it was prepared for: 480 frames at 44.1 kHz.
    position.prepare (44100.0);
    position.follow (report (0, true, 0, 120.0), 480);
    const auto now = position.follow (juce::nullopt, 480);
    ASSERT_TRUE (now && now->getPpqPosition());
    EXPECT_NEAR (*now->getPpqPosition(), 480.0 * 2.0 / 44100.0, ppqTolerance);
}
