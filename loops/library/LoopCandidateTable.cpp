/*
 * Reads the catalog's loops into memory once per database connection and settles in advance which
 * lane roles each loop fills, so later queries need no LIKE test per row. One word list feeds both
 * the SQL condition and the in-memory evaluation, which therefore have to give the same answer.
 * Rows hold indices into pools of distinct keys and genre texts, and the finished table sits in a
 * slot tied to the connection. The catalog warm-up or the first request fills that slot. If the
 * schema or a value would compare differently in SQL, the slot stays marked as built but unusable,
 * and callers get nullptr.
 */
#include "loops/library/LoopCandidateTable.h"

#include "suite/catalog/CatalogConnectionCache.h"
#include "suite/catalog/CatalogStatement.h"
#include "suite/plugin/RequestValues.h"
#include "suite/state/SuiteState.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <unordered_map>

namespace deze::loops
{
const std::array<LaneRole, 4>& laneRoles()
{
    // The array position is the lane number. The exclusions of lanes 0 and 2 mirror each other, so
    // a title such as "Drum and Bass" lands in neither: lane 0 rejects it for "bass", lane 2 for
    // "drum".
    static const std::array<LaneRole, 4> roles{{
        {"Drums", {"drum", "beat", "break", "kick"}, {"Drum"}, "bass"},
        {"Top / Perc", {"hat", "hihat", "top", "perc", "shaker", "clap"}, {"Percussion"}, nullptr},
        {"Bass", {"bass", "sub", "808"}, {"Bass"}, "drum"},
        {"Music", {"synth", "chord", "pad", "piano", "keys", "guitar", "arp", "melody"}, {"Synth", "Keys"}, nullptr},
    }};
    return roles;
}

// `lane` indexes the roles unchecked, so it must be 0 to 3. The words go into the SQL unescaped,
// which works only while the role table holds no quotes or LIKE wildcards.
juce::String laneRoleFilterSql (int lane, const juce::String& insTags)
{
    const auto& role = laneRoles()[static_cast<size_t> (lane)];
    juce::StringArray terms;
    for (const auto* word : role.titleWords)
        terms.add ("s.title LIKE '%" + juce::String (word) + "%'");
    for (const auto* word : role.insTagWords)
        terms.add (insTags + " LIKE '%" + juce::String (word) + "%'");
    // AND binds tighter than OR in SQL; without the parentheses the exclusion would apply to the
    // last term alone.
    auto sql = "(" + terms.joinIntoString (" OR ") + ")";
    if (role.titleExcludes != nullptr)
        sql << " AND s.title NOT LIKE '%" << role.titleExcludes << "%'";
    return sql;
}

namespace
{
// SQL's three-valued logic, for conditions over texts that may be NULL.
enum class Truth
{
    no,
    yes,
    unknown
};

// A definite yes outweighs an unknown, so a loop with a NULL title can still qualify through its
// instrument tags.
Truth anyOf (Truth a, Truth b)
{
    if (a == Truth::yes || b == Truth::yes)
        return Truth::yes;
    return (a == Truth::unknown || b == Truth::unknown) ? Truth::unknown : Truth::no;
}

// A definite no outweighs an unknown; otherwise one unknown operand makes the result unknown.
Truth allOf (Truth a, Truth b)
{
    if (a == Truth::no || b == Truth::no)
        return Truth::no;
    return (a == Truth::unknown || b == Truth::unknown) ? Truth::unknown : Truth::yes;
}

// NOT NULL is still NULL in SQL, so unknown must not turn into yes here.
Truth negation (Truth a)
{
    return a == Truth::unknown ? a : (a == Truth::yes ? Truth::no : Truth::yes);
}

// Changes only the bytes A to Z and ignores the locale, so the bytes of multi-byte UTF-8
// characters pass through unaltered.
void lowerAscii (std::string& text)
{
    for (auto& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char> (c - 'A' + 'a');
}

std::string lowerAscii (const char* text)
{
    std::string lower (text);
    lowerAscii (lower);
    return lower;
}

// Debian's SQLite is built so that LIKE never matches a blob.
bool blobsNeverLike()
{
    // Depends on how the linked SQLite was built, so it is asked at run time, once.
    static const bool never = sqlite3_compileoption_used ("LIKE_DOESNT_MATCH_BLOBS") != 0;
    return never;
}

// A text column as LIKE reads it: up to its first NUL, ASCII letters lower-cased (LIKE ignores
// their case and the patterns here are ASCII).
struct LikeText
{
    bool isNull = false;
    bool neverMatches = false;
    std::string lower;

    void read (sqlite3_stmt* statement, int column)
    {
        // The type has to be read before sqlite3_column_text, which may convert the value and
        // leave its reported type undefined.
        const auto type = sqlite3_column_type (statement, column);
        isNull = type == SQLITE_NULL;
        neverMatches = type == SQLITE_BLOB && blobsNeverLike();
        // One object is reused for row after row; clearing it keeps the previous loop's text from
        // leaking into a NULL or blob value.
        lower.clear();
        if (!isNull && !neverMatches)
        {
            const auto* text = reinterpret_cast<const char*> (sqlite3_column_text (statement, column));
            if (text != nullptr)
                lower.assign (text);
            lowerAscii (lower);
        }
    }

    // "column LIKE '%word%'" for a lower-case ASCII word.
    Truth contains (const std::string& word) const
    {
        if (isNull)
            return Truth::unknown;
        if (neverMatches)
            return Truth::no;
        return lower.find (word) != std::string::npos ? Truth::yes : Truth::no;
    }
};

// A lane role with its words lower-cased, because `LikeText::contains` does a case-sensitive
// search in lower-cased text.
struct LowerRole
{
    std::vector<std::string> titleWords, insTagWords;
    std::string titleExcludes;
    bool excludes = false;
};

std::array<LowerRole, 4> lowerRoles()
{
    std::array<LowerRole, 4> lower;
    for (size_t lane = 0; lane < 4; ++lane)
    {
        const auto& role = laneRoles()[lane];
        for (const auto* word : role.titleWords)
            lower[lane].titleWords.push_back (lowerAscii (word));
        for (const auto* word : role.insTagWords)
            lower[lane].insTagWords.push_back (lowerAscii (word));
        lower[lane].excludes = role.titleExcludes != nullptr;
        if (lower[lane].excludes)
            lower[lane].titleExcludes = lowerAscii (role.titleExcludes);
    }
    return lower;
}

// Evaluates in memory what `laneRoleFilterSql` expresses in SQL; a change to one needs the same
// change in the other.
bool holds (const LowerRole& role, const LikeText& title, const LikeText& insTags)
{
    Truth any = Truth::no;
    for (const auto& word : role.titleWords)
        any = anyOf (any, title.contains (word));
    for (const auto& word : role.insTagWords)
        any = anyOf (any, insTags.contains (word));
    // With a NULL title and the tags "Drum", lane 0 has a yes so far, but the exclusion is
    // unknown, so the result is unknown and the loop stays out.
    if (role.excludes)
        any = allOf (any, negation (title.contains (role.titleExcludes)));
    // A WHERE clause keeps a row only when its condition is true, so unknown counts as a
    // rejection.
    return any == Truth::yes;
}

// SQLite's affinity of a declared column type.
enum class Affinity
{
    integer,
    text,
    blob,
    real,
    numeric
};

// The order of the tests matters, as in SQLite's own rules: "FLOATING POINT" contains "INT" and so
// gets integer affinity, not real.
Affinity affinityOf (const char* declaredType)
{
    const auto type = juce::String (declaredType != nullptr ? declaredType : "").toUpperCase();
    if (type.contains ("INT"))
        return Affinity::integer;
    if (type.contains ("CHAR") || type.contains ("CLOB") || type.contains ("TEXT"))
        return Affinity::text;
    if (type.isEmpty() || type.contains ("BLOB"))
        return Affinity::blob;
    if (type.contains ("REAL") || type.contains ("FLOA") || type.contains ("DOUB"))
        return Affinity::real;
    return Affinity::numeric;
}

// The table compares tempos as numbers and keys byte for byte, as the statements do when
// `bpm` does not have text affinity and `key` has text affinity and binary collation.
bool comparesLikeTheTable (sqlite3* db)
{
    // A failed metadata lookup, for instance because the column does not exist, also refuses the
    // table.
    const char* type = nullptr;
    const char* collation = nullptr;
    if (sqlite3_table_column_metadata (db, "main", "sounds", "bpm", &type, nullptr, nullptr, nullptr, nullptr) !=
            SQLITE_OK ||
        affinityOf (type) == Affinity::text)
        return false;
    if (sqlite3_table_column_metadata (db, "main", "sounds", "key", &type, &collation, nullptr, nullptr, nullptr) !=
            SQLITE_OK ||
        affinityOf (type) != Affinity::text || collation == nullptr ||
        juce::String (collation).compareIgnoreCase ("BINARY") != 0)
        return false;
    return true;
}

// What is cached per connection. `built` without `usable` records a failed attempt, so that it is
// not repeated at each request.
struct TableSlot
{
    bool built = false;
    bool usable = false;
    LoopCandidateTable table;
};

// Returns the text's position in `pool`, adding it on first sight: "Am", "Cm", "Am" give 0, 1, 0.
// `index` and `pool` must grow together, as the next position is the pool's size.
int intern (std::unordered_map<std::string, int>& index, std::vector<std::string>& pool, const std::string& text)
{
    if (const auto it = index.find (text); it != index.end())
        return it->second;
    const auto added = static_cast<int> (pool.size());
    index.emplace (text, added);
    pool.push_back (text);
    return added;
}

bool build (sqlite3* db, const SuiteState::CatalogOpenFacts& facts, LoopCandidateTable& table)
{
    if (!comparesLikeTheTable (db))
        return false;

    // A catalog lacking a tag column selects a literal in its place, so the result positions 0 to
    // 8 read below stay the same.
    const juce::String sql =
        juce::String ("SELECT id, product_id, bpm, key, title, ") + (facts.hasInsTags ? "ins_tags" : "''") + ", " +
        (facts.hasGenreTags ? "genre_tags" : "''") + ", tags, product_title FROM sounds WHERE +category = 'loop';";
    CatalogStatement loops (db, sql);
    if (!loops)
        return false;

    const auto roles = lowerRoles();
    // Only a reservation hint: a negative count becomes 0, and a wrong one costs no more than
    // memory or reallocation.
    const auto expected = static_cast<size_t> (std::max (0, facts.catalogLoopCount));
    table.rows.reserve (expected);
    std::unordered_map<std::string, int> textIndex, keyIndex;
    std::vector<std::array<bool, 4>> inLane;
    inLane.reserve (expected);
    LikeText title, insTags, genreText;
    std::string keyText;
    auto* st = loops.get();

    // Kept after the loop, since sqlite3_step ends it both at the last row and on an error.
    int rc = SQLITE_ERROR;
    while ((rc = sqlite3_step (st)) == SQLITE_ROW)
    {
        // Ids are read as 64 bits and checked before narrowing; a single id such as 2147483648
        // refuses the whole table instead of wrapping to another number.
        const auto id = sqlite3_column_int64 (st, 0);
        if (id < std::numeric_limits<int>::min() || id > std::numeric_limits<int>::max())
            return false;

        LoopCandidateTable::Row row;
        row.id = static_cast<int> (id);
        row.productId = sqlite3_column_int (st, 1);

        // NULL and any other non-numeric tempo leave `bpmIsNumber` false, so the default 0.0 is
        // not mistaken for a real tempo.
        const auto bpmType = sqlite3_column_type (st, 2);
        row.bpmIsNumber = bpmType == SQLITE_INTEGER || bpmType == SQLITE_FLOAT;
        if (bpmType == SQLITE_INTEGER)
            row.bpm = static_cast<double> (sqlite3_column_int64 (st, 2));
        else if (bpmType == SQLITE_FLOAT)
            row.bpm = sqlite3_column_double (st, 2);

        if (sqlite3_column_type (st, 3) == SQLITE_TEXT)
        {
            // The length comes from SQLite and not from a search for a NUL, so a key with an
            // embedded NUL keeps all its bytes.
            keyText.assign (reinterpret_cast<const char*> (sqlite3_column_text (st, 3)),
                            static_cast<size_t> (sqlite3_column_bytes (st, 3)));
            row.key = intern (keyIndex, table.keys, keyText);
        }

        title.read (st, 4);
        insTags.read (st, 5);
        std::array<bool, 4> lanes{};
        for (size_t lane = 0; lane < 4; ++lane)
            lanes[lane] = holds (roles[lane], title, insTags);

        // Result columns 6, 7 and 8 follow the order of `genreTexts`. NULLs and blobs that LIKE
        // never matches keep `noText`.
        for (int c = 0; c < 3; ++c)
        {
            genreText.read (st, 6 + c);
            if (!genreText.isNull && !genreText.neverMatches)
                row.genreTexts[static_cast<size_t> (c)] = intern (textIndex, table.texts, genreText.lower);
        }

        // `rows` and `inLane` grow in step; the sort below relies on the same index meaning the
        // same loop in both.
        table.rows.push_back (row);
        inLane.push_back (lanes);
    }
    // Any other code means the scan stopped early, and a partial table would silently miss loops.
    if (rc != SQLITE_DONE)
        return false;

    // A scan of the table (the unary plus keeps the category index out: following it costs a
    // lookup per loop) gives the loops in id order; sort them all the same.
    std::vector<std::uint32_t> order (table.rows.size());
    for (std::uint32_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::sort (order.begin(), order.end(),
               [&] (std::uint32_t a, std::uint32_t b) { return table.rows[a].id < table.rows[b].id; });

    std::vector<LoopCandidateTable::Row> sorted;
    sorted.reserve (order.size());
    // Lane lists need positions in the sorted rows, while `inLane` is still indexed by reading
    // order. If ids 9 and 4 were read in that order, `order` is {1, 0}: loop 4 takes its flags
    // from `inLane[1]` and gets the new index 0. Walking in id order also leaves each lane list
    // ascending.
    for (const auto i : order)
    {
        const auto index = static_cast<std::uint32_t> (sorted.size());
        sorted.push_back (table.rows[i]);
        for (size_t lane = 0; lane < 4; ++lane)
            if (inLane[i][lane])
                table.lanes[lane].push_back (index);
    }
    table.rows = std::move (sorted);
    return true;
}

void buildOrClear (sqlite3* db, const SuiteState::CatalogOpenFacts& facts, TableSlot& slot)
{
    slot.built = true;
    slot.usable = build (db, facts, slot.table);
    // A build that failed midway may have left rows and texts behind; they are dropped to free the
    // memory.
    if (!slot.usable)
        slot.table = {};
}

// The catalog warm-up of "Deze Loops" builds the table on its own connection and hands it
// over, so that the generator's first call finds it ready instead of scanning the catalog
// under `catalogMutex`.
const bool warmBuilderRegistered = []
{
    SuiteState::registerCatalogWarmBuilder (
        [] (const SuiteState& state, sqlite3* privateDb,
            const SuiteState::CatalogOpenFacts& facts) -> SuiteState::CatalogWarmInstall
        {
            // Another module's profile counts its catalog with a different function; it gets an
            // empty install and no scan.
            if (state.getProfile().countCatalog != &countLoopCatalog)
                return {};
            // The returned lambda shares ownership, so the built table survives from this call
            // until the install runs.
            auto built = std::make_shared<TableSlot>();
            buildOrClear (privateDb, facts, *built);
            return [built] (SuiteState&, sqlite3* catalogDb)
            {
                auto* slot = connectionCache<TableSlot> (catalogDb, "deze_loop_candidates_owner");
                // A slot that a request has already built is left alone, since callers may hold a
                // pointer into its table. Otherwise the contents are moved out, so the install can
                // deliver them only once.
                if (slot != nullptr && !slot->built)
                    *slot = std::move (*built);
            };
        });
    return true;
}();
} // namespace

// Compares whole byte strings, case included. The `noText` it returns for an unknown key is also
// what rows without a key hold, so test for it before comparing rows.
int LoopCandidateTable::findKey (const juce::String& key) const
{
    const auto text = key.toStdString();
    for (size_t i = 0; i < keys.size(); ++i)
        if (keys[i] == text)
            return static_cast<int> (i);
    return noText;
}

// Keeps a reference to the table, which must outlive the matcher, and sizes `memo` once, so
// `texts` must not grow meanwhile.
LoopCandidateTable::GenreMatcher::GenreMatcher (const LoopCandidateTable& t, const juce::String& genre)
    : table (t)
    , pattern (containsLikePattern (genre).toStdString())
    , memo (t.texts.size(), -1)
{
    const auto utf8 = genre.toStdString();
    // An empty genre passes this test too, but leaves `lowerGenre` empty, so `matches` falls back
    // to the pattern as it does for non-ASCII text.
    if (std::all_of (utf8.begin(), utf8.end(), [] (char c) { return static_cast<unsigned char> (c) < 0x80; }))
    {
        lowerGenre = utf8;
        lowerAscii (lowerGenre);
    }
}

// Each distinct text is compared at most once; further loops sharing it read the remembered
// answer. It writes to `memo`, so one matcher must not be used by several threads at once.
bool LoopCandidateTable::GenreMatcher::matches (int text)
{
    if (text < 0)
        return false;
    auto& known = memo[static_cast<size_t> (text)];
    if (known < 0)
    {
        const auto& candidate = table.texts[static_cast<size_t> (text)];
        // An ASCII genre is a plain substring of the lower-cased text; any other goes through
        // SQLite's own LIKE matching (which ignores the case of ASCII letters only).
        const bool found = !lowerGenre.empty() ? candidate.find (lowerGenre) != std::string::npos
                                               : sqlite3_strlike (pattern.c_str(), candidate.c_str(), '\\') == 0;
        known = found ? 1 : 0;
    }
    return known == 1;
}

const LoopCandidateTable* loopCandidateTable (SuiteState& state)
{
    auto* slot = connectionCache<TableSlot> (state.catalogDb, "deze_loop_candidates_owner");
    if (slot == nullptr)
        return nullptr;
    // The facts are given by position, so their order must follow the members of
    // `CatalogOpenFacts`.
    if (!slot->built) // no warm-up has handed one over
        buildOrClear (state.catalogDb,
                      {state.hasInsTags, state.hasGenreTags, state.hasSoundGroup, state.catalogLoopCount}, *slot);
    return slot->usable ? &slot->table : nullptr;
}

// Does not start a build, and is also true for a table that was refused.
bool isLoopCandidateTableBuilt (SuiteState& state)
{
    auto* slot = connectionCache<TableSlot> (state.catalogDb, "deze_loop_candidates_owner");
    return slot != nullptr && slot->built;
}
} // namespace deze::loops
