#pragma once

// The catalog layer: a read-only connection of one search's own, on which a search runs its
// statements while the catalog warm-up still builds the tables it reads, outside the catalog
// lock.

#include <memory>

struct sqlite3;

namespace deze
{
class SuiteState;

/** A read-only connection on the catalog file that the state's connection reads, owned by one
    search and closed when it goes. While the warm-up of an opening runs (seconds on a large
    catalog), a search has none of the warm-up's tables and runs its plain statements, which
    can take hundreds of milliseconds; on a connection of its own it runs them without
    `catalogMutex`, so it holds the catalog only while it plans, and neither it nor the
    warm-up waits for the other.

    The catalog is a read-only cache that an update replaces whole, by a rename made under
    `catalogMutex`: a connection opened under the lock opens the file the state's connection
    reads, and keeps reading that file through its open descriptor if an update replaces it
    meanwhile, so a search answers from one catalog, never a mix of two.
*/
class CatalogReadConnection
{
public:
    /** Opens a connection of the caller's own when the state's connection is open and the
        warm-up of its opening has yet to finish (`catalogWarmupPending`); nothing otherwise,
        or when the file cannot be opened. The connection is set up as the state's is
        (hardened, temporary tables in memory, the same busy timeout for the warm-up's short
        index commits), without its memory map: a new map would cost a page fault on the
        first touch of every page. The caller holds `catalogMutex`, and may let go of it once
        this returns; it adds any SQL function its statements call. Worker threads.
    */
    static std::unique_ptr<CatalogReadConnection> openDuringWarmup (SuiteState& state);

    ~CatalogReadConnection();

    CatalogReadConnection (const CatalogReadConnection&) = delete;
    CatalogReadConnection& operator= (const CatalogReadConnection&) = delete;

    sqlite3* get() const noexcept { return db; }

private:
    explicit CatalogReadConnection (sqlite3* connection)
        : db (connection)
    {
    }

    sqlite3* db = nullptr;
};
} // namespace deze
