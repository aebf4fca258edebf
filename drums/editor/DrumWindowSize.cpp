#include "drums/editor/DrumWindowSize.h"

#include <cmath>

namespace deze::drums
{
juce::Point<int> editorSizeForZoom (float zoom)
{
    const double z = std::isfinite (zoom) ? juce::jlimit (0.75, 1.5, (double) zoom) : 1.0;
    // nearbyint rounds in the current rounding mode: to nearest, halves to even.
    return {(int) std::nearbyint (baseEditorWidth * z), (int) std::nearbyint (baseEditorHeight * z)};
}
} // namespace deze::drums
