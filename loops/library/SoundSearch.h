#pragma once

#include "suite/catalog/CatalogStatement.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace deze
{
class SuiteState;
}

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
    juce::String countSql;          // empty when the total is the catalog's loop count
    std::vector<SqlValue> values;   // bound to both statements, in placeholder order
    juce::String matchExpression;   // empty: no full-text condition
    juce::String conditions;        // the conditions over `s`, joined with " AND "
    bool loopCategoryOnly = false;  // the loop category is the only condition
    bool rankOrder = false;         // full-text path ordered "rank, s.downloads DESC"
    bool seededLoopOrder = false;   // plain path ordered by the random seed, loops only
    bool popularTextOrder = false;  // full-text path over all loops in the popular order
    bool diversify = false;         // fetch more and choose a varied sample
    int fetch = 0;                  // rows the statement asks for
    bool preserveIdOrder = false;   // rows come back in the order of the requested ids
    bool seededSortApplied = false; // "random" or "shuffle"
};

/** Translates a request into SQL. `columns` is the select list (`soundSelectColumns`). Only
    integers are written into the SQL text; every text of the request is a bound value.
    No side effects.
*/
SoundSearchPlan planSoundSearch (const SoundSearchRequest& request, const juce::String& columns);

/** The job of "searchCatalog": runs the search on the state's catalog and builds the
    reply. Worker threads; holds `catalogMutex` while it reads the catalog (and may open it
    there), never during other file work.
*/
juce::var runSoundSearch (SuiteState& state, const juce::var& request);

/** The ids of a "getSoundsByIds" call: the first argument's "ids" when it is an object
    holding that key, else the first argument; when that is an array, its values read as
    integers until 512 ids of 1 or more are taken. Message thread.
*/
std::vector<int> readRequestedSoundIds (const juce::Array<juce::var>& args);

/** The job of "getSoundsByIds": the sounds of the ids in the order asked for, duplicates
    included, ids without a sound skipped. Worker threads; holds `catalogMutex` while it
    reads the catalog.
*/
juce::var runSoundsByIds (SuiteState& state, const std::vector<int>& ids);

/** The reply of "getCatalogStatus". Locks `catalogMutex` (see `catalogStatus`). */
juce::var catalogStatusReply (SuiteState& state);
} // namespace deze::loops
