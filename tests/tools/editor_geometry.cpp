// Prints the real editor's layout and fill colours as JSON, for the scripts
// that drive the standalone's window: they click and sample where the editor
// itself puts things instead of restating its arithmetic.
//   editor_geometry > editor_geometry.json    (the build writes it into its folder)
#include "editor_test_support.h"

#include <cstdio>
#include <string>

namespace
{
using Access = DrumKitEditorTestAccess;

std::string rect (juce::Rectangle<int> r)
{
    return "[" + std::to_string (r.getX()) + ", " + std::to_string (r.getY()) + ", "
           + std::to_string (r.getWidth()) + ", " + std::to_string (r.getHeight()) + "]";
}

std::string colour (juce::Colour c)
{
    return "\"" + c.toDisplayString (false).toLowerCase().toStdString() + "\"";
}

template <typename Item>
std::string list (int count, Item item, const char* separator = ", ")
{
    std::string out = "[";
    for (int i = 0; i < count; ++i)
        out += (i > 0 ? separator : "") + item (i);
    return out + "]";
}
} // namespace

int main()
{
    const juce::ScopedJuceInitialiser_GUI juce;
    DrumKitProcessor processor;
    DrumKitEditor editor (processor);
    namespace palette = editor_palette;

    std::string json = "{\n";
    json += "  \"size\": [" + std::to_string (editor.getWidth()) + ", " + std::to_string (editor.getHeight()) + "],\n";
    json += "  \"rects\": {\n";
    json += "    \"play\": " + rect (Access::play (editor)) + ",\n";
    json += "    \"record\": " + rect (Access::record (editor)) + ",\n";
    json += "    \"clear\": " + rect (Access::clear (editor)) + ",\n";
    json += "    \"tempo\": " + rect (Access::tempo (editor)) + ",\n";
    json += "    \"tempoDown\": " + rect (Access::tempoDown (editor)) + ",\n";
    json += "    \"tempoUp\": " + rect (Access::tempoUp (editor)) + ",\n";
    json += "    \"click\": " + rect (Access::click (editor)) + ",\n";
    json += "    \"quantize\": " + rect (Access::quantize (editor)) + ",\n";
    json += "    \"loopBar\": " + rect (Access::loopBar (editor)) + ",\n";
    json += "    \"meter\": " + rect (Access::meter (editor)) + ",\n";
    json += "    \"sequencer\": " + rect (Access::sequencer (editor)) + ",\n";
    json += "    \"grid\": " + rect (Access::grid (editor)) + "\n";
    json += "  },\n";
    // By PadIndex; the grid's rows run in padDisplayOrder.
    json += "  \"pads\": " + list (10, [&] (int pad) { return rect (Access::pad (editor, pad)); }) + ",\n";
    json += "  \"rowPads\": " + list (10, [] (int row) { return std::to_string (DrumKitEditor::padDisplayOrder[(size_t) row]); }) + ",\n";
    json += "  \"cells\": "
            + list (10, [&] (int row) {
                  return list (32, [&] (int step) { return rect (editor.stepCellBounds (row, step)); });
              }, ",\n    ")
            + ",\n";
    json += "  \"colours\": {\n";
    json += "    \"page\": " + colour (palette::pageColour) + ",\n";
    json += "    \"panel\": " + colour (palette::panelColour) + ",\n";
    json += "    \"tray\": " + colour (palette::trayColour) + ",\n";
    json += "    \"buttonOff\": " + colour (palette::buttonOff) + ",\n";
    json += "    \"ink\": " + colour (palette::ink) + ",\n";
    json += "    \"recordRed\": " + colour (palette::recordRed) + ",\n";
    json += "    \"sequencerPanel\": " + colour (palette::sequencerPanelColour) + ",\n";
    json += "    \"stepOnBeat\": " + colour (palette::stepOnBeat) + ",\n";
    json += "    \"stepOffBeat\": " + colour (palette::stepOffBeat) + "\n";
    json += "  }\n}\n";
    std::fputs (json.c_str(), stdout);
    return 0;
}
