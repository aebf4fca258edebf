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
const char* const hitTitleExclusion = "s.title NOT LIKE '%\\_hit%' ESCAPE '\\' AND s.title NOT LIKE '% hit%'";

const char* const insTagExclusion =
    "s.ins_tags NOT LIKE '%button%' AND s.ins_tags NOT LIKE '%weapons%' AND s.ins_tags NOT LIKE '%shooting%' AND "
    "s.ins_tags NOT LIKE '%gun%' AND s.ins_tags NOT LIKE '%fight%' AND s.ins_tags NOT LIKE '%spoken%' AND "
    "s.ins_tags NOT LIKE '%phrases%' AND s.ins_tags NOT LIKE '%voice%'";

juce::String matchTextFor (const SuiteState& state, const LayerQueryStep& step, bool longFormMode)
{
    if (!state.hasSoundsFts)
        return {};
    return longFormMode ? soundStyleFtsExpression (step.soundStyle, step.role) : zevirCategoryFtsExpression (step.role);
}
} // namespace

LayerCandidatePlan planLayerCandidates (const SuiteState& state, const LayerQueryStep& step, bool longFormMode)
{
    LayerCandidatePlan plan;
    const auto match = matchTextFor (state, step, longFormMode);
    if (match.isNotEmpty())
        plan.values.push_back (SqlValue::ofText (match));

    juce::StringArray conditions;
    conditions.add (zevirSoundFilterSql (state, "s"));
    if (step.category == "loop" || step.category == "one-shot")
        conditions.add ("s.category = '" + step.category + "'");

    if (longFormMode && match.isNotEmpty())
    {
        conditions.add (hitTitleExclusion);
        if (state.hasInsTags)
            conditions.add (insTagExclusion);
    }
    else if (longFormMode)
    {
        conditions.add (uiSoundExclusionSql (state, "s"));
        if (const auto style = soundStyleLikeSql (state, step.soundStyle, step.role); style.isNotEmpty())
            conditions.add ("(" + style + ")");
    }
    else if (match.isEmpty() && step.role.isNotEmpty() && step.role != "all")
        conditions.add ("(" + zevirCategoryLikeSql (state, step.role) + ")");

    if (!step.keywords.isEmpty())
    {
        juce::StringArray groups;
        for (const auto& keyword : step.keywords)
        {
            groups.add ("s.title LIKE ? OR s.tags LIKE ? OR s.product_title LIKE ?");
            for (int i = 0; i < 3; ++i)
                plan.values.push_back (SqlValue::ofText ("%" + keyword + "%"));
        }
        conditions.add ("(" + groups.joinIntoString (" OR ") + ")");
    }

    if (step.mood.isNotEmpty() && step.mood != "all")
        if (const auto mood = moodRoleLikeSql (step.mood, step.role); mood.isNotEmpty())
            conditions.add (mood);

    if (step.genre.isNotEmpty() && step.genre.toLowerCase() != "all")
    {
        // Bound as it came: the page's own "%" and "_" act as wildcards, nothing more.
        conditions.add ("(s.tags LIKE ? OR s.title LIKE ? OR s.product_title LIKE ?)");
        for (int i = 0; i < 3; ++i)
            plan.values.push_back (SqlValue::ofText ("%" + step.genre + "%"));
    }

    const auto limit = juce::String (longFormMode ? longFormCandidateLimit : oneShotCandidateLimit);
    const auto select = "SELECT " + zevirSoundColumnsSql (state) + " ";
    const auto where = conditions.joinIntoString (" AND ");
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

LayerRowSource catalogRowSource (SuiteState& state, const ZevirRowContext& context)
{
    return [&state, &context] (const LayerCandidatePlan& plan) -> std::optional<std::vector<juce::var>>
    {
        CatalogStatement statement (state.catalogDb, plan.sql);
        if (!statement)
            return std::nullopt;
        statement.bind (plan.values);
        std::vector<juce::var> rows;
        rows.reserve (longFormCandidateLimit);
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
        const int productId = product.isObject() ? static_cast<int> (product["id"]) : 0;

        double base = 0.0;
        if (longFormMode && !longFormScore (row, swellMode, base))
            continue;
        double score = base + place * 0.25;
        if (working.usedIds.count (id) == 0)
            score += 200.0;
        if (working.productUses[productId] == 0)
            score += 45.0;
        candidates.push_back ({row, score, id, productId});
    }
    if (candidates.empty())
        return {};

    std::stable_sort (candidates.begin(), candidates.end(),
                      [] (const Candidate& a, const Candidate& b) { return a.score > b.score; });
    const auto& winner = candidates.front();
    working.usedIds.insert (winner.id);
    ++working.productUses[winner.productId];

    juce::Array<juce::var> fallbacks;
    for (size_t i = 1; i < candidates.size() && fallbacks.size() < 5; ++i)
        if (candidates[i].id != winner.id)
            fallbacks.add (candidates[i].sound);

    auto sound = winner.sound;
    if (auto* object = sound.getDynamicObject())
        object->setProperty ("fallbacks", fallbacks);
    return sound;
}

juce::var queryLayerCandidates (const SuiteState& state, const LayerQueryStep& step, bool longFormMode,
                                SoundscapeWorkingState& working, const LayerRowSource& rows)
{
    const auto found = rows (planLayerCandidates (state, step, longFormMode));
    if (!found || found->empty())
        return {};
    return pickLayerCandidate (*found, step.soundStyle, longFormMode, working);
}
} // namespace deze::ambience
