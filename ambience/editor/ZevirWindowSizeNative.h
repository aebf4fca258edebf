#pragma once

#include "ambience/editor/ZevirWindowSizing.h"
#include "platform/bridge/BridgeOptions.h"
#include "suite/editor/EditorSizing.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace deze::ambience
{
/** What "setWindowSize" works with: the editor (its liveness decides whether a posted size
    is applied), its constrainer and live-resize guard (members of the editor), the browser
    that fills it (null while there is none) and the screen's user area. Message thread. */
struct ZevirWindowSizeContext
{
    juce::AudioProcessorEditor& editor;
    SuiteSmooth::SmoothAspectConstrainer& constrainer;
    LiveResizeGuard& resizeGuard;
    std::function<juce::Component*()> browser;
    UserAreaProvider userArea;
};

/** Posts the step that gives the editor a new size: when the editor still exists it installs
    the suite's size limits and the size, marks a live resize and fits the browser to the
    editor; for an editor closed meanwhile it does nothing. Steps run in posting order, so the
    last call decides. Message thread. */
void applyWindowSizeAsync (const ZevirWindowSizeContext& context, int width, int height);

/** The options with "setWindowSize" registered: {"width", "height"} (each read as an integer;
    1180 x 800 without an object argument) fitted by zevirFittedWindowSize to the screen, the
    limits and the page's shape, posted with applyWindowSizeAsync; answers true at once. */
platform::BridgeOptions withZevirWindowSizeNative (const platform::BridgeOptions& options,
                                                   const ZevirWindowSizeContext& context);
} // namespace deze::ambience
