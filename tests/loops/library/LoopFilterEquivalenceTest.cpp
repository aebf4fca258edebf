// The role, genre, key and tempo filters are answered from the loops' texts that the catalog
// warm-up reads (LIKE evaluated once per distinct value, through the values' words or
// SQLite's own sqlite3_strlike), and a text in one pack from the pack's ids and the text's
// matches. These tests hold the replies to the planned statements, run bare on a connection of
// their own, over a table of filter values that LIKE treats in its own ways: letter case
// (ASCII only), patterns under three characters, "%" and "_" inside values, non-ASCII text,
// NULL and numeric column values; and check that the statements over every sound do not run
// while the texts are there, and run (with the same replies) when they are not.

#include "loops/library/LoopFilterTable.h"
#include "loops/library/LoopOrderTable.h"
#include "tests/loops/library/LibraryTestUtil.h"
#include "tests/loops/library/PlannedStatements.h"

using namespace deze;
using namespace deze::loops;
using deze::test::json;
using deze::test::LibraryFixture;
using deze::test::referenceOf;
using deze::test::soundIds;

namespace
{
// Loops whose texts hold what LIKE treats specially, some in pack 3.
std::vector<test::SoundRow> oddLoops()
{
    const struct
    {
        const char *title, *tags, *insTags, *genreTags, *productTitle;
    } texts[] = {
        {"Déjà Vu Bass Loop", "déjà vu", "Bass", "Électro", "Déjà Pack"},
        {"DÉJÀ VU BASS dark", "DÉJÀ", "bass", "ÉLECTRO", "Déjà Pack"},
        {"100% Bass_Line dark", "50%_off", "Bass", "House", "Percent Pack"},
        {"a_b House dark", "a%b", "Keys", "Hip_Hop", "Under_Score"},
        {"Ünïcode Pad dark", "ünï", "Pad", "Ambient", "Ü Pack"},
        {"HOUSE dark Ho", "", "Synth", "HoUsE", "Caps"},
        {"Lo-Fi Dark Keys", "lo-fi", "Keys", "Lo-Fi", "Lo-Fi Pack"},
        {"Drum & Bass dark", "d&b", "Drums", "Drum & Bass", "D&B"},
        {"Don't Stop dark", "don't", "Vocal", "Pop", "Quote's"},
        {"back\\slash dark", "x\\y", "FX", "Techno", "Back\\Slash"},
        {"Straße dark Loop", "STRASSE", "Synth", "Deutsch", "Straße"},
        {"ho", "h", "b", "a", "_"},
    };
    std::vector<test::SoundRow> rows;
    int id = 5001;
    for (const auto& t : texts)
    {
        test::SoundRow row;
        row.id = id;
        row.title = t.title;
        row.tags = t.tags;
        row.insTags = t.insTags;
        row.genreTags = t.genreTags;
        row.productTitle = t.productTitle;
        row.productId = id % 2 == 0 ? 3 : 5;
        row.key = id % 3 == 0 ? "C" : "c";
        row.scale = "Minor";
        row.bpm = 118 + id % 5;
        row.downloads = 10 + id % 4;
        rows.push_back (row);
        ++id;
    }
    return rows;
}

// NULL and numeric texts, letter case and empty keys among the generated loops.
const char* const oddColumns = "UPDATE sounds SET tags = NULL WHERE id % 5 = 0;"
                               "UPDATE sounds SET genre_tags = upper(genre_tags) WHERE id % 3 = 0;"
                               "UPDATE sounds SET title = NULL WHERE id % 29 = 0;"
                               "UPDATE sounds SET tags = 12345 WHERE id % 23 = 0;"
                               "UPDATE sounds SET product_title = 'ba%' WHERE id % 31 = 0;"
                               "UPDATE sounds SET key = lower(key) WHERE id % 7 = 0;"
                               "UPDATE sounds SET key = NULL WHERE id % 11 = 0;"
                               "UPDATE sounds SET downloads = 500 WHERE id % 3 = 0;";

const char* const filterValues[] = {
    "house",  "HOUSE",   "hOuSe",   "ho",      "h",     "%",           "_",       "a_b",     "50%",
    "100%",   "%bass",   "b%s",     "ba_s",    "déjà",  "DÉJÀ",        "Déjà",    "ü",       "Ü",
    "straße", "STRASSE", "hip hop", "hip_hop", "lo-fi", "drum & bass", "d&b",     " ",       "'",
    "don't",  "\\",      "x\\y",    "12345",   "234",   "zzqx",        "électro", "Électro",
};

// Every request a filter value takes part in: genre, role, both, with a text, a key, a tempo
// window, a pack, and orders the table keeps.
std::vector<juce::String> requestsOf (const juce::String& value)
{
    const auto v = juce::JSON::toString (juce::var (value));
    return {
        "{\"genre\": " + v + "}",
        "{\"role\": " + v + ", \"sort\": \"newest\"}",
        "{\"role\": \"bass\", \"genre\": " + v + ", \"sort\": \"name_asc\"}",
        "{\"role\": \"fx\", \"genre\": " + v + ", \"page\": 2, \"limit\": 20}",
        "{\"query\": \"dark\", \"genre\": " + v + "}",
        "{\"query\": \"loop\", \"role\": " + v + ", \"sort\": \"bpm_desc\", \"limit\": 30}",
        "{\"query\": \"dark\", \"genre\": " + v + ", \"packId\": 3}",
        "{\"genre\": " + v + ", \"key\": \"C\", \"scale\": \"Minor\", \"sort\": \"key_asc\"}",
        "{\"role\": " + v + ", \"bpm\": 120, \"bpm_tolerance\": 3, \"sort\": \"random\", \"seed\": 4, \"offset\": 2}",
    };
}

// Requests of fixed filters: the page's roles, keys (letter case counts for "="), tempo windows,
// texts in packs, and conditions the texts cannot answer (a mood), which keep their statements.
const char* const fixedRequests[] = {
    R"({"role": "drums"})",
    R"({"role": "pad", "sort": "popular", "page": 3})",
    R"({"role": "vocals", "key": "c", "scale": "Minor"})",
    R"({"role": "synth", "key": "C#", "scale": "Major", "sort": "bpm_asc"})",
    R"({"key": "C", "scale": "Minor"})",
    R"({"key": "Q", "genre": "house"})",
    R"({"role": "bass", "bpm_min": 90, "bpm_max": 100})",
    R"({"query": "dark", "role": "bass"})",
    R"({"query": "dark", "bpm": 121, "sort": "newest"})",
    R"({"query": "deep house", "key": "C", "sort": "name_desc"})",
    R"({"query": "zzqx", "role": "bass"})",
    R"({"query": "loop", "packId": 3})",
    R"({"query": "loop", "packId": 3, "sort": "name_asc", "page": 2, "limit": 5})",
    R"({"query": "dark", "packId": 5, "sort": "recommended"})",
    R"({"query": "zzqx", "packId": 3})",
    R"({"query": "loop", "packId": 999999})",
    R"({"role": "bass", "mood": "dark"})",
    R"({"query": "dark", "mood": "chill", "genre": "house"})",
};

void expectMatchesPlannedStatements (LibraryFixture& f, const juce::String& text, const juce::String& label)
{
    test::expectSearchMatchesPlannedStatements (*f.state, text, label);
}

void expectAllMatchPlannedStatements (LibraryFixture& f, const juce::String& label)
{
    for (const auto* value : filterValues)
        for (const auto& text : requestsOf (juce::String::fromUTF8 (value)))
            expectMatchesPlannedStatements (f, text, label);
    for (const auto* text : fixedRequests)
        expectMatchesPlannedStatements (f, text, label);
}

void install (LibraryFixture& f, const char* change)
{
    fixtures::CatalogOptions options;
    options.soundCount = 3000;
    options.seed = 13;
    options.browserTexts = true;
    f.install (options, oddLoops());
    std::lock_guard<std::mutex> lock (f.state->catalogMutex);
    f.state->closeCatalogDatabase();
    sqlite3* db = nullptr;
    ASSERT_EQ (sqlite3_open (f.catalogFile().getFullPathName().toRawUTF8(), &db), SQLITE_OK);
    EXPECT_EQ (sqlite3_exec (db, change, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg (db);
    sqlite3_close (db);
    f.state->openCatalogDatabase();
    ASSERT_NE (f.state->catalogDb, nullptr);
}

bool textsReady (LibraryFixture& f)
{
    f.state->waitForCatalogWarmup (60000);
    std::lock_guard<std::mutex> lock (f.state->catalogMutex);
    const auto* table = loopOrderTableOf (f.state->catalogDb);
    return table != nullptr && table->texts != nullptr;
}

// The statements the catalog connection runs that test a filter with LIKE.
struct LikeStatements
{
    explicit LikeStatements (SuiteState& s)
        : state (s)
    {
        std::lock_guard<std::mutex> lock (state.catalogMutex);
        sqlite3_trace_v2 (state.catalogDb, SQLITE_TRACE_STMT, &LikeStatements::traced, this);
    }
    ~LikeStatements()
    {
        std::lock_guard<std::mutex> lock (state.catalogMutex);
        sqlite3_trace_v2 (state.catalogDb, 0, nullptr, nullptr);
    }
    static int traced (unsigned, void* self, void* statement, void*)
    {
        if (juce::String (sqlite3_sql (static_cast<sqlite3_stmt*> (statement))).contains ("LIKE"))
            ++static_cast<LikeStatements*> (self)->count;
        return 0;
    }
    SuiteState& state;
    int count = 0;
};
} // namespace

TEST (LoopFilterEquivalence, FilterValuesGiveThePlannedStatementsReplies)
{
    LibraryFixture f;
    install (f, oddColumns);
    ASSERT_TRUE (textsReady (f));
    expectAllMatchPlannedStatements (f, "texts");
}

// Without the warm-up's texts (a blob among the texts, which they do not model, or texts
// dropped as before a warm-up hands them over) the statements answer, with the same replies.
TEST (LoopFilterEquivalence, WithoutTheTextsTheStatementsAnswer)
{
    {
        LibraryFixture f;
        install (
            f,
            "UPDATE sounds SET tags = x'6261737300' WHERE id = (SELECT min(id) FROM sounds WHERE category = 'loop');");
        EXPECT_FALSE (textsReady (f));
        LikeStatements likes (*f.state);
        expectMatchesPlannedStatements (f, R"({"role": "bass", "genre": "house"})", "blob");
        EXPECT_GT (likes.count, 0);
        expectAllMatchPlannedStatements (f, "blob");
    }
    {
        LibraryFixture f;
        install (f, oddColumns);
        ASSERT_TRUE (textsReady (f));
        {
            std::lock_guard<std::mutex> lock (f.state->catalogMutex);
            loopOrderTableOf (f.state->catalogDb)->texts = nullptr;
        }
        LikeStatements likes (*f.state);
        expectMatchesPlannedStatements (f, R"({"role": "drums", "genre": "techno"})", "dropped");
        EXPECT_GT (likes.count, 0);
    }
}

// With the texts there, a new role, genre or key runs no statement that tests LIKE over the
// sounds (a text in one pack tests the pack's few rows only).
TEST (LoopFilterEquivalence, NewFiltersRunNoStatementOverTheSounds)
{
    LibraryFixture f;
    install (f, oddColumns);
    ASSERT_TRUE (textsReady (f));
    LikeStatements likes (*f.state);
    for (const auto* text :
         {R"({"role": "bass", "genre": "house"})", R"({"genre": "techno", "sort": "bpm_asc"})",
          R"({"role": "vocals", "key": "C", "scale": "Minor"})", R"({"query": "dark", "role": "fx"})",
          R"({"query": "loop", "genre": "lo-fi", "sort": "newest"})"})
    {
        const auto reply = runSoundSearch (*f.state, json (text));
        EXPECT_TRUE (static_cast<bool> (reply["success"])) << text;
    }
    EXPECT_EQ (likes.count, 0);
}

// A pattern longer than SQLite's limit fails the statement; the texts do not answer it either.
TEST (LoopFilterEquivalence, OverlongPatternsKeepTheStatementsReply)
{
    LibraryFixture f;
    install (f, oddColumns);
    ASSERT_TRUE (textsReady (f));
    const auto value = juce::String::repeatedString ("ab", 30000);
    for (const auto& text : {"{\"genre\": \"" + value + "\"}", "{\"query\": \"dark\", \"role\": \"" + value + "\"}"})
    {
        const auto ref = referenceOf (*f.state, json (text));
        const auto reply = runSoundSearch (*f.state, json (text));
        EXPECT_EQ (soundIds (juce::JSON::parse (juce::JSON::toString (reply, true))), ref.ids);
        EXPECT_EQ (static_cast<int> (reply["total"]), ref.total);
    }
}
