/*
 * Copies a two-column result out of one connection and replays it into a temporary table on
 * another. The reader owns each copied value until destruction, so the rows outlive their
 * statement and connection. Filling only binds those values, so it can be repeated.
 */
#include "suite/catalog/CatalogCountRows.h"

#include "suite/catalog/CatalogStatement.h"

namespace deze
{
CatalogCountRows::~CatalogCountRows()
{
    for (auto* value : values)
        sqlite3_value_free (value);
}

std::shared_ptr<const CatalogCountRows> CatalogCountRows::read (sqlite3* db, const juce::String& selectSql)
{
    std::shared_ptr<CatalogCountRows> rows (new CatalogCountRows());
    CatalogStatement statement (db, selectSql);
    if (!statement || sqlite3_column_count (statement.get()) != 2)
        return nullptr;
    int rc = SQLITE_ERROR;
    while ((rc = sqlite3_step (statement.get())) == SQLITE_ROW)
        for (int column = 0; column < 2; ++column)
        {
            // A column's value lasts only until the next step, so an owned duplicate is kept, with
            // its type unchanged.
            auto* value = sqlite3_value_dup (sqlite3_column_value (statement.get(), column));
            if (value == nullptr)
                return nullptr;
            rows->values.push_back (value);
        }
    // An interrupt or error ends the loop too; the partial rows are then dropped and freed.
    return rc == SQLITE_DONE ? rows : nullptr;
}

bool CatalogCountRows::fillTemporaryTable (sqlite3* db, const char* table) const
{
    const auto run = [db] (const juce::String& sql)
    { return sqlite3_exec (db, sql.toRawUTF8(), nullptr, nullptr, nullptr) == SQLITE_OK; };
    const juce::String name ("temp." + juce::String (table));
    // The result is ignored because a table left behind makes the CREATE fail.
    run ("DROP TABLE IF EXISTS " + name + ";");
    if (!run ("CREATE TEMP TABLE " + juce::String (table) + " (product_id INTEGER PRIMARY KEY, cnt INTEGER);"))
        return false;

    // One transaction of the temp store: all rows or none, as the one INSERT ... SELECT.
    bool filled = run ("SAVEPOINT deze_count_rows;");
    {
        CatalogStatement insert (db, "INSERT INTO " + name + " VALUES (?, ?);");
        filled = filled && static_cast<bool> (insert);
        // Six values give i = 0, 2, 4, hence three rows; none leaves the table empty.
        for (size_t i = 0; filled && i + 1 < values.size(); i += 2)
        {
            sqlite3_bind_value (insert.get(), 1, values[i]);
            sqlite3_bind_value (insert.get(), 2, values[i + 1]);
            // A repeated integer pack id breaks the primary key and stops the loop.
            filled = sqlite3_step (insert.get()) == SQLITE_DONE;
            sqlite3_reset (insert.get());
        }
    }
    if (!filled)
    {
        // ROLLBACK TO undoes the inserts but leaves the savepoint open, so RELEASE must follow.
        run ("ROLLBACK TO deze_count_rows;");
        run ("RELEASE deze_count_rows;");
        return false;
    }
    return run ("RELEASE deze_count_rows;");
}
} // namespace deze
