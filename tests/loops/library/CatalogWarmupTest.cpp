// The catalog warm-up after an open: the indexes the local copy is given (read back through
// SQLite's query plans on a real file) and the per-connection tables the searches and the
// loop stack generator read, built off the catalog lock before the first query.

#include "loops/library/LoopCandidateTable.h"
#include "loops/library/LoopStackGenerator.h"
#include "loops/library/RankedTextSearch.h"
#include "loops/library/SoundSearch.h"
#include "suite/state/CatalogIndexes.h"
#include "tests/loops/library/LibraryTestUtil.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <limits>

namespace deze::test
{
namespace
{
// The detail lines of EXPLAIN QUERY PLAN for `sql` with `values` bound, joined by "\n".
juce::String queryPlan (sqlite3* db, const juce::String& sql, const std::vector<deze::SqlValue>& values)
{
    deze::CatalogStatement plan (db, "EXPLAIN QUERY PLAN " + sql);
    EXPECT_TRUE (static_cast<bool> (plan)) << sqlite3_errmsg (db) << "\n" << sql;
    plan.bind (values);
    juce::StringArray lines;
    while (plan.step())
        lines.add (catalogColumnText (plan.get(), 3));
    return lines.joinIntoString ("\n");
}

sqlite3* openReadOnly (const juce::File& file)
{
    sqlite3* db = nullptr;
    EXPECT_EQ (sqlite3_open_v2 (file.getFullPathName().toRawUTF8(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    return db;
}
} // namespace

TEST (CatalogWarmup, OpenGivesTheCopyIndexesThatServePackPagesAndSorts)
{
    LibraryFixture f;
    fixtures::CatalogOptions options;
    options.soundCount = 3000;
    f.install (options); // opens the catalog and waits for the warm-up

    auto* db = openReadOnly (f.catalogFile());
    EXPECT_FALSE (catalogLacksCacheIndexes (db));
    const auto columns = [&]
    {
        std::lock_guard<std::mutex> lock (f.state->catalogMutex);
        return deze::soundSelectColumns (*f.state);
    }();

    struct Case
    {
        const char* request;
        const char* index; // the index the rows statement walks or searches
    } cases[] = {
        {R"({"packId": 17})", "idx_sounds_product"},
        {R"({"packId": 17, "sort": "newest"})", "idx_sounds_product"},
        {R"({"sort": "bpm"})", "idx_sounds_bpm_order"},
        {R"({"sort": "bpm_desc"})", "idx_sounds_bpm_desc"},
        {R"({"sort": "name"})", "idx_sounds_title_nocase"},
        {R"({"sort": "name_desc"})", "idx_sounds_title_nocase"},
        {R"({"sort": "key_asc"})", "idx_sounds_key_order"},
        {R"({"sort": "key_desc"})", "idx_sounds_key_desc"},
    };
    for (const auto& c : cases)
    {
        const auto plan = loops::planSoundSearch (loops::readSoundSearchRequest (json (c.request), 1), columns);
        const auto rows = queryPlan (db, plan.rowsSql, plan.values);
        EXPECT_TRUE (rows.contains (c.index)) << c.request << "\n" << rows;
        // A pack's page never walks the whole downloads index; a sort walks its index in
        // order instead of sorting every loop.
        EXPECT_FALSE (rows.contains ("idx_sounds_downloads")) << c.request << "\n" << rows;
        if (juce::String (c.index) != "idx_sounds_product")
        {
            EXPECT_FALSE (rows.contains ("TEMP B-TREE")) << c.request << "\n" << rows;
        }
        if (plan.countSql.isNotEmpty())
        {
            EXPECT_TRUE (queryPlan (db, plan.countSql, plan.values).contains ("idx_sounds_product")) << c.request;
        }
    }
    sqlite3_close_v2 (db);

    // The replies read through the new indexes: a pack's page holds that pack's loops only,
    // most downloaded first.
    const auto reply = f.search (json (R"({"packId": 17, "limit": 100})"));
    ASSERT_TRUE (static_cast<bool> (reply["success"]));
    ASSERT_GT (soundIds (reply).size(), 0u);
    juce::int64 lastDownloads = std::numeric_limits<juce::int64>::max();
    for (const auto& sound : *reply["sounds"].getArray())
    {
        EXPECT_EQ (static_cast<int> (sound["productId"]), 17);
        EXPECT_LE (static_cast<juce::int64> (sound["downloads"]), lastDownloads);
        lastDownloads = static_cast<juce::int64> (sound["downloads"]);
    }
}

TEST (CatalogWarmup, IndexStepAddsOnlyWhatIsMissingAndSkipsWhatTheSchemaCannotTake)
{
    TempHome home;
    const auto file = home.home().getChildFile ("catalog.db");
    fixtures::CatalogOptions options;
    options.soundCount = 500;
    std::string error;
    ASSERT_TRUE (fixtures::writeCatalog (file.getFullPathName().toStdString(), options, &error)) << error;

    const auto indexCount = [&]
    {
        auto* db = openReadOnly (file);
        deze::CatalogStatement count (db, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index';");
        const int n = count.step() ? sqlite3_column_int (count.get(), 0) : -1;
        sqlite3_close_v2 (db);
        return n;
    };
    const int before = indexCount();
    EXPECT_TRUE (addMissingCatalogIndexes (file, 1000, {}));
    EXPECT_EQ (indexCount(), before + static_cast<int> (catalogCacheIndexes().size()));
    EXPECT_TRUE (addMissingCatalogIndexes (file, 1000, {})); // a second pass finds them all
    EXPECT_EQ (indexCount(), before + static_cast<int> (catalogCacheIndexes().size()));

    // A catalog without the key columns: the other indexes are still made.
    sqlite3* db = nullptr;
    const auto bare = home.home().getChildFile ("bare.db");
    ASSERT_EQ (sqlite3_open (bare.getFullPathName().toRawUTF8(), &db), SQLITE_OK);
    ASSERT_EQ (
        sqlite3_exec (db, "CREATE TABLE sounds (id INTEGER PRIMARY KEY, title TEXT, bpm INTEGER, product_id INTEGER);",
                      nullptr, nullptr, nullptr),
        SQLITE_OK);
    sqlite3_close (db);
    EXPECT_FALSE (addMissingCatalogIndexes (bare, 1000, {}));
    db = openReadOnly (bare);
    deze::CatalogStatement names (db, "SELECT name FROM sqlite_master WHERE type = 'index' ORDER BY name;");
    juce::StringArray made;
    while (names.step())
        made.add (catalogColumnText (names.get(), 0));
    EXPECT_EQ (made.joinIntoString (","),
               "idx_sounds_bpm_desc,idx_sounds_bpm_order,idx_sounds_product,idx_sounds_title_nocase");
    sqlite3_close_v2 (db);
}

TEST (CatalogWarmup, TablesOfTheSearchAndTheGeneratorAreReadyBeforeTheFirstQuery)
{
    LibraryFixture f;
    fixtures::CatalogOptions options;
    options.soundCount = 3000;
    f.install (options); // opens the catalog and waits for the warm-up

    {
        // Nothing has queried the connection: the warm-up built both tables off the lock
        // and handed them over, so neither first call builds one under it.
        std::lock_guard<std::mutex> lock (f.state->catalogMutex);
        EXPECT_TRUE (loops::isLoopIdTableBuilt (f.state->catalogDb));
        EXPECT_TRUE (loops::isLoopCandidateTableBuilt (*f.state));
    }

    // The handed-over tables answer as the statements do.
    const auto request = json (R"({"genre": "House", "seed": 4242})");
    const auto fromTable = loops::generateLoopStackLanes (*f.state, request);
    const auto fromStatements =
        loops::generateLoopStackLanes (*f.state, request, loops::LaneCandidateSource::statements);
    EXPECT_EQ (juce::JSON::toString (fromTable), juce::JSON::toString (fromStatements));

    // A reopen (an update's install) warms the new connection up as well.
    {
        std::lock_guard<std::mutex> lock (f.state->catalogMutex);
        f.state->openCatalogDatabase();
    }
    EXPECT_TRUE (f.state->waitForCatalogWarmup (60000));
    std::lock_guard<std::mutex> lock (f.state->catalogMutex);
    EXPECT_TRUE (loops::isLoopIdTableBuilt (f.state->catalogDb));
    EXPECT_TRUE (loops::isLoopCandidateTableBuilt (*f.state));
}
} // namespace deze::test
