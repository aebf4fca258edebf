#pragma once

#include <juce_core/juce_core.h>

#include <functional>

struct sqlite3;

namespace deze
{
/** An index the local catalog copy is given when the downloaded file lacks it. The catalog
    is a cache that an update replaces whole, so adding indexes to it loses nothing; without
    them a pack's page walks the downloads index and every sort by tempo, title or key scans
    and sorts all sounds.
*/
struct CatalogCacheIndex
{
    const char* name;
    const char* sql; // CREATE INDEX IF NOT EXISTS ...
};

/** The indexes every product's catalog copy gets: the pack id, and the orders of the sound
    sorts (each written as the sort's ORDER BY terms, so that SQLite walks it instead of
    sorting); then those the module's product libraries registered. Any thread.
*/
std::vector<CatalogCacheIndex> catalogCacheIndexes();

/** Adds an index of a product's own queries to `catalogCacheIndexes` for the rest of the
    module's life (a product library registers its indexes when it is loaded); a name that is
    already listed is not added again. The texts must live as long as the module. Any thread.
*/
void registerCatalogCacheIndex (CatalogCacheIndex index);

/** Whether the open catalog lacks one of `catalogCacheIndexes` (a look into sqlite_master;
    a statement that fails counts as nothing lacking). Any thread; the caller serialises its
    use of `db`.
*/
bool catalogLacksCacheIndexes (sqlite3* db);

/** Opens `file` read-write (hardened, waiting up to `busyTimeoutMs` for readers of other
    connections) and creates the missing indexes, each in a transaction of its own, so one
    that the schema cannot take (a column missing) leaves the others. `shouldStop` is asked
    while SQLite works and interrupts it. Returns whether every index exists afterwards.
    Any thread; never takes `catalogMutex` (other connections keep reading meanwhile).
*/
bool addMissingCatalogIndexes (const juce::File& file, int busyTimeoutMs, const std::function<bool()>& shouldStop);
} // namespace deze
