/*
 * Answers catalog listings from memory instead of running their SQL each time. One build pass lets
 * SQLite evaluate the conditions, text columns and sort orders, and stores the results by row
 * number, with rows in ascending id order. A listing is then checked for whether the table can
 * answer it, filtered to row numbers, and sorted only as far as its page needs. The table is
 * shared as const through a per-connection cache, so a listing can be worked out without the
 * catalog's mutex and kept only if the same table is still installed afterwards.
 */
#include "suite/catalog/CatalogConditionTable.h"

#include "suite/catalog/CatalogAccess.h"
#include "suite/catalog/CatalogConnectionCache.h"
#include "suite/catalog/CatalogTextIndex.h"

#include <algorithm>
#include <limits>
#include <unordered_map>

namespace deze
{
// These texts are both the ORDER BY clauses and the keys orderOf looks up, so a table must have
// been built with exactly the same text. Equal downloads are scattered by a hash of the id: ids 1,
// 2 and 3 give 31153, 62306 and 27923, so they list as 3, 1, 2. The closing id settles equal
// hashes.
const char* const popularOrderSql = "s.downloads DESC, ((s.id * 2654435761) & 65535) ASC, s.id DESC";
const char* const packPopularOrderSql = "s.downloads DESC, s.title COLLATE NOCASE ASC, s.id ASC";
const char* const newestOrderSql = "s.id DESC";
const char* const alphaOrderSql = "s.title COLLATE NOCASE ASC, s.id ASC";

namespace
{
// Ids beyond this are not held (the table would be sparse); such a catalog keeps its statements.
constexpr juce::int64 maximumRowId = juce::int64 (1) << 24;
// Fills the slot of a row without a product. An ordinary product id never equals it, just as NULL
// equals nothing in SQL.
constexpr juce::int64 nullProductId = std::numeric_limits<juce::int64>::min();
// SQLite's default limit on a LIKE pattern's length: a longer one fails the statement.
constexpr size_t maximumLikePatternBytes = 50000;

// Whether a condition's value makes a WHERE clause hold: NULL and zero do not. Nothing for a
// text or a blob, whose truth the table does not model.
std::optional<bool> truthOf (sqlite3_stmt* statement, int column)
{
    switch (sqlite3_column_type (statement, column))
    {
        case SQLITE_NULL:
            return false;
        case SQLITE_INTEGER:
            return sqlite3_column_int64 (statement, column) != 0;
        case SQLITE_FLOAT:
            return sqlite3_column_double (statement, column) != 0.0;
        default:
            return std::nullopt;
    }
}

// Binds the values in condition order because the conditions stand in the SELECT list in that
// order: conditions with one and two values fill the first, then the second and third
// placeholders.
void bindAll (CatalogStatement& statement, const std::vector<CatalogCondition>& conditions)
{
    std::vector<SqlValue> values;
    for (const auto& condition : conditions)
        values.insert (values.end(), condition.values.begin(), condition.values.end());
    statement.bind (values);
}
} // namespace

// The values belong to the key because the same SQL bound to other values holds for other rows.
// The type mark keeps the integer 5 ("i5") apart from the text "5" ("t5").
std::string CatalogCondition::key() const
{
    std::string text (sql.toStdString());
    for (const auto& value : values)
    {
        // A separator no SQL text holds, a type mark, then the value.
        text += '\x1f';
        text += value.isInteger ? 'i' : 't';
        text += value.isInteger ? std::to_string (value.integer) : value.text.toStdString();
    }
    return text;
}

// Row r means the same sound in ids, productIds, holds, likeValues and ranks, so each step must
// add exactly one entry per row. A condition the table cannot model gives null; an odd product id
// or text value only marks its column as not comparable, which leaves other selections usable.
std::shared_ptr<const CatalogConditionTable> CatalogConditionTable::read (sqlite3* db,
                                                                          const CatalogConditionTableSpec& spec)
{
    std::shared_ptr<CatalogConditionTable> table (new CatalogConditionTable());
    table->universeSql = spec.universe;

    // The reading loop depends on this layout: id in column 0, product id in 1, conditions from 2,
    // text columns after them. With three conditions the first text column is 5.
    juce::String columns ("s.id, s.product_id");
    for (const auto& condition : spec.conditions)
        columns << ", (" << condition.sql << ")";
    for (const auto& column : spec.likeColumns)
        columns << ", " << column;
    const auto where = " FROM " + spec.from + " WHERE (" + spec.universe + ")";

    // Ascending ids are relied on twice: ids.back() must be the largest when rowOfId is sized, and
    // select walks an ascending id list alongside them.
    CatalogStatement rows (db, "SELECT " + columns + where + " ORDER BY s.id;");
    if (!rows)
        return nullptr;
    bindAll (rows, spec.conditions);

    const auto count = spec.conditions.size();
    std::vector<std::vector<std::uint8_t>> holds (count);
    const auto textCount = spec.likeColumns.size();
    std::vector<CatalogLikeColumnReader> readers (textCount);
    table->likeValues.resize (textCount);
    table->likeColumnsComparable.assign (textCount, true);
    int rc = SQLITE_ERROR;
    while ((rc = sqlite3_step (rows.get())) == SQLITE_ROW)
    {
        if (sqlite3_column_type (rows.get(), 0) != SQLITE_INTEGER)
            return nullptr;
        const auto id = sqlite3_column_int64 (rows.get(), 0);
        // Ids index rowOfId directly, so a negative one would have no slot.
        if (id < 0 || id >= maximumRowId)
            return nullptr;
        table->ids.push_back (id);

        switch (sqlite3_column_type (rows.get(), 1))
        {
            case SQLITE_NULL:
                table->productIds.push_back (nullProductId);
                break;
            case SQLITE_INTEGER:
                table->productIds.push_back (sqlite3_column_int64 (rows.get(), 1));
                break;
            // The slot is still filled to keep row numbers aligned; answers() then refuses any
            // selection by product.
            default:
                table->productIds.push_back (nullProductId);
                table->productIdsComparable = false;
        }

        for (size_t c = 0; c < count; ++c)
        {
            const auto truth = truthOf (rows.get(), static_cast<int> (c) + 2);
            // holds has no third state, so one undecidable value gives up the whole table.
            if (!truth)
                return nullptr;
            holds[c].push_back (*truth ? 1 : 0);
        }
        for (size_t t = 0; t < textCount; ++t)
        {
            // A negative value number never matches in select. It is stored even when the read
            // fails, so that the column stays as long as ids.
            std::int32_t value = -1;
            if (!readers[t].read (rows.get(), static_cast<int> (2 + count + t), value))
                table->likeColumnsComparable[t] = false;
            table->likeValues[t].push_back (value);
        }
    }
    // The loop also ends on an error; only SQLITE_DONE proves that the rows were read to the end.
    if (rc != SQLITE_DONE)
        return nullptr;

    for (size_t c = 0; c < count; ++c)
    {
        // When two conditions share a key, the first one's index stays in the map.
        table->conditionsByKey.emplace (spec.conditions[c].key(), c);
        table->holds.push_back (std::move (holds[c]));
    }
    for (size_t t = 0; t < textCount; ++t)
    {
        table->likeColumnsByText.emplace (spec.likeColumns[t].toStdString(), t);
        table->likeColumns.push_back (readers[t].finish());
    }

    // Each order's places, as SQLite sorts the same rows.
    std::vector<std::int32_t> rowOfId (table->ids.empty() ? 0 : static_cast<size_t> (table->ids.back()) + 1, -1);
    // Ids 3, 7 and 9 give ten slots: slot 3 holds row 0, slot 7 row 1, slot 9 row 2, and the
    // others -1.
    for (size_t r = 0; r < table->ids.size(); ++r)
        rowOfId[static_cast<size_t> (table->ids[r])] = static_cast<std::int32_t> (r);
    for (const auto& order : spec.orders)
    {
        CatalogStatement ordered (db, "SELECT s.id" + where + " ORDER BY " + order + ";");
        if (!ordered)
            return nullptr;
        // The inverse of the sorted list: the place of each row, not the row at each place. If
        // rows 0, 1, 2 have ids 3, 7, 9 and sort as 9, 3, 7, rank becomes 1, 2, 0, and comparing
        // two rows takes two lookups.
        std::vector<std::uint32_t> rank (table->ids.size(), 0);
        std::uint32_t place = 0;
        while ((rc = sqlite3_step (ordered.get())) == SQLITE_ROW)
        {
            const auto id = sqlite3_column_int64 (ordered.get(), 0);
            // An id the first statement did not return means the two statements saw different
            // rows, so the table is given up.
            if (id < 0 || id >= static_cast<juce::int64> (rowOfId.size()) || rowOfId[static_cast<size_t> (id)] < 0)
                return nullptr;
            rank[static_cast<size_t> (rowOfId[static_cast<size_t> (id)])] = place++;
        }
        // Too few places would leave some row at the initial rank 0, tied with the true first row.
        if (rc != SQLITE_DONE || place != table->ids.size())
            return nullptr;
        table->ordersByText.emplace (order.toStdString(), table->ranks.size());
        table->ranks.push_back (std::move (rank));
    }
    return table;
}

// The index found here goes into Selection::conditions and is valid only for this table.
std::optional<size_t> CatalogConditionTable::conditionIndex (const CatalogCondition& condition) const
{
    if (const auto it = conditionsByKey.find (condition.key()); it != conditionsByKey.end())
        return it->second;
    return std::nullopt;
}

std::optional<size_t> CatalogConditionTable::orderIndex (const juce::String& orderSql) const
{
    if (const auto it = ordersByText.find (orderSql.toStdString()); it != ordersByText.end())
        return it->second;
    return std::nullopt;
}

// Finds a column even when it is marked as not comparable; answers() is what refuses it.
std::optional<size_t> CatalogConditionTable::likeColumnIndex (const juce::String& columnSql) const
{
    if (const auto it = likeColumnsByText.find (columnSql.toStdString()); it != likeColumnsByText.end())
        return it->second;
    return std::nullopt;
}

// Has to be true before select runs, because select indexes the text columns unchecked. Condition
// indexes are not tested here, so they must come from conditionIndex of this same table.
bool CatalogConditionTable::answers (const Selection& selection) const
{
    for (const auto& like : selection.likes)
    {
        // SQLite leaves operations on text with an embedded NUL undefined, so such a pattern is
        // not imitated here.
        if (like.pattern.size() > maximumLikePatternBytes || like.pattern.find ('\0') != std::string::npos)
            return false;
        for (const auto column : like.columns)
            if (column >= likeColumns.size() || !likeColumnsComparable[column])
                return false;
    }
    return !selection.productId.has_value() || productIdsComparable;
}

// The product, every condition and every LIKE test must hold, while within one LIKE test a single
// matching column is enough. Returns row numbers rather than ids, because ranks and seeded keys
// are indexed by row.
std::vector<std::uint32_t> CatalogConditionTable::select (const Selection& selection) const
{
    std::vector<const std::vector<std::uint8_t>*> tests;
    for (const auto c : selection.conditions)
        tests.push_back (&holds[c]);

    // Each LIKE test is worked out once per distinct value of its columns.
    struct MarkedColumn
    {
        // Holds a value number per row; marks is indexed by that number, not by the row.
        const std::vector<std::int32_t>* values;
        std::vector<std::uint8_t> marks;
    };
    std::vector<std::vector<MarkedColumn>> likeTests;
    for (const auto& like : selection.likes)
    {
        auto& marked = likeTests.emplace_back();
        for (const auto column : like.columns)
        {
            auto& m = marked.emplace_back (MarkedColumn{&likeValues[column], {}});
            markCatalogValuesLike (likeColumns[column], like.pattern, 0, m.marks);
        }
    }
    const auto likeHolds = [] (const std::vector<MarkedColumn>& columns, size_t r)
    {
        for (const auto& column : columns)
            if (const auto value = (*column.values)[r]; value >= 0 && column.marks[static_cast<size_t> (value)] != 0)
                return true;
        return false;
    };

    std::vector<std::uint32_t> rows;
    const auto consider = [&] (size_t r)
    {
        if (selection.productId.has_value() && productIds[r] != *selection.productId)
            return;
        for (const auto* test : tests)
            if ((*test)[r] == 0)
                return;
        for (const auto& like : likeTests)
            if (!likeHolds (like, r))
                return;
        rows.push_back (static_cast<std::uint32_t> (r));
    };

    if (selection.onlyIds != nullptr)
    {
        // Both lists ascend: one walk through the two.
        size_t r = 0;
        // With ids 2, 5, 8 and a list of 5, 6, 8, the walk takes row 1 for 5, moves on to row 2
        // for 6 without a match, then takes row 2 for 8. A match does not advance r, so a repeated
        // id would add its row twice: the list must hold distinct ids.
        for (const auto id : *selection.onlyIds)
        {
            while (r < ids.size() && ids[r] < id)
                ++r;
            if (r == ids.size())
                break;
            if (ids[r] == id)
                consider (r);
        }
        return rows;
    }
    for (size_t r = 0; r < ids.size(); ++r)
        consider (r);
    return rows;
}

namespace
{
// Sorts the first `offset` + `limit` rows by `before` and returns the ids of those from `offset`.
template <typename Before>
std::vector<juce::int64> pageOf (std::vector<std::uint32_t>& rows, const std::vector<juce::int64>& ids,
                                 juce::int64 offset, int limit, Before before)
{
    std::vector<juce::int64> page;
    // Besides giving an empty page, this keeps `end` positive and within the rows for the iterator
    // arithmetic below.
    if (offset < 0 || limit <= 0 || offset >= static_cast<juce::int64> (rows.size()))
        return page;
    // The last page is cut short: 25 rows with offset 20 and limit 10 end at 25 and give five ids.
    const auto end = std::min<juce::int64> (static_cast<juce::int64> (rows.size()), offset + limit);
    // partial_sort is not stable, so `before` must leave no ties; otherwise neighbouring pages
    // could repeat or miss a row.
    std::partial_sort (rows.begin(), rows.begin() + end, rows.end(), before);
    for (auto i = offset; i < end; ++i)
        page.push_back (ids[rows[static_cast<size_t> (i)]]);
    return page;
}
} // namespace

std::vector<juce::int64> CatalogConditionTable::pageInOrder (std::vector<std::uint32_t> rows, size_t order,
                                                             juce::int64 offset, int limit) const
{
    // Ranks within one order are distinct, which gives pageOf the tie-free comparison it needs.
    const auto& rank = ranks[order];
    return pageOf (rows, ids, offset, limit, [&rank] (std::uint32_t a, std::uint32_t b) { return rank[a] < rank[b]; });
}

std::vector<juce::int64> CatalogConditionTable::pageInSeededOrder (std::vector<std::uint32_t> rows, juce::int64 seed,
                                                                   std::optional<size_t> tieOrder, juce::int64 offset,
                                                                   int limit) const
{
    // The key as SQLite computes it in 64-bit integers: no overflow for ids below 2^24 and
    // seeds up to 2^62.
    std::vector<std::uint32_t> keys (ids.size(), 0);
    // Keys are indexed by row number and filled only for the selected rows. With seed 0, id 1
    // gives 511936, and id 2 gives 2207030490, masked to 59546842, then 546665. Keys stay below
    // 1000003, so different ids can share one and a tie-break is needed.
    for (const auto r : rows)
        keys[r] = static_cast<std::uint32_t> (((ids[r] * 1103515245 + seed) & 2147483647) % 1000003);
    const auto* tie = tieOrder ? &ranks[*tieOrder] : nullptr;
    return pageOf (rows, ids, offset, limit,
                   [&] (std::uint32_t a, std::uint32_t b)
                   {
                       if (keys[a] != keys[b])
                           return keys[a] < keys[b];
                       // Without a tie order the row number decides, which is the same as
                       // ascending id.
                       return tie != nullptr ? (*tie)[a] < (*tie)[b] : a < b;
                   });
}

namespace
{
// The slot a connection's cache keeps. Replacing the pointer in it leaves the old table alive for
// queries that already hold a copy.
struct InstalledTable
{
    std::shared_ptr<const CatalogConditionTable> table;
};
} // namespace

// Null without a connection as well as when no table is installed.
std::shared_ptr<const CatalogConditionTable> catalogConditionTableOf (sqlite3* db)
{
    auto* installed = db != nullptr ? connectionCache<InstalledTable> (db, "deze_condition_table") : nullptr;
    return installed != nullptr ? installed->table : nullptr;
}

// A null table empties the slot, after which catalogTableQuery declines when given what
// catalogConditionTableOf returns.
void installCatalogConditionTable (sqlite3* db, std::shared_ptr<const CatalogConditionTable> table)
{
    if (auto* installed = connectionCache<InstalledTable> (db, "deze_condition_table"))
        installed->table = std::move (table);
}

// SQLite may return the rows of an IN list in any order, so they are collected by id and then
// handed out in the order of `ids`. `columns` must begin with the id, which is read from column 0
// as the map key. An id without a row is skipped, so `out` can grow by fewer entries than were
// asked for.
bool readRowsInOrder (sqlite3* db, const juce::String& columns, const std::vector<juce::int64>& ids,
                      const std::function<juce::var (sqlite3_stmt*)>& make, std::vector<juce::var>& out)
{
    if (ids.empty())
        return true;
    CatalogStatement rows (db, "SELECT " + columns + " FROM sounds s WHERE s.id IN (" + decimalList (ids) + ");");
    if (!rows)
        return false;
    std::unordered_map<juce::int64, juce::var> found;
    while (rows.step())
        found[sqlite3_column_int64 (rows.get(), 0)] = make (rows.get());
    // Each value is moved out of the map, so `ids` must not repeat an id.
    for (const auto id : ids)
        if (const auto it = found.find (id); it != found.end())
            out.push_back (std::move (it->second));
    return true;
}

namespace
{
// An unrecognised sort falls through to the popular order, the only one that differs within a
// pack. Nothing comes back when the table was built without the order's text.
std::optional<size_t> orderOf (const CatalogConditionTable& table, const CatalogListing& listing)
{
    const auto& sort = listing.sort;
    const auto* text = sort == "newest"                                      ? newestOrderSql
                       : (sort == "alpha" || sort == "az" || sort == "name") ? alphaOrderSql
                       : listing.withinPack                                  ? packPopularOrderSql
                                                                             : popularOrderSql;
    return table.orderIndex (text);
}

// These sorts are computed from the seed, so they need no stored order in the table.
bool isSeeded (const CatalogListing& listing)
{
    return listing.sort == "random" || listing.sort == "shuffle";
}
} // namespace

// Settles in advance all that listFromTable takes for granted, including that the sort's order
// exists. It looks up the text index through the connection, so it belongs before the lock is
// released; the result shares ownership of the table.
std::optional<CatalogTableQuery> catalogTableQuery (std::shared_ptr<const CatalogConditionTable> table, sqlite3* db,
                                                    CatalogConditionTable::Selection selection,
                                                    const CatalogListing& listing)
{
    if (table == nullptr || !table->answers (selection) ||
        (isSeeded (listing) ? !CatalogConditionTable::seedInRange (listing.seed) : !orderOf (*table, listing)))
        return std::nullopt;
    CatalogTableQuery query{std::move (table), nullptr, std::move (selection), listing};
    // A caller's id list is dropped, as the query could outlive it; listFromTable sets its own
    // from the text matches.
    query.selection.onlyIds = nullptr;
    if (listing.matchExpression.isNotEmpty())
    {
        query.textIndex = catalogTextIndexOf (db);
        // Declining here keeps a listing from being answered without its text filter.
        if (query.textIndex == nullptr || !query.textIndex->answers (listing.matchExpression))
            return std::nullopt;
    }
    return query;
}

// Works from the query alone, without the database, which lets listOffTheLock call it unlocked.
CatalogTablePage listFromTable (const CatalogTableQuery& query)
{
    const auto& table = *query.table;
    auto selection = query.selection;
    std::vector<juce::int64> matches;
    if (query.textIndex != nullptr)
    {
        // The ids are used in the order they are reported, and select needs them ascending.
        query.textIndex->forEachMatch (query.listing.matchExpression, false,
                                       [&] (const TextMatch& m) { matches.push_back (m.id); });
        // With no matches the pointer is still set, so select returns no rows instead of
        // considering the whole table.
        selection.onlyIds = &matches;
    }

    const auto& listing = query.listing;
    auto rows = table.select (selection);
    CatalogTablePage page;
    // Counted before paging, so it covers the matches outside this page too.
    page.total = static_cast<int> (rows.size());
    if (isSeeded (listing))
        page.ids =
            table.pageInSeededOrder (std::move (rows), listing.seed, std::nullopt, listing.offset, listing.limit);
    else
        page.ids = table.pageInOrder (std::move (rows), *orderOf (table, listing), listing.offset, listing.limit);
    return page;
}

// Expects `lock` to be held on entry and returns with it held again, also when it returns nothing.
std::optional<CatalogTablePage> listOffTheLock (SuiteState& state, std::unique_lock<std::mutex>& lock,
                                                const CatalogTableQuery& query)
{
    lock.unlock();
    auto page = listFromTable (query);
    lock = lockCatalogForWorker (state);
    // The catalog may have been closed or given another table while unlocked, which makes the page
    // stale. Comparing pointers is enough: the query still owns its table, so a new one cannot
    // reuse that address.
    if (state.catalogDb == nullptr || catalogConditionTableOf (state.catalogDb) != query.table)
        return std::nullopt;
    return page;
}
} // namespace deze
