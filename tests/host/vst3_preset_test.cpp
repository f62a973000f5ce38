// The groove library's VST3 presets, loaded as a VST3 host loads a preset
// file: each .vstpreset is handed to a fresh instance of the built VST3
// through JUCE's VST3 hosting (the VST3 client's setPreset), and the state the
// instance saves after a block must hold exactly the groove's pattern, tempo
// and flags, as the groove source reads.
#include <gtest/gtest.h>

#include "groove_reference.h"
#include "vst3_host_support.h"

#include <algorithm>

#ifdef DRUMKIT_VST3_PRESET_DIR

namespace
{
// Reads each groove source as the reference, loads the preset file named after it into a new
// plug-in instance, runs one silent block and compares what the instance then saves. The preset
// goes in before prepareToPlay, and the block runs before the state is read. setPreset reaches the
// VST3 client through a visitor that getExtensions calls back, so its result stays false if that
// call never comes. A second test compares the preset folder's file names with the names in the
// groove sources.
bool setPreset (juce::AudioPluginInstance& instance, const juce::MemoryBlock& preset)
{
    struct Visitor : juce::ExtensionsVisitor
    {
        explicit Visitor (const juce::MemoryBlock& p) : preset (p) {}
        void visitVST3Client (const VST3Client& client) override { taken = client.setPreset (preset); }
        const juce::MemoryBlock& preset;
        bool taken = false;
    };
    Visitor visitor (preset);
    instance.getExtensions (visitor);
    return visitor.taken;
}

juce::Array<juce::File> grooveSources()
{
    auto files = juce::File (DRUMKIT_GROOVE_DIR).findChildFiles (juce::File::findFiles, false, "*.groove");
    files.sort();
    return files;
}

using Vst3Presets = vst3_host::HostedVst3;
}  // namespace

TEST_F (Vst3Presets, EveryGrooveLoadsIntoAFreshInstance)
{
    const auto sources = grooveSources();
    // With no sources the loop below would not run and the test would pass, so the count is
    // checked first.
    ASSERT_GE (sources.size(), 24);
    for (const auto& source : sources)
    {
        SCOPED_TRACE (source.getFileName().toStdString());
        const auto expected = groove_reference::readFile (source.getFullPathName().toStdString());
        // The preset takes its file name from the name read inside the source, not from the
        // source's own file name.
        const auto file =
            juce::File (DRUMKIT_VST3_PRESET_DIR).getChildFile (juce::String (expected.name) + ".vstpreset");
        juce::MemoryBlock preset;
        ASSERT_TRUE (file.loadFileAsData (preset)) << file.getFullPathName();

        auto instance = createInstance (44100.0, 256);
        ASSERT_NE (instance, nullptr);
        ASSERT_TRUE (setPreset (*instance, preset));
        instance->enableAllBuses();
        instance->prepareToPlay (44100.0, 256);
        juce::AudioBuffer<float> buffer (2, 256);
        buffer.clear();
        juce::MidiBuffer midi;
        instance->processBlock (buffer, midi);

        const auto xml = vst3_host::pluginXml (*instance);
        ASSERT_NE (xml, nullptr);
        EXPECT_DOUBLE_EQ (vst3_host::volumeIn (*xml), 1.0);
        const auto saved = groove_reference::fromBlob (vst3_host::decodePattern (*xml));
        EXPECT_EQ (saved.tempo, expected.tempo);
        EXPECT_EQ (saved.click, expected.click);
        EXPECT_EQ (saved.quantize, expected.quantize);
        // Only ticks are compared here, so hits on the same tick may be saved in any order among
        // themselves.
        EXPECT_TRUE (std::is_sorted (saved.hits.begin(), saved.hits.end(),
                                     [] (const auto& a, const auto& b) { return a.tick < b.tick; }));
        // The full sort of a copy removes that freedom before the lists are compared.
        auto hits = saved.hits;
        std::sort (hits.begin(), hits.end());
        EXPECT_TRUE (hits == expected.hits)
            << hits.size() << " hits saved, " << expected.hits.size() << " in the source";
    }
}

TEST_F (Vst3Presets, OnePresetFilePerGroove)
{
    juce::StringArray presets, names;
    // There is no name filter, so a stray file of another type also shows up as a difference.
    for (const auto& f : juce::File (DRUMKIT_VST3_PRESET_DIR).findChildFiles (juce::File::findFiles, false))
        presets.add (f.getFileName());
    for (const auto& source : grooveSources())
        names.add (groove_reference::readFile (source.getFullPathName().toStdString()).name + ".vstpreset");
    // These are lists, not sets: two grooves with the same name fail, because the folder can hold
    // only one file of that name.
    presets.sort (false);
    names.sort (false);
    EXPECT_EQ (presets, names);
}

#endif
