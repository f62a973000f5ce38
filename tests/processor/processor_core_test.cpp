// The processor's audio callback, preparation and fixed answers.
#include <gtest/gtest.h>

#include "drum_kit_test_support.h"

using namespace drumkit_test;


namespace
{
// The range is half-open, and a negative to stands for the end of the buffer. ASSERT_EQ in a void
// helper leaves only the helper, so the calling test goes on after a failure.
void expectSilent (const juce::AudioBuffer<float>& buffer, int from = 0, int to = -1)
{
    if (to < 0)
        to = buffer.getNumSamples();
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = from; i < to; ++i)
            ASSERT_EQ (buffer.getSample (c, i), 0.0f) << "channel " << c << " sample " << i;
}

// The cast to juce::uint8 picks the noteOn overload that takes a velocity from 0 to 127; the float
// overload takes 0 to 1.
juce::MidiBuffer noteAt (int note, int velocity, int sample, int channel = 10)
{
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (channel, note, (juce::uint8) velocity), sample);
    return midi;
}

// Appends an event to the raw buffer without the sorting addEvent does, so a
// buffer can carry events out of time order as some hosts deliver them.
void appendRaw (juce::MidiBuffer& midi, int sample, juce::uint8 status, juce::uint8 d1, juce::uint8 d2)
{
    // JUCE stores an event as a native-endian 32-bit sample position, a 16-bit byte count and the
    // message bytes. The count covers the message alone, so one event here adds 4 + 2 + 3 = 9
    // bytes.
    const auto pos = (juce::int32) sample;
    const auto size = (juce::uint16) 3;
    auto* p = reinterpret_cast<const juce::uint8*> (&pos);
    for (int i = 0; i < 4; ++i)
        midi.data.add (p[i]);
    auto* s = reinterpret_cast<const juce::uint8*> (&size);
    midi.data.add (s[0]);
    midi.data.add (s[1]);
    midi.data.add (status);
    midi.data.add (d1);
    midi.data.add (d2);
}
}  // namespace

// With no engine the block still has to clear the 0.5 it was handed, but it consumes neither MIDI
// nor commands: the tempo of 150 stays queued and the published one stays at 100.
TEST (ProcessorCore, BlockBeforePrepareIsSilentAndTouchesNothing)
{
    DrumKitProcessor p;
    p.pushCommand (DrumCommandCode::setTempo, 150, 0);
    auto midi = noteAt (36, 100, 3);
    auto buffer = makeBuffer (2, 64, 0.5f);
    p.processBlock (buffer, midi);

    expectSilent (buffer);
    EXPECT_EQ (midi.getNumEvents(), 1);
    EXPECT_EQ (DrumKitProcessorTestAccess::pendingCommands (p), 1);
    EXPECT_EQ (p.status.tempoBpm.load(), 100);
    EXPECT_EQ (p.getEngine(), nullptr);
}

TEST (ProcessorCore, RateWithinHalfHertzKeepsEngine)
{
    struct Case
    {
        double second;
        bool kept;
    };
    // Differences of 0.3 and 0.4 Hz keep the engine; exactly 0.5 already makes a new one, so the
    // limit itself is excluded. 44100.5 has an exact binary form, so rounding can't blur that
    // case.
    const Case cases[] = { { 44100.3, true }, { 44099.6, true }, { 44100.5, false }, { 48000.0, false } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.second);
        DrumKitProcessor p;
        p.prepareToPlay (44100.0, 64);
        // Starting the transport gives this engine what a new one lacks, a running transport and a
        // position above 0, so the checks below can tell the two apart.
        p.pushCommand (DrumCommandCode::togglePlay, 0, 0);
        runBlock (p);
        ASSERT_EQ (drum_engine_playing (p.getEngine()), 1);

        p.prepareToPlay (c.second, 64);
        ASSERT_NE (p.getEngine(), nullptr);
        if (c.kept)
        {
            EXPECT_EQ (p.getEngine()->sample_rate, 44100.0);
            EXPECT_EQ (drum_engine_playing (p.getEngine()), 1);
            EXPECT_GT (drum_engine_position (p.getEngine()), 0.0);
        }
        else
        {
            EXPECT_EQ (p.getEngine()->sample_rate, c.second);
            EXPECT_EQ (drum_engine_playing (p.getEngine()), 0);
            EXPECT_EQ (p.status.playingFlag.load(), 0);  // published at prepare
        }
    }
}

TEST (ProcessorCore, KeptEngineIsTheSameObject)
{
    DrumKitProcessor p;
    p.prepareToPlay (44100.0, 64);
    const auto* first = p.getEngine();
    // The block size changes too, from 64 to 512, and is no reason to replace the engine either.
    p.prepareToPlay (44100.3, 512);
    EXPECT_EQ (p.getEngine(), first);
}

TEST (ProcessorCore, RateTheEngineRefusesGivesSilence)
{
    DrumKitProcessor p;
    p.prepareToPlay (44100.0, 64);
    // A refused rate drops the working 44100 Hz engine instead of keeping it. From then on blocks
    // are silent and leave MIDI and commands in place, as before a first prepare.
    p.prepareToPlay (4000.0, 64);
    EXPECT_EQ (p.getEngine(), nullptr);

    p.pushCommand (DrumCommandCode::hit, 0, 127);
    auto midi = noteAt (36, 127, 0);
    auto buffer = runBlock (p, midi);
    expectSilent (buffer);
    EXPECT_EQ (midi.getNumEvents(), 1);
    EXPECT_EQ (DrumKitProcessorTestAccess::pendingCommands (p), 1);
}

// The processor's output must be exactly the engine's, with the hit placed at
// the note's sample; volumes other than 1 reach the engine unchanged.
TEST (ProcessorCore, NoteSoundsFromItsSamplePosition)
{
    for (const float volume : { 1.0f, 0.5f, 1.4f })
    {
        SCOPED_TRACE (volume);
        DrumKitProcessor p;
        setVolume (p, volume);
        p.prepareToPlay (44100.0, 64);
        // Channel 3 instead of the helper's 10 shows that a pad hit does not depend on the drum
        // channel.
        auto midi = noteAt (36, 100, 10, 3);
        auto buffer = runBlock (p, midi);

        // The reference engine is driven by hand the way the block has to be split: 10 samples,
        // the hit on pad 0 at velocity 100, then the remaining 54. Samples are compared for exact
        // equality, so rate and volume must be the processor's too.
        DrumEnginePtr reference (drum_engine_create (44100.0));
        drum_engine_set_volume (reference.get(), volume);
        std::vector<float> expected (64, 1.0f);
        drum_engine_render (reference.get(), expected.data(), nullptr, 10);
        drum_engine_hit (reference.get(), 0, 100);
        drum_engine_render (reference.get(), expected.data() + 10, nullptr, 54);

        expectSilent (buffer, 0, 10);
        for (int i = 10; i < 64; ++i)
        {
            ASSERT_EQ (buffer.getSample (0, i), expected[(size_t) i]) << i;
            ASSERT_EQ (buffer.getSample (1, i), expected[(size_t) i]) << i;
        }
        // A nonzero last sample proves that the loop above compared sound and not two silent
        // buffers.
        EXPECT_NE (buffer.getSample (0, 63), 0.0f);
        EXPECT_TRUE (midi.isEmpty());
        EXPECT_EQ (p.status.padHitCounts[0].load(), 1);
    }
}

TEST (ProcessorCore, MessagesThatAreNotPadHitsStaySilent)
{
    struct Case
    {
        const char* what;
        juce::uint8 status, d1, d2;
    };
    // The rows for other message kinds keep note 36, which does have a pad, and the rows for
    // unmapped notes keep a plain note-on at velocity 100, so one condition decides each case.
    // MIDI treats a note-on at velocity 0 as a note-off.
    const Case cases[] = {
        { "note-on velocity 0", 0x99, 36, 0 },      { "note-off", 0x89, 36, 100 },
        { "tambourine has no pad", 0x99, 54, 100 }, { "note above the map", 0x99, 60, 100 },
        { "note below the map", 0x99, 34, 100 },    { "controller", 0xb0, 36, 100 },
        { "poly pressure", 0xa9, 36, 100 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        DrumKitProcessor p;
        p.prepareToPlay (44100.0, 64);
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage (c.status, c.d1, c.d2), 5);
        auto buffer = runBlock (p, midi);
        expectSilent (buffer);
        EXPECT_TRUE (midi.isEmpty());
        for (int pad = 0; pad < 10; ++pad)
            EXPECT_EQ (p.status.padHitCounts[(size_t) pad].load(), 0);
    }
}

TEST (ProcessorCore, EventPastTheBlockEndIsHandledAfterRendering)
{
    DrumKitProcessor p;
    p.prepareToPlay (44100.0, 64);
    // Sample 100 lies 36 samples past the end of the block. The hit is neither dropped nor held
    // back for its exact time: it reaches the engine once the 64 samples are rendered, so it
    // counts at once and sounds from sample 0 of the next block.
    auto midi = noteAt (36, 100, 100);
    auto first = runBlock (p, midi);
    expectSilent (first);
    EXPECT_EQ (p.status.padHitCounts[0].load(), 1);

    auto second = runBlock (p);

    DrumEnginePtr reference (drum_engine_create (44100.0));
    std::vector<float> expected (128);
    drum_engine_render (reference.get(), expected.data(), nullptr, 64);
    drum_engine_hit (reference.get(), 0, 100);
    drum_engine_render (reference.get(), expected.data() + 64, nullptr, 64);
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ (second.getSample (0, i), expected[(size_t) (64 + i)]) << i;
}

TEST (ProcessorCore, EventStampedBeforeAnEarlierOneIsHandledAtTheCursor)
{
    DrumKitProcessor p;
    p.prepareToPlay (44100.0, 64);
    juce::MidiBuffer midi;
    appendRaw (midi, 40, 0x90, 38, 90);   // snare at 40
    appendRaw (midi, 20, 0x90, 36, 110);  // kick stamped earlier, delivered later
    auto buffer = runBlock (p, midi);

    DrumEnginePtr reference (drum_engine_create (44100.0));
    std::vector<float> expected (64);
    // Rendering can't go back once 40 samples are out, so the kick stamped 20 lands at 40 as well.
    // Both hits come between the same two render calls, in delivery order, snare before kick.
    drum_engine_render (reference.get(), expected.data(), nullptr, 40);
    drum_engine_hit (reference.get(), 1, 90);
    drum_engine_hit (reference.get(), 0, 110);
    drum_engine_render (reference.get(), expected.data() + 40, nullptr, 24);

    for (int i = 0; i < 64; ++i)
        ASSERT_EQ (buffer.getSample (0, i), expected[(size_t) i]) << i;
    EXPECT_EQ (p.status.padHitCounts[0].load(), 1);
    EXPECT_EQ (p.status.padHitCounts[1].load(), 1);
}

TEST (ProcessorCore, MonoAndStereoOutputsCarryTheSameMix)
{
    auto render = [] (int channels) {
        DrumKitProcessor p;
        if (channels == 1)
        {
            juce::AudioProcessor::BusesLayout mono;
            mono.outputBuses.add (juce::AudioChannelSet::mono());
            EXPECT_TRUE (p.setBusesLayout (mono));
        }
        p.prepareToPlay (48000.0, 256);
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, 38, (juce::uint8) 127), 0);
        // The second hit at sample 100 splits the rendering inside the block, so the channels are
        // compared across a split too.
        midi.addEvent (juce::MidiMessage::noteOn (1, 42, (juce::uint8) 64), 100);
        return runBlock (p, midi, 256, channels);
    };

    const auto mono = render (1);
    const auto stereo = render (2);
    bool anySound = false;
    for (int i = 0; i < 256; ++i)
    {
        ASSERT_EQ (stereo.getSample (0, i), mono.getSample (0, i)) << i;
        ASSERT_EQ (stereo.getSample (1, i), mono.getSample (0, i)) << i;
        // Two silent renders would match as well; anySound rules that out.
        anySound = anySound || ! exactlyEqual (mono.getSample (0, i), 0.0f);
    }
    EXPECT_TRUE (anySound);
}

TEST (ProcessorCore, BufferWithoutChannelsIsNotWritten)
{
    DrumKitProcessor p;
    p.prepareToPlay (44100.0, 64);
    p.pushCommand (DrumCommandCode::toggleStep, 2, 3);
    // Zero channels with 64 samples: there is nowhere to write, yet the block still drains the
    // commands and consumes the MIDI. Step 3 of pad 2 then shows as mask 1 << 3, or 8.
    juce::AudioBuffer<float> empty (0, 64);
    auto midi = noteAt (36, 100, 10);
    p.processBlock (empty, midi);
    EXPECT_TRUE (midi.isEmpty());
    EXPECT_EQ (p.status.stepMasks[2].load(), 1u << 3);
}

TEST (ProcessorCore, OnlyMonoOrStereoOutputIsAccepted)
{
    using Set = juce::AudioChannelSet;
    struct Case
    {
        const char* what;
        Set output;
        bool hasOutputBus;
        bool accepted;
    };
    const Case cases[] = {
        { "mono", Set::mono(), true, true },
        { "stereo", Set::stereo(), true, true },
        { "5.1", Set::create5point1(), true, false },
        { "quad", Set::quadraphonic(), true, false },
        { "disabled output", Set::disabled(), true, false },
        { "no output bus", Set(), false, false },
    };

    DrumKitProcessor p;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (Set::stereo());  // the input side is not examined
        // A disabled output and a missing bus are separate cases: without the bus, outputBuses is
        // empty and has no entry to look at.
        if (c.hasOutputBus)
            layout.outputBuses.add (c.output);
        EXPECT_EQ (p.isBusesLayoutSupported (layout), c.accepted);
    }
}

TEST (ProcessorCore, FixedAnswersBusesAndParameter)
{
    DrumKitProcessor p;
    EXPECT_EQ (p.getName(), "Tallowmere Drum Kit");
    EXPECT_EQ (p.getTailLengthSeconds(), 2.0);
    EXPECT_TRUE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_FALSE (p.isMidiEffect());
    EXPECT_TRUE (p.hasEditor());

    EXPECT_EQ (p.getNumPrograms(), 1);
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_EQ (p.getProgramName (0), "Default");
    p.setCurrentProgram (0);
    p.changeProgramName (0, "Mine");
    EXPECT_EQ (p.getProgramName (0), "Default");
    EXPECT_EQ (p.getCurrentProgram(), 0);

    EXPECT_EQ (p.getBusCount (true), 0);
    ASSERT_EQ (p.getBusCount (false), 1);
    EXPECT_EQ (p.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (p.getBus (false, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_TRUE (p.getBus (false, 0)->isEnabled());

    ASSERT_EQ (p.getParameters().size(), 1);
    auto* volume = dynamic_cast<juce::AudioParameterFloat*> (p.getParameters()[0]);
    ASSERT_NE (volume, nullptr);
    EXPECT_EQ (volume->getParameterID(), "volume");
    EXPECT_EQ (volume->getVersionHint(), 1);
    EXPECT_EQ (volume->getName (64), "Volume");
    EXPECT_EQ (volume->getLabel(), "");
    EXPECT_TRUE (volume->isAutomatable());
    EXPECT_FALSE (volume->isMetaParameter());
    EXPECT_EQ (volume->range.start, 0.0f);
    EXPECT_FLOAT_EQ (volume->range.end, 1.4f);
    EXPECT_FLOAT_EQ (volume->range.interval, 0.01f);
    EXPECT_EQ (volume->range.skew, 1.0f);
    EXPECT_FLOAT_EQ (volume->get(), 1.0f);
    // With a range that starts at 0 and a skew of 1 the mapping is linear, so the default of 1.0
    // becomes 1.0 / 1.4, about 0.714. The cast is needed because AudioParameterFloat overrides
    // getDefaultValue as a private member.
    EXPECT_NEAR (static_cast<juce::AudioProcessorParameter*> (volume)->getDefaultValue(), 1.0f / 1.4f, 1e-6);
    EXPECT_FLOAT_EQ (volumeOf (p), 1.0f);
}

TEST (ProcessorCore, CreatePluginFilterMakesADrumKitProcessor)
{
    // JUCE's plug-in wrappers call this factory to make the processor. It returns a raw pointer
    // that the caller owns, hence the unique_ptr.
    std::unique_ptr<juce::AudioProcessor> p (createPluginFilter());
    EXPECT_NE (dynamic_cast<DrumKitProcessor*> (p.get()), nullptr);
}
