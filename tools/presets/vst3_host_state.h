// The state document JUCE's VST3 host saves and restores for a plug-in, for
// the programs and tests that host the built VST3.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace vst3_hosting
{
// A host state that hands the plug-in exactly these bytes as its component
// state: JUCE's VST3 host keeps it in Base64 under "IComponent".
inline juce::MemoryBlock hostStateHolding (const juce::MemoryBlock& componentState)
{
    juce::XmlElement state ("VST3PluginState");
    state.createNewChildElement ("IComponent")->addTextElement (componentState.toBase64Encoding());
    juce::MemoryBlock out;
    juce::AudioProcessor::copyXmlToBinary (state, out);
    return out;
}
}  // namespace vst3_hosting
