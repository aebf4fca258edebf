#include "loops/library/SoundSearch.h"

#include "loops/library/RankedTextSearch.h"
#include "loops/library/SoundFiles.h"
#include "suite/catalog/CatalogAccess.h"
#include "suite/catalog/CatalogSearchText.h"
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
constexpr size_t maximumSearchIds = 4096;
constexpr size_t maximumLookupIds = 512;

juce::String textOr (const std::optional<juce::var>& value, const juce::String& fallback)
{
    return value.has_value() ? value->toString().trim() : fallback;
}

int intOr (const std::optional<juce::var>& value, int fallback)
{
    return value.has_value() ? varToInt (*value) : fallback;
}

juce::var errorReply (const juce::String& message, bool withSounds = false)
{
    auto reply = makeObject ({{"success", false}, {"error", message}});
    if (withSounds)
        reply.getDynamicObject()->setProperty ("sounds", juce::Array<juce::var>());
    return reply;
}

const char* const notReady = "Catalog database not ready";
const char* const rankOrder = "rank, s.downloads DESC";

juce::String popularOrder()
{
    return "s.downloads DESC, ((s.id * 2654435761) & 65535) ASC, s.id ASC";
}

juce::String orderFor (const SoundSearchRequest& r, bool hasQuery)
{
    const auto& sort = r.sort;
    const juce::int64 n = r.seed;

    if (sort == "popular")
        return r.packId > 0 ? juce::String ("s.downloads DESC, s.id ASC") : popularOrder();
    if (sort == "random" || sort == "shuffle")
        return "(((s.id * 1103515245 + " + juce::String (n) + ") & 2147483647) % 1000003) ASC, s.id ASC";
    if (sort == "newest")
        return "s.id DESC";
    if (sort == "bpm" || sort == "bpm_asc" || sort == "bpm-asc")
        return "CASE WHEN s.bpm > 0 THEN 0 ELSE 1 END ASC, s.bpm ASC, s.id ASC";
    if (sort == "bpm_desc" || sort == "bpm-desc")
        return "s.bpm DESC, s.id ASC";
    if (sort == "alpha" || sort == "az" || sort == "name" || sort == "name_asc" || sort == "title_asc")
        return "s.title COLLATE NOCASE ASC, s.id ASC";
    if (sort == "name_desc" || sort == "title_desc")
        return "s.title COLLATE NOCASE DESC, s.id DESC";
    if (sort == "key_asc")
        return "CASE WHEN s.key != '' THEN 0 ELSE 1 END ASC, s.key ASC, s.scale ASC, s.id ASC";
    if (sort == "key_desc")
        return "CASE WHEN s.key != '' THEN 0 ELSE 1 END ASC, s.key DESC, s.scale DESC, s.id ASC";
    if (hasQuery)
        return rankOrder;
    if ((sort == "recommended" || sort == "featured") && r.packId <= 0)
        return "(((s.id * 2654435761) + (s.product_id * 40503) + " + juce::String (n * 7919) + ") & 2147483647) ASC";
    return popularOrder();
}

juce::String moodCondition (const juce::String& mood)
{
    if (mood == "energetic" || mood == "club")
        return "(s.bpm >= 118 OR s.genre_tags LIKE '%House%' OR s.genre_tags LIKE '%Techno%' OR s.genre_tags LIKE "
               "'%EDM%' OR s.genre_tags LIKE '%Drum & Bass%')";
    if (mood == "chill" || mood == "mellow")
        return "(s.genre_tags LIKE '%Chill%' OR s.genre_tags LIKE '%Lo-Fi%' OR s.genre_tags LIKE '%Ambient%' OR "
               "s.genre_tags LIKE '%Downtempo%')";
    if (mood == "dark")
        return "(s.title LIKE '%dark%' OR s.tags LIKE '%dark%' OR s.genre_tags LIKE '%Techno%' OR s.genre_tags LIKE "
               "'%Trap%' OR s.genre_tags LIKE '%Cinematic%')";
    if (mood == "uplifting")
        return "(s.scale = 'Major' OR s.genre_tags LIKE '%Pop%' OR s.genre_tags LIKE '%Synthwave%' OR s.genre_tags "
               "LIKE '%House%')";
    return {};
}

// Chooses `limit` rows of a larger fetch so that no pack and no label crowds the page:
// passes with a growing allowance per pack (p) and per label (2 + 2p), then filler rows in
// fetched order.
std::vector<SoundRowText> diversifiedSample (std::vector<SoundRowText>& rows, int limit)
{
    std::vector<juce::String> labels;
    labels.reserve (rows.size());
    for (const auto& row : rows)
        labels.push_back (juce::String::fromUTF8 (row.labelName.c_str()).toLowerCase());

    std::vector<bool> taken (rows.size(), false);
    std::unordered_map<int, int> perProduct;
    std::unordered_map<juce::String, int> perLabel;
    std::vector<size_t> chosen;
    const auto wanted = static_cast<size_t> (limit);

    for (int p = 0; p < 8 && chosen.size() < wanted; ++p)
    {
        const int labelCap = 2 + 2 * p;
        for (size_t i = 0; i < rows.size() && chosen.size() < wanted; ++i)
        {
            if (taken[i])
                continue;
            const bool countsProduct = rows[i].productId >= 1;
            const bool countsLabel = labels[i].isNotEmpty();
            if (countsProduct && perProduct[rows[i].productId] > p)
                continue;
            if (countsLabel && perLabel[labels[i]] >= labelCap)
                continue;

            taken[i] = true;
            if (countsProduct)
                ++perProduct[rows[i].productId];
            if (countsLabel)
                ++perLabel[labels[i]];
            chosen.push_back (i);
        }
    }

    for (size_t i = 0; i < rows.size() && chosen.size() < wanted; ++i)
        if (!taken[i])
            chosen.push_back (i);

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

    std::unordered_map<int, size_t> at;
    for (size_t i = 0; i < found.size(); ++i)
        at.emplace (found[i].id, i);
    rows.reserve (rows.size() + ids.size());
    for (const int id : ids)
        if (const auto it = at.find (id); it != at.end())
            rows.push_back (std::move (found[it->second]));
    return true;
}

// The "sounds" of a reply: the rows' objects written once into one JSON array text.
juce::var soundsArray (const std::vector<const SoundRowText*>& rows)
{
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

juce::var soundsArray (const std::vector<SoundRowText>& rows)
{
    std::vector<const SoundRowText*> pointers;
    pointers.reserve (rows.size());
    for (const auto& row : rows)
        pointers.push_back (&row);
    return soundsArray (pointers);
}
} // namespace

//==============================================================================
SoundSearchRequest readSoundSearchRequest (const juce::var& request, int defaultSeed)
{
    const auto* o = request.getDynamicObject();
    SoundSearchRequest r;

    r.query = textOr (firstPresent (o, {"query", "q", "search"}), {});
    r.role = textOr (firstPresent (o, {"role", "category", "type", "instrument"}), "all");
    r.bpm = intOr (firstPresent (o, {"bpm"}), 0);
    r.bpmMin = intOr (firstPresent (o, {"bpm_min"}), 0);
    r.bpmMax = intOr (firstPresent (o, {"bpm_max"}), 0);
    r.bpmTolerance = intOr (firstPresent (o, {"bpm_tolerance"}), 0);
    r.key = textOr (firstPresent (o, {"key"}), "all");
    r.scale = textOr (firstPresent (o, {"scale"}), "all");
    r.packId = intOr (firstPresent (o, {"packId", "pack_id"}), 0);
    if (const auto sort = firstPresent (o, {"sort"}))
        r.sort = sort->toString().toLowerCase().trim();
    r.genre = textOr (firstPresent (o, {"style", "genre"}), {});
    r.mood = textOr (firstPresent (o, {"mood"}), "all").toLowerCase();
    r.page = std::max (1, intOr (firstPresent (o, {"page"}), 1));
    r.limit = juce::jlimit (1, 1000, intOr (firstPresent (o, {"limit"}), 75));

    if (const auto offset = firstPresent (o, {"offset"}))
        r.offset = std::max (0, varToInt (*offset));
    else
        r.offset = static_cast<juce::int64> (r.page - 1) * r.limit;

    if (const auto ids = firstPresent (o, {"ids"}); ids.has_value() && ids->isArray())
    {
        r.idsGiven = true;
        for (const auto& v : *ids->getArray())
        {
            if (r.ids.size() >= maximumSearchIds)
                break;
            if (const int id = varToInt (v); id > 0)
                r.ids.push_back (id);
        }
    }

    r.seed = intOr (firstPresent (o, {"seed"}), 0);
    if (r.seed < 1)
        r.seed = defaultSeed;
    return r;
}

SoundSearchPlan planSoundSearch (const SoundSearchRequest& r, const juce::String& columns)
{
    SoundSearchPlan plan;

    // A query of nothing but dropped characters has no match expression: it is searched
    // as no query at all (plain path, orders of "no query").
    if (r.query.isNotEmpty())
        plan.matchExpression = buildFtsMatchQuery (r.query);
    const bool hasQuery = plan.matchExpression.isNotEmpty();
    if (hasQuery)
        plan.values.push_back (SqlValue::ofText (plan.matchExpression));

    // The unary plus keeps the category index out of the plan: three quarters of the rows
    // are loops, so walking it and sorting costs more than following the downloads index
    // of the popular order, the row id of an id list, or a plain scan.
    juce::StringArray conditions;
    conditions.add ("+s.category = 'loop'");

    if (r.packId > 0)
    {
        conditions.add ("s.product_id = ?");
        plan.values.push_back (SqlValue::ofInteger (r.packId));
    }

    if (!r.ids.empty())
    {
        juce::String list;
        list.preallocateBytes (r.ids.size() * 8);
        for (size_t i = 0; i < r.ids.size(); ++i)
            list << (i > 0 ? "," : "") << r.ids[i];
        conditions.add ("s.id IN (" + list + ")");
    }

    const auto roleLower = r.role.toLowerCase();
    if (const auto roleSql = roleFilterSql (r.role); roleSql.isNotEmpty())
        conditions.add (roleSql);
    else if (roleLower.isNotEmpty() && roleLower != "all" && roleLower != "loop" && roleLower != "loops")
    {
        conditions.add ("(s.title LIKE ? OR s.tags LIKE ? OR s.ins_tags LIKE ?)");
        for (int i = 0; i < 3; ++i)
            plan.values.push_back (SqlValue::ofText ("%" + r.role + "%"));
    }

    if (r.genre.isNotEmpty() && r.genre.toLowerCase() != "all")
    {
        conditions.add ("(s.genre_tags LIKE ? OR s.tags LIKE ? OR s.title LIKE ? OR s.product_title LIKE ?)");
        for (int i = 0; i < 4; ++i)
            plan.values.push_back (SqlValue::ofText ("%" + r.genre + "%"));
    }

    if (r.mood.isNotEmpty() && r.mood != "all" && r.mood != "any")
        if (const auto mood = moodCondition (r.mood); mood.isNotEmpty())
            conditions.add (mood);

    if (r.key.isNotEmpty() && r.key != "all")
    {
        conditions.add ("s.key = ?");
        plan.values.push_back (SqlValue::ofText (r.key));
    }
    if (r.scale.isNotEmpty() && r.scale != "all")
    {
        conditions.add ("s.scale = ?");
        plan.values.push_back (SqlValue::ofText (r.scale));
    }

    if (r.bpm >= 1 || r.bpmMin > 0 || r.bpmMax > 0)
    {
        juce::int64 lo, hi;
        if (r.bpm >= 1)
        {
            lo = hi = r.bpm;
            if (r.bpmTolerance >= 1)
            {
                lo -= r.bpmTolerance;
                hi += r.bpmTolerance;
            }
        }
        else
        {
            lo = r.bpmMin < 1 ? 1 : r.bpmMin;
            hi = r.bpmMax < 1 ? 999 : r.bpmMax;
        }
        conditions.add ("s.bpm BETWEEN " + juce::String (lo) + " AND " + juce::String (hi));
    }

    const auto order = orderFor (r, hasQuery);
    const bool seededSort = r.sort == "random" || r.sort == "shuffle";
    const bool recommended = (r.sort == "recommended" || r.sort == "featured") && !hasQuery;
    plan.seededSortApplied = seededSort;
    plan.diversify = r.packId == 0 && r.offset == 0 && r.ids.empty() && (seededSort || recommended);
    plan.fetch = plan.diversify ? std::min (600, std::max (350, 6 * r.limit)) : r.limit;
    plan.preserveIdOrder = !r.ids.empty() && r.sort == "preserve";

    plan.conditions = conditions.joinIntoString (" AND ");
    plan.loopCategoryOnly = conditions.size() == 1;
    plan.rankOrder = hasQuery && order == rankOrder;
    plan.seededLoopOrder = !hasQuery && plan.loopCategoryOnly && seededSort;
    plan.popularTextOrder = hasQuery && plan.loopCategoryOnly && order == popularOrder();

    const auto tail =
        " ORDER BY " + order + " LIMIT " + juce::String (plan.fetch) + " OFFSET " + juce::String (r.offset) + ";";
    if (hasQuery)
    {
        const auto where = "sounds_fts MATCH ? AND " + plan.conditions;
        const juce::String from (" FROM sounds_fts CROSS JOIN sounds s ON sounds_fts.rowid = s.id WHERE ");
        plan.rowsSql = "SELECT " + columns + from + where + tail;
        plan.countSql = "SELECT COUNT(*)" + from + where + ";";
    }
    else
    {
        const auto where = "WHERE " + plan.conditions;
        plan.rowsSql = "SELECT " + columns + " FROM sounds s " + where + tail;
        if (conditions.size() > 1)
            plan.countSql = "SELECT COUNT(*) FROM sounds s " + where + ";";
    }
    return plan;
}

//==============================================================================
juce::var runSoundSearch (SuiteState& state, const juce::var& requestValue)
{
    auto rowContext = SoundRowContext::forQuery (state, querySamplesFolder (state));
    rowContext.readDurationsNow = false;

    SoundSearchRequest request;
    SoundSearchPlan plan;
    std::vector<SoundRowText> rows;
    int total = 0;
    // Text searches and the seeded order read the connection's table of loop ids: while the
    // catalog warm-up still builds it, wait for it here, off the catalog lock.
    if (const auto peek = readSoundSearchRequest (requestValue, 1);
        peek.query.isNotEmpty() || peek.sort == "random" || peek.sort == "shuffle")
        state.waitForCatalogWarmup (catalogWarmupWaitMs);

    {
        const auto lock = lockCatalogForWorker (state);
        if (state.shouldOpenCatalogLazily())
            state.openCatalogDatabase();
        if (state.catalogDb == nullptr)
            return errorReply (notReady);

        request = readSoundSearchRequest (requestValue, state.catalogSeed);
        if (request.idsGiven && request.ids.empty())
            return makeObject ({{"success", true},
                                {"total", 0},
                                {"totalCount", 0},
                                {"page", request.page},
                                {"hasMore", false},
                                {"sounds", juce::Array<juce::var>()}});

        const auto columns = soundSelectColumns (state);
        plan = planSoundSearch (request, columns);

        // Full-text rank order: one pass over the matches gives both the total and the page,
        // whose rows are then read by id.
        if (plan.rankOrder)
        {
            if (auto page = runRankedTextSearch (state.catalogDb, plan.matchExpression, plan.conditions,
                                                 plan.loopCategoryOnly, plan.values, request.offset, plan.fetch))
            {
                total = page->total;
                if (!readRowsByIds (state, columns, page->ids, rowContext, rows))
                    return errorReply (juce::String::fromUTF8 (sqlite3_errmsg (state.catalogDb)));
                plan.rowsSql.clear();
            }
        }

        // The popular order over all loops needs no rank: the matches' ids and the
        // connection's table of downloads give both the total and the page.
        if (plan.popularTextOrder)
        {
            if (auto page = runPopularTextSearch (state.catalogDb, plan.matchExpression, request.offset, plan.fetch))
            {
                total = page->total;
                if (!readRowsByIds (state, columns, page->ids, rowContext, rows))
                    return errorReply (juce::String::fromUTF8 (sqlite3_errmsg (state.catalogDb)));
                plan.rowsSql.clear();
            }
        }

        // The seeded order of all loops is a function of the id alone.
        if (plan.seededLoopOrder)
        {
            if (const auto ids = seededLoopPage (state.catalogDb, request.seed, request.offset, plan.fetch))
            {
                total = state.catalogLoopCount > 0 ? state.catalogLoopCount : state.getProfile().fallbackLoopCount;
                if (!readRowsByIds (state, columns, *ids, rowContext, rows))
                    return errorReply (juce::String::fromUTF8 (sqlite3_errmsg (state.catalogDb)));
                plan.rowsSql.clear();
            }
        }

        if (plan.rowsSql.isNotEmpty())
        {
            if (plan.countSql.isEmpty())
                total = state.catalogLoopCount > 0 ? state.catalogLoopCount : state.getProfile().fallbackLoopCount;
            else if (const auto cached = cachedCatalogTotal (state.catalogDb, plan.countSql, plan.values))
                total = *cached;
            else
            {
                CatalogStatement count (state.catalogDb, plan.countSql);
                if (count)
                {
                    count.bind (plan.values);
                    if (count.step())
                    {
                        total = sqlite3_column_int (count.get(), 0);
                        rememberCatalogTotal (state.catalogDb, plan.countSql, plan.values, total);
                    }
                }
            }

            CatalogStatement select (state.catalogDb, plan.rowsSql);
            if (!select)
                return errorReply (juce::String::fromUTF8 (sqlite3_errmsg (state.catalogDb)));
            select.bind (plan.values);
            rows.reserve (static_cast<size_t> (plan.fetch));
            while (select.step())
                writeSoundRow (state, select.get(), rowContext, rows.emplace_back());
        }
    }

    // Memory and WAV-header work only from here on: the catalog is free for other queries.
    for (auto& row : rows)
        if (row.durationPending)
            resolvePendingDuration (state, row);

    if (plan.preserveIdOrder && rows.size() > 1)
    {
        std::unordered_map<int, int> position;
        for (size_t i = 0; i < request.ids.size(); ++i)
            position.emplace (request.ids[i], static_cast<int> (i));
        const auto keyOf = [&] (const SoundRowText& row)
        {
            const auto it = position.find (row.id);
            return it == position.end() ? 999999 : it->second;
        };
        const auto compareByRequestedIdOrder = [&] (const SoundRowText& a, const SoundRowText& b)
        { return keyOf (a) < keyOf (b); };
        std::stable_sort (rows.begin(), rows.end(), compareByRequestedIdOrder);
    }

    if (plan.diversify && rows.size() > static_cast<size_t> (request.limit))
        rows = diversifiedSample (rows, request.limit);

    const int count = static_cast<int> (rows.size());
    auto* reply = new juce::DynamicObject();
    juce::var result (reply);
    reply->setProperty ("success", true);
    reply->setProperty ("total", total);
    reply->setProperty ("totalCount", total);
    reply->setProperty ("page", request.page);
    reply->setProperty ("limit", request.limit);
    reply->setProperty ("totalPages",
                        static_cast<int> ((static_cast<juce::int64> (total) + request.limit - 1) / request.limit));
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

    auto value = args.getReference (0);
    if (auto* object = value.getDynamicObject(); object != nullptr && object->hasProperty ("ids"))
        value = object->getProperty ("ids");

    if (const auto* array = value.getArray())
    {
        for (const auto& v : *array)
        {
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

        if (ids.empty())
            return makeObject ({{"success", true},
                                {"total", 0},
                                {"count", 0},
                                {"sounds", juce::Array<juce::var>()},
                                {"isLocalCache", true}});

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

    std::unordered_map<int, const SoundRowText*> found;
    for (auto& row : rows)
    {
        if (row.durationPending)
            resolvePendingDuration (state, row);
        found.emplace (row.id, &row);
    }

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
