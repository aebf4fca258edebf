/*
 * Answers sound queries from the local SQLite catalog and builds the JSON replies. A search turns
 * its request into a plan under the catalog lock, tries the shortcut the plan names, and falls
 * back to the planned SQL when that shortcut gives no page. During the catalog warm-up the planned
 * SQL runs instead on a separate read-only connection, with the lock released. Pending durations,
 * the requested id order, the sampling and the JSON text come last, off the lock. Looking sounds
 * up by id has the same two stages, a locked read and then unlocked work, and keeps the order and
 * repeats of the ids asked for.
 */
#include "loops/library/SoundSearch.h"

#include "loops/library/LoopOrderTable.h"
#include "loops/library/RankedTextSearch.h"
#include "loops/library/SoundFiles.h"
#include "suite/catalog/CatalogAccess.h"
#include "suite/catalog/CatalogReadConnection.h"
#include "suite/catalog/CatalogSearchText.h"
#include "suite/catalog/CatalogTextIndex.h"
#include "suite/catalog/RequestedOrder.h"
#include "suite/catalog/SoundRowJson.h"
#include "suite/plugin/RequestValues.h"
#include "suite/state/SuiteState.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <optional>
#include <unordered_map>

namespace deze::loops
{
namespace
{
// Bounds the id list that `readRequestedSoundIds` returns, and so the length of the IN list that
// `runSoundsByIds` writes into its SQL. `runSoundsByIds` applies no limit of its own, so a caller
// that builds the ids another way has to bound them itself.
constexpr size_t maximumLookupIds = 512;

// With `withSounds` the failed reply still carries an empty "sounds" array, so a reader of an id
// lookup finds an array under that name on success and on failure alike. `runSoundSearch` leaves
// it out of its errors.
juce::var errorReply (const juce::String& message, bool withSounds = false)
{
    auto reply = makeObject ({{"success", false}, {"error", message}});
    if (withSounds)
        reply.getDynamicObject()->setProperty ("sounds", juce::Array<juce::var>());
    return reply;
}

const char* const notReady = "Catalog database not ready";
// Chooses `limit` rows of a larger fetch so that no pack and no label crowds the page:
// passes with a growing allowance per pack (p) and per label (2 + 2p), then filler rows in
// fetched order.
std::vector<SoundRowText> diversifiedSample (std::vector<SoundRowText>& rows, int limit)
{
    // Lower-cased once here, so that labels differing only in case share one allowance and the
    // passes below need not convert the same text again. The entries run parallel to `rows` by
    // index.
    std::vector<juce::String> labels;
    labels.reserve (rows.size());
    for (const auto& row : rows)
        labels.push_back (juce::String::fromUTF8 (row.labelName.c_str()).toLowerCase());

    std::vector<bool> taken (rows.size(), false);
    std::unordered_map<int, int> perProduct;
    std::unordered_map<juce::String, int> perLabel;
    std::vector<size_t> chosen;
    const auto wanted = static_cast<size_t> (limit);

    // Each pass walks all rows again with looser limits, and the result is in the order of
    // choosing, not of fetching. With packs A, A, A, B, no labels and a limit of 3, pass 0 takes
    // the first A and B, then pass 1 takes the second A. The last pass (p = 7) allows 8 rows per
    // pack and 16 per label.
    for (int p = 0; p < 8 && chosen.size() < wanted; ++p)
    {
        const int labelCap = 2 + 2 * p;
        for (size_t i = 0; i < rows.size() && chosen.size() < wanted; ++i)
        {
            if (taken[i])
                continue;
            // A row without a pack id of at least 1, or with an empty label, is not held to that
            // limit. Otherwise all rows lacking the value would be counted together as one big
            // pack or label.
            const bool countsProduct = rows[i].productId >= 1;
            const bool countsLabel = labels[i].isNotEmpty();
            // The count is compared before this row is added, so `> p` lets a pack reach p + 1
            // rows in total by the end of pass p, counting those taken in earlier passes.
            if (countsProduct && perProduct[rows[i].productId] > p)
                continue;
            if (countsLabel && perLabel[labels[i]] >= labelCap)
                continue;

            // The counters change only once both limits have let the row through. A row refused
            // for its label must not use up its pack's allowance.
            taken[i] = true;
            if (countsProduct)
                ++perProduct[rows[i].productId];
            if (countsLabel)
                ++perLabel[labels[i]];
            chosen.push_back (i);
        }
    }

    // Fills the page when the limits alone left it short, for example when one pack supplies
    // nearly all rows. Marking `taken` is unnecessary here because each index is visited once.
    for (size_t i = 0; i < rows.size() && chosen.size() < wanted; ++i)
        if (!taken[i])
            chosen.push_back (i);

    // The chosen rows are moved out, so the caller's `rows` is left with emptied entries and must
    // be replaced by the result, as `runSoundSearch` does.
    std::vector<SoundRowText> result;
    result.reserve (chosen.size());
    for (const auto i : chosen)
        result.push_back (std::move (rows[i]));
    return result;
}

// Reads the sounds of `ids` (distinct ids) and appends them to `rows` in the order of `ids`.
// False when the statement cannot be prepared. The caller holds `catalogMutex`.
bool readRowsByIds (SuiteState& state, const juce::String& columns, const std::vector<int>& ids,
                    const SoundRowContext& rowContext, std::vector<SoundRowText>& rows)
{
    if (ids.empty())
        return true;

    // The ids are integers written straight into the statement, so there is nothing to bind. The 8
    // bytes per id are only a size estimate; the string grows when the ids are longer.
    juce::String list;
    list.preallocateBytes (ids.size() * 8);
    for (size_t i = 0; i < ids.size(); ++i)
        list << (i > 0 ? "," : "") << ids[i];

    CatalogStatement select (state.catalogDb, "SELECT " + columns + " FROM sounds s WHERE s.id IN (" + list + ");");
    if (!select)
        return false;

    std::vector<SoundRowText> found;
    found.reserve (ids.size());
    while (select.step())
        writeSoundRow (state, select.get(), rowContext, found.emplace_back());

    // SQLite returns the rows of an IN list in an order of its own, so they are indexed by id and
    // then picked in the order of `ids`. An id without a row is passed over, which can make the
    // page shorter than `ids`. The ids must be distinct because a row is moved out when picked: a
    // repeat would append an emptied row.
    std::unordered_map<int, size_t> at;
    for (size_t i = 0; i < found.size(); ++i)
        at.emplace (found[i].id, i);
    rows.reserve (rows.size() + ids.size());
    for (const int id : ids)
        if (const auto it = at.find (id); it != at.end())
            rows.push_back (std::move (found[it->second]));
    return true;
}

// The ids (ascending) of the sounds under `conditions` (a pack's, which its index gives at once;
// `values` bound in order) that match `matchExpression`: the pack's sounds tested against the
// expression's loop matches (kept by the warm-up for frequent words, by a recent search over
// all loops, or read from the full-text index), instead of joining every match to its row.
// Nothing when a statement fails. The caller holds `catalogMutex`.
std::optional<std::vector<int>> packTextMatches (sqlite3* db, const juce::String& matchExpression,
                                                 const juce::String& conditions, const std::vector<SqlValue>& values)
{
    std::vector<int> inPack;
    {
        CatalogStatement select (db, "SELECT s.id FROM sounds s WHERE " + conditions + ";");
        if (!select)
            return std::nullopt;
        select.bind (values);
        // Stepped by hand to tell the end of the rows from an error. A list cut short by an error
        // would give too small a total, so it returns nothing and the caller falls back to the
        // planned statements.
        int rc = SQLITE_ERROR;
        while ((rc = sqlite3_step (select.get())) == SQLITE_ROW)
            inPack.push_back (sqlite3_column_int (select.get(), 0));
        if (rc != SQLITE_DONE)
            return std::nullopt;
    }
    // Both `binary_search` and `set_intersection` below need ascending ids. An empty pack returns
    // an empty list, not `nullopt`: it is a valid answer with total 0 and must not trigger the
    // fallback.
    std::sort (inPack.begin(), inPack.end());
    if (inPack.empty())
        return inPack;

    std::vector<int> matches;
    const auto* table = loopOrderTableOf (db);
    const auto expression = matchExpression.toStdString();
    const bool usable = table != nullptr && table->tableUsable;
    // Without a usable table `kept` is only a placeholder iterator. It may be compared or
    // dereferenced only after `usable` has been tested, which the order of the conditions below
    // ensures.
    const auto kept = usable ? std::find_if (table->matches.begin(), table->matches.end(),
                                             [&] (const LoopMatches& m) { return m.expression == expression; })
                             : std::vector<LoopMatches>::const_iterator();
    // The sources are tried in turn: the matches of frequent words, the matches kept from a recent
    // search, then the full-text index. The first branch is not sorted here, so it relies on
    // `frequentLoopMatches` delivering ascending ids.
    const bool frequent = usable && frequentLoopMatches (*table, matchExpression, matches);
    if (!frequent && usable && kept != table->matches.end())
    {
        // The kept candidates are not assumed to be in id order, so their ids are copied out and
        // sorted, leaving the shared table untouched.
        for (const auto& c : kept->candidates)
            matches.push_back (c.id);
        std::sort (matches.begin(), matches.end());
    }
    else if (!frequent)
    {
        // Only matches inside the pack are stored, so a common word does not fill memory with ids
        // from the whole catalog. The id is tested at its full width before it is narrowed to int.
        if (!readTextMatches (db, matchExpression, false,
                              [&] (const TextMatch& m)
                              {
                                  if (std::binary_search (inPack.begin(), inPack.end(), m.id))
                                      matches.push_back (static_cast<int> (m.id));
                              }))
            return std::nullopt;
        std::sort (matches.begin(), matches.end());
    }

    // For example, pack ids 3, 7, 9 and matches 1, 7, 9, 12 give 7, 9. The result stays ascending;
    // the caller applies the requested order when it reads the rows.
    std::vector<int> both;
    std::set_intersection (inPack.begin(), inPack.end(), matches.begin(), matches.end(), std::back_inserter (both));
    return both;
}

// The "sounds" of a reply: the rows' objects written once into one JSON array text.
juce::var soundsArray (const std::vector<const SoundRowText*>& rows)
{
    // The size is summed first so that the text is normally allocated once: 2 for the brackets and
    // 32 spare bytes per row for what joins its parts. No rows give "[]".
    std::string text;
    size_t size = 2;
    for (const auto* row : rows)
        size += row->head.size() + row->tail.size() + row->snake.size() + 32;
    text.reserve (size);
    text += '[';
    for (size_t i = 0; i < rows.size(); ++i)
    {
        if (i > 0)
            text += ", ";
        appendSoundJson (text, *rows[i]);
    }
    text += ']';
    return juce::var (new JsonText (std::move (text)));
}

// Borrows pointers to the rows for the length of the call, so that this form and the one for
// reordered or repeated rows share one writer.
juce::var soundsArray (const std::vector<SoundRowText>& rows)
{
    std::vector<const SoundRowText*> pointers;
    pointers.reserve (rows.size());
    for (const auto& row : rows)
        pointers.push_back (&row);
    return soundsArray (pointers);
}

// The planned count and page statements on `db` (the state's connection with `cached`, whose
// totals it keeps; else a search's own): the total and the rows. False when the page
// statement cannot be prepared. The caller holds `catalogMutex`, or `db` is its own.
bool runPlannedStatements (SuiteState& state, sqlite3* db, const SoundSearchPlan& plan, int loopCount, bool cached,
                           const SoundRowContext& rowContext, int& total, std::vector<SoundRowText>& rows)
{
    // The total comes from the first source that applies: the loop count when the plan has no
    // count statement, a total kept for the same SQL and values, or the count statement itself. If
    // that statement cannot be prepared or yields no row, `total` keeps the value the caller
    // passed in; only the page statement decides the return value.
    if (plan.countSql.isEmpty())
        total = loopCount;
    else if (const auto kept = cached ? cachedCatalogTotal (db, plan.countSql, plan.values) : std::nullopt)
        total = *kept;
    else
    {
        CatalogStatement count (db, plan.countSql);
        if (count)
        {
            count.bind (plan.values);
            if (count.step())
            {
                total = sqlite3_column_int (count.get(), 0);
                if (cached)
                    rememberCatalogTotal (db, plan.countSql, plan.values, total);
            }
        }
    }

    CatalogStatement select (db, plan.rowsSql);
    if (!select)
        return false;
    select.bind (plan.values);
    rows.reserve (static_cast<size_t> (plan.fetch));
    while (select.step())
        writeSoundRow (state, select.get(), rowContext, rows.emplace_back());
    return true;
}
} // namespace

//==============================================================================
juce::var runSoundSearch (SuiteState& state, const juce::var& requestValue)
{
    // Rows are written while the catalog lock may be held, so reading durations is put off: such
    // rows are marked `durationPending` and completed after the locked block.
    auto rowContext = SoundRowContext::forQuery (state, querySamplesFolder (state));
    rowContext.readDurationsNow = false;

    // Declared outside the locked block because the ordering, sampling and reply below still need
    // them once the lock is gone.
    SoundSearchRequest request;
    SoundSearchPlan plan;
    std::vector<SoundRowText> rows;
    int total = 0;
    {
        auto lock = lockCatalogForWorker (state);
        if (state.shouldOpenCatalogLazily())
            state.openCatalogDatabase();
        if (state.catalogDb == nullptr)
            return errorReply (notReady);

        request = readSoundSearchRequest (requestValue, state.catalogSeed);
        // An id list that was given but is empty asks for no sounds, so it is answered here and
        // never planned as a search. This short reply has no "limit", "totalPages" or "count".
        if (request.idsGiven && request.ids.empty())
            return makeObject ({{"success", true},
                                {"total", 0},
                                {"totalCount", 0},
                                {"page", request.page},
                                {"hasMore", false},
                                {"sounds", juce::Array<juce::var>()}});

        const auto columns = soundSelectColumns (state);
        plan = planSoundSearch (request, columns);
        // The profile's figure stands in while the catalog has no positive loop count. It becomes
        // the reported total for plans without a count statement.
        const int loopCount =
            state.catalogLoopCount > 0 ? state.catalogLoopCount : state.getProfile().fallbackLoopCount;

        // Text searches and orders over all loops read the connection's table of loops. While
        // the catalog warm-up still builds it (seconds after an opening), the search does not
        // wait for it: the planned statements run on a read-only connection of its own, off
        // the lock.
        if (const auto reader = CatalogReadConnection::openDuringWarmup (state))
        {
            // Other queries can use the catalog from here on. Everything below in this branch has
            // to go through `reader`, including the error text, since SQLite keeps its last error
            // per connection.
            lock.unlock();
            if (!runPlannedStatements (state, reader->get(), plan, loopCount, false, rowContext, total, rows))
                return errorReply (juce::String::fromUTF8 (sqlite3_errmsg (reader->get())));
        }
        else
        {
            // Full-text rank order: one pass over the matches gives both the total and the page,
            // whose rows are then read by id.
            if (plan.rankOrder)
            {
                // This and the following shortcuts share one protocol: a page sets `total`,
                // appends its rows and clears `plan.rowsSql`, while no page leaves `rowsSql` in
                // place for the fallback at the end. The blocks are not exclusive and
                // `readRowsByIds` appends, so a plan must not let two of them succeed. A failed
                // row read ends the search with an error and does not fall back.
                if (auto page = runRankedTextSearch (state.catalogDb, plan.matchExpression, plan.conditions,
                                                     plan.loopCategoryOnly, plan.values, plan.loopConditions,
                                                     request.offset, plan.fetch))
                {
                    total = page->total;
                    if (!readRowsByIds (state, columns, page->ids, rowContext, rows))
                        return errorReply (juce::String::fromUTF8 (sqlite3_errmsg (state.catalogDb)));
                    plan.rowsSql.clear();
                }
            }

            // Other orders over all loops need no rank: the matches' ids and the connection's
            // table of loops give both the total and the page.
            if (plan.orderedTextSearch)
            {
                // `plan.loopOrder` is dereferenced unchecked, here and in the shortcuts below that
                // use it, so the plan must set it whenever it sets one of their flags.
                if (auto page = runOrderedTextSearch (state.catalogDb, plan.matchExpression, *plan.loopOrder,
                                                      request.seed, request.offset, plan.fetch))
                {
                    total = page->total;
                    if (!readRowsByIds (state, columns, page->ids, rowContext, rows))
                        return errorReply (juce::String::fromUTF8 (sqlite3_errmsg (state.catalogDb)));
                    plan.rowsSql.clear();
                }
            }

            // The same under filters (role, genre, key, tempo): the matches tested against the
            // loops' texts that the warm-up read.
            if (plan.filteredTextSearch)
            {
                if (auto page = filteredTextSearch (state.catalogDb, plan.matchExpression, plan.conditions, plan.values,
                                                    plan.loopConditions, *plan.loopOrder, request.seed, request.offset,
                                                    plan.fetch))
                {
                    total = page->total;
                    if (!readRowsByIds (state, columns, page->ids, rowContext, rows))
                        return errorReply (juce::String::fromUTF8 (sqlite3_errmsg (state.catalogDb)));
                    plan.rowsSql.clear();
                }
            }

            // A text in one pack: the pack's matching ids, then their rows in the planned order.
            if (plan.packTextSearch)
            {
                // Skips the first planned value: `plan.conditions` is run without the text match,
                // whose expression is passed separately. The plan must therefore hold at least one
                // value here, with those of the conditions after it in order.
                const std::vector<SqlValue> conditionValues (plan.values.begin() + 1, plan.values.end());
                if (const auto ids =
                        packTextMatches (state.catalogDb, plan.matchExpression, plan.conditions, conditionValues))
                {
                    // The total counts every matching id of the pack, whatever number of rows the
                    // statement below returns. With no ids that statement is skipped, and clearing
                    // `rowsSql` still marks the search as answered.
                    total = static_cast<int> (ids->size());
                    if (!ids->empty())
                    {
                        juce::String list;
                        for (size_t i = 0; i < ids->size(); ++i)
                            list << (i > 0 ? "," : "") << (*ids)[i];
                        CatalogStatement select (state.catalogDb, "SELECT " + columns +
                                                                      " FROM sounds s WHERE s.id IN (" + list + ")" +
                                                                      plan.orderTail);
                        if (!select)
                            return errorReply (juce::String::fromUTF8 (sqlite3_errmsg (state.catalogDb)));
                        rows.reserve (static_cast<size_t> (plan.fetch));
                        while (select.step())
                            writeSoundRow (state, select.get(), rowContext, rows.emplace_back());
                    }
                    plan.rowsSql.clear();
                }
            }

            // Orders of all loops, or of the loops in a tempo window, from the same table.
            if (plan.loopOrderPage)
            {
                if (const auto page = loopOrderPage (state.catalogDb, *plan.loopOrder, request.seed, plan.bpmWindow,
                                                     request.offset, plan.fetch))
                {
                    // Follows the rule of `runPlannedStatements`: without a count statement the
                    // total is `loopCount`, so the same request reports its total by the same rule
                    // whether the table or the SQL served it.
                    total = plan.countSql.isEmpty() ? loopCount : page->total;
                    if (!readRowsByIds (state, columns, page->ids, rowContext, rows))
                        return errorReply (juce::String::fromUTF8 (sqlite3_errmsg (state.catalogDb)));
                    plan.rowsSql.clear();
                }
            }

            if (plan.conditionalLoopPage)
            {
                if (const auto page =
                        conditionalLoopPage (state.catalogDb, plan.conditions, plan.values, plan.loopConditions,
                                             *plan.loopOrder, request.seed, request.offset, plan.fetch))
                {
                    total = page->total;
                    if (!readRowsByIds (state, columns, page->ids, rowContext, rows))
                        return errorReply (juce::String::fromUTF8 (sqlite3_errmsg (state.catalogDb)));
                    plan.rowsSql.clear();
                }
            }

            // Runs only when no shortcut has cleared `rowsSql`. This is the state's own connection
            // under the lock, so totals may be kept and reused (`cached` is true).
            if (plan.rowsSql.isNotEmpty() &&
                !runPlannedStatements (state, state.catalogDb, plan, loopCount, true, rowContext, total, rows))
                return errorReply (juce::String::fromUTF8 (sqlite3_errmsg (state.catalogDb)));
        }
    }

    // Memory and WAV-header work only from here on: the catalog is free for other queries.
    for (auto& row : rows)
        if (row.durationPending)
            resolvePendingDuration (state, row);

    // SQL does not keep the order of the requested ids, so it is restored here, before any
    // sampling.
    if (plan.preserveIdOrder && rows.size() > 1)
        sortSoundsByRequestedOrder (rows, request.ids, [] (const SoundRowText& row) { return row.id; });

    // Sampling needs more rows than the page holds. With `limit` rows or fewer, all of them are
    // returned in their present order.
    if (plan.diversify && rows.size() > static_cast<size_t> (request.limit))
        rows = diversifiedSample (rows, request.limit);

    // Taken after the sampling, so "count" and "hasMore" describe the rows actually sent, not the
    // larger fetch.
    const int count = static_cast<int> (rows.size());
    auto* reply = new juce::DynamicObject();
    // The `var` takes shared ownership of the new object at once, so it is released however the
    // function ends.
    juce::var result (reply);
    reply->setProperty ("success", true);
    reply->setProperty ("total", total);
    reply->setProperty ("totalCount", total);
    reply->setProperty ("page", request.page);
    reply->setProperty ("limit", request.limit);
    // Rounds up: 41 sounds at 20 a page give (41 + 19) / 20 = 3 pages, and none give 0. The sum is
    // made in 64 bits so that a total near the int limit cannot overflow, and `limit` must not be
    // 0.
    reply->setProperty ("totalPages",
                        static_cast<int> ((static_cast<juce::int64> (total) + request.limit - 1) / request.limit));
    // With offset 40, 20 rows sent and a total of 61, 60 < 61 means there is more; with a total of
    // 60 there is not.
    reply->setProperty ("hasMore", request.offset + count < total);
    reply->setProperty ("count", count);
    reply->setProperty ("sounds", soundsArray (rows));
    reply->setProperty ("seededSortApplied", plan.seededSortApplied);
    reply->setProperty ("isLocalCache", true);
    return result;
}

//==============================================================================
std::vector<int> readRequestedSoundIds (const juce::Array<juce::var>& args)
{
    std::vector<int> ids;
    if (args.isEmpty())
        return ids;

    // The first argument may be the id array itself or an object holding it under "ids". Anything
    // that is not an array in the end gives an empty list.
    auto value = args.getReference (0);
    if (auto* object = value.getDynamicObject(); object != nullptr && object->hasProperty ("ids"))
        value = object->getProperty ("ids");

    if (const auto* array = value.getArray())
    {
        for (const auto& v : *array)
        {
            // The limit counts accepted ids only; entries that are not positive take no place.
            // Repeats are kept, so 5, 0, 5 gives 5, 5.
            if (ids.size() >= maximumLookupIds)
                break;
            if (const int id = varToInt (v); id > 0)
                ids.push_back (id);
        }
    }
    return ids;
}

juce::var runSoundsByIds (SuiteState& state, const std::vector<int>& ids)
{
    auto rowContext = SoundRowContext::forQuery (state, querySamplesFolder (state));
    rowContext.readDurationsNow = false;
    rowContext.snakeCaseCopies = true;

    std::vector<SoundRowText> rows;
    {
        const auto lock = lockCatalogForWorker (state);
        if (state.shouldOpenCatalogLazily())
            state.openCatalogDatabase();
        if (state.catalogDb == nullptr)
            return errorReply (notReady, true);

        // Checked after the catalog test, so an empty request still reports a catalog that is not
        // ready.
        if (ids.empty())
            return makeObject ({{"success", true},
                                {"total", 0},
                                {"count", 0},
                                {"sounds", juce::Array<juce::var>()},
                                {"isLocalCache", true}});

        // Each id is listed once in the SQL, while `ids` keeps its repeats for the reply. For 7,
        // 3, 7 the list is "7,3".
        juce::String list;
        std::unordered_map<int, bool> listed;
        for (const int id : ids)
            if (listed.emplace (id, true).second)
                list << (list.isEmpty() ? "" : ",") << id;

        CatalogStatement select (state.catalogDb, "SELECT " + soundSelectColumns (state) +
                                                      " FROM sounds s WHERE s.id IN (" + list + ");");
        if (!select)
            return errorReply (juce::String::fromUTF8 (sqlite3_errmsg (state.catalogDb)), true);

        rows.reserve (listed.size());
        while (select.step())
            writeSoundRow (state, select.get(), rowContext, rows.emplace_back());
    }

    // These pointers refer into `rows`, which must not grow or be reordered until the JSON has
    // been written.
    std::unordered_map<int, const SoundRowText*> found;
    for (auto& row : rows)
    {
        if (row.durationPending)
            resolvePendingDuration (state, row);
        found.emplace (row.id, &row);
    }

    // Follows the request, not the query: ids without a row are left out and a repeated id points
    // to the same row again. If 3 is missing from the catalog, 7, 3, 7 yields sound 7 twice and a
    // count of 2.
    std::vector<const SoundRowText*> ordered;
    for (const int id : ids)
        if (const auto it = found.find (id); it != found.end())
            ordered.push_back (it->second);

    const int count = static_cast<int> (ordered.size());
    return makeObject ({{"success", true},
                        {"total", count},
                        {"count", count},
                        {"sounds", soundsArray (ordered)},
                        {"isLocalCache", true}});
}

// Fills the whole reply from one `catalogStatus` result, so its fields belong to the same reading.
// Unlike the queries above, it does not itself take the catalog lock or open the database.
juce::var catalogStatusReply (SuiteState& state)
{
    const auto status = catalogStatus (state);
    return makeObject ({{"isReady", status.isReady},
                        {"isUpdating", status.isUpdating},
                        {"soundCount", status.soundCount},
                        {"packCount", status.packCount},
                        {"version", status.version},
                        {"progress", static_cast<double> (status.progress)},
                        {"message", status.message}});
}
} // namespace deze::loops
