// The groove library's state blocks are the processor's own form: a real
// processor that restores one and runs a block saves exactly the same bytes,
// so hosts keep a preset's state as the plug-in itself would have written it.
#include <gtest/gtest.h>

#include "drum_kit_test_support.h"

#ifdef DRUMKIT_GROOVE_OUTPUT_DIR

TEST (GrooveStates, TheProcessorSavesEachStateByteForByte)
{
    const auto states = juce::File (DRUMKIT_GROOVE_OUTPUT_DIR).findChildFiles (juce::File::findFiles, false, "*.state");
    ASSERT_GE (states.size(), 24);
    for (const auto& file : states)
    {
        SCOPED_TRACE (file.getFileName().toStdString());
        juce::MemoryBlock state;
        ASSERT_TRUE (file.loadFileAsData (state));

        DrumKitProcessor processor;
        processor.setStateInformation (state.getData(), (int) state.getSize());
        processor.prepareToPlay (48000.0, 64);
        drumkit_test::runBlock (processor);

        juce::MemoryBlock saved;
        processor.getStateInformation (saved);
        EXPECT_TRUE (saved == state) << saved.getSize() << " bytes saved, " << state.getSize() << " restored";
        // The engine took the pattern: it is the engine's own save now.
        EXPECT_EQ (drumkit_test::engineSave (processor.getEngine()), drumkit_test::savedPattern (processor));
    }
}

#endif
