// The editor's fonts, for the editor and everything that paints as it does.
#pragma once

#include <juce_graphics/juce_graphics.h>

// A plain or bold font of the given height. JUCE 8 describes fonts with
// FontOptions and deprecates the Font (height, style) constructor of JUCE 7.
inline juce::Font makeEditorFont (float height, bool bold)
{
    const auto style = bold ? juce::Font::bold : juce::Font::plain;
#if JUCE_MAJOR_VERSION >= 8
    return juce::Font (juce::FontOptions (height, style));
#else
    return juce::Font (height, style);
#endif
}
