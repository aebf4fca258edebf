#pragma once

#include "platform/bridge/BridgeOptions.h"

#include <juce_core/juce_core.h>

namespace deze::ambience
{
/** The names of the 52 native functions of the "Deze Zevir" page, in registration order. */
const juce::StringArray& zevirNativeFunctionNames();

/** The options with every name of the table registered in order, each answering the bridge's
    error reply ("<name> is not available in this version"). The editor registers them first
    and then replaces the ones this build provides, so the registry keeps the table's order
    whatever is built. Any thread. */
platform::BridgeOptions withZevirNativePlaceholders (const platform::BridgeOptions& options);
} // namespace deze::ambience
