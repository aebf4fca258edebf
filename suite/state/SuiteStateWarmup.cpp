#include "suite/state/CatalogArchive.h"
#include "suite/state/CatalogIndexes.h"
#include "suite/state/SuiteState.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace deze
{
namespace
{
// How long the index step waits for a reading connection to let go of the file before its
// commit gives up (the next open tries again).
constexpr int indexBusyTimeoutMs = 5000;

struct BuilderRegistry
{
    std::mutex mutex;
    std::vector<SuiteState::CatalogWarmBuilder> builders;
};

BuilderRegistry& builderRegistry()
{
    static BuilderRegistry registry;
    return registry;
}

std::vector<SuiteState::CatalogWarmBuilder> registeredBuilders()
{
    auto& registry = builderRegistry();
    std::lock_guard<std::mutex> lock (registry.mutex);
    return registry.builders;
}

int stopWhenAsked (void* flag)
{
    return static_cast<std::atomic<bool>*> (flag)->load() ? 1 : 0;
}
} // namespace

void SuiteState::registerCatalogWarmBuilder (CatalogWarmBuilder builder)
{
    auto& registry = builderRegistry();
    std::lock_guard<std::mutex> lock (registry.mutex);
    registry.builders.push_back (std::move (builder));
}

void SuiteState::requestCatalogWarmup()
{
    ++catalogOpenCount;
    std::lock_guard<std::mutex> lock (warmupMutex);
    if (warmupStopping.load())
        return;
    warmupWanted = catalogOpenCount;
    warmupFile = catalogDbFile;
    warmupFacts = {hasInsTags, hasGenreTags, hasSoundGroup, catalogLoopCount};
    if (!warmupThread.joinable())
        warmupThread = std::thread ([this] { runCatalogWarmups(); });
    warmupChanged.notify_all();
}

bool SuiteState::waitForCatalogWarmup (int timeoutMs)
{
    std::unique_lock<std::mutex> lock (warmupMutex);
    const auto ended = [this] { return warmupDone >= warmupWanted || warmupStopping.load(); };
    if (ended())
        return true;
    ++warmupWaiters;
    const bool done = warmupChanged.wait_for (lock, std::chrono::milliseconds (timeoutMs), ended);
    --warmupWaiters;
    return done;
}

bool SuiteState::catalogWarmupPending() const
{
    std::lock_guard<std::mutex> lock (warmupMutex);
    return warmupDone < warmupWanted && !warmupStopping.load();
}

void SuiteState::stopCatalogWarmups()
{
    {
        std::lock_guard<std::mutex> lock (warmupMutex);
        warmupStopping.store (true);
        warmupChanged.notify_all();
    }
    if (warmupThread.joinable())
        warmupThread.join();
}

// The warm-up worker: one open at a time, the newest one asked for; an open that comes while
// one is warmed up is served next (the finished tables of the older one are dropped).
void SuiteState::runCatalogWarmups()
{
    for (;;)
    {
        std::uint64_t open = 0;
        juce::File file;
        CatalogOpenFacts facts;
        {
            std::unique_lock<std::mutex> lock (warmupMutex);
            warmupChanged.wait (lock, [this] { return warmupStopping.load() || warmupDone < warmupWanted; });
            if (warmupStopping.load())
                return;
            open = warmupWanted;
            file = warmupFile;
            facts = warmupFacts;
        }

        // Indexes first, so that the builders' statements and the queries after the
        // warm-up run on them.
        {
            sqlite3* db = nullptr;
            if (sqlite3_open_v2 (file.getFullPathName().toRawUTF8(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX,
                                 nullptr) == SQLITE_OK)
            {
                hardenCatalogConnection (db);
                const bool lacking = catalogLacksCacheIndexes (db, profile.productCatalogIndexes);
                sqlite3_close_v2 (db);
                db = nullptr;
                if (lacking)
                {
                    std::lock_guard<std::mutex> fileLock (catalogIndexMutex);
                    addMissingCatalogIndexes (
                        file, indexBusyTimeoutMs,
                        [this] { return warmupStopping.load() || catalogInstallWaiting.load(); },
                        profile.productCatalogIndexes);
                }
            }
            else
                sqlite3_close_v2 (db);
        }

        std::vector<CatalogWarmInstall> installs;
        sqlite3* db = nullptr;
        if (!warmupStopping.load() &&
            sqlite3_open_v2 (file.getFullPathName().toRawUTF8(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX,
                             nullptr) == SQLITE_OK)
        {
            hardenCatalogConnection (db);
            sqlite3_exec (db, "PRAGMA temp_store = MEMORY;", nullptr, nullptr, nullptr);
            sqlite3_exec (db, "PRAGMA mmap_size = 300000000;", nullptr, nullptr, nullptr);
            sqlite3_progress_handler (db, 1000, &stopWhenAsked, &warmupStopping);
            for (const auto& builder : registeredBuilders())
                if (auto install = builder (*this, db, facts))
                    installs.push_back (std::move (install));
        }
        sqlite3_close_v2 (db);

        // Only hand-overs under the lock: each install moves a finished table in. The warm-up
        // is marked done before the lock goes, so a query that finds it still pending under
        // the lock knows that none of its tables is installed yet.
        std::unique_lock<std::mutex> catalogLock (catalogMutex, std::defer_lock);
        if (!installs.empty() && !warmupStopping.load())
        {
            catalogLock.lock();
            if (catalogOpenCount == open && catalogDb != nullptr)
                for (auto& install : installs)
                    install (*this, catalogDb);
        }

        std::lock_guard<std::mutex> lock (warmupMutex);
        warmupDone = std::max (warmupDone, open);
        warmupChanged.notify_all();
    }
}
} // namespace deze
