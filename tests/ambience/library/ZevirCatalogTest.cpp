/*
 * Checks how the suite state opens a sound catalog: which SQL condition picks out the ambience
 * sounds, where their counts come from and which overall figures it reports. The first test looks
 * at the SQL text alone. The second writes one catalog per schema variant, lets the state warm up
 * on it and compares the counts with those the sqlite3 shell finds in the same file. The third
 * reopens one catalog under a series of version documents. The counts are read under catalogMutex,
 * once the warm-up has finished.
 */
#include "ambience/library/ZevirCatalog.h"
#include "suite/state/CatalogIndexes.h"
#include "tests/ambience/library/ZevirTestUtil.h"
#include "tests/common/CatalogFileContents.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

using deze::ambience::zevirKeywordFilterSql;
using deze::ambience::zevirSoundFilterSql;
using deze::test::writeTestCatalog;
using deze::test::ZevirSuite;

namespace
{
// Runs the sqlite3 command-line shell on `file` (read-only) and returns its output.
juce::String sqliteCli (const juce::File& file, const juce::String& sql)
{
    juce::ChildProcess cli;
    // Each argument is an array element of its own, so the quotes, spaces and percent signs in
    // `sql` need no shell escaping.
    const juce::StringArray args{"sqlite3", "-readonly", file.getFullPathName(), sql};
    EXPECT_TRUE (cli.start (args)) << "the sqlite3 shell is needed (Debian package sqlite3)";
    // Reading the output waits for the process to end, so the exit code below is final. The trim
    // drops the shell's closing newline.
    const auto out = cli.readAllProcessOutput().trim();
    EXPECT_EQ (cli.getExitCode(), 0u) << out;
    return out;
}

using deze::test::contentsOf;
using deze::test::contentsWithCacheIndexes;

// Returns -1 when the table does not exist, because preparing the statement then fails, and 0 when
// it exists without rows. Callers rely on both being at most 0.
int rowsOfTempTable (sqlite3* db)
{
    sqlite3_stmt* stmt = nullptr;
    int rows = -1;
    if (sqlite3_prepare_v2 (db, "SELECT COUNT(*) FROM temp.zevir_pack_counts;", -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step (stmt) == SQLITE_ROW)
        rows = sqlite3_column_int (stmt, 0);
    // Finalizing a null statement does nothing, so the path where the prepare failed needs no
    // branch.
    sqlite3_finalize (stmt);
    return rows;
}
} // namespace

TEST (ZevirCatalog, AmbienceConditionWithAndWithoutSoundGroup)
{
    ZevirSuite s;
    // The flag is set by hand, so the condition is tested without writing or opening a catalog.
    s.state->hasSoundGroup = true;
    EXPECT_EQ (zevirSoundFilterSql (*s.state, "s"), "(s.category IN ('loop', 'one-shot') AND s.sound_group = 'zevir')");

    s.state->hasSoundGroup = false;
    const auto keywords = zevirKeywordFilterSql ("s");
    EXPECT_EQ (zevirSoundFilterSql (*s.state, "s"), "(s.category IN ('loop', 'one-shot') AND " + keywords + ")");
    EXPECT_TRUE (keywords.startsWith ("(s.title LIKE '%zevir%' OR s.title LIKE '%ambien%' OR ")) << keywords;
    EXPECT_TRUE (keywords.endsWith (" OR s.product_title LIKE '%ambient%')")) << keywords;
    EXPECT_TRUE (keywords.contains ("s.title LIKE '%cinematic%' OR s.tags LIKE '%fx%' OR ")) << keywords;
    EXPECT_TRUE (keywords.contains ("s.tags LIKE '%cinematic%' OR s.product_title LIKE '%zevir%' OR ")) << keywords;

    int likeTerms = 0;
    for (int i = 0; i < keywords.length();)
    {
        const auto at = keywords.indexOf (i, " LIKE '%");
        if (at < 0)
            break;
        ++likeTerms;
        // Stepping one character past the match keeps the same term from being found twice and
        // guarantees that the loop ends.
        i = at + 1;
    }
    EXPECT_EQ (likeTerms, 35);
    // The keyword condition is one chain of ORs, so a row qualifies as soon as one term matches.
    EXPECT_EQ (keywords.indexOf (" AND "), -1);
}

TEST (ZevirCatalog, CountsOfEveryCatalogShapeMatchTheSqliteShell)
{
    // The first flags describe the catalog to write, the last two the expected source of the
    // counts. With both of those false, the sounds are counted directly and no pack count is
    // produced.
    struct Shape
    {
        const char* name;
        bool soundGroup, productCounts, indexes;
        const char* adjustSql; // run on the catalog before it is opened, or nullptr
        bool fromPacks, tempTable;
    };
    const Shape shapes[] = {
        {"full schema", true, true, true, nullptr, true, false},
        {"zero zevir_count sum", true, true, true, "UPDATE packs SET zevir_count = 0;", false, true},
        {"no product counts, index hint", true, false, true, nullptr, false, true},
        {"no product counts, no index", true, false, false, nullptr, false, true},
        {"keywords: no sound_group", false, false, true, nullptr, false, true},
        // An index of that name the planner cannot use: the temporary table fails and the
        // sounds are counted directly.
        {"unusable index hint", true, false, false,
         "CREATE INDEX idx_sounds_suite ON sounds (category) WHERE category = 'none';", false, false},
    };

    for (const auto& shape : shapes)
    {
        SCOPED_TRACE (shape.name);
        ZevirSuite s;
        deze::fixtures::CatalogOptions options;
        // Size and seed are the same for all shapes, so the rows differ only through the schema
        // switches and adjustSql.
        options.soundCount = 4000;
        options.seed = 21;
        options.soundGroup = shape.soundGroup;
        options.productCounts = shape.productCounts;
        options.indexes = shape.indexes;
        options.peaksPoints = 200; // over 1 MiB
        writeTestCatalog (s.catalogFile(), options);
        if (shape.adjustSql != nullptr)
        {
            // The adjustment uses a writable connection that is closed before the snapshot below,
            // so the snapshot already includes it.
            sqlite3* db = nullptr;
            ASSERT_EQ (sqlite3_open (s.catalogFile().getFullPathName().toRawUTF8(), &db), SQLITE_OK);
            ASSERT_EQ (sqlite3_exec (db, shape.adjustSql, nullptr, nullptr, nullptr), SQLITE_OK);
            sqlite3_close (db);
        }
        ASSERT_GT (s.catalogFile().getSize(), 1048576);
        // Taken before initialise(), so that whatever the state might write to the file shows up
        // in the comparison at the end.
        const auto before = contentsWithCacheIndexes (s.catalogFile());

        s.state->initialise();
        ASSERT_TRUE (s.state->waitForCatalogWarmup (60000));

        // The reference: ambience sounds and the listed packs that hold them, counted by the
        // sqlite3 shell with the same condition.
        const auto filter = shape.soundGroup
                                ? juce::String ("category IN ('loop', 'one-shot') AND sound_group = 'zevir'")
                                : zevirSoundFilterSql (*s.state, "s");
        // With a sound_group column the reference condition is spelled out by hand, independent of
        // the code under test. The keyword condition is too long for that and comes from the
        // builder, whose text the first test pins down.
        const auto sounds = sqliteCli (s.catalogFile(), "SELECT COUNT(*) FROM sounds s WHERE " + filter + ";");
        const auto packs = sqliteCli (s.catalogFile(), "SELECT COUNT(DISTINCT s.product_id) FROM sounds s JOIN packs p "
                                                       "ON p.id = s.product_id WHERE " +
                                                           filter + ";");
        // Without ambience sounds the comparisons below could pass as 0 against 0.
        ASSERT_GT (sounds.getIntValue(), 0);

        // Declared after `s`, so the lock is released before the suite holding the mutex is
        // destroyed.
        std::lock_guard<std::mutex> lock (s.state->catalogMutex);
        auto& st = *s.state;
        ASSERT_NE (st.catalogDb, nullptr);
        EXPECT_EQ (st.hasSoundGroup, shape.soundGroup);
        EXPECT_EQ (st.hasZevirCountColumn, shape.productCounts);
        EXPECT_TRUE (st.hasPacksTable);
        EXPECT_TRUE (st.hasSoundsFts);
        EXPECT_TRUE (st.hasPacksFts);
        EXPECT_TRUE (st.hasInsTags);
        EXPECT_TRUE (st.hasGenreTags);
        EXPECT_EQ (st.hasDownloadsIndex, shape.indexes);
        // The flag follows the index's name, not its usefulness: the partial index of the last
        // shape sets it too. A null adjustSql becomes an empty string, which contains nothing.
        EXPECT_EQ (st.hasSuiteIndex,
                   shape.indexes || juce::String (shape.adjustSql).contains ("INDEX idx_sounds_suite"));
        EXPECT_EQ (st.zevirCountsFromPacks, shape.fromPacks);
        EXPECT_EQ (st.hasZevirPackCounts, shape.tempTable);

        EXPECT_EQ (st.zevirCount, sounds.getIntValue());
        if (shape.fromPacks || shape.tempTable)
            EXPECT_EQ (st.zevirPackCount, packs.getIntValue());
        else
            EXPECT_EQ (st.zevirPackCount, 0); // kept its value
        if (shape.tempTable)
            EXPECT_EQ (rowsOfTempTable (st.catalogDb), packs.getIntValue());
        else
            EXPECT_LE (rowsOfTempTable (st.catalogDb), 0); // absent, or left empty by a failed fill

        // No version document: the fixed figures.
        EXPECT_EQ (st.catalogSoundCount, 421586);
        EXPECT_EQ (st.catalogPackCount, 313);

        // The temporary table lives in memory; the catalog stays read-only and untouched.
        EXPECT_EQ (sqlite3_db_readonly (st.catalogDb, "main"), 1);
        // A temporary table ends with its connection, so closing has to clear the flags that say
        // where counts can be read.
        st.closeCatalogDatabase();
        EXPECT_FALSE (st.zevirCountsFromPacks);
        EXPECT_FALSE (st.hasZevirPackCounts);
        EXPECT_EQ (st.zevirCount, sounds.getIntValue()); // counts outlive the connection
        EXPECT_TRUE (contentsOf (s.catalogFile()) == before);
    }
}

TEST (ZevirCatalog, VersionDocumentGivesTheCatalogFigures)
{
    struct Case
    {
        const char* json; // nullptr: no file
        int sounds, packs;
        const char* version;
    };
    // A figure that is missing, zero or negative falls back to the fixed one, while the version is
    // still taken: "v9" with 0 and -3 gives 421586 and 313. A document that is not an object gives
    // no version either.
    const Case cases[] = {
        {nullptr, 421586, 313, ""},
        {"{\"version\": \"v7\"}", 421586, 313, "v7"},
        {"{\"version\": \"v8\", \"soundCount\": 500000, \"packCount\": 420}", 500000, 420, "v8"},
        {"{\"version\": \"v9\", \"soundCount\": 0, \"packCount\": -3}", 421586, 313, "v9"},
        {"[1, 2]", 421586, 313, ""},
    };

    ZevirSuite s;
    deze::fixtures::CatalogOptions options;
    options.soundCount = 3000;
    options.peaksPoints = 200;
    writeTestCatalog (s.catalogFile(), options);
    s.state->initialise();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.json != nullptr ? c.json : "no file");
        // The file of the previous case has to go first, or the case without a document would read
        // it.
        s.versionFile().deleteFile();
        if (c.json != nullptr)
            s.versionFile().replaceWithText (c.json);

        std::lock_guard<std::mutex> lock (s.state->catalogMutex);
        // Cleared so that an earlier case cannot make this one pass: the first two cases expect
        // the same figures, and the last expects an empty version right after "v9".
        s.state->catalogVersion = {};
        s.state->catalogSoundCount = s.state->catalogPackCount = 0;
        s.state->openCatalogDatabase();
        EXPECT_EQ (s.state->catalogSoundCount, c.sounds);
        EXPECT_EQ (s.state->catalogPackCount, c.packs);
        EXPECT_EQ (s.state->catalogVersion, juce::String (c.version));
    }

    // The opener's page cache is that of "Deze Zevir".
    std::lock_guard<std::mutex> lock (s.state->catalogMutex);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2 (s.state->catalogDb, "PRAGMA cache_size;", -1, &stmt, nullptr);
    ASSERT_EQ (sqlite3_step (stmt), SQLITE_ROW);
    // A negative cache_size is in KiB rather than pages, so this is 16 MiB whatever the page size.
    EXPECT_EQ (sqlite3_column_int (stmt, 0), -16384);
    sqlite3_finalize (stmt);
}
