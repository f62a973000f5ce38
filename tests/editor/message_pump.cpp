#include "editor_test_support.h"
#include "framework_version.h"

#include <thread>

// The build does not permit modal loops, so the tests drive the platform's
// message pump directly.
void editor_test::pumpMessages (int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + milliseconds;

    while (juce::Time::getMillisecondCounterHiRes() < end)
    {
#if JUCE_LINUX || JUCE_BSD
        if (! framework::dispatchNextSystemMessage())
#endif
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
}
