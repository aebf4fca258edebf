#pragma once

#include "loops/editor/HostStateEvents.h"
#include "suite/editor/HostStatePusher.h"

namespace deze::loops
{
using deze::StatePush;

/** True when any transport, audition or lane play/queue flag differs from the last full push. */
bool playStateChanged (const LastPushedState& last, const EngineSnapshot& snapshot);

/** True when the tempo moved by more than 0.05 BPM since the last full push. */
bool tempoMoved (const LastPushedState& last, const EngineSnapshot& snapshot);

/** True when anything is sounding or about to: the audition playing or queued, a lane
    playing or queued, or a master or lane peak above 0.002. The host transport alone is
    not activity. */
bool isActive (const EngineSnapshot& snapshot);

/** The loop player's push rule for the suite's HostStatePusher: a changed play flag or a
    tempo move sends "hostStateChange", activity sends "hostRealtimeTick". */
struct LoopPushRule
{
    using Snapshot = EngineSnapshot;
    using Record = LastPushedState;

    static Record record (const Snapshot& s) { return LastPushedState::fromSnapshot (s); }
    static bool fullPushDue (const Record& last, const Snapshot& s)
    {
        return playStateChanged (last, s) || tempoMoved (last, s);
    }
    static bool isActive (const Snapshot& s) { return loops::isActive (s); }
    static juce::var fullPayload (const Snapshot& s, const juce::var& p) { return makeHostStatePayload (s, p); }
    static juce::var tickPayload (const Snapshot& s, const juce::var& p) { return makeRealtimeTickPayload (s, p); }
    static const juce::Identifier& fullEventId() { return HostStateEventIds::hostStateChange; }
    static const juce::Identifier& tickEventId() { return HostStateEventIds::hostRealtimeTick; }
};

/** The loop editor's pusher: the suite's timer decision over the loop rule. */
using HostStatePusher = deze::HostStatePusher<LoopPushRule>;
} // namespace deze::loops
