#pragma once

#include "ambience/library/ZevirCatalogStatus.h"
#include "platform/bridge/BridgeOptions.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace deze::ambience
{
/** What the catalog natives of the "Deze Zevir" page reach: the module's state (its
    updater), the status source over it and the editor, whose liveness decides whether a
    late reply is sent.
*/
struct ZevirCatalogNativeContext
{
    SuiteState& state;
    ZevirCatalogStatusSource& status;
    juce::Component& editor;
};

/** The options with "getCatalogStatus" and "checkCatalogUpdate" registered. Message thread.
    - "getCatalogStatus" answers at once with `ZevirCatalogStatusSource::snapshot` as JSON; it
      never waits while a search holds the catalog. Its last key, "isFinal", is false when
      the catalog was busy and the copy answered from says "not ready": whether a catalog is
      open is not known yet, and the page asks again instead of saying there is none.
    - "checkCatalogUpdate" (optional force flag: the first argument's truth value) starts the
      state's catalog update and returns without an answer. The answer {"ok", "message"}
      comes through the message queue when the update ends, or at once when the state
      refuses ("Update already in progress", "Shutting down"), and only while the editor
      exists: the update goes on after the window closes, its answer is dropped.
*/
platform::BridgeOptions withZevirCatalogNatives (const platform::BridgeOptions& options,
                                                 const ZevirCatalogNativeContext& context);
} // namespace deze::ambience
