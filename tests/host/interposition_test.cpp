// Another copy of the engine's names in the host's process must not take the
// plug-in's calls: a library defining every one of them is loaded globally
// before the built VST3, and the plug-in still plays its own kick exactly.
#include <gtest/gtest.h>

#include "vst3_host_support.h"

#if JUCE_LINUX
#include <dlfcn.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace
{
[[noreturn]] void fail (const char* format, ...)
{
    va_list args;
    va_start (args, format);
    std::vfprintf (stderr, format, args);
    va_end (args);
    std::fputc ('\n', stderr);
    std::_Exit (1);
}

// Runs in a process of its own, where the module has never been loaded: its
// names are bound when it is.
[[noreturn]] void playTheKickWithTheStandInLoadedFirst()
{
    void* standIn = dlopen (DRUMKIT_ENGINE_STAND_IN, RTLD_NOW | RTLD_GLOBAL);
    if (standIn == nullptr)
        fail ("cannot load the stand-in: %s", dlerror());
    const auto* calls = static_cast<const int*> (dlsym (standIn, "engine_stand_in_calls"));
    if (calls == nullptr)
        fail ("the stand-in counts no calls");

    // Looked up through the process's global scope, as a module's exported
    // name is bound, drum_engine_create is the stand-in's (a null engine).
    if (dlsym (RTLD_DEFAULT, "drum_engine_create") != dlsym (standIn, "drum_engine_create"))
        fail ("drum_engine_create in the global scope is not the stand-in's");

    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, vst3_host::scanPath());
    if (types.size() != 1)
        fail ("%d plug-ins in the bundle", types.size());
    juce::String error;
    auto instance = format.createInstanceFromDescription (*types[0], 44100.0, 64, error);
    if (instance == nullptr)
        fail ("no instance: %s", error.toRawUTF8());
    instance->prepareToPlay (44100.0, 64);

    const auto buffer = vst3_host::playKick (*instance, 64, 10);
    // The engine this test links, hit at the same sample, is the reference.
    const auto expected = vst3_host::engineKick (44100.0, 64, 10);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 64; ++i)
            if (buffer.getSample (c, i) != expected[(size_t) i])
                fail ("channel %d, sample %d: %.9g, the engine gives %.9g (peak %.4f)", c, i,
                      (double) buffer.getSample (c, i), (double) expected[(size_t) i],
                      (double) buffer.getMagnitude (0, 64));
    if (buffer.getMagnitude (0, 10, 54) <= 0.0f)
        fail ("the reference kick is silent");
    if (*calls != 0)
        fail ("the plug-in called the stand-in %d times", *calls);

    instance->releaseResources();
    std::fprintf (stderr, "the plug-in played its own kick\n");
    std::_Exit (0);
}
}  // namespace

TEST (Interposition, EngineNamesLoadedGloballyFirstLeaveThePluginItsOwnEngine)
{
    // A fresh copy of this program runs the body, whatever this process has
    // loaded already.
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    EXPECT_EXIT (playTheKickWithTheStandInLoadedFirst(), ::testing::ExitedWithCode (0),
                 "the plug-in played its own kick");
}
#endif
