#pragma once

#include "platform/bridge/BridgeOptions.h"
#include "suite/editor/DragOutBackend.h"
#include "suite/editor/RenderedFiles.h"
#include "suite/editor/SoundDragNatives.h"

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
    PageEventEmitter emitEvent;
    std::shared_ptr<DragOutBackend> backend;
};

/** The full path of a sound's usable local WAV: `localWavPath` when it is an absolute path
    to a valid WAV file, else the sound's file in the samples folder when that is valid;
    empty when neither is. Any thread; reads file headers.
*/
juce::String resolveLocalSoundWav (SuiteState& state, const juce::String& id, const juce::String& title,
                                   const juce::String& localWavPath);

/** The stem of a rendered lane's file: the title with spaces as "_", made a legal file name,
    without a final ".wav"; "Loop_Lane_<lane + 1>" when that leaves nothing. */
juce::String laneRenderStem (const juce::String& title, int lane);

/** The stem of a rendered mix's file: the stack name with spaces as "_", made a legal file
    name; "Deze_Loop_Stack" when that leaves nothing. */
juce::String mixRenderStem (const juce::String& stackName);

// The loop player's own drag-out functions. Each is called on the message thread with the page's arguments
// and answers exactly once: at once, from its drop callback before the drag returns, or
// (renders) from the message-thread step after its worker. The sound drags are the suite's
// (suite/editor/SoundDragNatives.h), the file placing is suite/editor/RenderedFiles.h.

/** "startNativeProcessedLaneDrag": drags a lane's plain WAV, or the lane rendered with its
    settings on a worker into "<samples>/Loops" (deleted again when it was not dropped). */
void startNativeProcessedLaneDrag (const DragOutNativeContext& context, const juce::Array<juce::var>& args,
                                   platform::NativeFunctionCompletion completion);

/** "startNativeMixDrag": renders the mix on a worker into "<samples>/Loops" and drags it
    (deleted again when it was not dropped). A render done after the button was let go answers
    {"ok": true, "dropped": false, "released": true}, as a lane's render does. */
void startNativeMixDrag (const DragOutNativeContext& context, const juce::Array<juce::var>& args,
                         platform::NativeFunctionCompletion completion);

/** The suite's sound drags over this context: the local WAV check is resolveLocalSoundWav. */
SoundDragContext soundDragContext (const DragOutNativeContext& context);

/** The options with the six drag-out functions registered under their names: the suite's
    four sound drags, then the lane and mix drags. */
platform::BridgeOptions withDragOutNativeFunctions (const platform::BridgeOptions& options,
                                                    const DragOutNativeContext& context);
} // namespace deze::loops
