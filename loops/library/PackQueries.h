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
/** The address of the maker's web site, whose pack pages a pack object's "webUrl" names. */
extern const char* const makerSiteAddress;

/** A "searchPacks" request after defaults, bounds and normalisation. */
struct PackSearchRequest
{
    juce::String query; // trimmed; not empty: the full-text statements
    juce::String genre = "all";
    juce::String sort = "popular";
    int packId = 0;
    int page = 1;
    int limit = 40;
    juce::int64 offset = 0;
    bool packIdsGiven = false; // "packIds" was an array
    std::vector<int> packIds;  // its usable ids, in order
};

/** Reads a request object (anything else reads as an empty one). No side effects. */
PackSearchRequest readPackSearchRequest (const juce::var& request);

/** How the pack statements count a pack's loops when the catalog's `packs` table has no
    `loop_count`: through the connection's table of loop counts (read once per connection),
    or through the correlated subqueries on `sounds` (also taken when that table cannot be
    made). Catalogs with `loop_count` read the column in both cases.
*/
enum class PackLoopCountSource
{
    connectionTable,
    subqueries
};

/** The statements of one pack search. */
struct PackSearchPlan
{
    juce::String packSql;
    juce::String countSql;
    std::vector<SqlValue> values; // bound to both statements, in placeholder order
};

/** Translates a request into SQL. Integers are written into the text; the match text and
    the genre are bound values. No side effects.
*/
PackSearchPlan planPackSearch (const PackSearchRequest& request, bool hasPackLoopCount, bool useLoopCountFunction);

/** The job of "searchPacks": a page of the packs that hold loops. Worker threads; holds
    `catalogMutex` for the whole call (and may open the catalog there).
*/
juce::var queryPacks (SuiteState& state, const juce::var& request,
                      PackLoopCountSource source = PackLoopCountSource::connectionTable);

/** The pack id of a "getPackSoundsSummary" call: the first argument when it is an integer,
    else its "packId" when it is an object that has one (integer conversion), else 0. Values
    outside 32 bits saturate. Message thread.
*/
int readPackSoundsSummaryId (const juce::Array<juce::var>& args);

/** The job of "getPackSoundsSummary": the loops of one pack in id order. Worker threads;
    holds `catalogMutex` for the whole call.
*/
juce::var queryPackSoundsSummary (SuiteState& state, int packId);

/** The job of "getPackIdsForSoundIds": the packs of up to 2048 loop sounds, as a bare array.
    The argument is the id array, or an object that holds it under "ids". Worker threads;
    holds `catalogMutex` only when the argument has ids.
*/
juce::var queryPackIdsForSoundIds (SuiteState& state, const juce::var& argument);
} // namespace deze::loops
