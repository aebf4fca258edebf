#pragma once

#include "platform/bridge/BridgeOptions.h"

namespace deze
{
/** The options with every name of an editor's native-function table registered first, each
    answering {"ok": false, "success": false, "error": "<name> is not available in this
    version"}: registering the real functions after it keeps the table's order, and a name
    this build does not provide still answers. Message thread. */
platform::BridgeOptions withPlaceholderNativeFunctions (const platform::BridgeOptions& options,
                                                        const juce::StringArray& names);
} // namespace deze
