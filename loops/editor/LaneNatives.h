#pragma once

#include "platform/bridge/BridgeOptions.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

class DazoVozovaAudioProcessor;

namespace deze
{
class SuiteState;
}

namespace deze::loops
{
/** What the page's lane functions work with: the processor, the editor whose liveness
    decides whether a worker's reply is delivered, the UI folder (sounds beside the page),
    the module's state (samples folder, duration cache) and the editor's full state push.

    The processor outlives every worker started here (its destructor waits for its worker
    group); the editor and `pushHostState` are used on the message thread only, and only
    while the editor exists.
*/
struct LaneNativeContext
{
    DazoVozovaAudioProcessor& processor;
    juce::Component& editor;
    juce::File uiFolder;
    SuiteState& state;
    std::function<void()> pushHostState;
};

// Each is called on the message thread with the page's arguments and calls its completion
// exactly once: at once, or from the reply of its worker (dropped when the editor is gone).

/** "setNativeTrackSound": loads a sound into a lane on a worker (a local WAV file first,
    then the samples-folder file, then the byte cache, a UI-folder file or a download),
    pushes the state, then answers. A restore of the sound the lane already holds answers at
    once and changes nothing. A load overtaken by a newer load of the same lane is dropped. */
void setNativeTrackSound (const LaneNativeContext& context, const juce::Array<juce::var>& args,
                          platform::NativeFunctionCompletion completion);

/** "getNativeWaveformPeaks": {"id", "ok", "peaks", "duration"} of a sound from the byte
    cache (never the samples folder), 500 points unless "targetBars" says otherwise. */
void getNativeWaveformPeaks (const LaneNativeContext& context, const juce::Array<juce::var>& args,
                             platform::NativeFunctionCompletion completion);

/** "clearNativeTrackSound": empties the lane named by an integer, {"trackIndex"}, or a text
    (JSON with "trackIndex", else its leading integer); pushes the state whenever an
    argument was given; answers {"ok": true}. A text nested deeper than TextGuards allows
    names no lane: the answer is {"ok": false, "error"} and nothing is cleared. */
void clearNativeTrackSound (const LaneNativeContext& context, const juce::Array<juce::var>& args,
                            platform::NativeFunctionCompletion completion);

/** The lane index a "clearNativeTrackSound" argument names, or -1 when it names none. */
int laneIndexOfClearArgument (const juce::var& argument);

/** The options with the lane loading, peaks, clearing and lane and master setter functions
    registered under their names. */
platform::BridgeOptions withLaneNativeFunctions (const platform::BridgeOptions& options,
                                                 const LaneNativeContext& context);
} // namespace deze::loops
