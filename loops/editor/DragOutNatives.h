#pragma once

#include "platform/bridge/BridgeOptions.h"
#include "platform/drag/VerifiedExternalDrag.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <optional>

class DazoVozovaAudioProcessor;

namespace deze
{
class SuiteState;
}

namespace deze::loops
{
/** The mouse and the drag as the drag-out functions see them, so tests can stand in for
    the user's hand and the drop target. Message thread only.
*/
class DragOutBackend
{
public:
    virtual ~DragOutBackend() = default;

    /** Whether the left mouse button is held down right now. */
    virtual bool isLeftMouseButtonDown() = 0;

    /** Lets go of any pointer grab of this process before a drag starts. */
    virtual void releaseMouseCapture() {}

    /** Runs the whole drag of `paths` from `source`'s window, as
        `VerifiedExternalDrag::performVerifiedExternalFileDrag`: false without calling
        `onFinished` when no drag could start, otherwise `onFinished` (dropped) is called
        once before it returns. Blocks for the drag while pumping the message loop. */
    virtual bool performFileDrag (const juce::StringArray& paths, juce::Component* source,
                                  std::function<void (bool dropped)> onFinished) = 0;

    /** Whether the last drag was released over the plug-in's own window, and where. */
    virtual VerifiedExternalDrag::LastDrop lastDrop() = 0;
};

/** The real mouse (the X server's pointer state) and the verified X11 file drag. */
std::shared_ptr<DragOutBackend> makeSystemDragOutBackend();

/** What the drag-out functions work with. The processor outlives every render worker
    started here (its destructor waits for its worker group). `emitEvent` sends an event to
    the page (nothing while the browser is hidden or absent) and is called only while
    `editor` exists. Message thread.
*/
struct DragOutNativeContext
{
    DazoVozovaAudioProcessor& processor;
    juce::Component& editor;
    SuiteState& state;
    std::function<void (const juce::Identifier&, const juce::var&)> emitEvent;
    std::shared_ptr<DragOutBackend> backend;
};

/** The full path of a sound's usable local WAV: `localWavPath` when it is an absolute path
    to a valid WAV file, else the sound's file in the samples folder when that is valid;
    empty when neither is. Any thread; reads file headers.
*/
juce::String resolveLocalSoundWav (SuiteState& state, const juce::String& id, const juce::String& title,
                                   const juce::String& localWavPath);

/** The tempo as written into rendered file names: at least 20 (not-a-number counts as 20),
    rounded to the nearest integer with halves to even. */
juce::String renderTempoText (double bpm);

/** The stem of a rendered lane's file: the title with spaces as "_", made a legal file name,
    without a final ".wav"; "Loop_Lane_<lane + 1>" when that leaves nothing. */
juce::String laneRenderStem (const juce::String& title, int lane);

/** The stem of a rendered mix's file: the stack name with spaces as "_", made a legal file
    name; "Deze_Loop_Stack" when that leaves nothing. */
juce::String mixRenderStem (const juce::String& stackName);

/** A finished render moved to its name in the "Loops" folder. `created` tells whether the
    file is the render's own (false when an identical file of that name was already there
    and was kept): only a created file may be deleted again. */
struct PlacedRender
{
    juce::File file;
    bool created = false;
};

/** Moves the finished render `rendered` to `wanted`, never replacing a file of that name: a
    byte-identical file already there is used as it is (and `rendered` removed); a differing
    one leaves the name to its owner and the render takes "<name>_2.wav", "<name>_3.wav", ...
    Nothing (and `rendered` left in place) when no name could be taken. The file returned is
    claimed for the caller until `settleRenderedFile`. Render workers; blocks on disk I/O and
    briefly on the module's claim mutex.
*/
std::optional<PlacedRender> placeRenderedFile (const juce::File& rendered, const juce::File& wanted);

/** Ends the claim of a placed render. The file is deleted only when this render created it,
    it was not dropped, and no other render still holds it or has had it dropped (two renders
    of the same sound share one file). Message thread; takes the claim mutex and may delete
    one file.
*/
void settleRenderedFile (const PlacedRender& placed, bool dropped);

// The drag-out functions. Each is called on the message thread with the page's arguments
// and answers exactly once: at once, from its drop callback before the drag returns, or
// (renders) from the message-thread step after its worker.

/** "checkLocalSoundWavs": which of the items ({"items": [...]} or the array itself) have a
    local WAV, and whether the left button is down. */
void checkLocalSoundWavs (const DragOutNativeContext& context, const juce::Array<juce::var>& args,
                          platform::NativeFunctionCompletion completion);

/** "startNativeFileDrag": drags one sound's local WAV. */
void startNativeFileDrag (const DragOutNativeContext& context, const juce::Array<juce::var>& args,
                          platform::NativeFunctionCompletion completion);

/** "startNativeMultiFileDrag": drags the local WAVs of all {"sounds": [...]} in one drag,
    only when every one of them has its WAV. */
void startNativeMultiFileDrag (const DragOutNativeContext& context, const juce::Array<juce::var>& args,
                               platform::NativeFunctionCompletion completion);

/** "startNativeProcessedLaneDrag": drags a lane's plain WAV, or the lane rendered with its
    settings on a worker into "<samples>/Loops" (deleted again when it was not dropped). */
void startNativeProcessedLaneDrag (const DragOutNativeContext& context, const juce::Array<juce::var>& args,
                                   platform::NativeFunctionCompletion completion);

/** "startNativeMixDrag": renders the mix on a worker into "<samples>/Loops" and drags it
    (deleted again when it was not dropped). */
void startNativeMixDrag (const DragOutNativeContext& context, const juce::Array<juce::var>& args,
                         platform::NativeFunctionCompletion completion);

/** The options with the six drag-out functions registered under their names. */
platform::BridgeOptions withDragOutNativeFunctions (const platform::BridgeOptions& options,
                                                    const DragOutNativeContext& context);
} // namespace deze::loops
