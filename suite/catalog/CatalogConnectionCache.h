#pragma once

// The catalog layer: tables a product's queries keep with one open catalog connection.

#include <sqlite3.h>

#include <memory>
#include <mutex>
#include <unordered_map>

namespace deze
{
/** What a catalog query keeps about one open catalog connection (tables read once from the
    read-only catalog): a `T` made on first use and destroyed when SQLite closes the
    connection, so a later connection at the same address starts with a new one.

    The `T` is owned by an SQL function registered on the connection under `ownerName` (never
    called; its destructor frees the `T`). Returns nullptr when that registration fails.
    Worker threads; the caller holds `catalogMutex` while it makes and uses the `T`. Takes
    a mutex of its own briefly (also on the thread that closes the connection).
*/
template <typename T> T* connectionCache (sqlite3* db, const char* ownerName)
{
    struct Holder
    {
        sqlite3* db;
        T value;
    };
    struct Store
    {
        std::mutex mutex;
        std::unordered_map<sqlite3*, Holder*> holders;
    };
    static Store store;

    {
        std::lock_guard<std::mutex> lock (store.mutex);
        if (const auto it = store.holders.find (db); it != store.holders.end())
            return &it->second->value;
    }

    const auto neverCalled = [] (sqlite3_context* context, int, sqlite3_value**) { sqlite3_result_null (context); };
    const auto destroy = [] (void* pointer)
    {
        auto* holder = static_cast<Holder*> (pointer);
        {
            std::lock_guard<std::mutex> lock (store.mutex);
            if (const auto it = store.holders.find (holder->db); it != store.holders.end() && it->second == holder)
                store.holders.erase (it);
        }
        delete holder;
    };

    auto* holder = new Holder{db, T{}};
    // SQLite calls `destroy` itself when the registration fails.
    if (sqlite3_create_function_v2 (db, ownerName, 0, SQLITE_UTF8, holder, +neverCalled, nullptr, nullptr, +destroy) !=
        SQLITE_OK)
        return nullptr;

    std::lock_guard<std::mutex> lock (store.mutex);
    store.holders[db] = holder;
    return &holder->value;
}
} // namespace deze
