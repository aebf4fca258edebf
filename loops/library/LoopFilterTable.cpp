/*
 * Answers the loop browser's filters from arrays indexed by sound id instead of from SQL. One scan
 * replaces each loop's texts with indices into the distinct values of their column. Preparing a
 * filter evaluates its patterns once per distinct value and resolves the wanted key and scale to
 * indices, so testing a loop takes only array look-ups. Where a step cannot reproduce SQLite's
 * answer, it returns nothing or false instead of an approximate result. A prepared filter points
 * into both tables, so they must outlive it.
 */
#include "loops/library/LoopFilterTable.h"

#include "loops/library/LoopOrderTable.h"
#include "suite/catalog/CatalogStatement.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

namespace deze::loops
{
namespace
{
// The order must match `LoopTextColumn` and the column list selected in `readLoopTextTable`,
// because positions are cast from one to the other.
constexpr const char* textColumnNames[loopTextColumnCount] = {"title", "tags", "ins_tags", "genre_tags",
                                                              "product_title"};

// The index of `value` among `distinct`, or -2 (no loop has it).
std::int32_t indexOf (const std::vector<std::string>& distinct, const std::string& value)
{
    // The value -2 differs from the -1 stored for NULL; otherwise a search for an unknown key
    // would return the loops that have none.
    const auto it = std::find (distinct.begin(), distinct.end(), value);
    return it == distinct.end() ? -2 : static_cast<std::int32_t> (it - distinct.begin());
}

// Reads a key or scale: the text's bytes, as "=" compares them; false for anything but text.
bool readExact (sqlite3_stmt* row, int at, std::vector<std::string>& distinct,
                std::unordered_map<std::string, std::int32_t>& known, std::int32_t& valueOut)
{
    const int type = sqlite3_column_type (row, at);
    // A NULL is accepted and leaves `valueOut` at the -1 the caller filled in.
    if (type == SQLITE_NULL)
        return true;
    if (type != SQLITE_TEXT)
        return false;
    const auto* text = reinterpret_cast<const char*> (sqlite3_column_text (row, at));
    std::string value (text != nullptr ? text : "", static_cast<size_t> (sqlite3_column_bytes (row, at)));
    // The new index is the current size of `distinct`: "Cm", "Am", "Cm" give 0, 1, 0. The map
    // copies the text, so `value` can still be moved into `distinct` afterwards.
    const auto [it, added] = known.try_emplace (value, static_cast<std::int32_t> (distinct.size()));
    if (added)
        distinct.push_back (std::move (value));
    valueOut = it->second;
    return true;
}
} // namespace

// Names are compared exactly, including letter case.
std::optional<LoopTextColumn> loopTextColumnNamed (const juce::String& name)
{
    for (size_t i = 0; i < loopTextColumnCount; ++i)
        if (name == textColumnNames[i])
            return static_cast<LoopTextColumn> (i);
    return std::nullopt;
}

std::shared_ptr<const LoopTextTable> readLoopTextTable (sqlite3* db, size_t idLimit)
{
    auto table = std::make_shared<LoopTextTable>();
    // Everything starts at -1, so ids that the scan does not meet read like NULL values.
    for (auto& values : table->textOf)
        values.assign (idLimit, -1);
    table->keyOf.assign (idLimit, -1);
    table->scaleOf.assign (idLimit, -1);

    std::array<CatalogLikeColumnReader, loopTextColumnCount> readers;
    std::unordered_map<std::string, std::int32_t> knownKeys, knownScales;
    CatalogStatement rows (db, "SELECT id, title, tags, ins_tags, genre_tags, product_title, key, scale FROM sounds "
                               "WHERE category = 'loop';");
    if (!rows)
        return nullptr;
    int rc = SQLITE_ERROR;
    while ((rc = sqlite3_step (rows.get())) == SQLITE_ROW)
    {
        const auto id = sqlite3_column_int64 (rows.get(), 0);
        // The id is used directly as an array index, so one outside the range refuses the table
        // before anything is written.
        if (id < 0 || static_cast<size_t> (id) >= idLimit)
            return nullptr;
        const auto at = static_cast<size_t> (id);
        // The id occupies result position 0, so text column c is read at c + 1; `tags`, with c =
        // 1, is at position 2.
        for (size_t c = 0; c < loopTextColumnCount; ++c)
            if (!readers[c].read (rows.get(), static_cast<int> (c) + 1, table->textOf[c][at]))
                return nullptr;
        if (!readExact (rows.get(), 6, table->keys, knownKeys, table->keyOf[at]) ||
            !readExact (rows.get(), 7, table->scales, knownScales, table->scaleOf[at]))
            return nullptr;
    }
    // An interrupted scan would leave loops looking as if their texts were NULL, so the partial
    // table is discarded.
    if (rc != SQLITE_DONE)
        return nullptr;
    for (size_t c = 0; c < loopTextColumnCount; ++c)
        table->texts[c] = readers[c].finish();
    return table;
}

// Does all the work that depends on the conditions but not on the single loop, which keeps `holds`
// cheap enough to call for each id.
std::optional<LoopFilter> LoopFilter::prepare (const LoopTextTable& texts, const LoopOrderTable& loops,
                                               const LoopConditions& conditions, int likePatternLimit)
{
    if (!conditions.described || (conditions.bpmWindow.has_value() && !loops.bpmUsable))
        return std::nullopt;

    LoopFilter filter (texts, loops);
    filter.groups.resize (conditions.anyOf.size());
    for (size_t g = 0; g < conditions.anyOf.size(); ++g)
        for (const auto& term : conditions.anyOf[g])
        {
            const auto pattern = term.pattern.toStdString();
            // The limit is compared with the pattern's UTF-8 bytes, not its characters; a negative
            // limit counts as 0.
            if (pattern.size() > static_cast<size_t> (std::max (0, likePatternLimit)))
                return std::nullopt;
            const auto column = static_cast<size_t> (term.column);
            // Terms of one group on the same column share one mark list, so a value marked by
            // either term satisfies the group.
            markCatalogValuesLike (texts.texts[column], pattern, 0, filter.groups[g][column]);
        }

    // Separate flags are needed because -1 in `key` or `scale` would otherwise look like a search
    // for NULL.
    filter.testsKey = conditions.key.has_value();
    filter.testsScale = conditions.scale.has_value();
    filter.testsTempo = conditions.bpmWindow.has_value();
    filter.key = filter.testsKey ? indexOf (texts.keys, conditions.key->toStdString()) : -1;
    filter.scale = filter.testsScale ? indexOf (texts.scales, conditions.scale->toStdString()) : -1;
    filter.low = filter.testsTempo ? static_cast<double> (conditions.bpmWindow->low) : 0.0;
    filter.high = filter.testsTempo ? static_cast<double> (conditions.bpmWindow->high) : 0.0;
    // The smaller of the two array lengths, so `holds` stays within both after its one range
    // check.
    filter.size = std::min (loops.flags.size(), texts.keyOf.size());
    return filter;
}

bool LoopFilter::holds (size_t id) const
{
    if (id >= size || (loops->flags[id] & LoopOrderTable::isLoopFlag) == 0)
        return false;
    // Comparing indices is enough, since equal texts share one index. An absent key is wanted as
    // -2, which no loop holds.
    if ((testsKey && texts->keyOf[id] != key) || (testsScale && texts->scaleOf[id] != scale))
        return false;
    // NULL tempi are NaN: outside every window, as NULL BETWEEN is not true.
    if (testsTempo && !(loops->bpm[id] >= low && loops->bpm[id] <= high))
        return false;

    // Every group must be satisfied, by any one of its columns. Take a group with terms on title
    // and tags: a loop whose title is NULL (-1) and whose tags have index 3 passes when
    // `marks[1][3]` is set. A group without terms rejects every loop.
    for (const auto& marks : groups)
    {
        bool any = false;
        for (size_t c = 0; c < loopTextColumnCount && !any; ++c)
        {
            if (marks[c].empty())
                continue;
            const auto value = texts->textOf[c][id];
            any = value >= 0 && marks[c][static_cast<size_t> (value)] != 0;
        }
        if (!any)
            return false;
    }
    return true;
}

// Appends to `ids` without clearing it, and leaves it untouched when returning false. True with
// nothing added means that no loop matches.
bool loopsMatching (const LoopTextTable& texts, const LoopOrderTable& loops, const LoopConditions& conditions,
                    int likePatternLimit, std::vector<int>& ids)
{
    const auto filter = LoopFilter::prepare (texts, loops, conditions, likePatternLimit);
    if (!filter.has_value())
        return false;
    for (size_t id = 0; id < filter->size; ++id)
        if (filter->holds (id))
            ids.push_back (static_cast<int> (id));
    return true;
}
} // namespace deze::loops
