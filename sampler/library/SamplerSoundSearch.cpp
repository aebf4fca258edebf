/*
 * Answers a search for tonal one-shots in three stages: the arguments are normalised into a query,
 * the query is planned into SQL with its bound values, and the rows become sound objects in one
 * reply. Under the catalog lock, queryTonalOneShots picks one of three routes: a private
 * connection during the warm-up, a page of ids from the table in memory, or the planned statements
 * on the shared connection. The settings are read before that lock is taken, and the catalog is
 * tested again after any step that lets the lock go.
 */
#include "sampler/library/SamplerSoundSearch.h"

#include "sampler/library/SamplerBrowseTable.h"
#include "sampler/library/SamplerCatalog.h"
#include "sampler/library/SamplerSearchFilters.h"
#include "sampler/library/SamplerSoundObject.h"
#include "suite/catalog/CatalogAccess.h"
#include "suite/catalog/CatalogConditionTable.h"
#include "suite/catalog/CatalogReadConnection.h"
#include "suite/catalog/CatalogTextIndex.h"
#include "suite/plugin/RequestValues.h"
#include "suite/state/SuiteState.h"

#include <sqlite3.h>

#include <cmath>
#include <limits>

namespace deze::sampler
{
namespace
{
constexpr int maximumLimit = 200;
// A longer id list is still searched, but orderSql then ignores the request's order, which keeps
// the CASE expression bounded.
constexpr size_t maximumRequestOrderIds = 200;

bool isNumber (const juce::var& v)
{
    // Numeric texts and booleans do not count, so a limit sent as "20" reads as 0.
    return v.isInt() || v.isInt64() || v.isDouble();
}

int integerOf (const juce::var& v)
{
    return isNumber (v) ? varToInt (v) : 0;
}

juce::int64 integer64Of (const juce::var& v)
{
    // Casting a double outside the int64 range is undefined in C++, so NaN and infinities become 0
    // and large values are clamped before the cast.
    if (v.isDouble())
    {
        const double d = static_cast<double> (v);
        if (!std::isfinite (d))
            return 0;
        // 2^63 is the first double past the range.
        if (d >= 9223372036854775807.0)
            return std::numeric_limits<juce::int64>::max();
        if (d <= -9223372036854775807.0)
            return std::numeric_limits<juce::int64>::min();
        return static_cast<juce::int64> (d);
    }
    return v.isInt() || v.isInt64() ? static_cast<juce::int64> (v) : 0;
}

juce::String textOf (const juce::DynamicObject* args, std::initializer_list<const char*> keys,
                     const juce::String& fallback)
{
    // The fallback replaces only a missing value: one that is found is used even when trimming
    // leaves it empty.
    if (const auto value = firstPresent (args, keys))
        return value->toString().trim();
    return fallback;
}

juce::var errorReply (const juce::String& message)
{
    return makeObject ({{"success", false}, {"error", message}});
}

juce::String joinedIds (const std::vector<juce::int64>& ids)
{
    juce::String list;
    list.preallocateBytes (ids.size() * 8);
    // The ids are integers, so they can go into the SQL as text without quoting or binding.
    for (size_t i = 0; i < ids.size(); ++i)
        list << (i > 0 ? "," : "") << ids[i];
    return list;
}

juce::String orderSql (const TonalSearchQuery& q, juce::int64 seed)
{
    if ((q.sort == "recent" || q.sort == "preserve") && q.ids.has_value() && !q.ids->empty() &&
        q.ids->size() <= maximumRequestOrderIds)
    {
        // Ids 42 and 7 give "CASE s.id WHEN 42 THEN 0 WHEN 7 THEN 1 ELSE 999999 END ASC", which
        // returns the rows in the order requested. For a repeated id the first WHEN counts.
        juce::String order ("CASE s.id");
        for (size_t i = 0; i < q.ids->size(); ++i)
            order << " WHEN " << (*q.ids)[i] << " THEN " << static_cast<int> (i);
        return order + " ELSE 999999 END ASC";
    }
    if (q.seededSort())
        return seededOrderSql (seed);
    if (q.sort == "newest")
        return newestOrderSql;
    if (q.sort == "alpha" || q.sort == "az" || q.sort == "name")
        return alphaOrderSql;
    return q.packId > 0 ? packPopularOrderSql : popularOrderSql;
}

// The warm-up reads the full-text index into memory for the searches of words as a person
// types them.
const bool textIndexWarmupRegistered = []
{
    // Runs during static initialisation; the bool exists only to give the call a place at
    // namespace scope.
    registerCatalogTextIndexWarmup (&countSamplerCatalog);
    return true;
}();

juce::var reply (int total, const TonalSearchQuery& q, bool withSeededFlag, juce::Array<juce::var> sounds)
{
    // Taken before sounds is moved into the result below.
    const auto count = sounds.size();
    // With 121 sounds and a limit of 60 there are 3 pages; page 2 has more, as 60 + 60 < 121, and
    // page 3 with its one sound does not. The limit must be at least 1, as readTonalSearchQuery
    // ensures, or the division fails.
    auto result = makeObject ({{"success", true},
                               {"total", total},
                               {"totalCount", total},
                               {"page", q.page},
                               {"limit", q.limit},
                               {"pages", static_cast<int> (std::ceil (static_cast<double> (total) / q.limit))},
                               {"hasMore", q.offset() + count < total}});
    if (withSeededFlag)
        result.getDynamicObject()->setProperty ("seededSortApplied", q.seededSort());
    result.getDynamicObject()->setProperty ("sounds", std::move (sounds));
    return result;
}
} // namespace

TonalSearchQuery readTonalSearchQuery (const juce::var& args)
{
    const auto* a = args.getDynamicObject();
    TonalSearchQuery q;
    q.text = textOf (a, {"query", "q", "search"}, {});
    q.instrumentCategory = textOf (a, {"instrumentCat", "category"}, "all");
    q.mood = textOf (a, {"mood"}, "all");
    const auto style = textOf (a, {"style"}, {});
    q.genre = style.isNotEmpty() ? style : textOf (a, {"genre"}, "all");
    q.key = textOf (a, {"key"}, "all");
    q.sort = textOf (a, {"sort"}, "popular").toLowerCase();

    // Zero, a negative or a non-number falls through to "pack_id". If that is not above 0 either,
    // the plan applies no pack filter.
    q.packId = integerOf (valueOr (a, "packId"));
    if (q.packId <= 0)
        q.packId = integerOf (valueOr (a, "pack_id"));
    q.page = std::max (1, integerOf (valueOr (a, "page", 1)));
    // The default of 60 serves a missing limit only; one that is no number reads as 0 and is
    // raised to 1.
    q.limit = juce::jlimit (1, maximumLimit, integerOf (valueOr (a, "limit", 60)));
    q.seed = integer64Of (valueOr (a, "seed"));

    if (const auto* ids = valueOr (a, "ids").getArray())
    {
        // Created before the values are filtered, so an array without a usable id stays distinct
        // from no array: the first gives an empty reply, the second an unrestricted search.
        q.ids.emplace();
        q.ids->reserve (static_cast<size_t> (ids->size()));
        for (const auto& id : *ids)
            if (const auto value = integer64Of (id); value > 0)
                q.ids->push_back (value);
    }
    return q;
}

TonalSearchPlan planTonalSearch (const SuiteState& state, const TonalSearchQuery& q, juce::int64 seed,
                                 bool fromTextIndex)
{
    TonalSearchPlan plan;
    // A text can lose all its tokens here; the search then takes the plain path as if no text had
    // been given.
    const auto fts = q.text.isNotEmpty() ? sanitizeFtsTokens (q.text) : juce::String();
    plan.fullText = fts.isNotEmpty();
    // Words as a person types them, common word beginnings: tested from the full-text index in
    // memory on the rows the other conditions select, before the filters' LIKE tests; its value
    // is the first bound, as the join's. A rarer word is found faster through the join.
    const bool indexed =
        plan.fullText && fromTextIndex && !q.ids.has_value() && catalogTextIsCommon (state.catalogDb, fts);

    juce::StringArray clauses;
    clauses.add ("(" + tonalOneShotWhere (state) + ")");
    // Must come before the filter clauses: the match text is bound first, so its placeholder has
    // to be the first in the statement.
    if (indexed)
        clauses.add ("deze_text_match(?, s.id) = 1");
    if (q.ids.has_value())
        clauses.add ("s.id IN (" + joinedIds (*q.ids) + ")");
    TonalFilterClauses filters;
    appendTonalFilterClauses (state, q.instrumentCategory, q.mood, q.key, q.genre, filters);
    clauses.addArray (filters.clauses);
    if (q.packId > 0)
        clauses.add ("s.product_id = ?");
    const auto where = clauses.joinIntoString (" AND ");

    // Placeholders are bound by position, so this order mirrors the SQL: match text, filter texts,
    // pack id. A new clause with a "?" needs its value at the matching place.
    if (plan.fullText)
        plan.values.push_back (SqlValue::ofText (fts));
    for (const auto& text : filters.textParams)
        plan.values.push_back (SqlValue::ofText (text));
    if (q.packId > 0)
        plan.values.push_back (SqlValue::ofInteger (q.packId));

    // Seed, limit and offset are numbers and are written straight into the text; page 3 with a
    // limit of 60 gives OFFSET 120.
    const auto tail = " ORDER BY " + orderSql (q, seed) + " LIMIT " + juce::String (q.limit) + " OFFSET " +
                      juce::String (q.offset()) + ";";
    const auto columns = samplerSoundSelectColumns (state);
    if (plan.fullText)
    {
        // The full-text index leads the join: SQLite walks its matches and finds each sound
        // by id, and the window count gives the total in the same pass.
        const juce::String from (indexed ? "FROM sounds s WHERE "
                                         : "FROM sounds_fts CROSS JOIN sounds s ON sounds_fts.rowid = s.id WHERE "
                                           "sounds_fts MATCH ? AND ");
        // SQLite evaluates the window count before LIMIT, so each row carries the total of all
        // matches, as column 15 after the 15 sound columns.
        plan.rowsSql = "SELECT " + columns + ", COUNT(*) OVER() " + from + where + tail;
        plan.countSql = "SELECT COUNT(*) " + from + where + ";";
    }
    else
    {
        plan.countSql = "SELECT COUNT(*) FROM sounds s WHERE " + where + ";";
        plan.rowsSql = "SELECT " + columns + " FROM sounds s WHERE " + where + tail;
    }
    return plan;
}

bool samplerCatalogReady (SuiteState& state)
{
    if (state.shouldOpenCatalogLazily())
        state.openCatalogDatabase();
    return state.catalogDb != nullptr;
}

namespace
{
// The search by its planned statements on `db`. The caller holds `catalogMutex`, or `db` is
// its own.
juce::var searchByStatements (sqlite3* db, const TonalSearchPlan& plan, const TonalSearchQuery& q,
                              const SoundObjectContext& context)
{
    // A statement that cannot be prepared is reported with the engine's text, not answered
    // as an empty page.
    const auto count = [&] (int& total)
    {
        // False means only that the statement could not be prepared; a step without a row leaves
        // total as it was.
        CatalogStatement statement (db, plan.countSql);
        if (!statement)
            return false;
        statement.bind (plan.values);
        if (statement.step())
            total = sqlite3_column_int (statement.get(), 0);
        return true;
    };

    int total = 0;
    juce::Array<juce::var> sounds;
    // The plain path needs its total from a statement of its own; a full-text search gets it with
    // its rows.
    if (!plan.fullText && !count (total))
        return errorReply (juce::String::fromUTF8 (sqlite3_errmsg (db)));

    CatalogStatement rows (db, plan.rowsSql);
    if (!rows)
        return errorReply (juce::String::fromUTF8 (sqlite3_errmsg (db)));
    // The same values serve both statements, as they share one WHERE text.
    rows.bind (plan.values);
    sounds.ensureStorageAllocated (q.limit);
    while (rows.step())
    {
        if (plan.fullText && sounds.isEmpty())
            total = sqlite3_column_int (rows.get(), 15);
        sounds.add (samplerSoundRowToJson (rows.get(), context));
    }

    // A page past the end has no row to carry the total, which would then read 0 although earlier
    // pages hold sounds, so it is counted separately. An empty first page really means 0.
    if (plan.fullText && sounds.isEmpty() && q.offset() > 0 && !count (total))
        return errorReply (juce::String::fromUTF8 (sqlite3_errmsg (db)));
    return reply (total, q, true, std::move (sounds));
}
} // namespace

juce::var queryTonalOneShots (SuiteState& state, const juce::var& args)
{
    const auto q = readTonalSearchQuery (args);
    const auto context = SoundObjectContext::of (state);

    auto lock = lockCatalogForWorker (state);
    if (!samplerCatalogReady (state))
        return errorReply ("Catalog database not ready");
    // Tested after the catalog, so an unavailable catalog is still reported as an error, even for
    // an empty id list.
    if (q.ids.has_value() && q.ids->empty())
        return reply (0, q, false, {});

    // Other sorts get a fixed seed, which their ORDER BY does not use.
    const auto seed = q.seededSort() ? normaliseSearchSeed (q.seed) : juce::int64 (1337);

    // While the warm-up still builds the tables (seconds after an opening), the search does
    // not wait for them: its statements run on a read-only connection of its own, off the lock.
    if (const auto reader = CatalogReadConnection::openDuringWarmup (state))
    {
        // Planned before the unlock, because planning reads the schema flags and the shared
        // connection.
        const auto plan = planTonalSearch (state, q, seed);
        lock.unlock();
        return searchByStatements (reader->get(), plan, q, context);
    }

    // A browse, a category or a text from the table in memory, worked out off the lock: only the
    // page's rows are read under it.
    std::optional<CatalogTablePage> page;
    if (const auto tableQuery = tonalQueryOfTable (state, q, seed))
    {
        page = listOffTheLock (state, lock, *tableQuery);
        // The lock was released while the page was worked out, so the catalog may have been closed
        // meanwhile; it is tested, and opened again if possible, before its connection is used.
        if (!samplerCatalogReady (state))
            return errorReply ("Catalog database not ready");
    }
    if (page)
    {
        std::vector<juce::var> rows;
        // The table supplies only ids and the total; the sounds' columns are read here for those
        // ids alone.
        if (!readRowsInOrder (
                state.catalogDb, samplerSoundSelectColumns (state), page->ids,
                [&] (sqlite3_stmt* row) { return samplerSoundRowToJson (row, context); }, rows))
            return errorReply (juce::String::fromUTF8 (sqlite3_errmsg (state.catalogDb)));
        return reply (page->total, q, true, juce::Array<juce::var> (rows.data(), static_cast<int> (rows.size())));
    }

    // Reached when the table cannot take the query or returned no page. The plan is made only now,
    // so it matches the catalog as it stands after any release of the lock.
    return searchByStatements (state.catalogDb, planTonalSearch (state, q, seed), q, context);
}
} // namespace deze::sampler
