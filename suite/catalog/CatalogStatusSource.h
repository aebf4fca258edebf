#pragma once

#include "suite/state/SuiteState.h"

#include <mutex>

namespace deze
{
/** Builds a product's catalog statuses for the message thread without ever waiting for the
    catalog.

    Searches, lookups and generators hold `catalogMutex` for their whole run, which can be
    seconds. When the mutex is free, a snapshot takes it, opens a present catalog file of more
    than 1 MiB lazily when no update runs (this one wait, for the opening and counting,
    happens once per process), reads the product's fields with `readFields` and remembers
    them under a small lock of its own. When the mutex is busy it answers at once from that
    copy (at first the product's starting status). Either way the update's flag, progress and
    text are read live (they have their own guards).

    `Status` is the product's plain status struct; it has `isUpdating`, `progress` and
    `message` besides the fields `readFields` fills.
*/
template <typename Status> class CatalogStatusSource
{
public:
    /** Copies the product's catalog fields from the state; called with `catalogMutex` held. */
    using ReadFields = void (*) (const SuiteState& state, Status& status);

    CatalogStatusSource (SuiteState& s, ReadFields read, const Status& starting)
        : state (s)
        , readFields (read)
        , last (starting)
    {
    }

    /** Any thread that holds none of the state's mutexes; never blocks on `catalogMutex`
        (it may open the catalog when it gets it). `isFinal`, when given, is set to whether the
        answer says what holds: false when the catalog was busy and the copy answered says
        "not ready" (the starting status, or a copy from before a catalog was opened), so a
        caller asks again rather than report that there is none.
    */
    Status snapshot (bool* isFinal = nullptr)
    {
        Status status;
        std::unique_lock<std::mutex> catalog (state.catalogMutex, std::try_to_lock);
        if (catalog.owns_lock())
        {
            if (state.shouldOpenCatalogLazily())
                state.openCatalogDatabase();
            readFields (state, status);
            catalog.unlock();

            std::lock_guard<std::mutex> lock (lastMutex);
            last = status;
            if (isFinal != nullptr)
                *isFinal = true;
        }
        else
        {
            std::lock_guard<std::mutex> lock (lastMutex);
            status = last;
            if (isFinal != nullptr)
                *isFinal = status.isReady;
        }

        status.isUpdating = state.updating.load();
        status.progress = state.updateProgress.load();
        status.message = state.getUpdateStatus();
        return status;
    }

private:
    SuiteState& state;
    const ReadFields readFields;
    std::mutex lastMutex; // guards `last` only; taken after `catalogMutex` is released
    Status last;
};
} // namespace deze
