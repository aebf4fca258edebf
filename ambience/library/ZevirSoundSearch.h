#pragma once

// "Deze Zevir": the page's sound search over the local catalog ("searchZevirSounds" and
// "searchCatalog").

#include "ambience/library/ZevirSearchFilters.h"
#include "suite/catalog/CatalogStatement.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace deze
{
class SuiteState;
}

namespace deze::ambience
{
/** The statements of one search: the page of rows and its twin count, with the values of
    their "?"s in order (the MATCH text first when the full-text table drives the search).
*/
struct ZevirSearchPlan
{
    ZevirSoundFilter filter;
    juce::String pageSql, countSql;
    std::vector<SqlValue> values;
    bool useFts = false;
    bool unfiltered = false; // no query, type, role, mood, style, pack or id list; the domain kept
};

/** The plan of a filter on the open catalog. Reads the schema flags: the caller holds
    `catalogMutex`. With `fromTextIndex`, a text the connection's full-text index in memory
    answers is tested with "deze_text_match" on the rows the other conditions select (under
    the orders that end in the id) instead of a join of "sounds_fts"; without, the join (the
    plain statement).
*/
ZevirSearchPlan planZevirSoundSearch (const SuiteState& state, const ZevirSoundFilter& filter,
                                      bool fromTextIndex = true);

/** Runs one sound search and builds its reply: {"success", "total", "totalCount", "page",
    "limit", "seededSortApplied", "hasMore", "sounds"}; {"success": false, "error": "Catalog
    database not ready"} when no catalog is open or can be opened; {"success": true, "total":
    0, "totalCount": 0, "page", "hasMore": false, "sounds": []} for an "ids" array without an
    id of 1 or more; {"success": false, "error": "Catalog query failed"} when the page's
    statement cannot be prepared. With the ambience filter table the warm-up installs, a search
    (an id list's too) is answered from it (the rows of its page read by id), with the ids,
    order and total its statements give; without it, from the statements: a search never
    waits for a catalog warm-up still running. Worker threads that hold none of the state's mutexes: takes
    `catalogMutex` for the catalog work (and may open the catalog there), the settings mutex
    before it.
*/
juce::var querySounds (SuiteState& state, const juce::var& request);
} // namespace deze::ambience
