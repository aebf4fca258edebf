#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>
#include <functional>
#include <optional>

namespace SuiteSmooth
{
/** The editor's bounds constrainer: one aspect ratio between a minimum and a maximum size,
    while pure window moves pass through untouched (a host that re-applies the constraints
    on every move would otherwise make the window jump or snap while it is dragged).
*/
class SmoothAspectConstrainer : public juce::ComponentBoundsConstrainer
{
public:
    /** Message thread. */
    void checkBounds (juce::Rectangle<int>& bounds, const juce::Rectangle<int>& previousBounds,
                      const juce::Rectangle<int>& limits, bool isStretchingTop, bool isStretchingLeft,
                      bool isStretchingBottom, bool isStretchingRight) override;
};
} // namespace SuiteSmooth

namespace deze
{
/** The suite's editor size rules: the smallest and largest window and the fixed ratio of
    width to height. */
constexpr int editorMinWidth = 885;
constexpr int editorMinHeight = 600;
constexpr int editorMaxWidth = 1770;
constexpr int editorMaxHeight = 1200;
constexpr double editorAspectRatio = 1.475;

/** Sets the suite's size limits and fixed ratio on `constrainer`. Message thread. */
void setEditorSizeLimits (juce::ComponentBoundsConstrainer& constrainer);

/** Installs `constrainer` on `editor` with the suite's size rules (885 x 600 up to
    1770 x 1200 at a fixed ratio of 1.475), makes the editor resizable by the host without a
    corner resizer and sets its size to `width` x `height`. Message thread.
*/
void applyEditorSizeLimits (juce::AudioProcessorEditor& editor, SuiteSmooth::SmoothAspectConstrainer& constrainer,
                            int width, int height);

/** The window size an editor opens at for a saved zoom: a zoom outside 0.75..1.5 counts as
    1; each side is the zoom times the base side (a single-precision product) rounded to the
    nearest integer, the width clamped to 885..1770 and the height to 600..1200. */
juce::Point<int> zoomedEditorSize (float zoom, int baseWidth, int baseHeight);

/** Tells the editor's timer whether the host window is being moved or resized right now,
    so that expensive page updates pause while the user drags the window.

    The clock, the reading of the host window's rectangle and the mouse-button state are
    injectable (`Probes`); the default probes use JUCE's millisecond counter, the top-level
    X11 window of the editor's peer (its screen bounds when that cannot be read) and JUCE's
    real-time modifier keys.
*/
class LiveResizeGuard
{
public:
    struct Rect
    {
        int32_t left = 0, top = 0, right = 0, bottom = 0;
        bool operator== (const Rect& o) const noexcept
        {
            return left == o.left && top == o.top && right == o.right && bottom == o.bottom;
        }
        bool operator!= (const Rect& o) const noexcept { return !(*this == o); }
    };

    struct Probes
    {
        std::function<uint32_t()> nowMs;
        std::function<Rect (juce::Component&)> hostWindowRect;
        std::function<bool()> leftButtonDown;

        static Probes system();
    };

    LiveResizeGuard();
    explicit LiveResizeGuard (Probes probes);

    /** True while the host window moves or resizes: for 180 ms after the last change of its
        rectangle, and up to 500 ms while the left button is still held. The first rectangle
        seen is no change. With a null editor only the timing of the last change counts.
        Called by the editor's timer on the message thread; blocks on nothing but a short
        round trip to the X server.
    */
    bool isResizing (juce::Component* editor);

    /** Records a size change made by the editor itself (its own resized(), a size the page
        asked for), so that the timer pauses while the host follows. Message thread. */
    void noteResized();

    static constexpr uint32_t holdMs = 180;
    static constexpr uint32_t heldButtonMaxMs = 500;

private:
    Rect lastRect;
    bool hasRect = false;
    bool resizing = false;
    uint32_t lastChangeMs = 0;

    Probes probes;
};
} // namespace deze
