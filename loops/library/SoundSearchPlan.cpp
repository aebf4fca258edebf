#include "loops/library/SoundSearchPlan.h"

#include "suite/catalog/CatalogSearchText.h"
#include "suite/plugin/RequestValues.h"

#include <algorithm>
#include <optional>

namespace deze::loops
{
namespace
{
constexpr size_t maximumSearchIds = 4096;

juce::String textOr (const std::optional<juce::var>& value, const juce::String& fallback)
{
    return value.has_value() ? value->toString().trim() : fallback;
}

int intOr (const std::optional<juce::var>& value, int fallback)
{
    return value.has_value() ? varToInt (*value) : fallback;
}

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

// The order of `orderFor` as the table of loops keeps it; nothing for the rank order.
std::optional<LoopOrder> loopOrderFor (const SoundSearchRequest& r, bool hasQuery)
{
    const auto& sort = r.sort;
    if (sort == "popular")
        return LoopOrder::popular;
    if (sort == "random" || sort == "shuffle")
        return LoopOrder::seeded;
    if (sort == "newest")
        return LoopOrder::newest;
    if (sort == "bpm" || sort == "bpm_asc" || sort == "bpm-asc")
        return LoopOrder::bpmAscending;
    if (sort == "bpm_desc" || sort == "bpm-desc")
        return LoopOrder::bpmDescending;
    if (sort == "alpha" || sort == "az" || sort == "name" || sort == "name_asc" || sort == "title_asc")
        return LoopOrder::nameAscending;
    if (sort == "name_desc" || sort == "title_desc")
        return LoopOrder::nameDescending;
    if (sort == "key_asc")
        return LoopOrder::keyAscending;
    if (sort == "key_desc")
        return LoopOrder::keyDescending;
    if (hasQuery)
        return std::nullopt;
    if ((sort == "recommended" || sort == "featured") && r.packId <= 0)
        return LoopOrder::recommended;
    return LoopOrder::popular;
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
} // namespace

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
    auto& described = plan.loopConditions;
    described.described = r.packId <= 0 && r.ids.empty();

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
    if (const auto& roleTerms = roleFilterTerms (r.role); !roleTerms.empty())
    {
        conditions.add (roleFilterSql (r.role));
        auto& group = described.anyOf.emplace_back();
        for (const auto& term : roleTerms)
        {
            if (const auto column = loopTextColumnNamed (term.column))
                group.push_back ({*column, term.pattern});
            else
                described.described = false;
        }
    }
    else if (roleLower.isNotEmpty() && roleLower != "all" && roleLower != "loop" && roleLower != "loops")
    {
        conditions.add ("(s.title LIKE ? OR s.tags LIKE ? OR s.ins_tags LIKE ?)");
        for (int i = 0; i < 3; ++i)
            plan.values.push_back (SqlValue::ofText ("%" + r.role + "%"));
        const auto pattern = "%" + r.role + "%";
        described.anyOf.push_back (
            {{LoopTextColumn::title, pattern}, {LoopTextColumn::tags, pattern}, {LoopTextColumn::insTags, pattern}});
    }

    if (r.genre.isNotEmpty() && r.genre.toLowerCase() != "all")
    {
        conditions.add ("(s.genre_tags LIKE ? OR s.tags LIKE ? OR s.title LIKE ? OR s.product_title LIKE ?)");
        for (int i = 0; i < 4; ++i)
            plan.values.push_back (SqlValue::ofText ("%" + r.genre + "%"));
        const auto pattern = "%" + r.genre + "%";
        described.anyOf.push_back ({{LoopTextColumn::genreTags, pattern},
                                    {LoopTextColumn::tags, pattern},
                                    {LoopTextColumn::title, pattern},
                                    {LoopTextColumn::productTitle, pattern}});
    }

    if (r.mood.isNotEmpty() && r.mood != "all" && r.mood != "any")
        if (const auto mood = moodCondition (r.mood); mood.isNotEmpty())
        {
            conditions.add (mood);
            described.described = false;
        }

    if (r.key.isNotEmpty() && r.key != "all")
    {
        conditions.add ("s.key = ?");
        plan.values.push_back (SqlValue::ofText (r.key));
        described.key = r.key;
    }
    if (r.scale.isNotEmpty() && r.scale != "all")
    {
        conditions.add ("s.scale = ?");
        plan.values.push_back (SqlValue::ofText (r.scale));
        described.scale = r.scale;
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
        plan.bpmWindow = BpmWindow{lo, hi};
        described.bpmWindow = plan.bpmWindow;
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
    plan.loopOrder = loopOrderFor (r, hasQuery);
    // Over all loops (or loops in a tempo window) the table of loops orders the matches
    // itself. Without a query, the orders over all loops that an index gives in its own
    // direction stay with their statements, which walk it and stop after the page (faster than
    // a pass over the table); the computed orders and the title's reverse walk take the table.
    // The recommended order's ties follow the scan of the statement, which is in id order only
    // over all loops.
    const bool tempoWindowOnly = conditions.size() == 2 && plan.bpmWindow.has_value();
    plan.orderedTextSearch = hasQuery && plan.loopCategoryOnly && plan.loopOrder.has_value();
    plan.filteredTextSearch =
        hasQuery && !plan.loopCategoryOnly && plan.loopOrder.has_value() && plan.loopConditions.described;
    if (!hasQuery && plan.loopOrder.has_value())
    {
        const auto tableOrder = *plan.loopOrder;
        if (plan.loopCategoryOnly)
            plan.loopOrderPage = tableOrder == LoopOrder::seeded || tableOrder == LoopOrder::recommended ||
                                 tableOrder == LoopOrder::nameDescending;
        else
            plan.loopOrderPage = tempoWindowOnly && tableOrder != LoopOrder::recommended;
        // Other conditions (but a pack's page and a list of ids, which their indexes serve
        // at once): their matching ids are read once and kept with the connection.
        plan.conditionalLoopPage = !plan.loopCategoryOnly && !plan.loopOrderPage &&
                                   tableOrder != LoopOrder::recommended && r.packId <= 0 && r.ids.empty();
    }

    // A text in one pack: the pack's ids (its index gives them at once) against the text's
    // matches, then their rows in the planned order; the rank order keeps its pass over the
    // matches, which needs each one's rank.
    plan.packTextSearch = hasQuery && r.packId > 0 && r.ids.empty() && !plan.rankOrder;

    const auto tail =
        " ORDER BY " + order + " LIMIT " + juce::String (plan.fetch) + " OFFSET " + juce::String (r.offset) + ";";
    plan.orderTail = tail;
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
} // namespace deze::loops
