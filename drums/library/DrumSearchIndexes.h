#pragma once

// The indexes the drum page's searches add to the local catalog copy.

#include "suite/state/CatalogIndexes.h"

#include <vector>

namespace deze::drums
{
/** The indexes of "Deze Drums" beyond the suite's (`SuiteProfile::productCatalogIndexes`):
    `idx_sounds_drum_popular`, a partial index of the drum one-shots in the popular order
    (downloads, then the id's tie-break, written with the search's own ORDER BY terms) that
    also carries the title, pack title and tags. A browse in the popular order walks it and
    stops after its page; a role, style or mood search reads the columns it tests from it
    instead of from the sounds' rows, and only the page's rows are read from the table;
    `idx_sounds_group_titles` (category, sound group, title), on which the smart kit's role
    tests run without reading the table. */
const std::vector<CatalogCacheIndex>& drumSearchIndexes();
} // namespace deze::drums
