#pragma once

// The drum page's one-shot search ("searchOneShots"): the request read from the page, the
// role condition shared with the kit generator, the statements planned from a request, and
// the search that runs them under the catalog lock.

#include "suite/catalog/CatalogStatement.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

namespace deze
{
class SuiteState;
}

namespace deze::drums
{
/** The SQL condition (no surrounding parentheses) of a drum role: a sound-group test and
    `va_role_match (s.title, s.sound_group, '<role>') = 1`, joined with " AND ". The role is
    trimmed and lower-cased and looked up in a fixed table ("hats" asks for hihat, "808" for
    sub808, "fx" searches the 'zevir' group, ...); a role the table does not name gets the
    generic test of the drums group. Nothing of the role text reaches the SQL. Pure. */
juce::String roleFilterSql (const juce::String& role);

/** The normalised arguments of one search. */
struct DrumSearchRequest
{
    juce::String query;                  // "query", else "search", else "q", trimmed
    juce::String role{"all"};            // "role", else "category": trimmed, lower case
    juce::String style{"all"};           // "style", else "genre": trimmed, case kept
    juce::String mood{"all"};            // "mood" trimmed; present but empty filters nothing
    juce::String sort{"popular"};        // trimmed, lower case
    int packId = 0;                      // "packId" > 0, else "pack_id" > 0, else "productId" (any value)
    int page = 1;                        // at least 1
    int limit = 60;                      // 1 .. 250
    juce::int64 offset = 0;              // "offset" (at least 0) when present, else (page - 1) x limit
    juce::int64 seed = 1337;             // "seed" when above 0
    std::optional<std::vector<int>> ids; // "ids" when it is an array: its values above 0, in order, at most 2000

    bool seededSort() const { return sort == "random" || sort == "shuffle"; }
};

/** Reads the first argument of "searchOneShots"; anything but an object gives the defaults.
    Values go through JUCE's var conversions (a numeric text gives its number, null gives ""
    or 0). Pure. */
DrumSearchRequest readDrumSearchRequest (const juce::var& args);

/** The statements of one search and the values they bind by position: the full-text match
    text first, then the style and mood patterns, then the pack id. */
struct DrumSearchPlan
{
    bool fullText = false;
    bool storedTotal = false; // the unfiltered browse: the total is the counted drum one-shots
    juce::String rowsSql;     // the page; unless `storedTotal`, its 13th column is the total
    juce::String countSql;    // the total of a page past the end (or of a catalog not counted)
    // A full-text search only: a sound whose title is the query text (any letter case), found
    // through the title index, with the query text bound as parameter `exactTitleParameter`
    // (no positional value). The search orders by that title only when one is found.
    juce::String exactSql;
    std::vector<SqlValue> values;
};

/** The parameter number the query text takes where a plan puts sounds titled exactly so first
    (`exactSql`, and `rowsSql` with `exactTitleFirst`); the positional ones stay below it. */
inline constexpr int exactTitleParameter = 900;

/** Plans the statements of a request with a non-empty or absent id list. With `textIndexed`
    (the connection's full-text index in memory answers the request's text, a common word
    beginning; a rarer word is found faster through the join) the text is tested
    with "deze_text_match" on the rows the other conditions select, instead of a join of
    "sounds_fts": the same rows, without SQLite reading every match of a short word beginning
    from the full-text index. Pure. */
DrumSearchPlan planDrumSearch (const DrumSearchRequest& request, bool textIndexed = false,
                               bool exactTitleFirst = false);

/** The search of "searchOneShots": {"success", "total", "totalCount", "page", "hasMore",
    "seededSortApplied", "sounds"}; {"success": false, "error": "Catalog database not ready"}
    when the catalog cannot be opened; {"success": true, "total": 0, "page", "hasMore": false,
    "sounds": []} without a statement when "ids" is an array that keeps no id. A text search
    lists the matches titled exactly as the text (any letter case) first, then the others in
    the asked order. A statement
    that fails ends its rows quietly (no SQL text reaches the page). Worker threads: takes
    `settingsMutex` briefly, then `catalogMutex`: for the page's rows, its table's page being
    worked out off the lock; while the catalog warm-up still runs, only to open a read-only
    connection of its own, on which its statements run (it never waits for the warm-up). */
juce::var queryDrumOneShots (SuiteState& state, const juce::var& args);

/** Whether the catalog can be queried, opening it first when it is closed, no update runs
    and "catalog.db" is a file larger than 1 MiB. Caller holds `catalogMutex`. */
bool drumCatalogReady (SuiteState& state);
} // namespace deze::drums
