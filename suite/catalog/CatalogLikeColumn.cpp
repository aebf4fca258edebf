#include "suite/catalog/CatalogLikeColumn.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

namespace deze
{
namespace
{
void lowerAscii (std::string& text)
{
    for (auto& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char> (c - 'A' + 'a');
}

// The text between the "%" of a pattern "%text%" whose text is ASCII without "%", "_" or the
// escape character: LIKE holds for a value exactly when the value contains that text, ASCII
// letter case aside (an ASCII character of a UTF-8 text is only ever its own byte, even in
// ill-formed text).
std::optional<std::string> plainContainedText (const std::string& pattern, char escape)
{
    if (pattern.size() < 3 || pattern.front() != '%' || pattern.back() != '%')
        return std::nullopt;
    auto inner = pattern.substr (1, pattern.size() - 2);
    for (const auto c : inner)
        if (static_cast<unsigned char> (c) >= 0x80 || c == '%' || c == '_' || (escape != 0 && c == escape))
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
// lower-cased: every value that the pattern matches holds it inside one of its words. (An
// escape character, never a letter or digit, only ends a run.)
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

// Lists the words of every distinct value of `column` with the values that hold each.
void indexWords (CatalogLikeColumn& column)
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
} // namespace

bool CatalogLikeColumnReader::read (sqlite3_stmt* row, int at, std::int32_t& valueOut)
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

CatalogLikeColumn CatalogLikeColumnReader::finish()
{
    indexWords (column);
    known.clear();
    return std::exchange (column, {});
}

void markCatalogValuesLike (const CatalogLikeColumn& column, const std::string& pattern, char escape,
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
    if (const auto needle = plainContainedText (pattern, escape);
        needle.has_value() && std::all_of (needle->begin(), needle->end(), isWordByte))
    {
        markWordsContaining (*needle, [&] (size_t value) { marks[value] = 1; });
        return;
    }

    // Any other pattern: SQLite's own LIKE, on the values holding a word that contains the
    // pattern's longest run of ASCII letters and digits (on every value when it has none).
    const auto test = [&] (size_t value)
    {
        if (marks[value] == 0 &&
            sqlite3_strlike (pattern.c_str(), values + column.starts[value], static_cast<unsigned char> (escape)) == 0)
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
} // namespace deze
