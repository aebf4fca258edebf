/*
 * Holds a catalog's ambience sounds in memory and answers the page's filters from there. A sound's
 * place is its index in ascending id order: the per-sound arrays are indexed by it, the sort
 * orders list places, and `positionOf` leads from an id to its place. Texts are kept as distinct
 * values, so a LIKE pattern is tested once per value and then looked up per sound. The warm-up
 * builds the table on a private connection and installs it on the catalog's, where queries fetch
 * it. A false or null result means that the table could not be read or cannot answer, not that
 * nothing matched.
 */
#include "ambience/library/ZevirFilterTable.h"

#include "ambience/library/ZevirCatalog.h"
#include "suite/catalog/CatalogConnectionCache.h"
#include "suite/catalog/CatalogStatement.h"
#include "suite/catalog/CatalogTextIndex.h"
#include "suite/state/CatalogProbes.h"
#include "suite/state/SuiteState.h"

#include <algorithm>

namespace deze::ambience
{
namespace
{
// The order here is the column number used by `present`, `texts` and the SELECT in `readTable`, so
// names may be moved only together with the constants of the class.
constexpr const char* columnNames[ZevirFilterTable::columnCount] = {"title",      "tags",          "ins_tags",
                                                                    "genre_tags", "product_title", "label_name"};
// 67,108,864. `positionOf` has an entry for each number up to the largest id, so this bounds its
// size, and it lets the ids fit into 32 bits.
constexpr std::int64_t idLimit = std::int64_t (1) << 26;

using InstalledTable = std::shared_ptr<const ZevirFilterTable>;

// The places of the domain's sounds in the order a statement gives their ids.
bool readOrder (sqlite3* db, const juce::String& sql, const ZevirFilterTable& table, std::vector<std::int32_t>& order)
{
    CatalogStatement rows (db, sql);
    if (!rows)
        return false;
    int rc = SQLITE_ERROR;
    while ((rc = sqlite3_step (rows.get())) == SQLITE_ROW)
    {
        const auto id = sqlite3_column_int64 (rows.get(), 0);
        // An id that the first read did not give has no place, so the order cannot be expressed
        // and the table is given up.
        if (id < 0 || id >= static_cast<std::int64_t> (table.positionOf.size()) || table.positionOf[(size_t) id] < 0)
            return false;
        order.push_back (table.positionOf[(size_t) id]);
    }
    // Both tests are needed: SQLITE_DONE rules out a read broken off by an error, and the size
    // rules out an order that misses sounds.
    return rc == SQLITE_DONE && order.size() == table.ids.size();
}

// A title as the NOCASE order compares it: its storage class, its number, or its text with
// ASCII letters lower-cased.
struct TitleKey
{
    int type = SQLITE_NULL;
    double number = 0.0;
    std::string text;

    bool operator== (const TitleKey& other) const
    {
        // Two NULL titles are equal. Two blobs are never taken as equal, so each blob title gets a
        // rank of its own.
        return type == other.type && (type == SQLITE_NULL || (type == SQLITE_TEXT   ? text == other.text
                                                              : type == SQLITE_BLOB ? false
                                                                                    : number == other.number));
    }
};

TitleKey titleKeyOf (sqlite3_stmt* row, int at)
{
    TitleKey key;
    key.type = sqlite3_column_type (row, at);
    if (key.type == SQLITE_INTEGER || key.type == SQLITE_FLOAT)
    {
        key.type = SQLITE_FLOAT; // 1 and 1.0 sort as equal
        key.number = sqlite3_column_double (row, at);
    }
    else if (key.type == SQLITE_TEXT)
    {
        // The text is asked for before its length, because that call may convert the value and the
        // length must be that of the UTF-8 form. The pointer lasts only until the next step, hence
        // the copy.
        const auto* text = reinterpret_cast<const char*> (sqlite3_column_text (row, at));
        key.text.assign (text, static_cast<size_t> (sqlite3_column_bytes (row, at)));
        // SQLite's NOCASE folds only the 26 ASCII letters, so accented capitals must stay as they
        // are.
        for (auto& c : key.text)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char> (c - 'A' + 'a');
    }
    return key;
}

// The title order and each sound's title rank.
bool readTitleOrder (sqlite3* db, const juce::String& domain, ZevirFilterTable& table)
{
    CatalogStatement rows (db, "SELECT s.id, s.title FROM sounds s WHERE " + domain +
                                   " ORDER BY s.title COLLATE NOCASE ASC, s.id ASC;");
    if (!rows)
        return false;
    table.titleRank.assign (table.ids.size(), -1);
    TitleKey previous;
    // Starting at -1 lets the first row open rank 0 even when its title is NULL and so equals the
    // empty `previous`. The titles "Rain", "rain", "Wind" get the ranks 0, 0, 1.
    std::int32_t rank = -1;
    int rc = SQLITE_ERROR;
    while ((rc = sqlite3_step (rows.get())) == SQLITE_ROW)
    {
        const auto id = sqlite3_column_int64 (rows.get(), 0);
        if (id < 0 || id >= static_cast<std::int64_t> (table.positionOf.size()) || table.positionOf[(size_t) id] < 0)
            return false;
        const auto place = table.positionOf[(size_t) id];
        auto key = titleKeyOf (rows.get(), 1);
        if (rank < 0 || !(key == previous))
            ++rank;
        previous = std::move (key);
        table.titleOrder.push_back (place);
        table.titleRank[(size_t) place] = rank;
    }
    return rc == SQLITE_DONE && table.titleOrder.size() == table.ids.size();
}

bool readTable (sqlite3* db, bool hasSoundGroup, ZevirFilterTable& table)
{
    const auto domain = zevirSoundFilterSql (hasSoundGroup, "s");
    {
        CatalogStatement columns (db, "PRAGMA table_info(sounds);");
        if (!columns)
            return false;
        while (columns.step())
            if (const auto index = ZevirFilterTable::columnIndex (catalogColumnText (columns.get(), 1)); index >= 0)
                table.present[static_cast<size_t> (index)] = true;
    }
    juce::String select ("SELECT s.id, s.category, s.product_id");
    // A column the catalog lacks is read as NULL, which keeps the texts at the result columns 3 to
    // 8 whatever the catalog has.
    for (size_t c = 0; c < ZevirFilterTable::columnCount; ++c)
        select << (table.present[c] ? ", s." + juce::String (columnNames[c]) : ", NULL");

    std::array<CatalogLikeColumnReader, ZevirFilterTable::columnCount> readers;
    // The ascending ids are what places rest on, and they make the last id the largest one when
    // `positionOf` is sized.
    CatalogStatement rows (db, select + " FROM sounds s WHERE " + domain + " ORDER BY s.id;");
    if (!rows)
        return false;
    int rc = SQLITE_ERROR;
    while ((rc = sqlite3_step (rows.get())) == SQLITE_ROW)
    {
        auto* row = rows.get();
        const auto id = sqlite3_column_int64 (row, 0);
        if (sqlite3_column_type (row, 0) != SQLITE_INTEGER || id < 0 || id >= idLimit)
            return false;
        const auto productType = sqlite3_column_type (row, 2);
        // A product id of another type could not be kept exactly as an integer, so the whole table
        // is refused rather than filtering differently from SQLite.
        if (productType != SQLITE_INTEGER && productType != SQLITE_NULL)
            return false;
        table.ids.push_back (static_cast<std::int32_t> (id));
        table.isLoop.push_back (catalogColumnText (row, 1) == "loop" ? 1 : 0);
        // NULL reads as 0 here; `hasProduct` is what tells it from a real 0.
        table.productIds.push_back (sqlite3_column_int64 (row, 2));
        table.hasProduct.push_back (productType == SQLITE_INTEGER ? 1 : 0);
        for (size_t c = 0; c < ZevirFilterTable::columnCount; ++c)
        {
            // -1 marks a NULL text, which is why the filters test the value number for 0 or more
            // before using it.
            auto& value = table.texts[c].valueOf.emplace_back (-1);
            if (!readers[c].read (row, static_cast<int> (c) + 3, value))
                return false;
        }
    }
    if (rc != SQLITE_DONE)
        return false;
    for (size_t c = 0; c < ZevirFilterTable::columnCount; ++c)
        table.texts[c].values = readers[c].finish();

    // The ids 2, 5, 9 give ten entries: the places 0, 1, 2 at those indexes and -1 elsewhere. An
    // empty table has no last id to read, so its size is 0.
    table.positionOf.assign (table.ids.empty() ? 0 : static_cast<size_t> (table.ids.back()) + 1, -1);
    for (size_t i = 0; i < table.ids.size(); ++i)
        table.positionOf[static_cast<size_t> (table.ids[i])] = static_cast<std::int32_t> (i);

    // The popular and title orders as SQLite sorts them (downloads of any type, NULLs last).
    if (!readOrder (db, "SELECT s.id FROM sounds s WHERE " + domain + " ORDER BY s.downloads DESC, s.id DESC;", table,
                    table.popularOrder) ||
        !readTitleOrder (db, domain, table))
        return false;

    // The fixed expressions, when the catalog has its full-text table.
    if (!catalogCountOf (db, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = 'sounds_fts';")
             .value_or (0))
        return true;
    // The fixed expressions are matched once while the table is built, so that `matchesOf` can
    // later answer them without a search.
    for (const auto& expression : zevirFixedFtsExpressions())
    {
        std::vector<std::uint8_t> matches (table.ids.size(), 0);
        CatalogStatement match (db, "SELECT rowid FROM sounds_fts WHERE sounds_fts MATCH ?;");
        if (!match)
            return false;
        match.bind ({SqlValue::ofText (expression)});
        while ((rc = sqlite3_step (match.get())) == SQLITE_ROW)
        {
            // The full-text table covers more than the ambience sounds; ids without a place are
            // passed over.
            const auto id = sqlite3_column_int64 (match.get(), 0);
            if (id >= 0 && id < static_cast<std::int64_t> (table.positionOf.size()))
                if (const auto place = table.positionOf[(size_t) id]; place >= 0)
                    matches[(size_t) place] = 1;
        }
        // A broken search would look like one with fewer matches, so it must not be stored.
        if (rc != SQLITE_DONE)
            return false;
        table.fixedMatches.emplace (expression, std::move (matches));
    }
    return true;
}

// One group made ready: per column, the distinct values its positive terms mark; its negated
// terms, each with the values its LIKE marks; whether "category = 'loop'" is among its terms.
using Marks = std::shared_ptr<const std::vector<std::uint8_t>>;
struct PreparedGroup
{
    std::vector<std::pair<size_t, Marks>> positive, negated;
    bool loopTerm = false;
};

// Returns false for a column the catalog lacks and for a pattern longer than the connection's LIKE
// limit, since SQLite would raise an error for these instead of giving rows.
bool prepareGroup (const ZevirFilterTable& table, const ZevirLikeGroup& group, int patternLimit,
                   PreparedGroup& prepared)
{
    std::array<ZevirFilterTable::Patterns, ZevirFilterTable::columnCount> positive;
    for (const auto& term : group)
    {
        if (term.loopCategory)
        {
            prepared.loopTerm = true;
            continue;
        }
        const auto column = ZevirFilterTable::columnIndex (term.column);
        auto pattern = term.pattern.toStdString();
        if (column < 0 || !table.present[(size_t) column] ||
            pattern.size() > static_cast<size_t> (std::max (0, patternLimit)))
            return false;
        const char escape = term.escaped ? '\\' : 0;
        // Positive terms of one column can share their marks, because a group holds when one of
        // them matches. Negated terms must stay apart: with NOT LIKE '%rain%' OR NOT LIKE '%wind%'
        // the text "rain" passes by the second term, which merged marks would reject.
        if (term.negated)
            prepared.negated.emplace_back ((size_t) column, table.marksOf ((size_t) column, {{pattern, escape}}));
        else
            positive[(size_t) column].emplace_back (std::move (pattern), escape);
    }
    for (size_t c = 0; c < ZevirFilterTable::columnCount; ++c)
        if (!positive[c].empty())
            prepared.positive.emplace_back (c, table.marksOf (c, positive[c]));
    return true;
}

// The terms of a group are joined by OR, so the first that holds decides. A NULL text satisfies
// neither LIKE nor NOT LIKE, and therefore both loops demand a value number of 0 or more.
bool groupHolds (const ZevirFilterTable& table, const PreparedGroup& group, size_t place)
{
    if (group.loopTerm && table.isLoop[place] != 0)
        return true;
    for (const auto& [c, marks] : group.positive)
        if (const auto v = table.texts[c].valueOf[place]; v >= 0 && (*marks)[(size_t) v] != 0)
            return true;
    for (const auto& [c, marks] : group.negated)
        if (const auto v = table.texts[c].valueOf[place]; v >= 0 && (*marks)[(size_t) v] == 0)
            return true;
    return false;
}

// The rows of sounds matching `expression`, by place: the table's own when it is fixed, else
// from the connection's full-text index (or SQLite's).
const std::vector<std::uint8_t>* matchesOf (sqlite3* db, const ZevirFilterTable& table, const juce::String& expression,
                                            std::vector<std::uint8_t>& scratch)
{
    // The result points either into the table or at `scratch`, so both must outlive its use.
    if (const auto it = table.fixedMatches.find (expression); it != table.fixedMatches.end())
        return &it->second;
    scratch.assign (table.ids.size(), 0);
    const bool read = readTextMatches (db, expression, false,
                                       [&] (const TextMatch& match)
                                       {
                                           if (match.id >= 0 && match.id < (juce::int64) table.positionOf.size())
                                               if (const auto place = table.positionOf[(size_t) match.id]; place >= 0)
                                                   scratch[(size_t) place] = 1;
                                       });
    // Null tells a failed search from one without matches, which gives a set of zeros.
    return read ? &scratch : nullptr;
}
} // namespace

int ZevirFilterTable::columnIndex (const juce::String& name)
{
    for (size_t c = 0; c < columnCount; ++c)
        if (name == columnNames[c])
            return static_cast<int> (c);
    return -1;
}

std::shared_ptr<const std::vector<std::uint8_t>> ZevirFilterTable::marksOf (size_t column,
                                                                            const Patterns& patterns) const
{
    // The key is the column's digit, then a zero byte, the escape character and the pattern for
    // each pattern. The order counts: the same patterns listed differently are kept a second time.
    std::string key (1, static_cast<char> ('0' + column));
    for (const auto& [pattern, escape] : patterns)
        key.append (1, '\0').append (1, escape).append (pattern);
    {
        // The lock is not held while the values are scanned, so a slow pattern does not hold up
        // other queries. Two threads may then compute the same marks; the first to store them
        // wins, and each returns its own equal copy.
        std::lock_guard<std::mutex> lock (marksMutex);
        if (const auto it = keptMarks.find (key); it != keptMarks.end())
            return it->second;
    }
    auto marks = std::make_shared<std::vector<std::uint8_t>>();
    // All patterns write into one array, so a mark means that at least one of them matched.
    for (const auto& [pattern, escape] : patterns)
        markCatalogValuesLike (texts[column].values, pattern, escape, *marks);
    // Gives each distinct value an entry, so callers can index by value number without a range
    // test.
    marks->resize (texts[column].values.valueCount(), 0);
    std::lock_guard<std::mutex> lock (marksMutex);
    // The cache is emptied as a whole at 128 entries. Queries still using old marks keep them
    // alive through their shared pointers.
    if (keptMarks.size() >= 128)
        keptMarks.clear();
    keptMarks.emplace (std::move (key), marks);
    return marks;
}

std::shared_ptr<const ZevirFilterTable> readZevirFilterTable (sqlite3* db, bool hasSoundGroup)
{
    auto table = std::make_shared<ZevirFilterTable>();
    if (!readTable (db, hasSoundGroup, *table))
        return nullptr;
    return table;
}

std::shared_ptr<const ZevirFilterTable> zevirFilterTableOf (sqlite3* db)
{
    // The type and the name must be the same as in `installZevirFilterTable`, or the two would not
    // meet. The returned copy keeps the table alive for the caller even when another one is
    // installed meanwhile.
    auto* installed = db != nullptr ? connectionCache<InstalledTable> (db, "deze_zevir_filter_table_owner") : nullptr;
    return installed != nullptr ? *installed : nullptr;
}

void installZevirFilterTable (sqlite3* db, std::shared_ptr<const ZevirFilterTable> table)
{
    if (auto* installed = connectionCache<InstalledTable> (db, "deze_zevir_filter_table_owner"))
        *installed = std::move (table);
}

bool zevirPlacesMatching (sqlite3* db, const ZevirFilterTable& table, const ZevirTableQuery& query,
                          std::vector<std::int32_t>& places)
{
    // A new limit of -1 changes nothing and only returns the current one.
    const int patternLimit = sqlite3_limit (db, SQLITE_LIMIT_LIKE_PATTERN_LENGTH, -1);

    // Groups of one "NOT LIKE" term (the exclusions, dozens of them) are merged per column: a
    // sound passes them all when its value is not NULL and matches none of their patterns.
    std::array<ZevirFilterTable::Patterns, ZevirFilterTable::columnCount> excludedPatterns;
    std::vector<PreparedGroup> groups;
    for (const auto& group : query.groups)
    {
        // Only a group that consists of a single negated term may be merged: groups are joined by
        // AND, so failing one exclusion drops the sound. A negated term beside others in its group
        // is one of several alternatives.
        if (group.size() == 1 && group.front().negated && !group.front().loopCategory)
        {
            const auto& term = group.front();
            const auto column = ZevirFilterTable::columnIndex (term.column);
            auto pattern = term.pattern.toStdString();
            if (column < 0 || !table.present[(size_t) column] ||
                pattern.size() > static_cast<size_t> (std::max (0, patternLimit)))
                return false;
            excludedPatterns[(size_t) column].emplace_back (std::move (pattern), term.escaped ? '\\' : 0);
            continue;
        }
        if (!prepareGroup (table, group, patternLimit, groups.emplace_back()))
            return false;
    }
    std::array<Marks, ZevirFilterTable::columnCount> excluded;
    for (size_t c = 0; c < ZevirFilterTable::columnCount; ++c)
        if (!excludedPatterns[c].empty())
            excluded[c] = table.marksOf (c, excludedPatterns[c]);

    // Given its full size before the loop, because `matchSets` keeps pointers to its elements and
    // growing it would leave them dangling.
    std::vector<std::vector<std::uint8_t>> scratch (static_cast<size_t> (query.matchExpressions.size()));
    std::vector<const std::vector<std::uint8_t>*> matchSets;
    for (int i = 0; i < query.matchExpressions.size(); ++i)
    {
        const auto* set = matchesOf (db, table, query.matchExpressions[i], scratch[(size_t) i]);
        if (set == nullptr)
            return false;
        matchSets.push_back (set);
    }

    // Any other category text filters nothing. One-shots are the sounds that are not loops, as the
    // domain admits just these two categories.
    const bool loopsOnly = query.category == "loop", oneShotsOnly = query.category == "one-shot";
    const auto consider = [&] (size_t place)
    {
        if ((loopsOnly && table.isLoop[place] == 0) || (oneShotsOnly && table.isLoop[place] != 0))
            return;
        // A pack id of 0 or less means no pack filter. `hasProduct` is tested because a NULL
        // product id is stored as 0.
        if (query.packId > 0 && (table.hasProduct[place] == 0 || table.productIds[place] != query.packId))
            return;
        if (!std::all_of (matchSets.begin(), matchSets.end(), [place] (const auto* set) { return (*set)[place] != 0; }))
            return;
        bool kept = true;
        for (size_t c = 0; c < ZevirFilterTable::columnCount && kept; ++c)
            if (excluded[c] != nullptr)
            {
                const auto v = table.texts[c].valueOf[place];
                kept = v >= 0 && (*excluded[c])[(size_t) v] == 0;
            }
        // With no groups `all_of` is true and the sound is kept. The groups come last, after the
        // cheaper tests have dropped what they can.
        if (kept && std::all_of (groups.begin(), groups.end(),
                                 [&] (const PreparedGroup& group) { return groupHolds (table, group, place); }))
            places.push_back (static_cast<std::int32_t> (place));
    };
    // The flag separates an empty list, which gives no sounds, from no list at all, which gives
    // the whole table.
    if (query.hasIds)
    {
        // Only the listed sounds, each once, in ascending place as the full walk gives them.
        std::vector<size_t> listed;
        listed.reserve (query.ids.size());
        for (const auto id : query.ids)
            if (id >= 0 && static_cast<size_t> (id) < table.positionOf.size() && table.positionOf[(size_t) id] >= 0)
                listed.push_back (static_cast<size_t> (table.positionOf[(size_t) id]));
        // `unique` removes only neighbours, so the sort must come first. The ids 9, 2, 9 at the
        // places 2, 0, 2 leave 0, 2.
        std::sort (listed.begin(), listed.end());
        listed.erase (std::unique (listed.begin(), listed.end()), listed.end());
        for (const auto place : listed)
            consider (place);
    }
    else
        for (size_t place = 0; place < table.ids.size(); ++place)
            consider (place);
    return true;
}

std::vector<std::int32_t> drawRandomPlaces (std::vector<std::int32_t> places, size_t limit, std::mt19937_64& random)
{
    // A partial Fisher-Yates shuffle: the first `limit` places of a uniformly random order.
    const auto count = std::min (limit, places.size());
    // Each draw is taken from place `i` to the last, so those already chosen stay put: 2 out of 5
    // draws from 0 to 4, then from 1 to 4. With no places the count is 0 and `size() - 1` is never
    // reached.
    for (size_t i = 0; i < count; ++i)
    {
        std::uniform_int_distribution<size_t> pick (i, places.size() - 1);
        std::swap (places[i], places[pick (random)]);
    }
    places.resize (count);
    return places;
}

// The rows come in SQLite's order, not in that of `ids`, and a repeated id gives its row once, so
// the visitor has to go by the id. After an error the result is false, though some rows may have
// been visited.
bool readZevirRowsById (sqlite3* db, const juce::String& columnsSql, const std::vector<std::int32_t>& ids,
                        const std::function<void (sqlite3_stmt*)>& visit)
{
    if (ids.empty())
        return true;
    juce::StringArray marks;
    std::vector<SqlValue> values;
    for (const auto id : ids)
    {
        marks.add ("?");
        values.push_back (SqlValue::ofInteger (id));
    }
    CatalogStatement rows (db, "SELECT " + columnsSql + " FROM sounds s WHERE s.id IN (" + marks.joinIntoString (",") +
                                   ");");
    if (!rows)
        return false;
    rows.bind (values);
    int rc = SQLITE_ERROR;
    while ((rc = sqlite3_step (rows.get())) == SQLITE_ROW)
        visit (rows.get());
    return rc == SQLITE_DONE;
}

namespace
{
// The catalog warm-up of "Deze Zevir" reads the table on its own connection and hands it over.
const bool warmBuilderRegistered = []
{
    SuiteState::registerCatalogWarmBuilder (
        [] (const SuiteState& state, sqlite3* privateDb,
            const SuiteState::CatalogOpenFacts& opened) -> SuiteState::CatalogWarmInstall
        {
            // The builder is registered for the suite as a whole, so it compares the profile's
            // counting step and returns an empty install for other products.
            if (state.getProfile().countCatalog != &countZevirCatalog)
                return {};
            auto table = readZevirFilterTable (privateDb, opened.hasSoundGroup);
            if (table == nullptr)
                return {};
            // The lambda holds its own shared pointer, so the table lives on until it is
            // installed, after the private connection is no longer needed.
            return [table] (SuiteState&, sqlite3* catalogDb) { installZevirFilterTable (catalogDb, table); };
        });
    return true;
}();
} // namespace
} // namespace deze::ambience
