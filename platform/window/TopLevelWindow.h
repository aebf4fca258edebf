#pragma once

#include <juce_graphics/juce_graphics.h>

#include <optional>

namespace deze::platform
{
/** The screen rectangle (physical pixels) of the top-level X11 window that holds the native
    window `nativeHandle` (a JUCE peer's handle): its root ancestor's child of the root
    window, which is the host's window or its window-manager frame. Empty when there is no
    display or the window cannot be read. Message thread; one round trip to the X server on
    a connection of our own.
*/
std::optional<juce::Rectangle<int>> topLevelWindowRect (void* nativeHandle);

/** The screen rectangle (physical pixels) of the X11 window `nativeHandle` itself.
    Message thread.
*/
std::optional<juce::Rectangle<int>> windowScreenRect (void* nativeHandle);

/** Whether the window manager shows the X11 window `nativeHandle` iconified (its "WM_STATE"
    says IconicState). False without a display, for a window without that state (a plug-in's
    embedded window, a window no window manager looks after) and while no window manager has
    ever set one: then the server has no "WM_STATE" atom and only that is asked, at most
    every 2 s, and nothing of the window (which would fail). Message thread.
*/
bool windowIsMinimised (void* nativeHandle);
} // namespace deze::platform
