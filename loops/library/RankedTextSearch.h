#pragma once

#include "suite/catalog/CatalogStatement.h"

#include <optional>
#include <vector>

namespace deze::loops
{
/** The page of a full-text search ordered "rank, s.downloads DESC": the ids of the page in
    result order and the number of all matching sounds.
*/
struct RankedPage
{
    std::vector<int> ids;
    int total = 0;
};

/** Runs the full-text search of `matchExpression` under `conditions` (the joined conditions
    over the alias `s`, "+s.category = 'loop'" first; `values` bound after the match
    expression) in one pass over the matches: the total and the page [offset, offset + fetch)
    of the order "rank, s.downloads DESC" with ties in row-id order, which is the order that
    SQLite's LIMIT sorter gives the joined statement as the full-text table hands its rows over
    in row-id order. When the loop category is the only condition the pass reads the full-text
    table alone and tests each row against a per-connection table of loop ids and downloads
    (built by the catalog warm-up, or once on first use; freed when the connection closes), and
    the ranked matches of the last few expressions are kept with the connection, sorted as far
    as pages have been asked for, so that a later page or a repeated search does not score
    every match again.

    Returns nothing when the pass cannot give the same result as the joined statements (a
    statement that cannot be prepared or fails while stepping, or a downloads value that is
    neither an integer nor NULL); the caller then runs those statements.
    Worker threads; the caller holds `catalogMutex`.
*/
std::optional<RankedPage> runRankedTextSearch (sqlite3* db, const juce::String& matchExpression,
                                               const juce::String& conditions, bool loopCategoryOnly,
                                               const std::vector<SqlValue>& values, juce::int64 offset, int fetch);

/** The page of a full-text search over all loops (the loop category the only condition)
    ordered "s.downloads DESC, ((s.id * 2654435761) & 65535) ASC, s.id ASC", and the number of
    matching loops, from one pass over the matching row ids tested against the connection's
    table of loop ids and downloads (no rank is computed). The matches of the last few
    expressions are kept with the connection, as for the rank order. Nothing when that table
    cannot be built or the pass fails; the caller then runs its statements.
    Worker threads; the caller holds `catalogMutex`.
*/
std::optional<RankedPage> runPopularTextSearch (sqlite3* db, const juce::String& matchExpression, juce::int64 offset,
                                                int fetch);

/** The ids of the loops [offset, offset + fetch) in the seeded order
    "(((s.id * 1103515245 + seed) & 2147483647) % 1000003) ASC, s.id ASC" when the loop
    category is the only condition, computed from the connection's table of loop ids instead
    of a scan of the sounds. Nothing when that table cannot be built (the caller then runs its
    statement). Worker threads; the caller holds `catalogMutex`.
*/
std::optional<std::vector<int>> seededLoopPage (sqlite3* db, juce::int64 seed, juce::int64 offset, int fetch);

/** Whether the connection's table of loop ids has been built (by the catalog warm-up or a
    first search), usable or not. The caller holds `catalogMutex`.
*/
bool isLoopIdTableBuilt (sqlite3* db);

/** The total of a count statement and its bound values seen before on this connection, or
    nothing. Totals are kept per connection (the catalog file is read-only while it is open)
    and forgotten when it closes. The caller holds `catalogMutex`.
*/
std::optional<int> cachedCatalogTotal (sqlite3* db, const juce::String& countSql, const std::vector<SqlValue>& values);

/** Remembers a total for `cachedCatalogTotal`. The caller holds `catalogMutex`. */
void rememberCatalogTotal (sqlite3* db, const juce::String& countSql, const std::vector<SqlValue>& values, int total);
} // namespace deze::loops
