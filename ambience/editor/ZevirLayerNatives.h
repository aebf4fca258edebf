#pragma once

#include "platform/bridge/BridgeOptions.h"

#include <juce_core/juce_core.h>

class DezeZevirAudioProcessor;

namespace deze::ambience
{
/** The effect unit an id from the page names: a number gives its integer value (one beyond
    the int range, or not finite, gives 255); a text, trimmed and lower-cased, "resonator" or
    "0" .. "void" or "5" gives 0..5; any other value is matched by its text form; no match
    gives 255. Ids outside 0..5 are refused by the processor. */
int fxIdFromVar (const juce::var& value);

/** The options with the natives that drive the engine directly registered: "clearLayer",
    "triggerLayerScatter", "stopAllSounds", "updateLayerParams", "setLayerSetting" (see
    setZevirLayerSetting), "setLayerFxParam",
    "setLayerFxOrder", "setLayerFxBulk", "updateMasterParams", "setCustomOrbitPath",
    "setScenePlaying", "analyzeLayerSpectrum" and "getEngineSettingsTable" (which answers
    zevirSettingsTable whatever its arguments). Each calls one operation of the processor
    on the message thread and answers at once; page edits set their host parameters always
    (not only when they move).

    Argument forms: a layer native takes (layer index, values...) positionally from 2
    arguments on (4 for "setLayerFxParam"), otherwise one object with "layerIndex" and the
    other keys; without an object it does nothing ("setLayerFxParam", "setLayerFxOrder" and
    "setLayerFxBulk" answer false, the rest true). A native that needs an argument and gets
    none calls nothing ("setScenePlaying" answers the current flag, "analyzeLayerSpectrum"
    analyses layer 0). */
platform::BridgeOptions withZevirLayerNatives (const platform::BridgeOptions& options,
                                               DezeZevirAudioProcessor& processor);
} // namespace deze::ambience
