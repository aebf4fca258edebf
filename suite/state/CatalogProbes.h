#pragma once

#include <juce_core/juce_core.h>

#include <initializer_list>
#include <optional>
#include <utility>

struct sqlite3;
struct sqlite3_stmt;

namespace deze
{
/** A prepared statement of the catalog opener's counting steps, finalised on every path out
    of its scope. The caller holds `catalogMutex`.
*/
class CatalogProbeStatement
{
public:
    CatalogProbeStatement (sqlite3* db, const char* sql);
    ~CatalogProbeStatement();
    CatalogProbeStatement (const CatalogProbeStatement&) = delete;
    CatalogProbeStatement& operator= (const CatalogProbeStatement&) = delete;

    explicit operator bool() const noexcept { return stmt != nullptr; }
    sqlite3_stmt* get() const noexcept { return stmt; }

    /** Steps once: true while a row is there. */
    bool step();

private:
    sqlite3_stmt* stmt = nullptr;
};

/** Steps a listing pragma ("PRAGMA table_info(...)", "PRAGMA index_list(...)") and sets
    each flag whose name equals result column 1 of a row (case-sensitive). All flags are
    cleared first; a statement that cannot be prepared leaves them false. With
    `stopAtFirst`, stops at the first match. Returns the number of rows stepped.
*/
int probeCatalogNames (sqlite3* db, const char* pragma, std::initializer_list<std::pair<const char*, bool*>> wanted,
                       bool stopAtFirst);

/** The first column of the first row as a 32-bit integer (a larger value saturates), or
    nothing when the statement cannot be prepared, returns no row or is interrupted.
*/
std::optional<int> catalogCountOf (sqlite3* db, const char* sql);

/** The first two columns of the first row as 32-bit integers (larger values saturate);
    false, with both left untouched, when the statement cannot be prepared, returns no row
    or is interrupted.
*/
bool catalogTwoCountsOf (sqlite3* db, const char* sql, int& first, int& second);

/** A number of the version document as a count: 0 for anything that is not a positive
    number; text, fractions and absurd sizes are read the way a 32-bit count can hold them.
*/
int catalogCountFromVersion (const juce::var& value);
} // namespace deze
