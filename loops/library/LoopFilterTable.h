#pragma once

// The loop browser's filters (role, genre, key, tempo) answered from memory: the texts of the
// loops' filtered columns, read once by the catalog warm-up, tested with SQLite's own LIKE
// rules instead of a scan of every sound's row.

#include "loops/library/RankedTextSearch.h"
#include "suite/catalog/CatalogLikeColumn.h"

#include <juce_core/juce_core.h>

#include <sqlite3.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace deze::loops
{
struct LoopOrderTable;

/** A text column of `sounds` that the search's filters test with LIKE. */
enum class LoopTextColumn
{
    title,
    tags,
    insTags,
    genreTags,
    productTitle
};
constexpr size_t loopTextColumnCount = 5;

/** The column of a `sounds` column name ("title", "tags", "ins_tags", "genre_tags",
    "product_title"); nothing for any other name.
*/
std::optional<LoopTextColumn> loopTextColumnNamed (const juce::String& name);

/** "`column` LIKE `pattern`" (SQLite's LIKE: "%" and "_" wildcards, no escape character,
    letter case ignored for ASCII letters only).
*/
struct LoopLikeTerm
{
    LoopTextColumn column;
    juce::String pattern;
};

/** The conditions of a search besides the loop category, as the table of loop texts tests
    them: all of them hold.
*/
struct LoopConditions
{
    bool described = false;                       // every condition of the plan is one of these
    std::vector<std::vector<LoopLikeTerm>> anyOf; // each holds when any of its terms does
    std::optional<juce::String> key, scale;       // "s.key = ?", "s.scale = ?"
    std::optional<BpmWindow> bpmWindow;           // "s.bpm BETWEEN low AND high"
};

/** The loops' values of the filtered columns, each column's distinct values kept once. */
struct LoopTextTable
{
    using TextColumn = CatalogLikeColumn;
    std::array<TextColumn, loopTextColumnCount> texts;
    std::vector<std::string> keys, scales; // the distinct texts of `key` and `scale`, byte for byte

    // By sound id: the distinct value of each column (-1: NULL, or not a loop).
    std::array<std::vector<std::int32_t>, loopTextColumnCount> textOf;
    std::vector<std::int32_t> keyOf, scaleOf;
};

/** Reads the table of the loops (category "loop") of `db`, whose ids are all below `idLimit`.
    Nothing when a read fails or a value is one whose comparison the table does not model (a
    blob; a key or scale that is not text). Any thread; the caller serialises its use of `db`
    (the catalog warm-up runs it on a connection of its own, off the catalog lock).
*/
std::shared_ptr<const LoopTextTable> readLoopTextTable (sqlite3* db, size_t idLimit);

/** `conditions` made ready to test loops one at a time: each term's LIKE is evaluated once
    per distinct value of its column, so a test is a few look-ups.
*/
class LoopFilter
{
public:
    /** Nothing when it cannot tell: conditions not `described`, a tempo window without usable
        tempi, or a pattern longer than `likePatternLimit` bytes (SQLite's statement fails on
        it). `texts` and `loops` must outlive the filter. Any thread; the caller holds whatever
        guards `loops`.
    */
    static std::optional<LoopFilter> prepare (const LoopTextTable& texts, const LoopOrderTable& loops,
                                              const LoopConditions& conditions, int likePatternLimit);

    /** Whether sound `id` is a loop that satisfies the conditions. */
    bool holds (size_t id) const;

    size_t size = 0; // the ids below this can be tested

private:
    LoopFilter (const LoopTextTable& t, const LoopOrderTable& l)
        : texts (&t)
        , loops (&l)
    {
    }

    const LoopTextTable* texts;
    const LoopOrderTable* loops;
    // Per group and column: which distinct values satisfy one of the group's terms on that
    // column (empty: the group tests no term on it).
    std::vector<std::array<std::vector<std::uint8_t>, loopTextColumnCount>> groups;
    bool testsKey = false, testsScale = false, testsTempo = false;
    std::int32_t key = -1, scale = -1; // the distinct values wanted (-2: no loop has it)
    double low = 0.0, high = 0.0;
};

/** The ids (ascending) of the loops of `loops` that satisfy `conditions`, as the planned
    statement "SELECT s.id FROM sounds s WHERE +s.category = 'loop' AND ..." gives them. False
    when `LoopFilter::prepare` cannot tell. Any thread; the caller holds whatever guards `loops`.
*/
bool loopsMatching (const LoopTextTable& texts, const LoopOrderTable& loops, const LoopConditions& conditions,
                    int likePatternLimit, std::vector<int>& ids);
} // namespace deze::loops
