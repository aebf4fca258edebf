#pragma once

// The sampler's search for tonal one-shots ("searchTonalOneShots"): the request read from
// the page, the statements planned from it, and the search that runs them under the
// catalog lock and answers with sound objects.

#include "suite/catalog/CatalogStatement.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

namespace deze
{
class SuiteState;
}

namespace deze::sampler
{
/** The normalised arguments of one search. */
struct TonalSearchQuery
{
    juce::String text;                           // "query", "q" or "search", trimmed
    juce::String instrumentCategory{"all"};      // "instrumentCat" or "category"
    juce::String mood{"all"};                    // "mood"
    juce::String genre{"all"};                   // "style" when it holds text, else "genre"
    juce::String key{"all"};                     // "key"
    juce::String sort{"popular"};                // "sort", lower case
    int packId = 0;                              // "packId" when above 0, else "pack_id"
    int page = 1;                                // at least 1
    int limit = 60;                              // 1 .. 200
    juce::int64 seed = 0;                        // as requested; see normaliseSearchSeed
    std::optional<std::vector<juce::int64>> ids; // "ids" when it is an array: its values above 0, in order

    juce::int64 offset() const { return static_cast<juce::int64> (page - 1) * limit; } // no overflow for any page
    bool seededSort() const { return sort == "random" || sort == "shuffle"; }
};

/** Reads the argument object of "searchTonalOneShots" (anything else reads as no
    arguments). Texts are values' text forms; a value that is no number reads as 0. Pure.
*/
TonalSearchQuery readTonalSearchQuery (const juce::var& args);

/** The statements of one search and the values they bind (the full-text match text first,
    then the genre patterns, then the pack id).
*/
struct TonalSearchPlan
{
    bool fullText = false;
    juce::String rowsSql;  // the page; on the full-text path its 16th column is the total
    juce::String countSql; // the plain path's total; on the full-text path, the total of a page past the end
    std::vector<SqlValue> values;
};

/** Plans the statements of `query` with the seed already normalised. Caller holds
    `catalogMutex` (reads the schema flags). With `fromTextIndex`, a text the connection's
    full-text index in memory answers (no id list given) is tested with "deze_text_match" on
    the tonal one-shots the other conditions select instead of a join of "sounds_fts"; without,
    the join (the plain statement).
*/
TonalSearchPlan planTonalSearch (const SuiteState& state, const TonalSearchQuery& query, juce::int64 seed,
                                 bool fromTextIndex = true);

/** Whether the catalog can be queried, opening it first when it is closed, no update runs
    and "catalog.db" is a file larger than 1 MiB. Caller holds `catalogMutex`.
*/
bool samplerCatalogReady (SuiteState& state);

/** The search of "searchTonalOneShots": {"success", "total", "totalCount", "page", "limit",
    "pages", "hasMore", "seededSortApplied", "sounds"}; {"success": false, "error": "Catalog
    database not ready"} when the catalog cannot be opened, and the engine's error text when
    a statement cannot be prepared; the empty reply (no "seededSortApplied") when "ids" is an
    array that keeps no id. Worker threads: takes `settingsMutex` briefly, then `catalogMutex`:
    for the page's rows, its table's page being worked out off the lock; while the catalog
    warm-up still runs, only to plan and open a read-only connection of its own, on which its
    statements run (it never waits for the warm-up).
*/
juce::var queryTonalOneShots (SuiteState& state, const juce::var& args);
} // namespace deze::sampler
