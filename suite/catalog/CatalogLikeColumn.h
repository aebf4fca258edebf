#pragma once

// The catalog layer: a text column of many sounds kept as its distinct values, so that a LIKE
// condition is evaluated once per distinct value (through the values' words, or SQLite's own
// `sqlite3_strlike`) instead of once per row while a statement holds the catalog.

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace deze
{
/** The distinct values of a text column, each kept once. */
struct CatalogLikeColumn
{
    // The distinct values as LIKE reads them (up to a first NUL), ASCII letters lower-cased
    // (which changes no LIKE result), each followed by a NUL.
    std::string text;
    std::vector<std::uint32_t> starts; // where each distinct value begins in `text`

    // The distinct words of the values (runs of bytes between ASCII characters other than
    // letters and digits), each followed by a NUL, and the values that hold each word:
    // those of word w are valuesOfWord[wordValueStarts[w] .. wordValueStarts[w + 1]).
    std::string words;
    std::vector<std::uint32_t> wordStarts;
    std::vector<std::uint32_t> wordValueStarts;
    std::vector<std::int32_t> valuesOfWord;

    size_t valueCount() const noexcept { return starts.size(); }
};

/** Collects a `CatalogLikeColumn` from the rows of a statement, one value at a time. */
class CatalogLikeColumnReader
{
public:
    /** Reads column `at` of the current row of `row`: `valueOut` becomes the index of its
        distinct value, or stays as it is for NULL. False for a blob (whose comparison the
        column does not model). Numbers are read as the text LIKE compares.
    */
    bool read (sqlite3_stmt* row, int at, std::int32_t& valueOut);

    /** The column read so far, with its words listed; the reader starts afresh. */
    CatalogLikeColumn finish();

private:
    CatalogLikeColumn column;
    std::unordered_map<std::string, std::int32_t> known;
};

/** Sets marks[v] to 1 for each distinct value v of `column` for which "value LIKE pattern"
    holds (with `escape` as the ESCAPE character, 0 for none); `marks` is sized to the
    column's values and keeps the marks it had. `escape` must not be an ASCII letter or digit.
*/
void markCatalogValuesLike (const CatalogLikeColumn& column, const std::string& pattern, char escape,
                            std::vector<std::uint8_t>& marks);
} // namespace deze
