// The built VST3 bundle, scanned and run through JUCE's own VST3 hosting.
#include <gtest/gtest.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include "framework_version.h"
#include "vst3_host_support.h"

#include <memory>
#include <vector>

using namespace vst3_host;

namespace
{
class Vst3Host : public HostedVst3
{
protected:
    // The instance comes back unprepared: the rate and block size only go to the host at creation,
    // and a test that processes audio calls prepareToPlay itself.
    std::unique_ptr<juce::AudioPluginInstance> create (double rate = 44100.0, int block = 64)
    {
        return createInstance (rate, block);
    }
};

// An instance without a bypass parameter returns null there, so none of its parameters match.
bool isBypass (juce::AudioProcessorParameter* p, juce::AudioPluginInstance& instance)
{
    return p == instance.getBypassParameter();
}
}  // namespace

TEST_F (Vst3Host, ScanShowsOneDrumInstrument)
{
    // The fixture's set-up has asserted exactly one type, and a fatal failure there skips the test
    // body, so index 0 exists.
    const auto& d = *types[0];
    EXPECT_EQ (d.name, "Tallowmere Drum Kit");
    EXPECT_EQ (d.descriptiveName, "Tallowmere Drum Kit");
    EXPECT_EQ (d.manufacturerName, "Tallowmere");
    EXPECT_EQ (d.version, DRUMKIT_VERSION_STRING);
    EXPECT_EQ (d.pluginFormatName, "VST3");
    EXPECT_TRUE (d.category.contains ("Instrument")) << d.category;
    EXPECT_TRUE (d.category.contains ("Drum")) << d.category;
    EXPECT_TRUE (d.isInstrument);
    EXPECT_EQ (d.numInputChannels, 0);
    // Where the scan reads the bundle's moduleinfo.json instead of creating an
    // instance, it learns nothing of the buses.
    EXPECT_EQ (d.numOutputChannels, framework::vst3ScannedOutputChannels);
}

TEST_F (Vst3Host, InstanceHasAStereoOutputAndOneVolumeParameter)
{
    auto instance = create();
    ASSERT_NE (instance, nullptr);
    EXPECT_EQ (instance->getName(), "Tallowmere Drum Kit");
    const auto description = instance->getPluginDescription();
    EXPECT_EQ (description.category, "Instrument|Drum");
    EXPECT_TRUE (description.isInstrument);
    EXPECT_EQ (description.numInputChannels, 0);
    EXPECT_EQ (description.numOutputChannels, 2);
    EXPECT_TRUE (instance->acceptsMidi());
    EXPECT_FALSE (instance->producesMidi());
    EXPECT_EQ (instance->getTotalNumInputChannels(), 0);
    EXPECT_EQ (instance->getTotalNumOutputChannels(), 2);
    EXPECT_EQ (instance->getMainBusNumOutputChannels(), 2);
    EXPECT_NEAR (instance->getTailLengthSeconds(), 2.0, 1e-9);

    // The hosting may add a bypass parameter to the plug-in's own, so it is set aside before
    // counting. The limit of 2 below leaves room for Volume and one such extra.
    std::vector<juce::AudioProcessorParameter*> own;
    for (auto* p : instance->getParameters())
        if (! isBypass (p, *instance))
            own.push_back (p);
    ASSERT_EQ (own.size(), 1u);
    EXPECT_EQ (own[0]->getName (64), "Volume");
    // Parameter values are normalised to 0..1, so the default reads as about 0.714.
    EXPECT_NEAR (own[0]->getDefaultValue(), 1.0 / 1.4, 1e-6);  // 1.0 on the 0..1.4 range
    EXPECT_NEAR (own[0]->getValue(), 1.0 / 1.4, 1e-6);
    EXPECT_LE (instance->getParameters().size(), 2);
}

TEST_F (Vst3Host, NoteSoundsAtItsSample)
{
    auto instance = create (44100.0, 64);
    ASSERT_NE (instance, nullptr);
    // Buses are enabled before prepareToPlay, while the layout may still change.
    instance->enableAllBuses();
    instance->prepareToPlay (44100.0, 64);

    const auto buffer = playKick (*instance, 64, 10);
    // The engine alone, hit at the same sample, is the reference.
    const auto expected = engineKick (44100.0, 64, 10);

    for (int c = 0; c < 2; ++c)
    {
        // The first ten samples must be exactly zero, so a note moved to the start of the block
        // fails here. The rest is compared without tolerance, which also requires the default
        // volume of 1.0 to leave the engine's samples unchanged.
        for (int i = 0; i < 10; ++i)
            ASSERT_EQ (buffer.getSample (c, i), 0.0f) << c << ":" << i;
        for (int i = 10; i < 64; ++i)
            ASSERT_EQ (buffer.getSample (c, i), expected[(size_t) i]) << c << ":" << i;
    }
    // Two silent signals would also be equal; this shows that the 54 samples from the hit onward
    // hold sound.
    EXPECT_GT (buffer.getMagnitude (0, 10, 54), 0.0f);
    instance->releaseResources();
}

TEST_F (Vst3Host, StateTravelsToAFreshInstance)
{
    // Tempo 120, click and quantize on, three events in tick order.
    const auto blob = makeBlob (120, 3, { { 0, 0, 127 }, { 96, 2, 90 }, { 384, 1, 100 } });

    auto first = create();
    ASSERT_NE (first, nullptr);
    first->prepareToPlay (44100.0, 64);
    const auto injectedState = hostStateWith (*drumKitState (blob, 0.6));
    // The state arrives after prepareToPlay, so the pattern has to reach an engine that is already
    // set up.
    first->setStateInformation (injectedState.getData(), (int) injectedState.getSize());

    juce::AudioBuffer<float> buffer (2, 64);
    juce::MidiBuffer midi;
    first->processBlock (buffer, midi);  // the engine takes the pattern here

    auto saved = pluginXml (*first);
    ASSERT_NE (saved, nullptr);
    EXPECT_EQ (saved->getTagName(), "DrumKit");
    // The bytes must match exactly. Base64 that cannot be decoded yields a two-byte marker
    // instead, which differs from this blob.
    EXPECT_EQ (decodePattern (*saved), blob);
    // The volume gets a tolerance because 0.6 has no exact binary form and may be rounded on its
    // way through a float parameter.
    EXPECT_NEAR (volumeIn (*saved), 0.6, 1e-6);

    // The whole host state is kept this time, wrapper included, because that is what
    // setStateInformation on a hosted instance takes.
    juce::MemoryBlock hostState;
    first->getStateInformation (hostState);
    first->releaseResources();

    auto second = create();
    ASSERT_NE (second, nullptr);
    second->setStateInformation (hostState.getData(), (int) hostState.getSize());
    // Read back before the second instance is prepared or has run a block: a host may save at once
    // after loading, and the pattern must already be there.
    auto restored = pluginXml (*second);
    ASSERT_NE (restored, nullptr);
    EXPECT_EQ (decodePattern (*restored), blob);
    EXPECT_NEAR (volumeIn (*restored), 0.6, 1e-6);

    // A different sample rate from the first instance: the saved pattern must come out byte for
    // byte the same at 48000 as at 44100.
    second->prepareToPlay (48000.0, 64);
    second->processBlock (buffer, midi);
    auto afterBlock = pluginXml (*second);
    ASSERT_NE (afterBlock, nullptr);
    EXPECT_EQ (decodePattern (*afterBlock), blob);
    second->releaseResources();
}
