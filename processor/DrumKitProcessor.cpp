#include "DrumKitProcessor.h"

#include "DrumKitEditor.h"

#include <cmath>

namespace
{
const juce::Identifier stateType { "DrumKit" };
const juce::Identifier patternProperty { "pattern" };
constexpr const char* volumeParameterId = "volume";

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { volumeParameterId, 1 },
                                                             "Volume",
                                                             juce::NormalisableRange<float> (0.0f, 1.4f, 0.01f, 1.0f),
                                                             1.0f));
    return layout;
}
} // namespace

//==============================================================================
DrumKitProcessor::DrumKitProcessor()
    : juce::AudioProcessor (BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, stateType, createParameterLayout())
{
    volumeValue = parameters.getRawParameterValue (volumeParameterId);

    // The audio thread resizes these in place; reserving the largest blob now
    // means it never allocates.
    patternCache.reserve ((size_t) maxPatternBlobSize);
    pendingPattern.reserve ((size_t) maxPatternBlobSize);
}

DrumKitProcessor::~DrumKitProcessor()
{
    engine.reset();
}

const juce::String DrumKitProcessor::getName() const { return "Tallowmere Drum Kit"; }

//==============================================================================
void DrumKitProcessor::prepareToPlay (double sampleRate, int)
{
    lv2Position.prepare (sampleRate);

    // A rate that only wobbles keeps the engine, its voices and its transport.
    if (engine != nullptr && std::abs (engine->sample_rate - sampleRate) < 0.5)
        return;

    // The blob the new engine starts from: a loaded state not taken yet, else
    // the old engine's own pattern, else whatever the cache last held.
    std::vector<std::uint8_t> startPattern;
    {
        const juce::SpinLock::ScopedLockType lock (patternLock);

        if (pendingPatternLoad)
        {
            startPattern = pendingPattern;
            pendingPatternLoad = false;
        }
        else if (engine != nullptr)
        {
            startPattern.resize ((size_t) maxPatternBlobSize);
            const auto size = drum_engine_save_pattern (engine.get(), startPattern.data(), startPattern.size());
            startPattern.resize ((size_t) juce::jlimit<std::int64_t> (0, maxPatternBlobSize, size));
        }
        else
        {
            startPattern = patternCache;
        }
    }

    engine.reset();
    engine.reset (drum_engine_create (sampleRate));

    if (engine == nullptr)
        return;

    if (! startPattern.empty())
        drum_engine_load_pattern (engine.get(), startPattern.data(), startPattern.size());
    else if (wrapperType != wrapperType_Standalone)
        drum_engine_set_click (engine.get(), 0);  // a fresh plug-in instance keeps quiet

    cachedChangeCount = -1;
    stepMasksCurrent = false;
    refreshPatternCache();
    publishStatus();
}

void DrumKitProcessor::releaseResources() {}

void DrumKitProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages)
{
    const juce::ScopedNoDenormals noDenormals;

    const int numSamples = buffer.getNumSamples();
    const int numChannels = buffer.getNumChannels();

    if (engine == nullptr)
    {
        buffer.clear();
        return;
    }

    takePendingPattern();
    drainCommands();

    bool hostPlaying = false;
    double hostBpm = 0.0;
    syncHostTransport (numSamples, hostPlaying, hostBpm);

    drum_engine_set_volume (engine.get(), volumeValue->load());

    // With the output bus disabled there is nowhere to render to; the block's
    // notes are dropped and the engine does not advance.
    if (numChannels > 0)
    {
        float* const out = buffer.getWritePointer (0);
        int cursor = 0;

        for (const auto metadata : midiMessages)
        {
            const int t = juce::jlimit (cursor, numSamples, metadata.samplePosition);

            if (t > cursor)
            {
                drum_engine_render (engine.get(), out + cursor, nullptr, t - cursor);
                cursor = t;
            }

            const auto* data = metadata.data;

            if (metadata.numBytes >= 3 && (data[0] & 0xf0) == 0x90 && data[2] != 0)
            {
                const int pad = drum_engine_pad_for_note (data[1]);

                if (pad >= 0)
                    drum_engine_hit (engine.get(), pad, data[2]);
            }
        }

        if (cursor < numSamples)
            drum_engine_render (engine.get(), out + cursor, nullptr, numSamples - cursor);

        if (numSamples > 0)
            for (int channel = 1; channel < numChannels; ++channel)
                buffer.copyFrom (channel, 0, buffer, 0, 0, numSamples);
    }

    midiMessages.clear();

    refreshPatternCache();
    publishStatus();

    status.hostSynced.store ((hostPlaying || hostBpm > 0.0) ? 1 : 0);
}

// Bypassed, the instrument is silent and leaves the MIDI alone. The host's
// transport rolls on, and the LV2 position carried between the host's
// reports must roll on with it.
void DrumKitProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    if (wrapperType == wrapperType_LV2)
        readHostPosition (buffer.getNumSamples());

    buffer.clear();
}

double DrumKitProcessor::getTailLengthSeconds() const { return 2.0; }
bool DrumKitProcessor::acceptsMidi() const { return true; }
bool DrumKitProcessor::producesMidi() const { return false; }
bool DrumKitProcessor::isMidiEffect() const { return false; }

juce::AudioProcessorEditor* DrumKitProcessor::createEditor() { return new DrumKitEditor (*this); }

bool DrumKitProcessor::hasEditor() const { return true; }

int DrumKitProcessor::getNumPrograms() { return 1; }
int DrumKitProcessor::getCurrentProgram() { return 0; }
void DrumKitProcessor::setCurrentProgram (int) {}

// VST3 validators reject a program list whose only entry has no name.
const juce::String DrumKitProcessor::getProgramName (int index) { return index == 0 ? "Default" : juce::String(); }

void DrumKitProcessor::changeProgramName (int, const juce::String&) {}

bool DrumKitProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto output = layouts.getMainOutputChannelSet();
    return output == juce::AudioChannelSet::stereo() || output == juce::AudioChannelSet::mono();
}

//==============================================================================
// Command queue and status snapshot

void DrumKitProcessor::pushCommand (DrumCommandCode code, int param1, int param2)
{
    int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
    commandFifo.prepareToWrite (1, start1, size1, start2, size2);

    const DrumCommand command { static_cast<std::uint8_t> (code), param1, param2 };
    int written = 0;

    if (size1 > 0)
    {
        commandSlots[(size_t) start1] = command;
        written = 1;
    }
    else if (size2 > 0)
    {
        commandSlots[(size_t) start2] = command;
        written = 1;
    }

    commandFifo.finishedWrite (written);
}

void DrumKitProcessor::drainCommands()
{
    const int ready = commandFifo.getNumReady();
    int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
    commandFifo.prepareToRead (ready, start1, size1, start2, size2);

    for (int i = 0; i < size1; ++i)
        applyCommand (commandSlots[(size_t) (start1 + i)]);

    for (int i = 0; i < size2; ++i)
        applyCommand (commandSlots[(size_t) (start2 + i)]);

    commandFifo.finishedRead (size1 + size2);
}

void DrumKitProcessor::applyCommand (const DrumCommand& command)
{
    auto* e = engine.get();

    switch (command.code)
    {
        case (std::uint8_t) DrumCommandCode::hit:          drum_engine_hit (e, command.param1, command.param2); break;
        case (std::uint8_t) DrumCommandCode::togglePlay:   drum_engine_toggle_play (e); break;
        case (std::uint8_t) DrumCommandCode::toggleRecord: drum_engine_toggle_record (e); break;
        case (std::uint8_t) DrumCommandCode::clear:        drum_engine_clear (e); break;
        case (std::uint8_t) DrumCommandCode::setTempo:     drum_engine_set_tempo (e, command.param1); break;
        case (std::uint8_t) DrumCommandCode::setClick:     drum_engine_set_click (e, command.param1); break;
        case (std::uint8_t) DrumCommandCode::setQuantize:  drum_engine_set_quantize (e, command.param1); break;
        case (std::uint8_t) DrumCommandCode::toggleStep:   drum_engine_toggle_step (e, command.param1, command.param2); break;
        default: break;  // unknown codes come from a newer editor; ignore them
    }
}

void DrumKitProcessor::publishStatus()
{
    const auto* e = engine.get();

    // The masks follow the pattern alone, and every pattern edit moves the
    // change counter, so they are recounted (a pass over all events per pad)
    // only when it has moved; every field is still published every block.
    const auto changeCount = drum_engine_change_count (e);

    if (! stepMasksCurrent || changeCount != stepMaskChangeCount)
    {
        for (int pad = 0; pad < DRUM_ENGINE_PAD_COUNT; ++pad)
            stepMaskCache[(size_t) pad] = (std::uint32_t) drum_engine_step_mask (e, pad);

        stepMasksCurrent = true;
        stepMaskChangeCount = changeCount;
    }

    for (int pad = 0; pad < DRUM_ENGINE_PAD_COUNT; ++pad)
    {
        status.stepMasks[(size_t) pad].exchange (stepMaskCache[(size_t) pad]);
        status.padHitCounts[(size_t) pad].exchange (drum_engine_pad_hits (e, pad));
    }

    status.playingFlag.exchange (drum_engine_playing (e));
    status.recordingFlag.exchange (drum_engine_recording (e));
    status.tempoBpm.exchange (drum_engine_tempo (e));
    status.clickFlag.exchange (drum_engine_click_on (e));
    status.quantizeFlag.exchange (drum_engine_quantize_on (e));
    status.eventCount.exchange (drum_engine_event_count (e));
    status.positionTicks.exchange ((float) drum_engine_position (e));
    status.peakLevel.exchange (drum_engine_peak (e));
}

//==============================================================================
// Host transport

juce::Optional<juce::AudioPlayHead::PositionInfo> DrumKitProcessor::readHostPosition (int numSamples)
{
    // The standalone app's play head belongs to no transport worth following.
    if (wrapperType == wrapperType_Standalone)
        return {};

    auto* hostPlayHead = getPlayHead();

    if (hostPlayHead == nullptr)
        return {};

    if (wrapperType == wrapperType_LV2)
        return lv2Position.follow (hostPlayHead->getPosition(), numSamples);

    return hostPlayHead->getPosition();
}

void DrumKitProcessor::syncHostTransport (int numSamples, bool& hostPlaying, double& hostBpm)
{
    hostPlaying = false;
    hostBpm = 0.0;
    double ppq = 0.0;

    if (const auto position = readHostPosition (numSamples))
    {
        hostBpm = position->getBpm().orFallback (0.0);

        // Without a song position there is nothing to lock to, whatever the
        // play state claims.
        if (const auto hostPpq = position->getPpqPosition())
        {
            ppq = *hostPpq;
            hostPlaying = position->getIsPlaying();
        }
    }

    drum_engine_sync_transport (engine.get(), hostPlaying ? 1 : 0, ppq, hostBpm);
}

//==============================================================================
// Pattern cache and state

void DrumKitProcessor::refreshPatternCache()
{
    const auto changeCount = drum_engine_change_count (engine.get());

    if (changeCount == cachedChangeCount)
        return;

    if (! patternLock.tryEnter())
        return;  // a state call holds it; the counts still differ, so a later block retries

    // Both resizes stay within the capacity reserved at construction.
    patternCache.resize ((size_t) maxPatternBlobSize);
    const auto size = drum_engine_save_pattern (engine.get(), patternCache.data(), patternCache.size());
    patternCache.resize ((size_t) juce::jlimit<std::int64_t> (0, maxPatternBlobSize, size));
    cachedChangeCount = drum_engine_change_count (engine.get());

    patternLock.exit();
}

void DrumKitProcessor::takePendingPattern()
{
    if (! patternLock.tryEnter())
        return;

    if (pendingPatternLoad)
    {
        drum_engine_load_pattern (engine.get(), pendingPattern.data(), pendingPattern.size());
        pendingPatternLoad = false;
    }

    patternLock.exit();
}

void DrumKitProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    auto state = parameters.copyState();

    {
        const juce::SpinLock::ScopedLockType lock (patternLock);
        const auto& source = pendingPatternLoad ? pendingPattern : patternCache;
        state.setProperty (patternProperty, juce::Base64::toBase64 (source.data(), source.size()), nullptr);
    }

    if (auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

namespace
{
// Whether the text of a state block may go to the framework's XML reader (the
// header, magic included, is the reader's own to check). Three kinds of
// damage make that reader misbehave: bytes that are not UTF-8 and a character
// reference cut off by the end of the text, both of which it reads past the
// end of, and a processing instruction followed by text inside an element,
// on which it never returns. A state has none of them: it is UTF-8, complete,
// with one declaration, at the start.
bool isReadableStateText (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 8)
        return true;

    const auto* bytes = static_cast<const char*> (data);
    const auto length = juce::jmin (sizeInBytes - 8, (int) juce::ByteOrder::littleEndianInt (bytes + 4));
    const char* text = bytes + 8;

    if (length <= 0)
        return true;

    if (! juce::CharPointer_UTF8::isValidString (text, length))
        return false;

    bool markupSeen = false;
    bool inReference = false;

    for (int i = 0; i < length && text[i] != 0; ++i)
    {
        if (markupSeen && text[i] == '<' && i + 1 < length && text[i + 1] == '?')
            return false;

        markupSeen = markupSeen || ! juce::CharacterFunctions::isWhitespace ((juce::juce_wchar) (unsigned char) text[i]);
        inReference = text[i] == '&' || (inReference && text[i] != ';');
    }

    return ! inReference;
}

// Brings a restored document to what the value tree reads unambiguously.
// Text carries nothing of the state (the value tree would drop it, asserting
// on the way). Of attributes with the same name only the first is kept, as
// reading one does: the value tree would keep every copy, and the parameter
// tree and a later save would each see a different one. Names that the value
// tree would decode as binary have no place in a state.
void tidyStateXml (juce::XmlElement& element)
{
    element.deleteAllTextElements();

    juce::StringArray names, values;
    for (int i = 0; i < element.getNumAttributes(); ++i)
    {
        const auto name = element.getAttributeName (i);
        if (! name.startsWith ("base64:") && ! names.contains (name))
        {
            names.add (name);
            values.add (element.getAttributeValue (i));
        }
    }

    if (names.size() != element.getNumAttributes())
    {
        element.removeAllAttributes();
        for (int i = 0; i < names.size(); ++i)
            element.setAttribute (names[i], values[i]);
    }

    for (auto* child : element.getChildIterator())
        tidyStateXml (*child);
}
} // namespace

void DrumKitProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (! isReadableStateText (data, sizeInBytes))
        return;

    const auto xml = getXmlFromBinary (data, sizeInBytes);

    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (stateType.toString()))
        return;

    tidyStateXml (*xml);
    auto tree = juce::ValueTree::fromXml (*xml);

    if (! tree.isValid())
        return;

    // Strict standard Base64: JUCE's decoder refuses characters outside the
    // alphabet, '=' in the first two places of a group and a short last group.
    juce::MemoryOutputStream decoded;
    const bool decodedOk = juce::Base64::convertFromBase64 (decoded, tree.getProperty (patternProperty).toString());

    // The live parameter tree never carries the pattern.
    tree.removeProperty (patternProperty, nullptr);

    // A stored volume that is not a number would stay in the parameter, reach
    // the host and every later save: it leaves the volume as it is. One outside
    // the range is clamped here, before the framework asserts on it.
    const auto volumeRange = parameters.getParameterRange (volumeParameterId);
    for (auto child : tree)
    {
        // The parameter tree takes a value from any child with the id,
        // whatever the element's name.
        if (child.getProperty ("id").toString() != volumeParameterId || ! child.hasProperty ("value"))
            continue;

        const auto stored = (double) child.getProperty ("value");
        child.setProperty ("value",
                           std::isfinite (stored) ? juce::jlimit ((double) volumeRange.start, (double) volumeRange.end, stored)
                                                  : (double) volumeValue->load(),
                           nullptr);
    }

    parameters.replaceState (tree);

    if (! decodedOk || decoded.getDataSize() == 0)
        return;

    const auto* bytes = static_cast<const std::uint8_t*> (decoded.getData());
    const auto size = juce::jmin (decoded.getDataSize(), (size_t) maxPatternBlobSize);

    const juce::SpinLock::ScopedLockType lock (patternLock);
    pendingPattern.assign (bytes, bytes + size);
    patternCache = pendingPattern;
    pendingPatternLoad = true;
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new DrumKitProcessor();
}
