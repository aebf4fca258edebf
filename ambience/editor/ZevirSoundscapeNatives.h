#pragma once

#include "ambience/editor/ZevirSearchNatives.h"

namespace deze::ambience
{
/** The options with "generateSoundscape" registered: the handler copies the first argument
    (a void value without arguments) on the message thread and returns; a worker of the
    group runs `generateSoundscapeLayers` on the module's state, holding the catalog for the
    whole request, and the reply reaches the page on the message thread while the editor
    exists. The catalog status keeps answering from its last copy meanwhile. */
platform::BridgeOptions withZevirSoundscapeNatives (const platform::BridgeOptions& options,
                                                    const ZevirSearchNativeContext& context);
} // namespace deze::ambience
