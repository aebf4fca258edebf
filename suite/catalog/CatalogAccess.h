#pragma once

// The catalog layer: how workers and the message thread take the catalog, and its status.

#include <juce_core/juce_core.h>

#include <mutex>

namespace deze
{
class SuiteState;

/** How long a query that reads a table of the catalog warm-up (the loop ids of the text
    search and seeded order, the generator's candidates, the products' tables) waits, without
    `catalogMutex`, for a warm-up that is still running; after it the query builds what it
    lacks itself. A query that ran its statements instead would hold the catalog for all of
    them (hundreds of milliseconds on a large catalog), so it waits for the whole warm-up: it
    ends on its own (its index step gives up after its busy timeout, a reopen or a close stops
    it), and the bound only guards against one that never does.
*/
constexpr int catalogWarmupWaitMs = 120000;

/** Locks `catalogMutex` for a catalog query on a worker thread. While `catalogStatus` waits
    for the mutex (the message thread's only wait on the catalog) workers give way, so that
    it waits for the query that holds the catalog and not for queries queued behind it: a
    worker takes the mutex only when it is free and nobody waits in `catalogStatus`, and
    otherwise sleeps 0.5 ms and looks again. Worker threads that hold none of the state's
    mutexes; blocks until the catalog is free.
*/
std::unique_lock<std::mutex> lockCatalogForWorker (SuiteState& state);

/** Locks `catalogMutex` for a query that reads the tables of the catalog warm-up: first waits,
    without the lock, for a warm-up that is still running (at most `catalogWarmupWaitMs`);
    then, when the catalog is closed and should be opened lazily, opens it, lets go of the
    lock while the warm-up of that open runs (the same wait) and locks again. Worker threads
    that hold none of the state's mutexes.
*/
std::unique_lock<std::mutex> lockCatalogAfterWarmup (SuiteState& state);

/** A snapshot of the catalog's readiness for the page. */
struct CatalogStatus
{
    bool isReady = false;
    bool isUpdating = false;
    int soundCount = 0;
    int packCount = 0;
    juce::String version;
    float progress = 0.0f;
    juce::String message;
};

/** The catalog's status, opening the database first when it is closed, no update runs and
    "catalog.db" is larger than 1 MiB. Locks `catalogMutex` itself: any thread that holds
    none of the state's mutexes; waits while a query holds the catalog.
*/
CatalogStatus catalogStatus (SuiteState& state);
} // namespace deze
