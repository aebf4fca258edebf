#pragma once

#include "sampler/engine/SamplerEngineState.h"
#include "suite/editor/HostStatePusher.h"

namespace deze::sampler
{
/** The engine values of the last push to the page. Value-initialised to what no engine
    state equals (no voice count, playheads -2, tempo 0), so the first tick pushes. */
struct SamplerPushMemo
{
    int activeVoices = -1;
    bool hostIsPlaying = false;
    double bpm = 0.0;
    float playheadA = -2.0f, playheadB = -2.0f;
    float pitchBend = 0.0f, modWheel = 0.0f;
};

/** Whether the page must hear of `state` after the push remembered by `last`: another voice
    count, any voice sounding (every tick while something sounds), the transport, a tempo
    move above 0.05 BPM, a playhead move above 0.005 or a controller move above 0.01. The
    memo keeps the values of the last push, so slow drifts add up until they cross. */
bool enginePushDue (const SamplerPushMemo& last, const SamplerEngineState& state);

/** The sampler's push rule for the suite's HostStatePusher. "hostStateChange" is the only
    event: an engine change sends it with the whole snapshot, and host parameters that moved
    on their own send it too, with "hostParams" added. Nothing counts as activity beyond the
    rule itself (a sounding voice is a due push). */
struct SamplerPushRule
{
    using Snapshot = SamplerEngineState;
    using Record = SamplerPushMemo;

    static Record record (const Snapshot& s)
    {
        return {s.activeVoices, s.hostIsPlaying, s.bpm, s.playheadA, s.playheadB, s.pitchBend, s.modWheel};
    }
    static bool fullPushDue (const Record& last, const Snapshot& s) { return enginePushDue (last, s); }
    static bool isActive (const Snapshot&) { return false; }
    static juce::var fullPayload (const Snapshot& s, const juce::var& hostParams);
    static juce::var tickPayload (const Snapshot& s, const juce::var& hostParams)
    {
        return fullPayload (s, hostParams);
    }
    static const juce::Identifier& fullEventId();
    static const juce::Identifier& tickEventId() { return fullEventId(); }
};

using SamplerStatePusher = deze::HostStatePusher<SamplerPushRule>;
} // namespace deze::sampler
