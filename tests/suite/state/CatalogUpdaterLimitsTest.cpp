/*
 * Covers the limits around a catalog update: how many bytes may be downloaded and unpacked, what
 * happens to temporary files of an interrupted run, and a version document with a byte order mark.
 * The first test calls the rule functions directly. The others build an UpdaterSandbox, install an
 * old catalog, initialise the state, serve an archive and run the update to its end, then look at
 * the message, the files and the open connection.
 */
#include "suite/state/CatalogUpdateRules.h"
#include "tests/suite/state/CatalogUpdaterTestUtil.h"

#include <functional>
#include <vector>

using deze::test::bytesOf;
using deze::test::UpdaterSandbox;

TEST (CatalogUpdater, ReadAndDecompressionCaps)
{
    using namespace deze::CatalogUpdateRules;
    // The download cap is twice the stated size, 4 MiB giving 8 MiB, and 1 GiB when no size is
    // stated.
    EXPECT_EQ (maxArchiveBytes (4 << 20), 8 << 20);
    EXPECT_EQ (maxArchiveBytes (0), 1 << 30);

    constexpr juce::int64 MiB = 1 << 20, ceiling = juce::int64 (4) << 30;
    EXPECT_EQ (maxDatabaseBytes (ceiling, 0), ceiling); // free space unknown
    // 64 MiB of the free space is held back: 100 - 64 leaves 36. With 10 MiB free the result stops
    // at 0 instead of going negative.
    EXPECT_EQ (maxDatabaseBytes (ceiling, 100 * MiB), 36 * MiB);
    EXPECT_EQ (maxDatabaseBytes (ceiling, 10 * MiB), 0);
    EXPECT_EQ (maxDatabaseBytes (ceiling, juce::int64 (500) << 30), ceiling);
}

// The stated archive size is not compared (the gzip check catches a cut archive), and a
// catalog may compress far better than a fixed ratio; only the absolute ceiling stops a bomb.
TEST (CatalogUpdater, SizeIsNotComparedAndOnlyTheCeilingBoundsDecompression)
{
    const auto& fx = deze::test::UpdaterFixtures::get();

    // A valid catalog of over 300 MiB in an archive of about 1.5 MiB (a ratio near 200).
    const auto compressible = deze::test::archiveOfChangedCatalog (
        fx.tinyDb, "CREATE TABLE padding (b BLOB); INSERT INTO padding VALUES (randomblob(1200000)); "
                   "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) "
                   "INSERT INTO padding SELECT zeroblob(1048576) FROM n;");

    // 200 MiB of zeros behind incompressible bytes, against a ceiling of 64 MiB.
    constexpr juce::int64 testCeiling = juce::int64 (64) << 20;
    // The random bytes barely compress and keep the archive above 1 MiB, so it is not turned away
    // as an incomplete download before decompression starts.
    deze::tools::GzipWriter bombWriter;
    juce::Random random (5);
    std::string noise (1200000, '\0');
    for (auto& c : noise)
        c = static_cast<char> (random.nextInt (256));
    bombWriter.append (noise.data(), noise.size());
    bombWriter.appendZeros (juce::int64 (200) << 20);
    const auto bomb = bombWriter.finish();

    // The archive is held by reference, so the strings must outlive the table.
    struct Case
    {
        const char* name;
        const std::string& archive;
        std::int64_t statedBytes;
        bool installs;
    };
    const Case cases[] = {
        {"stated size 4 KiB too high", fx.bigGz, static_cast<std::int64_t> (fx.bigGz.size()) + 4096, true},
        {"highly compressible catalog", compressible, -1, true},
        {"gzip bomb past the ceiling", bomb, -1, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        UpdaterSandbox s;
        auto profile = deze::SuiteProfile::loops();
        profile.maxCatalogDatabaseBytes = testCeiling;
        // Only the bomb runs under the small ceiling; the compressible catalog unpacks to over 300
        // MiB and would fail it too. The reset precedes initialise, so the state under test has
        // the changed profile.
        if (!c.installs)
            s.suite.reset (profile);
        s.installOld ("old");
        s.state().initialise();
        const auto dbBefore = bytesOf (s.db());
        s.serve (c.archive, "new", c.statedBytes);

        const auto result = s.run (false);
        EXPECT_EQ (result.ok, c.installs) << result.message;
        EXPECT_TRUE (s.leftovers().isEmpty()) << s.leftovers().joinIntoString (", ");
        std::lock_guard<std::mutex> lock (s.state().catalogMutex);
        EXPECT_NE (s.state().catalogDb, nullptr);
        if (c.installs)
        {
            EXPECT_TRUE (result.message.startsWith ("Catalog cache updated (")) << result.message;
            EXPECT_EQ (s.state().catalogVersion, "new");
        }
        else
        {
            // Passing the ceiling is reported with the same text as a damaged database, and the
            // old file, version and connection must survive.
            EXPECT_EQ (result.message, "Decompressed database invalid");
            EXPECT_TRUE (bytesOf (s.db()) == dbBefore);
            EXPECT_EQ (s.state().catalogVersion, "old");
        }
    }
}

TEST (CatalogUpdater, StaleTemporaryFilesGoAtTheNextStart)
{
    // leftAfterwards also steers the run: a non-empty list makes the loop hold the install lock as
    // another plug-in would.
    struct Case
    {
        const char* name;
        std::function<void (UpdaterSandbox&)> setUp;
        juce::StringArray leftAfterwards;
    };
    // Imitates the two files an interrupted update leaves: the partial download and the unpacked
    // database.
    const auto crashLeftovers = [] (UpdaterSandbox& s)
    {
        deze::test::touchFile (s.cache().getChildFile ("catalog.db.gz.part"), 4096);
        deze::test::touchFile (s.cache().getChildFile ("catalog.db.tmp"), 4096);
    };
    const std::vector<Case> cases{
        {"crash during a download, catalog current", crashLeftovers, {}},
        {"install cut short between its renames: the previous catalog goes back",
         [] (UpdaterSandbox& s) { ASSERT_TRUE (s.db().moveFileTo (s.cache().getChildFile ("catalog.db.old"))); },
         {}},
        {"another plug-in's update holds the install lock: its files stay",
         crashLeftovers,
         {"catalog.db.gz.part", "catalog.db.tmp"}},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        UpdaterSandbox s;
        s.installOld ("v1");
        // Read before setUp, because the second case moves the database away and expects the same
        // bytes back.
        const auto dbBefore = bytesOf (s.db());
        s.state().initialise();
        // The served version equals the installed one, so no install follows and any change to the
        // files comes from the clean-up.
        s.serve (s.fx.bigGz, "v1");
        c.setUp (s);

        std::unique_ptr<deze::ScopedFileLock> otherUpdate;
        if (!c.leftAfterwards.isEmpty())
            otherUpdate = std::make_unique<deze::ScopedFileLock> (s.cache().getChildFile ("catalog.lock"));

        const auto result = s.run (false);
        EXPECT_TRUE (result.ok);
        // Reached even while the lock is held elsewhere: finding equal versions does not wait for
        // it.
        EXPECT_EQ (result.message, "Catalog is already up to date");
        EXPECT_EQ (s.leftovers(), c.leftAfterwards);
        EXPECT_TRUE (bytesOf (s.db()) == dbBefore);
    }
}

TEST (CatalogUpdater, VersionDocumentWithAByteOrderMarkIsRead)
{
    UpdaterSandbox s;
    s.installOld ("v1");
    s.state().initialise();
    const auto document = s.serve (s.fx.bigGz, "v1");
    // The three bytes are the UTF-8 byte order mark, put before an otherwise unchanged document.
    s.service.setVersionDocument ("\xEF\xBB\xBF" + document.toJson());

    const auto result = s.run (false);
    EXPECT_TRUE (result.ok);
    EXPECT_EQ (result.message, "Catalog is already up to date");
    // Equal versions can only be recognised if the text after the mark was parsed.
    EXPECT_EQ (s.service.requestCount ("/catalog.db.gz"), 0);
}
