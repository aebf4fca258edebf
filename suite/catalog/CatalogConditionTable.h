#pragma once

// The catalog layer: a product's browsable sounds held in memory with the conditions its
// page filters by and the orders it lists in, each worked out by SQLite once per row when the
// catalog warm-up reads the table (off the catalog lock), so that a browse, a filter or a
// category picks its page from memory instead of testing LIKE patterns on every row while it
// holds the catalog. Conditions are known by their SQL text and bound values: a request whose
// conditions are all in the table is answered from it with the rows, order and total of its
// statement; any other goes to the statement.

#include "suite/catalog/CatalogLikeColumn.h"
#include "suite/catalog/CatalogStatement.h"
#include "suite/state/SuiteState.h"

#include <juce_core/juce_core.h>

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace deze
{
class CatalogTextIndex;

/** The orders the one-shot searches of the products list their sounds in (ORDER BY texts
    over the alias `s`), besides the seeded one: the most downloaded first (with a fixed
    spread of equal counts), within a pack the most downloaded first by title, the newest
    first, and by title.
*/
extern const char* const popularOrderSql;
extern const char* const packPopularOrderSql;
extern const char* const newestOrderSql;
extern const char* const alphaOrderSql;

/** A condition of a catalog statement over the alias `s` of `sounds`: its text and the values
    it binds, in order.
*/
struct CatalogCondition
{
    juce::String sql;
    std::vector<SqlValue> values;

    /** The text by which the table knows the condition: its SQL and its values. */
    std::string key() const;
};

/** What a product's table holds: the rows of `sounds s` where `universe` holds, the
    conditions to work out for each, and the orders (ORDER BY texts) to rank them in.
*/
struct CatalogConditionTableSpec
{
    juce::String universe;
    juce::String from{"sounds s"};
    std::vector<CatalogCondition> conditions;
    std::vector<juce::String> orders;
    // Text columns (SQL over `s`) kept as their distinct values, so that free-text LIKE
    // patterns over them are tested per distinct value instead of per row.
    std::vector<juce::String> likeColumns;
};

class CatalogConditionTable
{
public:
    /** Reads the rows of `spec` from `db` (one statement for the ids, pack ids and conditions,
        one per order). Nothing when a statement fails or is interrupted, or an id is not an
        integer in 0..2^24. Any thread; the caller serialises its use of `db` (a catalog
        warm-up runs it on a connection of its own, off the catalog lock). Functions the
        conditions call must be registered on `db`.
    */
    static std::shared_ptr<const CatalogConditionTable> read (sqlite3* db, const CatalogConditionTableSpec& spec);

    /** The universe the table was read for: a query uses it only when its own is the same. */
    const juce::String& universe() const noexcept { return universeSql; }
    size_t size() const noexcept { return ids.size(); }

    /** The index of a condition of the table, or nothing. Any thread. */
    std::optional<size_t> conditionIndex (const CatalogCondition& condition) const;
    /** The index of an order of the table, or nothing. Any thread. */
    std::optional<size_t> orderIndex (const juce::String& orderSql) const;

    /** The index of a text column of the table, or nothing. Any thread. */
    std::optional<size_t> likeColumnIndex (const juce::String& columnSql) const;

    /** "(c1 LIKE pattern OR c2 LIKE pattern ...)" over text columns of the table, without an
        ESCAPE: holds when any of the columns' values matches (NULL matches nothing). */
    struct LikeTest
    {
        std::vector<size_t> columns;
        std::string pattern; // UTF-8, as bound
    };

    /** What a query asks of the rows. */
    struct Selection
    {
        std::vector<size_t> conditions;                    // all hold
        std::vector<LikeTest> likes;                       // all hold
        std::optional<juce::int64> productId;              // "s.product_id = ?" with this value
        const std::vector<juce::int64>* onlyIds = nullptr; // ascending: the row's id is one of them
    };

    /** Whether the table can test `selection` (a product id needs the pack ids all integers
        or NULL; a LIKE test a pattern SQLite accepts, on columns that held no blob).
    */
    bool answers (const Selection& selection) const;

    /** The rows (indexes, ascending id) that satisfy `selection`. Any thread. */
    std::vector<std::uint32_t> select (const Selection& selection) const;

    /** The ids of `rows` from `offset`, at most `limit` of them, in the order `order`. */
    std::vector<juce::int64> pageInOrder (std::vector<std::uint32_t> rows, size_t order, juce::int64 offset,
                                          int limit) const;

    /** The same in the seeded order "(((s.id * 1103515245 + seed) & 2147483647) % 1000003)",
        ties by `tieOrder` when given, else by ascending id. `seed` must lie in 0..2^62 (the
        product then stays in SQLite's integer range).
    */
    std::vector<juce::int64> pageInSeededOrder (std::vector<std::uint32_t> rows, juce::int64 seed,
                                                std::optional<size_t> tieOrder, juce::int64 offset, int limit) const;

    /** The seeds `pageInSeededOrder` takes. */
    static bool seedInRange (juce::int64 seed) noexcept { return seed >= 0 && seed <= (juce::int64 (1) << 62); }

private:
    CatalogConditionTable() = default;

    juce::String universeSql;
    std::vector<juce::int64> ids;        // ascending
    std::vector<juce::int64> productIds; // NULL: the smallest int64 (equal to no bound id)
    bool productIdsComparable = true;    // no pack id is a real, a text or a blob
    std::unordered_map<std::string, size_t> conditionsByKey;
    std::vector<std::vector<std::uint8_t>> holds; // per condition, per row: 1 when it holds
    std::unordered_map<std::string, size_t> ordersByText;
    std::vector<std::vector<std::uint32_t>> ranks; // per order, per row: its place
    std::unordered_map<std::string, size_t> likeColumnsByText;
    std::vector<CatalogLikeColumn> likeColumns;
    std::vector<std::vector<std::int32_t>> likeValues; // per text column, per row: its value, -1 for NULL
    std::vector<bool> likeColumnsComparable;           // per text column: no blob among its values
};

/** A one-shot listing's total and the ids of its page, in order. */
struct CatalogTablePage
{
    int total = 0;
    std::vector<juce::int64> ids;
};

/** What a one-shot listing asks besides its conditions: its full-text match expression
    (empty: none), its sort ("newest"; "alpha", "az" or "name"; "random" or "shuffle" seeded
    with `seed`, ties by id; anything else the popular order, within a pack when
    `withinPack`), and its page.
*/
struct CatalogListing
{
    juce::String matchExpression;
    juce::String sort;
    bool withinPack = false;
    juce::int64 seed = 0;
    juce::int64 offset = 0;
    int limit = 0;
};

/** A listing the table answers: the table, the full-text index in memory its text is matched
    in, the rows' conditions and the listing. Holds what it reads, so that it can be answered
    without the catalog lock.
*/
struct CatalogTableQuery
{
    std::shared_ptr<const CatalogConditionTable> table;
    std::shared_ptr<const CatalogTextIndex> textIndex;
    CatalogConditionTable::Selection selection; // without `onlyIds` (the text's matches)
    CatalogListing listing;
};

/** `table` with `selection` and `listing` as a query, the text index taken from the connection
    `db`; nothing when the table cannot answer it (a product id it cannot compare, a match
    expression the full-text index in memory does not answer, a seed outside `seedInRange`, an
    order it does not hold). The caller holds `catalogMutex`.
*/
std::optional<CatalogTableQuery> catalogTableQuery (std::shared_ptr<const CatalogConditionTable> table, sqlite3* db,
                                                    CatalogConditionTable::Selection selection,
                                                    const CatalogListing& listing);

/** The total and page of `query`, as the listing's statement gives them. Any thread, no lock
    needed (the query holds what it reads).
*/
CatalogTablePage listFromTable (const CatalogTableQuery& query);

/** Answers `query` with `lock` (on `state.catalogMutex`) let go, then takes the lock again:
    nothing when the connection or its table changed meanwhile (an update swapped the
    catalog), in which case the caller runs its statements. Worker threads.
*/
std::optional<CatalogTablePage> listOffTheLock (SuiteState& state, std::unique_lock<std::mutex>& lock,
                                                const CatalogTableQuery& query);

/** The table installed on the catalog connection `db` (by a warm-up), or nullptr. The caller
    holds `catalogMutex`; the table stays usable after it lets go.
*/
std::shared_ptr<const CatalogConditionTable> catalogConditionTableOf (sqlite3* db);

/** Installs `table` on the connection `db` (kept until it closes). The caller holds
    `catalogMutex`.
*/
void installCatalogConditionTable (sqlite3* db, std::shared_ptr<const CatalogConditionTable> table);

/** The rows of `ids` (a page's, no id twice) read with "SELECT `columns` FROM sounds s WHERE
    s.id IN (...)", each made into a value by `make`, in the order of `ids` (an id not in the
    catalog is left out). False when the statement cannot be prepared. The caller holds
    `catalogMutex`.
*/
bool readRowsInOrder (sqlite3* db, const juce::String& columns, const std::vector<juce::int64>& ids,
                      const std::function<juce::var (sqlite3_stmt*)>& make, std::vector<juce::var>& out);
} // namespace deze
