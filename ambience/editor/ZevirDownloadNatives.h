#pragma once

#include "platform/bridge/BridgeOptions.h"

#include <juce_gui_basics/juce_gui_basics.h>

class DezeZevirAudioProcessor;

namespace deze
{
class SuiteState;
}

namespace deze::ambience
{
/** What the WAV download natives reach: the processor (its workers, layers and the
    canceller of the page's transfers, all of which outlive every download), the editor whose
    existence decides whether a reply is delivered, and the module's state (the samples
    folder and the local WAV index). */
struct ZevirDownloadNativeContext
{
    DezeZevirAudioProcessor& processor;
    juce::Component& editor;
    SuiteState& state;
};

/** The page's target for a single download: `filePath` when it is an absolute path whose
    name ends in ".wav" (any case) and whose folder (and the file itself, when it exists)
    lies, links resolved, in the samples folder or below it and the folder's record does not
    give it to another sound; otherwise the file that holds this sound in the samples folder
    (findSoundWavIn), else the name a download of it takes (soundWavWriteTargetIn). Any
    thread; reads the disk. */
juce::File singleDownloadTarget (const juce::File& samplesFolder, const juce::String& filePath,
                                 const juce::String& soundId, const juce::String& title);

/** The options with "downloadUnlockedSceneWavs" and "downloadSingleUnlockedWav" registered.
    Both answer false at once unless their first argument is an object; otherwise the layer
    loads they may make are numbered at once (a later load or clear of the layer wins over
    them) and the work runs on one of the processor's workers, replying on the message thread
    while the editor exists (files written and layers loaded stay in any case).

    - "downloadUnlockedSceneWavs" {"sceneName", "items": [{"layerIndex" (0), "soundId",
      "title", "role", "rootMidiNote" (60), "downloadUrl"}]}: the scene folder
      "<samples>/Zevir/<sceneFolderName>" is made; each object item whose WAV is missing in
      the samples folder is fetched (fetchWavOntoTarget); each whose WAV then exists is
      indexed, copied into the scene folder when missing there, loaded into its layer (0..3)
      from the file, and listed. Reply {"ok": true, "sceneFolder", "files": [{"layerIndex",
      "soundId", "localWavPath"}]}.
    - "downloadSingleUnlockedWav" {"soundId", "title", "downloadUrl", "filePath",
      "layerIndex" (-1), "role", "rootMidiNote" (60)}: the target (singleDownloadTarget) is
      fetched again even when it exists (a bad download keeps the old file); when it exists
      it is indexed and, for a layer index 0..3, loaded. Reply {"ok" (the target exists),
      "soundId", "localWavPath" ("" when none)} and, only after a load, "layerIndex",
      "duration", "peaks", "peaksMin", "peaksMax", "peaksRms".
    Message thread. */
platform::BridgeOptions withZevirDownloadNatives (const platform::BridgeOptions& options,
                                                  const ZevirDownloadNativeContext& context);
} // namespace deze::ambience
