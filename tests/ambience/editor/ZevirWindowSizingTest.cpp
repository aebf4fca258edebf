// The window sizes of the "Deze Zevir" editor: the size it opens at for a saved zoom and the
// size "setWindowSize" fits a request to, each for a given screen.

#include "ambience/editor/ZevirWindowSizing.h"

#include <gtest/gtest.h>

#include <limits>

using namespace deze::ambience;

namespace
{
std::optional<juce::Rectangle<int>> area (int w, int h)
{
    return juce::Rectangle<int> (0, 0, w, h);
}
} // namespace

TEST (ZevirWindowSizing, OpeningSizeFromTheSavedZoomAndTheScreen)
{
    const struct
    {
        float zoom;
        std::optional<juce::Rectangle<int>> screen;
        int width, height;
    } cases[] = {
        {2.0f, area (3840, 2160), 1770, 1200}, // a zoom of 2 counts as 1.5
        {1.0f, area (1280, 720), 974, 660},    // scale 0.825: 973.5 rounds away from zero
        {1.0f, area (1280, 800), 1092, 740},   // the test displays: scale 0.925
        {1.0f, std::nullopt, 1180, 800},       // no display known
        {0.5f, area (3840, 2160), 885, 600},   // raised to 0.75
        {1.25f, area (1920, 1080), 1475, 1000},
        {1.5f, area (300, 200), 1770, 1200}, // an area too small to count leaves the limits
        {std::numeric_limits<float>::quiet_NaN(), area (3840, 2160), 1180, 800},
    };
    for (const auto& c : cases)
    {
        const auto size = zevirInitialWindowSize (c.zoom, c.screen);
        EXPECT_EQ (size, juce::Point<int> (c.width, c.height)) << "zoom " << c.zoom;
    }
}

TEST (ZevirWindowSizing, RequestedSizesKeepThePagesShapeWithinTheScreen)
{
    const struct
    {
        int width, height;
        std::optional<juce::Rectangle<int>> screen;
        int expectedWidth, expectedHeight;
    } cases[] = {
        {3000, 900, area (1920, 1080), 1328, 900}, // scale 1.125: 1327.5 rounds up
        {0, 900, area (1920, 1080), 885, 600},     // no width: raised to 885, scale 0.75
        {1180, 800, area (1920, 1080), 1180, 800},
        {1180, 800, area (1280, 720), 974, 660},     // the screen caps the height at 660
        {5000, 5000, area (3840, 2160), 1770, 1200}, // the limits cap both
        {100, 100, std::nullopt, 885, 600},
        {1770, 600, area (3840, 2160), 885, 600}, // the smaller scale wins
    };
    for (const auto& c : cases)
        EXPECT_EQ (zevirFittedWindowSize (c.width, c.height, c.screen),
                   juce::Point<int> (c.expectedWidth, c.expectedHeight))
            << c.width << " x " << c.height;
}
