#pragma once

#include "platform/bridge/BridgeOptions.h"

#include <map>

namespace deze::drums
{
/** The names of the drum page's native functions, in the order the editor registers them
    (64 names). The page calls nothing else. */
const juce::StringArray& nativeFunctionNames();

/** Function bodies by name, filled by each group of the page's functions (instance state,
    lanes and steps, catalog, files, ...). A name of the table without a body answers the
    bridge's error reply; a body under a name outside the table is never registered. */
using NativeBodies = std::map<juce::String, platform::NativeFunction>;

/** Registers every name of the table on `options`, in table order, with its body from
    `bodies`; a name without a body answers the bridge's error reply {"ok": false,
    "success": false, "error": "<name> is not available in this version"}, so the page's
    "ok" and "success" checks both see the failure. Any thread (builds options only). */
platform::BridgeOptions withDrumNativeFunctions (platform::BridgeOptions options, const NativeBodies& bodies);
} // namespace deze::drums
