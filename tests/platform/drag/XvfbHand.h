// What the drag tests on a private Xvfb share: the pointer's path as a person moves it, an
// X error handler for a display without a window manager, a stand-in editor window on the
// desktop, and a user's hand that holds the left button until a drag has begun, moves
// along the path and lets go.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <thread>
#include <utility>
#include <vector>

namespace deze::test
{
using PointerPath = std::vector<std::pair<int, int>>;

/** `steps` points from (x0, y0), excluded, to (x1, y1), included, evenly spaced. */
inline PointerPath pointerLine (int x0, int y0, int x1, int y1, int steps = 12)
{
    PointerPath out;
    for (int i = 1; i <= steps; ++i)
        out.emplace_back (x0 + (x1 - x0) * i / steps, y0 + (y1 - y0) * i / steps);
    return out;
}

/** Ignores X errors: with no window manager, JUCE's atom and property requests may fail. */
inline int ignoreXErrors (Display*, XErrorEvent*)
{
    return 0;
}

/** Puts `editor` on the desktop as the plug-in's window (opaque, at 40,60, 400 x 200) and
    runs the message loop for 300 ms so the window is mapped. Message thread. */
inline void showEditorWindow (juce::Component& editor)
{
    editor.setBounds (40, 60, 400, 200);
    editor.setOpaque (true);
    editor.addToDesktop (0);
    editor.setVisible (true);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (300);
}

/** A user's hand on its own display connection: presses the left button at (x, y), waits
    (up to 30 s) until a drag source owns the drag selection (the drag has begun, after a
    render perhaps), then moves along `path` (20 ms a step), waits 200 ms and lets go.
    The destructor waits for the release. */
class DragHand
{
public:
    DragHand (int x, int y, PointerPath path)
        : d (XOpenDisplay (nullptr))
    {
        XTestFakeMotionEvent (d, -1, x, y, CurrentTime);
        XTestFakeButtonEvent (d, 1, True, CurrentTime);
        XSync (d, False);
        thread = std::thread (
            [this, path]
            {
                const auto selection = XInternAtom (d, "XdndSelection", False);
                for (int waited = 0; XGetSelectionOwner (d, selection) == 0 && waited < 30000; waited += 10)
                    std::this_thread::sleep_for (std::chrono::milliseconds (10));
                for (auto [px, py] : path)
                {
                    std::this_thread::sleep_for (std::chrono::milliseconds (20));
                    XTestFakeMotionEvent (d, -1, px, py, CurrentTime);
                    XSync (d, False);
                }
                std::this_thread::sleep_for (std::chrono::milliseconds (200));
                XTestFakeButtonEvent (d, 1, False, CurrentTime);
                XSync (d, False);
            });
    }

    ~DragHand()
    {
        thread.join();
        XCloseDisplay (d);
    }

    DragHand (const DragHand&) = delete;
    DragHand& operator= (const DragHand&) = delete;

private:
    Display* d;
    std::thread thread;
};
} // namespace deze::test
