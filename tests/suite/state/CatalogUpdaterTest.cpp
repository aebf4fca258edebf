/*
 * Runs whole catalog updates against a local HTTP service and checks the outcome from every side:
 * callback, status text, progress, files on disk and the reopened database. Each UpdaterSandbox
 * pairs a suite state with a service; a test installs an old catalog or none, initialises, serves
 * an archive, adds faults if needed and starts the update. The work happens on an update thread,
 * so tests wait for its result and take catalogMutex before they touch the connection or version.
 * Later tests cover teardown, the daily check, the install lock and the redirect rules.
 */
#include "suite/state/CatalogUpdateRules.h"
#include "tests/suite/state/CatalogUpdaterTestUtil.h"

#include <functional>
#include <vector>

using deze::test::bytesOf;
using deze::test::scaledWait;
using deze::test::UpdaterSandbox;
using deze::tools::ServedFault;

namespace
{
// Builds the success message from the fixture's own counts, so the tests that expect it also check
// the figures read from the new database.
juce::String installedText (int loops, int packs)
{
    return "Catalog cache updated (" + juce::String (loops) + " loops, " + juce::String (packs) + " packs)";
}

// Returns -1 when the query cannot be prepared or stepped, which differs from a catalog with no
// loops. Finalizing a null statement does nothing, so the one exit serves both paths. The caller
// holds catalogMutex, since the connection belongs to the state.
int loopRowsIn (sqlite3* db)
{
    sqlite3_stmt* statement = nullptr;
    int rows = -1;
    if (sqlite3_prepare_v2 (db, "SELECT COUNT(*) FROM sounds WHERE category = 'loop';", -1, &statement, nullptr) ==
            SQLITE_OK &&
        sqlite3_step (statement) == SQLITE_ROW)
        rows = sqlite3_column_int (statement, 0);
    sqlite3_finalize (statement);
    return rows;
}
} // namespace

TEST (CatalogUpdater, FreshInstallOverHttpReportsItsStagesAndLeavesNoTemporaryFile)
{
    UpdaterSandbox s;
    s.state().initialise();

    // No "archiveBytes": the download text assumes 39 MB. The archive trickles out so the
    // stages can be watched from here.
    const auto document = s.serve (s.fx.bigGz, "2026.12.14", 0);
    // 8 MiB a second stretches the transfer enough for the 1 ms polling below to catch the
    // download stage.
    ServedFault slow;
    slow.bytesPerSecond = 8 << 20;
    s.service.setFault ("/catalog.db.gz", slow);

    // Carries the result from the update thread to this one; it must outlive the callback, which
    // holds it by reference.
    std::promise<deze::test::UpdateResult> done;
    s.state().startCatalogUpdate (false,
                                  [&done] (bool ok, const juce::String& message) {
                                      done.set_value ({ok, message});
                                  });
    auto future = done.get_future();

    juce::StringArray texts;
    std::vector<float> downloadProgress;
    while (future.wait_for (std::chrono::milliseconds (1)) != std::future_status::ready)
    {
        // Only a change of text is kept, so the list shows the stages in order without thousands
        // of repeats.
        const auto text = s.state().getUpdateStatus();
        if (texts.isEmpty() || texts[texts.size() - 1] != text)
            texts.add (text);
        if (text.startsWith ("Downloading"))
            downloadProgress.push_back (s.state().updateProgress.load());
    }
    const auto result = future.get();
    // The future becomes ready inside the callback, when the thread may still be finishing.
    // Joining first makes the checks of the state below independent of that timing.
    s.joinUpdateThread();

    ASSERT_TRUE (result.ok) << result.message;
    EXPECT_EQ (result.message, installedText (s.fx.bigLoops, s.fx.bigLoopPacks));
    EXPECT_EQ (s.state().getUpdateStatus(), result.message);
    EXPECT_EQ (s.state().updateProgress.load(), 1.0f);
    EXPECT_FALSE (s.state().updating.load());

    EXPECT_TRUE (texts.contains ("Downloading catalog cache (39 MB)...")) << texts.joinIntoString (" | ");
    ASSERT_FALSE (downloadProgress.empty());
    deze::test::expectRisingDownloadProgress (downloadProgress);

    // Installed: the file is the served catalog, open, and the version file holds the text
    // of the document as received.
    EXPECT_TRUE (bytesOf (s.db()) == bytesOf (s.fx.bigDb));
    // The file is compared with the served document as a whole, not just its version field, so
    // rewriting or reformatting it on install would fail here.
    EXPECT_EQ (s.versionFile().loadFileAsString(), juce::String (document.toJson()));
    EXPECT_TRUE (s.leftovers().isEmpty()) << s.leftovers().joinIntoString (", ");
    {
        std::lock_guard<std::mutex> lock (s.state().catalogMutex);
        ASSERT_NE (s.state().catalogDb, nullptr);
        EXPECT_EQ (loopRowsIn (s.state().catalogDb), s.fx.bigLoops);
        EXPECT_EQ (s.state().catalogVersion, "2026.12.14");

        // The downloaded file is opened defensively: no trusted schema, defensive mode on.
        int defensive = -1, trustedSchema = -1;
        // A value of -1 leaves the setting as it is and writes the current one to the int. Both
        // variables start at -1, so a call that wrote nothing would not pass as 0 or 1.
        sqlite3_db_config (s.state().catalogDb, SQLITE_DBCONFIG_DEFENSIVE, -1, &defensive);
        sqlite3_db_config (s.state().catalogDb, SQLITE_DBCONFIG_TRUSTED_SCHEMA, -1, &trustedSchema);
        EXPECT_EQ (defensive, 1);
        EXPECT_EQ (trustedSchema, 0);
    }

    // The check was recorded with the remote version.
    const auto check = deze::JsonFile::readObject (s.lastCheckFile());
    EXPECT_EQ (check.getProperty ("version", {}).toString(), "2026.12.14");
    EXPECT_GT (static_cast<juce::int64> (check.getProperty ("lastCheckedMs", 0)), 0);
}

TEST (CatalogUpdater, UpToDateTouchesNothingButTheCheckFile)
{
    // Versions equal, or no version file beside a usable catalog.
    for (const bool withVersionFile : {true, false})
    {
        SCOPED_TRACE (withVersionFile ? "versions equal" : "no version file");
        UpdaterSandbox s;
        s.installOld ("2026.12.14");
        // Removed before initialise, so the state starts with a usable catalog and no version to
        // compare with the remote one.
        if (!withVersionFile)
            s.versionFile().deleteFile();
        s.state().initialise();
        s.serve (s.fx.bigGz, "2026.12.14");

        // Every file of the cache folder but the check file, with its size.
        const auto cacheListing = [&s]
        {
            juce::StringArray files;
            for (const auto& file : s.cache().findChildFiles (juce::File::findFiles, false))
                if (file.getFileName() != "last_catalog_check.json")
                    files.add (file.getFileName() + ":" + juce::String (file.getSize()));
            files.sort (false);
            return files;
        };
        // Taken after initialise and serve, so what start-up itself writes belongs to the baseline
        // and only the update is judged.
        const auto listingBefore = cacheListing();
        const auto dbBefore = bytesOf (s.db());

        const auto result = s.run (false);
        EXPECT_TRUE (result.ok);
        EXPECT_EQ (result.message, "Catalog is already up to date");
        EXPECT_EQ (s.state().getUpdateStatus(), "Catalog is already up to date");
        // An update that ends at the version check does not reach the download, so progress stays
        // at its start.
        EXPECT_EQ (s.state().updateProgress.load(), 0.0f);
        EXPECT_EQ (s.service.requestCount ("/catalog.db.gz"), 0);

        EXPECT_EQ (cacheListing(), listingBefore);
        EXPECT_TRUE (bytesOf (s.db()) == dbBefore);
        EXPECT_TRUE (s.lastCheckFile().existsAsFile());
    }
}

TEST (CatalogUpdater, ForcedUpdateDownloadsEqualVersionThroughARedirect)
{
    UpdaterSandbox s;
    s.installOld ("2026.12.14");
    s.state().initialise();

    // The document points at an address that redirects to the archive.
    auto document = s.serve (s.fx.bigGz, "2026.12.14");
    // The address named by the document differs from the one that holds the archive, so the
    // download succeeds only if the redirect is followed.
    document.archiveUrl = s.service.baseUrl() + "/moved/catalog.db.gz";
    s.service.setVersionDocument (document.toJson());
    ServedFault moved;
    moved.redirectTo = s.service.archiveUrl();
    s.service.setFault ("/moved/catalog.db.gz", moved);

    // The versions are equal, which would end an ordinary run with "already up to date"; the
    // forced run downloads regardless.
    const auto result = s.run (true);
    ASSERT_TRUE (result.ok) << result.message;
    EXPECT_EQ (result.message, installedText (s.fx.bigLoops, s.fx.bigLoopPacks));
    EXPECT_EQ (s.service.requestCount ("/catalog.db.gz"), 1);
    EXPECT_TRUE (bytesOf (s.db()) == bytesOf (s.fx.bigDb));
    EXPECT_TRUE (s.leftovers().isEmpty());
}

TEST (CatalogUpdater, FailuresKeepTheInstalledCatalogOpenAndItsVersion)
{
    const auto& fx = deze::test::UpdaterFixtures::get();
    const auto bigSize = static_cast<std::int64_t> (fx.bigGz.size());

    // Each case names the point where the update stops. The text is expected both in the callback
    // and as the status, and the progress is the figure frozen at that stage: 0 for the version
    // check, 0.05 at the start of the download, 0.7 when the archive is judged and 0.75 when the
    // database is.
    struct Case
    {
        const char* name;
        std::function<void (UpdaterSandbox&)> setUp;
        const char* text;
        float progress; // < 0: between 0.05 and 0.7, depending on how far the download got
    };

    // 11 MiB of fixed-seed noise lies above the 10 MiB minimum for a database, and it hardly
    // compresses, so its archive passes the 1 MiB minimum too. Both size checks are cleared and
    // the contents alone cause the refusal.
    juce::Random random (99);
    std::string noise (11 << 20, '\0');
    for (auto& c : noise)
        c = static_cast<char> (random.nextInt (256));
    const auto noiseGz = deze::tools::gzipBytes (noise);

    // The cases run from the version request through the download to the unpacked database. A
    // fault for a late stage has to satisfy the earlier ones, or the update would stop sooner and
    // with another text.
    std::vector<Case> cases{
        {"version request answers 500",
         [] (UpdaterSandbox& s)
         {
             s.serve (s.fx.bigGz, "new");
             ServedFault f;
             f.status = 500;
             s.service.setFault ("/catalog_version.json", f);
         },
         "Could not check remote version", 0.0f},
        {"version document is not an object",
         [] (UpdaterSandbox& s)
         {
             s.serve (s.fx.bigGz, "new");
             s.service.setVersionDocument ("[\"version\", \"new\"]");
         },
         "Invalid remote catalog metadata", 0.0f},
        {"version document nested 400,000 levels (800 KB)",
         [] (UpdaterSandbox& s)
         {
             // A parser that calls itself for each level could exhaust the stack on this text; the
             // expected result is an ordinary refusal.
             s.serve (s.fx.bigGz, "new");
             s.service.setVersionDocument ("{\"version\": \"new\", \"x\": " + std::string (400000, '[') +
                                           std::string (400000, ']') + "}");
         },
         "Invalid remote catalog metadata", 0.0f},
        {"version request redirected to plain http elsewhere",
         [] (UpdaterSandbox& s)
         {
             // The first request goes to the local service and succeeds; it is the plain http
             // target on another host that must be refused, with the same text as a failed
             // request.
             s.serve (s.fx.bigGz, "new");
             ServedFault f;
             f.redirectTo = "http://192.0.2.1/catalog_version.json";
             s.service.setFault ("/catalog_version.json", f);
         },
         "Could not check remote version", 0.0f},
        {"archive answers 404",
         [] (UpdaterSandbox& s)
         {
             s.serve (s.fx.bigGz, "new");
             ServedFault f;
             f.status = 404;
             s.service.setFault ("/catalog.db.gz", f);
         },
         "Failed to download catalog archive from Cloudflare R2", 0.05f},
        {"archive address is plain http elsewhere",
         [] (UpdaterSandbox& s)
         {
             // Here the document itself names the forbidden address, so the check has to cover the
             // first request for the archive and not just redirects.
             auto document = s.serve (s.fx.bigGz, "new");
             document.archiveUrl = "http://192.0.2.1/catalog.db.gz";
             s.service.setVersionDocument (document.toJson());
         },
         "Failed to download catalog archive from Cloudflare R2", 0.05f},
        {"archive under 1 MiB", [] (UpdaterSandbox& s) { s.serve (s.fx.tinyGz, "new"); },
         "Downloaded archive incomplete", 0.7f},
        {"archive more than twice the stated size",
         [bigSize] (UpdaterSandbox& s) { s.serve (s.fx.bigGz, "new", bigSize / 2 - 1); },
         "Downloaded archive incomplete", 0.7f},
        {"connection dropped during the archive",
         [] (UpdaterSandbox& s)
         {
             // Two MiB arrive before the drop, more than the 1 MiB minimum, so the break itself
             // must be noticed and not merely a small file. How far progress got depends on the
             // read sizes, hence the range.
             s.serve (s.fx.bigGz, "new", 0);
             ServedFault f;
             f.dropAfterBytes = 2 << 20;
             s.service.setFault ("/catalog.db.gz", f);
         },
         "Downloaded archive incomplete", -1.0f},
        {"database under 10 MiB", [] (UpdaterSandbox& s) { s.serve (s.fx.midGz, "new"); },
         "Decompressed database invalid", 0.75f},
        {"gzip stream cut short, size not stated",
         [bigSize] (UpdaterSandbox& s)
         {
             // Only the last 4 KiB are missing, so the file is still large enough to pass as a
             // download and decompression has to find the cut.
             s.serve (s.fx.bigGz, "new", 0);
             ServedFault f;
             f.truncateTo = bigSize - 4096;
             s.service.setFault ("/catalog.db.gz", f);
         },
         "Decompressed database invalid", 0.75f},
        {"decompresses to something that is not a catalog", [noiseGz] (UpdaterSandbox& s) { s.serve (noiseGz, "new"); },
         "Decompressed database invalid", 0.75f},
    };

    // Valid catalogs whose schema makes reads cost what their author likes: refused before
    // the swap (quick_check passes them all).
    const std::pair<const char*, const char*> costlySchemas[] = {
        {"generated column",
         "ALTER TABLE sounds ADD COLUMN costly TEXT GENERATED ALWAYS AS (hex(zeroblob(100000))) VIRTUAL;"},
        {"trigger", "CREATE TRIGGER packs_touch AFTER UPDATE ON packs BEGIN SELECT 1; END;"},
        {"view in place of a full-text table",
         "DROP TABLE packs_fts; CREATE VIEW packs_fts AS SELECT name, tagline FROM packs;"},
    };
    for (const auto& [name, sql] : costlySchemas)
    {
        // Changes the full-size catalog, so that the size checks pass and the added schema element
        // is what gets it refused.
        const auto archive = deze::test::archiveOfChangedCatalog (fx.bigDb, sql);
        // The archive is captured by value because the local string ends with each pass of this
        // loop, while the cases run later. The name may be kept as a pointer, since it points to a
        // string literal.
        cases.push_back ({name, [archive] (UpdaterSandbox& s) { s.serve (archive, "new"); },
                          "Decompressed database invalid", 0.75f});
    }

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        UpdaterSandbox s;
        s.installOld ("old");
        s.state().initialise();
        // The baselines are read after start-up and before the fault is set up, so they describe
        // the installed catalog the failed update must leave alone.
        const auto dbBefore = bytesOf (s.db());
        const auto versionBefore = s.versionFile().loadFileAsString();
        c.setUp (s);

        const auto result = s.run (false);
        EXPECT_FALSE (result.ok);
        EXPECT_EQ (result.message, juce::String (c.text));
        EXPECT_EQ (s.state().getUpdateStatus(), juce::String (c.text));
        // A negative figure is a marker, not a value to compare: progress must then lie strictly
        // between the start and the end of the download.
        if (c.progress >= 0.0f)
        {
            EXPECT_FLOAT_EQ (s.state().updateProgress.load(), c.progress);
        }
        else
        {
            EXPECT_GT (s.state().updateProgress.load(), 0.05f);
            EXPECT_LT (s.state().updateProgress.load(), 0.7f);
        }

        EXPECT_TRUE (bytesOf (s.db()) == dbBefore);
        EXPECT_EQ (s.versionFile().loadFileAsString(), versionBefore);
        EXPECT_TRUE (s.leftovers().isEmpty()) << s.leftovers().joinIntoString (", ");
        // Even a refusal late in the run must leave a connection open and the old version in the
        // state, so the plug-in can go on using its catalog.
        std::lock_guard<std::mutex> lock (s.state().catalogMutex);
        EXPECT_NE (s.state().catalogDb, nullptr);
        EXPECT_EQ (s.state().catalogVersion, "old");
    }
}

TEST (CatalogUpdater, SecondStartIsRefusedAtOnceAndTheFirstCarriesOn)
{
    UpdaterSandbox s;
    s.state().initialise();
    s.serve (s.fx.bigGz, "v2");
    ServedFault slow;
    // The version answer is held back for 400 ms, which keeps the first update in its checking
    // stage while the second start is tried.
    slow.delayMs = 400;
    s.service.setFault ("/catalog_version.json", slow);

    std::promise<deze::test::UpdateResult> first;
    s.state().startCatalogUpdate (false,
                                  [&first] (bool ok, const juce::String& message) {
                                      first.set_value ({ok, message});
                                  });

    bool called = false, secondOk = true;
    juce::String secondMessage;
    // Asks for a forced update: force overrides the version comparison but not the rule of one
    // update at a time.
    s.state().startCatalogUpdate (true,
                                  [&] (bool ok, const juce::String& message)
                                  {
                                      called = true;
                                      secondOk = ok;
                                      secondMessage = message;
                                  });
    EXPECT_TRUE (called); // on the calling thread, before the start returns
    EXPECT_FALSE (secondOk);
    EXPECT_EQ (secondMessage, "Update already in progress");
    EXPECT_TRUE (s.state().updating.load());
    // The refusal goes to the second caller's callback alone; the shared status still describes
    // the first update.
    EXPECT_EQ (s.state().getUpdateStatus(), "Checking for catalog updates...");

    auto future = first.get_future();
    ASSERT_EQ (future.wait_for (scaledWait (std::chrono::seconds (60))), std::future_status::ready);
    s.joinUpdateThread();
    const auto result = future.get();
    EXPECT_TRUE (result.ok) << result.message;
    // A single request shows that the refused start did not reach the network.
    EXPECT_EQ (s.service.requestCount ("/catalog_version.json"), 1);
}

TEST (CatalogUpdater, TeardownDuringDownloadEndsPromptlyQuietlyAndCleansUp)
{
    UpdaterSandbox s;
    s.installOld ("old");
    s.state().initialise();
    s.serve (s.fx.bigGz, "new");

    // The service sends 1 MiB, then nothing for a long time: the update thread is blocked
    // in a read when the teardown comes.
    s.stallArchive();
    const auto dbBefore = bytesOf (s.db());

    // Atomic because the callback, if it came, could run on the update thread while this thread
    // reads the flag.
    std::atomic<bool> called{false};
    s.state().startCatalogUpdate (false, [&called] (bool, const juce::String&) { called = true; });
    const auto partFile = s.cache().getChildFile ("catalog.db.gz.part");
    // Teardown has to hit a blocked read, so the test goes on only once the download has stalled;
    // the byte count below confirms it stopped at exactly 1 MiB.
    s.waitForStalledDownload (partFile);
    ASSERT_EQ (s.service.bytesSent ("/catalog.db.gz"), 1 << 20);
    ASSERT_TRUE (partFile.existsAsFile());
    // Read now because the state is gone after the reset. It proves the update was in its download
    // stage when teardown began.
    const auto statusBefore = s.state().getUpdateStatus();

    s.suite.state.reset(); // the teardown: raises the canceller and joins the thread

    // The client went away during the stall: the teardown cut the transfer off instead of
    // waiting for the stall to end.
    EXPECT_EQ (s.waitForStallCutShort(), 1);
    EXPECT_EQ (s.service.bytesSent ("/catalog.db.gz"), 1 << 20);

    // An update ended by teardown stays silent, since whoever passed the callback may be going
    // away as well.
    EXPECT_FALSE (called.load());
    EXPECT_TRUE (s.leftovers().isEmpty()) << s.leftovers().joinIntoString (", ");
    EXPECT_TRUE (bytesOf (s.db()) == dbBefore);
    EXPECT_TRUE (statusBefore.startsWith ("Downloading catalog cache (")) << statusBefore;
}

TEST (CatalogUpdater, StartDuringTeardownIsRefused)
{
    UpdaterSandbox s;
    // Raises the flag by hand, which gives the moment inside teardown without a race against a
    // real one.
    s.state().shuttingDown.store (true);
    bool ok = true;
    juce::String message;
    s.state().startCatalogUpdate (false,
                                  [&] (bool o, const juce::String& m)
                                  {
                                      ok = o;
                                      message = m;
                                  });
    EXPECT_FALSE (ok);
    EXPECT_EQ (message, "Shutting down");
    // The refusal comes before the state is marked as busy or the status text is set, so nothing
    // has to be undone.
    EXPECT_FALSE (s.state().updating.load());
    EXPECT_EQ (s.state().getUpdateStatus(), "");
}

TEST (CatalogUpdater, DownloadSizeTextAndProgress)
{
    using namespace deze::CatalogUpdateRules;
    // Zero and negative sizes count as unknown and show the assumed 39 MB. Known sizes are divided
    // by 1048576 and rounded down, so one byte under 1 MiB shows 0, and 40894464 / 1048576 is
    // exactly 39.
    EXPECT_EQ (shownMegabytes (0), 39);
    EXPECT_EQ (shownMegabytes (-5), 39);
    EXPECT_EQ (shownMegabytes (1048575), 0);
    EXPECT_EQ (shownMegabytes (1048576), 1);
    EXPECT_EQ (shownMegabytes (40894464), 39);
    EXPECT_EQ (shownMegabytes (5LL << 30), 5120);

    EXPECT_FLOAT_EQ (downloadProgress (0, 1000), 0.05f);
    // The download fills the span from 0.05 to 0.7, so half of the bytes gives 0.05 + 0.65 * 0.5 =
    // 0.375.
    EXPECT_FLOAT_EQ (downloadProgress (500, 1000), 0.375f);
    EXPECT_FLOAT_EQ (downloadProgress (1000, 1000), 0.7f);
    EXPECT_FLOAT_EQ (downloadProgress (5000, 1000), 0.7f); // more than assumed stays at 0.7
}

TEST (CatalogUpdater, CheckIsDueAfterTwentyFourHours)
{
    using deze::CatalogUpdateRules::isCheckDue;
    const juce::int64 now = 1765000000000;
    // One millisecond short of 24 hours (86400000 ms) is not yet due; the full day is. Zero and
    // negative times are due as well.
    EXPECT_FALSE (isCheckDue (now - 86399999, now));
    EXPECT_TRUE (isCheckDue (now - 86400000, now));
    EXPECT_TRUE (isCheckDue (0, now));
    EXPECT_TRUE (isCheckDue (-1, now));
    EXPECT_FALSE (isCheckDue (now + 1000, now)); // in the future: not due yet
    EXPECT_TRUE (isCheckDue (now + 1000, now + 1000 + 86400000));

    // Through the state and its file.
    UpdaterSandbox s;
    s.state().initialise();
    const auto write = [&s] (const juce::String& text) { s.lastCheckFile().replaceWithText (text); };
    const auto current = juce::Time::currentTimeMillis();

    s.lastCheckFile().deleteFile();
    EXPECT_TRUE (s.state().isCatalogCheckDue());
    write ("not json");
    EXPECT_TRUE (s.state().isCatalogCheckDue());
    write ("{\"version\": \"x\"}");
    EXPECT_TRUE (s.state().isCatalogCheckDue());
    // The recorded time is a minute short of a full day old. The clock runs on between reading it
    // and the check, and the minute keeps a slow run from crossing the limit. The next case needs
    // no such margin, since waiting only makes it older.
    write ("{\"lastCheckedMs\": " + juce::String (current - 86399999 + 60000) + "}");
    EXPECT_FALSE (s.state().isCatalogCheckDue());
    write ("{\"lastCheckedMs\": " + juce::String (current - 86400000) + "}");
    EXPECT_TRUE (s.state().isCatalogCheckDue());
    write ("{\"lastCheckedMs\": 0}");
    EXPECT_TRUE (s.state().isCatalogCheckDue());

    // A recorded check: current time, the version only when there is one.
    s.state().recordCatalogCheck ({});
    // The start of the text is compared literally, which fixes the key order and spacing: the time
    // comes first and the version, when there is one, last.
    auto text = s.lastCheckFile().loadFileAsString();
    EXPECT_TRUE (text.startsWith ("{\"lastCheckedMs\": ")) << text;
    EXPECT_FALSE (text.contains ("version"));
    EXPECT_FALSE (s.state().isCatalogCheckDue());
    s.state().recordCatalogCheck ("v7");
    EXPECT_TRUE (s.lastCheckFile().loadFileAsString().endsWith (", \"version\": \"v7\"}"));
}

TEST (CatalogUpdater, EditorOpenCheckFollowsItsRules)
{
    // A start is expected in either of two situations: automatic updates are on and the check is
    // due, or there is no usable catalog, whatever the setting and the last check say.
    struct Case
    {
        const char* name;
        bool autoUpdate;
        juce::int64 dbBytes; // 0: no catalog; 1: the tiny catalog (over 1 MiB); else junk of that size
        bool recentCheck;
        bool expectStart;
        const char* expectText; // when started
    };
    const std::vector<Case> cases{
        {"auto off, usable catalog", false, 1, false, false, ""},
        {"auto on, checked an hour ago", true, 1, true, false, ""},
        {"auto on, check due", true, 1, false, true, "Catalog is already up to date"},
        {"auto off, catalog of exactly 1 MiB", false, 1048576, true, true, "Catalog is already up to date"},
        {"auto off, no catalog", false, 0, true, true, ""},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        UpdaterSandbox s (c.autoUpdate);
        if (c.dbBytes == 1)
            s.installOld ("v1");
        else if (c.dbBytes > 1)
        {
            // At exactly 1 MiB the file is too small to count as usable, so the check starts
            // despite the recent one. The version file beside it matches the served version, so
            // the run still ends with "already up to date" and no download.
            deze::test::touchFile (s.db(), static_cast<int> (c.dbBytes));
            s.versionFile().replaceWithText ("{\"version\": \"v1\"}");
        }
        if (c.recentCheck)
        {
            // Without an installed catalog the cache folder may not exist yet, and the check file
            // could not be written. The time put into it is one hour (3600000 ms) ago.
            s.cache().createDirectory();
            s.lastCheckFile().replaceWithText (
                "{\"lastCheckedMs\": " + juce::String (juce::Time::currentTimeMillis() - 3600000) + "}");
        }
        // Empty when there is no check file, so a started check that records itself differs from
        // it in every case.
        const auto checkBefore = s.lastCheckFile().loadFileAsString();
        s.serve (s.fx.bigGz, "v1");

        s.state().checkCatalogOnEditorOpen(); // not initialised: nothing at all
        EXPECT_FALSE (s.state().updating.load());

        s.state().initialise();
        s.state().checkCatalogOnEditorOpen();
        // A started check runs on its own thread; the request count and files are settled once it
        // is idle.
        s.waitIdle();

        EXPECT_EQ (s.service.requestCount ("/catalog_version.json"), c.expectStart ? 1 : 0);
        if (!c.expectStart)
        {
            EXPECT_EQ (s.lastCheckFile().loadFileAsString(), checkBefore);
            EXPECT_EQ (s.state().getUpdateStatus(), "");
            continue;
        }

        EXPECT_NE (s.lastCheckFile().loadFileAsString(), checkBefore);
        // An empty text on a started case stands for a full install, whose message depends on the
        // fixture's counts.
        if (juce::String (c.expectText).isNotEmpty())
        {
            EXPECT_EQ (s.state().getUpdateStatus(), juce::String (c.expectText));
        }
        else
            EXPECT_EQ (s.state().getUpdateStatus(), installedText (s.fx.bigLoops, s.fx.bigLoopPacks));
    }
}

TEST (CatalogUpdater, FailedRenameRestoresThePreviousCatalog)
{
    UpdaterSandbox s;
    s.installOld ("old");
    s.state().initialise();
    s.serve (s.fx.bigGz, "new");
    const auto dbBefore = bytesOf (s.db());

    // A folder in the way of "catalog.db.old": the first rename of the swap fails.
    deze::test::touchFile (s.cache().getChildFile ("catalog.db.old").getChildFile ("keep"));

    const auto result = s.run (false);
    EXPECT_FALSE (result.ok);
    EXPECT_EQ (result.message, "Failed to install catalog database");
    EXPECT_TRUE (bytesOf (s.db()) == dbBefore);
    EXPECT_EQ (s.versionFile().loadFileAsString(), "{\"version\": \"old\"}");
    // The obstructing folder is still in the cache, so the two temporary files are looked up by
    // name instead of expecting no leftovers.
    EXPECT_FALSE (s.cache().getChildFile ("catalog.db.tmp").exists());
    EXPECT_FALSE (s.cache().getChildFile ("catalog.db.gz.part").exists());
    std::lock_guard<std::mutex> lock (s.state().catalogMutex);
    EXPECT_NE (s.state().catalogDb, nullptr);
    // The version in memory has to match the file that is still in place; a newer one would make
    // later checks believe the update had been installed.
    EXPECT_EQ (s.state().catalogVersion, "old");
}

TEST (CatalogUpdater, InstallWaitsWhileAnotherPluginHoldsTheLock)
{
    UpdaterSandbox s;
    s.state().initialise();
    s.serve (s.fx.bigGz, "new");

    // Takes the same lock file that a second plug-in would use during its own update.
    auto otherPlugin = std::make_unique<deze::ScopedFileLock> (s.cache().getChildFile ("catalog.lock"));
    ASSERT_TRUE (otherPlugin->isLocked());

    std::promise<deze::test::UpdateResult> done;
    s.state().startCatalogUpdate (false,
                                  [&done] (bool ok, const juce::String& message) {
                                      done.set_value ({ok, message});
                                  });
    // Waits up to 30 s (3000 times 10 ms) for the version request, then 400 ms more, in which an
    // update that ignored the lock would ask for the archive. The zero count shows that the lock
    // is needed before the download, not just before the swap.
    for (int i = 0; i < 3000 && s.service.requestCount ("/catalog_version.json") == 0; ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    std::this_thread::sleep_for (std::chrono::milliseconds (400));
    EXPECT_TRUE (s.state().updating.load());
    EXPECT_EQ (s.service.requestCount ("/catalog.db.gz"), 0);

    // Releasing the lock is all that lets the waiting update go on; it is not started again.
    otherPlugin.reset();
    auto future = done.get_future();
    ASSERT_EQ (future.wait_for (scaledWait (std::chrono::seconds (60))), std::future_status::ready);
    s.joinUpdateThread();
    EXPECT_TRUE (future.get().ok);
    EXPECT_EQ (s.service.requestCount ("/catalog.db.gz"), 1);
}

TEST (CatalogUpdater, AddressesAndRedirectsThatMayBeFollowed)
{
    struct Case
    {
        const char* from;
        const char* to;
        bool allowed;
    };
    // Two rules decide: https may go only to https, and plain http is accepted only towards this
    // machine. The host must be compared as a whole: one case merely begins with the loopback
    // address, and another puts it in the user part before the last @, so a comparison of prefixes
    // would let both through.
    const std::vector<Case> cases{
        {"https://a.example/x", "https://b.example/y", true},
        {"https://a.example/x", "http://a.example/y", false}, // never down to plain http
        {"https://a.example/x", "http://127.0.0.1:80/y", false},
        {"http://127.0.0.1:9/x", "http://localhost:9/y", true},
        {"http://127.0.0.1:9/x", "https://b.example/y", true},
        {"http://127.0.0.1:9/x", "http://192.0.2.1/y", false}, // plain http only to this machine
        {"http://127.0.0.1:9/x", "http://127.0.0.1.evil.example/y", false},
        {"http://127.0.0.1:9/x", "http://user@127.0.0.1@evil.example/y", false},
        {"https://a.example/x", "file:///etc/passwd", false},
        {"https://a.example/x", "ftp://a.example/y", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ (deze::isPermittedCatalogRedirect (c.from, c.to), c.allowed) << c.from << " -> " << c.to;

    // A target with a leading slash replaces the whole path and drops the query. A bare name
    // replaces the last part of the path, and one starting with two slashes keeps only the scheme.
    EXPECT_EQ (deze::resolveRedirect ("http://127.0.0.1:9/a/b.json?q=1", "/c.gz"), "http://127.0.0.1:9/c.gz");
    EXPECT_EQ (deze::resolveRedirect ("http://127.0.0.1:9/a/b.json", "c.gz"), "http://127.0.0.1:9/a/c.gz");
    EXPECT_EQ (deze::resolveRedirect ("https://a.example/a", "//b.example/c"), "https://b.example/c");
}

TEST (CatalogUpdater, EndpointComesFromTheSuiteSettings)
{
    deze::test::SandboxedSuite s;
    s.state->initialise();
    EXPECT_EQ (s.state->getCatalogEndpoint(), "https://catalog.dezeaudio.com");
    // Written after initialise, so the getter must take the address from the settings file as it
    // is now. The trailing slash is handed back unchanged.
    s.settingsFile().replaceWithText ("{\"samplesDirectory\": \"\", \"catalogEndpoint\": \"http://127.0.0.1:8080/\"}");
    EXPECT_EQ (s.state->getCatalogEndpoint(), "http://127.0.0.1:8080/");
}
