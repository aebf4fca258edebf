#pragma once

#include "loops/library/LoopFilterTable.h"
#include "loops/library/RankedTextSearch.h"
#include "suite/catalog/CatalogStatement.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

namespace deze::loops
{
/** The page's search request after defaults, bounds and normalisation. */
struct SoundSearchRequest
{
    juce::String query;
    juce::String role = "all";
    int bpm = 0, bpmMin = 0, bpmMax = 0, bpmTolerance = 0;
    juce::String key = "all";
    juce::String scale = "all";
    int packId = 0;
    juce::String sort = "popular";
    juce::String genre;
    juce::String mood = "all";
    int page = 1;
    int limit = 75;
    juce::int64 offset = 0;
    bool idsGiven = false; // "ids" was an array
    std::vector<int> ids;  // the usable ids of it, in order
    int seed = 0;
};

/** Reads a request object (anything else reads as an empty one). `defaultSeed` stands in
    for a missing or non-positive "seed". No side effects.
*/
SoundSearchRequest readSoundSearchRequest (const juce::var& request, int defaultSeed);

/** The statements of one search and what the run does around them. */
struct SoundSearchPlan
{
    juce::String rowsSql;
    juce::String countSql;         // empty when the total is the catalog's loop count
    std::vector<SqlValue> values;  // bound to both statements, in placeholder order
    juce::String matchExpression;  // empty: no full-text condition
    juce::String conditions;       // the conditions over `s`, joined with " AND "
    bool loopCategoryOnly = false; // the loop category is the only condition
    LoopConditions loopConditions; // `conditions` but the category, as the table of loop texts tests them
    bool rankOrder = false;        // full-text path ordered "rank, s.downloads DESC"
    // The order as the connection's table of loops gives it (nothing: the rank order, or an
    // order the table does not keep).
    std::optional<LoopOrder> loopOrder;
    std::optional<BpmWindow> bpmWindow; // the tempo condition, when there is one
    bool orderedTextSearch = false;     // full-text path over all loops in `loopOrder`
    bool filteredTextSearch = false;    // full-text path under `loopConditions` in `loopOrder`
    bool packTextSearch = false;        // full-text path in one pack, ordered by a column order
    juce::String orderTail;             // " ORDER BY ... LIMIT ... OFFSET ...;" of `rowsSql`
    bool loopOrderPage = false;         // plain path over all loops, or loops in `bpmWindow`
    bool conditionalLoopPage = false;   // plain path over the loops of other conditions
    bool diversify = false;             // fetch more and choose a varied sample
    int fetch = 0;                      // rows the statement asks for
    bool preserveIdOrder = false;       // rows come back in the order of the requested ids
    bool seededSortApplied = false;     // "random" or "shuffle"
};

/** Translates a request into SQL. `columns` is the select list (`soundSelectColumns`). Only
    integers are written into the SQL text; every text of the request is a bound value.
    No side effects.
*/
SoundSearchPlan planSoundSearch (const SoundSearchRequest& request, const juce::String& columns);
} // namespace deze::loops
