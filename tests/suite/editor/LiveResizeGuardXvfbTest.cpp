// The live-resize guard's own probes against a real X server: an editor window embedded in
// a "host" window, the host window moved, the button pressed through XTest.

#include "suite/editor/EditorSizing.h"

#include <gtest/gtest.h>

#include "tests/common/XvfbDisplay.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace
{
int ignoreXErrors (Display*, XErrorEvent*)
{
    return 0;
}

// JUCE opens its display once, on first use by any test of this binary: the private server
// must be up (and DISPLAY set) before the first test runs.
struct StartXvfbFirst : ::testing::Environment
{
    void SetUp() override { deze::test::XvfbDisplay::get(); }
};
const auto* const startXvfbFirst = ::testing::AddGlobalTestEnvironment (new StartXvfbFirst);

void pump (int ms)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
}
} // namespace

TEST (LiveResizeGuardOnXvfb, ReadsTheHostsTopLevelWindowAndTheRealButton)
{
    auto& x = deze::test::XvfbDisplay::get();
    ASSERT_TRUE (x.started()) << x.failure;
    XSetErrorHandler (ignoreXErrors); // no window manager: JUCE's atom requests may fail

    Display* d = XOpenDisplay (nullptr);
    ASSERT_NE (d, nullptr);
    XSetWindowAttributes a{};
    a.override_redirect = True;
    const ::Window host = XCreateWindow (d, DefaultRootWindow (d), 100, 100, 800, 600, 0, CopyFromParent, InputOutput,
                                         CopyFromParent, CWOverrideRedirect, &a);
    XMapWindow (d, host);
    XSync (d, False);

    juce::Component editor;
    editor.setBounds (0, 0, 590, 400);
    editor.addToDesktop (0, reinterpret_cast<void*> (host)); // embedded, as a host embeds a plug-in
    editor.setVisible (true);
    pump (300);
    ASSERT_NE (editor.getPeer(), nullptr);

    auto probes = deze::LiveResizeGuard::Probes::system();
    EXPECT_EQ (probes.hostWindowRect (editor), (deze::LiveResizeGuard::Rect{100, 100, 900, 700}));

    deze::LiveResizeGuard guard;
    EXPECT_FALSE (guard.isResizing (&editor));
    XMoveWindow (d, host, 140, 120);
    XSync (d, False);
    pump (50);
    EXPECT_TRUE (guard.isResizing (&editor));
    EXPECT_EQ (probes.hostWindowRect (editor), (deze::LiveResizeGuard::Rect{140, 120, 940, 720}));

    XTestFakeMotionEvent (d, -1, 1000, 750, CurrentTime);
    XTestFakeButtonEvent (d, 1, True, CurrentTime);
    XSync (d, False);
    EXPECT_TRUE (probes.leftButtonDown());
    XTestFakeButtonEvent (d, 1, False, CurrentTime);
    XSync (d, False);
    EXPECT_FALSE (probes.leftButtonDown());

    editor.removeFromDesktop();
    XDestroyWindow (d, host);
    XCloseDisplay (d);
}
