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
} // namespace deze::platform
