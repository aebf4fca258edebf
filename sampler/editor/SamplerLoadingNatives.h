#pragma once

#include "platform/bridge/BridgeOptions.h"

#include <juce_gui_basics/juce_gui_basics.h>

class DezeSamplerAudioProcessor;

namespace deze::sampler
{
/** One layer load as the page asks for it ("loadLayerSound", each element of
    "loadPatchLayersBatch"). Missing keys read as 0, false or the empty text. */
struct LayerLoadRequest
{
    int layerIndex = 0; // clamped to 0..1
    juce::String id, title, packTitle, labelName, audioUrl, localWavPath, rootKey, tagsStr;
    int manualRoot = -1; // "rootMidiNote" under "manualRootOverride" true, else -1 (detect)
};

/** The request in a page object. Any thread; pure. */
LayerLoadRequest readLayerLoadRequest (const juce::DynamicObject& object);

/** One load's outcome: the clamped layer index, whether it loaded, and the layer object with
    full peaks (null when it failed). */
struct LayerLoadResult
{
    int layerIndex = 0;
    bool ok = false;
    juce::var layer;
    juce::String error; // why a failed load failed, in a musician's words
};

/** Loads the request's sound into its layer: the local file (resolveLocalLayerWav in the
    samples folder), else the module's sound cache, else a download of "audioUrl" (ended by
    the processor's `editorTransfers`). A sound taken from the cache or the network leaves
    the layer's local path empty. A failure leaves the layer playing what it held. Worker
    threads; blocks on the disk, the network and the processor's decode. */
LayerLoadResult loadRequestedLayer (DezeSamplerAudioProcessor& processor, const LayerLoadRequest& request);

/** The options with the page's slow layer functions registered, each answering from a worker
    of the processor through the message thread while `editor` exists:
    - "loadLayerSound" [request]: {"ok", "layerIndex", "layer"}; false for no argument or one
      that is not an object.
    - "loadPatchLayersBatch" [array of requests, {"whole"}]: one {"layerIndex", "ok", "layer"}
      per object element, in request order, the loads running side by side; false when the
      argument is not an array. With "whole" true every sound is fetched first, and when one
      cannot be had none is loaded (each answers ok false) and the layers keep their sounds.
    - "playBrowserAudition" [{"id", "audioUrl", "localWavPath", "volume"}]: true when the
      preview was decoded and started; false otherwise (also for a missing argument). The
      local file is read only inside the samples folder.
    The processor outlives every registration. Message thread. */
platform::BridgeOptions withSamplerLoadingNatives (const platform::BridgeOptions& options,
                                                   DezeSamplerAudioProcessor& processor, juce::Component& editor);
} // namespace deze::sampler
