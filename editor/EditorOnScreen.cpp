// Whether the editor's window can be seen, asked of the X server on Linux:
// JUCE knows a minimised top-level window, but not a window that the window
// manager or a host has unmapped (another desktop, a hidden host window).
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1 // acted on by JUCE on Linux and BSD only
#include "DrumKitEditor.h"

bool DrumKitEditor::isOnScreen() const
{
    // Hidden, not on the desktop, or minimised.
    if (! isShowing())
        return false;

   #if JUCE_LINUX || JUCE_BSD
    if (auto* peer = getPeer())
    {
        auto* display = juce::XWindowSystem::getInstance()->getDisplay();
        const auto window = (::Window) (juce::pointer_sized_uint) peer->getNativeHandle();
        XWindowAttributes attributes {};

        const juce::XWindowSystemUtilities::ScopedXLock lock;

        // IsViewable: mapped, and every ancestor mapped too.
        if (display != nullptr && window != 0
            && juce::X11Symbols::getInstance()->xGetWindowAttributes (display, window, &attributes) != 0)
            return attributes.map_state == IsViewable;
    }
   #endif

    return true;
}
