/*
 * Opens a second, read-only handle on the file behind the state's connection, only while the
 * warm-up is pending, and closes it with the owning object.
 */
#include "suite/catalog/CatalogReadConnection.h"

#include "suite/state/CatalogArchive.h"
#include "suite/state/SuiteState.h"

#include <sqlite3.h>

namespace deze
{
std::unique_ptr<CatalogReadConnection> CatalogReadConnection::openDuringWarmup (SuiteState& state)
{
    if (state.catalogDb == nullptr || !state.catalogWarmupPending())
        return nullptr;

    const char* const path = sqlite3_db_filename (state.catalogDb, "main");
    // An in-memory or temporary database has no file name to open.
    if (path == nullptr || *path == 0)
        return nullptr;

    sqlite3* db = nullptr;
    if (sqlite3_open_v2 (path, &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX, nullptr) != SQLITE_OK)
    {
        // A failed open can still return a handle that needs closing; null is ignored.
        sqlite3_close_v2 (db);
        return nullptr;
    }
    hardenCatalogConnection (db);
    sqlite3_exec (db, "PRAGMA temp_store = MEMORY;", nullptr, nullptr, nullptr);
    sqlite3_busy_timeout (db, 2000);
    return std::unique_ptr<CatalogReadConnection> (new CatalogReadConnection (db));
}

CatalogReadConnection::~CatalogReadConnection()
{
    sqlite3_close_v2 (db);
}
} // namespace deze
