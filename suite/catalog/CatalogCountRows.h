#pragma once

// The catalog layer: a product's counts per pack, read by the catalog warm-up on its own
// connection (a scan of the sounds, off the catalog lock) and handed to the catalog connection
// as its temporary table, which the pack queries join.

#include <juce_core/juce_core.h>

#include <sqlite3.h>

#include <memory>
#include <vector>

namespace deze
{
class CatalogCountRows
{
public:
    ~CatalogCountRows();
    CatalogCountRows (const CatalogCountRows&) = delete;
    CatalogCountRows& operator= (const CatalogCountRows&) = delete;

    /** The rows of `selectSql` (two columns: pack id, count), their values kept as SQLite
        gave them. Nothing when the statement fails or is interrupted. Any thread; the caller
        serialises its use of `db`.
    */
    static std::shared_ptr<const CatalogCountRows> read (sqlite3* db, const juce::String& selectSql);

    /** Replaces the temporary table `table` of `db` (created "(product_id INTEGER PRIMARY KEY,
        cnt INTEGER)") with these rows, as "INSERT INTO temp.`table` SELECT ..." would have
        filled it; on a failure the table is left empty and false comes back. The caller holds
        `catalogMutex`. About a millisecond for a few thousand packs.
    */
    bool fillTemporaryTable (sqlite3* db, const char* table) const;

    size_t size() const noexcept { return values.size() / 2; }

private:
    CatalogCountRows() = default;
    std::vector<sqlite3_value*> values; // pack id, count, pack id, count, ...
};
} // namespace deze
