#include "sampler/editor/SamplerDownloadNatives.h"

#include "platform/workers/ReplyFromWorker.h"
#include "sampler/editor/SoundWavDownload.h"
#include "sampler/library/SoundWavName.h"
#include "sampler/plugin/DezeSamplerAudioProcessor.h"
#include "suite/catalog/SoundWavName.h"
#include "suite/catalog/SoundWavRecord.h"
#include "suite/plugin/RequestValues.h"
#include "suite/state/SuiteState.h"

namespace deze::sampler
{
namespace
{
using Args = juce::Array<juce::var>;
using Completion = platform::NativeFunctionCompletion;

// One item of a download request, as read from the page.
struct DownloadItem
{
    juce::String soundId, title, downloadUrl;
    bool hasLayerIndex = false;
    int layerIndex = 0; // unclamped
    int manualRoot = -1;
};

DownloadItem readItem (const juce::DynamicObject& object)
{
    DownloadItem item;
    item.soundId = soundIdText (object.getProperty ("soundId"));
    item.title = object.getProperty ("title").toString();
    item.downloadUrl = object.getProperty ("downloadUrl").toString();
    item.hasLayerIndex = object.hasProperty ("layerIndex");
    item.layerIndex = varToInt (object.getProperty ("layerIndex"));
    if (static_cast<bool> (object.getProperty ("manualRootOverride")))
        item.manualRoot = varToInt (object.getProperty ("rootMidiNote"));
    return item;
}

// A child of `folder` by a name that may begin with "~" (which getChildFile would read as
// the home folder).
juce::File childOf (const juce::File& folder, const juce::String& name)
{
    return juce::File (folder.getFullPathName() + juce::File::getSeparatorString() + name);
}

bool stopRequested (const platform::WorkerStop* stop)
{
    return stop != nullptr && stop->requested();
}

// The longest sound a "Keep" or "Save" writes out from a compressed preview.
constexpr double maximumSavedSeconds = 600.0;

// Walks the object items of `items` in order, handing each one whose WAV exists in the
// samples folder (fetched when missing) to `withFile`; every other item is added to
// `failures` as {"soundId", "title", "reason"}.
template <typename WithFile>
void forEachDownloadedItem (DezeSamplerAudioProcessor& processor, const juce::File& samples, const juce::var& items,
                            const platform::WorkerStop* stop, juce::Array<juce::var>& failures, WithFile&& withFile)
{
    const auto* array = items.getArray();
    if (array == nullptr)
        return;
    const SoundDecoder decode =
        [&processor] (const juce::MemoryBlock& bytes, bool tryMp3, juce::AudioBuffer<float>& sound, double& rate)
    { return processor.decodeSound (bytes, tryMp3, maximumSavedSeconds, sound, rate); };
    for (const auto& element : *array)
    {
        if (stopRequested (stop))
            return;
        const auto* object = element.getDynamicObject();
        if (object == nullptr)
            continue;
        const auto item = readItem (*object);
        // The file that holds this sound already, else a download published under the
        // sound's own or next free name: two sounds whose titles give one name never share a
        // file, and a file the record does not give to this sound is never written over.
        auto target = findSoundWavIn (samples, item.soundId, item.title);
        SoundWavOutcome outcome;
        if (target != juce::File())
            outcome = SoundWavRecord::claim (target, item.soundId, samples)
                          ? SoundWavOutcome{true, {}, target}
                          : SoundWavOutcome{false, "its file was taken by another sound of the same title meanwhile"};
        else if (soundWavFileName (item.soundId, item.title).isEmpty())
            outcome = {false, "it has neither a number nor a title"};
        else
            outcome = ensureSoundWav (samples, {item.soundId, item.title, {}}, item.downloadUrl,
                                      processor.editorTransfers, decode);
        target = outcome.file;
        const auto name = target.getFileName();
        if (outcome.saved)
            withFile (item, name, target);
        else
            failures.add (makeObject ({{"soundId", item.soundId}, {"title", item.title}, {"reason", outcome.reason}}));
    }
}

// Reloads `layerIndex` from the file; the layer object, or null when the reload failed.
juce::var reloadLayer (DezeSamplerAudioProcessor& processor, int layerIndex, const juce::File& file,
                       const DownloadItem& item)
{
    juce::var layer;
    if (processor.reloadLayerFromFile (layerIndex, file.getFullPathName(), item.soundId, item.title, item.manualRoot,
                                       &layer))
        return layer;
    return {};
}
} // namespace

juce::String patchFolderName (const juce::String& patchName)
{
    const auto name = juce::File::createLegalFileName (patchName.trim());
    return name.isEmpty() || name.containsOnly (".") ? juce::String ("Saved_Patch") : name;
}

juce::var downloadUnlockedPatchWavs (DezeSamplerAudioProcessor& processor, const juce::String& patchName,
                                     const juce::var& items, const platform::WorkerStop* stop)
{
    const auto samples = SuiteState::instance().getSamplesDirectory();
    const auto patchFolder = childOf (samples.getChildFile (patchCopiesFolder), patchFolderName (patchName));
    patchFolder.createDirectory(); // a failure shows as missing copies only

    juce::Array<juce::var> files, failures;
    forEachDownloadedItem (processor, samples, items, stop, failures,
                           [&] (const DownloadItem& item, const juce::String& name, const juce::File& target)
                           {
                               if (const auto copy = childOf (patchFolder, name); !copy.existsAsFile())
                                   target.copyFileTo (copy);
                               const int layerIndex = juce::jlimit (0, 1, item.layerIndex);
                               juce::var layer;
                               if (item.hasLayerIndex && item.layerIndex >= 0)
                                   layer = reloadLayer (processor, layerIndex, target, item);
                               processor.setLayerLocalWav (item.soundId, target.getFullPathName());
                               files.add (makeObject ({{"layerIndex", layerIndex},
                                                       {"soundId", item.soundId},
                                                       {"localWavPath", target.getFullPathName()},
                                                       {"layer", layer}}));
                           });
    return makeObject (
        {{"ok", true}, {"patchFolder", patchFolder.getFullPathName()}, {"files", files}, {"failed", failures}});
}

juce::var downloadClaimedPackWavs (DezeSamplerAudioProcessor& processor, const juce::var& items,
                                   const platform::WorkerStop* stop)
{
    auto& state = SuiteState::instance();
    const auto samples = state.getSamplesDirectory();

    juce::Array<juce::var> files, failures;
    forEachDownloadedItem (
        processor, samples, items, stop, failures,
        [&] (const DownloadItem& item, const juce::String&, const juce::File& target)
        {
            const int index = item.hasLayerIndex ? item.layerIndex : -1;
            juce::var layer;
            if (index == 0 || index == 1)
                layer = reloadLayer (processor, index, target, item);
            processor.setLayerLocalWav (item.soundId, target.getFullPathName());
            auto entry = makeObject ({{"soundId", item.soundId}, {"localWavPath", target.getFullPathName()}});
            if (index >= 0)
            {
                entry.getDynamicObject()->setProperty ("layerIndex", index);
                entry.getDynamicObject()->setProperty ("layer", layer);
            }
            files.add (entry);
        });

    const auto stats = state.samplesFolderStats (patchCopiesFolder);
    return makeObject ({{"ok", true},
                        {"samplesDirectory", samples.getFullPathName()},
                        {"sampleFileCount", stats.count},
                        {"sampleTotalBytes", stats.totalBytes},
                        {"files", files},
                        {"failed", failures}});
}

platform::BridgeOptions withSamplerDownloadNatives (const platform::BridgeOptions& options,
                                                    DezeSamplerAudioProcessor& processor, juce::Component& editor)
{
    auto* p = &processor;
    auto* e = &editor;
    return options
        .withNativeFunction ("downloadUnlockedPatchWavs",
                             [p, e] (const Args& args, Completion done)
                             {
                                 const auto* request = firstObjectArgument (args);
                                 if (request == nullptr)
                                 {
                                     done (false);
                                     return;
                                 }
                                 const auto patchName = valueOr (request, "patchName", "Saved_Patch").toString();
                                 const auto items = request->getProperty ("items");
                                 platform::replyFromWorker (
                                     p->getWorkers(), *e, std::move (done),
                                     [p, patchName, items] (const platform::WorkerStop& stop)
                                     { return downloadUnlockedPatchWavs (*p, patchName, items, &stop); });
                             })
        .withNativeFunction ("downloadClaimedPackWavs",
                             [p, e] (const Args& args, Completion done)
                             {
                                 const auto* request = firstObjectArgument (args);
                                 if (request == nullptr)
                                 {
                                     done (false);
                                     return;
                                 }
                                 const auto items = request->getProperty ("items");
                                 platform::replyFromWorker (p->getWorkers(), *e, std::move (done),
                                                            [p, items] (const platform::WorkerStop& stop)
                                                            { return downloadClaimedPackWavs (*p, items, &stop); });
                             });
}
} // namespace deze::sampler
