#pragma once

#include <juce_core/juce_core.h>

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace deze::loops
{
struct LoopTextTable;

/** One match of a full-text search over all loops, with what its orders compare. */
struct LoopCandidate
{
    double rank;
    juce::int64 downloads;
    juce::int64 key; // the sort key of a keyed order (see `LoopOrder`)
    int id;
    bool hasDownloads;
};

/** The matches of one match expression over all loops in one order: sorted up to
    `sortedCount`, the rest (all ordered at or after them) in no order yet.
*/
struct LoopMatches
{
    std::string expression;
    std::string order; // the order's tag ("r": rank, which reads each match's rank)
    std::vector<LoopCandidate> candidates;
    size_t sortedCount = 0;
    std::uint64_t lastUse = 0;
};

/** The ids (ascending) of the sounds that satisfy one set of conditions with its values. */
struct ConditionMatches
{
    std::string key; // the conditions and their values
    std::vector<int> ids;
    std::uint64_t lastUse = 0;
};

/** What the loop browser's searches keep about one open catalog connection (the catalog is
    read-only while it is open): which sounds are loops, by id, with the columns and order
    positions that let a search over all loops order them without a statement; the totals of
    count statements seen; the matches of the last few expressions searched.
*/
struct LoopOrderTable
{
    bool tableBuilt = false;
    bool tableUsable = false;
    std::vector<std::uint8_t> flags;     // by sound id
    std::vector<juce::int64> downloads;  // by sound id
    std::vector<juce::int64> productIds; // by sound id, when `productIdsUsable`
    std::vector<double> bpm;             // by sound id, when `bpmUsable` (NaN: NULL)
    // The position of each sound in the orders of the sorts by tempo, title and key (each
    // ending in the id, so every position is distinct), read from SQLite's own ordering.
    std::vector<std::int32_t> bpmAscending, bpmDescending, titleAscending, keyAscending, keyDescending;
    bool productIdsUsable = false; // every loop's product id an integer of at most 31 bits
    bool bpmUsable = false;        // every loop's tempo an integer, a real or NULL
    bool positionsUsable = false;

    // The loop ids (ascending) matching the expression of each of the catalog's most frequent
    // words, keyed by the lower-cased expression: read by the warm-up, so that the first
    // search of a common word (or of several) reads no full-text index.
    std::unordered_map<std::string, std::vector<int>> frequentMatches;

    // The loops' texts that the role, genre and key filters test: read by the warm-up only
    // (nothing while a first search builds the table itself; the filters' statements run then).
    std::shared_ptr<const LoopTextTable> texts;

    std::unordered_map<std::string, int> totals;
    std::vector<LoopMatches> matches;               // the last few expressions searched over all loops
    std::vector<ConditionMatches> conditionMatches; // the last few conditions searched without text
    std::uint64_t useCount = 0;

    static constexpr std::uint8_t isLoopFlag = 1;
    static constexpr std::uint8_t hasDownloadsFlag = 2;

    bool isLoop (juce::int64 id) const noexcept
    {
        return id >= 0 && static_cast<size_t> (id) < flags.size() &&
               (flags[static_cast<size_t> (id)] & isLoopFlag) != 0;
    }
};

/** The loop ids (ascending) matching `matchExpression` when it is one of the kept frequent
    expressions, or several joined with " AND " (their ids intersected); false when any part is
    not kept. The caller holds `catalogMutex`.
*/
bool frequentLoopMatches (const LoopOrderTable& table, const juce::String& matchExpression, std::vector<int>& ids);

/** The table kept with `db`, made empty on first use and freed when SQLite closes the
    connection. Nothing when that cannot be arranged. The caller holds `catalogMutex`.
*/
LoopOrderTable* loopOrderTableOf (sqlite3* db);

/** The table of `db` with its loop ids read (by the catalog warm-up, or now), when they
    could be read. The caller holds `catalogMutex`.
*/
const LoopOrderTable* builtLoopOrderTable (sqlite3* db);
} // namespace deze::loops
