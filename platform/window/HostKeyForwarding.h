#pragma once

namespace deze::platform
{
/** Hands a Space key to the host: gives the host's top-level window the keyboard focus and
    sends it a Space key press and then a release (`XSendEvent`), so a host that starts and
    stops its transport on Space does so although the key reached our page first.

    `nativeHandle` is the editor's X11 window (a JUCE peer's native handle). The host's
    top-level window is the highest ancestor the window manager marks as a client window
    (WM_STATE), or, without a window manager, the ancestor just below the root window.
    Nothing is sent without a display, when the window cannot be read, or when the editor's
    window is itself the top-level window. Returns whether the key was sent.

    Message thread; a few round trips on a display connection of our own.
*/
bool forwardSpaceKeyToTopLevel (void* nativeHandle);
} // namespace deze::platform
