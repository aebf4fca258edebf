#pragma once

#include "ambience/engine/WaveformOverview.h"
#include "platform/bridge/BridgeOptions.h"
#include "suite/net/SoundFetch.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <functional>

class DezeZevirAudioProcessor;

namespace deze::ambience
{
/** What one layer load ended with: whether a sound was installed, its duration and overview,
    and the sound keys of the candidate that was installed (empty when none). */
struct LayerLoadResult
{
    bool ok = false;
    double duration = 0.0;
    WaveformOverview overview;
    juce::String id, title, packTitle, labelName, audioUrl, localWavPath;
    /** Why no candidate was installed, in words (that of the first candidate): empty on success. */
    juce::String failure;
};

/** Loads one layer request of the page on the calling (worker) thread: the request object
    itself, then the objects among the first 6 elements of its "fallbacks" array, each
    fetched with fetchSoundFile (its "id", "audioUrl", "localWavPath") and handed to the
    processor with the request's "role" and "minDurationSec" (a minimum only above 0);
    the first installed candidate wins. When none is installed, the longest one the
    processor decoded but refused is installed without a minimum as a last resort. Every
    load carries `pageRequest` (from beginLayerLoadRequest): once a newer load, clear or
    restore of the layer has been numbered, nothing more is installed. `stopped` is looked
    at between candidates. Not ok for a request that is not an object. Blocks on the disk,
    the network and the processor's decode mutex. */
LayerLoadResult loadLayerWithFallbacks (DezeZevirAudioProcessor& processor, const juce::var& request,
                                        std::uint64_t pageRequest, const SoundFetchLimits& limits,
                                        const std::function<bool()>& stopped = {});

/** Sets "peaks", "peaksMin", "peaksMax" and "peaksRms" of `reply` from the overview, one
    number per bin; nothing when `reply` is null. Any thread. */
void computeWaveformPeaks (juce::DynamicObject* reply, const WaveformOverview& overview);

/** The reply of one layer load: "ok", "layerIndex", "duration" ("layerIndex" first in a
    batch entry), then, only when ok, the six sound keys and the four peak series. */
juce::var makeLayerReply (int layerIndex, const LayerLoadResult& result, bool batchEntry);

/** What the loading and audition natives reach: the processor (its workers, layers,
    preview voice and locks), the editor whose existence decides whether a reply is
    delivered, and the samples folder a local path from the page must lie inside. */
struct ZevirLoadingNativeContext
{
    DezeZevirAudioProcessor& processor;
    juce::Component& editor;
    std::function<juce::File()> samplesFolder;
};

/** The options with "loadLayerSound", "loadSceneLayersBatch", "playBrowserAudition" and
    "stopBrowserAudition" registered:
    - "loadLayerSound" (request object): false at once for anything else; otherwise numbers
      the layer's load, runs loadLayerWithFallbacks on a worker and replies the layer reply.
    - "loadSceneLayersBatch" (array of requests): false at once for anything else; otherwise
      numbers each object element's layer load in array order, then on a worker starts one
      task per object element on its own thread, all before awaiting any, and replies the
      entries in array order ([] when none).
    - "playBrowserAudition" ({"id", "audioUrl", "localWavPath", "volume"}): false at once for
      anything but an object; otherwise numbers the preview, fetches and decodes it on a
      worker (playAuditionFromBytes, volume 0.85 when absent) and replies whether it started.
    - "stopBrowserAudition": stops the preview (one on its way does not start); true.
    Replies from workers go through replyFromWorker: dropped when the editor has closed,
    while the load or preview itself still lands. Message thread. */
platform::BridgeOptions withZevirLoadingNatives (const platform::BridgeOptions& options,
                                                 const ZevirLoadingNativeContext& context);
} // namespace deze::ambience
