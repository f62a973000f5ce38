// The editor in a real window on the test's X server: ticks repaint it while
// it is on screen; while it is hidden, or sits inside a host window that is
// unmapped, ticks paint nothing but still flash the pads and fire the clear.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1  // acted on by JUCE on Linux and BSD only: Xlib's declarations
#include "editor_test_support.h"

using Access = DrumKitEditorTestAccess;

namespace
{
// A host's job that JUCE leaves to it outside a standalone app: X errors
// are not fatal (without a window manager JUCE sets properties of atoms that
// do not exist, and cannot tell a minimised window either: minimising is
// measured with a window manager by bench/standalone_cpu.sh).
class EditorWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
#if JUCE_LINUX || JUCE_BSD
        XSetErrorHandler ([] (::Display*, XErrorEvent*) { return 0; });
#endif
    }
};

struct CountingEditor : DrumKitEditor
{
    using DrumKitEditor::DrumKitEditor;

    void paint (juce::Graphics& g) override
    {
        ++paints;
        DrumKitEditor::paint (g);
    }

    int paints = 0;
};

// Paints while the message loop runs for a while (each tick asks for one).
int paintsDuring (CountingEditor& editor, int milliseconds)
{
    editor.paints = 0;
    editor_test::pumpMessages (milliseconds);
    return editor.paints;
}

int clearsIn (const std::vector<DrumCommand>& commands)
{
    int n = 0;
    for (const auto& c : commands)
        n += c.code == (std::uint8_t) DrumCommandCode::clear ? 1 : 0;
    return n;
}

// While the window is not on screen the timer's own work goes on: a pad that
// sounded lights, and a hold past 600 ms sends its clear.
void expectTickWorkGoesOn (DrumKitProcessor& processor, CountingEditor& editor)
{
    DrumKitProcessorTestAccess::takeCommands (processor);
    processor.status.padHitCounts[2] = processor.status.padHitCounts[2].load() + 1;
    Access::clearFired (editor) = false;
    Access::clearPressedAt (editor) = editor_test::nowMs() - 700.0;
    const double before = editor_test::nowMs();

    EXPECT_EQ (paintsDuring (editor, 400), 0);
    EXPECT_GT (Access::flashUntil (editor, 2), before);
    EXPECT_EQ (clearsIn (DrumKitProcessorTestAccess::takeCommands (processor)), 1);
    Access::clearPressedAt (editor) = -1.0;
}
}  // namespace

TEST_F (EditorWindow, HiddenWindowPaintsNothingButKeepsTicking)
{
    DrumKitProcessor processor;
    CountingEditor editor (processor);
    editor.addToDesktop (0);
    editor.setVisible (true);
    editor_test::pumpMessages (300);  // mapped and exposed
    ASSERT_TRUE (editor.isShowing());
    EXPECT_GT (paintsDuring (editor, 400), 0);

    editor.setVisible (false);
    editor_test::pumpMessages (100);
    expectTickWorkGoesOn (processor, editor);

    editor.setVisible (true);
    EXPECT_GT (paintsDuring (editor, 400), 0);
    editor.removeFromDesktop();
}

TEST_F (EditorWindow, WindowInsideAnUnmappedHostWindowPaintsNothing)
{
    // As a plug-in's window sits in its host's: JUCE still calls the editor
    // showing (its own window is mapped and not minimised) when the host
    // hides its window.
    juce::Component host;
    host.setSize (960, 640);
    host.addToDesktop (0);
    host.setVisible (true);

    DrumKitProcessor processor;
    CountingEditor editor (processor);
    editor.setVisible (true);
    editor.addToDesktop (0, host.getWindowHandle());
    editor_test::pumpMessages (300);
    EXPECT_GT (paintsDuring (editor, 400), 0);

    host.setVisible (false);
    editor_test::pumpMessages (100);
    ASSERT_TRUE (editor.isShowing());
    expectTickWorkGoesOn (processor, editor);

    host.setVisible (true);
    EXPECT_GT (paintsDuring (editor, 400), 0);
    editor.removeFromDesktop();
    host.removeFromDesktop();
}
