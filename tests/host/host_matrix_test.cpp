// The built VST3 across what hosts do to it: every sample rate from 8 kHz to
// 384 kHz, fixed and ever-changing block sizes (zero-length ones included),
// mono and stereo, prepare called again, state moved between instances at
// different rates, hundreds of instances, and old or damaged projects. The
// output is checked sample for sample against the engine driven the same way.
#include <gtest/gtest.h>

#include "vst3_host_support.h"

#include <cmath>
#include <memory>
#include <string>
#include <vector>

using namespace vst3_host;

namespace
{
// A loop with something on most steps, the click on, at tempo 120.
std::vector<std::uint8_t> busyLoop (int tempo = 120, int flags = 1)
{
    std::vector<BlobEvent> events;
    for (int i = 0; i < 40; ++i)
        events.push_back ({ (i * 19) % 768, i % 10, 20 + (i * 29) % 108 });
    return makeBlob (tempo, flags, events);
}

// The host's transport as the plug-in sees it through the VST3 process context.
struct HostClock : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setTimeInSamples (timeInSamples);
        info.setIsPlaying (playing);
        info.setPpqPosition (ppq);
        info.setBpm (bpm);
        return info;
    }

    bool playing = false;
    double ppq = 0.0, bpm = 120.0;
    juce::int64 timeInSamples = 0;
};

// One hosted instance and the engine it must match, fed the same blocks.
struct Session
{
    Session (juce::AudioPluginInstance& i, double rate, const std::vector<std::uint8_t>& pattern, float vol)
        : instance (i), volume (vol)
    {
        instance.setPlayHead (&clock);
        restart (rate, pattern);
    }

    ~Session() { instance.setPlayHead (nullptr); }

    // A new reference engine at `rate` that starts from `pattern`, as the
    // plug-in's carry-over and hand-over do.
    void restart (double rate, const std::vector<std::uint8_t>& pattern)
    {
        sampleRate = rate;
        reference.reset (drum_engine_create (rate));
        ASSERT_NE (reference, nullptr);
        drum_engine_load_pattern (reference.get(), pattern.data(), pattern.size());
        loaded = engineSave (reference.get());
    }

    // Runs one block of n samples with a note in some blocks; false on the
    // first sample that differs from the reference or leaves the bounds.
    bool block (int n, int channels)
    {
        juce::MidiBuffer midi;
        if (n > 0 && blocks % 3 == 0)
            midi.addEvent (
                juce::MidiMessage::noteOn (1 + blocks % 16, 35 + blocks % 25, (juce::uint8) (1 + (blocks * 7) % 127)),
                (blocks * 37) % n);
        const juce::MidiBuffer sent (midi);

        juce::AudioBuffer<float> buffer (channels, n);
        for (int c = 0; c < channels; ++c)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (c), 0.3f, n);
        instance.processBlock (buffer, midi);

        // The reference: host sync, volume, then the mix cut at each note.
        auto* e = reference.get();
        drum_engine_sync_transport (e, clock.playing ? 1 : 0, clock.ppq, clock.bpm);
        drum_engine_set_volume (e, volume);
        expected.assign ((size_t) n, 0.0f);
        int cursor = 0;
        {
            const juce::ScopedNoDenormals noDenormals;
            for (const auto m : sent)
            {
                const int t = juce::jlimit (cursor, n, m.samplePosition);
                drum_engine_render (e, expected.data() + cursor, nullptr, t - cursor);
                cursor = t;
                const auto message = m.getMessage();
                if (message.isNoteOn())
                    if (const int pad = drum_engine_pad_for_note (message.getNoteNumber()); pad >= 0)
                        drum_engine_hit (e, pad, message.getVelocity());
            }
            drum_engine_render (e, expected.data() + cursor, nullptr, n - cursor);
        }

        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < n; ++i)
            {
                const float y = buffer.getSample (c, i);
                if (! std::isfinite (y) || std::abs (y) > volume || y != expected[(size_t) i])
                {
                    ADD_FAILURE() << "block " << blocks << " of " << n << " samples, channel " << c << ", sample " << i
                                  << ": " << y << ", the engine gives " << expected[(size_t) i] << " (volume " << volume
                                  << ")";
                    return false;
                }
                energy += (double) y * y;
            }

        if (clock.playing)
            clock.ppq += (double) n / sampleRate * clock.bpm / 60.0;
        clock.timeInSamples += n;
        ++blocks;
        return true;
    }

    juce::AudioPluginInstance& instance;
    HostClock clock;
    DrumEnginePtr reference;
    std::vector<std::uint8_t> loaded;  // the pattern as the engine took it
    std::vector<float> expected;
    double sampleRate = 0.0;
    float volume;
    int blocks = 0;
    double energy = 0.0;
};

class HostMatrix : public HostedVst3
{
protected:
    // An instance with the given output layout, prepared unless told not to
    // (the way a host restores a project before it starts audio).
    std::unique_ptr<juce::AudioPluginInstance> create (double rate, int block, int channels = 2, bool prepare = true)
    {
        auto instance = createInstance (rate, block);
        if (instance == nullptr)
            return nullptr;

        instance->releaseResources();
        auto layout = instance->getBusesLayout();
        layout.outputBuses.getReference (0) =
            channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        EXPECT_TRUE (instance->setBusesLayout (layout)) << channels << " channels";
        EXPECT_EQ (instance->getTotalNumOutputChannels(), channels);
        if (prepare)
            instance->prepareToPlay (rate, block);
        return instance;
    }

    static void restore (juce::AudioPluginInstance& instance, const std::vector<std::uint8_t>& pattern, double volume)
    {
        const auto state = hostStateWith (*drumKitState (pattern, volume));
        instance.setStateInformation (state.getData(), (int) state.getSize());
    }
};

// Block sizes that change with every call, zero-length ones among them.
int varyingBlock (int index)
{
    static const int sizes[] = { 1, 333, 7, 0, 4096, 64, 2049, 0, 512, 13, 1000, 2 };
    return sizes[(size_t) index % std::size (sizes)];
}
}  // namespace

TEST_F (HostMatrix, EveryRateBlockSizeAndLayoutPlaysTheLoopExactly)
{
    const double rates[] = { 8000, 44100, 48000, 96000, 192000, 384000 };
    const int blockSizes[] = { 1, 7, 64, 512, 4096, -1 };  // -1: varying
    const auto pattern = busyLoop();

    for (const double rate : rates)
        for (const int channels : { 1, 2 })
            for (const int blockSize : blockSizes)
            {
                SCOPED_TRACE (std::to_string ((int) rate) + " Hz, " + std::to_string (channels)
                              + " channels, blocks of "
                              + (blockSize < 0 ? std::string ("varying size") : std::to_string (blockSize)));
                auto instance = create (rate, 4096, channels);
                ASSERT_NE (instance, nullptr);
                restore (*instance, pattern, 1.0);
                Session session (*instance, rate, pattern, 1.0f);

                // A quarter of a second of playing, a jump, a stop, and a
                // restart at another tempo; block size 1 is cut shorter.
                const auto total = (juce::int64) std::min (rate * 0.25, blockSize == 1 ? 12000.0 : 1.0e9);
                session.clock.playing = true;
                bool ok = true;
                for (int b = 0; ok && session.clock.timeInSamples < total; ++b)
                {
                    const auto at = session.clock.timeInSamples;
                    if (at >= total / 2 && at < total / 2 + 4096 && session.clock.ppq < 7.0)
                        session.clock.ppq = 7.3;
                    session.clock.playing = ! (at > total * 7 / 10 && at < total * 8 / 10);
                    if (at > total * 8 / 10)
                        session.clock.bpm = 97.0;
                    ok = session.block (blockSize < 0 ? varyingBlock (b) : blockSize, channels);
                }
                ASSERT_TRUE (ok);
                EXPECT_GT (session.energy, 0.0);

                // The pattern it was given is the pattern it keeps (a host's
                // tempo is followed, not stored).
                auto xml = pluginXml (*instance);
                ASSERT_NE (xml, nullptr);
                EXPECT_EQ (decodePattern (*xml), session.loaded);
                instance->releaseResources();
            }
}

TEST_F (HostMatrix, PrepareAgainKeepsThePatternAndTheRunningLoop)
{
    const auto pattern = busyLoop (133, 3);
    auto instance = create (48000.0, 4096);
    ASSERT_NE (instance, nullptr);
    restore (*instance, pattern, 0.5);
    Session session (*instance, 48000.0, pattern, 0.5f);
    session.clock.playing = true;

    for (int b = 0; b < 40; ++b)
        ASSERT_TRUE (session.block (varyingBlock (b), 2));

    // The same rate again, twice and without a release in between (the
    // second with another block size, so the host really re-activates): the
    // engine, its voices and its transport go on as if nothing happened.
    instance->prepareToPlay (48000.0, 4096);
    instance->prepareToPlay (48000.0, 8192);
    for (int b = 0; b < 40; ++b)
        ASSERT_TRUE (session.block (varyingBlock (b), 2));

    // A new rate: a new engine that starts from the old one's pattern.
    const auto carried = engineSave (session.reference.get());
    instance->prepareToPlay (96000.0, 8192);
    session.restart (96000.0, carried);
    for (int b = 0; b < 60; ++b)
        ASSERT_TRUE (session.block (varyingBlock (b), 2));
    EXPECT_GT (session.energy, 0.0);

    auto xml = pluginXml (*instance);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (decodePattern (*xml), carried);
    EXPECT_DOUBLE_EQ (volumeIn (*xml), 0.5);
}

TEST_F (HostMatrix, StateSavedInOneInstanceRestoresInAnotherAtAnotherRate)
{
    const auto pattern = busyLoop (87, 2);
    auto first = create (44100.0, 256);
    ASSERT_NE (first, nullptr);
    restore (*first, pattern, 0.25);
    {
        Session session (*first, 44100.0, pattern, 0.25f);
        session.clock.playing = true;
        for (int b = 0; b < 50; ++b)
            ASSERT_TRUE (session.block (256, 2));
    }
    juce::MemoryBlock saved;
    first->getStateInformation (saved);
    const auto firstBlock = pluginBlock (*first);
    first.reset();

    struct Target
    {
        double rate;
        int channels;
        bool restoreBeforePrepare;
    };
    for (const auto target :
         { Target { 96000.0, 1, false }, Target { 8000.0, 2, true }, Target { 384000.0, 2, false } })
    {
        SCOPED_TRACE (target.rate);
        auto second = create (target.rate, 4096, target.channels, ! target.restoreBeforePrepare);
        ASSERT_NE (second, nullptr);
        second->setStateInformation (saved.getData(), (int) saved.getSize());
        if (target.restoreBeforePrepare)
            second->prepareToPlay (target.rate, 4096);

        // Byte for byte the state the first instance saved.
        EXPECT_EQ (pluginBlock (*second), firstBlock);

        Session session (*second, target.rate, pattern, 0.25f);
        session.clock.playing = true;
        for (int b = 0; b < 80; ++b)
            ASSERT_TRUE (session.block (varyingBlock (b), target.channels));
        EXPECT_GT (session.energy, 0.0);
        EXPECT_EQ (pluginBlock (*second), firstBlock);
    }
}

TEST_F (HostMatrix, HundredsOfInstancesComeAndGoAndManyPlayAtOnce)
{
    // A host scanning and reopening projects: create, prepare, play a
    // block, save, destroy, two hundred times.
    const auto pattern = busyLoop();
    for (int i = 0; i < 200; ++i)
    {
        auto instance = create (i % 2 == 0 ? 44100.0 : 48000.0, 128, 1 + i % 2);
        ASSERT_NE (instance, nullptr) << "instance " << i;
        if (i % 4 == 0)
            restore (*instance, pattern, 1.0);
        juce::AudioBuffer<float> buffer (1 + i % 2, 128);
        juce::MidiBuffer midi;
        static const int padNotes[] = { 36, 38, 42, 46, 50, 47, 43, 39, 49, 51 };
        midi.addEvent (juce::MidiMessage::noteOn (10, padNotes[i % 10], (juce::uint8) 100), i % 128);
        instance->processBlock (buffer, midi);
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            for (int s = 0; s < 128; ++s)
                ASSERT_TRUE (std::isfinite (buffer.getSample (c, s)) && std::abs (buffer.getSample (c, s)) <= 1.0f);
        ASSERT_GT (buffer.getMagnitude (0, 0, 128), 0.0f) << "instance " << i << " is silent";
        auto xml = pluginXml (*instance);
        ASSERT_NE (xml, nullptr) << "instance " << i;
    }

    // Eight at once, each with its own loop and volume, each exactly its own.
    std::vector<std::unique_ptr<juce::AudioPluginInstance>> instances;
    std::vector<std::unique_ptr<Session>> sessions;
    const float volumes[] = { 1.0f, 0.5f, 0.25f, 1.25f };
    for (int i = 0; i < 8; ++i)
    {
        const double rate = i < 4 ? 48000.0 : 96000.0;
        instances.push_back (create (rate, 4096, 2));
        ASSERT_NE (instances.back(), nullptr);
        const auto own = busyLoop (60 + i * 20, i % 4);
        restore (*instances.back(), own, volumes[i % 4]);
        sessions.push_back (std::make_unique<Session> (*instances.back(), rate, own, volumes[i % 4]));
        sessions.back()->clock.playing = true;
    }
    for (int b = 0; b < 60; ++b)
        for (auto& s : sessions)
            ASSERT_TRUE (s->block (varyingBlock (b + 3), 2));
    for (auto& s : sessions)
        EXPECT_GT (s->energy, 0.0);
    sessions.clear();
}

TEST_F (HostMatrix, OldAndDamagedProjectsLeaveAPlayableInstrument)
{
    // Version 1 blob: three-byte records, played at velocity 127.
    const auto version1 = makeBlob (110, 1, { { 0, 0, 0 }, { 384, 1, 0 }, { 64, 2, 0 } }, 1);

    struct Case
    {
        const char* name;
        std::string xml;  // the plug-in document; empty: raw bytes below
        juce::MemoryBlock raw;
        double volumeAfter;  // -1: the volume before the load, the default 1.0
        bool patternTaken;
    };

    auto doc = [] (const std::string& attributes, const std::string& children) {
        return "<DrumKit" + attributes + ">" + children + "</DrumKit>";
    };
    const auto v1 = " pattern=\"" + juce::Base64::toBase64 (version1.data(), version1.size()).toStdString() + "\"";
    const std::string volumeHalf = "<PARAM id=\"volume\" value=\"0.5\"/>";

    const Case cases[] = {
        { "version 1 pattern", doc (v1, volumeHalf), {}, 0.5, true },
        { "unknown attributes and parameters",
          doc (v1 + " swing=\"0.3\" kit=\"808\"", "<PARAM id=\"drive\" value=\"3\"/>" + volumeHalf + "<Extra/>"),
          {},
          0.5,
          true },
        { "no volume", doc (v1, ""), {}, -1.0, true },
        { "volume without a value", doc (v1, "<PARAM id=\"volume\"/>"), {}, -1.0, true },
        { "volume above the range", doc (v1, "<PARAM id=\"volume\" value=\"7.5\"/>"), {}, 1.4, true },
        { "volume below the range", doc (v1, "<PARAM id=\"volume\" value=\"-2\"/>"), {}, 0.0, true },
        { "volume not a number", doc (v1, "<PARAM id=\"volume\" value=\"nan\"/>"), {}, -1.0, true },
        { "volume infinite", doc (v1, "<PARAM id=\"volume\" value=\"inf\"/>"), {}, -1.0, true },
        { "pattern not Base64", doc (" pattern=\"VExN%UgIA\"", volumeHalf), {}, 0.5, false },
        { "another plug-in's state", "<Synth pattern=\"VExNUgIAZAADAAA=\"/>", {}, -1.0, false },
        { "truncated block", {}, juce::MemoryBlock ("VC2!\x40\x00\x00\x00<DrumK", 14), -1.0, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto instance = create (48000.0, 256);
        ASSERT_NE (instance, nullptr);

        juce::MemoryBlock component = c.raw;
        if (! c.xml.empty())
        {
            const auto block = engine_support::stateBlock ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + c.xml);
            component.append (block.data(), block.size());
        }
        const auto state = hostStateHolding (component);
        instance->setStateInformation (state.getData(), (int) state.getSize());

        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (10, 38, (juce::uint8) 127), 0);
        instance->processBlock (buffer, midi);

        // The volume as the host sees it, and as the next save stores it.
        auto xml = pluginXml (*instance);
        ASSERT_NE (xml, nullptr);
        juce::AudioProcessorParameter* volumeParameter = nullptr;
        for (auto* p : instance->getParameters())
            if (p != instance->getBypassParameter())
                volumeParameter = p;
        ASSERT_NE (volumeParameter, nullptr);
        const double volume = volumeParameter->getValue() * 1.4;
        EXPECT_TRUE (std::isfinite (volume) && volume >= 0.0 && volume <= 1.4) << volume;
        EXPECT_NEAR (volume, c.volumeAfter < 0.0 ? 1.0 : c.volumeAfter, 1e-6);
        EXPECT_NEAR (volumeIn (*xml), volume, 1e-6);

        for (int ch = 0; ch < 2; ++ch)
            for (int s = 0; s < 256; ++s)
                ASSERT_TRUE (std::isfinite (buffer.getSample (ch, s))
                             && std::abs (buffer.getSample (ch, s)) <= (float) volume)
                    << ch << ":" << s << " = " << buffer.getSample (ch, s);
        if (volume > 0.0)
            EXPECT_GT (buffer.getMagnitude (0, 0, 256), 0.0f);

        // The loop is the old one, or the fresh instance's own (click off).
        DrumEnginePtr expected (drum_engine_create (48000.0));
        drum_engine_set_click (expected.get(), 0);
        if (c.patternTaken)
            drum_engine_load_pattern (expected.get(), version1.data(), version1.size());
        EXPECT_EQ (decodePattern (*xml), engineSave (expected.get()));
    }
}
