#include "drums/editor/DrumNativeTable.h"

#include "suite/editor/PlaceholderNatives.h"

namespace deze::drums
{
namespace
{
// Registration order. Names that share one body are registered one after the other with
// the same body.
const char* const names[] = {
    // Catalog and packs.
    "getCatalogStatus", "checkCatalogUpdate", "searchOneShots", "searchPacks", "getPackSoundsSummary",
    "getPackIdsForSoundIds", "generateSmartKit", "getSoundsByIds",
    // Lane sounds and the browser audition.
    "loadLaneSound", "loadKitLanesBatch", "triggerLane", "clearLane", "playBrowserAudition", "stopBrowserAudition",
    "stopAllSounds",
    // Gestures, lanes, steps, master values and the sequencer.
    "beginParamGesture", "endParamGesture", "updateLaneParams", "updateLaneStep", "setStepData", "setStepPLock",
    "clearLanePLock", "setLaneStepsBulk", "setLanePattern", "clearAllSteps", "updateMasterParams", "setMasterBusParams",
    "updateMasterFx", "setSequencerPlaying", "setChromaticLane", "startMidiLearn", "getLaneWaveform",
    "setInspectedFxLane",
    // Sound files, downloads and drags out of the window.
    "checkLocalSampleWav", "downloadUnlockedKitWavs", "startMidiPatternDrag", "startLoopWavDrag",
    "startSingleLaneWavDrag", "startBrowserSoundWavDrag", "revealSoundInExplorer", "browseExternalWavFile",
    "loadExternalWavIntoLane",
    // User kits.
    "listLocalKits", "saveLocalKit", "deleteLocalKit", "loadLocalKit", "applyKitPresetObject",
    // HTTP, settings and the system.
    "nativeHttpRequest", "getPluginSettings", "setPluginSettings", "selectSamplesDirectory", "openFolderInOs",
    "openExternalUrl", "forwardSpaceToHost", "setWindowSize",
    // The page's own state and the kit snapshots.
    "savePluginInstanceState", "loadPluginInstanceState", "getEngineKitSnapshot", "getFullStateSnapshot",
    // Sounds a reopened project could not bring back, and trying again.
    "soundReloads",
    // The parameter table every control reads its definition from.
    "getParameterTable", "getParameterText", "setParamValue",
    // The engine settings no host parameter carries, for the controls built from them.
    "getEngineSettingsTable"};
} // namespace

const juce::StringArray& nativeFunctionNames()
{
    static const juce::StringArray table (names, (int) std::size (names));
    return table;
}

platform::BridgeOptions withDrumNativeFunctions (platform::BridgeOptions options, const NativeBodies& bodies)
{
    // Every name first, answering that it is not available; then the bodies this build has,
    // each replacing its placeholder in place, so the table's order stands.
    options = withPlaceholderNativeFunctions (options, nativeFunctionNames());
    for (const auto& name : nativeFunctionNames())
    {
        const auto body = bodies.find (name);
        if (body != bodies.end() && body->second)
            options = options.withNativeFunction (name, body->second);
    }
    return options;
}
} // namespace deze::drums
