#pragma once

#include <juce_graphics/juce_graphics.h>

namespace deze::drums
{
/** The drum window's size at zoom 1. */
constexpr int baseEditorWidth = 1180;
constexpr int baseEditorHeight = 800;

/** The size the drum editor opens at for a saved zoom: the zoom clamped to 0.75..1.5 (a
    non-finite one counts as 1), each side 1180 or 800 times it, rounded to the nearest
    integer with halves to the even neighbour. 0.5 gives 885 x 600, 2.0 gives 1770 x 1200. */
juce::Point<int> editorSizeForZoom (float zoom);
} // namespace deze::drums
