// Where the tests meet a difference between the JUCE versions they build with
// (Debian 12's JUCE 7.0.5, Debian 13's JUCE 8.0.x): every one of them here,
// each with what changed in the framework.
#pragma once

#include <juce_core/juce_core.h>

#if JUCE_LINUX || JUCE_BSD
namespace juce
{
// The platform message pump that MessageManager's own dispatch loops use; it
// has no public declaration. JUCE 8 moved it into juce::detail.
#if JUCE_MAJOR_VERSION >= 8
namespace detail
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}
#else
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
#endif
}  // namespace juce
#endif

namespace framework
{
#if JUCE_LINUX || JUCE_BSD
// Dispatches one message of the platform queue; false when none was waiting.
inline bool dispatchNextSystemMessage()
{
#if JUCE_MAJOR_VERSION >= 8
    return juce::detail::dispatchNextMessageOnSystemQueue (true);
#else
    return juce::dispatchNextMessageOnSystemQueue (true);
#endif
}
#endif

#if JUCE_MAJOR_VERSION >= 8
// JUCE 8's VST3 wrapper adds a third factory class, an IPluginCompatibility
// object (category "Plugin Compatibility Class") that tells hosts which older
// class IDs the plug-in replaces.
inline constexpr bool vst3HasCompatibilityClass = true;

// JUCE 8 writes Contents/Resources/moduleinfo.json into the VST3 bundle at
// build time (juce_vst3_helper), and its scanner reads the plug-in's
// description from that file instead of creating an instance. The file says
// nothing about buses, so a scan reports no output channels; an instance
// still has its stereo output.
inline constexpr bool vst3BundleHasModuleInfo = true;
inline constexpr int vst3ScannedOutputChannels = 0;
#else
// JUCE 7 registers only the component and the controller, writes no
// moduleinfo.json, and scans a module by creating an instance of it.
inline constexpr bool vst3HasCompatibilityClass = false;
inline constexpr bool vst3BundleHasModuleInfo = false;
inline constexpr int vst3ScannedOutputChannels = 2;
#endif
}  // namespace framework
