#pragma once

// "Deze Zevir": the ambience sounds' filtered columns in memory. The catalog warm-up reads, on
// a connection of its own and off the catalog lock, every ambience sound's texts (each column
// kept as its distinct values), category, pack, its place in the popular order, and which
// sounds the fixed full-text expressions of the roles and sound styles match. A search or a
// generator step then tests its LIKE conditions once per distinct value and walks the sounds
// in memory, instead of a statement scanning every ambience sound under the lock; the rows it
// keeps are read by id. The results are those of the statements the conditions come from.

#include "ambience/library/ZevirSearchFilters.h"
#include "suite/catalog/CatalogLikeColumn.h"

#include <juce_core/juce_core.h>

#include <sqlite3.h>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace deze::ambience
{
struct ZevirFilterTable
{
    static constexpr size_t columnCount = 6; // title, tags, ins_tags, genre_tags, product_title, label_name

    std::vector<std::int32_t> ids;          // the ambience sounds, ascending
    std::vector<std::int32_t> positionOf;   // by id: the place in `ids`, -1 for other sounds
    std::vector<std::uint8_t> isLoop;       // by place: category 'loop' (else 'one-shot')
    std::vector<std::int64_t> productIds;   // by place
    std::vector<std::uint8_t> hasProduct;   // by place: `product_id` is not NULL
    std::vector<std::int32_t> popularOrder; // places in "downloads DESC, id DESC" order
    std::vector<std::int32_t> titleOrder;   // places in "title COLLATE NOCASE, id" order
    // By place: the rank of the title among the distinct titles as that order compares them
    // (equal ranks: titles the order leaves tied, whose order a statement leaves to its plan).
    std::vector<std::int32_t> titleRank;

    std::array<bool, columnCount> present{}; // the catalog has the column
    struct TextColumn
    {
        CatalogLikeColumn values;
        std::vector<std::int32_t> valueOf; // by place: the distinct value, -1 for NULL
    };
    std::array<TextColumn, columnCount> texts;

    // The fixed full-text expressions of the roles and sound styles: by place, 1 where the
    // expression matches the sound.
    std::map<juce::String, std::vector<std::uint8_t>> fixedMatches;

    /** The index of a column name, or -1. */
    static int columnIndex (const juce::String& name);

    /** By distinct value of column `column`: 1 where the value is LIKE one of `patterns` (each
        with its ESCAPE character, 0 for none). Worked out on first use and kept for the next
        steps and searches (the last 128 sets of patterns). Any thread.
    */
    using Patterns = std::vector<std::pair<std::string, char>>;
    std::shared_ptr<const std::vector<std::uint8_t>> marksOf (size_t column, const Patterns& patterns) const;

private:
    mutable std::mutex marksMutex;
    mutable std::map<std::string, std::shared_ptr<const std::vector<std::uint8_t>>> keptMarks;
};

/** Reads the table of `db` (the ambience domain as the catalog's `sound_group` column, or
    its keywords, define it). Nothing when a read fails, an id is outside 0..2^26, a text is
    a blob or a pack id is neither an integer nor NULL. Any thread; the caller serialises its
    use of `db` (the warm-up runs it on a connection of its own, off the catalog lock).
*/
std::shared_ptr<const ZevirFilterTable> readZevirFilterTable (sqlite3* db, bool hasSoundGroup);

/** The table installed on the catalog connection `db` by the warm-up, or nullptr. The caller
    holds `catalogMutex`.
*/
std::shared_ptr<const ZevirFilterTable> zevirFilterTableOf (sqlite3* db);

/** Installs `table` (or, with nullptr, removes the one installed) on the connection `db`,
    kept until it closes. The caller holds `catalogMutex`.
*/
void installZevirFilterTable (sqlite3* db, std::shared_ptr<const ZevirFilterTable> table);

/** What the table is asked: the groups, the category ("loop", "one-shot" or empty), the pack
    (0: any), full-text expressions whose matches the sounds must all be among and, with
    `hasIds`, the only sounds that may answer (an id list: ids outside the ambience sounds
    answer nothing, as the statement's domain leaves them out).
*/
struct ZevirTableQuery
{
    ZevirLikeGroups groups;
    juce::String category;
    int packId = 0;
    juce::StringArray matchExpressions;
    bool hasIds = false;
    std::vector<int> ids;
};

/** The places (ascending) of the ambience sounds that satisfy `query` on the connection `db`
    (the one `table` is installed on: an expression that is not one of the table's fixed ones
    is answered through `readTextMatches`). False when the table cannot tell (a column it does
    not hold, a pattern longer than the connection's LIKE pattern limit, a failed match).
    The caller holds `catalogMutex`.
*/
bool zevirPlacesMatching (sqlite3* db, const ZevirFilterTable& table, const ZevirTableQuery& query,
                          std::vector<std::int32_t>& places);

/** Up to `limit` of `places` in random order, drawn with `random` as "ORDER BY RANDOM()
    LIMIT limit" draws them: each subset equally likely, in an order equally likely. Pure
    apart from `random`.
*/
std::vector<std::int32_t> drawRandomPlaces (std::vector<std::int32_t> places, size_t limit, std::mt19937_64& random);

/** Steps the rows of sounds `ids` ("SELECT `columnsSql` FROM sounds s WHERE s.id IN (...)",
    the ids bound) and hands each to `visit`, in the statement's order. False when the
    statement fails. The caller holds `catalogMutex`.
*/
bool readZevirRowsById (sqlite3* db, const juce::String& columnsSql, const std::vector<std::int32_t>& ids,
                        const std::function<void (sqlite3_stmt*)>& visit);
} // namespace deze::ambience
