/*
 * Exercises the opening of the catalog database: which files are opened at start-up, which
 * optional columns and tables are detected, and which loop and pack counts result. Most tests put
 * a catalog.db into the sandbox's cache folder, let initialise or openCatalogDatabase open it, and
 * read the flags and counts from the shared state. That state is read with catalogMutex held.
 * Catalogs come from the fixture writer, or from hand-written SQL where a test needs an odd
 * schema, and the figures 192189 and 1517 mark the fallback counts.
 */
#include "suite/state/CatalogIndexes.h"
#include "tests/common/CatalogFileContents.h"
#include "tests/suite/state/SuiteStateTestUtil.h"
#include "tools/fixtures/CatalogFixture.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

using deze::test::SandboxedSuite;

namespace
{
juce::File catalogFile (const SandboxedSuite& s)
{
    return s.cacheFolder().getChildFile ("catalog.db");
}

// ASSERT_TRUE needs a void function and returns from this helper alone, so a failed write is
// reported while the calling test runs on.
void writeCatalog (const juce::File& file, const deze::fixtures::CatalogOptions& options)
{
    file.getParentDirectory().createDirectory();
    std::string error;
    ASSERT_TRUE (deze::fixtures::writeCatalog (file.getFullPathName().toStdString(), options, &error)) << error;
}

// Pads a file with zero bytes to an exact size (SQLite ignores bytes past its last page).
void padTo (const juce::File& file, juce::int64 size)
{
    // The size must not be below the file's present size: the difference is cast to size_t, and a
    // negative one would become a huge allocation.
    juce::FileOutputStream out (file);
    ASSERT_TRUE (out.openedOk());
    out.setPosition (file.getSize());
    juce::MemoryBlock zeros (static_cast<size_t> (size - file.getSize()), true);
    out.write (zeros.getData(), zeros.getSize());
}

using deze::test::contentsOf;
using deze::test::contentsWithCacheIndexes;
} // namespace

TEST (CatalogDatabase, OpensAtStartUpReadOnlyWithProbesAndCounts)
{
    SandboxedSuite s;
    deze::fixtures::CatalogOptions options;
    options.soundCount = 3000;
    writeCatalog (catalogFile (s), options);
    // Start-up opens only files above 1048576 bytes, so a smaller fixture would leave catalogDb
    // null and make the checks below meaningless.
    ASSERT_GT (catalogFile (s).getSize(), 1048576);
    catalogFile (s).getSiblingFile ("catalog_version.json").replaceWithText ("{\"version\": \"2026.12.01\"}");
    const auto before = contentsWithCacheIndexes (catalogFile (s));

    s.state->initialise();
    ASSERT_TRUE (s.state->waitForCatalogWarmup (60000));
    {
        // The inner scope releases the mutex before the state that owns it is destroyed further
        // down.
        std::lock_guard<std::mutex> lock (s.state->catalogMutex);
        auto& st = *s.state;
        ASSERT_NE (st.catalogDb, nullptr);
        EXPECT_TRUE (st.hasPackLoopCount);
        EXPECT_TRUE (st.hasInsTags);
        EXPECT_TRUE (st.hasGenreTags);
        EXPECT_TRUE (st.hasSoundGroup);
        EXPECT_EQ (st.catalogVersion, "2026.12.01");

        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2 (st.catalogDb, "SELECT COUNT(*) FROM sounds WHERE category = 'loop';", -1, &stmt, nullptr);
        ASSERT_EQ (sqlite3_step (stmt), SQLITE_ROW);
        // The expected figure is counted afresh through the same connection, so the test does not
        // depend on how many loops the fixture happens to write.
        EXPECT_EQ (st.catalogLoopCount, sqlite3_column_int (stmt, 0));
        sqlite3_finalize (stmt);
        EXPECT_GT (st.catalogLoopPackCount, 0);

        // The pragmas of the opener are in force.
        sqlite3_prepare_v2 (st.catalogDb, "PRAGMA cache_size;", -1, &stmt, nullptr);
        ASSERT_EQ (sqlite3_step (stmt), SQLITE_ROW);
        // SQLite reads a negative cache_size as KiB, not pages: -65536 is 64 MiB.
        EXPECT_EQ (sqlite3_column_int (stmt, 0), -65536);
        sqlite3_finalize (stmt);

        // Read-only: a write is refused.
        EXPECT_NE (sqlite3_exec (st.catalogDb, "DELETE FROM sounds;", nullptr, nullptr, nullptr), SQLITE_OK);

        // Opening again replaces the connection and probes again.
        st.openCatalogDatabase();
        // The reopening ran with catalogMutex held by this thread. A std::mutex cannot be locked
        // twice by one thread, so openCatalogDatabase leaves the locking to its caller.
        EXPECT_NE (st.catalogDb, nullptr);
        EXPECT_TRUE (st.hasSoundGroup);
    }
    s.state.reset(); // teardown closes the connection
    EXPECT_TRUE (contentsOf (catalogFile (s)) == before);
}

TEST (CatalogDatabase, StartUpOpensOnlyFilesLargerThanOneMebibyte)
{
    for (const juce::int64 size : {juce::int64 (1048576), juce::int64 (1048577)})
    {
        SandboxedSuite s;
        deze::fixtures::CatalogOptions options;
        options.soundCount = 200;
        writeCatalog (catalogFile (s), options);
        // Both files hold the same valid catalog and differ by one padding byte, so the size limit
        // alone decides: 1048576 stays closed, 1048577 opens.
        padTo (catalogFile (s), size);
        ASSERT_EQ (catalogFile (s).getSize(), size);

        s.state->initialise();
        // Declared after the sandbox and so destroyed before it: the mutex is free again when the
        // state goes.
        std::lock_guard<std::mutex> lock (s.state->catalogMutex);
        EXPECT_EQ (s.state->catalogDb != nullptr, size > 1048576) << size;
        EXPECT_EQ (s.state->shouldOpenCatalogLazily(), false) << size;
    }
}

TEST (CatalogDatabase, OlderSchemaAndRealZeroCounts)
{
    SandboxedSuite s;
    // Runs before a catalog exists, so the explicit openCatalogDatabase below is the first to see
    // the old schema.
    s.state->initialise();
    deze::fixtures::CatalogOptions options;
    options.soundCount = 300;
    options.packLoopCount = false;
    options.soundGroup = false;
    options.insTags = false;
    options.genreTags = false;
    writeCatalog (catalogFile (s), options);

    std::unique_lock<std::mutex> lock (s.state->catalogMutex);
    auto& st = *s.state;
    st.catalogVersion = "kept";
    st.openCatalogDatabase();
    ASSERT_NE (st.catalogDb, nullptr);
    EXPECT_FALSE (st.hasPackLoopCount);
    EXPECT_FALSE (st.hasSoundGroup);
    EXPECT_FALSE (st.hasInsTags);
    EXPECT_FALSE (st.hasGenreTags);
    EXPECT_EQ (st.catalogVersion, "kept"); // no version file: the version from before stays

    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2 (st.catalogDb,
                        "SELECT COUNT(DISTINCT product_id) FROM sounds WHERE category = 'loop' AND product_id > 0;", -1,
                        &stmt, nullptr);
    // Without the loop count column the pack figure must still match a distinct count over the
    // loop rows, with product ids of 0 or less left out.
    ASSERT_EQ (sqlite3_step (stmt), SQLITE_ROW);
    EXPECT_EQ (st.catalogLoopPackCount, sqlite3_column_int (stmt, 0));
    sqlite3_finalize (stmt);

    // A catalog with no loops at all reports 0 loops and 0 packs, not the fallback figures.
    // (The opener's warm-up is done with the file before it is written again.)
    st.closeCatalogDatabase();
    // The warm-up is waited for without the lock, which is taken again before the state is next
    // touched.
    lock.unlock();
    ASSERT_TRUE (st.waitForCatalogWarmup (60000));
    lock.lock();
    // A share of 1.0 makes every sound a one-shot, so no row has the category 'loop'.
    options.oneShotShare = 1.0;
    writeCatalog (catalogFile (s), options);
    st.openCatalogDatabase();
    EXPECT_EQ (st.catalogLoopCount, 0);
    EXPECT_EQ (st.catalogLoopPackCount, 0);
}

TEST (CatalogDatabase, LoopCountColumnNameIsMatchedExactly)
{
    SandboxedSuite s;
    s.state->initialise();
    const auto file = catalogFile (s);
    sqlite3* db = nullptr;
    // sqlite3_open creates a missing file but not a missing folder, so this relies on initialise
    // having run first.
    ASSERT_EQ (sqlite3_open (file.getFullPathName().toRawUTF8(), &db), SQLITE_OK);
    sqlite3_exec (db,
                  "CREATE TABLE packs (id INTEGER PRIMARY KEY, Loop_Count INTEGER);"
                  "CREATE TABLE sounds (id INTEGER PRIMARY KEY, category TEXT, product_id INTEGER, SOUND_GROUP TEXT);"
                  "INSERT INTO sounds VALUES (1, 'loop', 4, 'x'), (2, 'loop', 4, 'x'), (3, 'loop', 5, 'x');",
                  nullptr, nullptr, nullptr);
    sqlite3_close (db);

    std::lock_guard<std::mutex> lock (s.state->catalogMutex);
    s.state->openCatalogDatabase();
    // Loop_Count and SOUND_GROUP differ from the probed names in case alone. SQL would accept
    // either spelling, but the probes must not.
    EXPECT_FALSE (s.state->hasPackLoopCount);
    EXPECT_FALSE (s.state->hasSoundGroup);
    // Three loop rows carry the product ids 4, 4 and 5, which makes 3 loops in 2 packs.
    EXPECT_EQ (s.state->catalogLoopCount, 3);
    EXPECT_EQ (s.state->catalogLoopPackCount, 2);
}

TEST (CatalogDatabase, FileThatIsNotSqliteLeavesFlagsFalseAndTakesFallbacks)
{
    SandboxedSuite s;
    const auto file = catalogFile (s);
    file.getParentDirectory().createDirectory();
    // Filled in place: appending byte by byte reallocates every time, which takes hours
    // under AddressSanitizer's allocator (its realloc always copies).
    juce::MemoryBlock junk (1100000);
    for (size_t i = 0; i < junk.getSize(); ++i)
        junk[i] = static_cast<char> (i & 0xff);
    // At 1100000 bytes the junk passes the start-up size limit, so the opener really gets to read
    // it; its first bytes are not the SQLite file header.
    file.replaceWithData (junk.getData(), junk.getSize());

    s.state->initialise();
    std::lock_guard<std::mutex> lock (s.state->catalogMutex);
    auto& st = *s.state;
    EXPECT_FALSE (st.hasPackLoopCount || st.hasInsTags || st.hasGenreTags || st.hasSoundGroup);
    EXPECT_EQ (st.catalogLoopCount, 192189);
    EXPECT_EQ (st.catalogLoopPackCount, 1517);
}

TEST (CatalogDatabase, ColumnTextReadsNullAsEmptyAndKeepsUtf8)
{
    sqlite3* db = nullptr;
    ASSERT_EQ (sqlite3_open (":memory:", &db), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    // The two escaped bytes are one accented letter in UTF-8; the space after them ends the hex
    // escape. The integer 42 checks that SQLite's own conversion to text is used.
    ASSERT_EQ (sqlite3_prepare_v2 (db, "SELECT NULL, 'Caf\xc3\xa9 Loop', 42;", -1, &stmt, nullptr), SQLITE_OK);
    ASSERT_EQ (sqlite3_step (stmt), SQLITE_ROW);
    EXPECT_EQ (deze::catalogColumnText (stmt, 0), juce::String());
    EXPECT_EQ (deze::catalogColumnText (stmt, 1), juce::String::fromUTF8 ("Caf\xc3\xa9 Loop"));
    EXPECT_EQ (deze::catalogColumnText (stmt, 2), "42");
    sqlite3_finalize (stmt);
    sqlite3_close (db);
}

// A catalog installed before its schema was checked, whose `category` is a costly generated
// column: the opener's counts (under the catalog lock, at every plug-in load) are cut short
// and the fallback figures stand in.
TEST (CatalogDatabase, CostlyCountsAreCutShortAndTakeTheFallbackFigures)
{
    SandboxedSuite s;
    auto profile = deze::SuiteProfile::loops();
    profile.catalogProbeBudgetMs = 300;
    // The profile with the 300 ms budget has to be in place before initialise, which runs the
    // counts.
    s.reset (profile);

    const auto file = catalogFile (s);
    file.getParentDirectory().createDirectory();
    sqlite3* db = nullptr;
    ASSERT_EQ (sqlite3_open (file.getFullPathName().toRawUTF8(), &db), SQLITE_OK);
    // About 10 ms a row, 20 s a count without a bound. The column is added after the rows,
    // which spares computing it for every insert.
    const char* schema = "CREATE TABLE sounds (id INTEGER PRIMARY KEY, kind TEXT, product_id INTEGER);"
                         "CREATE TABLE packs (id INTEGER PRIMARY KEY, name TEXT);"
                         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
                         "INSERT INTO sounds (id, kind, product_id) SELECT i, 'loop', i % 7 + 1 FROM n;"
                         "ALTER TABLE sounds ADD COLUMN category TEXT GENERATED ALWAYS AS "
                         "(CASE WHEN length(hex(zeroblob(4000000 + id % 2))) > 0 THEN kind END) VIRTUAL;"
                         "CREATE TABLE padding (b BLOB); INSERT INTO padding VALUES (zeroblob(2000000));";
    // The zeroblob length depends on id, so the costly value differs by row and is not a constant
    // to compute once. An unbounded count would give 2000 loops in 7 packs (i % 7 + 1), which
    // cannot be mistaken for the fallbacks. The padding blob lifts the file over the 1 MiB
    // start-up limit.
    ASSERT_EQ (sqlite3_exec (db, schema, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg (db);
    sqlite3_close (db);

    s.state->initialise();

    std::lock_guard<std::mutex> lock (s.state->catalogMutex);
    // Running out of budget costs only the counts: the connection itself stays open.
    EXPECT_NE (s.state->catalogDb, nullptr);
    EXPECT_FALSE (s.state->hasPackLoopCount);
    EXPECT_EQ (s.state->catalogLoopCount, 192189);
    EXPECT_EQ (s.state->catalogLoopPackCount, 1517);
}
