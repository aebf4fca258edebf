// "forwardSpaceToHost" against a real X server: the editor embedded in a window of the test
// (the host's top-level window), which must see the Space key pressed and released.

#include "loops/library/SettingsNatives.h"
#include "tests/common/XvfbDisplay.h"
#include "tests/loops/library/LibraryTestUtil.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace deze::test
{
namespace
{
int ignoreXErrors (Display*, XErrorEvent*)
{
    return 0;
}

struct NoProcessor : loops::LoopPlayerSettingsTarget
{
    juce::String loudnessModeText() const override { return "off"; }
    void setLoudnessMode (const juce::String&) override {}
    int instanceSeed() const override { return 1; }
};

struct NoServices : loops::SettingsEditorServices
{
    void emitEventIfBrowserIsVisible (const juce::Identifier&, const juce::var&) override {}
    void launchFolderChooser (std::unique_ptr<juce::FileChooser>, std::function<void (const juce::File&)>) override {}
    void revealToUser (const juce::File&) override {}
};

// The key events the host window receives while the message loop runs for `duration`.
std::vector<XKeyEvent> keyEventsOf (Display* d, std::chrono::milliseconds duration, size_t enough)
{
    std::vector<XKeyEvent> keys;
    pumpUntil (
        [&]
        {
            while (XPending (d) > 0)
            {
                XEvent e;
                XNextEvent (d, &e);
                if (e.type == KeyPress || e.type == KeyRelease)
                    keys.push_back (e.xkey);
            }
            return keys.size() >= enough;
        },
        duration);
    return keys;
}
} // namespace

TEST (ForwardSpaceToHostOnXvfb, HostWindowGetsTheFocusAndSpacePressAndRelease)
{
    auto& x = XvfbDisplay::get();
    ASSERT_TRUE (x.started()) << x.failure;
    XSetErrorHandler (ignoreXErrors); // no window manager: JUCE's atom requests may fail

    Display* d = XOpenDisplay (nullptr);
    ASSERT_NE (d, nullptr);
    XSetWindowAttributes a{};
    a.override_redirect = True;
    a.event_mask = KeyPressMask | KeyReleaseMask;
    const ::Window host = XCreateWindow (d, DefaultRootWindow (d), 50, 50, 700, 500, 0, CopyFromParent, InputOutput,
                                         CopyFromParent, CWOverrideRedirect | CWEventMask, &a);
    XMapWindow (d, host);
    XSync (d, False);

    LibraryFixture library;
    NoProcessor processor;
    NoServices services;
    auto editor = std::make_unique<juce::Component>();
    editor->setBounds (0, 0, 400, 300);
    editor->addToDesktop (0, reinterpret_cast<void*> (host)); // embedded, as a host embeds a plug-in
    editor->setVisible (true);
    ASSERT_TRUE (pumpUntil ([&] { return editor->getPeer() != nullptr; }));
    pumpFor (std::chrono::milliseconds (200));

    const auto call = [&]
    {
        loops::SettingsContext context{{*library.state, library.workers, *editor, {}}, processor, services};
        juce::var reply;
        loops::forwardSpaceToHost (context, {}, [&] (juce::var r) { reply = r; });
        return juce::JSON::toString (reply, true);
    };

    EXPECT_EQ (call(), "{\"ok\": true}");
    const auto keys = keyEventsOf (d, std::chrono::seconds (5), 2);
    ASSERT_EQ (keys.size(), 2u);
    const auto space = XKeysymToKeycode (d, XK_space);
    EXPECT_EQ (keys[0].type, KeyPress);
    EXPECT_EQ (keys[1].type, KeyRelease);
    for (const auto& key : keys)
    {
        EXPECT_EQ (key.window, host);
        EXPECT_EQ (key.keycode, space);
    }
    ::Window focus = 0;
    int revert = 0;
    XGetInputFocus (d, &focus, &revert);
    EXPECT_EQ (focus, host);

    // The editor closes before the posted key goes out: nothing is sent.
    call();
    editor.reset();
    EXPECT_TRUE (keyEventsOf (d, std::chrono::milliseconds (300), 1).empty());

    XDestroyWindow (d, host);
    XCloseDisplay (d);
}
} // namespace deze::test
