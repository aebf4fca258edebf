#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace deze
{
/** Lets a host's offline render wait for the sounds an instance is still loading in the
    background (a project's reload, a decode for a new rate), so a bounce that starts right
    after a project was opened holds every sound the project names.

    Work is counted in when it is handed to a worker (`begin`, before the call that started it
    returns) and out when it ends, loaded or not (`end`). An offline block calls
    `waitForLoads` first thing: it returns at once when nothing is under way; otherwise it
    waits on a condition variable until the count reaches zero. Waiting has one budget per
    render (30 s by default): once that is spent, the render's blocks play what is there, and
    the reason is logged once. A new render gets the budget again: one that begins after the
    instance is prepared again (`renderStarts`, from prepareToPlay), or whose first block
    comes more than `renderGap` after the last offline block. So does everything once the
    work under way has ended. Real-time blocks never call it.

    Thread-safe. `begin` and `end` take the mutex briefly and never wait for a block. */
class OfflineLoadGate
{
public:
    explicit OfflineLoadGate (juce::String productName,
                              std::chrono::milliseconds budget = std::chrono::milliseconds (30000),
                              std::chrono::milliseconds renderGap = std::chrono::milliseconds (1000));

    /** Counts `count` pieces of work in. Any thread. */
    void begin (int count = 1);

    /** Counts `count` pieces of work out and wakes a waiting block when none is left. Any
        thread; a count below zero is held at zero. */
    void end (int count = 1);

    /** Counts one piece of work out when it goes out of scope, however the work ends. */
    struct EndWhenDone
    {
        OfflineLoadGate& gate;
        ~EndWhenDone() { gate.end(); }
    };

    /** Whether work is under way. Any thread; lock-free. */
    bool busy() const noexcept { return pending.load() > 0; }

    /** A render may begin: the next wait has the whole budget again. prepareToPlay (a host
        prepares before it bounces); any thread but the audio thread. */
    void renderStarts();

    /** Blocks until no work is under way or this render's budget is spent. True when
        nothing is under way on return. Only from a block the host renders offline: it waits
        on a mutex and a condition variable, and logs (file I/O) when the budget runs out. */
    bool waitForLoads();

private:
    const juce::String productName;
    const std::chrono::milliseconds budget;
    const std::chrono::milliseconds renderGap;
    std::atomic<int> pending{0};
    std::mutex mutex;
    std::condition_variable settled;
    // The time this render may still wait; refilled when the count reaches zero or a render
    // starts. Under the mutex.
    std::chrono::milliseconds budgetLeft;
    // When the last offline block asked (steady clock ticks; 0 before the first). Offline
    // blocks only.
    std::atomic<std::chrono::steady_clock::rep> lastBlockTicks{0};
};
} // namespace deze
