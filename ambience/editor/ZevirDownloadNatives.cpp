#include "ambience/editor/ZevirDownloadNatives.h"
#include "suite/state/MediaHostRule.h"

#include "ambience/editor/ZevirLoadingNatives.h"
#include "ambience/editor/ZevirWavFetch.h"
#include "ambience/plugin/DezeZevirAudioProcessor.h"
#include "platform/workers/ReplyFromWorker.h"
#include "suite/catalog/LocalSoundFiles.h"
#include "suite/catalog/SoundWavName.h"
#include "suite/catalog/SoundWavRecord.h"
#include "suite/net/SoundFetch.h"
#include "suite/net/WavFileDownload.h"
#include "suite/plugin/RequestValues.h"
#include "suite/state/SuiteState.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace deze::ambience
{
namespace
{
using Args = juce::Array<juce::var>;
using Completion = platform::NativeFunctionCompletion;

constexpr int defaultRootNote = 60;
constexpr int downloadConnectionTimeoutMs = 25000;
constexpr juce::int64 smallestWavBytes = 512; // a body of this size or less is no sound
constexpr int numLayers = 4;

bool isLayer (int index)
{
    return index >= 0 && index < numLayers;
}

// The object of a first argument that is an object and not an array.
const juce::DynamicObject* requestObject (const Args& args)
{
    if (args.isEmpty() || args.getReference (0).isArray())
        return nullptr;
    return args.getReference (0).getDynamicObject();
}

// One sound the page wants as a WAV, read on the message thread, with the number of the
// layer load it may make.
struct WavItem
{
    int layerIndex = 0;
    juce::String soundId, title, role, downloadUrl, filePath;
    int rootMidiNote = defaultRootNote;
    std::uint64_t pageRequest = 0;

    static WavItem read (const juce::DynamicObject& object, int absentLayer)
    {
        WavItem item;
        const auto text = [&object] (const char* key) { return valueOr (&object, key).toString(); };
        item.layerIndex =
            object.hasProperty ("layerIndex") ? varToInt (object.getProperty ("layerIndex")) : absentLayer;
        item.soundId = pageSoundIdText (valueOr (&object, "soundId"));
        item.title = text ("title");
        item.role = text ("role");
        item.downloadUrl = text ("downloadUrl");
        item.filePath = text ("filePath");
        if (object.hasProperty ("rootMidiNote"))
            item.rootMidiNote = varToInt (object.getProperty ("rootMidiNote"));
        return item;
    }

    // Numbers the layer load, so that a later load or clear of the layer wins over it.
    void numberLoad (DezeZevirAudioProcessor& processor)
    {
        if (isLayer (layerIndex))
            pageRequest = processor.beginLayerLoadRequest (layerIndex);
    }
};

juce::String canonicalPath (const juce::File& file)
{
    char* resolved = ::realpath (file.getFullPathName().toRawUTF8(), nullptr);
    if (resolved == nullptr)
        return {};
    const auto path = juce::String::fromUTF8 (resolved);
    std::free (resolved);
    return path;
}

bool isInsideOrSame (const juce::File& file, const juce::File& folder)
{
    const auto path = canonicalPath (file);
    return path.isNotEmpty() && (path == canonicalPath (folder) || isCanonicallyInside (file, folder));
}

// The page's WAV address is fetched only when its scheme is exactly "http://" or "https://"
// (isWebSoundAddress), from the media host only.
juce::File downloadWav (DezeZevirAudioProcessor& processor, SuiteState& state, const juce::File& folder,
                        const SoundWavNames& names, const juce::String& address, juce::String* failure = nullptr)
{
    if (!isWebSoundAddress (address))
    {
        if (failure != nullptr)
            *failure = address.isEmpty() ? juce::String ("it has no address to download it from")
                                         : juce::String ("its address is not a web address");
        return {};
    }
    return downloadSoundWavInto (folder, names, address, processor.pageTransfers, downloadConnectionTimeoutMs,
                                 smallestWavBytes, mediaHostOnly (state), failure);
}

juce::var sceneDownload (DezeZevirAudioProcessor& processor, SuiteState& state, const juce::String& sceneName,
                         const std::vector<WavItem>& items, const platform::WorkerStop& stop)
{
    const auto samples = state.getSamplesDirectory();
    const auto sceneFolder = childFileOf (samples.getChildFile ("Zevir"), sceneFolderName (sceneName));
    sceneFolder.createDirectory(); // a failure shows as missing copies only

    juce::Array<juce::var> files;
    for (const auto& item : items)
    {
        if (stop.requested())
            break;
        // The file that holds this sound already, else a download of it published under the
        // sound's first name that is its own or free: a file of its title's name that holds
        // another sound, or one the record knows nothing of, is never written over.
        auto target = findSoundWavIn (samples, item.soundId, item.title);
        if (target == juce::File())
            target = downloadWav (processor, state, samples, {item.soundId, item.title, {}}, item.downloadUrl);
        if (target == juce::File() || !target.existsAsFile() || !SoundWavRecord::claim (target, item.soundId, samples))
            continue;
        const auto name = target.getFileName();

        state.addLocalWavToIndex (target.getFullPathName());
        if (const auto copy = childFileOf (sceneFolder, name); !copy.exists())
            target.copyFileTo (copy);
        if (isLayer (item.layerIndex))
            processor.loadLayerFromFile (item.layerIndex, target, item.soundId, item.title, item.role,
                                         item.rootMidiNote, false, nullptr, nullptr, {}, {}, {}, 0, item.pageRequest);
        files.add (makeObject (
            {{"layerIndex", item.layerIndex}, {"soundId", item.soundId}, {"localWavPath", target.getFullPathName()}}));
    }
    return makeObject ({{"ok", true}, {"sceneFolder", sceneFolder.getFullPathName()}, {"files", files}});
}

juce::var singleDownload (DezeZevirAudioProcessor& processor, SuiteState& state, const WavItem& item)
{
    const auto samples = state.getSamplesDirectory();
    // The page's own path of this sound is tried first, in its folder; the download is
    // published there or under the sound's next own or free name, never over a file the
    // folder's record does not give to this sound.
    const auto preferred = pageGivenTarget (samples, item.filePath, item.soundId);
    const auto folder = preferred != juce::File() ? preferred.getParentDirectory() : samples;
    juce::String failure;
    auto target =
        downloadWav (processor, state, folder, {item.soundId, item.title, preferred}, item.downloadUrl, &failure);
    // A bad download keeps the file that holds the sound already.
    if (target == juce::File())
        target = preferred.existsAsFile() ? preferred : findSoundWavIn (samples, item.soundId, item.title);

    const bool exists =
        target != juce::File() && target.existsAsFile() && SoundWavRecord::mayHold (target, item.soundId);
    auto reply = makeObject ({{"ok", exists},
                              {"soundId", item.soundId},
                              {"localWavPath", exists ? target.getFullPathName() : juce::String()}});
    if (!exists)
    {
        // Why, for the page's message: the media host's status, a host not reached...
        reply.getDynamicObject()->setProperty ("error",
                                               failure.isNotEmpty() ? failure : juce::String ("the download failed"));
        return reply;
    }

    state.addLocalWavToIndex (target.getFullPathName());
    double duration = 0.0;
    WaveformOverview overview;
    if (isLayer (item.layerIndex) &&
        processor.loadLayerFromFile (item.layerIndex, target, item.soundId, item.title, item.role, item.rootMidiNote,
                                     false, &duration, &overview, {}, {}, {}, 0, item.pageRequest))
    {
        auto* object = reply.getDynamicObject();
        object->setProperty ("layerIndex", item.layerIndex);
        object->setProperty ("duration", duration);
        computeWaveformPeaks (object, overview);
    }
    return reply;
}
} // namespace

juce::File pageGivenTarget (const juce::File& samplesFolder, const juce::String& filePath, const juce::String& soundId)
{
    if (filePath.isEmpty() || !juce::File::isAbsolutePath (filePath) || !filePath.endsWithIgnoreCase (".wav"))
        return {};
    const juce::File given (filePath);
    if (!given.getFileName().endsWithIgnoreCase (".wav") || !isInsideOrSame (given.getParentDirectory(), samplesFolder))
        return {};
    // A file that stands there is taken only when the folder's record gives it to this sound:
    // a person's WAV, or one kept for another sound of the same title, is never written over.
    if (!given.exists())
        return given;
    return isCanonicallyInside (given, samplesFolder) && SoundWavRecord::holderOf (given) == soundId.trim() &&
                   isCatalogSoundId (soundId)
               ? given
               : juce::File();
}

juce::File singleDownloadTarget (const juce::File& samplesFolder, const juce::String& filePath,
                                 const juce::String& soundId, const juce::String& title)
{
    if (const auto given = pageGivenTarget (samplesFolder, filePath, soundId); given != juce::File())
        return given;
    if (const auto found = findSoundWavIn (samplesFolder, soundId, title);
        found != juce::File() && SoundWavRecord::holderOf (found) == soundId.trim())
        return found;
    return soundWavWriteTargetIn (samplesFolder, soundId, title);
}

platform::BridgeOptions withZevirDownloadNatives (const platform::BridgeOptions& options,
                                                  const ZevirDownloadNativeContext& context)
{
    auto* processor = &context.processor;
    auto* editor = &context.editor;
    auto* state = &context.state;

    return options
        .withNativeFunction (
            "downloadUnlockedSceneWavs",
            [processor, editor, state] (const Args& args, Completion done)
            {
                const auto* request = requestObject (args);
                if (request == nullptr)
                    return done (false);
                const auto sceneName = valueOr (request, "sceneName", "Saved_Scene").toString();
                std::vector<WavItem> items;
                if (const auto* list = request->getProperty ("items").getArray())
                    for (const auto& element : *list)
                        if (const auto* object = element.getDynamicObject(); object != nullptr && !element.isArray())
                        {
                            items.push_back (WavItem::read (*object, 0));
                            items.back().numberLoad (*processor);
                        }
                platform::replyFromWorker (processor->workers, *editor, std::move (done),
                                           [processor, state, sceneName, items] (const platform::WorkerStop& stop)
                                           { return sceneDownload (*processor, *state, sceneName, items, stop); });
            })
        .withNativeFunction ("downloadSingleUnlockedWav",
                             [processor, editor, state] (const Args& args, Completion done)
                             {
                                 const auto* request = requestObject (args);
                                 if (request == nullptr)
                                     return done (false);
                                 auto item = WavItem::read (*request, -1);
                                 item.numberLoad (*processor);
                                 platform::replyFromWorker (processor->workers, *editor, std::move (done),
                                                            [processor, state, item]
                                                            { return singleDownload (*processor, *state, item); });
                             });
}
} // namespace deze::ambience
