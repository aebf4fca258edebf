#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <optional>

namespace deze::ambience
{
/** The user area of the main display (the screen without task bars), or nothing when no
    display is known. */
using UserAreaProvider = std::function<std::optional<juce::Rectangle<int>>()>;

/** The main display's user area as JUCE's desktop knows it. Message thread. */
std::optional<juce::Rectangle<int>> mainDisplayUserArea();

/** The largest window the user area leaves room for: 1770 x 1200 at most, the width 40 and
    the height 60 pixels short of the area (at least 885 x 600) when the area is wider than
    400 or taller than 300 pixels. */
juce::Point<int> zevirMaximumWindowSize (std::optional<juce::Rectangle<int>> userArea);

/** The size the window opens at for a saved zoom (clamped to 0.75..1.5): the 1180 x 800 page
    scaled by the smallest of the zoom and the two scales the maximum size allows, kept within
    0.75..1.5, each side rounded to the nearest integer (halves away from zero). */
juce::Point<int> zevirInitialWindowSize (float zoom, std::optional<juce::Rectangle<int>> userArea);

/** The size "setWindowSize" applies for a requested width and height: each side raised to
    the minimum (885 x 600) or lowered to the maximum the screen allows, then the smaller of
    the two scales against 1180 x 800 (kept within 0.75..1.5) gives both sides, so the window
    keeps the page's shape; halves round away from zero. */
juce::Point<int> zevirFittedWindowSize (int requestedWidth, int requestedHeight,
                                        std::optional<juce::Rectangle<int>> userArea);
} // namespace deze::ambience
