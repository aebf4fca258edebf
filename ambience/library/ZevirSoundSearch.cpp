#include "ambience/library/ZevirSoundSearch.h"

#include "ambience/library/ZevirCatalog.h"
#include "ambience/library/ZevirFilterTable.h"
#include "ambience/library/ZevirSoundObject.h"
#include "suite/catalog/CatalogAccess.h"
#include "suite/catalog/CatalogConnectionCache.h"
#include "suite/catalog/CatalogReadConnection.h"
#include "suite/catalog/CatalogSearchText.h"
#include "suite/catalog/CatalogTextIndex.h"
#include "suite/catalog/RequestedOrder.h"
#include "suite/catalog/SoundRowJson.h"
#include "suite/plugin/RequestValues.h"
#include "suite/state/SuiteState.h"

#include <sqlite3.h>

#include <algorithm>
#include <optional>
#include <tuple>
#include <unordered_map>

namespace deze::ambience
{
namespace
{
juce::String orderBy (const ZevirSoundFilter& f)
{
    if (f.sort == "random" || f.sort == "shuffle")
        return "(((s.id * 1103515245 + " + juce::String (f.seed) + ") & 2147483647) % 1000003) ASC, s.id ASC";
    if (f.sort == "newest")
        return "s.id DESC";
    if (f.sort == "alpha" || f.sort == "az" || f.sort == "name")
        return "s.title COLLATE NOCASE ASC";
    return "s.downloads DESC, s.id DESC";
}

// The warm-up reads the full-text index into memory for the searches of words as a person
// types them.
const bool textIndexWarmupRegistered = []
{
    registerCatalogTextIndexWarmup (&countZevirCatalog);
    return true;
}();

bool isSeededSort (const ZevirSoundFilter& f)
{
    return f.sort == "random" || f.sort == "shuffle";
}

// The long-form total of the unfiltered browse, counted once per catalog connection.
struct LongFormTotal
{
    int total = -1;
};

// The seeded order's key, as the statement computes it in 64-bit integers (ids below 2^26).
std::int64_t seededKey (std::int64_t id, int seed)
{
    return ((id * 1103515245 + seed) & 2147483647) % 1000003;
}

// The places of the page `f` asks for among `places` (ascending), in the search's order.
// Nothing when the title order leaves sounds of the page tied (equal titles, whose order the
// statement's plan decides).
std::optional<std::vector<std::int32_t>> pageOf (const ZevirFilterTable& table, const ZevirSoundFilter& f,
                                                 const std::vector<std::int32_t>& places)
{
    const auto begin = static_cast<size_t> (std::min<juce::int64> (f.offset, (juce::int64) places.size()));
    const auto end = std::min (places.size(), begin + static_cast<size_t> (f.limit));
    std::vector<std::int32_t> page;
    if (f.sort == "newest")
    {
        for (auto i = begin; i < end; ++i)
            page.push_back (places[places.size() - 1 - i]);
    }
    else if (isSeededSort (f))
    {
        std::vector<std::pair<std::int64_t, std::int32_t>> keyed; // (key, id)
        keyed.reserve (places.size());
        for (const auto place : places)
        {
            const auto id = table.ids[(size_t) place];
            keyed.emplace_back (seededKey (id, f.seed), id);
        }
        std::partial_sort (keyed.begin(), keyed.begin() + static_cast<std::ptrdiff_t> (end), keyed.end());
        for (auto i = begin; i < end; ++i)
            page.push_back (table.positionOf[(size_t) keyed[i].second]);
    }
    else
    {
        std::vector<std::uint8_t> matched (table.ids.size(), 0);
        for (const auto place : places)
            matched[(size_t) place] = 1;
        size_t seen = 0;
        const bool titleOrder = f.sort == "alpha" || f.sort == "az" || f.sort == "name";
        std::int32_t before = -1; // the matched place just before the page
        for (const auto place : titleOrder ? table.titleOrder : table.popularOrder)
        {
            if (matched[(size_t) place] == 0)
                continue;
            if (seen == end)
            {
                // The place just after the page: a tie with the page's last leaves it open.
                if (titleOrder && !page.empty() &&
                    table.titleRank[(size_t) place] == table.titleRank[(size_t) page.back()])
                    return std::nullopt;
                break;
            }
            if (seen++ < begin)
            {
                before = place;
                continue;
            }
            const auto previous = page.empty() ? before : page.back();
            if (titleOrder && previous >= 0 && table.titleRank[(size_t) previous] == table.titleRank[(size_t) place])
                return std::nullopt;
            page.push_back (place);
        }
    }
    return page;
}

// The order in which the plain page statement reads the sounds, which is the order its sort
// leaves equal titles in: ascending id (a scan of the table or of the full-text matches), or
// by category ('loop' first) then id (the suite index on the category, and on the sound group
// when the domain fixes it). Nothing for another plan. The caller holds `catalogMutex`.
enum class TitleTies
{
    byId,
    byCategoryThenId
};

std::optional<TitleTies> titleTiesOf (const SuiteState& state, const ZevirSearchPlan& plan)
{
    CatalogStatement explain (state.catalogDb, "EXPLAIN QUERY PLAN " + plan.pageSql);
    if (!explain)
        return std::nullopt;
    explain.bind (plan.values);
    while (explain.step())
    {
        const auto detail = catalogColumnText (explain.get(), 3);
        if (detail.startsWith ("SCAN sounds_fts "))
            return TitleTies::byId;
        if (detail == "SCAN s")
            return TitleTies::byId;
        if (!detail.startsWith ("SCAN s ") && !detail.startsWith ("SEARCH s "))
            continue; // the sort's temporary tree
        const auto index =
            detail.fromFirstOccurrenceOf ("INDEX ", false, false).upToFirstOccurrenceOf (" ", false, false);
        if (index.isEmpty())
            return std::nullopt;
        juce::StringArray columns;
        CatalogStatement info (state.catalogDb, "SELECT name FROM pragma_index_info(?) ORDER BY seqno;");
        if (!info)
            return std::nullopt;
        info.bind ({SqlValue::ofText (index)});
        while (info.step())
            columns.add (catalogColumnText (info.get(), 0));
        if (columns == juce::StringArray ("category") ||
            (state.hasSoundGroup && columns == juce::StringArray ("category", "sound_group")))
            return TitleTies::byCategoryThenId;
        return std::nullopt;
    }
    return std::nullopt;
}

// The title order's page when equal titles meet on it: sorted by title, then as `ties` says.
std::vector<std::int32_t> titlePageWithTies (const ZevirFilterTable& table, const ZevirSoundFilter& f,
                                             std::vector<std::int32_t> places, TitleTies ties)
{
    const auto key = [&] (std::int32_t place)
    {
        const auto p = static_cast<size_t> (place);
        const int category = ties == TitleTies::byCategoryThenId && table.isLoop[p] == 0 ? 1 : 0;
        return std::make_tuple (table.titleRank[p], category, table.ids[p]);
    };
    const auto begin = static_cast<size_t> (std::min<juce::int64> (f.offset, (juce::int64) places.size()));
    const auto end = std::min (places.size(), begin + static_cast<size_t> (f.limit));
    std::partial_sort (places.begin(), places.begin() + static_cast<std::ptrdiff_t> (end), places.end(),
                       [&] (std::int32_t a, std::int32_t b) { return key (a) < key (b); });
    return {places.begin() + static_cast<std::ptrdiff_t> (begin), places.begin() + static_cast<std::ptrdiff_t> (end)};
}

// The search answered from the ambience filter table of the connection: its total and the
// page's sound objects in order. False (nothing touched) when the table cannot tell: none
// installed, a condition it does not hold. The caller holds `catalogMutex`.
bool searchFromTable (SuiteState& state, const ZevirSoundFilter& f, const ZevirRowContext& context, int& total,
                      std::vector<juce::var>& sounds)
{
    const auto table = zevirFilterTableOf (state.catalogDb);
    if (table == nullptr)
        return false;
    const auto match = zevirMatchFor (state, f);
    const auto described = describeZevirSoundConditions (f, state, match.useFts);
    if (!described.described)
        return false;

    ZevirTableQuery query{described.groups, described.type, described.packId, {}, described.hasIds, described.ids};
    if (match.useFts)
    {
        // "(words) AND role" holds for the rows both parts match.
        if (f.query.isNotEmpty())
            if (const auto words = sanitiseFtsToken (f.query); words.isNotEmpty())
                query.matchExpressions.add (words);
        if (const auto role = zevirCategoryFtsExpression (f.zevirCategory); role.isNotEmpty())
            query.matchExpressions.add (role);
    }
    std::vector<std::int32_t> places;
    if (!zevirPlacesMatching (state.catalogDb, *table, query, places))
        return false;

    auto page = pageOf (*table, f, places);
    if (!page.has_value())
    {
        // Equal titles on the page: their order is that of the plain statement's plan.
        const auto ties = titleTiesOf (state, planZevirSoundSearch (state, f, false));
        if (!ties.has_value())
            return false;
        page = titlePageWithTies (*table, f, places, *ties);
    }
    std::vector<std::int32_t> ids;
    for (const auto place : *page)
        ids.push_back (table->ids[(size_t) place]);
    std::unordered_map<std::int32_t, juce::var> rows;
    if (!readZevirRowsById (state.catalogDb, zevirSoundColumnsSql (state), ids,
                            [&] (sqlite3_stmt* row)
                            {
                                auto sound = zevirSoundRowToJson (state, row, context);
                                rows.emplace (static_cast<std::int32_t> (sound["id"]), std::move (sound));
                            }))
        return false;
    total = static_cast<int> (places.size());
    sounds.clear();
    for (const auto id : ids)
        if (const auto it = rows.find (id); it != rows.end())
            sounds.push_back (it->second);
    return true;
}

juce::var notReadyReply()
{
    return makeObject ({{"success", false}, {"error", "Catalog database not ready"}});
}
} // namespace

ZevirSearchPlan planZevirSoundSearch (const SuiteState& state, const ZevirSoundFilter& filter, bool fromTextIndex)
{
    ZevirSearchPlan plan;
    plan.filter = filter;
    const auto& f = plan.filter;

    const auto match = zevirMatchFor (state, f);
    plan.useFts = match.useFts;
    const auto c = appendZevirSoundConditions (f, state, plan.useFts);
    const auto conditions = c.conditions.joinIntoString (" AND ");
    const bool moodActive = isActiveFilterValue (f.mood), styleActive = isActiveFilterValue (f.style);

    const auto select = "SELECT " + zevirSoundColumnsSql (state) + " ";
    const auto paging =
        " ORDER BY " + orderBy (f) + " LIMIT " + juce::String (f.limit) + " OFFSET " + juce::String (f.offset) + ";";

    if (plan.useFts)
    {
        // Words as a person types them, common word beginnings, are tested from the full-text
        // index in memory on the rows the other conditions select: the same rows, without
        // SQLite reading every match. Only under an order that ends in the id (the title order
        // leaves equal titles in whatever order the plan reads them).
        const bool indexed = fromTextIndex && f.sort != "alpha" && f.sort != "az" && f.sort != "name" &&
                             catalogTextIsCommon (state.catalogDb, match.text);
        const auto from = juce::String (
            indexed ? "FROM sounds s WHERE " : "FROM sounds_fts CROSS JOIN sounds s ON sounds_fts.rowid = s.id WHERE ");
        const auto where = juce::String (indexed ? "deze_text_match(?, s.id) = 1" : "sounds_fts MATCH ?") +
                           (conditions.isNotEmpty() ? " AND " + conditions : juce::String());
        plan.pageSql = select + from + where + paging;
        plan.countSql = "SELECT COUNT(*) " + from + where + ";";
        plan.values.push_back (SqlValue::ofText (match.text));
    }
    else
    {
        const auto where = conditions.isNotEmpty() ? "WHERE " + conditions : juce::String();
        const bool downloadsOrder = state.hasDownloadsIndex && (f.sort == "popular" || f.sort.isEmpty()) &&
                                    f.packId < 1 && !f.hasIdList && f.query.isEmpty() && f.type.isEmpty() &&
                                    !styleActive && !moodActive;
        const bool suiteCount = state.hasSoundGroup && state.hasSuiteIndex && f.packId < 1 && !f.hasIdList;
        const juce::String pageFrom (downloadsOrder ? "FROM sounds s INDEXED BY idx_sounds_downloads "
                                                    : "FROM sounds s ");
        const juce::String countFrom (suiteCount ? "FROM sounds s INDEXED BY idx_sounds_suite " : "FROM sounds s ");
        plan.pageSql = select + pageFrom + where + paging;
        plan.countSql = "SELECT COUNT(*) " + countFrom + where + ";";
        plan.unfiltered = f.query.isEmpty() && f.type.isEmpty() && !isActiveFilterValue (f.zevirCategory) &&
                          !moodActive && !styleActive && f.packId < 1 && !f.hasIdList && !f.skipDomain;
    }

    for (const auto& text : c.texts)
        plan.values.push_back (SqlValue::ofText (text));
    for (const auto integer : c.integers)
        plan.values.push_back (SqlValue::ofInteger (integer));
    return plan;
}

juce::var querySounds (SuiteState& state, const juce::var& request)
{
    // Taken before the catalog: the settings mutex is never taken under catalogMutex.
    const auto samplesFolder = querySamplesFolder (state);

    std::vector<juce::var> sounds;
    ZevirSoundFilter filter;
    int total = 0;
    // Searches read the connection's ambience table once the catalog warm-up has installed it.
    // While the warm-up still builds it (seconds after an opening or a fresh catalog) a search
    // does not wait: it plans under the lock and runs its plain statements on a read-only
    // connection of its own, off the lock, which answers a person's first search within a
    // second and leaves the catalog free for the warm-up and other calls meanwhile.
    {
        auto lock = lockCatalogForWorker (state);
        if (state.catalogDb == nullptr && state.shouldOpenCatalogLazily())
            state.openCatalogDatabase();
        if (state.catalogDb == nullptr)
            return notReadyReply();

        filter = readZevirSoundFilter (request);
        if (filter.hasIdList && filter.ids.empty())
            return makeObject ({{"success", true},
                                {"total", 0},
                                {"totalCount", 0},
                                {"page", filter.page},
                                {"hasMore", false},
                                {"sounds", juce::Array<juce::var>()}});

        const auto context = ZevirRowContext::forQuery (state, samplesFolder);
        auto plan = planZevirSoundSearch (state, filter);
        // The unfiltered browse keeps the catalog's own ambience count as its total.
        const int keptTotal = plan.unfiltered && !filter.longFormOnly ? state.zevirCount : 0;

        std::unique_ptr<CatalogReadConnection> reader;
        if (searchFromTable (state, filter, context, total, sounds))
        {
            if (keptTotal > 0)
                total = keptTotal;
            plan.pageSql.clear();
        }
        else if ((reader = CatalogReadConnection::openDuringWarmup (state)) != nullptr)
            lock.unlock();

        if (plan.pageSql.isNotEmpty())
        {
            auto* db = reader != nullptr ? reader->get() : state.catalogDb;
            const auto countRows = [&]
            {
                int counted = 0;
                CatalogStatement count (db, plan.countSql);
                if (count)
                {
                    count.bind (plan.values);
                    if (count.step())
                        counted = sqlite3_column_int (count.get(), 0);
                }
                return counted;
            };

            if (keptTotal > 0)
                total = keptTotal;
            else if (plan.unfiltered && filter.longFormOnly)
            {
                // The interface exclusion changes the unfiltered total: it is counted once per
                // opening of the catalog, like the ambience count itself (not on a connection
                // of the search's own, which closes with it).
                auto* kept =
                    reader != nullptr ? nullptr : connectionCache<LongFormTotal> (db, "deze_zevir_long_form_total");
                if (kept != nullptr && kept->total >= 0)
                    total = kept->total;
                else
                {
                    total = countRows();
                    if (kept != nullptr)
                        kept->total = total;
                }
            }
            else
                total = countRows();

            CatalogStatement page (db, plan.pageSql);
            if (!page)
                return makeObject ({{"success", false}, {"error", "Catalog query failed"}});
            page.bind (plan.values);

            sounds.reserve (static_cast<size_t> (filter.limit));
            while (page.step())
                sounds.push_back (zevirSoundRowToJson (state, page.get(), context));
        }
    }

    // "hasMore" counts the rows fetched: a page thinned to long-form sounds still has more
    // behind it when the catalog returned a full page.
    const auto fetched = static_cast<juce::int64> (sounds.size());

    if (filter.hasIdList && filter.sort == "preserve" && sounds.size() > 1)
        sortSoundsByRequestedOrder (sounds, filter.ids,
                                    [] (const juce::var& sound) { return static_cast<int> (sound["id"]); });
    else if (filter.longFormOnly && sounds.size() > 1)
    {
        const bool swellMode = filter.soundStyle == "swells_cinematic";
        std::vector<juce::var> passing;
        for (const auto& sound : sounds)
            if (double score = 0.0; longFormScore (sound, swellMode, score))
                passing.push_back (sound);
        if (passing.size() >= 4)
            sounds = std::move (passing);
    }

    juce::Array<juce::var> list;
    list.ensureStorageAllocated (static_cast<int> (sounds.size()));
    for (auto& sound : sounds)
        list.add (std::move (sound));

    return makeObject ({{"success", true},
                        {"total", total},
                        {"totalCount", total},
                        {"page", filter.page},
                        {"limit", filter.limit},
                        {"seededSortApplied", isSeededSort (filter)},
                        {"hasMore", filter.offset + fetched < total},
                        {"sounds", std::move (list)}});
}
} // namespace deze::ambience
