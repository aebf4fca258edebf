#include "drums/plugin/DezeKitsAudioProcessor.h"

#include "drums/plugin/KitJsonValues.h"

#include "suite/plugin/PluginStateLimits.h"
#include "suite/state/JsonFile.h"
#include "suite/state/TextGuards.h"

#include <algorithm>
#include <sys/stat.h>

using namespace deze::drums;

namespace
{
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

/** A lane entry of a saved kit whose sound the reload should bring back. */
bool isReloadable (const juce::var& entry)
{
    return entry.getDynamicObject() != nullptr && static_cast<bool> (entry.getProperty ("isLoaded", false)) &&
           isExistingRegularFile (entry.getProperty ("localWavPath", {}).toString());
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
    auto* laneList = lanesCopy.getArray();

    // Until the reload reaches them, the lanes it will load are saved as this project has
    // them, not with the sounds they still hold. An entry later in the array wins its lane,
    // as it does in the reload.
    std::vector<juce::var> pending ((size_t) numLanes);
    if (laneList != nullptr)
        for (const auto& entry : *laneList)
            if (isReloadable (entry))
            {
                const int laneIndex = kitjson::integer (entry.getProperty ("index", 0));
                if (laneIndex >= 0 && laneIndex < numLanes)
                    pending[(size_t) laneIndex] = entry;
            }
    const bool anyToReload =
        std::any_of (pending.begin(), pending.end(), [] (const juce::var& e) { return !e.isVoid(); });

    // From here on a reload of an earlier restore installs nothing more: its project's
    // sounds must not land in this one's lanes. The earlier restore's pending sounds go with
    // it, before this kit is applied, so no save writes this kit with them.
    std::uint64_t generation = 0;
    {
        const EngineLock::ScopedHold hold (engineLock);
        generation = restoreGeneration.load() + 1;
        restoreGeneration.store (generation);
    }
    pendingSounds.replaceAll (generation, pending);

    applyKitJson (kit);
    // Voices, filters, delay lines and the master units start again from rest, so nothing an
    // earlier state left in them (NaN from a damaged one, for instance) is heard after this.
    resetAudioStateAfterRestore();
    if (!anyToReload)
        return;

    auto aliveFlag = alive;
    const bool started = workers.start (
        [this, lanesCopy, aliveFlag, generation] (const deze::platform::WorkerStop& stop)
        {
            // Lanes the job does not reach (it stops, is superseded or fails) keep the sounds
            // they hold and are saved with them again.
            const deze::PendingSounds::ClearAllWhenDone done{pendingSounds, generation};
            reloadLanesInBackground (lanesCopy, aliveFlag, generation, stop);
        });
    // When no thread can be started (the processor is going away, or the system refuses
    // one), the kit and page state stay applied and the lanes keep the sounds they hold.
    if (!started)
        pendingSounds.clearAllFrom (generation);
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
        const auto path = entry.getProperty ("localWavPath", {}).toString();
        reloadLanesStarted.fetch_add (1);
        // Loaded or not, the lane is saved with what it holds once this entry is done.
        const deze::PendingSounds::ClearSlotWhenDone reached{pendingSounds, laneIndex, generation};
        loadLaneFromFile (laneIndex, juce::File (path), entry.getProperty ("soundId", {}).toString(),
                          entry.getProperty ("title", {}).toString(), entry.getProperty ("role", {}).toString(),
                          kitjson::integer (entry.getProperty ("rootMidiNote", 0)),
                          static_cast<bool> (entry.getProperty ("isExternalWav", false)), generation);
    }
}
