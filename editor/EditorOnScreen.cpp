// Whether the editor's window can be seen. On Linux the X server is asked
// whether the window is viewable (mapped, with every ancestor mapped): a
// window manager unmaps minimised windows and those on other desktops, and a
// host unmaps the window the editor sits in when it hides it. JUCE's own
// isShowing() knows only minimised top-level windows, and asks the X server
// for that too.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1  // acted on by JUCE on Linux and BSD only
#include "DrumKitEditor.h"

bool DrumKitEditor::isOnScreen() const
{
#if JUCE_LINUX || JUCE_BSD
    for (const juce::Component* c = this; c != nullptr; c = c->getParentComponent())
        if (! c->isVisible())
            return false;

    auto* peer = getPeer();

    if (peer == nullptr)
        return false;

    auto* display = juce::XWindowSystem::getInstance()->getDisplay();
    const auto window = (::Window) (juce::pointer_sized_uint) peer->getNativeHandle();
    XWindowAttributes attributes {};
    const juce::XWindowSystemUtilities::ScopedXLock lock;

    if (display != nullptr && window != 0
        && juce::X11Symbols::getInstance()->xGetWindowAttributes (display, window, &attributes) != 0)
        return attributes.map_state == IsViewable;

    return true;
#else
    return isShowing();
#endif
}
