#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace deze
{
/** Lets a host's offline render wait for the sounds an instance is still loading in the
    background (a project's reload, a decode for a new rate), so a bounce that starts right
    after a project was opened holds every sound the project names.

    Work is counted in when it is handed to a worker (`begin`, before the call that started it
    returns) and out when it ends, loaded or not (`end`); while it runs it says it has moved
    on (`progressed`, at each piece of its work). An offline block calls `waitForLoads` first
    thing: it returns at once when nothing is under way; otherwise it waits on a condition
    variable until the count reaches zero, for as long as the work keeps moving on. Only when
    none of it has moved on for `stallLimit` (30 s by default; counted from the render's start
    at the earliest) does the render give up: its
    blocks play what is there, the reason is logged once and `onStall` (when set) runs once,
    so the product can say which of its sounds is missing. The render does not wait again
    until the work moves on again. A new render starts afresh: one that begins after the
    instance is prepared again (`renderStarts`, from prepareToPlay), or whose first block comes
    more than `renderGap` after the last offline block. Real-time blocks never call it.

    Thread-safe. `begin`, `end` take the mutex briefly and never wait for a block; `progressed`
    is one atomic store. */
class OfflineLoadGate
{
public:
    explicit OfflineLoadGate (juce::String productName,
                              std::chrono::milliseconds stallLimit = std::chrono::milliseconds (30000),
                              std::chrono::milliseconds renderGap = std::chrono::milliseconds (1000));

    /** Counts `count` pieces of work in. Any thread. */
    void begin (int count = 1);

    /** Counts `count` pieces of work out and wakes a waiting block when none is left. Any
        thread; a count below zero is held at zero. */
    void end (int count = 1);

    /** Work under way has moved on (a block decoded, a piece resampled or measured). Any
        thread; lock-free, never waits. */
    void progressed() noexcept;

    /** Counts one piece of work out when it goes out of scope, however the work ends. */
    struct EndWhenDone
    {
        OfflineLoadGate& gate;
        ~EndWhenDone() { gate.end(); }
    };

    /** Whether work is under way. Any thread; lock-free. */
    bool busy() const noexcept { return pending.load() > 0; }

    /** A render may begin: the next wait starts afresh. prepareToPlay (a host prepares before
        it bounces); any thread but the audio thread. */
    void renderStarts();

    /** Blocks until no work is under way, or until the work under way has not moved on for
        the stall limit. True when nothing is under way on return. Only from a block the host
        renders offline: it waits on a mutex and a condition variable, and on a stall logs
        (file I/O) and runs `onStall`. */
    bool waitForLoads();

    /** Run on the offline block's thread once per stall the render gives up on, after the
        log line. Set once, before the first offline block (the owner's constructor). */
    std::function<void()> onStall;

private:
    using Ticks = std::chrono::steady_clock::rep;
    static Ticks ticksNow() noexcept;

    const juce::String productName;
    const std::chrono::milliseconds stallLimit;
    const std::chrono::milliseconds renderGap;
    std::atomic<int> pending{0};
    std::mutex mutex;
    std::condition_variable settled;
    // When work last began, ended or moved on.
    std::atomic<Ticks> lastProgressTicks{0};
    // This render gave up on the work as it stood at `progressAtStall`: it waits again only
    // once the work has moved on since. Under the mutex.
    bool stalled = false;
    Ticks progressAtStall = 0;
    // When this render began (its prepare, or its first block): a render waits the whole
    // stall limit for work that was already quiet. Under the mutex.
    Ticks renderBeganTicks = 0;
    // When the last offline block asked (steady clock ticks; 0 before the first). Offline
    // blocks only.
    std::atomic<Ticks> lastBlockTicks{0};
};
} // namespace deze
