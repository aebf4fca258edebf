#pragma once

#include "platform/bridge/BridgeOptions.h"
#include "platform/workers/WorkerGroup.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace deze
{
class SuiteState;
}

namespace deze::ambience
{
/** What the search natives of the "Deze Zevir" page reach: the processor's worker group, the
    editor (whose lifetime decides whether a reply is delivered) and the module's suite state. */
struct ZevirSearchNativeContext
{
    platform::WorkerGroup& workers;
    juce::Component& editor;
    SuiteState& state;
};

/** The options with the catalog natives of the page registered. Each reads its arguments on
    the message thread and returns at once; a worker of the group runs the query and the
    reply reaches the page on the message thread while the editor exists:
    - "searchZevirSounds" and "searchCatalog" (alike): `querySounds` of the first argument
      (a void value without arguments);
    - "searchPacks" (a request object, or up to five positional values) and
      "searchZevirPacks" (the first argument itself): `queryZevirPacks`;
    - "getSoundsByIds": `querySoundsByIds` of an id array, or of an object's "ids" array;
    - "getPackSoundsSummary": `queryZevirPackSummary` of a bare pack id or an object's "packId";
    - "getZevirScopeStats": `queryScopeStats` of the first argument. */
platform::BridgeOptions withZevirSearchNatives (const platform::BridgeOptions& options,
                                                const ZevirSearchNativeContext& context);
} // namespace deze::ambience
