#pragma once

// "Deze Zevir": the page's search of the catalog's packs that hold ambience sounds
// ("searchPacks" and "searchZevirPacks").

#include <juce_core/juce_core.h>

namespace deze
{
class SuiteState;
}

namespace deze::ambience
{
/** The maker's web site, where a pack's page lies at "/product-sounds/" + its slug. */
extern const char* const zevirMakerSiteAddress;

/** The request of "searchPacks": the first argument when it is an object (an array reads as
    an object without keys), else up to five positional values copied into a new request as
    "query", "genre", "sort" (texts), "page" and "limit" (integers). Message thread.
*/
juce::var readPackSearchArguments (const juce::Array<juce::var>& args);

/** One page of ambience packs: free text (FTS5 over `packs_fts`, else LIKE), a genre, one
    pack or a list of pack ids, five orders, LIMIT and OFFSET. {"success": true, "total",
    "totalCount", "page", "limit", "pages", "totalPages", "hasMore", "count", "packs",
    "isLocalCache": true}; {"success": false, "error": "Catalog database not ready"} without a
    catalog. Only packs with ambience sounds are listed; a catalog without `packs` lists them
    from the connection's ambience counts. Worker threads holding none of the state's mutexes.
*/
juce::var queryZevirPacks (SuiteState& state, const juce::var& request);
} // namespace deze::ambience
