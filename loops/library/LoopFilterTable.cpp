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
constexpr const char* textColumnNames[loopTextColumnCount] = {"title", "tags", "ins_tags", "genre_tags",
                                                              "product_title"};

void lowerAscii (std::string& text)
{
    for (auto& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char> (c - 'A' + 'a');
}

// The text between the "%" of a pattern "%text%" whose text is ASCII without "%" or "_":
// LIKE holds for a value exactly when the value contains that text, ASCII letter case aside
// (an ASCII character of a UTF-8 text is only ever its own byte, even in ill-formed text).
std::optional<std::string> plainContainedText (const std::string& pattern)
{
    if (pattern.size() < 3 || pattern.front() != '%' || pattern.back() != '%')
        return std::nullopt;
    auto inner = pattern.substr (1, pattern.size() - 2);
    for (const auto c : inner)
        if (static_cast<unsigned char> (c) >= 0x80 || c == '%' || c == '_')
            return std::nullopt;
    lowerAscii (inner);
    return inner;
}

bool isWordByte (char c)
{
    const auto b = static_cast<unsigned char> (c);
    return b >= 0x80 || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9');
}

// Calls `found` with the index of each entry of `text` (entries each ended by a NUL, beginning
// at `starts`) that contains `needle` (no NUL in it), once per entry, in order.
template <typename Found>
void forEachEntryContaining (const std::string& text, const std::vector<std::uint32_t>& starts,
                             const std::string& needle, Found&& found)
{
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    const char* from = begin;
    while (from < end)
    {
        const auto* hit =
            static_cast<const char*> (memmem (from, static_cast<size_t> (end - from), needle.data(), needle.size()));
        if (hit == nullptr)
            return;
        const auto offset = static_cast<std::uint32_t> (hit - begin);
        const auto index =
            static_cast<size_t> (std::upper_bound (starts.begin(), starts.end(), offset) - starts.begin()) - 1;
        found (index);
        from = index + 1 < starts.size() ? begin + starts[index + 1] : end;
    }
}

// The longest run of ASCII letters and digits among the literal characters of a LIKE pattern,
// lower-cased: every value that the pattern matches holds it inside one of its words.
std::string longestAsciiWordRun (const std::string& pattern)
{
    std::string longest, run;
    for (const auto c : pattern + '%')
    {
        const auto b = static_cast<unsigned char> (c);
        if (b < 0x80 && isWordByte (c))
            run.push_back (c);
        else if (b < 0x80 && c >= 'A' && c <= 'Z')
            run.push_back (static_cast<char> (c - 'A' + 'a'));
        else
        {
            if (run.size() > longest.size())
                longest = run;
            run.clear();
        }
    }
    return longest;
}

// Marks the distinct values of `column` for which "value LIKE pattern" holds.
void markValuesLike (const LoopTextTable::TextColumn& column, const std::string& pattern,
                     std::vector<std::uint8_t>& marks)
{
    const auto count = column.starts.size();
    marks.resize (count, 0);
    const char* const values = column.text.data();
    const auto markWordsContaining = [&] (const std::string& needle, auto&& onValue)
    {
        forEachEntryContaining (column.words, column.wordStarts, needle,
                                [&] (size_t word)
                                {
                                    for (auto i = column.wordValueStarts[word]; i < column.wordValueStarts[word + 1];
                                         ++i)
                                        onValue (static_cast<size_t> (column.valuesOfWord[i]));
                                });
    };

    // "%text%" with text of ASCII letters and digits: the values that hold a word containing it.
    if (const auto needle = plainContainedText (pattern);
        needle.has_value() && std::all_of (needle->begin(), needle->end(), isWordByte))
    {
        markWordsContaining (*needle, [&] (size_t value) { marks[value] = 1; });
        return;
    }

    // Any other pattern: SQLite's own LIKE, on the values holding a word that contains the
    // pattern's longest run of ASCII letters and digits (on every value when it has none).
    const auto test = [&] (size_t value)
    {
        if (marks[value] == 0 && sqlite3_strlike (pattern.c_str(), values + column.starts[value], 0) == 0)
            marks[value] = 1;
    };
    if (const auto anchor = longestAsciiWordRun (pattern); !anchor.empty())
    {
        std::vector<std::uint8_t> tested (count, 0);
        markWordsContaining (anchor,
                             [&] (size_t value)
                             {
                                 if (tested[value] == 0)
                                 {
                                     tested[value] = 1;
                                     test (value);
                                 }
                             });
    }
    else
        for (size_t i = 0; i < count; ++i)
            test (i);
}

// Lists the words of every distinct value of `column` with the values that hold each.
void indexWords (LoopTextTable::TextColumn& column)
{
    std::unordered_map<std::string, std::uint32_t> known;
    std::vector<std::pair<std::uint32_t, std::int32_t>> pairs; // (word, value)
    std::vector<std::uint32_t> ofValue;
    for (size_t value = 0; value < column.starts.size(); ++value)
    {
        ofValue.clear();
        const char* c = column.text.data() + column.starts[value];
        while (*c != '\0')
        {
            if (!isWordByte (*c))
            {
                ++c;
                continue;
            }
            const char* const start = c;
            while (*c != '\0' && isWordByte (*c))
                ++c;
            const auto [it, added] = known.try_emplace (std::string (start, static_cast<size_t> (c - start)),
                                                        static_cast<std::uint32_t> (column.wordStarts.size()));
            if (added)
            {
                column.wordStarts.push_back (static_cast<std::uint32_t> (column.words.size()));
                column.words.append (it->first);
                column.words.push_back ('\0');
            }
            if (std::find (ofValue.begin(), ofValue.end(), it->second) == ofValue.end())
            {
                ofValue.push_back (it->second);
                pairs.emplace_back (it->second, static_cast<std::int32_t> (value));
            }
        }
    }

    column.wordValueStarts.assign (column.wordStarts.size() + 1, 0);
    for (const auto& pair : pairs)
        ++column.wordValueStarts[pair.first + 1];
    for (size_t w = 1; w < column.wordValueStarts.size(); ++w)
        column.wordValueStarts[w] += column.wordValueStarts[w - 1];
    column.valuesOfWord.resize (pairs.size());
    auto next = column.wordValueStarts;
    for (const auto& pair : pairs)
        column.valuesOfWord[next[pair.first]++] = pair.second;
}

// The index of `value` among `distinct`, or -2 (no loop has it).
std::int32_t indexOf (const std::vector<std::string>& distinct, const std::string& value)
{
    const auto it = std::find (distinct.begin(), distinct.end(), value);
    return it == distinct.end() ? -2 : static_cast<std::int32_t> (it - distinct.begin());
}

// Reads column `at` of the row into the distinct values of a text column; false for a blob.
bool readText (sqlite3_stmt* row, int at, LoopTextTable::TextColumn& column,
               std::unordered_map<std::string, std::int32_t>& known, std::int32_t& valueOut)
{
    const int type = sqlite3_column_type (row, at);
    if (type == SQLITE_NULL)
        return true;
    if (type == SQLITE_BLOB)
        return false;
    const auto* text = reinterpret_cast<const char*> (sqlite3_column_text (row, at));
    std::string value (text != nullptr ? text : ""); // up to a first NUL, as LIKE reads it
    lowerAscii (value);
    const auto [it, added] = known.try_emplace (std::move (value), static_cast<std::int32_t> (column.starts.size()));
    if (added)
    {
        column.starts.push_back (static_cast<std::uint32_t> (column.text.size()));
        column.text.append (it->first);
        column.text.push_back ('\0');
    }
    valueOut = it->second;
    return true;
}

// Reads a key or scale: the text's bytes, as "=" compares them; false for anything but text.
bool readExact (sqlite3_stmt* row, int at, std::vector<std::string>& distinct,
                std::unordered_map<std::string, std::int32_t>& known, std::int32_t& valueOut)
{
    const int type = sqlite3_column_type (row, at);
    if (type == SQLITE_NULL)
        return true;
    if (type != SQLITE_TEXT)
        return false;
    const auto* text = reinterpret_cast<const char*> (sqlite3_column_text (row, at));
    std::string value (text != nullptr ? text : "", static_cast<size_t> (sqlite3_column_bytes (row, at)));
    const auto [it, added] = known.try_emplace (value, static_cast<std::int32_t> (distinct.size()));
    if (added)
        distinct.push_back (std::move (value));
    valueOut = it->second;
    return true;
}
} // namespace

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
    for (auto& values : table->textOf)
        values.assign (idLimit, -1);
    table->keyOf.assign (idLimit, -1);
    table->scaleOf.assign (idLimit, -1);

    std::array<std::unordered_map<std::string, std::int32_t>, loopTextColumnCount> known;
    std::unordered_map<std::string, std::int32_t> knownKeys, knownScales;
    CatalogStatement rows (db, "SELECT id, title, tags, ins_tags, genre_tags, product_title, key, scale FROM sounds "
                               "WHERE category = 'loop';");
    if (!rows)
        return nullptr;
    int rc = SQLITE_ERROR;
    while ((rc = sqlite3_step (rows.get())) == SQLITE_ROW)
    {
        const auto id = sqlite3_column_int64 (rows.get(), 0);
        if (id < 0 || static_cast<size_t> (id) >= idLimit)
            return nullptr;
        const auto at = static_cast<size_t> (id);
        for (size_t c = 0; c < loopTextColumnCount; ++c)
            if (!readText (rows.get(), static_cast<int> (c) + 1, table->texts[c], known[c], table->textOf[c][at]))
                return nullptr;
        if (!readExact (rows.get(), 6, table->keys, knownKeys, table->keyOf[at]) ||
            !readExact (rows.get(), 7, table->scales, knownScales, table->scaleOf[at]))
            return nullptr;
    }
    if (rc != SQLITE_DONE)
        return nullptr;
    for (auto& column : table->texts)
        indexWords (column);
    return table;
}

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
            if (pattern.size() > static_cast<size_t> (std::max (0, likePatternLimit)))
                return std::nullopt;
            const auto column = static_cast<size_t> (term.column);
            markValuesLike (texts.texts[column], pattern, filter.groups[g][column]);
        }

    filter.testsKey = conditions.key.has_value();
    filter.testsScale = conditions.scale.has_value();
    filter.testsTempo = conditions.bpmWindow.has_value();
    filter.key = filter.testsKey ? indexOf (texts.keys, conditions.key->toStdString()) : -1;
    filter.scale = filter.testsScale ? indexOf (texts.scales, conditions.scale->toStdString()) : -1;
    filter.low = filter.testsTempo ? static_cast<double> (conditions.bpmWindow->low) : 0.0;
    filter.high = filter.testsTempo ? static_cast<double> (conditions.bpmWindow->high) : 0.0;
    filter.size = std::min (loops.flags.size(), texts.keyOf.size());
    return filter;
}

bool LoopFilter::holds (size_t id) const
{
    if (id >= size || (loops->flags[id] & LoopOrderTable::isLoopFlag) == 0)
        return false;
    if ((testsKey && texts->keyOf[id] != key) || (testsScale && texts->scaleOf[id] != scale))
        return false;
    // NULL tempi are NaN: outside every window, as NULL BETWEEN is not true.
    if (testsTempo && !(loops->bpm[id] >= low && loops->bpm[id] <= high))
        return false;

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
