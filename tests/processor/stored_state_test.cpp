// The settings files the standalone application of version 1.0.0 wrote
// (tests/fixtures/states/standalone) restore into this build's processor,
// read the way the application reads them, with every setting as it was put
// in.
#include <gtest/gtest.h>

#include "drum_kit_test_support.h"
#include "stored_states.h"

using namespace drumkit_test;

TEST (StoredStates, StandaloneSettingsOfVersion1RestoreAsTheyWerePutIn)
{
    for (const auto* name : stored_states::cases)
    {
        SCOPED_TRACE (name);
        const auto file =
            stored_states::folder().getChildFile ("standalone").getChildFile (juce::String (name) + ".settings");
        ASSERT_TRUE (file.existsAsFile());
        const auto want = stored_states::expected (name, true);

        // The framework's settings file and the application's own key, as
        // its plug-in holder reloads the state at start.
        juce::PropertiesFile settings (file, {});
        juce::MemoryBlock state;
        ASSERT_TRUE (state.fromBase64Encoding (settings.getValue ("filterState")));

        ScopedWrapperType wrapper (juce::AudioProcessor::wrapperType_Standalone);
        DrumKitProcessor p;
        p.setStateInformation (state.getData(), (int) state.getSize());
        p.prepareToPlay (48000.0, 256);
        runBlock (p);

        const auto got = stored_states::read (engineSave (p.getEngine()));
        EXPECT_EQ (got, want.settings) << stored_states::describe (got);
        EXPECT_EQ (volumeOf (p), want.volume);
    }
}
