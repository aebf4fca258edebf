#include "platform/window/X11Connection.h"

#include <atomic>

namespace deze::platform
{
namespace
{
std::atomic<bool> trappedError{false};
std::atomic<long> trappedErrors{0};

int recordError (Display*, XErrorEvent*)
{
    trappedError = true;
    ++trappedErrors;
    return 0;
}
} // namespace

X11Connection& X11Connection::shared()
{
    static X11Connection connection;
    return connection;
}

X11Connection::X11Connection()
{
    // libX11 1.8 makes every connection thread-safe on its own; JUCE's calls come first.
    dpy = XOpenDisplay (nullptr);
}

X11Connection::~X11Connection()
{
    if (dpy != nullptr)
        XCloseDisplay (dpy);
}

Atom X11Connection::wmStateAtom()
{
    if (wmState != 0 || dpy == nullptr)
        return wmState;
    const auto now = std::chrono::steady_clock::now();
    if (wmStateAsked && now - wmStateAskedAt < std::chrono::seconds (2))
        return 0;
    wmStateAsked = true;
    wmStateAskedAt = now;
    wmState = XInternAtom (dpy, "WM_STATE", 1); // only if it exists: never creates it
    return wmState;
}

long X11Connection::trappedErrorCount() noexcept
{
    return trappedErrors.load();
}

::Window X11Connection::rootAncestor (::Window w)
{
    for (;;)
    {
        ::Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        if (XQueryTree (dpy, w, &root, &parent, &children, &count) == 0)
            return 0;
        if (children != nullptr)
            XFree (children);
        if (parent == 0 || parent == root)
            return w;
        w = parent;
    }
}

X11Connection::ErrorTrap::ErrorTrap (Display* d)
    : display (d)
{
    XSync (display, 0);
    trappedError = false;
    previous = XSetErrorHandler (recordError);
}

X11Connection::ErrorTrap::~ErrorTrap()
{
    XSync (display, 0);
    // The handler is one for the whole process. One that another thread installed while this
    // trap was set (JUCE installs its own when it opens its display) stays: putting back the
    // one from before would leave Xlib's default, which ends the process at the next error.
    const auto current = XSetErrorHandler (previous);
    if (current != recordError)
        XSetErrorHandler (current);
}

bool X11Connection::ErrorTrap::failed()
{
    XSync (display, 0);
    return trappedError.load();
}
} // namespace deze::platform
