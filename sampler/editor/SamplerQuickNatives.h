#pragma once

#include "platform/bridge/BridgeOptions.h"

class DezeSamplerAudioProcessor;

namespace deze::sampler
{
/** The options with the sampler page's quick native functions registered, each working on
    `processor` and answering before it returns: "clearLayer", "stopBrowserAudition",
    "stopAllSounds", "beginParamGesture", "endParamGesture", "updateLayerParams",
    "updateSynthParams", "noteOnUi", "noteOffUi", "setPitchBendUi", "setModWheelUi",
    "browseExternalWavFile" and "loadExternalWavIntoLayer" (one function),
    "applyPatchPresetObject", "savePluginInstanceState", "loadPluginInstanceState" and
    "getEnginePatchSnapshot". A function given no argument does nothing and answers true.
    The processor outlives every registration (it outlives its editor). Message thread. */
platform::BridgeOptions withSamplerQuickNatives (const platform::BridgeOptions& options,
                                                 DezeSamplerAudioProcessor& processor);
} // namespace deze::sampler
