/*
 * Checks how a sound's title and group are matched against a drum role, by a direct C++ call and
 * by the SQL function registered for it. Most tests are tables handed to expectCases, which opens
 * a fresh in-memory database and puts every row through both paths, so a difference between them
 * fails on one side. The last tests take single pieces: the loop-title helper, the SQL
 * registration with its argument counts, and the heap use of the C++ call.
 */
#include "drums/engine/DrumRoleClassifier.h"
#include "tests/common/AllocationCounter.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

using deze::drums::classifyDrumRole;
using deze::drums::isLoopOrStemTitle;
using deze::drums::registerRoleMatchFunction;
using deze::drums::vaRoleMatchCallback;

namespace
{
// A field left as std::nullopt becomes a null pointer in C++ and NULL in SQL, which differs from
// an empty string: for role "drums" an empty title expects 1 and a missing one 0.
struct Case
{
    std::optional<std::string> title;
    std::optional<std::string> group;
    std::optional<std::string> role;
    int expected;
};

// The pointer is borrowed from the optional's own string, so it is valid only while that Case
// lives unchanged.
const char* orNull (const std::optional<std::string>& text)
{
    return text.has_value() ? text->c_str() : nullptr;
}

std::string describe (const Case& c)
{
    const auto show = [] (const std::optional<std::string>& t) { return t ? "'" + *t + "'" : std::string ("NULL"); };
    return "(" + show (c.title) + ", " + show (c.group) + ", " + show (c.role) + ")";
}

// An in-memory database with `va_role_match` registered as the catalog opener does it.
struct MemoryDatabase
{
    // gtest's fatal ASSERT macros cannot be used in a constructor, so a failed open or
    // registration is reported and construction carries on.
    MemoryDatabase()
    {
        EXPECT_EQ (sqlite3_open (":memory:", &db), SQLITE_OK);
        EXPECT_TRUE (registerRoleMatchFunction (db));
    }
    // sqlite3_close refuses while a statement is still open, so queryInt has to finalize its own
    // before returning.
    ~MemoryDatabase() { sqlite3_close (db); }

    // The integer the query gives, or -1 for an error or no row.
    int queryInt (const char* sql, const std::vector<std::optional<std::string>>& binds = {}) const
    {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2 (db, sql, -1, &stmt, nullptr) != SQLITE_OK)
        {
            ADD_FAILURE() << sqlite3_errmsg (db) << " in " << sql;
            return -1;
        }
        for (size_t i = 0; i < binds.size(); ++i)
        {
            const int index = static_cast<int> (i) + 1;
            // SQLITE_TRANSIENT makes SQLite take its own copy of the text. A missing value is
            // bound as NULL, because the classifier answers NULL and empty text differently.
            if (binds[i].has_value())
                sqlite3_bind_text (stmt, index, binds[i]->c_str(), -1, SQLITE_TRANSIENT);
            else
                sqlite3_bind_null (stmt, index);
        }
        int result = -1;
        // A result of another type becomes -2, which no row expects. Without the type check
        // sqlite3_column_int would turn NULL into 0, and a row that expects 0 would pass on a
        // wrong result.
        if (sqlite3_step (stmt) == SQLITE_ROW)
            result = sqlite3_column_type (stmt, 0) == SQLITE_INTEGER ? sqlite3_column_int (stmt, 0) : -2;
        sqlite3_finalize (stmt);
        return result;
    }

    sqlite3* db = nullptr;
};

// Checks every case from C++ and from SQL (bound parameters: NULL stays NULL).
void expectCases (const std::vector<Case>& cases)
{
    MemoryDatabase memory;
    for (const auto& c : cases)
    {
        EXPECT_EQ (classifyDrumRole (orNull (c.title), orNull (c.group), orNull (c.role)) ? 1 : 0, c.expected)
            << describe (c);
        EXPECT_EQ (memory.queryInt ("SELECT va_role_match(?1, ?2, ?3);", {c.title, c.group, c.role}), c.expected)
            << "SQL " << describe (c);
    }
}

const std::string drums = "drums";
} // namespace

TEST (DrumRoleClassifier, AnswersTheListedCasesFromCppAndSql)
{
    // "808 Sub Kick" is refused as kick and accepted as sub808; "Riser 8" fits fx in group "zevir"
    // but not in group "drums"; a missing group refuses even "Kick 01". The role "drums" takes
    // "Tom 1" but not "Break Beat 2".
    expectCases ({
        {"Kick 01", drums, "kick", 1},
        {"KICK_Hard-2", drums, "kick", 1},
        {"Kick1", drums, "kick", 1},
        {"Kicker", drums, "kick", 0},
        {"Kick Loop 120", drums, "kick", 0},
        {"Top Kick", drums, "kick", 0},
        {"808 Sub Kick", drums, "kick", 0},
        {"808 Sub Kick", drums, "sub808", 1},
        {"Bass Drop", drums, "sub808", 1},
        {"Bass", drums, "sub808", 0},
        {"Subway Bass Hit", drums, "sub808", 0},
        {"Kick 01", "zevir", "kick", 0},
        {"Kick 01", std::nullopt, "kick", 0},
        {"Kick 01", drums, "Kick", 1}, // not the kick rules: any other role, kept in its letter case
        {"Hi-Hat Closed", drums, "chat", 1},
        {"Hi-Hat Closed", drums, "hihat", 1},
        {"Hi-Hat Closed", drums, "ohat", 0},
        {"Open Hat 3", drums, "chat", 0},
        {"Open Hat 3", drums, "ohat", 1},
        {"Snapshot FX", drums, "clap", 0},
        {"Hand Clap 2", drums, "clap", 1},
        {"Rimshot Dry", drums, "rim", 1},
        {"Trim Rim", drums, "rim", 0},
        {"Riser 8", "zevir", "fx", 1},
        {"Riser 8", drums, "fx", 0},
        {"Riser Voice", "zevir", "fx", 0},
        {"Brass Stab", "instrument", "stab", 1},
        {"Brass Stab", drums, "stab", 0},
        {"Drum Stab", "synth", "stab", 0},
        {"Tom 1", drums, "drums", 1},
        {"Break Beat 2", drums, "drums", 0},
        {std::nullopt, drums, "kick", 0},
        {std::nullopt, drums, "drums", 0},
        {"Kick 01", drums, std::nullopt, 0},
        {"", drums, "drums", 1},
    });
}

// For each rule set, a title per match kind it uses and one per kind of rejection.
TEST (DrumRoleClassifier, EachRuleSetUsesItsMatchKindsAndRejections)
{
    // A rejection wins over a match: "Floor Tom" is a tom, "Bottom Tom" is not, although it ends
    // in the same word. In "Kicker Kick" the first "kick" runs on into "er" and fails, and the
    // second stands alone. An unrecognised role already accepts a plain drums title, as "Kick 01"
    // with role "Kick" shows, so a new role name needs rows that expect 0 as well as 1.
    expectCases ({
        // kick: word or number, word; loop word, rejected word, rejected substring
        {"BD12 Punchy", drums, "kick", 1},
        {"Bass Drum Deep", drums, "kick", 1},
        {"Bassdrums", drums, "kick", 0},
        {"Kick Fills", drums, "kick", 0},
        {"Kick Tom", drums, "kick", 0},
        {"Sidekick Hit", drums, "kick", 0},
        {"Kicker Kick", drums, "kick", 1}, // every occurrence is tried
        // sub: word or number, word, the bass companion rule; rejected word and substring
        {"Sub3 Long", drums, "sub", 1},
        {"Sub Bass C", drums, "808", 1},
        {"Bass Boom", drums, "sub808", 1},
        {"Bassline Hit", drums, "sub808", 0},
        {"808 CH", drums, "sub808", 0},
        {"808 Cowbell", drums, "sub808", 0},
        {"Submarine 808", drums, "sub808", 0},
        // snare
        {"SD3", drums, "snare", 1},
        {"Snare Roll", drums, "snare", 0},
        {"Snare Rim", drums, "snare", 0},
        {"Snare Brushed", drums, "snare", 0},
        // clap: word or number, word
        {"Clp7", drums, "clap", 1},
        {"Finger Snaps", drums, "clap", 1},
        {"Clap Tom", drums, "clap", 0},
        {"Clap Hat", drums, "clap", 0},
        // rim: word or number, word start, word
        {"Rim2", drums, "rim", 1},
        {"Sidesticks Tight", drums, "rim", 1},
        {"Cross Stick", drums, "rim", 1},
        {"Rim Tom", drums, "rim", 0},
        {"Crimson Rim", drums, "rim", 0},
        // closed hat: word, word start, word or number; rejected word or number, word, substring
        {"Closed HH", drums, "closedhat", 1},
        {"CLHat Tight", drums, "chat1", 1},
        {"Hat4", drums, "chat2", 1},
        {"Hat OH2", drums, "chat", 0},
        {"Hat Op", drums, "chat", 0},
        {"Hatchet Hat", drums, "chat", 0},
        // open hat
        {"HH Open", drums, "openhat", 1},
        {"Ophat 2", drums, "ohat", 1},
        {"OH1", drums, "ohat", 1},
        {"OH CH", drums, "ohat", 0},
        {"OH Tom", drums, "ohat", 0},
        {"Ohm OH", drums, "ohat", 0},
        // hats
        {"Hihats Bright", drums, "hats", 1},
        {"Hi Hat", drums, "hi-hats", 1},
        {"HH", drums, "hihat", 1},
        {"Hat Tom", drums, "hihat", 0},
        {"Ride Hat", drums, "hihat", 0},
        // cymbal
        {"Crash2", drums, "cymbal", 1},
        {"Cymbals Wash", drums, "crash", 1},
        {"China", drums, "ride", 1},
        {"Crash Car", drums, "cymbal", 0},
        {"Glass Crash", drums, "cymbal", 0},
        // tom
        {"Tom3", drums, "tom", 1},
        {"Floor Tom", drums, "tom", 1},
        {"Tom Groove", drums, "tom", 0},
        {"Bottom Tom", drums, "tom", 0},
        // percussion
        {"Perc5", drums, "perc", 1},
        {"Shakers Soft", drums, "perc1", 1},
        {"Conga", drums, "perc2", 1},
        {"Conga Loop", drums, "perc", 0},
        {"Conga Hat", drums, "perc", 0},
        // effects and foley
        {"Impact", "zevir", "sfx", 1},
        {"Impact Voice", "zevir", "sfx", 0},
        {"Metal Scrape", "zevir", "foley", 1},
        {"Metal Loop", "zevir", "foley", 0},
        {"Metal Speech", "zevir", "foley", 0},
        // vocal
        {"Vocals Chop", "vocal", "vocal", 1},
        {"Hey", "vocal", "vox", 1},
        {"Vox Stem", "vocal", "vox", 0},
        {"Vox Bass", "vocal", "vocal", 0},
        // stab
        {"Chords Warm", "synth", "stab", 1},
        {"Pluck", "instrument", "stab", 1},
        {"Stab FX", "synth", "stab", 0},
        {"Stab Riser", "synth", "stab", 0},
    });
}

TEST (DrumRoleClassifier, NormalisesOnlyAsciiCapitalsAndTheEightSeparators)
{
    // The first four rows cover the ampersand, both brackets, the dot, the slash, the colon and
    // the underscore; the hyphen stands in "Hi-Hat Closed" above. A literal is split after \x9c
    // because a hex escape takes in every hex digit that follows, so "\x9cber" would swallow the b
    // and the e.
    expectCases ({
        {"Kick&Hard", drums, "kick", 1},
        {"(Kick)", drums, "kick", 1},
        {"Deep.Kick/2", drums, "kick", 1},
        {"Room:Kick_A", drums, "kick", 1},
        {"Kick,Hard", drums, "kick", 0},  // ',' is no separator: "kick," is no word
        {"Kick+1", drums, "kick", 0},     // nor is '+'
        {"Kick\tHard", drums, "kick", 0}, // nor a tab
        // Non-ASCII bytes are copied as they are: they neither split words nor vanish.
        {"Kick \xc3\x9c"
         "ber",
         drums, "kick", 1},
        {"\xc3\x9c"
         "Kick",
         drums, "kick", 0},
        {"Kick\xc2\xa0"
         "Hard",
         drums, "kick", 0},
        {"Kick  Loop", drums, "drums", 0}, // several spaces stay: "loop" is still a word
    });
}

TEST (DrumRoleClassifier, ReadsOnlyTheFirst509BytesOfTheTitle)
{
    // Padding of 504 bytes and one space put "kick" at bytes 506 to 509, the last ones read.
    const std::string padding (504, 'a');
    // The 509th byte ends "kick": the rest ("er ...") is not read, so the word stands.
    const auto cut = padding + " kicker " + std::string (88, 'b');
    ASSERT_EQ (cut.size(), 600u);
    // Cut inside the word: "kic" is no kick.
    const auto cutInside = std::string (506, 'a') + " kick " + std::string (88, 'b');
    // A rejection beyond the cut does not count.
    const auto lateRejection = std::string ("Kick ") + std::string (520, 'x') + " snare";

    // With 503 bytes of padding the word starts at byte 505 and its e is byte 509. In
    // lateRejection " snare" starts at byte 526, past the limit. The SQL path runs the same rows,
    // so it has to cut at the same byte.
    expectCases ({
        {cut, drums, "kick", 1},
        {std::string (503, 'a') + " kicker", drums, "kick", 0}, // one byte earlier "kicke" is read
        {cutInside, drums, "kick", 0},
        {lateRejection, drums, "kick", 1},
        {std::string ("Kick ") + std::string (600, 'x'), drums, "kick", 1},
    });
}

TEST (DrumRoleClassifier, AcceptsEveryRoleTheOneShotSearchPasses)
{
    const std::vector<Case> cases{
        {"Kick 1", drums, "kick", 1},    {"Sub 1", drums, "sub808", 1},  {"Snare 1", drums, "snare", 1},
        {"Clap 1", drums, "clap", 1},    {"Rim 1", drums, "rim", 1},     {"Closed Hat", drums, "chat", 1},
        {"Open Hat", drums, "ohat", 1},  {"Hat 1", drums, "hihat", 1},   {"Crash 1", drums, "cymbal", 1},
        {"Tom 1", drums, "tom", 1},      {"Perc 1", drums, "perc", 1},   {"Riser 1", "zevir", "fx", 1},
        {"Paper", "zevir", "foley", 1},  {"Vox 1", "vocal", "vocal", 1}, {"Stab 1", "synth", "stab", 1},
        {"Anything", drums, "drums", 1},
    };
    // Stops before the checks when a row is added or dropped without changing the number, so the
    // list cannot shrink unnoticed.
    ASSERT_EQ (cases.size(), 16u);
    expectCases (cases);
}

TEST (DrumRoleClassifier, LoopOrStemTitlesAreWholeWords)
{
    // The helper gets text already in lower case with a space at both ends, so a word at the edge
    // is bounded like one in the middle.
    EXPECT_TRUE (isLoopOrStemTitle (" drum full mix 2 "));
    EXPECT_TRUE (isLoopOrStemTitle (" top "));
    EXPECT_FALSE (isLoopOrStemTitle (" topper "));
    EXPECT_FALSE (isLoopOrStemTitle (" loop1 ")); // a word, not a word or number
    EXPECT_FALSE (isLoopOrStemTitle (" fullmix "));
}

TEST (DrumRoleClassifier, SqlFunctionIsDeterministicAndGivesIntegers)
{
    // The index exists before the rows do, so each insert already runs the function, with a NULL
    // title and a NULL group among its arguments. The TEXT column stores 42 as the text '42'.
    MemoryDatabase memory;
    // Deterministic functions may be used in an index expression.
    ASSERT_EQ (
        sqlite3_exec (memory.db,
                      "CREATE TABLE sounds (id INTEGER PRIMARY KEY, title TEXT, sound_group TEXT);"
                      "CREATE INDEX idx_kick ON sounds (va_role_match(title, sound_group, 'kick'));"
                      "INSERT INTO sounds (title, sound_group) VALUES ('Kick 01', 'drums'), ('Snare 2', 'drums'),"
                      " ('Kick 3', NULL), (NULL, 'drums'), (42, 'drums');",
                      nullptr, nullptr, nullptr),
        SQLITE_OK)
        << sqlite3_errmsg (memory.db);
    // Only 'Kick 01' counts, since 'Kick 3' has no group. The condition repeats the index
    // expression exactly, which is what allows SQLite to use idx_kick for it.
    EXPECT_EQ (memory.queryInt ("SELECT COUNT(*) FROM sounds WHERE va_role_match(title, sound_group, 'kick') = 1;"), 1);
    // 'Kick 01', 'Snare 2' and '42' count; the rows without a group or a title do not.
    EXPECT_EQ (memory.queryInt ("SELECT COUNT(*) FROM sounds WHERE va_role_match(title, sound_group, 'drums') = 1;"),
               3);
    EXPECT_EQ (memory.queryInt ("SELECT va_role_match(NULL, 'drums', 'kick');"), 0);
    EXPECT_EQ (memory.queryInt ("SELECT va_role_match('Kick', 'drums', NULL);"), 0);

    // Registered for three arguments only; the callback itself answers 0 to fewer.
    sqlite3_stmt* stmt = nullptr;
    EXPECT_NE (sqlite3_prepare_v2 (memory.db, "SELECT va_role_match('Kick', 'drums');", -1, &stmt, nullptr), SQLITE_OK);
    // A failed prepare leaves stmt null, and finalizing null does nothing.
    sqlite3_finalize (stmt);
    // An argument count of -1 makes SQLite pass on any number of arguments, so the callback can be
    // reached with none, two or four. A fourth is ignored: the last query still gives 1.
    ASSERT_EQ (sqlite3_create_function_v2 (memory.db, "role_match_any", -1, SQLITE_UTF8, nullptr, &vaRoleMatchCallback,
                                           nullptr, nullptr, nullptr),
               SQLITE_OK);
    EXPECT_EQ (memory.queryInt ("SELECT role_match_any('Kick 01', 'drums');"), 0);
    EXPECT_EQ (memory.queryInt ("SELECT role_match_any();"), 0);
    EXPECT_EQ (memory.queryInt ("SELECT role_match_any('Kick 01', 'drums', 'kick');"), 1);
    EXPECT_EQ (memory.queryInt ("SELECT role_match_any('Kick 01', 'drums', 'kick', 'extra');"), 1);
}

TEST (DrumRoleClassifier, AllocatesNothing)
{
    // Built before the counter, because 700 characters do not fit a string's inline storage and
    // need the heap.
    const std::string longTitle (700, 'k');
    deze::test::AllocationCounter counter;
    int fits = 0;
    for (const char* role : {"kick", "sub808", "chat", "ohat", "stab", "drums", "unknown"})
    {
        fits += classifyDrumRole ("Kick 01", "drums", role) ? 1 : 0;
        fits += classifyDrumRole (longTitle.c_str(), "drums", role) ? 1 : 0;
    }
    EXPECT_EQ (counter.allocations(), 0);
    // "Kick 01" is accepted for kick and for drums, so the sum reaches at least 2 and the loop is
    // not just a run of refusals.
    EXPECT_GT (fits, 0);
}
