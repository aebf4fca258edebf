#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <utility>

namespace deze
{
/** What the editor's timer sends on one tick. */
enum class StatePush
{
    skipped,     // no browser: nothing was polled; or the window is hidden, moved or resized:
                 // nothing was sent, moved parameters are held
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

    /** One tick of the editor's timer. Without a browser it polls nothing (no snapshot, no
        parameter changes, which stay for the first tick that runs). Otherwise it compares a
        snapshot with the last full push: a full push when the rule says one is due or a page
        has opened an event connection since; else activity, activity on the previous push, or
        moved host parameters send a realtime tick, unless it would repeat the last tick word
        for word without moved parameters; else nothing. Only when something would go out
        does it ask whether the editor is showing and the host window at rest (reads of the
        window from the X server): if not, nothing goes out, and the moved parameters are
        held for the first push after. */
    StatePush timerTick()
    {
        if (!links.hasBrowser())
            return StatePush::skipped;

        const auto snapshot = links.takeSnapshot();
        const bool fullPushDue = Rule::fullPushDue (lastPushedState, snapshot) || pageConnected();
        const bool active = Rule::isActive (snapshot);
        const auto changed = mergeMoves (std::exchange (heldParameters, juce::var()), links.collectChangedParameters());

        // The tick after activity ends still goes out once, with the values fallen back to 0;
        // moved host parameters always reach the page. A tick that would say exactly what
        // the last one said (a lane queued for the next bar, a silent audition waiting) is
        // not sent: the page would only write the same values again.
        juce::String shown;
        if (!fullPushDue)
        {
            if (!active && !lastPushWasActive && changed.isVoid())
                return StatePush::nothing;
            shown = tickText (snapshot);
            if (changed.isVoid() && shown == lastTickText)
            {
                lastPushWasActive = active;
                return StatePush::nothing;
            }
        }

        if (!links.isShowing() || links.isResizing())
        {
            heldParameters = changed;
            return StatePush::skipped;
        }

        lastPushWasActive = active;
        if (fullPushDue)
        {
            pushHostState (changed);
            return StatePush::fullState;
        }
        lastTickText = std::move (shown);
        links.emitIfVisible (Rule::tickEventId(), Rule::tickPayload (snapshot, changed));
        return StatePush::realtimeTick;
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
        lastTickText.clear(); // the page's picture is the full push's now: the next tick goes out
        links.emitIfVisible (Rule::fullEventId(), Rule::fullPayload (snapshot, hostParams));
    }

    /** Emits the rule's tick event for a snapshot the timer has just taken; leaves the record
        of the last full push alone. Does nothing without a browser. */
    void pushRealtimeTick (const Snapshot& snapshot, const juce::var& hostParams)
    {
        if (!links.hasBrowser())
            return;
        lastTickText = tickText (snapshot);
        links.emitIfVisible (Rule::tickEventId(), Rule::tickPayload (snapshot, hostParams));
    }

    const Record& getLastPushedState() const noexcept { return lastPushedState; }
    bool getLastPushWasActive() const noexcept { return lastPushWasActive; }

private:
    // Host parameter moves held over a skipped tick, with newer moves of the same parameter
    // taking their place.
    static juce::var mergeMoves (juce::var older, const juce::var& newer)
    {
        auto* held = older.getDynamicObject();
        auto* moved = newer.getDynamicObject();
        if (held == nullptr || moved == nullptr)
            return newer.isVoid() ? older : newer;
        for (const auto& property : moved->getProperties())
            held->setProperty (property.name, property.value);
        return older;
    }

    // What a tick of `snapshot` shows the page, moved host parameters aside.
    static juce::String tickText (const Snapshot& snapshot)
    {
        return juce::JSON::toString (Rule::tickPayload (snapshot, {}), true);
    }

    // Whether a page opened an event connection since the last full push.
    bool pageConnected() const { return links.pageConnections && links.pageConnections() != connectionsAtLastPush; }

    Links links;
    size_t connectionsAtLastPush = 0;
    Record lastPushedState{};
    bool lastPushWasActive = false;
    juce::String lastTickText; // what the last tick showed, as JSON; empty after a full push
    juce::var heldParameters;  // moves collected while the window was hidden or being resized
};
} // namespace deze
