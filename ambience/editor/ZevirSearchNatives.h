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

/** The options with "searchZevirSounds" and "searchCatalog" registered (the two behave
    alike): the first argument is the request (a void value without arguments); the handler
    copies it and returns at once; a worker of the group runs `querySounds` and the reply
    reaches the page on the message thread while the editor exists. */
platform::BridgeOptions withZevirSearchNatives (const platform::BridgeOptions& options,
                                                const ZevirSearchNativeContext& context);
} // namespace deze::ambience
