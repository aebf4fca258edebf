#include "ambience/editor/ZevirWindowSizing.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace deze::ambience
{
namespace
{
constexpr int baseWidth = 1180, baseHeight = 800;
constexpr int minWidth = 885, minHeight = 600;
constexpr int maxWidth = 1770, maxHeight = 1200;

juce::Point<int> scaledSize (double scale)
{
    scale = std::clamp (scale, 0.75, 1.5);
    // std::lround rounds halves away from zero: 973.5 gives 974.
    return {(int) std::lround (baseWidth * scale), (int) std::lround (baseHeight * scale)};
}
} // namespace

std::optional<juce::Rectangle<int>> mainDisplayUserArea()
{
    if (const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        return display->userArea;
    return std::nullopt;
}

juce::Point<int> zevirMaximumWindowSize (std::optional<juce::Rectangle<int>> userArea)
{
    int width = maxWidth, height = maxHeight;
    if (userArea.has_value())
    {
        if (userArea->getWidth() > 400)
            width = std::min (maxWidth, std::max (minWidth, userArea->getWidth() - 40));
        if (userArea->getHeight() > 300)
            height = std::min (maxHeight, std::max (minHeight, userArea->getHeight() - 60));
    }
    return {width, height};
}

juce::Point<int> zevirInitialWindowSize (float zoom, std::optional<juce::Rectangle<int>> userArea)
{
    const double z = std::isfinite (zoom) ? std::clamp ((double) zoom, 0.75, 1.5) : 1.0;
    const auto maximum = zevirMaximumWindowSize (userArea);
    return scaledSize (std::min ({maximum.y / (double) baseHeight, maximum.x / (double) baseWidth, z}));
}

juce::Point<int> zevirFittedWindowSize (int requestedWidth, int requestedHeight,
                                        std::optional<juce::Rectangle<int>> userArea)
{
    const auto maximum = zevirMaximumWindowSize (userArea);
    const int height = requestedHeight < minHeight ? minHeight : std::min (requestedHeight, maximum.y);
    const int width = requestedWidth < minWidth ? minWidth : std::min (requestedWidth, maximum.x);
    return scaledSize (std::min (height / (double) baseHeight, width / (double) baseWidth));
}

} // namespace deze::ambience
