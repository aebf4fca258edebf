#pragma once

#include "platform/bridge/BridgeOptions.h"
#include "platform/workers/WorkerGroup.h"

#include <juce_gui_basics/juce_gui_basics.h>

class DezeSamplerAudioProcessor;

namespace deze::sampler
{
/** The samples folder's subfolder of saved patches' sound copies: its files are copies, so
    the samples folder's count leaves them out. */
inline const juce::String patchCopiesFolder{"Patches"};

/** The folder name of a saved patch's sound copies: the name trimmed and made a legal file
    name (inner blanks stay); "Saved_Patch" when nothing is left or only dots are (".." would
    lead out of "Patches"). Any thread; pure. */
juce::String patchFolderName (const juce::String& patchName);

/** "downloadUnlockedPatchWavs": each object of `items` ({"soundId", "title", "downloadUrl",
    "layerIndex", "manualRootOverride", "rootMidiNote"}) gets its WAV in the samples folder
    S (the file that holds the sound there, else ensureSoundWav's published file) and a copy
    in S/Patches/<patch folder>;
    an item holding a "layerIndex" of 0 or more reloads that layer (above 1: layer B) from
    the file, and every layer showing the sound names the file. Answers {"ok": true,
    "patchFolder", "files": [{"layerIndex", "soundId", "localWavPath", "layer"}], "failed":
    [{"soundId", "title", "reason"}]}: one "files" entry per item whose WAV exists, one
    "failed" entry per other object item, each in item order. Worker threads; stops between items when
    `stop` asks. */
juce::var downloadUnlockedPatchWavs (DezeSamplerAudioProcessor& processor, const juce::String& patchName,
                                     const juce::var& items, const platform::WorkerStop* stop = nullptr);

/** "downloadClaimedPackWavs": the same download per item, without the patch copy; only a
    "layerIndex" of 0 or 1 reloads a layer, and an entry carries "layerIndex" and "layer"
    only when the item held a "layerIndex" of 0 or more. Answers {"ok": true,
    "samplesDirectory", "sampleFileCount", "sampleTotalBytes", "files", "failed"}, the counts over every
    WAV in S and its subfolders. Worker threads. */
juce::var downloadClaimedPackWavs (DezeSamplerAudioProcessor& processor, const juce::var& items,
                                   const platform::WorkerStop* stop = nullptr);

/** The options with "downloadUnlockedPatchWavs" [{"patchName", "items"}] and
    "downloadClaimedPackWavs" [{"items"}] registered: false at once for no argument or one
    that is not an object, otherwise answered from a worker of the processor through the
    message thread while `editor` exists. Message thread. */
platform::BridgeOptions withSamplerDownloadNatives (const platform::BridgeOptions& options,
                                                    DezeSamplerAudioProcessor& processor, juce::Component& editor);
} // namespace deze::sampler
