/*
 * Decides on each timer tick what the page is sent, by comparing a fresh engine snapshot with the
 * record of the last full push. The flag and tempo tests choose a full push, the activity test a
 * realtime tick. A full push rewrites the record; a tick leaves it alone, so small changes add up
 * against the same record until a full push is due.
 */
#include "loops/editor/HostStatePusher.h"

#include <cmath>

namespace deze::loops
{
namespace
{
constexpr double tempoThresholdBpm = 0.05;
constexpr float activePeak = 0.002f;
} // namespace

bool playStateChanged (const LastPushedState& last, const EngineSnapshot& s)
{
    if (last.isPlaying != s.isPlaying || last.auditionPlaying != s.auditionPlaying ||
        last.auditionQueued != s.auditionQueued)
        return true;
    for (size_t i = 0; i < s.tracks.size(); ++i)
        if (last.laneIsPlaying[i] != s.tracks[i].isPlaying || last.laneIsQueued[i] != s.tracks[i].isQueued)
            return true;
    return false;
}

bool tempoMoved (const LastPushedState& last, const EngineSnapshot& s)
{
    // The distance is measured from the last full push, not the last tick: from 120.00, a tempo of
    // 120.03 sends nothing, and 120.06 then counts as 0.06 and passes.
    return std::abs (s.bpm - last.bpm) > tempoThresholdBpm;
}

bool isActive (const EngineSnapshot& s)
{
    if (s.auditionPlaying || s.auditionQueued || s.masterPeakL > activePeak || s.masterPeakR > activePeak)
        return true;
    for (const auto& lane : s.tracks)
        if (lane.isPlaying || lane.isQueued || lane.peakL > activePeak || lane.peakR > activePeak)
            return true;
    return false;
}

HostStatePusher::HostStatePusher (Links l)
    : links (std::move (l))
{
}

StatePush HostStatePusher::timerTick()
{
    if (!links.hasBrowser() || !links.isShowing() || links.isResizing())
        return StatePush::skipped;

    const auto snapshot = links.takeSnapshot();
    const bool fullPushDue = playStateChanged (lastPushedState, snapshot) || tempoMoved (lastPushedState, snapshot);
    const bool active = isActive (snapshot);
    // Collecting hands over the moved parameters, so the result must go into whichever push
    // follows; moved values make it non-void and thus force at least a tick.
    const auto changed = links.collectChangedParameters();

    if (fullPushDue)
    {
        lastPushWasActive = active;
        pushHostState (changed);
        return StatePush::fullState;
    }

    // The tick after activity ends still goes out once, with the values fallen back to 0;
    // moved host parameters always reach the page.
    if (active || lastPushWasActive || !changed.isVoid())
    {
        lastPushWasActive = active;
        pushRealtimeTick (snapshot, changed);
        return StatePush::realtimeTick;
    }
    return StatePush::nothing;
}

void HostStatePusher::pushHostState (const juce::var& hostParams)
{
    if (!links.hasBrowser())
        return;
    // Record and payload come from this one snapshot, so the next comparison runs against exactly
    // what was emitted.
    const auto snapshot = links.takeSnapshot();
    lastPushedState = LastPushedState::fromSnapshot (snapshot);
    links.emitIfVisible (HostStateEventIds::hostStateChange, makeHostStatePayload (snapshot, hostParams));
}

void HostStatePusher::pushRealtimeTick (const EngineSnapshot& snapshot, const juce::var& hostParams)
{
    if (!links.hasBrowser())
        return;
    links.emitIfVisible (HostStateEventIds::hostRealtimeTick, makeRealtimeTickPayload (snapshot, hostParams));
}
} // namespace deze::loops
