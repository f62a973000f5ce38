// Shared helpers for tests that drive the real DrumKitProcessor in process.
#pragma once

#include "DrumKitProcessor.h"
#include "engine_support.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>
#include <string>
#include <vector>

// Reads the processor's private queue and pattern members.
struct DrumKitProcessorTestAccess
{
    static int pendingCommands (const DrumKitProcessor& p) { return p.commandFifo.getNumReady(); }
    static std::vector<std::uint8_t> patternCache (const DrumKitProcessor& p) { return p.patternCache; }
    static std::vector<std::uint8_t>& patternCacheRef (DrumKitProcessor& p) { return p.patternCache; }
    static std::vector<std::uint8_t> pendingPattern (const DrumKitProcessor& p) { return p.pendingPattern; }
    static bool pendingPatternLoad (const DrumKitProcessor& p) { return p.pendingPatternLoad; }
    static std::int32_t cachedChangeCount (const DrumKitProcessor& p) { return p.cachedChangeCount; }
    static size_t patternCacheCapacity (const DrumKitProcessor& p) { return p.patternCache.capacity(); }
    static size_t pendingPatternCapacity (const DrumKitProcessor& p) { return p.pendingPattern.capacity(); }
    static juce::SpinLock& patternLock (DrumKitProcessor& p) { return p.patternLock; }

    // Takes every pending command off the queue, oldest first.
    static std::vector<DrumCommand> takeCommands (DrumKitProcessor& p)
    {
        std::vector<DrumCommand> out;
        const int ready = p.commandFifo.getNumReady();
        int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
        p.commandFifo.prepareToRead (ready, start1, size1, start2, size2);

        for (int i = 0; i < size1; ++i)
            out.push_back (p.commandSlots[(size_t) (start1 + i)]);

        for (int i = 0; i < size2; ++i)
            out.push_back (p.commandSlots[(size_t) (start2 + i)]);

        p.commandFifo.finishedRead (size1 + size2);
        return out;
    }
};

namespace drumkit_test
{
// Floating-point equality, meant exactly: the values compared come from the
// same arithmetic in the same order (the engine and its model, one channel and
// its copy, a value and its saved image), so anything but the same number is a
// fault. The tests compare floating-point values for equality only through it.
template <typename T>
constexpr bool exactlyEqual (T a, T b)
{
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wfloat-equal"
    return a == b;
#pragma GCC diagnostic pop
}

// Sets the wrapper type that processors constructed in scope (on this thread)
// capture. JUCE 7 takes it from setTypeOfNextNewPlugin at construction; the
// PluginHostType value is set as well for code that asks PluginHostType.
struct ScopedWrapperType
{
    explicit ScopedWrapperType (juce::AudioProcessor::WrapperType type)
        : previous (juce::PluginHostType::jucePlugInClientCurrentWrapperType)
    {
        juce::PluginHostType::jucePlugInClientCurrentWrapperType = type;
        juce::AudioProcessor::setTypeOfNextNewPlugin (type);
    }

    ~ScopedWrapperType()
    {
        juce::PluginHostType::jucePlugInClientCurrentWrapperType = previous;
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    }

    juce::AudioProcessor::WrapperType previous;
};

// A host play head that answers with a fixed position and counts the calls.
struct TestPlayHead : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override
    {
        ++calls;
        return answer;
    }

    juce::Optional<PositionInfo> answer;
    mutable int calls = 0;
};

inline juce::AudioBuffer<float> makeBuffer (int channels, int samples, float fill = 0.0f)
{
    juce::AudioBuffer<float> buffer (channels, samples);
    for (int c = 0; c < channels; ++c)
        juce::FloatVectorOperations::fill (buffer.getWritePointer (c), fill, samples);
    return buffer;
}

// Runs one block and returns what the processor wrote.
inline juce::AudioBuffer<float> runBlock (DrumKitProcessor& p, int samples = 64, int channels = 2)
{
    auto buffer = makeBuffer (channels, samples, 0.25f);
    juce::MidiBuffer midi;
    p.processBlock (buffer, midi);
    return buffer;
}

inline juce::AudioBuffer<float> runBlock (DrumKitProcessor& p, juce::MidiBuffer& midi, int samples = 64,
                                          int channels = 2)
{
    auto buffer = makeBuffer (channels, samples, 0.25f);
    p.processBlock (buffer, midi);
    return buffer;
}

using engine_support::BlobEvent;
using engine_support::engineSave;
using engine_support::makeBlob;

inline std::string base64 (const std::vector<std::uint8_t>& bytes)
{
    return juce::Base64::toBase64 (bytes.data(), bytes.size()).toStdString();
}

inline std::vector<std::uint8_t> fromBase64 (const juce::String& text)
{
    juce::MemoryOutputStream out;
    if (! juce::Base64::convertFromBase64 (out, text))
        return { 0xde, 0xad };  // never a valid blob; makes the mismatch visible
    auto* d = static_cast<const std::uint8_t*> (out.getData());
    return std::vector<std::uint8_t> (d, d + out.getDataSize());
}

// An XML text wrapped the way hosts store it (engine_support::stateBlock).
inline juce::MemoryBlock wrapStateXml (const std::string& xml)
{
    const auto block = engine_support::stateBlock (xml);
    return juce::MemoryBlock (block.data(), block.size());
}

inline juce::MemoryBlock stateWith (const std::string& patternAttribute, double volume,
                                    const std::string& root = "DrumKit")
{
    return wrapStateXml ("<?xml version=\"1.0\" encoding=\"UTF-8\"?><" + root + patternAttribute
                         + "><PARAM id=\"volume\" value=\"" + std::to_string (volume) + "\"/></" + root + ">");
}

inline juce::MemoryBlock stateWithPattern (const std::vector<std::uint8_t>& blob, double volume)
{
    return stateWith (" pattern=\"" + base64 (blob) + "\"", volume);
}

// Splits a stored state into its XML, or null when it is not one.
inline std::unique_ptr<juce::XmlElement> parseState (const juce::MemoryBlock& block)
{
    return juce::parseXML (
        juce::String::fromUTF8 (static_cast<const char*> (block.getData()) + 8, (int) block.getSize() - 9));
}

inline std::vector<std::uint8_t> savedPattern (DrumKitProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    auto xml = parseState (block);
    if (xml == nullptr || ! xml->hasAttribute ("pattern"))
        return { 0xba, 0xd0 };
    return fromBase64 (xml->getStringAttribute ("pattern"));
}

inline float volumeOf (DrumKitProcessor& p) { return p.parameters.getRawParameterValue ("volume")->load(); }

inline void setVolume (DrumKitProcessor& p, float volume)
{
    auto* param = p.parameters.getParameter ("volume");
    param->setValueNotifyingHost (param->convertTo0to1 (volume));
}
}  // namespace drumkit_test
