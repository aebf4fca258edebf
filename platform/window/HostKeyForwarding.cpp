/*
 * Climbs the X window tree from the editor's window to a target window, focuses that window if it
 * is viewable and sends it a synthetic Space press and release. hostTopLevel picks the target with
 * the help of hasWmState, and sendKey builds each event. The X requests go out on the shared
 * X11Connection under one ErrorTrap, so a window that vanishes midway leads to a false return.
 */
#include "platform/window/HostKeyForwarding.h"

#include "platform/window/X11Connection.h"

#include <cstdint>

namespace deze::platform
{
namespace
{
// X protocol event codes (Xlib's macros for them clash with JUCE's names).
constexpr int xKeyPress = 2;
constexpr int xKeyRelease = 3;

bool hasWmState (Display* display, ::Window window)
{
    const Atom wmState = XInternAtom (display, "WM_STATE", True);
    if (wmState == 0)
        return false;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    // Asks for zero bytes of the value: the server still reports the property's type, and a type
    // of 0 means the window does not have it.
    const auto result = XGetWindowProperty (display, window, wmState, 0, 0, False, AnyPropertyType, &type, &format,
                                            &count, &remaining, &data);
    if (data != nullptr)
        XFree (data);
    return result == Success && type != 0;
}

// The host's top-level client window holding `window`; 0 when the tree cannot be read.
::Window hostTopLevel (Display* display, ::Window window)
{
    ::Window client = 0, belowRoot = 0;
    for (auto current = window;;)
    {
        ::Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        if (XQueryTree (display, current, &root, &parent, &children, &count) == 0)
            return 0;
        if (children != nullptr)
            XFree (children);
        // The climb goes on after a match, so a higher one replaces it: with marks on A and C in
        // the chain A, B, C, the result is C.
        if (hasWmState (display, current))
            client = current;
        if (parent == 0 || parent == root)
        {
            belowRoot = current;
            break;
        }
        current = parent;
    }
    return client != 0 ? client : belowRoot;
}

void sendKey (Display* display, ::Window target, int type, unsigned int keycode)
{
    XEvent event{};
    event.xkey.type = type;
    event.xkey.display = display;
    event.xkey.window = target;
    event.xkey.root = DefaultRootWindow (display);
    event.xkey.subwindow = 0;
    event.xkey.time = CurrentTime;
    event.xkey.keycode = keycode;
    event.xkey.same_screen = 1;
    XSendEvent (display, target, 0, type == xKeyPress ? KeyPressMask : KeyReleaseMask, &event);
}
} // namespace

bool forwardSpaceKeyToTopLevel (void* nativeHandle)
{
    auto* display = X11Connection::shared().display();
    const auto editorWindow = static_cast<::Window> (reinterpret_cast<uintptr_t> (nativeHandle));
    if (display == nullptr || editorWindow == 0)
        return false;

    X11Connection::ErrorTrap trap (display);
    const auto target = hostTopLevel (display, editorWindow);
    if (target == 0 || target == editorWindow)
        return false;

    XWindowAttributes attributes{};
    // Focusing a window that is not viewable raises an X error, which would turn the return value
    // false even if both keys went out.
    if (XGetWindowAttributes (display, target, &attributes) != 0 && attributes.map_state == IsViewable)
        XSetInputFocus (display, target, RevertToParent, CurrentTime);

    const auto keycode = XKeysymToKeycode (display, XK_space);
    sendKey (display, target, xKeyPress, keycode);
    sendKey (display, target, xKeyRelease, keycode);
    XFlush (display);
    // failed() syncs first, so errors from the sends above have arrived before the answer is
    // given.
    return !trap.failed();
}
} // namespace deze::platform
