#pragma once

// X errors are not fatal in an editor host, as in a host application. JUCE installs its
// own forgiving handler only in a standalone JUCE application, so a host process keeps
// Xlib's default, which ends the process at the first error: JUCE's check whether a window
// is showing asks for the window manager's WM_STATE, an atom a server with no window manager
// lacks (BadAtom), and a web view whose browser process was killed leaves a window id behind
// that X then refuses. Included after the JUCE headers (Xlib defines names JUCE uses).

#include <X11/Xlib.h>

namespace deze::editorhost
{
inline int ignoreXError (Display*, XErrorEvent*)
{
    return 0;
}

/** Installs the forgiving handler; call first in main, before any window opens. */
inline void keepXErrorsNonFatal()
{
    XSetErrorHandler (ignoreXError);
}
} // namespace deze::editorhost
