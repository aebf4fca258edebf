#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace deze
{
/** What the editor's timer sends on one tick. */
enum class StatePush
{
    skipped,     // no browser, the window is hidden or being resized: nothing was polled
    nothing,     // polled; nothing moved
    fullState,   // the rule's full push ("hostStateChange" for the loop player)
    realtimeTick // the rule's tick ("hostRealtimeTick" for the loop player)
};

/** The editor's state pushes to its page: the timer's decision between a full push, a
    realtime tick and nothing, and the two pushes themselves. It holds the record of the last
    full push and whether the last push saw activity; it reaches the processor, the parameter
    bridge and the browser only through its links, so it runs without a display.

    `Rule` is the product's: a type with
      - `Snapshot`, the engine state the processor hands out, and `Record`, what a full push
        is remembered by (value-initialised before the first push, so the first comparison
        finds a change);
      - `static Record record (const Snapshot&)`;
      - `static bool fullPushDue (const Record& last, const Snapshot&)`: a change that needs
        the whole state (play flags, tempo);
      - `static bool isActive (const Snapshot&)`: something sounds or is about to, so ticks go out;
      - `static juce::var fullPayload (const Snapshot&, const juce::var& hostParams)` and
        `static juce::var tickPayload (const Snapshot&, const juce::var& hostParams)`;
      - `static const juce::Identifier& fullEventId()` and `tickEventId()`.

    Everything here runs on the message thread.
*/
template <typename Rule> class HostStatePusher
{
public:
    using Snapshot = typename Rule::Snapshot;
    using Record = typename Rule::Record;

    struct Links
    {
        /** Whether the editor has its browser component (pushes do nothing without it). */
        std::function<bool()> hasBrowser;
        /** Whether the editor is showing (visible, not in a hidden parent or minimised window). */
        std::function<bool()> isShowing;
        /** Whether the host window is being moved or resized. */
        std::function<bool()> isResizing;
        /** A fresh snapshot of the engine. */
        std::function<Snapshot()> takeSnapshot;
        /** The host parameters that moved since the last poll, or void. */
        std::function<juce::var()> collectChangedParameters;
        /** Emits an event through the browser's emit-if-visible call. */
        std::function<void (const juce::Identifier&, const juce::var&)> emitIfVisible;
        /** How many event connections pages have opened so far (the bridge's subscription
            count); may be empty. A page whose connection dropped and opened again missed
            every push sent meanwhile, and a full push goes out only when something changes:
            a new connection therefore makes the next tick send the full state. */
        std::function<size_t()> pageConnections;
    };

    explicit HostStatePusher (Links l)
        : links (std::move (l))
    {
    }

    /** One tick of the editor's timer. While there is no browser, the editor is hidden or
        the window is being resized, it polls nothing (no snapshot, no parameter changes,
        which stay for the first tick that runs). Otherwise it compares a snapshot with the
        last full push: a full push when the rule says one is due or a page has opened an
        event connection since; else activity, activity on
        the previous push, or moved host parameters send a realtime tick; else nothing. */
    StatePush timerTick()
    {
        if (!links.hasBrowser() || !links.isShowing() || links.isResizing())
            return StatePush::skipped;

        const auto snapshot = links.takeSnapshot();
        const bool fullPushDue = Rule::fullPushDue (lastPushedState, snapshot) || pageConnected();
        const bool active = Rule::isActive (snapshot);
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

    /** The full push: takes a fresh snapshot, records it (and the page connection count) as
        the last full push and emits the rule's full event (the browser drops it while hidden;
        the record is updated anyway). `hostParams` is attached unless void. Does nothing, recording nothing, without a
        browser. */
    void pushHostState (const juce::var& hostParams)
    {
        if (!links.hasBrowser())
            return;
        if (links.pageConnections)
            connectionsAtLastPush = links.pageConnections();
        const auto snapshot = links.takeSnapshot();
        lastPushedState = Rule::record (snapshot);
        links.emitIfVisible (Rule::fullEventId(), Rule::fullPayload (snapshot, hostParams));
    }

    /** Emits the rule's tick event for a snapshot the timer has just taken; leaves the record
        of the last full push alone. Does nothing without a browser. */
    void pushRealtimeTick (const Snapshot& snapshot, const juce::var& hostParams)
    {
        if (!links.hasBrowser())
            return;
        links.emitIfVisible (Rule::tickEventId(), Rule::tickPayload (snapshot, hostParams));
    }

    const Record& getLastPushedState() const noexcept { return lastPushedState; }
    bool getLastPushWasActive() const noexcept { return lastPushWasActive; }

private:
    // Whether a page opened an event connection since the last full push.
    bool pageConnected() const { return links.pageConnections && links.pageConnections() != connectionsAtLastPush; }

    Links links;
    size_t connectionsAtLastPush = 0;
    Record lastPushedState{};
    bool lastPushWasActive = false;
};
} // namespace deze
