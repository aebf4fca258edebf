#pragma once

#include "platform/bridge/BridgeOptions.h"
#include "suite/editor/DragOutBackend.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <memory>

class DezeZevirAudioProcessor;

namespace deze
{
class SuiteState;
}

namespace deze::ambience
{
/** The drags of "Deze Zevir" as a user makes them: the left button as JUCE's real-time
    modifier keys read it, and the verified X11 file drag whose release over the plug-in
    window (or one of its child windows) cancels without keeping a position. Files are
    offered for copying only. Message thread. */
std::shared_ptr<DragOutBackend> makeZevirDragBackend();

/** What the drag natives reach: the processor (its stem render), the editor whose window
    the drags start from and whose existence decides whether a reply is sent, the module's
    state (the samples folder, its settings and the local WAV index) and the mouse and drag
    backend. Message thread. */
struct StemDragProgress;

struct ZevirDragNativeContext
{
    DezeZevirAudioProcessor& processor;
    juce::Component& editor;
    SuiteState& state;
    std::shared_ptr<DragOutBackend> backend;
    /** The stem render in progress, shared by the stem drag and "getStemDragProgress" of one
        page (null: withZevirDragNatives makes one; a direct call renders without a shared one). */
    std::shared_ptr<StemDragProgress> stemProgress = {};
};

/** Whether a stem is being rendered for a drag and how much of it is done (0 to 1). Written by
    the rendering worker and the message thread, read by any thread. */
struct StemDragProgress
{
    std::atomic<bool> rendering{false};
    std::atomic<double> done{0.0};
};

/** The file a sound drag hands over, or a null file: `localWavPath` when it is an absolute
    path naming a regular file whose canonical path lies inside the canonical samples folder
    and that the folder's record does not give to another sound; otherwise, when the title
    or the id is not empty, the sound's file in the samples folder (localWavPathFor) when it
    passes the same check. Any thread; reads the disk. */
juce::File soundDragSource (const juce::File& samplesFolder, const juce::String& id, const juce::String& title,
                            const juce::String& localWavPath);

/** A stem's length in seconds: 8, 16 or 30 as asked, anything else 16 (what the render
    makes of it, so the file's name tells its real length). */
int stemDurationSecondsFor (int requestedSeconds);

/** Where a stem of `sceneName` lies: "<samples>/Zevir/<stem>/<stem>_<seconds>s_Seamless.wav",
    the stem being the name trimmed, spaces as "_", made a legal file name; "Deze_Zevir_Scene"
    when that leaves "", "." or "..". `durationSec` is taken as stemDurationSecondsFor gives it. */
juce::File stemDragTarget (const juce::File& samplesFolder, const juce::String& sceneName, int durationSec);

// Each native runs on the message thread. A drag blocks in it until the drag ends, pumping
// the message loop meanwhile, so the editor may close before it returns: the reply is then
// dropped.

/** "startSingleSoundWavDrag" ({"id", "title", "localWavPath", "requireMouseDown"}): false for
    anything but an object; {"ok": false, "dropped": false, "missingLocalWav": true, "filePath":
    ""} without a source file; with "requireMouseDown" true and the left button already up,
    {"ok": true, "dropped": false, "mouseReleased": true, "filePath"} after indexing the file,
    without a drag; otherwise the file itself is dragged and the reply is {"ok": true,
    "dropped", "createdTempStaging": false, "filePath"}; a dropped file that is still there is
    indexed. */
void startSingleSoundWavDrag (const ZevirDragNativeContext& context, const juce::Array<juce::var>& args,
                              platform::NativeFunctionCompletion completion);

/** "startAmbienceStemWavDrag" ({"sceneName", "durationSec"}; the default scene name and the
    stored stem length stand in for what is missing): takes a snapshot of the scene as it
    sounds at the press on this thread and returns; a worker of the processor renders it into a
    scratch file and places it at stemDragTarget without replacing a file there
    (placeRenderedFile: a differing stem of that name keeps it and this one takes
    "<name>_2.wav", ...; an equal one is shared), then, back on the message thread, the file is
    dragged while the left button is still down. Replies {"ok": true, "dropped", "filePath":
    the placed file} after a drag; {"ok": true, "dropped": false, "mouseReleased": true,
    "filePath"} when the button was let go before the file was ready (no drag). A file this
    render made is deleted again when no host took it (settleRenderedFile); a file an earlier
    drag handed over never is. {"ok": false, "dropped": false,
    "filePath", "error": why} when nothing is heard, a render is already running, the file
    could not be written or no worker could start. The message thread is held only for the
    snapshot. */
void startAmbienceStemWavDrag (const ZevirDragNativeContext& context, const juce::Array<juce::var>& args,
                               platform::NativeFunctionCompletion completion);

/** "getStemDragProgress": {"rendering": whether a stem drag's render runs, "progress": the
    share of it done, 0 to 1}. */
juce::var stemDragProgressReply (const StemDragProgress& progress);

/** The options with "startSingleSoundWavDrag", "startAmbienceStemWavDrag", "getStemDragProgress",
    "cleanupCancelledDragWav" (deletes nothing, always true: the stem drag removes its own
    leftovers, and a path the page names may be a stem a host holds) and the disabled
    external WAV import, "browseExternalWavFile" and "loadExternalWavIntoLayer" ({"ok": false,
    "error": "External WAV import is disabled."}), registered. Message thread. */
platform::BridgeOptions withZevirDragNatives (const platform::BridgeOptions& options,
                                              const ZevirDragNativeContext& context);
} // namespace deze::ambience
