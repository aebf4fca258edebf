#pragma once

#include "suite/editor/WindowSizeNative.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

namespace deze::sampler
{
/** The width the sampler's window asks for at its base zoom. */
constexpr int samplerBaseWidth = 1180;

/** The sampler's size rule: `requestedWidth` clamped to 885 .. the screen's room, the height
    following at 1.475 (at least 600, halves rounded away from zero); when that height does
    not fit, the height is the screen's room and the width follows from it. The room is
    1770 x 1200, narrowed to the main display's user area less 40 x 60 pixels where that
    area is wider than 640 (not below 885) or higher than 480 (not below 600). */
WindowSize fitEditorToScreen (int requestedWidth, std::optional<juce::Rectangle<int>> mainUserArea);

/** The user area of the desktop's main display, nothing without one. Message thread. */
std::optional<juce::Rectangle<int>> mainDisplayUserArea();

/** The width the window opens at for a saved zoom, limited to 0.75 .. 1.5 (a value that is
    not a number counts as 1). */
int zoomedRequestWidth (float zoom);

/** The width "setWindowSize" asks for: an object's "width" as an integer limited to
    885 .. 1770; for no argument, a number or several positional values, 1180. The page's
    height is not used: the rule makes it follow from the width. */
int requestedWidthOf (const juce::Array<juce::var>& args);
} // namespace deze::sampler
