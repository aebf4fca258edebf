#include "drums/plugin/DezeKitsAudioProcessor.h"

#include "drums/plugin/KitJsonValues.h"

#include "suite/audio/RegularFiles.h"
#include "suite/catalog/SoundWavName.h"
#include "suite/catalog/SoundWavRecord.h"
#include "suite/net/SavedSoundFetch.h"
#include "suite/plugin/PluginStateLimits.h"
#include "suite/plugin/ReloadJob.h"
#include "suite/state/JsonFile.h"
#include "suite/state/SuiteState.h"
#include "suite/state/TextGuards.h"

#include <algorithm>
#include <sys/stat.h>

using namespace deze::drums;

namespace
{
// Set on a lane's reload entry whose saved file the project names for another sound too.
constexpr const char* fileSharedKey = "fileSharedWithAnotherSound";

/** True for a full path in its plain form (starting at the root, no "~", "..", "." or
    doubled separators) that names an existing regular file (not a folder, FIFO or device).
    The file checked is the file loaded: juce::File leaves such a path as it is. Looks at the
    directory entry only: nothing is opened. */
bool isExistingRegularFile (const juce::String& path)
{
    if (!path.startsWithChar ('/') || juce::File (path).getFullPathName() != path || path.contains ("/./") ||
        path.contains ("/../") || path.endsWith ("/.") || path.endsWith ("/.."))
        return false;
    struct stat info
    {
    };
    return ::stat (path.toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode);
}

/** A lane entry of a saved kit whose sound the reload should bring back: marked loaded and
    naming its sound by a catalog id, an address or a file. */
bool isReloadable (const juce::var& entry)
{
    if (entry.isArray() || entry.getDynamicObject() == nullptr ||
        !static_cast<bool> (entry.getProperty ("isLoaded", false)))
        return false;
    const auto text = [&entry] (const char* key) { return entry.getProperty (key, {}).toString().trim(); };
    return deze::soundIdText (entry.getProperty ("soundId", {})).getLargeIntValue() >= 1 ||
           text ("audioUrl").isNotEmpty() || text ("localWavPath").isNotEmpty();
}

/** The lanes of a kit's "lanes" array whose sounds a reload brings back, by lane (void where
    none; a later entry wins its lane). */
std::vector<juce::var> reloadableLanes (const juce::var& lanes, int laneCount)
{
    std::vector<juce::var> byLane ((size_t) laneCount);
    if (const auto* laneList = lanes.getArray())
        for (const auto& entry : *laneList)
            if (isReloadable (entry))
            {
                const int laneIndex = kitjson::integer (entry.getProperty ("index", 0));
                if (laneIndex >= 0 && laneIndex < laneCount)
                    byLane[(size_t) laneIndex] = entry;
            }
    return byLane;
}

/** The page's state text of a restored "uiState": a text as it is; a number, flag, array or
    object as its JSON text; null as the empty text. */
juce::String uiStateText (const juce::var& value)
{
    if (value.isString())
        return value.toString();
    if (value.isVoid() || value.isUndefined())
        return {};
    return deze::JsonFile::toJsonLine (value);
}
} // namespace

void DezeKitsAudioProcessor::setUiState (const juce::String& text)
{
    const std::lock_guard<std::mutex> lock (uiStateMutex);
    uiState = text;
}

juce::String DezeKitsAudioProcessor::getUiState() const
{
    const std::lock_guard<std::mutex> lock (uiStateMutex);
    return uiState;
}

// The state is one multi-line JSON text in UTF-8: {"engineKit": KitPreset, "uiState": text}.
// The host parameters travel inside the kit. Any thread the host chooses; the page state's
// mutex only.
void DezeKitsAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    try
    {
        auto* state = new juce::DynamicObject();
        juce::var stateVar (state);
        state->setProperty ("engineKit", buildKitJson (stateKitName, stateKitGenre));
        state->setProperty ("uiState", getUiState());

        const auto text = deze::JsonFile::toJsonText (stateVar);
        destData.replaceAll (text.toRawUTF8(), text.getNumBytesAsUTF8());
    }
    catch (...)
    {
        // Out of memory: the host's call must not throw; it gets no state.
        destData.reset();
    }
}

// Applies the kit and the page state at once and leaves the lanes' sound files to a job of
// `workers`, so the host's call returns before any file is decoded. Any thread the host
// chooses; engineLock only for the moment the restore generation is raised.
void DezeKitsAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 2 || sizeInBytes > deze::maximumPluginStateBytes)
        return;
    try
    {
        restoreState (data, sizeInBytes);
    }
    catch (...)
    {
        // Out of memory part-way: the host's call must not throw. What was applied stays.
    }
}

void DezeKitsAudioProcessor::restoreState (const void* data, int sizeInBytes)
{
    juce::var state;
    if (deze::TextGuards::parseJsonBytes (data, static_cast<size_t> (sizeInBytes), state).failed() || state.isArray() ||
        state.getDynamicObject() == nullptr)
        return;
    auto& object = *state.getDynamicObject();

    if (object.hasProperty ("uiState"))
        setUiState (uiStateText (object.getProperty ("uiState")));

    const auto& kit = object.getProperty ("engineKit");
    if (kit.isArray() || kit.getDynamicObject() == nullptr)
        return;

    // The job gets its own deep copy: nothing of it is shared with this thread.
    const auto lanesCopy = kit.getProperty ("lanes", {}).clone();

    // Until the reload reaches them, the lanes it will load are saved as this project has
    // them, not with the sounds they still hold. An entry later in the array wins its lane,
    // as it does in the reload.
    const auto pending = reloadableLanes (lanesCopy, numLanes);

    // From here on a reload of an earlier restore installs nothing more: its project's
    // sounds must not land in this one's lanes. The earlier restore's pending sounds go with
    // it, before this kit is applied, so no save writes this kit with them.
    const auto generation = raiseRestoreGeneration();
    pendingSounds.replaceAll (generation, pending);

    applyKitJson (kit);
    // Voices, filters, delay lines and the master units start again from rest, so nothing an
    // earlier state left in them (NaN from a damaged one, for instance) is heard after this.
    resetAudioStateAfterRestore();
    startLaneReload (pending, generation);
}

std::uint64_t DezeKitsAudioProcessor::raiseRestoreGeneration()
{
    const EngineLock::ScopedHold hold (engineLock);
    const auto generation = restoreGeneration.load() + 1;
    restoreGeneration.store (generation);
    return generation;
}

void DezeKitsAudioProcessor::startLaneReload (const std::vector<juce::var>& byLane, std::uint64_t generation)
{
    std::vector<int> slots;
    for (int lane = 0; lane < (int) byLane.size() && lane < numLanes; ++lane)
        if (!byLane[(size_t) lane].isVoid())
            slots.push_back (lane);
    if (slots.empty())
        return;

    // One job per lane, side by side: a sound the media host sends late holds no other lane.
    // Each is counted in before the caller returns, so a block rendered offline right after it
    // waits for these sounds. Lanes a job does not reach (it stops, is superseded or fails)
    // keep the sounds they hold and are saved with them again; failed ones keep their saved
    // records. When no thread can be started (the processor is going away, or the system
    // refuses one), the kit and page state stay applied and the lanes keep their sounds.
    // A file the project names for two different sounds is neither lane's unless the samples
    // folder's record gives it to that lane's sound: each lane's job is told so, as it sees
    // only its own entry.
    deze::SavedFileSharing sharing;
    for (const auto lane : slots)
        sharing.add (byLane[(size_t) lane].getProperty ("localWavPath", {}).toString(),
                     byLane[(size_t) lane].getProperty ("soundId", {}).toString());
    auto entries = byLane;
    for (const auto lane : slots)
        if (sharing.isShared (byLane[(size_t) lane].getProperty ("localWavPath", {}).toString()))
        {
            entries[(size_t) lane] = byLane[(size_t) lane].clone();
            if (auto* object = entries[(size_t) lane].getDynamicObject())
                object->setProperty (fileSharedKey, true);
        }

    auto aliveFlag = alive;
    deze::startSlotReloadJobs (
        loadGate, pendingSounds, generation, [this] (auto work) { return workers.start (std::move (work)); }, slots,
        [this, entries, aliveFlag, generation] (int lane, const deze::platform::WorkerStop& stop)
        {
            juce::Array<juce::var> one;
            one.add (entries[(size_t) lane]);
            reloadLanesInBackground (juce::var (one), aliveFlag, generation, stop);
        },
        [] {});
}

bool DezeKitsAudioProcessor::retryFailedReloads()
{
    if (pendingSounds.failures().empty())
        return false;
    const auto generation = raiseRestoreGeneration();
    startLaneReload (pendingSounds.restartAll (generation), generation);
    return true;
}

juce::Array<int> DezeKitsAudioProcessor::reloadKitSounds (const juce::var& kit)
{
    const auto lanesCopy = kit.getProperty ("lanes", {}).clone();
    auto byLane = reloadableLanes (lanesCopy, numLanes);

    // Lanes the kit names no sound for keep theirs; a record still waiting for its sound
    // (a failed reload) stays with its lane and is tried again with the kit's.
    const auto generation = raiseRestoreGeneration();
    const auto carried = pendingSounds.restartAll (generation);
    juce::Array<int> keeping;
    for (int lane = 0; lane < numLanes; ++lane)
        if (byLane[(size_t) lane].isVoid())
        {
            keeping.add (lane);
            byLane[(size_t) lane] = carried[(size_t) lane];
        }
    pendingSounds.replaceAll (generation, byLane);
    startLaneReload (byLane, generation);
    return keeping;
}

void DezeKitsAudioProcessor::reloadLanesInBackground (const juce::var& savedLanes,
                                                      const std::shared_ptr<std::atomic<bool>>& aliveFlag,
                                                      std::uint64_t generation, const deze::platform::WorkerStop& stop)
{
    const auto keepGoing = [&] {
        return aliveFlag != nullptr && aliveFlag->load() && !stop.requested() && restoreGeneration.load() == generation;
    };

    auto* laneList = savedLanes.getArray();
    if (laneList == nullptr || !keepGoing())
        return;

    for (const auto& entry : *laneList)
    {
        if (!keepGoing())
            return;
        if (!isReloadable (entry))
            continue;

        const int laneIndex = kitjson::integer (entry.getProperty ("index", 0));
        const auto text = [&entry] (const char* key) { return entry.getProperty (key, {}).toString(); };
        const auto path = text ("localWavPath");
        reloadLanesStarted.fetch_add (1);
        // Loaded or not, the lane is saved with what it holds once this entry is done, unless
        // its sound could not be had: then its saved record stays.
        const deze::PendingSounds::ClearSlotWhenDone reached{pendingSounds, laneIndex, generation};
        const auto soundId = text ("soundId");
        const int root = kitjson::integer (entry.getProperty ("rootMidiNote", 0));
        const bool external = static_cast<bool> (entry.getProperty ("isExternalWav", false));

        // The saved file wherever it lies (a user's own WAV too), as the lane had it; else
        // the samples folder's file, the cache, or the catalog's media host only.
        bool loaded = false;
        juce::String failure;
        // A saved file the samples folder's record gives to another sound (two sounds of one
        // title shared a file before the record) comes back through the fetch instead.
        const bool shared = static_cast<bool> (entry.getProperty (fileSharedKey, false));
        if (isExistingRegularFile (path) &&
            deze::maySlotTakeSavedFile (path, soundId, deze::SuiteState::instance().getSamplesDirectory(), shared))
        {
            // Read as loadLaneFromFile reads it; the lane keeps its saved address too.
            juce::MemoryBlock bytes;
            loaded = deze::readRegularFile (path, deze::maximumSoundFileBytes, bytes) &&
                     loadLaneFromAudio (laneIndex, bytes, juce::File (path).hasFileExtension ("mp3"), soundId,
                                        text ("title"), text ("role"), text ("audioUrl"), path, root, external, nullptr,
                                        nullptr, true, nullptr, generation);
        }
        else
        {
            // The download ends at once when the processor goes away or a newer restore begins.
            const deze::TransferCanceller stopped ([&] { return !keepGoing() || pageTransfers.isCancelled(); });
            deze::SavedSoundSource source;
            if (deze::fetchSavedSound ({soundId, text ("title"), text ("audioUrl"), path, shared},
                                       deze::SuiteState::instance().getSamplesDirectory(),
                                       deze::SuiteState::instance().getMediaEndpoint(), &stopped, source))
                loaded = loadLaneFromAudio (laneIndex, source.bytes, source.tryMp3, soundId, text ("title"),
                                            text ("role"), text ("audioUrl"), source.localPath, root, external, nullptr,
                                            nullptr, true, nullptr, generation);
            else
                failure = source.failure;
        }
        if (!loaded && failure.isEmpty())
            deze::forgetUndecodedSavedSound ({soundId, text ("title"), text ("audioUrl"), path});
        if (!loaded && keepGoing())
            pendingSounds.markFailed (laneIndex, generation,
                                      failure.isNotEmpty() ? failure
                                                           : text ("title") + ": " + deze::undecodableSavedSoundText());
    }
}
