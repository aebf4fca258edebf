#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

// Xlib's macros clash with JUCE's names; nothing of ours uses them.
#undef None
#undef Bool
#undef Status
#undef KeyPress
#undef KeyRelease
#undef FocusIn
#undef FocusOut

#include <chrono>
#include <mutex>

namespace deze::platform
{
/** A display connection of our own, beside JUCE's: window ids are the server's, so it
    reads and talks to any window, and its events never mix with JUCE's event loop.
    Opened on first use; used from the message thread only.
*/
class X11Connection
{
public:
    static X11Connection& shared();

    Display* display() const noexcept { return dpy; }

    /** The child of the root window that contains `w` (`w` itself when it is top-level);
        0 when `w` does not exist.
    */
    ::Window rootAncestor (::Window w);

    /** The "WM_STATE" atom, or 0 while the server has none (no window manager has ever set
        a window's state). Found once; while missing, asked again at most every 2 s. */
    Atom wmStateAtom();

    /** How many X errors the traps below have caught since the process started (a window
        read that failed). Any thread. */
    static long trappedErrorCount() noexcept;

    /** Replaces Xlib's default error handler (which exits the process) while it lives and
        records whether a request of this connection failed. Message thread.
    */
    class ErrorTrap
    {
    public:
        explicit ErrorTrap (Display* d);
        ~ErrorTrap();
        /** Syncs with the server, then tells whether any request since construction failed. */
        bool failed();

    private:
        Display* display;
        int (*previous) (Display*, XErrorEvent*) = nullptr;
    };

private:
    X11Connection();
    ~X11Connection();
    Display* dpy = nullptr;
    Atom wmState = 0;
    std::chrono::steady_clock::time_point wmStateAskedAt{};
    bool wmStateAsked = false;
};
} // namespace deze::platform
