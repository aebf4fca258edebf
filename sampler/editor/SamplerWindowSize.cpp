#include "sampler/editor/SamplerWindowSize.h"

#include "suite/plugin/RequestValues.h"

#include <cmath>

namespace deze::sampler
{
WindowSize fitEditorToScreen (int requestedWidth, std::optional<juce::Rectangle<int>> mainUserArea)
{
    int maxWidth = editorMaxWidth, maxHeight = editorMaxHeight;
    if (mainUserArea.has_value())
    {
        if (mainUserArea->getWidth() > 640)
            maxWidth = juce::jlimit (editorMinWidth, editorMaxWidth, mainUserArea->getWidth() - 40);
        if (mainUserArea->getHeight() > 480)
            maxHeight = juce::jlimit (editorMinHeight, editorMaxHeight, mainUserArea->getHeight() - 60);
    }

    int width = juce::jlimit (editorMinWidth, maxWidth, requestedWidth);
    int height = std::max (editorMinHeight, (int) std::lround (width / editorAspectRatio));
    if (height > maxHeight)
    {
        height = maxHeight;
        width = juce::jlimit (editorMinWidth, maxWidth, (int) std::lround (maxHeight * editorAspectRatio));
    }
    return {width, height};
}

std::optional<juce::Rectangle<int>> mainDisplayUserArea()
{
    if (const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        return display->userArea;
    return std::nullopt;
}

int zoomedRequestWidth (float zoom)
{
    if (std::isnan (zoom))
        zoom = 1.0f;
    return (int) std::lround (samplerBaseWidth * (double) juce::jlimit (0.75f, 1.5f, zoom));
}

int requestedWidthOf (const juce::Array<juce::var>& args)
{
    if (!args.isEmpty() && args.getReference (0).isObject())
        return juce::jlimit (editorMinWidth, editorMaxWidth, varToInt (args.getReference (0).getProperty ("width", 0)));
    return samplerBaseWidth;
}
} // namespace deze::sampler
