/*
 * Supplies the list of extra indexes for a catalog database and builds those a file does not have.
 * The list is a fixed part followed by entries registered at run time, which a mutex guards. The
 * check and the builder both walk that list and look each entry up by name, so an index counts as
 * present whatever its SQL says. The check uses a connection handed in; the builder opens and
 * closes its own.
 */
#include "suite/state/CatalogIndexes.h"

#include "suite/state/CatalogArchive.h"

#include <sqlite3.h>

#include <mutex>

namespace deze
{
namespace
{
std::mutex registeredIndexesMutex;

// Built on first use, so a registration made during static initialisation finds a live vector.
// Hold registeredIndexesMutex while using the reference.
std::vector<CatalogCacheIndex>& registeredIndexes()
{
    static std::vector<CatalogCacheIndex> indexes;
    return indexes;
}
} // namespace

std::vector<CatalogCacheIndex> catalogCacheIndexes()
{
    static const std::vector<CatalogCacheIndex> suiteIndexes{
        {"idx_sounds_product", "CREATE INDEX IF NOT EXISTS idx_sounds_product ON sounds (product_id);"},
        {"idx_sounds_bpm_order",
         "CREATE INDEX IF NOT EXISTS idx_sounds_bpm_order ON sounds ((CASE WHEN bpm > 0 THEN 0 ELSE 1 END), bpm);"},
        {"idx_sounds_bpm_desc", "CREATE INDEX IF NOT EXISTS idx_sounds_bpm_desc ON sounds (bpm DESC);"},
        {"idx_sounds_title_nocase",
         "CREATE INDEX IF NOT EXISTS idx_sounds_title_nocase ON sounds (title COLLATE NOCASE);"},
        {"idx_sounds_key_order",
         "CREATE INDEX IF NOT EXISTS idx_sounds_key_order ON sounds ((CASE WHEN key != '' THEN 0 "
         "ELSE 1 END), key, scale);"},
        {"idx_sounds_key_desc", "CREATE INDEX IF NOT EXISTS idx_sounds_key_desc ON sounds ((CASE WHEN key != '' THEN 0 "
                                "ELSE 1 END), key DESC, scale DESC);"},
    };
    auto indexes = suiteIndexes;
    // The registered entries are copied under the lock and the result is returned by value, so a
    // slow index build runs without the mutex and a registration meanwhile cannot disturb a
    // caller's loop.
    const std::lock_guard<std::mutex> lock (registeredIndexesMutex);
    indexes.insert (indexes.end(), registeredIndexes().begin(), registeredIndexes().end());
    return indexes;
}

void registerCatalogCacheIndex (CatalogCacheIndex index)
{
    const std::lock_guard<std::mutex> lock (registeredIndexesMutex);
    auto& indexes = registeredIndexes();
    for (const auto& known : indexes)
        if (juce::String (known.name) == index.name)
            return;
    indexes.push_back (index);
}

namespace
{
bool hasIndex (sqlite3* db, const char* name)
{
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2 (db, "SELECT 1 FROM sqlite_master WHERE type = 'index' AND name = ?;", -1, &statement,
                            nullptr) != SQLITE_OK)
    {
        sqlite3_finalize (statement);
        // A lookup that cannot be prepared answers "present", so neither caller starts a build
        // because of it.
        return true;
    }
    sqlite3_bind_text (statement, 1, name, -1, SQLITE_STATIC);
    const int rc = sqlite3_step (statement);
    sqlite3_finalize (statement);
    return rc != SQLITE_DONE; // a row, or an error that this check does not act on
}

int stopWhenAsked (void* context)
{
    const auto& shouldStop = *static_cast<const std::function<bool()>*> (context);
    return shouldStop && shouldStop() ? 1 : 0;
}
} // namespace

bool catalogLacksCacheIndexes (sqlite3* db)
{
    if (db == nullptr)
        return false;
    for (const auto& index : catalogCacheIndexes())
        if (!hasIndex (db, index.name))
            return true;
    return false;
}

bool addMissingCatalogIndexes (const juce::File& file, int busyTimeoutMs, const std::function<bool()>& shouldStop)
{
    if (file.getFullPathName().isEmpty() || !file.existsAsFile())
        return false;

    sqlite3* db = nullptr;
    if (sqlite3_open_v2 (file.getFullPathName().toRawUTF8(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX,
                         nullptr) != SQLITE_OK)
    {
        // SQLite can hand out a handle even when opening fails, so it is closed here too.
        sqlite3_close_v2 (db);
        return false;
    }
    hardenCatalogConnection (db);
    sqlite3_busy_timeout (db, busyTimeoutMs);
    sqlite3_exec (db, "PRAGMA temp_store = MEMORY;", nullptr, nullptr, nullptr);
    sqlite3_exec (db, "PRAGMA cache_size = -65536;", nullptr, nullptr, nullptr);
    // The handler keeps the address of the caller's function, so it has to be removed before this
    // method returns. A non-zero answer makes the running CREATE INDEX fail as interrupted.
    sqlite3_progress_handler (db, 1000, &stopWhenAsked, const_cast<std::function<bool()>*> (&shouldStop));

    bool all = true;
    for (const auto& index : catalogCacheIndexes())
    {
        if (hasIndex (db, index.name))
            continue;
        if (sqlite3_exec (db, index.sql, nullptr, nullptr, nullptr) != SQLITE_OK)
            all = false;
        // An interrupt ends just the current statement; asking again here keeps the loop from
        // starting the next index.
        if (shouldStop && shouldStop())
        {
            all = false;
            break;
        }
    }
    sqlite3_progress_handler (db, 0, nullptr, nullptr);
    sqlite3_close_v2 (db);
    return all;
}
} // namespace deze
