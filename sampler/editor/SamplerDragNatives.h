#pragma once

#include "platform/bridge/BridgeOptions.h"
#include "suite/editor/DragOutBackend.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class DezeSamplerAudioProcessor;

namespace deze
{
class SuiteState;
}

namespace deze::sampler
{
/** What the sampler's drag-out functions work with: the processor whose patch and arpeggio
    are exported, the editor whose window the drag starts from, the suite state (samples
    folder), the mouse and drag backend, and the per-user folder that holds the exported
    MIDI files (the user cache folder; never a fixed name in the shared temporary folder).
    Everything outlives the registration. Message thread. */
struct SamplerDragContext
{
    DezeSamplerAudioProcessor& processor;
    juce::Component& editor;
    SuiteState& state;
    std::shared_ptr<DragOutBackend> backend;
    juce::File midiExportRoot;
};

/** The file stem of an exported patch: the name trimmed, blanks made "_" and made a legal
    file name; `fallback` when nothing is left or only dots are (so no export can name a
    folder above its own). Any thread; pure. */
juce::String exportFileStem (const juce::String& patchName, const juce::String& fallback);

/** The MIDI file "startArpMidiDrag" writes for a patch name: "<root>/DezeSampler_MIDI/
    <stem>_Arp.mid" (stem default "Deze_Sampler_Arp"). */
juce::File arpMidiExportFile (const juce::File& midiExportRoot, const juce::String& patchName);

/** The riff file "startPatchWavDrag" wants for a patch name: "<samples>/Patches/<stem>/
    <stem>_C3_Riff.wav" (stem default "Deze_Sampler_Patch"). A different riff already
    holding that name keeps it: the new one takes "<stem>_C3_Riff_2.wav" and so on. */
juce::File patchRiffExportFile (const juce::File& samplesFolder, const juce::String& patchName);

/** The options with "startArpMidiDrag", "startPatchWavDrag" and "startBrowserSoundWavDrag"
    registered. Each runs on the message thread inside its call: the export (or the file
    lookup), then one drag of the file that returns when the drag is over, then the answer.
    - "startArpMidiDrag" [{patchName}]: the arpeggio as MIDI; {"ok", "dropped", "filePath"}.
    - "startPatchWavDrag" [{patchName}]: the patch's riff as WAV; {"ok", "dropped", "filePath"}.
    - "startBrowserSoundWavDrag" [{id, title, localWavPath, requireMouseHeld}]: a listed
      sound's WAV of the samples folder; false without an object; {"ok": false, "dropped":
      false, "needsDownload": true, "error": "wav_missing"} without a WAV of more than 512
      bytes; {"ok": true, "dropped": false, "mouseReleased": true, "filePath"} when the
      button is already up and `requireMouseHeld`; else {"ok": true, "dropped",
      "releasedInside", "filePath"}. */
platform::BridgeOptions withSamplerDragNatives (const platform::BridgeOptions& options,
                                                const SamplerDragContext& context);
} // namespace deze::sampler
