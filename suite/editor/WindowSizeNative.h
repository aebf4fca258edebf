#pragma once

#include "platform/bridge/BridgeOptions.h"
#include "suite/editor/EditorSizing.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <optional>

namespace deze
{
/** A window size in pixels. */
struct WindowSize
{
    int width = 0;
    int height = 0;

    bool operator== (const WindowSize& o) const noexcept { return width == o.width && height == o.height; }
    bool operator!= (const WindowSize& o) const noexcept { return !(*this == o); }
};

/** The size the page asks for in the arguments of "setWindowSize": two values or more
    (width, height), one array of two values or more, or one object with "width" and
    "height" (0 when missing); anything else reads as 0 x 0. Each value converts to an
    integer as a JUCE var does (fractions cut towards zero, text parsed as an integer),
    except that a number beyond the integer range saturates instead of being undefined.
*/
WindowSize readRequestedWindowSize (const juce::Array<juce::var>& args);

/** How a size the page asks for is fitted: the smallest request taken, the range of the
    width and the height, and the height that follows each pixel of width. The defaults are
    the suite's editor sizes (885 x 600 up to 1770 x 1200 at 1.475). */
struct WindowFitRule
{
    int minAcceptedWidth = 400;
    int minAcceptedHeight = 300;
    int minWidth = editorMinWidth;
    int maxWidth = editorMaxWidth;
    int minHeight = editorMinHeight;
    int maxHeight = editorMaxHeight;
    double heightPerWidth = 0.6779661016949152; // 1 / 1.475
};

/** The size applied for a request, or nothing when the request is refused (with the
    default rule: a width up to 399 or a height up to 299). The width decides: clamped to
    the rule's range (885..1770), the height follows at its ratio (1.475; rounded to the
    nearest integer, halves to even) within its range (600..1200).
*/
std::optional<WindowSize> acceptedWindowSize (WindowSize requested, const WindowFitRule& rule = {});

/** The size the reply names: the accepted size, or for a refused request the requested
    values, where a width or height below 1 is replaced by the current one.
*/
WindowSize windowSizeReply (WindowSize requested, std::optional<WindowSize> accepted, WindowSize current);

/** What "setWindowSize" works with: the editor whose size is read and set (its liveness
    decides whether a posted size is applied), its bounds constrainer and live-resize guard,
    and the browser that fills it (null while there is none). The constrainer and the guard
    must live as long as the editor (they are its members); they are touched only on the
    message thread while the editor exists.
*/
struct WindowSizeContext
{
    juce::Component& editor;
    SuiteSmooth::SmoothAspectConstrainer& constrainer;
    LiveResizeGuard& resizeGuard;
    std::function<juce::Component*()> browser;
    WindowFitRule fit{};
};

/** "setWindowSize": logs the request, answers {"ok": true, "width", "height"} at once and,
    for an accepted size, posts `applyWindowSizeAsync` to the message thread, so that the
    page's call returns before the window is laid out anew. Message thread.
*/
void setWindowSize (const WindowSizeContext& context, const juce::Array<juce::var>& args,
                    platform::NativeFunctionCompletion completion);

/** Posts the step that applies an accepted size to the message thread. The step holds a
    safe pointer to the editor: when the editor still exists it sets the size limits again,
    resizes the editor in place, marks a live resize, fits the browser to the editor and
    logs the applied size; for an editor closed in the meantime it does nothing. Steps run
    in the order they were posted, so the last call decides. Any thread; blocks on nothing.
*/
void applyWindowSizeAsync (const WindowSizeContext& context, WindowSize size);

/** The options with "setWindowSize" registered. */
platform::BridgeOptions withWindowSizeNativeFunction (const platform::BridgeOptions& options,
                                                      const WindowSizeContext& context);
} // namespace deze
