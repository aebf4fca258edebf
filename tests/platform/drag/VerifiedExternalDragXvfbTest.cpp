// The file drag against a real X server: a private Xvfb, a drop target of the test's own
// (the other application) and the mouse driven through XTest while the drag runs.

#include "platform/drag/VerifiedExternalDrag.h"
#include "suite/log/DiagnosticLog.h"
#include "tests/common/TempHome.h"

#include <gtest/gtest.h>

#include "tests/common/XvfbDisplay.h"
#include "tests/platform/drag/XdndDropTarget.h"
#include "tests/platform/drag/XvfbHand.h"

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>

using namespace VerifiedExternalDrag;
using deze::test::XdndDropTarget;

namespace
{
using deze::test::ignoreXErrors;
using deze::test::pointerLine;

// Drives the pointer of the display on its own connection, as a user's hand would.
class Mouse
{
public:
    Mouse()
        : d (XOpenDisplay (nullptr))
    {
    }
    ~Mouse()
    {
        if (hand.joinable())
            hand.join();
        if (d != nullptr)
            XCloseDisplay (d);
    }

    void pressAt (int x, int y)
    {
        XTestFakeMotionEvent (d, -1, x, y, CurrentTime);
        XTestFakeButtonEvent (d, 1, True, CurrentTime);
        XSync (d, False);
    }

    /** In the background: moves through `path` (20 ms a step), waits, then releases the
        button, or presses Escape first when asked.
    */
    void dragThrough (std::vector<std::pair<int, int>> path, bool escape = false)
    {
        hand = std::thread (
            [this, path, escape]
            {
                for (auto [x, y] : path)
                {
                    std::this_thread::sleep_for (std::chrono::milliseconds (20));
                    XTestFakeMotionEvent (d, -1, x, y, CurrentTime);
                    XSync (d, False);
                }
                std::this_thread::sleep_for (std::chrono::milliseconds (200));
                if (escape)
                {
                    const auto key = XKeysymToKeycode (d, XK_Escape);
                    XTestFakeKeyEvent (d, key, True, CurrentTime);
                    XSync (d, False);
                    std::this_thread::sleep_for (std::chrono::milliseconds (200));
                    XTestFakeKeyEvent (d, key, False, CurrentTime);
                }
                XTestFakeButtonEvent (d, 1, False, CurrentTime);
                XSync (d, False);
            });
    }

private:
    Display* d;
    std::thread hand;
};

class DragOnXvfb : public ::testing::Test
{
protected:
    void SetUp() override
    {
        auto& x = deze::test::XvfbDisplay::get();
        ASSERT_TRUE (x.started()) << x.failure;
        XSetErrorHandler (ignoreXErrors); // no window manager: JUCE's atoms requests may fail
    }

    struct Run
    {
        bool returned = false;
        int callbacks = 0;
        bool dropped = false;
    };

    Run drag (const juce::StringArray& paths, juce::Component* source)
    {
        Run r;
        DragOptions options;
        options.finishTimeoutMs = 3000;
        r.returned = performVerifiedExternalFileDrag (
            paths, source,
            [&r] (bool d)
            {
                ++r.callbacks;
                r.dropped = d;
            },
            options);
        return r;
    }

    std::string logText() const
    {
        return home.config().getChildFile ("Deze Audio/drag_diagnostic.log").loadFileAsString().toStdString();
    }

    deze::test::TempHome home;
    const juce::StringArray files{"/tmp/Deze Loops/Kick 120.wav", juce::String::fromUTF8 ("/tmp/b\xc3\xa9.wav")};
};
} // namespace

TEST_F (DragOnXvfb, AcceptingTargetReceivesTheFileUrisAndDroppedIsTrue)
{
    XdndDropTarget target (600, 100, 300, 300, XdndDropTarget::Mode::accept);
    ASSERT_TRUE (target.ok());
    recordLastDrop ({true, 0.3, 0.3}); // a stale record from an earlier drag

    Mouse mouse;
    mouse.pressAt (100, 100);
    mouse.dragThrough (pointerLine (100, 100, 750, 250));
    const auto r = drag (files, nullptr);

    EXPECT_TRUE (r.returned);
    EXPECT_EQ (r.callbacks, 1);
    EXPECT_TRUE (r.dropped);
    const auto got = target.received();
    EXPECT_EQ (got.offeredTypes, (std::vector<std::string>{"text/uri-list"}));
    EXPECT_GT (got.positions, 0);
    EXPECT_TRUE (got.dropped);
    EXPECT_EQ (got.uriList, "file:///tmp/Deze%20Loops/Kick%20120.wav\r\nfile:///tmp/b%C3%A9.wav\r\n");
    EXPECT_FALSE (lastDrop().droppedInsidePlugin);
    EXPECT_EQ (lastDrop().dropRelX, 0.0);
    EXPECT_NE (logText().find ("] XDND drag finished on GUI thread: result=drop effect=copy actuallyDropped=true\r\n"),
               std::string::npos)
        << logText();
}

TEST_F (DragOnXvfb, RefusingTargetNoTargetAndEscapeGiveFalse)
{
    XdndDropTarget target (600, 100, 300, 300, XdndDropTarget::Mode::refuse);
    ASSERT_TRUE (target.ok());

    struct Case
    {
        const char* name;
        std::vector<std::pair<int, int>> path;
        bool escape;
        const char* logged;
    };
    const Case cases[] = {
        {"refusing target", pointerLine (100, 100, 750, 250), false,
         "result=refused effect=none actuallyDropped=false"},
        {"bare root window", pointerLine (100, 100, 300, 600), false,
         "result=refused effect=none actuallyDropped=false"},
        {"escape", pointerLine (100, 100, 750, 250), true, "result=cancel effect=none actuallyDropped=false"},
    };
    for (const auto& c : cases)
    {
        Mouse mouse;
        mouse.pressAt (100, 100);
        mouse.dragThrough (c.path, c.escape);
        const auto r = drag (files, nullptr);
        EXPECT_TRUE (r.returned) << c.name;
        EXPECT_EQ (r.callbacks, 1) << c.name;
        EXPECT_FALSE (r.dropped) << c.name;
        EXPECT_FALSE (lastDrop().droppedInsidePlugin) << c.name;
        EXPECT_NE (logText().find (c.logged), std::string::npos) << c.name << "\n" << logText();
    }
    const auto got = target.received();
    EXPECT_TRUE (got.left);            // the refusing target was told the drag left
    EXPECT_TRUE (got.uriList.empty()); // and was never handed the list
}

TEST_F (DragOnXvfb, ReleaseOverTheEditorCancelsAndRecordsThePosition)
{
    XdndDropTarget target (600, 100, 300, 300, XdndDropTarget::Mode::accept);
    ASSERT_TRUE (target.ok());

    juce::Component editor;
    deze::test::showEditorWindow (editor);
    ASSERT_NE (editor.getWindowHandle(), nullptr);

    // Out over the accepting target and back into the editor, released at its centre.
    auto path = pointerLine (100, 100, 750, 250);
    const auto back = pointerLine (750, 250, 240, 160);
    path.insert (path.end(), back.begin(), back.end());
    Mouse mouse;
    mouse.pressAt (100, 100);
    mouse.dragThrough (path);
    const auto r = drag (files, &editor);

    EXPECT_TRUE (r.returned);
    EXPECT_EQ (r.callbacks, 1);
    EXPECT_FALSE (r.dropped);
    EXPECT_TRUE (lastDrop().droppedInsidePlugin);
    EXPECT_NEAR (lastDrop().dropRelX, 0.5, 1e-9);
    EXPECT_NEAR (lastDrop().dropRelY, 0.5, 1e-9);
    const auto got = target.received();
    EXPECT_GT (got.positions, 0);
    EXPECT_TRUE (got.left);
    EXPECT_FALSE (got.dropped);
    EXPECT_NE (logText().find ("result=cancel effect=none actuallyDropped=false"), std::string::npos);

    // The record is cleared when the next drag starts.
    Mouse again;
    again.pressAt (100, 100);
    again.dragThrough (pointerLine (100, 100, 750, 250));
    EXPECT_TRUE (drag (files, &editor).dropped);
    EXPECT_FALSE (lastDrop().droppedInsidePlugin);
    EXPECT_EQ (lastDrop().dropRelY, 0.0);
}

TEST_F (DragOnXvfb, EmptyListReturnsFalseWithoutCallbackOrLogLine)
{
    const auto r = drag ({}, nullptr);
    EXPECT_FALSE (r.returned);
    EXPECT_EQ (r.callbacks, 0);
    EXPECT_EQ (logText(), "");
}
