#pragma once

#include "loops/editor/HostStateEvents.h"

#include <functional>

namespace deze::loops
{
/** What the editor's 41 ms timer sends on one tick. */
enum class StatePush
{
    skipped,     // no browser, the window is hidden or being resized: nothing was polled
    nothing,     // polled; nothing moved
    fullState,   // "hostStateChange"
    realtimeTick // "hostRealtimeTick"
};

/** True when any transport, audition or lane play/queue flag differs from the last full push. */
bool playStateChanged (const LastPushedState& last, const EngineSnapshot& snapshot);

/** True when the tempo moved by more than 0.05 BPM since the last full push. */
bool tempoMoved (const LastPushedState& last, const EngineSnapshot& snapshot);

/** True when anything is sounding or about to: the audition playing or queued, a lane
    playing or queued, or a master or lane peak above 0.002. The host transport alone is
    not activity. */
bool isActive (const EngineSnapshot& snapshot);

/** The editor's state pushes to its page: the timer's decision between a full push, a
    realtime tick and nothing, and the two pushes themselves. It holds `lastPushedState`
    and whether the last push saw activity; it reaches the processor, the parameter bridge
    and the browser only through its links, so it runs without a display.

    Everything here runs on the message thread.
*/
class HostStatePusher
{
public:
    struct Links
    {
        /** Whether the editor has its browser component (pushes do nothing without it). */
        std::function<bool()> hasBrowser;
        /** Whether the editor is showing (visible, not in a hidden parent or minimised window). */
        std::function<bool()> isShowing;
        /** Whether the host window is being moved or resized. */
        std::function<bool()> isResizing;
        /** A fresh snapshot of the engine (the processor's getEngineSnapshot). */
        std::function<EngineSnapshot()> takeSnapshot;
        /** The host parameters that moved since the last poll, or void. */
        std::function<juce::var()> collectChangedParameters;
        /** Emits an event through the browser's emit-if-visible call. */
        std::function<void (const juce::Identifier&, const juce::var&)> emitIfVisible;
    };

    explicit HostStatePusher (Links links);

    /** One tick of the editor's timer. While there is no browser, the editor is hidden or
        the window is being resized, it polls nothing (no snapshot, no parameter changes,
        which stay for the first tick that runs). Otherwise it compares a snapshot with the
        last full push: a changed play flag or a tempo move sends a full push; else activity,
        activity on the previous push, or moved host parameters send a realtime tick; else
        nothing. */
    StatePush timerTick();

    /** The full push: takes a fresh snapshot, records it as the last full push and emits
        "hostStateChange" (the browser drops it while hidden; the record is updated anyway).
        `hostParams` is attached unless void. Does nothing, recording nothing, without a
        browser. */
    void pushHostState (const juce::var& hostParams);

    /** Emits "hostRealtimeTick" for a snapshot the timer has just taken; leaves the record
        of the last full push alone. Does nothing without a browser. */
    void pushRealtimeTick (const EngineSnapshot& snapshot, const juce::var& hostParams);

    const LastPushedState& getLastPushedState() const noexcept { return lastPushedState; }
    bool getLastPushWasActive() const noexcept { return lastPushWasActive; }

private:
    Links links;
    LastPushedState lastPushedState;
    bool lastPushWasActive = false;
};
} // namespace deze::loops
