#include "ambience/plugin/DezeZevirAudioProcessor.h"

#include "suite/catalog/SoundWavRecord.h"
#include "suite/net/SavedSoundFetch.h"
#include "suite/plugin/PluginStateLimits.h"
#include "suite/plugin/ReloadJob.h"
#include "suite/state/JsonFile.h"
#include "suite/state/SuiteState.h"
#include "suite/state/TextGuards.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <sys/stat.h>
#include <utility>

using namespace deze::ambience;

namespace
{
const juce::DynamicObject* objectOf (const juce::var& value)
{
    return value.isArray() ? nullptr : value.getDynamicObject();
}

// The fields of one saved layer that its reload needs.
struct SavedLayer
{
    bool isLoaded = false;
    int index = 0;
    juce::String soundId, title, role, packTitle, labelName, audioUrl, localWavPath;
    int rootMidiNote = 60;
    bool isExternalWav = false;

    // `position` is the element's place in the saved array: its layer when it names none, as
    // the scene reader takes it, so a sound comes back to the layer its settings went to.
    SavedLayer (const juce::DynamicObject& o, int position)
    {
        const auto text = [&o] (const char* key) { return o.getProperty (key).toString(); };
        const auto integer = [&o] (const char* key, int fallback)
        {
            if (!o.hasProperty (key))
                return fallback;
            const auto number = static_cast<double> (o.getProperty (key));
            return number > -1.0e9 && number < 1.0e9 ? static_cast<int> (number) : -1;
        };
        isLoaded = static_cast<bool> (o.getProperty ("isLoaded"));
        index = integer ("index", position);
        soundId = text ("soundId");
        title = text ("title");
        role = text ("role");
        packTitle = text ("packTitle");
        labelName = text ("labelName");
        audioUrl = text ("audioUrl");
        localWavPath = text ("localWavPath");
        rootMidiNote = juce::jlimit (0, 127, integer ("rootMidiNote", 60));
        isExternalWav = static_cast<bool> (o.getProperty ("isExternalWav"));
    }

    // Saved projects travel between machines: a path must be absolute and name a regular
    // file (a FIFO would block the reload, a device such as /dev/zero never ends).
    bool hasLocalFile() const
    {
        if (localWavPath.isEmpty() || !juce::File::isAbsolutePath (localWavPath))
            return false;
        struct stat info
        {
        };
        return ::stat (localWavPath.toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode);
    }

    // A loaded layer that names its sound (an id, an address or a file) is reloaded; one
    // whose sound cannot be had keeps its saved record.
    bool needsReload() const
    {
        return isLoaded && (static_cast<double> (juce::var (soundId)) >= 1.0 || audioUrl.trim().isNotEmpty() ||
                            localWavPath.trim().isNotEmpty());
    }
};

} // namespace

void DezeZevirAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    try
    {
        const std::lock_guard<std::mutex> lock (stateMutex);

        // Empty texts take the stored scene name and mood.
        auto scene = buildSceneJson ({}, {}, false);
        if (auto* object = scene.getDynamicObject())
        {
            object->setProperty ("savedEditorStateJson", savedEditorStateJson);
            object->setProperty ("scenePlaying", scenePlaying.load());
        }

        const auto text = deze::JsonFile::toJsonText (scene);
        const auto numBytes = text.getNumBytesAsUTF8();
        destData.setSize (numBytes + 1, false);
        std::memcpy (destData.getData(), text.toRawUTF8(), numBytes);
        static_cast<char*> (destData.getData())[numBytes] = 0;
    }
    catch (...)
    {
        // Out of memory: the host's call must not throw; it gets no state.
        destData.reset();
    }
}

void DezeZevirAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 0 || sizeInBytes > deze::maximumPluginStateBytes)
        return;

    try
    {
        // The text ends at the first zero byte, or at the end of the block.
        juce::var state;
        if (deze::TextGuards::parseJsonBytes (data, static_cast<size_t> (sizeInBytes), state).failed())
            return;
        const auto* object = objectOf (state);
        if (object == nullptr)
            return;

        // The scene reader applies the first four elements; the reload looks at those alone.
        // Until it reaches them, the layers it will load are saved as this scene has them,
        // not with the sounds they still hold; a later element wins its layer, as in the
        // reload. A layer the state describes but holds no sound for (not loaded, or nothing
        // left to load it from) must not keep the sound of the project played before.
        const auto& savedLayers = object->getProperty ("layers");
        const auto mediaEndpoint = deze::SuiteState::instance().getMediaEndpoint();
        std::vector<juce::var> pending ((size_t) numLayers);
        std::array<bool, numLayers> described{};
        if (const auto* elements = savedLayers.getArray())
            for (int position = 0; position < std::min (elements->size(), (int) numLayers); ++position)
            {
                const auto* layerObject = objectOf (elements->getReference (position));
                if (layerObject == nullptr)
                    continue;
                const SavedLayer saved (*layerObject, position);
                if (saved.index < 0 || saved.index >= numLayers)
                    continue;
                described[(size_t) saved.index] = true;
                if (saved.needsReload())
                    pending[(size_t) saved.index] = elements->getReference (position);
            }
        const bool anyToReload =
            std::any_of (pending.begin(), pending.end(), [] (const juce::var& e) { return !e.isVoid(); });

        // Jobs of earlier restores stop before this state's settings go in, so none of their
        // sounds lands after them (their load in progress gives up; nothing waits for it);
        // their pending sounds go too, so no save writes this scene with them.
        const auto [generation, canceller] = supersedeLayerReloads();
        pendingSounds.replaceAll (generation, pending);
        for (int layer = 0; layer < numLayers; ++layer)
            if (described[(size_t) layer] && pending[(size_t) layer].isVoid())
                clearLayer (layer, generation);

        if (object->hasProperty ("savedEditorStateJson"))
        {
            auto pageText = object->getProperty ("savedEditorStateJson").toString();
            const std::lock_guard<std::mutex> lock (stateMutex);
            std::swap (savedEditorStateJson, pageText);
        }

        // "scenePlaying" goes in with the master settings.
        applySceneJson (state);
        resetAudioStateAfterRestore();

        if (anyToReload)
            startLayerReloadJob (savedLayers, mediaEndpoint, generation, canceller);
    }
    catch (...)
    {
        // What was applied before the failure stays applied; the host's call must not throw.
    }
}

void DezeZevirAudioProcessor::startLayerReloadJob (const juce::var& layers, const juce::String& mediaEndpoint,
                                                   std::uint64_t generation,
                                                   std::shared_ptr<deze::TransferCanceller> canceller)
{
    // Each layer's element (a later one wins its layer, as in the scene reader), with its
    // layer written in, for a job of its own.
    std::array<juce::var, numLayers> byLayer;
    if (const auto* elements = layers.getArray())
        for (int position = 0; position < std::min (elements->size(), (int) numLayers); ++position)
            if (const auto* layerObject = objectOf (elements->getReference (position)))
                if (const SavedLayer saved (*layerObject, position);
                    saved.needsReload() && saved.index >= 0 && saved.index < numLayers)
                {
                    auto copy = elements->getReference (position).clone();
                    copy.getDynamicObject()->setProperty ("index", saved.index);
                    byLayer[(size_t) saved.index] = copy;
                }
    std::vector<int> slots;
    for (int layer = 0; layer < numLayers; ++layer)
        if (!byLayer[(size_t) layer].isVoid())
            slots.push_back (layer);

    // One job per layer, side by side: a sound the media host sends late holds no other
    // layer. Each is counted in before the host's call returns, so a block rendered offline
    // right after it waits for these sounds. Layers a job does not reach (it stops, is
    // superseded or fails) keep the sounds they hold and are saved with them again; failed
    // ones keep their saved records.
    ++layerReloadsStarted;
    if (deze::startSlotReloadJobs (
            loadGate, pendingSounds, generation, [this] (auto work) { return workers.start (std::move (work)); }, slots,
            [this, byLayer, mediaEndpoint, generation, canceller] (int layer, const deze::platform::WorkerStop& stop)
            {
                juce::Array<juce::var> one;
                one.add (byLayer[(size_t) layer]);
                reloadLayersInBackground ({juce::var (one), mediaEndpoint, generation, canceller}, stop);
            },
            [this] { ++layerReloadsFinished; }) == 0)
        --layerReloadsStarted;
}

bool DezeZevirAudioProcessor::retryFailedReloads()
{
    if (pendingSounds.failures().empty())
        return false;
    const auto [generation, canceller] = supersedeLayerReloads();
    const auto entries = pendingSounds.restartAll (generation);
    juce::Array<juce::var> layerList;
    for (size_t i = 0; i < entries.size(); ++i)
        if (auto* object = entries[i].getDynamicObject(); object != nullptr && !entries[i].isArray())
        {
            // The entry goes back to its layer whatever its place in the list.
            auto copy = entries[i].clone();
            copy.getDynamicObject()->setProperty ("index", (int) i);
            layerList.add (copy);
        }
    startLayerReloadJob (juce::var (layerList), deze::SuiteState::instance().getMediaEndpoint(), generation, canceller);
    return true;
}

std::pair<std::uint64_t, std::shared_ptr<deze::TransferCanceller>> DezeZevirAudioProcessor::supersedeLayerReloads()
{
    auto fresh = std::make_shared<deze::TransferCanceller>();
    std::shared_ptr<deze::TransferCanceller> previous;
    std::uint64_t generation = 0;
    {
        const std::lock_guard<std::mutex> lock (reloadMutex);
        previous = std::exchange (reloadCanceller, fresh);
        // Loads check the generation under engineLock just before their swap: once it is
        // raised, no load of an older restore installs anything.
        const juce::SpinLock::ScopedLockType engine (engineLock);
        generation = reloadGeneration.load() + 1;
        reloadGeneration = generation;
        // The page's loads still under way are older than the restored layers.
        for (auto& request : layerLoadRequests)
            ++request;
    }
    if (previous != nullptr)
        previous->cancel();
    return {generation, fresh};
}

void DezeZevirAudioProcessor::reloadLayersInBackground (const LayerReloadTask& task,
                                                        const deze::platform::WorkerStop& stop)
{
    const auto superseded = [&]
    { return stop.requested() || task.canceller->isCancelled() || reloadGeneration.load() != task.generation; };

    const auto* elements = task.layers.getArray();
    if (elements == nullptr)
        return;

    // A file the project names for two different sounds is neither layer's unless the samples
    // folder's record gives it to that layer's sound.
    deze::SavedFileSharing sharing;
    for (int position = 0; position < std::min (elements->size(), (int) numLayers); ++position)
        if (const auto* layerObject = objectOf (elements->getReference (position)))
        {
            const SavedLayer saved (*layerObject, position);
            sharing.add (saved.localWavPath, saved.soundId);
        }

    for (int position = 0; position < std::min (elements->size(), (int) numLayers); ++position)
    {
        if (superseded())
            return;

        const auto* layerObject = objectOf (elements->getReference (position));
        if (layerObject == nullptr)
            continue;
        const SavedLayer saved (*layerObject, position);
        // The loaders refuse another layer number too; this saves the download.
        if (!saved.needsReload() || saved.index < 0 || saved.index >= numLayers)
            continue;
        // Loaded or not, the layer is saved with what it holds once this element is done.
        const deze::PendingSounds::ClearSlotWhenDone reached{pendingSounds, saved.index, task.generation};

        bool loaded = false;
        juce::String failure;
        // A saved file the samples folder's record gives to another sound (two sounds of
        // one title shared a file before the record), or one the project names for another
        // sound too, is not this layer's: it comes back through the fetch below instead.
        const bool shared = sharing.isShared (saved.localWavPath);
        if (saved.hasLocalFile() &&
            sharing.mayTake (saved.localWavPath, saved.soundId, deze::SuiteState::instance().getSamplesDirectory()))
        {
            loaded = loadLayerFromFile (saved.index, juce::File (saved.localWavPath), saved.soundId, saved.title,
                                        saved.role, saved.rootMidiNote, saved.isExternalWav, nullptr, nullptr,
                                        saved.packTitle, saved.labelName, saved.audioUrl, task.generation);
        }
        else
        {
            // The samples folder's file, the cache, or the catalog's media host: anything
            // else a shared project names is never contacted.
            deze::SavedSoundSource source;
            // The download ends at once when the processor goes away or a newer restore begins.
            const deze::TransferCanceller stopped (superseded);
            if (deze::fetchSavedSound ({saved.soundId, saved.title, saved.audioUrl, saved.localWavPath, shared},
                                       deze::SuiteState::instance().getSamplesDirectory(), task.mediaEndpoint, &stopped,
                                       source))
                loaded = source.localPath.isNotEmpty()
                             ? loadLayerFromFile (saved.index, juce::File (source.localPath), saved.soundId,
                                                  saved.title, saved.role, saved.rootMidiNote, false, nullptr, nullptr,
                                                  saved.packTitle, saved.labelName, saved.audioUrl, task.generation)
                             : loadLayerFromAudio (saved.index, source.bytes, source.tryMp3, saved.soundId, saved.title,
                                                   saved.role, saved.packTitle, saved.labelName, saved.audioUrl, {},
                                                   saved.rootMidiNote, false, nullptr, nullptr, 0.0, task.generation);
            else
                failure = source.failure;
        }

        if (superseded())
            return;
        // The project holds a sound this layer cannot get back: it stays silent rather than
        // play the sound of the project before, and keeps its saved record, unless the user
        // has loaded or cleared the layer in the meantime (the entry is then gone).
        if (!loaded)
        {
            if (failure.isEmpty())
                deze::forgetUndecodedSavedSound ({saved.soundId, saved.title, saved.audioUrl, saved.localWavPath});
            pendingSounds.markFailed (saved.index, task.generation,
                                      failure.isNotEmpty() ? failure
                                                           : saved.title + ": " + deze::undecodableSavedSoundText());
            clearLayer (saved.index, task.generation, true);
        }
    }
}
