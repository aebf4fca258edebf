#pragma once

#include "drums/editor/DrumNativeTable.h"
#include "platform/drag/FileDragData.h"
#include "suite/editor/DragOutBackend.h"

#include <functional>
#include <memory>
#include <optional>

class DezeKitsAudioProcessor;

namespace deze
{
class SuiteState;
}

namespace deze::drums
{
/** What the drag-out functions of the drum page reach. Everything outlives the calls, which
    run and finish on the message thread (a drag pumps the message loop until it ends). */
struct DrumDragContext
{
    DezeKitsAudioProcessor& processor;
    /** The editor: the drag's source window, and a reply is sent only while it exists. */
    juce::Component& editor;
    SuiteState& state;
    std::shared_ptr<DragOutBackend> backend;
    /** Shows a file's folder in the file manager (xdg-open with an argument vector). */
    std::function<bool (const juce::File&)> revealInFileManager;
    /** The per-user folder the pattern's MIDI files go to, looked up (and made) at each
        export: drumMidiExportFolder in the plug-in. */
    std::function<std::optional<juce::File>()> midiFolder;
};

/** The drum page's release test: the release point relative to the plug-in window is kept
    for every release with a window to measure against (widths and heights under 1 pixel
    count as 1), then the release is inside when the cursor lies in the window's rectangle or
    over the window or one of its children. Without a window, a drop attempt with no
    position. */
VerifiedExternalDrag::ReleaseVerdict drumReleaseTest (const VerifiedExternalDrag::ReleaseContext& context);

/** The X server's mouse and the verified X11 file drag with drumReleaseTest. */
std::shared_ptr<DragOutBackend> makeDrumDragOutBackend();

/** An export's file name from the page's text: trimmed, spaces made "_", made a legal file
    name; `fallback` when that leaves nothing, or leaves "." or "..". */
juce::String drumExportName (const juce::String& text, const juce::String& fallback);

/** The folder "DezeDrums_MIDI" (mode 0700) inside `$XDG_RUNTIME_DIR` when that is an absolute
    folder of this user, else inside the user cache folder: created when missing, and taken
    only when it is a real folder (no link) owned by this user that no one else may enter
    (its mode is narrowed to 0700 when it is wider). Nothing when no such folder can be had.
    Any thread; touches the file system. */
std::optional<juce::File> drumMidiExportFolder();

/** drumMidiExportFolder's rule over a given runtime folder (may be empty) and cache folder. */
std::optional<juce::File> privateExportFolder (const juce::String& runtimeDir, const juce::File& userCache);

/** The bodies of "startMidiPatternDrag", "startLoopWavDrag", "startSingleLaneWavDrag",
    "startBrowserSoundWavDrag" and "revealSoundInExplorer". Each prepares its file on the
    message thread, runs the drag there and answers once from the drag's end (nothing when
    the editor has gone meanwhile):
    - the pattern: the kit name's MIDI file in the per-user MIDI folder, {"ok", "dropped",
      "filePath"};
    - the loop: rendered into samples/"Kits"/<name>/<name>_Loop.wav, the lane into
      samples/"Rendered"/<name>[_FX].wav (or the lane's own WAV, unprocessed); a name taken by
      a different file is numbered ("_2", ...), an identical file is reused, and a lane file
      this call created is deleted when it was not dropped; {"ok", "dropped", "filePath"};
    - a browser sound's local WAV (never deleted): {"ok", "dropped", "releasedInside",
      "relX", "relY", "filePath"}, or the missing-WAV reply;
    - reveal: the sound's WAV shown in the file manager, {"ok", "filePath"}. */
void addDragNatives (NativeBodies& bodies, const DrumDragContext& context);
} // namespace deze::drums
