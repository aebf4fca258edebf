/*
 * Turns one step of a layer search into a random draw of catalog sounds and a single scored pick.
 * The planner writes each request twice, as SQL text with bound values and as a query for the
 * in-memory filter table, so that either route can supply the rows. The row source tries the table
 * first and falls back to the statement. The picker then ranks the rows by fit, freshness and draw
 * order, and records its choice in the working state, which makes later picks of the same request
 * lean towards other sounds and products.
 */
#include "ambience/library/ZevirSoundscapeQuery.h"

#include "ambience/library/ZevirCatalog.h"
#include "ambience/library/ZevirSearchFilters.h"
#include "ambience/library/ZevirSoundObject.h"
#include "suite/state/SuiteState.h"

#include <sqlite3.h>

#include <algorithm>

namespace deze::ambience
{
namespace
{
// Titles of hits stay out of long-form beds. The "_" is escaped: unescaped it would match
// any character, and "%_hit%" would leave out every title with "hit" after its first letter
// ("White Noise", "Whistling Wind").
ZevirLikeGroups hitTitleExclusion()
{
    // Each term stands in a group of its own because terms within a group are alternatives: in one
    // shared group, "door_hit" would pass for lacking " hit". "Architect Room" stays in, as its
    // "hit" follows neither an underscore nor a space.
    ZevirLikeTerm underscoreHit{"title", "%\\_hit%"}, spaceHit{"title", "% hit%"};
    underscoreHit.negated = spaceHit.negated = underscoreHit.escaped = true;
    return {{underscoreHit}, {spaceHit}};
}

// One group per word, so a sound must be free of all of them. The patterns match inside longer
// words too: "%gun%" also matches "begun".
ZevirLikeGroups insTagExclusion()
{
    ZevirLikeGroups groups;
    for (const auto* word : {"button", "weapons", "shooting", "gun", "fight", "spoken", "phrases", "voice"})
    {
        ZevirLikeTerm term{"ins_tags", "%" + juce::String (word) + "%"};
        term.negated = true;
        groups.push_back ({term});
    }
    return groups;
}

juce::String matchTextFor (const SuiteState& state, const LayerQueryStep& step, bool longFormMode)
{
    // An empty text tells the planner to use LIKE conditions in place of the full-text search.
    if (!state.hasSoundsFts)
        return {};
    return longFormMode ? soundStyleFtsExpression (step.soundStyle, step.role) : zevirCategoryFtsExpression (step.role);
}
} // namespace

LayerCandidatePlan planLayerCandidates (const SuiteState& state, const LayerQueryStep& step, bool longFormMode)
{
    // Conditions that narrow the draw go into both the SQL and `tableQuery`; one added to a single
    // side would make the two routes return different sounds.
    LayerCandidatePlan plan;
    auto& table = plan.tableQuery;
    const auto match = matchTextFor (state, step, longFormMode);
    if (match.isNotEmpty())
    {
        // Values are bound by position, so they are pushed in the order their "?"s appear: the
        // MATCH text, then the keywords, then the genre.
        plan.values.push_back (SqlValue::ofText (match));
        table.matchExpressions.add (match);
    }

    juce::StringArray conditions;
    conditions.add (zevirSoundFilterSql (state, "s"));
    if (step.category == "loop" || step.category == "one-shot")
    {
        // The category is written straight into the text, which works only because the test above
        // limits it to two literals. Any other value adds no condition.
        conditions.add ("s.category = '" + step.category + "'");
        table.category = step.category;
    }

    // A condition of fixed words: its text, and its groups for the table.
    const auto addFixed = [&] (ZevirLikeGroups groups, bool parenthesised)
    {
        if (groups.empty())
            return;
        // The SQL is built first, since the loop below moves the groups away.
        const auto sql = zevirLikeGroupsSql (groups, "s");
        conditions.add (parenthesised ? "(" + sql + ")" : sql);
        for (auto& group : groups)
            table.groups.push_back (std::move (group));
    };
    // A group of bound patterns: "column LIKE ?" terms, one value each.
    const auto addBound = [&] (const ZevirLikeGroup& group)
    {
        juce::StringArray terms;
        for (const auto& term : group)
        {
            terms.add ("s." + term.column + " LIKE ?");
            plan.values.push_back (SqlValue::ofText (term.pattern));
        }
        // The parentheses keep the ORs together; without them the surrounding ANDs would bind
        // tighter and let rows past the other conditions.
        conditions.add ("(" + terms.joinIntoString (" OR ") + ")");
        table.groups.push_back (group);
    };

    // With a MATCH text the search itself selects style and role, so long-form only adds
    // exclusions here and one-shots add nothing. Without it, LIKE groups do the selecting.
    if (longFormMode && match.isNotEmpty())
    {
        addFixed (hitTitleExclusion(), false);
        if (state.hasInsTags)
            addFixed (insTagExclusion(), false);
    }
    else if (longFormMode)
    {
        addFixed (uiSoundExclusionGroups (state), true);
        addFixed (soundStyleLikeGroups (state, step.soundStyle, step.role), true);
    }
    else if (match.isEmpty() && step.role.isNotEmpty() && step.role != "all")
    {
        if (auto groups = zevirCategoryLikeGroups (state, step.role); !groups.empty())
            addFixed (std::move (groups), true);
        else
            conditions.add ("(1=1)");
    }

    if (!step.keywords.isEmpty())
    {
        // All keywords share one group, so a single keyword found in a single column is enough.
        // Two keywords give six terms and six bound values.
        ZevirLikeGroup group;
        for (const auto& keyword : step.keywords)
            for (const auto* column : {"title", "tags", "product_title"})
                group.push_back ({column, "%" + keyword + "%"});
        addBound (group);
    }

    if (step.mood.isNotEmpty() && step.mood != "all")
        addFixed (moodRoleLikeGroups (step.mood, step.role), false);

    // Lower-cased for the test only, because the request keeps the genre's case: "All" must also
    // mean no restriction.
    if (step.genre.isNotEmpty() && step.genre.toLowerCase() != "all")
    {
        // Bound as it came: the page's own "%" and "_" act as wildcards, nothing more.
        ZevirLikeGroup group;
        for (const auto* column : {"tags", "title", "product_title"})
            group.push_back ({column, "%" + step.genre + "%"});
        addBound (group);
    }

    plan.limit = longFormMode ? longFormCandidateLimit : oneShotCandidateLimit;
    const auto limit = juce::String (plan.limit);
    const auto select = "SELECT " + zevirSoundColumnsSql (state) + " ";
    const auto where = conditions.joinIntoString (" AND ");
    // In SQLite, CROSS JOIN fixes the loop order: the full-text hits come first, then each sound
    // by its id. INDEXED BY makes preparation fail when the index is missing, hence the check of
    // the schema flags before it is named.
    if (match.isNotEmpty())
        plan.sql = select +
                   "FROM sounds_fts CROSS JOIN sounds s ON sounds_fts.rowid = s.id WHERE sounds_fts MATCH ? AND " +
                   where + " ORDER BY RANDOM() LIMIT " + limit + ";";
    else
        plan.sql = select +
                   (state.hasSoundGroup && state.hasSuiteIndex ? "FROM sounds s INDEXED BY idx_sounds_suite"
                                                               : "FROM sounds s") +
                   " WHERE " + where + " ORDER BY RANDOM() LIMIT " + limit + ";";
    return plan;
}

LayerRowSource catalogRowSource (SuiteState& state, const ZevirRowContext& context, std::mt19937_64& random)
{
    return [&state, &context, &random] (const LayerCandidatePlan& plan) -> std::optional<std::vector<juce::var>>
    {
        std::vector<juce::var> rows;
        rows.reserve (longFormCandidateLimit);
        if (const auto table = zevirFilterTableOf (state.catalogDb); table != nullptr)
        {
            std::vector<std::int32_t> places;
            if (zevirPlacesMatching (state.catalogDb, *table, plan.tableQuery, places))
            {
                std::vector<std::int32_t> ids;
                for (const auto place : drawRandomPlaces (std::move (places), (size_t) plan.limit, random))
                    ids.push_back (table->ids[(size_t) place]);
                std::map<std::int32_t, juce::var> byId;
                if (readZevirRowsById (state.catalogDb, zevirSoundColumnsSql (state), ids,
                                       [&] (sqlite3_stmt* row)
                                       {
                                           auto sound = zevirSoundRowToJson (state, row, context);
                                           // The id is read out as a plain number before `emplace`
                                           // moves the sound into the map.
                                           byId.emplace (static_cast<std::int32_t> (sound["id"]), std::move (sound));
                                       }))
                {
                    // Walks the drawn ids rather than the map, which is sorted by id: the scoring
                    // rewards early places, so sorted rows would favour low ids. An id that
                    // yielded no row is skipped.
                    for (const auto id : ids)
                        if (const auto it = byId.find (id); it != byId.end())
                            rows.push_back (it->second);
                    return rows;
                }
                rows.clear();
            }
        }

        // Reached when there is no table, when it cannot answer the plan, or when reading by id
        // fails.
        CatalogStatement statement (state.catalogDb, plan.sql);
        if (!statement)
            return std::nullopt;
        statement.bind (plan.values);
        while (statement.step())
            rows.push_back (zevirSoundRowToJson (state, statement.get(), context));
        return rows;
    };
}

juce::var pickLayerCandidate (const std::vector<juce::var>& rows, const juce::String& soundStyle, bool longFormMode,
                              SoundscapeWorkingState& working)
{
    struct Candidate
    {
        juce::var sound;
        double score;
        int id, productId;
    };
    std::vector<Candidate> candidates;
    candidates.reserve (rows.size());
    const bool swellMode = soundStyle == "swells_cinematic";

    auto r = static_cast<double> (rows.size());
    for (const auto& row : rows)
    {
        const double place = r;
        r -= 1.0;
        const int id = static_cast<int> (row["id"]);
        const auto product = row["product"];
        // Sounds without a product share id 0, so once one of them is picked the others lose the
        // unused-product bonus as well.
        const int productId = product.isObject() ? static_cast<int> (product["id"]) : 0;

        double base = 0.0;
        if (longFormMode && !longFormScore (row, swellMode, base))
            continue;
        // With 96 rows the first place adds 24 and the last 0.25, a spread too small to outweigh
        // the 45 for an unused product. At equal base, a fresh id (200 or more) beats a used id
        // from an unused product (at most 45 + 24 = 69).
        double score = base + place * 0.25;
        if (working.usedIds.count (id) == 0)
            score += 200.0;
        if (working.productUses[productId] == 0)
            score += 45.0;
        candidates.push_back ({row, score, id, productId});
    }
    // Returns before `working` records a pick, so a step without a result does not count against
    // later ones.
    if (candidates.empty())
        return {};

    std::stable_sort (candidates.begin(), candidates.end(),
                      [] (const Candidate& a, const Candidate& b) { return a.score > b.score; });
    const auto& winner = candidates.front();
    working.usedIds.insert (winner.id);
    ++working.productUses[winner.productId];

    juce::Array<juce::var> fallbacks;
    // Fallbacks are not marked as used, so a later layer may still pick one. The id test keeps a
    // repeated row of the winner out of its own list.
    for (size_t i = 1; i < candidates.size() && fallbacks.size() < 5; ++i)
        if (candidates[i].id != winner.id)
            fallbacks.add (candidates[i].sound);

    // Copying a `juce::var` shares its object, so "fallbacks" also appears on the winning entry in
    // `rows`.
    auto sound = winner.sound;
    if (auto* object = sound.getDynamicObject())
        object->setProperty ("fallbacks", fallbacks);
    return sound;
}

juce::var queryLayerCandidates (const SuiteState& state, const LayerQueryStep& step, bool longFormMode,
                                SoundscapeWorkingState& working, const LayerRowSource& rows)
{
    const auto found = rows (planLayerCandidates (state, step, longFormMode));
    // A statement that could not be prepared and an empty draw give the same void answer and leave
    // `working` as it was.
    if (!found || found->empty())
        return {};
    return pickLayerCandidate (*found, step.soundStyle, longFormMode, working);
}
} // namespace deze::ambience
