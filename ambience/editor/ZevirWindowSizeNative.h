#pragma once

#include "ambience/editor/ZevirWindowSizing.h"
#include "platform/bridge/BridgeOptions.h"
#include "suite/editor/WindowSizeNative.h"

namespace deze::ambience
{
/** What "setWindowSize" of "Deze Zevir" works with: the suite's window-size context (the
    editor, its constrainer and live-resize guard, the browser that fills it) and the screen's
    user area the request is fitted to. Message thread. */
struct ZevirWindowSizeContext
{
    WindowSizeContext window;
    UserAreaProvider userArea;
};

/** The options with "setWindowSize" registered: {"width", "height"} (each read as an integer;
    1180 x 800 without an object argument) fitted by zevirFittedWindowSize to the screen, the
    limits and the page's shape, then applied by the suite's posted size step
    (applyWindowSizeAsync: nothing once the editor has closed). Answers true at once. */
platform::BridgeOptions withZevirWindowSizeNative (const platform::BridgeOptions& options,
                                                   const ZevirWindowSizeContext& context);
} // namespace deze::ambience
