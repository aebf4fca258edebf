#include "suite/editor/EditorSizing.h"

#include "platform/window/TopLevelWindow.h"

namespace SuiteSmooth
{
void SmoothAspectConstrainer::checkBounds (juce::Rectangle<int>& bounds, const juce::Rectangle<int>& previousBounds,
                                           const juce::Rectangle<int>& limits, bool isStretchingTop,
                                           bool isStretchingLeft, bool isStretchingBottom, bool isStretchingRight)
{
    const bool anyEdge = isStretchingTop || isStretchingLeft || isStretchingBottom || isStretchingRight;
    if (!anyEdge && bounds.getWidth() == previousBounds.getWidth() && bounds.getHeight() == previousBounds.getHeight())
        return;

    juce::ComponentBoundsConstrainer::checkBounds (bounds, previousBounds, limits, isStretchingTop, isStretchingLeft,
                                                   isStretchingBottom, isStretchingRight);
}
} // namespace SuiteSmooth

namespace deze
{
void setEditorSizeLimits (juce::ComponentBoundsConstrainer& constrainer)
{
    constrainer.setSizeLimits (editorMinWidth, editorMinHeight, editorMaxWidth, editorMaxHeight);
    constrainer.setFixedAspectRatio (editorAspectRatio);
}

void applyEditorSizeLimits (juce::AudioProcessorEditor& editor, SuiteSmooth::SmoothAspectConstrainer& constrainer,
                            int width, int height)
{
    setEditorSizeLimits (constrainer);
    editor.setConstrainer (&constrainer);
    editor.setResizable (true, false);
    editor.setSize (width, height);
}

juce::Point<int> zoomedEditorSize (float zoom, int baseWidth, int baseHeight)
{
    if (!(zoom >= 0.75f && zoom <= 1.5f))
        zoom = 1.0f;
    const float width = zoom * (float) baseWidth;
    const float height = zoom * (float) baseHeight;
    return {juce::jlimit (885, 1770, juce::roundToInt (width)), juce::jlimit (600, 1200, juce::roundToInt (height))};
}

LiveResizeGuard::Probes LiveResizeGuard::Probes::system()
{
    Probes p;
    p.nowMs = [] { return static_cast<uint32_t> (juce::Time::getMillisecondCounter()); };
    p.hostWindowRect = [] (juce::Component& editor)
    {
        juce::Rectangle<int> r;
        if (auto* peer = editor.getPeer())
            if (auto* handle = peer->getNativeHandle())
                if (auto top = platform::topLevelWindowRect (handle))
                    r = *top;
        if (r.isEmpty())
            r = editor.getScreenBounds();
        return Rect{r.getX(), r.getY(), r.getRight(), r.getBottom()};
    };
    p.leftButtonDown = [] { return juce::ModifierKeys::getCurrentModifiersRealtime().isLeftButtonDown(); };
    return p;
}

LiveResizeGuard::LiveResizeGuard()
    : LiveResizeGuard (Probes::system())
{
}

LiveResizeGuard::LiveResizeGuard (Probes p)
    : probes (std::move (p))
{
}

void LiveResizeGuard::noteResized()
{
    resizing = true;
    lastChangeMs = probes.nowMs();
}

bool LiveResizeGuard::isResizing (juce::Component* editor)
{
    const uint32_t now = probes.nowMs();

    if (editor != nullptr)
    {
        const auto rect = probes.hostWindowRect (*editor);
        if (!hasRect)
        {
            lastRect = rect;
            hasRect = true;
        }
        else if (rect != lastRect)
        {
            lastChangeMs = now;
            resizing = true;
            lastRect = rect;
        }
    }

    if (!resizing)
        return false;

    const uint32_t elapsed = now - lastChangeMs; // wraps correctly across the 32-bit roll-over
    if (elapsed < holdMs)
        return true;
    if (elapsed < heldButtonMaxMs)
        return probes.leftButtonDown();
    resizing = false;
    return false;
}
} // namespace deze
