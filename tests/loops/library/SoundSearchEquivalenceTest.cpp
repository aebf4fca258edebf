// The search runs some requests through faster paths than the statements it plans (one pass
// over the full-text matches for the rank order; the connection's table of loops for the other
// orders of all loops, of the matches of a text or of a tempo window; the kept matches of the
// catalog's frequent words; totals kept per connection). These tests
// hold its replies to the planned statements themselves, run bare on their own connection:
// same sounds in the same order, same total, over a table of requests on a generated catalog
// with many equal ranks, equal downloads and NULL downloads.

#include "loops/library/RankedTextSearch.h"
#include "loops/library/SoundSearch.h"
#include "suite/catalog/CatalogTextIndex.h"
#include "suite/catalog/SoundRowJson.h"
#include "tests/common/CatalogWarmupGate.h"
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
void execute (const juce::File& catalog, const char* sql)
{
    sqlite3* db = nullptr;
    ASSERT_EQ (sqlite3_open (catalog.getFullPathName().toRawUTF8(), &db), SQLITE_OK);
    char* error = nullptr;
    EXPECT_EQ (sqlite3_exec (db, sql, nullptr, nullptr, &error), SQLITE_OK) << (error != nullptr ? error : "");
    sqlite3_free (error);
    sqlite3_close (db);
}

const char* const requests[] = {
    R"({"query": "dark"})",
    R"({"query": "dark", "page": 2})",
    R"({"query": "dark", "offset": 7, "limit": 13})",
    R"({"query": "dark", "limit": 1000})",
    R"({"query": "dark", "page": 400})",
    R"({"query": "warm pads"})",
    R"({"query": "loops", "limit": 200})",
    R"({"query": "dusty", "sort": "recommended"})",
    R"({"query": "zzqx"})",
    R"({"query": "dark", "role": "bass"})",
    R"({"query": "dark", "role": "strings"})",
    R"({"query": "pad", "genre": "house", "limit": 40})",
    R"({"query": "dark", "key": "C", "scale": "Minor"})",
    R"({"query": "dark", "bpm": 120, "bpm_tolerance": 10})",
    R"({"query": "dark", "mood": "energetic", "page": 3, "limit": 10})",
    R"({"query": "dark", "packId": 3})",
    R"({"query": "dark", "ids": [1, 2, 3, 5, 8, 13, 21, 34, 55, 89, 144, 233, 377, 610, 987]})",
    R"({"query": "dark", "sort": "newest"})",
    R"({"query": "dark", "sort": "bpm_desc", "page": 2})",
    R"({"query": "dark", "sort": "name_desc"})",
    R"({"sort": "random", "seed": 5, "offset": 1, "limit": 450})",
    R"({"sort": "shuffle", "seed": 1000000, "page": 3})",
    R"({"sort": "random", "seed": 2147483647, "offset": 149000})",
    R"({"sort": "random", "seed": 9, "genre": "house", "offset": 10})",
    R"({"sort": "random", "seed": 9})",
    R"({"role": "bass", "genre": "house"})",
    R"({"role": "bass", "genre": "house", "page": 2})",
    R"({"bpm": 120, "bpm_tolerance": 3})",
    R"({"key": "C", "sort": "key_asc", "page": 4})",
    R"({"query": "dark", "sort": "bpm"})",
    R"({"query": "dark", "sort": "key_desc", "page": 2})",
    R"({"query": "loops", "sort": "name", "limit": 50})",
    R"({"query": "dark", "sort": "random", "seed": 4, "offset": 3})",
    R"({"query": "deep house", "sort": "newest"})",
    R"({"query": "dark loops", "sort": "key_asc"})",
    R"({"sort": "recommended", "offset": 1})",
    R"({"sort": "featured", "seed": 77, "page": 3})",
    R"({"sort": "bpm"})",
    R"({"sort": "bpm_desc", "page": 5})",
    R"({"sort": "name"})",
    R"({"sort": "name_desc", "page": 2})",
    R"({"sort": "key_asc"})",
    R"({"sort": "key_desc", "page": 3})",
    R"({"bpm": 120, "bpm_tolerance": 3, "sort": "name_desc"})",
    R"({"bpm_min": 90, "bpm_max": 100, "sort": "random", "seed": 3, "page": 2})",
    R"({"bpm": 128, "sort": "newest"})",
    R"({"bpm": 124, "bpm_tolerance": 2, "sort": "key_desc", "offset": 4})",
    R"({"genre": "house", "sort": "alpha"})",
    R"({})",
};

// What a person types, letter by letter, alone and under filters and sorts.
const char* const typedRequests[] = {
    R"({"query": "d"})",
    R"({"query": "da", "page": 2})",
    R"({"query": "dar", "limit": 500})",
    R"({"query": "w", "page": 30})",
    R"({"query": "de h"})",
    R"({"query": "pa"})",
    R"({"query": "dar", "role": "bass"})",
    R"({"query": "d", "genre": "house", "page": 2})",
    R"({"query": "w", "key": "C", "scale": "Minor"})",
    R"({"query": "l", "bpm": 120, "bpm_tolerance": 5})",
    R"({"query": "da", "sort": "newest"})",
    R"({"query": "d", "role": "drums", "sort": "bpm_desc"})",
    R"({"query": "da", "packId": 3})",
    R"({"query": "q"})",
};

// Runs every request twice (the second run meets the totals and tables kept from the first)
// and holds each reply to the planned statements.
void expectRepliesMatchPlannedStatements (LibraryFixture& f, const juce::String& label)
{
    for (const auto* text : requests)
        test::expectSearchMatchesPlannedStatements (*f.state, text, label);
    for (const auto* text : typedRequests)
        test::expectSearchMatchesPlannedStatements (*f.state, text, label);
}

fixtures::CatalogOptions catalogOptions()
{
    fixtures::CatalogOptions options;
    options.soundCount = 3000;
    options.seed = 11;
    options.browserTexts = true;
    return options;
}

// Many sounds of equal rank share their downloads, and some have none: the order must fall
// back to the row id exactly as the planned statement's does.
const char* const tiesAndNulls = "UPDATE sounds SET downloads = 500 WHERE id % 3 = 0;"
                                 "UPDATE sounds SET downloads = NULL WHERE id % 7 = 0;";

void reopen (LibraryFixture& f, const char* changeSql)
{
    std::lock_guard<std::mutex> lock (f.state->catalogMutex);
    f.state->closeCatalogDatabase();
    execute (f.catalogFile(), changeSql);
    f.state->openCatalogDatabase();
    ASSERT_NE (f.state->catalogDb, nullptr);
}
} // namespace

TEST (SoundSearchEquivalence, RepliesMatchThePlannedStatementsOnCatalogShapes)
{
    struct Shape
    {
        const char* name;
        bool indexes;
        const char* change;
    };
    const Shape shapes[] = {
        {"indexed", true, tiesAndNulls},
        {"no indexes", false, tiesAndNulls},
        // A downloads value stored as text sorts by SQLite's own rules: the joined statements run.
        {"text downloads", true, "UPDATE sounds SET downloads = '42' WHERE id % 5 = 0;"},
        // NULL and fractional tempi, titles equal but for case, empty keys; NULL product ids
        // (the recommended order runs its statement) and a tempo stored as text (so do the
        // tempo windows).
        {"odd columns", true,
         "UPDATE sounds SET bpm = NULL WHERE id % 11 = 0; UPDATE sounds SET bpm = bpm + 0.5 WHERE id % 13 = 0;"
         "UPDATE sounds SET title = upper(title) WHERE id % 2 = 0; UPDATE sounds SET key = '' WHERE id % 9 = 0;"
         "UPDATE sounds SET product_id = NULL WHERE id % 17 = 0; UPDATE sounds SET bpm = 'x' WHERE id = 19;"},
        {"odd columns, usable", false,
         "UPDATE sounds SET bpm = NULL WHERE id % 11 = 0; UPDATE sounds SET bpm = bpm + 0.5 WHERE id % 13 = 0;"
         "UPDATE sounds SET title = upper(title) WHERE id % 2 = 0; UPDATE sounds SET key = '' WHERE id % 9 = 0;"},
    };
    for (const auto& shape : shapes)
    {
        LibraryFixture f;
        auto options = catalogOptions();
        options.indexes = shape.indexes;
        f.install (options);
        reopen (f, shape.change);
        expectRepliesMatchPlannedStatements (f, shape.name);
    }
}

// What a search keeps about a connection (loop ids, downloads, totals) must not outlive it:
// a catalog reopened with other contents, even at the same connection address, is searched
// afresh.
TEST (SoundSearchEquivalence, KeptTotalsAndTablesEndWithTheConnection)
{
    LibraryFixture f;
    f.install (catalogOptions());
    expectRepliesMatchPlannedStatements (f, "before");

    reopen (f, "UPDATE sounds SET category = 'one-shot' WHERE id % 4 = 0;"
               "UPDATE sounds SET downloads = downloads / 2 + 7 WHERE id % 3 = 1;");
    expectRepliesMatchPlannedStatements (f, "after");
}

// Typed beginnings of words through the connection's full-text index in memory (the warm-up
// installs it): the planned statements' sounds, order and totals, on a catalog of equal ranks,
// equal and NULL downloads.
TEST (SoundSearchEquivalence, TypedWordsThroughTheTextIndexMatchThePlannedStatements)
{
    LibraryFixture f;
    f.install (catalogOptions());
    reopen (f, tiesAndNulls);
    ASSERT_TRUE (f.state->waitForCatalogWarmup (60000));
    {
        std::lock_guard<std::mutex> lock (f.state->catalogMutex);
        ASSERT_NE (catalogTextIndexOf (f.state->catalogDb), nullptr);
    }
    for (int round = 0; round < 2; ++round)
        for (const auto* text : typedRequests)
            test::expectSearchMatchesPlannedStatements (*f.state, text, "typed");
}

// A person's first searches come while the warm-up of an opening still builds the table of
// loops and reads the full-text index: they do not wait for it, and answer with the planned
// statements' sounds, order and totals.
TEST (SoundSearchEquivalence, SearchesDuringTheWarmUpAnswerWithoutWaitingForIt)
{
    LibraryFixture f;
    f.install (catalogOptions());
    test::ClosedCatalogWarmupGate gate;
    {
        std::lock_guard<std::mutex> lock (f.state->catalogMutex);
        f.state->openCatalogDatabase();
    }
    gate.waitUntilEntered();

    std::vector<const char*> texts (std::begin (requests), std::end (requests));
    texts.insert (texts.end(), std::begin (typedRequests), std::end (typedRequests));
    for (const auto* text : texts)
    {
        SCOPED_TRACE (text);
        const auto request = json (text);
        const auto ref = test::referenceOf (*f.state, request);
        const auto reply = test::answerWhileWarmupIsHeld (
            *f.state,
            [&] { return juce::JSON::parse (juce::JSON::toString (runSoundSearch (*f.state, request), true)); });
        ASSERT_TRUE (static_cast<bool> (reply["success"])) << reply["error"].toString();
        if (!ref.planned)
            continue;
        EXPECT_EQ (soundIds (reply), ref.ids);
        EXPECT_EQ (static_cast<int> (reply["total"]), ref.total);
    }
    {
        std::lock_guard<std::mutex> lock (f.state->catalogMutex);
        EXPECT_FALSE (isLoopIdTableBuilt (f.state->catalogDb)) << "the searches built no table under the lock";
    }
}
