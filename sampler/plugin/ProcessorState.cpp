#include "sampler/plugin/DezeSamplerAudioProcessor.h"

#include "sampler/library/SoundWavName.h"
#include "suite/net/SavedSoundFetch.h"
#include "suite/plugin/PluginStateLimits.h"
#include "suite/plugin/ReloadJob.h"
#include "suite/state/SuiteState.h"
#include "suite/state/TextGuards.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

namespace
{
const juce::DynamicObject* objectOf (const juce::var& value)
{
    return value.isArray() ? nullptr : value.getDynamicObject();
}

// The integer value of a sound id text: an optional sign and the digits after leading white
// space, 0 when there are none.
juce::int64 soundIdValue (const juce::String& idText)
{
    return idText.getLargeIntValue();
}

// A saved layer entry whose sound can be named: loaded, with a catalog id or a local path.
bool namesASound (const juce::var& entry)
{
    const auto* object = objectOf (entry);
    return object != nullptr && static_cast<bool> (object->getProperty ("isLoaded")) &&
           (soundIdValue (object->getProperty ("soundId").toString()) >= 1 ||
            object->getProperty ("localWavPath").toString().trim().isNotEmpty());
}

// Puts the sound, root and loop keys of a pending saved entry into a layer object written
// now: the layer is saved with the sound its reload is still bringing back.
void writePendingSound (const juce::var& pending, const juce::var& layer)
{
    const auto* saved = objectOf (pending);
    auto* object = layer.getDynamicObject();
    if (saved == nullptr || object == nullptr)
        return;
    for (const char* key :
         {"isLoaded", "soundId", "title", "packTitle", "labelName", "audioUrl", "localWavPath", "dbKey", "tagsStr",
          "manualRootOverride", "rootMidiNote", "loopStartNorm", "loopEndNorm", "loopXfadeNorm"})
        if (saved->hasProperty (key))
            object->setProperty (key, saved->getProperty (key));
}

// The number under `key`, or nothing when it is absent or not finite.
bool finiteNumber (const juce::DynamicObject& object, const char* key, float& value)
{
    if (!object.hasProperty (key))
        return false;
    const auto number = static_cast<double> (object.getProperty (key));
    if (!std::isfinite (number))
        return false;
    value = (float) juce::jlimit (-1.0e30, 1.0e30, number);
    return true;
}
} // namespace

/** One restore job's data: the saved "layers" array (shared with the parsed state), the
    restore's number, the canceller of its downloads and the media host it may download from.
    The job owns it and frees it when it returns. */
struct DezeSamplerAudioProcessor::LayerRestoreJob
{
    std::shared_ptr<std::atomic<bool>> aliveToken;
    juce::var layers;
    std::uint64_t generation = 0;
    std::shared_ptr<deze::TransferCanceller> canceller;
    juce::String mediaEndpoint;
    /** The saved files of every layer of the restore, not only this job's. */
    std::shared_ptr<const deze::SavedFileSharing> sharing;
};

void DezeSamplerAudioProcessor::setEditorUiState (const juce::String& text)
{
    auto incoming = text;
    const std::lock_guard<std::mutex> lock (stateMutex);
    std::swap (editorUiState, incoming); // the old text is freed after the lock
}

juce::String DezeSamplerAudioProcessor::getEditorUiState()
{
    const std::lock_guard<std::mutex> lock (stateMutex);
    return editorUiState;
}

// The preset with reduced peaks and the page's state last, as JSON text and one zero byte.
// Any thread the host chooses; blocks on `layerMutex` and `stateMutex` briefly.
void DezeSamplerAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    try
    {
        // Read before the layers: an entry the job drops meanwhile has its sound loaded by
        // then, with the same keys.
        std::array<juce::var, numLayers> pending;
        for (int i = 0; i < numLayers; ++i)
            pending[(size_t) i] = pendingSounds.get (i);

        auto preset = buildPresetJson ({}, {}, false);
        if (const auto* layerArray = preset["layers"].getArray())
            for (int i = 0; i < std::min (layerArray->size(), (int) numLayers); ++i)
                writePendingSound (pending[(size_t) i], layerArray->getReference (i));
        if (auto* object = preset.getDynamicObject())
            object->setProperty ("editorUiState", getEditorUiState());

        const auto text = juce::JSON::toString (preset);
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

// Applies the settings at once and leaves the sounds to one restore job. A block that is too
// large, not JSON or not an object changes nothing. Any thread the host chooses; never waits
// for a load.
void DezeSamplerAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 0 || sizeInBytes > deze::maximumPluginStateBytes)
        return;

    try
    {
        // The text ends at the first zero byte, or at the end of the block.
        juce::var state;
        if (deze::TextGuards::parseJsonBytes (data, (size_t) sizeInBytes, state).failed())
            return;
        const auto* object = objectOf (state);
        if (object == nullptr)
            return;

        // Every restore is numbered before its settings go in: the job of an earlier one
        // stops, its download ends, and none of its sounds lands after these settings.
        const auto [generation, canceller] = supersedeLayerRestores();
        // Their pending entries go too, so no save writes this state with their sounds.
        pendingSounds.replaceAll (generation, {});

        if (object->hasProperty ("editorUiState"))
            setEditorUiState (object->getProperty ("editorUiState").toString());

        applyPatchObject (state);

        // Units that ran on earlier values (a delay line holding NaN, for one) start again
        // from rest, so the restored state alone decides what is heard.
        {
            const deze::sampler::ScopedEngineLock lock (engineSpinLock);
            resetVoicesLocked();
            resetEngineLocked();
        }

        const auto& savedLayers = object->getProperty ("layers");
        const auto* entries = savedLayers.getArray();
        if (entries == nullptr)
            return;
        bool anyToReload = false;
        std::vector<juce::var> pending ((size_t) numLayers);
        for (int i = 0; i < std::min (entries->size(), (int) numLayers); ++i)
            if (namesASound (entries->getReference (i)))
            {
                pending[(size_t) i] = entries->getReference (i);
                anyToReload = true;
            }
        if (!anyToReload)
            return;
        pendingSounds.replaceAll (generation, pending);

        startLayerRestoreJob (savedLayers, generation, canceller);
    }
    catch (...)
    {
        // What was applied before the failure stays applied; the host's call must not throw.
    }
}

void DezeSamplerAudioProcessor::startLayerRestoreJob (const juce::var& layers, std::uint64_t generation,
                                                      std::shared_ptr<deze::TransferCanceller> canceller)
{
    const auto mediaEndpoint = deze::SuiteState::instance().getMediaEndpoint();
    std::vector<int> slots;
    // A file the project names for two different sounds is neither layer's unless the samples
    // folder's record gives it to that layer's sound: each job sees every layer's file.
    auto sharing = std::make_shared<deze::SavedFileSharing>();
    if (const auto* entries = layers.getArray())
        for (int i = 0; i < std::min (entries->size(), (int) numLayers); ++i)
            if (namesASound (entries->getReference (i)))
            {
                slots.push_back (i);
                const auto& saved = *objectOf (entries->getReference (i));
                sharing->add (saved.getProperty ("localWavPath").toString(),
                              deze::sampler::soundIdText (saved.getProperty ("soundId")));
            }

    // One job per layer, side by side: a sound the media host sends late holds no other
    // layer. Each is counted in before the host's call returns, so a block rendered offline
    // right after it waits for these sounds. Layers a job does not reach (it stops, is
    // superseded or fails) are saved with what they hold again; failed ones keep their saved
    // records. No thread (the system refused one, or the processor is going away): the
    // settings stay applied, the layers keep what they hold, and the host's call still
    // succeeds. A job sees its layer's entry alone, in its place.
    ++layerRestoresStarted;
    if (deze::startSlotReloadJobs (
            loadGate, pendingSounds, generation, [this] (auto work) { return workers.start (std::move (work)); }, slots,
            [this, layers, generation, canceller, mediaEndpoint,
             sharing = std::shared_ptr<const deze::SavedFileSharing> (sharing)] (int layer,
                                                                                 const deze::platform::WorkerStop& stop)
            {
                juce::Array<juce::var> own;
                for (int i = 0; i <= layer; ++i)
                    own.add (i == layer ? layers[i] : juce::var());
                restoreLayerFromState ({aliveToken, juce::var (own), generation, canceller, mediaEndpoint, sharing},
                                       stop);
            },
            [this] { ++layerRestoresFinished; }) == 0)
        --layerRestoresStarted;
}

bool DezeSamplerAudioProcessor::retryFailedReloads()
{
    if (pendingSounds.failures().empty())
        return false;
    const auto [generation, canceller] = supersedeLayerRestores();
    const auto entries = pendingSounds.restartAll (generation);
    juce::Array<juce::var> layerList;
    for (const auto& entry : entries)
        layerList.add (entry);
    startLayerRestoreJob (juce::var (layerList), generation, canceller);
    return true;
}

std::pair<std::uint64_t, std::shared_ptr<deze::TransferCanceller>> DezeSamplerAudioProcessor::supersedeLayerRestores()
{
    auto fresh = std::make_shared<deze::TransferCanceller>();
    std::shared_ptr<deze::TransferCanceller> previous;
    std::uint64_t generation = 0;
    {
        const std::lock_guard<std::mutex> lock (restoreMutex);
        previous = std::exchange (restoreCanceller, fresh);
        // Loads and loop restores look at the number under this lock just before they write:
        // once it is raised, nothing of an older restore lands.
        const deze::sampler::ScopedEngineLock engine (engineSpinLock);
        generation = restoreGeneration.load() + 1;
        restoreGeneration.store (generation);
    }
    if (previous != nullptr)
        previous->cancel();
    return {generation, fresh};
}

void DezeSamplerAudioProcessor::cancelLayerRestores()
{
    const std::lock_guard<std::mutex> lock (restoreMutex);
    if (restoreCanceller != nullptr)
        restoreCanceller->cancel();
}

void DezeSamplerAudioProcessor::restoreLayerFromState (const LayerRestoreJob& job,
                                                       const deze::platform::WorkerStop& stop)
{
    const auto mustStop = [&]
    {
        return !job.aliveToken->load() || stop.requested() || job.canceller->isCancelled() ||
               restoreGeneration.load() != job.generation;
    };

    const auto* entries = job.layers.getArray();
    if (entries == nullptr)
        return;

    // Downloads of a saved project come only from the catalog's media host, and a local path
    // is read only inside the samples folder.
    const auto samplesFolder = deze::SuiteState::instance().getSamplesDirectory();

    for (int i = 0; i < std::min (entries->size(), (int) numLayers); ++i)
    {
        if (mustStop())
            return;
        if (!namesASound (entries->getReference (i)))
            continue;
        const auto& saved = *objectOf (entries->getReference (i));
        // Loaded or not, the layer is saved with what it holds once this entry is done,
        // unless its sound could not be had: then its saved record stays.
        const deze::PendingSounds::ClearSlotWhenDone reached{pendingSounds, i, job.generation};
        const auto text = [&saved] (const char* key) { return saved.getProperty (key).toString(); };

        const auto idText = deze::sampler::soundIdText (saved.getProperty ("soundId"));
        const auto title = text ("title");
        int manualRoot = -1;
        if (static_cast<bool> (saved.getProperty ("manualRootOverride")))
        {
            const auto root = static_cast<double> (saved.getProperty ("rootMidiNote"));
            manualRoot = std::isfinite (root) && root >= 0.0 && root <= 127.0 ? (int) root : -1;
        }

        deze::SavedSoundSource source;
        if (!deze::fetchSavedSound ({idText, title, text ("audioUrl"), text ("localWavPath"),
                                     job.sharing != nullptr && job.sharing->isShared (text ("localWavPath"))},
                                    samplesFolder, job.mediaEndpoint, job.canceller.get(), source))
        {
            if (!mustStop())
                pendingSounds.markFailed (i, job.generation, source.failure);
            continue;
        }

        if (mustStop())
            return;
        // A sound that came from the cache or a download keeps the saved path only when it
        // names a file inside the samples folder (none does now, or it had been read).
        if (!loadSoundIntoLayer (i, source.bytes, source.tryMp3, idText, title, text ("packTitle"), text ("labelName"),
                                 text ("audioUrl"), source.localPath, text ("dbKey"), text ("tagsStr"), manualRoot,
                                 nullptr, job.generation))
        {
            deze::forgetUndecodedSavedSound ({idText, title, text ("audioUrl"), text ("localWavPath")});
            if (!mustStop())
                pendingSounds.markFailed (i, job.generation, title + ": " + deze::undecodableSavedSoundText());
            continue;
        }

        // The saved loop region over the one the loader detected. Unlike a page edit, a new
        // start does not move the end. Under the engine lock, where a newer restore raises
        // its number, so an older restore never writes over the newer one's settings. Under
        // the decode mutex too, which a page load holds until it has dropped the layer's
        // pending entry: a sound the user loaded since keeps its own loop region.
        if (mustStop())
            return;
        auto& layer = layers[(size_t) i];
        float value = 0.0f;
        const std::lock_guard<std::mutex> decodeLock (decodeMutex);
        const deze::sampler::ScopedEngineLock engine (engineSpinLock);
        if (restoreGeneration.load() != job.generation)
            return;
        if (!pendingSounds.isPendingFrom (i, job.generation))
            continue;
        if (finiteNumber (saved, "loopStartNorm", value))
            layer.loopStartNorm.store (juce::jlimit (0.01f, 0.94f, value));
        if (finiteNumber (saved, "loopEndNorm", value))
        {
            const float low = std::max (layer.loopStartNorm.load() + 0.03f, 0.05f);
            layer.loopEndNorm.store (value < low ? low : std::min (value, 0.995f));
        }
        if (finiteNumber (saved, "loopXfadeNorm", value))
            layer.loopXfadeNorm.store (juce::jlimit (0.02f, 0.45f, value));
    }
}
