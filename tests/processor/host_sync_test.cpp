// Following the host's transport through its play head.
#include <gtest/gtest.h>

#include "drum_kit_test_support.h"

using namespace drumkit_test;

namespace
{
using PositionInfo = juce::AudioPlayHead::PositionInfo;

PositionInfo position (juce::Optional<double> bpm, juce::Optional<double> ppq, bool playing)
{
    PositionInfo info;
    info.setBpm (bpm);
    info.setPpqPosition (ppq);
    info.setIsPlaying (playing);
    return info;
}

// Ticks the engine's own 100 BPM moves in one 64-sample block at 44100 Hz.
constexpr double ticksPerBlockAt100 = 64.0 * 100.0 * 96.0 / 60.0 / 44100.0;
}  // namespace

TEST (HostSync, WhatThePlayHeadReportsDecidesTheEngineAndTheFlag)
{
    struct Case
    {
        const char* what;
        bool hasPlayHead;
        juce::Optional<PositionInfo> answer;
        int playing;
        int tempo;
        double position;  // -1: not checked
        int synced;
    };
    const Case cases[] = {
        { "tempo without ppq, claims playing", true, position (130.0, juce::nullopt, true), 0, 130, 0.0, 1 },
        { "ppq and playing without tempo", true, position (juce::nullopt, 2.0, true), 1, 100,
          192.0 + ticksPerBlockAt100, 1 },
        { "ppq and tempo, playing", true, position (120.0, 0.5, true), 1, 120,
          48.0 + 64.0 * 120.0 * 96.0 / 60.0 / 44100.0, 1 },
        { "stopped with ppq, no tempo", true, position (juce::nullopt, 3.0, false), 0, 100, 0.0, 0 },
        { "stopped, tempo 0, no ppq", true, position (0.0, juce::nullopt, false), 0, 100, 0.0, 0 },
        { "tempo above the host range", true, position (500.0, juce::nullopt, false), 0, 400, 0.0, 1 },
        { "position with nothing in it", true, PositionInfo {}, 0, 100, 0.0, 0 },
        { "play head without a position", true, juce::nullopt, 0, 100, 0.0, 0 },
        { "no play head", false, juce::nullopt, 0, 100, 0.0, 0 },
    };

    // An LV2 host that reports in every block is followed like any other.
    for (const auto wrapper : { juce::AudioProcessor::wrapperType_VST3, juce::AudioProcessor::wrapperType_LV2 })
    {
        ScopedWrapperType scope (wrapper);

        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::AudioProcessor::getWrapperTypeDescription (wrapper) + juce::String (": ") + c.what);
            DrumKitProcessor p;
            TestPlayHead head;
            head.answer = c.answer;
            if (c.hasPlayHead)
                p.setPlayHead (&head);
            p.prepareToPlay (44100.0, 64);
            runBlock (p);

            const auto* e = p.getEngine();
            EXPECT_EQ (drum_engine_playing (e), c.playing);
            EXPECT_EQ (drum_engine_tempo (e), c.tempo);
            EXPECT_NEAR (drum_engine_position (e), c.position, 1e-9);
            EXPECT_EQ (p.status.hostSynced.load(), c.synced);
            EXPECT_EQ (p.status.tempoBpm.load(), c.tempo);
            EXPECT_EQ (head.calls, c.hasPlayHead ? 1 : 0);
            p.setPlayHead (nullptr);
        }
    }
}

namespace
{
// A time:Position as the framework's LV2 play head passes it on from a host
// that sends no time:beat: frame, rolling, bar, 4/4 and tempo.
PositionInfo lv2Report (std::int64_t frame, bool rolling, std::int64_t bar, double bpm)
{
    PositionInfo info;
    info.setTimeInSamples (frame);
    info.setIsPlaying (rolling);
    info.setBarCount (bar);
    info.setTimeSignature (juce::AudioPlayHead::TimeSignature { 4, 4 });
    info.setBpm (bpm);
    return info;
}

// Engine ticks per sample at 120 BPM and 44100 Hz.
constexpr double ticksPerSampleAt120 = 120.0 * 96.0 / 60.0 / 44100.0;
}  // namespace

// A report in the first block only: the LV2 build carries it on and plays on
// the host's beats; the VST3 build, whose hosts report in every block, reads
// the silence that follows as a host that stopped.
TEST (HostSync, OnlyTheLv2BuildCarriesAPositionBetweenReports)
{
    struct Case
    {
        juce::AudioProcessor::WrapperType wrapper;
        bool carried;
    };
    for (const auto c : { Case { juce::AudioProcessor::wrapperType_LV2, true },
                          Case { juce::AudioProcessor::wrapperType_VST3, false } })
    {
        SCOPED_TRACE (juce::AudioProcessor::getWrapperTypeDescription (c.wrapper));
        ScopedWrapperType scope (c.wrapper);
        DrumKitProcessor p;
        TestPlayHead head;
        p.setPlayHead (&head);
        p.prepareToPlay (44100.0, 64);

        // Two seconds in at 120 BPM: quarter note 4, the loop's second bar.
        head.answer = lv2Report (88200, true, 1, 120.0);
        runBlock (p);
        head.answer = juce::nullopt;

        for (int block = 1; block < 10; ++block)
        {
            SCOPED_TRACE ("block " + std::to_string (block));
            runBlock (p);
            const auto* e = p.getEngine();
            EXPECT_EQ (drum_engine_playing (e), c.carried ? 1 : 0);
            EXPECT_EQ (p.status.hostSynced.load(), c.carried ? 1 : 0);
            if (c.carried)
            {
                EXPECT_NEAR (drum_engine_position (e), 384.0 + (block + 1) * 64 * ticksPerSampleAt120, 1e-6);
            }
        }
        p.setPlayHead (nullptr);
    }
}

// Bypassed blocks render nothing, but the host's transport rolls on through
// them, and so must the position the LV2 build carries.
TEST (HostSync, Lv2PositionRollsOnWhileBypassed)
{
    ScopedWrapperType scope (juce::AudioProcessor::wrapperType_LV2);
    DrumKitProcessor p;
    TestPlayHead head;
    p.setPlayHead (&head);
    p.prepareToPlay (44100.0, 64);

    head.answer = lv2Report (0, true, 0, 120.0);
    runBlock (p);
    head.answer = juce::nullopt;

    for (int block = 0; block < 5; ++block)
    {
        auto buffer = makeBuffer (2, 64, 0.25f);
        juce::MidiBuffer midi;
        p.processBlockBypassed (buffer, midi);
        EXPECT_EQ (buffer.getMagnitude (0, 64), 0.0f);
    }

    runBlock (p);
    EXPECT_EQ (drum_engine_playing (p.getEngine()), 1);
    EXPECT_NEAR (drum_engine_position (p.getEngine()), 7 * 64 * ticksPerSampleAt120, 1e-6);
    p.setPlayHead (nullptr);
}

TEST (HostSync, FlagDropsWhenTheHostStopsReporting)
{
    DrumKitProcessor p;
    TestPlayHead head;
    head.answer = position (110.0, 0.0, true);
    p.setPlayHead (&head);
    p.prepareToPlay (44100.0, 64);
    runBlock (p);
    EXPECT_EQ (p.status.hostSynced.load(), 1);
    EXPECT_EQ (p.status.playingFlag.load(), 1);

    head.answer = position (juce::nullopt, juce::nullopt, false);
    runBlock (p);
    EXPECT_EQ (p.status.hostSynced.load(), 0);
    EXPECT_EQ (p.status.playingFlag.load(), 0);  // the host stopped, so the engine did
    EXPECT_EQ (head.calls, 2);
}

// Commands are drained before the sync, so a host tempo overrides an editor
// tempo in the same block; without a host tempo the editor's stands.
TEST (HostSync, HostTempoWinsOverAnEditorTempoInTheSameBlock)
{
    struct Case
    {
        juce::Optional<double> hostBpm;
        int expected;
    };
    for (const auto& c : { Case { 128.0, 128 }, Case { juce::nullopt, 90 } })
    {
        DrumKitProcessor p;
        TestPlayHead head;
        head.answer = position (c.hostBpm, juce::nullopt, false);
        p.setPlayHead (&head);
        p.prepareToPlay (44100.0, 64);
        p.pushCommand (DrumCommandCode::setTempo, 90, 0);
        runBlock (p);
        EXPECT_EQ (p.status.tempoBpm.load(), c.expected);
        EXPECT_EQ (drum_engine_tempo (p.getEngine()), c.expected);
    }

    DrumKitProcessor p;
    TestPlayHead head;
    head.answer = position (128.0, juce::nullopt, false);
    p.setPlayHead (&head);
    p.prepareToPlay (44100.0, 64);
    p.pushCommand (DrumCommandCode::setTempo, 300, 0);
    runBlock (p);
    EXPECT_EQ (p.status.tempoBpm.load(), 128);
}

TEST (HostSync, StandaloneNeverAsksThePlayHead)
{
    ScopedWrapperType standalone (juce::AudioProcessor::wrapperType_Standalone);
    DrumKitProcessor p;
    TestPlayHead head;
    head.answer = position (150.0, 4.0, true);
    p.setPlayHead (&head);
    p.prepareToPlay (44100.0, 64);
    p.pushCommand (DrumCommandCode::setTempo, 90, 0);
    for (int i = 0; i < 3; ++i)
        runBlock (p);

    EXPECT_EQ (head.calls, 0);
    EXPECT_EQ (p.status.hostSynced.load(), 0);
    EXPECT_EQ (p.status.tempoBpm.load(), 90);
    EXPECT_EQ (p.status.playingFlag.load(), 0);
}

TEST (HostSync, FlagKeepsItsValueWhileThereIsNoEngine)
{
    DrumKitProcessor p;
    TestPlayHead head;
    head.answer = position (120.0, juce::nullopt, false);
    p.setPlayHead (&head);
    p.prepareToPlay (44100.0, 64);
    runBlock (p);
    ASSERT_EQ (p.status.hostSynced.load(), 1);

    p.prepareToPlay (1000.0, 64);
    ASSERT_EQ (p.getEngine(), nullptr);
    runBlock (p);
    EXPECT_EQ (p.status.hostSynced.load(), 1);
    EXPECT_EQ (head.calls, 1);
}
