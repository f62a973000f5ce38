#include "editor_test_support.h"

#include <thread>

#if JUCE_LINUX || JUCE_BSD
namespace juce
{
// The platform message pump that MessageManager's own dispatch loops use; the
// build does not permit modal loops, so the tests drive it directly.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}
#endif

void editor_test::pumpMessages (int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + milliseconds;

    while (juce::Time::getMillisecondCounterHiRes() < end)
    {
       #if JUCE_LINUX || JUCE_BSD
        if (! juce::dispatchNextMessageOnSystemQueue (true))
       #endif
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
}
