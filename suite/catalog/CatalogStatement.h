#pragma once

// The catalog layer shared by every product's library: a prepared statement with bound values.

#include <juce_core/juce_core.h>

#include <sqlite3.h>

#include <vector>

namespace deze
{
/** A value bound to one "?" of a catalog statement: an integer or a text. */
struct SqlValue
{
    bool isInteger = false;
    juce::int64 integer = 0;
    juce::String text;

    static SqlValue ofInteger (juce::int64 v) { return {true, v, {}}; }
    static SqlValue ofText (const juce::String& v) { return {false, 0, v}; }
};

/** Ids written into a statement's text as a decimal list ("3,17,42"). Integers by type, so
    nothing a page sends reaches the text; not bound, so the number of ids is not limited by
    the engine's count of parameters.
*/
template <typename Integer> juce::String decimalList (const std::vector<Integer>& ids)
{
    juce::String list;
    list.preallocateBytes (ids.size() * 8);
    for (size_t i = 0; i < ids.size(); ++i)
        list << (i > 0 ? "," : "") << ids[i];
    return list;
}

/** A prepared catalog statement, finalized on every path out of its scope. The caller
    holds `catalogMutex` for the statement's whole life.
*/
class CatalogStatement
{
public:
    CatalogStatement (sqlite3* db, const juce::String& sql)
    {
        if (sqlite3_prepare_v2 (db, sql.toRawUTF8(), -1, &stmt, nullptr) != SQLITE_OK)
        {
            sqlite3_finalize (stmt);
            stmt = nullptr;
        }
    }
    ~CatalogStatement() { sqlite3_finalize (stmt); }

    CatalogStatement (const CatalogStatement&) = delete;
    CatalogStatement& operator= (const CatalogStatement&) = delete;

    explicit operator bool() const noexcept { return stmt != nullptr; }
    sqlite3_stmt* get() const noexcept { return stmt; }

    /** Binds the values to the placeholders 1, 2, ... in order (texts are copied). */
    void bind (const std::vector<SqlValue>& values)
    {
        int index = 1;
        for (const auto& v : values)
        {
            if (v.isInteger)
                sqlite3_bind_int64 (stmt, index++, v.integer);
            else
                sqlite3_bind_text (stmt, index++, v.text.toRawUTF8(), -1, SQLITE_TRANSIENT);
        }
    }

    bool step() { return sqlite3_step (stmt) == SQLITE_ROW; }

private:
    sqlite3_stmt* stmt = nullptr;
};
} // namespace deze
