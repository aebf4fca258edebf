#include "suite/plugin/OfflineLoadGate.h"

#include "suite/log/DiagnosticLog.h"

namespace deze
{
OfflineLoadGate::OfflineLoadGate (juce::String name, std::chrono::milliseconds stallTime,
                                  std::chrono::milliseconds gapBetweenRenders)
    : productName (std::move (name))
    , stallLimit (stallTime)
    , renderGap (gapBetweenRenders)
{
}

OfflineLoadGate::Ticks OfflineLoadGate::ticksNow() noexcept
{
    return std::chrono::steady_clock::now().time_since_epoch().count();
}

void OfflineLoadGate::progressed() noexcept
{
    lastProgressTicks.store (ticksNow());
}

void OfflineLoadGate::renderStarts()
{
    const std::lock_guard<std::mutex> lock (mutex);
    stalled = false;
    renderBeganTicks = ticksNow();
}

void OfflineLoadGate::begin (int count)
{
    if (count <= 0)
        return;
    const std::lock_guard<std::mutex> lock (mutex);
    pending.fetch_add (count);
    progressed();
}

void OfflineLoadGate::end (int count)
{
    if (count <= 0)
        return;
    {
        const std::lock_guard<std::mutex> lock (mutex);
        const int left = std::max (0, pending.load() - count);
        pending.store (left);
        progressed();
        if (left > 0)
            return;
        stalled = false;
    }
    settled.notify_all();
}

bool OfflineLoadGate::waitForLoads()
{
    // Offline blocks follow one another without a pause; a pause longer than the gap since
    // the last block went on separates two renders. The time is taken as this block goes on.
    const auto previous = lastBlockTicks.load();
    const bool newRender = previous == 0 || std::chrono::steady_clock::duration (ticksNow() - previous) > renderGap;
    struct GoesOn
    {
        std::atomic<Ticks>& last;
        ~GoesOn() { last.store (ticksNow()); }
    } goesOn{lastBlockTicks};

    if (!busy())
        return true;

    std::unique_lock<std::mutex> lock (mutex);
    if (newRender)
    {
        stalled = false;
        renderBeganTicks = ticksNow();
    }
    // Given up on already, and nothing has moved on since: this render plays on.
    if (stalled && lastProgressTicks.load() == progressAtStall)
        return pending.load() == 0;
    stalled = false;

    const auto start = std::chrono::steady_clock::now();
    for (;;)
    {
        // Quiet since the work last moved on, or since this render began when that is later.
        const auto quiet =
            std::chrono::steady_clock::duration (ticksNow() - std::max (lastProgressTicks.load(), renderBeganTicks));
        if (quiet >= stallLimit)
            break;
        if (settled.wait_for (lock, stallLimit - quiet, [this] { return pending.load() == 0; }))
            return true;
    }

    stalled = true;
    progressAtStall = lastProgressTicks.load();
    const int left = pending.load();
    lock.unlock();
    const auto waited = std::chrono::duration_cast<std::chrono::seconds> (std::chrono::steady_clock::now() - start);
    const auto limit = std::chrono::duration_cast<std::chrono::seconds> (stallLimit);
    logDiagnosticOnce (productName + ": an offline render waited " + juce::String ((int) waited.count()) +
                       " s for sounds still loading (" + juce::String (left) +
                       " load(s) under way, none moving on for " + juce::String ((int) limit.count()) +
                       " s) and goes on with what is loaded");
    if (onStall)
        onStall();
    return false;
}
} // namespace deze
