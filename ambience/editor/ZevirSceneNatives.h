#pragma once

#include "platform/bridge/BridgeOptions.h"

#include <juce_core/juce_core.h>

#include <functional>

class DezeZevirAudioProcessor;

namespace deze::ambience
{
/** What the scene natives reach: the processor (its scene document and parameter bridge)
    and the user's scene folder (`SuiteState::getPresetsDirectory` in the plug-in, which
    creates it when missing; a temporary folder in tests), asked at every call. */
struct ZevirSceneNativeContext
{
    DezeZevirAudioProcessor& processor;
    std::function<juce::File()> sceneFolder;
};

/** The options with "getEngineSceneSnapshot", "applyScenePresetObject", "listLocalScenes",
    "saveLocalScene", "loadLocalScene" and "deleteLocalScene" registered. All answer at once
    on the message thread:
    - "getEngineSceneSnapshot": the scene document named "Current Scene", mood "custom", with
      the layers' full overviews; every host parameter's value then counts as reported, so
      the next state push lists only later moves;
    - "applyScenePresetObject": applies an object argument as a scene (sounds are not
      loaded); true;
    - "listLocalScenes": the scene files' summaries, newest first;
    - "saveLocalScene" ({name, mood, category?, tags?, notes?, meta?, replacesFactoryKey?,
      updatedAt?, extraUi?}): writes the scene (without full overviews) with those keys and
      answers {"ok" (this write succeeded), "fileName", "filePath", "updatedAt", "sceneJson"
      (the text written)}; false without an object;
    - "loadLocalScene" (name or path): the file's scene object, applied; {"ok": false,
      "error": reason} when no scene file of the folder is named, its text is empty or no
      JSON, or it is no scene (not an object, or an object holding none of a scene's master,
      orbit or layer settings: applying it would change nothing), nothing applied;
    - "deleteLocalScene" (name or path): true when a scene file of the folder was deleted.
    Names and paths reach only ".vbaurev" files lying directly in the scene folder. */
platform::BridgeOptions withZevirSceneNatives (const platform::BridgeOptions& options,
                                               const ZevirSceneNativeContext& context);
} // namespace deze::ambience
