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

/** The file a page names for a single download (`filePath`), when it may be written: an
    absolute path whose name ends in ".wav" (any case) and whose folder lies, links resolved,
    in the samples folder or below it, where either nothing stands or a file stands that lies
    inside the samples folder and that the folder's record gives to this sound. Otherwise no
    file. Any thread; reads the disk. */
juce::File pageGivenTarget (const juce::File& samplesFolder, const juce::String& filePath, const juce::String& soundId);

/** Where a single download of the sound would land as things stand: pageGivenTarget, else the
    file the record gives to this sound in the samples folder, else the sound's next free name
    there (soundWavWriteTargetIn). The download itself decides under the folder's lock and
    answers the file it really wrote. Any thread; reads the disk. */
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
      the samples folder is downloaded and published under the sound's own or next free name
      (downloadSoundWavInto); each whose WAV then exists is
      indexed, copied into the scene folder when missing there, loaded into its layer (0..3)
      from the file, and listed. Reply {"ok": true, "sceneFolder", "files": [{"layerIndex",
      "soundId", "localWavPath"}]}.
    - "downloadSingleUnlockedWav" {"soundId", "title", "downloadUrl", "filePath",
      "layerIndex" (-1), "role", "rootMidiNote" (60)}: the sound is downloaded again even
      when its file exists and published over pageGivenTarget, else over the file the
      record gives to the sound, else under its next free name (never over a file the
      record does not give to it); a bad download keeps the sound's file as it was. The
      file that then holds the sound is indexed and, for a layer index 0..3, loaded. Reply
      {"ok" (a file holds the sound), "soundId", "localWavPath" (that file; "" when none)} and, only after a load,
   "layerIndex", "duration", "peaks", "peaksMin", "peaksMax", "peaksRms". Message thread. */
platform::BridgeOptions withZevirDownloadNatives (const platform::BridgeOptions& options,
                                                  const ZevirDownloadNativeContext& context);
} // namespace deze::ambience
