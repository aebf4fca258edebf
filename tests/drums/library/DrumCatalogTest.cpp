/*
 * Checks what the drum library reports about a catalog against plain SQL counts taken from the
 * same file. The tests generate a catalog in a `DrumSuite`, let the state open it through
 * `initialise` or a status request, and compare the state's fields or `drumCatalogStatus` with
 * those counts. Drum totals are filled in by the warm-up that follows an opening, so tests that
 * check them call `waitForCatalogWarmup` first. The handle and the count fields are read directly
 * under `catalogMutex`, whereas the warm-up wait and the status requests run without that lock.
 */
#include "drums/engine/DrumRoleClassifier.h"
#include "tests/drums/library/DrumTestUtil.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

using deze::drums::drumCatalogStatus;
using deze::test::changeCatalog;
using deze::test::DrumSuite;
using deze::test::firstIntOf;
using deze::test::writeDrumCatalog;

namespace
{
// Drum one-shots of no pack in the catalogs below: they count as drums, in no pack.
constexpr int unpackedDrums = 6;

// A catalog over 1 MiB with drum-role titles and drum one-shots of no pack.
deze::fixtures::CatalogOptions drumOptions()
{
    deze::fixtures::CatalogOptions options;
    // Together with the 200 peaks points this brings the file above 1048576 bytes, the size a
    // catalog has to exceed to be opened. Lowering either may leave `catalogDb` null; the size
    // test below lowers both on purpose.
    options.soundCount = 4000;
    options.seed = 31;
    options.peaksPoints = 200;
    options.drumRoleSounds = true;
    options.unpackedDrumSounds = unpackedDrums;
    return options;
}

// `product_id > 0` drops both kinds of sound without a pack, 0 and NULL, because a comparison with
// NULL is not true in SQL.
constexpr const char* drumSoundsInPacks = "SELECT COUNT(*) FROM sounds WHERE category = 'one-shot' AND "
                                          "sound_group = 'drums' AND product_id > 0;";
constexpr const char* packsWithDrums = "SELECT COUNT(DISTINCT product_id) FROM sounds WHERE category = 'one-shot' "
                                       "AND sound_group = 'drums' AND product_id > 0;";
constexpr const char* oneShots = "SELECT COUNT(*) FROM sounds WHERE category = 'one-shot';";
// Temporary tables belong to one connection, so this has to run on the state's own `catalogDb`.
// `firstIntOf` gives -1 when the table does not exist.
constexpr const char* tempRows = "SELECT COUNT(*) FROM temp.drums_pack_counts;";
} // namespace

TEST (DrumCatalog, DrumCountsOfEveryCatalogShape)
{
    struct Shape
    {
        const char* name;
        bool productCounts, indexes, zeroDrumsCount;
        // True when the counts come from the `drums_count` column of `packs`, false when the state
        // has to count the rows of `sounds` itself.
        bool fromPacks;
    };
    // A column that exists but sums to zero must lead to the same counting as a missing column,
    // hence a shape for each.
    const Shape shapes[] = {
        {"drums_count with a positive sum", true, true, false, true},
        {"drums_count all zero", true, true, true, false},
        {"no drums_count column", false, true, false, false},
        {"no drums_count, no idx_sounds_suite", false, false, false, false},
    };

    for (const auto& shape : shapes)
    {
        SCOPED_TRACE (shape.name);
        DrumSuite s;
        auto options = drumOptions();
        options.productCounts = shape.productCounts;
        options.indexes = shape.indexes;
        options.zeroDrumsCount = shape.zeroDrumsCount;
        writeDrumCatalog (s.catalogFile(), options);
        ASSERT_GT (s.catalogFile().getSize(), 1048576);

        const auto file = s.catalogFile();
        const int expectedInPacks = shape.fromPacks
                                        ? firstIntOf (file, "SELECT SUM(drums_count) FROM packs WHERE drums_count > 0;")
                                        : firstIntOf (file, drumSoundsInPacks);
        // Neither source covers sounds without a pack, so they are added here: 100 drums in packs
        // would give 106 sounds. The number of packs is not affected by them.
        const int expectedSounds = expectedInPacks + unpackedDrums;
        const int expectedPacks = shape.fromPacks
                                      ? firstIntOf (file, "SELECT COUNT(*) FROM packs WHERE drums_count > 0;")
                                      : firstIntOf (file, packsWithDrums);
        ASSERT_GT (expectedInPacks, 0);
        // Both spellings of "no pack" have to occur in the data, or the checks that such sounds
        // add no pack would prove nothing about the one that is absent.
        ASSERT_GT (firstIntOf (file, "SELECT COUNT(*) FROM sounds WHERE product_id = 0;"), 0);
        ASSERT_GT (firstIntOf (file, "SELECT COUNT(*) FROM sounds WHERE product_id IS NULL;"), 0);

        s.state->initialise();
        ASSERT_TRUE (s.state->waitForCatalogWarmup (60000)); // the drum one-shots are counted there

        // Declared after `s`, so it is released before the suite that holds the mutex is
        // destroyed.
        std::lock_guard<std::mutex> lock (s.state->catalogMutex);
        auto& st = *s.state;
        ASSERT_NE (st.catalogDb, nullptr);
        EXPECT_EQ (st.packsHaveDrumCounts, shape.fromPacks);
        EXPECT_EQ (st.hasDrumPackCounts, !shape.fromPacks);
        EXPECT_EQ (st.drumCount, expectedSounds);
        EXPECT_EQ (st.drumPackCount, expectedPacks);
        EXPECT_EQ (st.oneShotCount, expectedSounds); // the drum count replaces the one-shots
        // With drums present, the pack count is replaced as well; a catalog without any keeps the
        // version document's number, as the fallback test shows.
        EXPECT_EQ (st.catalogPackCount, expectedPacks);
        if (shape.fromPacks)
        {
            EXPECT_EQ (firstIntOf (st.catalogDb, tempRows), -1); // no temporary table
        }
        else
        {
            // Every pack with drum one-shots, none for the sounds of no pack.
            EXPECT_EQ (firstIntOf (st.catalogDb, tempRows), expectedPacks);
            EXPECT_EQ (firstIntOf (st.catalogDb, "SELECT COUNT(*) FROM temp.drums_pack_counts WHERE product_id IS NULL "
                                                 "OR product_id <= 0;"),
                       0);
            EXPECT_EQ (firstIntOf (st.catalogDb, "SELECT SUM(cnt) FROM temp.drums_pack_counts;"), expectedInPacks);
        }
        // The temporary table can exist despite this, since SQLite keeps it in the connection's
        // separate temp database and not in the catalog file.
        EXPECT_EQ (sqlite3_db_readonly (st.catalogDb, "main"), 1);

        st.closeCatalogDatabase();
        // Both flags describe the file and connection just closed. Left set, they would point
        // later queries at a column or a temporary table that the next connection may not have.
        EXPECT_FALSE (st.packsHaveDrumCounts);
        EXPECT_FALSE (st.hasDrumPackCounts);
    }
}

TEST (DrumCatalog, OpeningRegistersTheRoleFunctionAndSetsThePragmas)
{
    DrumSuite s;
    writeDrumCatalog (s.catalogFile(), drumOptions());
    s.state->initialise();

    // The reference: the classifier over every row, read through a connection of its own.
    int expectedKicks = 0;
    {
        sqlite3* db = nullptr;
        sqlite3_open_v2 (s.catalogFile().getFullPathName().toRawUTF8(), &db, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_stmt* stmt = nullptr;
        ASSERT_EQ (sqlite3_prepare_v2 (db, "SELECT title, sound_group FROM sounds;", -1, &stmt, nullptr), SQLITE_OK);
        // This counts kicks over all sound groups, while the SQL below is limited to `sound_group
        // = 'drums'`. Equal totals therefore also require that the classifier finds no kick
        // outside that group.
        while (sqlite3_step (stmt) == SQLITE_ROW)
            expectedKicks +=
                deze::drums::classifyDrumRole (reinterpret_cast<const char*> (sqlite3_column_text (stmt, 0)),
                                               reinterpret_cast<const char*> (sqlite3_column_text (stmt, 1)), "kick")
                    ? 1
                    : 0;
        sqlite3_finalize (stmt);
        sqlite3_close_v2 (db);
    }
    ASSERT_GT (expectedKicks, 0);

    std::lock_guard<std::mutex> lock (s.state->catalogMutex);
    auto* db = s.state->catalogDb;
    ASSERT_NE (db, nullptr);
    EXPECT_EQ (firstIntOf (db, "SELECT COUNT(*) FROM sounds s WHERE s.sound_group = 'drums' AND "
                               "va_role_match(s.title, s.sound_group, 'kick') = 1;"),
               expectedKicks);
    EXPECT_EQ (firstIntOf (db, "SELECT va_role_match('Punchy Kick 01', 'drums', 'kick');"), 1);
    // A negative cache size is in KiB, so this is 64 MiB; a positive one would be a number of
    // pages.
    EXPECT_EQ (firstIntOf (db, "PRAGMA cache_size;"), -65536);
    EXPECT_EQ (firstIntOf (db, "PRAGMA temp_store;"), 2); // memory
    EXPECT_EQ (firstIntOf (db, "PRAGMA mmap_size;"), 300000000);

    // Reopened (as after a swap): the function is there again.
    s.state->openCatalogDatabase();
    // Taken from the state again, because `db` holds the handle from before the reopening. SQLite
    // registers functions per connection, so each opening has to add `va_role_match` anew.
    ASSERT_NE (s.state->catalogDb, nullptr);
    EXPECT_EQ (firstIntOf (s.state->catalogDb, "SELECT va_role_match('Kick 1', 'drums', 'kick');"), 1);
}

TEST (DrumCatalog, VersionDocumentAndEmptyCountsGiveTheFallbacks)
{
    struct Case
    {
        const char* json; // nullptr: no file
        // A sound count of 0 in the document gives the same 420968 as no document, though its
        // version is still used. A missing pack count gives 0, and a JSON array counts as no
        // document at all.
        int sounds, packs;
        const char* version;
    };
    // No drum one-shots at all: the pack count stays the document's.
    const Case cases[] = {
        {nullptr, 420968, 0, ""},
        {"{\"version\": \"v7\", \"soundCount\": 0}", 420968, 0, "v7"},
        {"{\"version\": \"v8\", \"soundCount\": 5000, \"packCount\": 42}", 5000, 42, "v8"},
        {"[1]", 420968, 0, ""},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.json != nullptr ? c.json : "no file");
        DrumSuite s;
        auto options = drumOptions();
        // Three options can each produce drum one-shots, so all are turned off; the assertion
        // below confirms that none remain.
        options.oneShotShare = 0.0;
        options.drumRoleSounds = false;
        options.unpackedDrumSounds = 0;
        writeDrumCatalog (s.catalogFile(), options);
        ASSERT_EQ (firstIntOf (s.catalogFile(), oneShots), 0);
        // Written before the first status request and before `initialise`, so the document is
        // there whenever the state reads it.
        if (c.json != nullptr)
            s.versionFile().replaceWithText (c.json);

        EXPECT_EQ (drumCatalogStatus (*s.state).drumCount, 67898); // before any opening
        s.state->initialise();
        ASSERT_TRUE (s.state->waitForCatalogWarmup (60000));
        const auto status = drumCatalogStatus (*s.state);
        EXPECT_TRUE (status.isReady);
        EXPECT_EQ (status.soundCount, c.sounds);
        EXPECT_EQ (status.packCount, c.packs);
        EXPECT_EQ (status.version, juce::String (c.version));
        EXPECT_EQ (status.oneShotCount, 1); // no one-shots counts as 1
        // A counted zero is reported as zero and does not fall back to the 67898 given before the
        // opening.
        EXPECT_EQ (status.drumCount, 0);
        EXPECT_EQ (status.drumPackCount, 0);
    }
}

TEST (DrumCatalog, OnlyCatalogsOverOneMebibyteAreOpened)
{
    struct Case
    {
        const char* name;
        juce::int64 bytes;
        bool opens;
    };
    // The limit itself is excluded: 1048576 bytes stay closed and 1048577 open.
    const Case cases[] = {
        {"exactly 1 MiB", 1048576, false},
        {"one byte more", 1048577, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        DrumSuite s;
        // A small catalog padded to the size: SQLite reads the pages its header names.
        s.cacheFolder().createDirectory();
        writeDrumCatalog (s.catalogFile(),
                          []
                          {
                              auto o = drumOptions();
                              o.soundCount = 600;
                              o.peaksPoints = 64;
                              return o;
                          }());
        // Also protects the subtraction below: a catalog already larger than the target would give
        // a negative length, which the cast to `size_t` turns into a huge one.
        ASSERT_LT (s.catalogFile().getSize(), 1048576);
        {
            // JUCE's stream appends to an existing file. The block closes it, so everything is
            // written out before the size is checked. A catalog of 900000 bytes would get 148577
            // zero bytes to reach 1048577.
            juce::FileOutputStream out (s.catalogFile());
            juce::MemoryBlock padding (static_cast<size_t> (c.bytes - s.catalogFile().getSize()), true);
            out.write (padding.getData(), padding.getSize());
        }
        ASSERT_EQ (s.catalogFile().getSize(), c.bytes);

        s.state->initialise();
        ASSERT_TRUE (s.state->waitForCatalogWarmup (60000));
        {
            // The lock covers just this read and is gone before the status request, which may open
            // the catalog itself.
            std::lock_guard<std::mutex> lock (s.state->catalogMutex);
            EXPECT_EQ (s.state->catalogDb != nullptr, c.opens);
        }
        const auto status = drumCatalogStatus (*s.state);
        EXPECT_EQ (status.isReady, c.opens);
        if (c.opens)
        {
            const int drums = firstIntOf (s.catalogFile(), drumSoundsInPacks) + unpackedDrums;
            EXPECT_EQ (status.drumCount, drums);
            EXPECT_EQ (status.oneShotCount, drums);
            // The overall sound count comes from the version document, not from the rows. None is
            // written here, so the fallback appears although the catalog was generated with 600
            // sounds.
            EXPECT_EQ (status.soundCount, 420968);
        }
        else
        {
            // Without an opened catalog nothing was counted, so drums and one-shots both show the
            // same default.
            EXPECT_EQ (status.drumCount, 67898);
            EXPECT_EQ (status.oneShotCount, 67898);
        }
    }
}

TEST (DrumCatalog, StatusOpensLazilyButNeverWhileAnUpdateRuns)
{
    DrumSuite s;
    s.state->initialise(); // no catalog yet
    EXPECT_FALSE (drumCatalogStatus (*s.state).isReady);

    writeDrumCatalog (s.catalogFile(), drumOptions());
    // Set by hand to imitate a running update. The catalog file is already complete at this point,
    // so the flag alone keeps the status from opening it.
    s.state->updating.store (true);
    const auto during = drumCatalogStatus (*s.state);
    EXPECT_FALSE (during.isReady);
    EXPECT_TRUE (during.isUpdating);
    EXPECT_EQ (during.drumCount, 67898);

    // The status opens it; the warm-up of that open counts the drum one-shots.
    s.state->updating.store (false);
    // Readiness comes with the opening, before the counts are certain to be there. The counts are
    // therefore checked on a second status, requested after the warm-up.
    EXPECT_TRUE (drumCatalogStatus (*s.state).isReady);
    ASSERT_TRUE (s.state->waitForCatalogWarmup (60000));
    const auto after = drumCatalogStatus (*s.state);
    EXPECT_TRUE (after.isReady);
    EXPECT_EQ (after.drumCount, firstIntOf (s.catalogFile(), "SELECT SUM(drums_count) FROM packs;") + unpackedDrums);
    EXPECT_EQ (after.packCount, after.drumPackCount);
    EXPECT_GT (after.drumPackCount, 0);
}
