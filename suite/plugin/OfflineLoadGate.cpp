#include "suite/plugin/OfflineLoadGate.h"

#include "suite/log/DiagnosticLog.h"

namespace deze
{
OfflineLoadGate::OfflineLoadGate (juce::String name, std::chrono::milliseconds waitBudget,
                                  std::chrono::milliseconds gapBetweenRenders)
    : productName (std::move (name))
    , budget (waitBudget)
    , renderGap (gapBetweenRenders)
    , budgetLeft (waitBudget)
{
}

void OfflineLoadGate::renderStarts()
{
    const std::lock_guard<std::mutex> lock (mutex);
    budgetLeft = budget;
}

void OfflineLoadGate::begin (int count)
{
    if (count <= 0)
        return;
    const std::lock_guard<std::mutex> lock (mutex);
    pending.fetch_add (count);
}

void OfflineLoadGate::end (int count)
{
    if (count <= 0)
        return;
    {
        const std::lock_guard<std::mutex> lock (mutex);
        const int left = std::max (0, pending.load() - count);
        pending.store (left);
        if (left > 0)
            return;
        budgetLeft = budget;
    }
    settled.notify_all();
}

bool OfflineLoadGate::waitForLoads()
{
    // Offline blocks follow one another without a pause; a pause longer than the gap since
    // the last block went on separates two renders. The time is taken as this block goes on.
    const auto ticksNow = [] { return std::chrono::steady_clock::now().time_since_epoch().count(); };
    const auto previous = lastBlockTicks.load();
    const bool newRender = previous != 0 && std::chrono::steady_clock::duration (ticksNow() - previous) > renderGap;
    struct GoesOn
    {
        std::atomic<std::chrono::steady_clock::rep>& last;
        decltype (ticksNow)& now;
        ~GoesOn() { last.store (now()); }
    } goesOn{lastBlockTicks, ticksNow};

    if (!busy())
        return true;

    std::unique_lock<std::mutex> lock (mutex);
    if (newRender)
        budgetLeft = budget;
    if (budgetLeft.count() <= 0)
        return pending.load() == 0;

    const auto start = std::chrono::steady_clock::now();
    const bool done = settled.wait_for (lock, budgetLeft, [this] { return pending.load() == 0; });
    if (done)
        return true;

    budgetLeft = std::chrono::milliseconds (0);
    const int left = pending.load();
    lock.unlock();
    const auto waited = std::chrono::duration_cast<std::chrono::seconds> (std::chrono::steady_clock::now() - start);
    logDiagnosticOnce (productName + ": an offline render waited " + juce::String ((int) waited.count()) +
                       " s for sounds still loading (" + juce::String (left) +
                       " load(s) under way) and goes on with what is loaded");
    return false;
}
} // namespace deze
