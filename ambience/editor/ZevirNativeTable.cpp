#include "ambience/editor/ZevirNativeTable.h"

#include <iterator>

namespace deze::ambience
{
namespace
{
const char* const nativeNames[] = {"getCatalogStatus",
                                   "checkCatalogUpdate",
                                   "searchZevirSounds",
                                   "searchCatalog",
                                   "searchPacks",
                                   "searchZevirPacks",
                                   "getPackSoundsSummary",
                                   "getZevirScopeStats",
                                   "generateSoundscape",
                                   "getSoundsByIds",
                                   "loadLayerSound",
                                   "loadSceneLayersBatch",
                                   "clearLayer",
                                   "triggerLayerScatter",
                                   "playBrowserAudition",
                                   "stopBrowserAudition",
                                   "stopAllSounds",
                                   "updateLayerParams",
                                   "setLayerFxParam",
                                   "setLayerFxOrder",
                                   "setLayerFxBulk",
                                   "updateMasterParams",
                                   "setCustomOrbitPath",
                                   "setScenePlaying",
                                   "beginParamGesture",
                                   "endParamGesture",
                                   "setParamValue",
                                   "downloadUnlockedSceneWavs",
                                   "startSingleSoundWavDrag",
                                   "cleanupCancelledDragWav",
                                   "downloadSingleUnlockedWav",
                                   "startAmbienceStemWavDrag",
                                   "browseExternalWavFile",
                                   "loadExternalWavIntoLayer",
                                   "listLocalScenes",
                                   "saveLocalScene",
                                   "loadLocalScene",
                                   "deleteLocalScene",
                                   "applyScenePresetObject",
                                   "nativeHttpRequest",
                                   "getPluginSettings",
                                   "setPluginSettings",
                                   "selectSamplesDirectory",
                                   "openFolderInOs",
                                   "revealSoundInExplorer",
                                   "openExternalUrl",
                                   "forwardSpaceToHost",
                                   "setWindowSize",
                                   "savePluginInstanceState",
                                   "loadPluginInstanceState",
                                   "getEngineSceneSnapshot",
                                   "analyzeLayerSpectrum",
                                   "soundReloads",
                                   "getParameterTable",
                                   "getParameterText",
                                   "getStemDragProgress",
                                   "getEngineSettingsTable",
                                   "setLayerSetting"};
} // namespace

const juce::StringArray& zevirNativeFunctionNames()
{
    static const juce::StringArray names (nativeNames, (int) std::size (nativeNames));
    return names;
}

} // namespace deze::ambience
