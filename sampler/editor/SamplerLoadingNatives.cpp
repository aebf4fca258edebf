#include "sampler/editor/SamplerLoadingNatives.h"
#include "suite/state/MediaHostRule.h"

#include "platform/workers/ReplyFromWorker.h"
#include "sampler/library/SoundWavName.h"
#include "sampler/plugin/DezeSamplerAudioProcessor.h"
#include "sampler/plugin/LocalLayerWav.h"
#include "suite/net/SoundFetch.h"
#include "suite/plugin/RequestValues.h"
#include "suite/state/SuiteState.h"

#include <algorithm>
#include <cmath>
#include <future>
#include <system_error>
#include <vector>

namespace deze::sampler
{
namespace
{
using Args = juce::Array<juce::var>;
using Completion = platform::NativeFunctionCompletion;

constexpr float defaultAuditionVolume = 0.85f;

juce::String textOf (const juce::DynamicObject& object, const char* key)
{
    return object.hasProperty (key) ? object.getProperty (key).toString() : juce::String();
}

// The page's downloads and local reads: only inside the samples folder, only from the
// catalog's media host, and ended when the processor goes.
SoundFetchLimits fetchLimits (DezeSamplerAudioProcessor& processor, const juce::File& samplesFolder)
{
    SoundFetchLimits limits;
    limits.samplesFolder = samplesFolder;
    limits.canceller = &processor.editorTransfers;
    limits.policy = mediaHostOnly (SuiteState::instance());
    return limits;
}

// A load's reply: "error" (why it failed) only on a failure.
juce::var loadReply (const LayerLoadResult& result, bool layerIndexFirst)
{
    auto reply = layerIndexFirst
                     ? makeObject ({{"layerIndex", result.layerIndex}, {"ok", result.ok}, {"layer", result.layer}})
                     : makeObject ({{"ok", result.ok}, {"layerIndex", result.layerIndex}, {"layer", result.layer}});
    if (!result.ok)
        reply.getDynamicObject()->setProperty ("error", result.error);
    return reply;
}

// A request's sound bytes, fetched but not yet decoded.
struct FetchedSound
{
    bool ok = false;
    juce::MemoryBlock bytes;
    bool tryMp3 = false;
    juce::String localPath;
    juce::String failure;
};

FetchedSound fetchRequestedSound (DezeSamplerAudioProcessor& processor, const LayerLoadRequest& request)
{
    FetchedSound fetched;
    const auto samplesFolder = SuiteState::instance().getSamplesDirectory();
    fetched.localPath = resolveLocalLayerWav (request.localWavPath, request.id, request.title, samplesFolder);
    fetched.ok =
        fetchSoundFile (request.id, request.audioUrl, fetched.localPath, fetched.bytes, fetched.tryMp3,
                        fetchLimits (processor, samplesFolder), SoundFileCache::forModule(), nullptr, &fetched.failure);
    return fetched;
}

LayerLoadResult installFetchedSound (DezeSamplerAudioProcessor& processor, const LayerLoadRequest& request,
                                     const FetchedSound& fetched)
{
    LayerLoadResult result;
    result.layerIndex = request.layerIndex;
    if (!fetched.ok)
    {
        result.error = fetched.failure.isNotEmpty() ? fetched.failure : juce::String ("the sound could not be had");
        return result;
    }
    juce::var layer;
    result.ok =
        processor.loadSoundIntoLayer (request.layerIndex, fetched.bytes, fetched.tryMp3, request.id, request.title,
                                      request.packTitle, request.labelName, request.audioUrl, fetched.localPath,
                                      request.rootKey, request.tagsStr, request.manualRoot, &layer);
    if (result.ok)
        result.layer = layer;
    else
    {
        result.error = "the file is not a sound this plug-in can read";
        if (fetched.localPath.isEmpty())
            forgetUndecodedSound (request.id, request.audioUrl); // asked of the media host again next time
    }
    return result;
}

// Runs `job` for each request side by side (a request no thread can be had for runs here,
// after the ones already started); the results in request order.
template <typename Result, typename Job>
std::vector<Result> sideBySide (const std::vector<LayerLoadRequest>& requests, Job job)
{
    std::vector<std::future<Result>> tasks;
    tasks.reserve (requests.size());
    for (const auto& request : requests)
    {
        try
        {
            tasks.push_back (std::async (std::launch::async, [job, request] { return job (request); }));
        }
        catch (const std::system_error&)
        {
            std::promise<Result> done;
            done.set_value (job (request));
            tasks.push_back (done.get_future());
        }
    }
    std::vector<Result> results;
    for (auto& task : tasks)
        results.push_back (task.get());
    return results;
}

// The loads of a batch, answered in request order. A whole batch fetches every sound first
// and loads none when one of them cannot be had, so the layers keep what they held.
juce::var loadBatch (DezeSamplerAudioProcessor& processor, const std::vector<LayerLoadRequest>& requests, bool whole)
{
    auto* p = &processor;
    std::vector<LayerLoadResult> results;
    if (whole)
    {
        const auto fetched = sideBySide<FetchedSound> (requests, [p] (const LayerLoadRequest& request)
                                                       { return fetchRequestedSound (*p, request); });
        const bool allFetched =
            std::all_of (fetched.begin(), fetched.end(), [] (const FetchedSound& f) { return f.ok; });
        for (size_t i = 0; i < requests.size(); ++i)
            results.push_back (
                allFetched || !fetched[i].ok
                    ? installFetchedSound (processor, requests[i], fetched[i])
                    : LayerLoadResult{
                          requests[i].layerIndex, false, {}, "another sound of the patch could not be had"});
    }
    else
    {
        results = sideBySide<LayerLoadResult> (requests, [p] (const LayerLoadRequest& request)
                                               { return loadRequestedLayer (*p, request); });
    }

    juce::Array<juce::var> entries;
    for (const auto& result : results)
        entries.add (loadReply (result, true));
    return entries;
}
} // namespace

LayerLoadRequest readLayerLoadRequest (const juce::DynamicObject& object)
{
    LayerLoadRequest request;
    request.layerIndex = juce::jlimit (0, 1, varToInt (object.getProperty ("layerIndex")));
    request.id = soundIdText (object.getProperty ("id"));
    request.title = textOf (object, "title");
    request.packTitle = textOf (object, "packTitle");
    request.labelName = textOf (object, "labelName");
    request.audioUrl = textOf (object, "audioUrl");
    request.localWavPath = textOf (object, "localWavPath");
    request.rootKey = textOf (object, "rootKey");
    request.tagsStr = textOf (object, "tagsStr");
    if (object.hasProperty ("manualRootOverride") && static_cast<bool> (object.getProperty ("manualRootOverride")))
        request.manualRoot = varToInt (object.getProperty ("rootMidiNote"));
    return request;
}

LayerLoadResult loadRequestedLayer (DezeSamplerAudioProcessor& processor, const LayerLoadRequest& request)
{
    return installFetchedSound (processor, request, fetchRequestedSound (processor, request));
}

platform::BridgeOptions withSamplerLoadingNatives (const platform::BridgeOptions& options,
                                                   DezeSamplerAudioProcessor& processor, juce::Component& editor)
{
    auto* p = &processor;
    auto* e = &editor;

    return options
        .withNativeFunction ("loadLayerSound",
                             [p, e] (const Args& args, Completion done)
                             {
                                 const auto* object = firstObjectArgument (args);
                                 if (object == nullptr)
                                 {
                                     done (false);
                                     return;
                                 }
                                 const auto request = readLayerLoadRequest (*object);
                                 platform::replyFromWorker (
                                     p->getWorkers(), *e, std::move (done),
                                     [p, request] { return loadReply (loadRequestedLayer (*p, request), false); });
                             })
        .withNativeFunction (
            "loadPatchLayersBatch",
            [p, e] (const Args& args, Completion done)
            {
                const auto* array = args.isEmpty() ? nullptr : args[0].getArray();
                if (array == nullptr)
                {
                    done (false);
                    return;
                }
                std::vector<LayerLoadRequest> requests;
                for (const auto& element : *array)
                    if (const auto* object = element.getDynamicObject())
                        requests.push_back (readLayerLoadRequest (*object));
                const auto* options = args.size() > 1 ? args[1].getDynamicObject() : nullptr;
                const bool whole = options != nullptr && static_cast<bool> (options->getProperty ("whole"));
                platform::replyFromWorker (p->getWorkers(), *e, std::move (done),
                                           [p, requests, whole] { return loadBatch (*p, requests, whole); });
            })
        .withNativeFunction ("playBrowserAudition",
                             [p, e] (const Args& args, Completion done)
                             {
                                 const auto* object = firstObjectArgument (args);
                                 if (object == nullptr)
                                 {
                                     done (false);
                                     return;
                                 }
                                 const auto id = soundIdText (object->getProperty ("id"));
                                 const auto audioUrl = textOf (*object, "audioUrl");
                                 const auto localWavPath = textOf (*object, "localWavPath");
                                 const auto volume = object->hasProperty ("volume")
                                                         ? (float) static_cast<double> (object->getProperty ("volume"))
                                                         : defaultAuditionVolume;
                                 platform::replyFromWorker (p->getWorkers(), *e, std::move (done),
                                                            [p, id, audioUrl, localWavPath, volume]
                                                            {
                                                                // The page's local path is read only inside the
                                                                // samples folder, as a layer load's is.
                                                                const auto folder =
                                                                    SuiteState::instance().getSamplesDirectory();
                                                                juce::MemoryBlock bytes;
                                                                bool tryMp3 = false;
                                                                if (!fetchSoundFile (id, audioUrl, localWavPath, bytes,
                                                                                     tryMp3, fetchLimits (*p, folder)))
                                                                    return false;
                                                                if (p->startBrowserAudition (bytes, tryMp3, volume))
                                                                    return true;
                                                                forgetUndecodedSound (id, audioUrl);
                                                                return false;
                                                            });
                             });
}
} // namespace deze::sampler
