/*
 * Shares the catalog's mutex between blocking status calls and polling workers. A counter common
 * to all states tells workers to keep sleeping while a status call waits, and queries that need
 * warmed-up tables do their long wait before taking the lock.
 */
#include "suite/catalog/CatalogAccess.h"

#include "suite/state/SuiteState.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace deze
{
namespace
{
// Callers of `catalogStatus` waiting for the catalog (any state of the module).
std::atomic<int> statusWaiters{0};
} // namespace

std::unique_lock<std::mutex> lockCatalogForWorker (SuiteState& state)
{
    std::unique_lock<std::mutex> lock (state.catalogMutex, std::defer_lock);
    while (statusWaiters.load() > 0 || !lock.try_lock())
        std::this_thread::sleep_for (std::chrono::microseconds (500));
    return lock;
}

std::unique_lock<std::mutex> lockCatalogAfterWarmup (SuiteState& state)
{
    state.waitForCatalogWarmup (catalogWarmupWaitMs);
    auto lock = lockCatalogForWorker (state);
    if (state.shouldOpenCatalogLazily())
    {
        state.openCatalogDatabase();
        lock.unlock();
        state.waitForCatalogWarmup (catalogWarmupWaitMs);
        lock = lockCatalogForWorker (state);
    }
    return lock;
}

CatalogStatus catalogStatus (SuiteState& state)
{
    CatalogStatus status;
    {
        ++statusWaiters;
        std::lock_guard<std::mutex> lock (state.catalogMutex);
        // The count drops once the lock is held: from here the held mutex itself makes the
        // workers' try_lock fail.
        --statusWaiters;
        if (state.shouldOpenCatalogLazily())
            state.openCatalogDatabase();

        const auto& profile = state.getProfile();
        status.isReady = state.catalogDb != nullptr;
        // A count of 0 shows the profile's fallback number instead.
        status.soundCount = state.catalogLoopCount > 0 ? state.catalogLoopCount : profile.fallbackLoopCount;
        status.packCount = state.catalogLoopPackCount > 0 ? state.catalogLoopPackCount : profile.fallbackLoopPackCount;
        status.version = state.catalogVersion;
    }
    // Read after the mutex is released, so these can be newer than the counts above.
    status.isUpdating = state.updating.load();
    status.progress = state.updateProgress.load();
    status.message = state.getUpdateStatus();
    return status;
}
} // namespace deze
