#include "suite/state/CatalogArchive.h"
#include "suite/state/CatalogUpdateRules.h"
#include "tests/drums/library/DrumTestUtil.h"

#include <functional>
#include <vector>

using deze::drums::drumCatalogStatus;
using deze::test::bytesOf;
using deze::test::catalogOfExactSize;
using deze::test::scaledWait;
using deze::test::touchFile;
using deze::test::UpdaterSandbox;
using deze::tools::ServedFault;

namespace
{
constexpr const char* partName = "catalog_kits.db.gz.part";
constexpr const char* tmpName = "catalog_kits.db.tmp";

/** A catalog service sandbox whose state is a "Deze Drums" one. */
struct DrumUpdaterSandbox : UpdaterSandbox
{
    explicit DrumUpdaterSandbox (bool autoUpdate = true)
        : UpdaterSandbox (autoUpdate)
    {
        suite.reset (deze::SuiteProfile::drums());
    }

    /** The update's staging files (of any product) and the previous catalog that are still
        there, apart from `ignored`.
    */
    juce::StringArray leftovers (const juce::String& ignored = {}) const
    {
        juce::StringArray names;
        for (auto name : {partName, tmpName, "catalog.db.gz.part", "catalog.db.tmp", "catalog_zevir.db.gz.part",
                          "catalog_zevir.db.tmp", "catalog.db.old"})
            if (ignored != name && cache().getChildFile (name).exists())
                names.add (name);
        return names;
    }

    struct Outcome
    {
        int calls = 0;
        bool ok = false;
        juce::String message;
    };

    /** Starts an update, waits for its thread to end and reports every callback it made. */
    Outcome runCounted (bool force)
    {
        auto outcome = std::make_shared<Outcome>();
        auto mutex = std::make_shared<std::mutex>();
        state().startCatalogUpdate (force,
                                    [outcome, mutex] (bool ok, const juce::String& message)
                                    {
                                        std::lock_guard<std::mutex> lock (*mutex);
                                        ++outcome->calls;
                                        outcome->ok = ok;
                                        outcome->message = message;
                                    });
        waitIdle();
        std::lock_guard<std::mutex> lock (*mutex);
        return *outcome;
    }
};

std::string gzipOf (const juce::File& file)
{
    std::string archive;
    EXPECT_TRUE (deze::tools::gzipFile (file.getFullPathName().toStdString(), archive));
    return archive;
}
} // namespace

TEST (DrumCatalogUpdater, FreshInstallShowsItsStagesAndInstallsTheServedCatalog)
{
    DrumUpdaterSandbox s;
    s.state().initialise();

    auto document = s.serve (s.fx.bigGz, "2026.12.15");
    const std::string documentText = "{\n  \"version\": \"2026.12.15\",\n  \"archiveUrl\": \"" + document.archiveUrl +
                                     "\",\n  \"archiveBytes\": " + std::to_string (document.archiveBytes) +
                                     ",\n  \"soundCount\": 5120,\n  \"packCount\": 77\n}\n";
    s.service.setVersionDocument (documentText);

    // A slow answer and a trickling archive, so every stage can be watched from here.
    ServedFault slowDocument;
    slowDocument.delayMs = 300;
    s.service.setFault ("/catalog_version.json", slowDocument);
    ServedFault slowArchive;
    slowArchive.bytesPerSecond = 8 << 20;
    s.service.setFault ("/catalog.db.gz", slowArchive);

    std::promise<deze::test::UpdateResult> done;
    s.state().startCatalogUpdate (false,
                                  [&done] (bool ok, const juce::String& message) {
                                      done.set_value ({ok, message});
                                  });
    auto future = done.get_future();

    juce::StringArray texts;
    std::vector<float> downloadProgress;
    bool openedWhileUpdating = false;
    const auto deadline = std::chrono::steady_clock::now() + scaledWait (std::chrono::seconds (60));
    while (future.wait_for (std::chrono::milliseconds (1)) != std::future_status::ready &&
           std::chrono::steady_clock::now() < deadline)
    {
        const auto progress = s.state().updateProgress.load();
        const auto status = drumCatalogStatus (s.state());
        // While the archive is still arriving there is no catalog, and the status must not
        // open one. (The text stays on "Downloading" through the install, so the new catalog
        // is legitimately open for a moment before "Catalog ready".)
        const bool stillDownloading = status.isUpdating && progress < 0.6f;
        openedWhileUpdating = openedWhileUpdating || (stillDownloading && status.isReady);
        if (texts.isEmpty() || texts[texts.size() - 1] != status.message)
            texts.add (status.message);
        if (status.message.startsWith ("Downloading"))
            downloadProgress.push_back (progress);
    }
    ASSERT_EQ (future.wait_for (std::chrono::seconds (0)), std::future_status::ready);
    const auto result = future.get();
    s.joinUpdateThread();
    if (texts[texts.size() - 1] != s.state().getUpdateStatus())
        texts.add (s.state().getUpdateStatus());

    ASSERT_TRUE (result.ok) << result.message;
    EXPECT_EQ (result.message, "Catalog ready");
    EXPECT_EQ (s.state().updateProgress.load(), 1.0f);
    EXPECT_FALSE (openedWhileUpdating);

    const auto mb = juce::String (static_cast<juce::int64> (s.fx.bigGz.size()) / 1048576);
    EXPECT_EQ (texts.joinIntoString (" | "),
               "Checking for catalog updates... | Downloading catalog cache (" + mb + " MB)... | Catalog ready");
    ASSERT_FALSE (downloadProgress.empty());
    deze::test::expectRisingDownloadProgress (downloadProgress);

    // The served database, open and counted: the whole catalog's figures are the document's,
    // the drum counts the catalog's own.
    EXPECT_TRUE (bytesOf (s.db()) == bytesOf (s.fx.bigDb));
    const auto status = drumCatalogStatus (s.state());
    EXPECT_TRUE (status.isReady);
    EXPECT_FALSE (status.isUpdating);
    EXPECT_EQ (status.version, "2026.12.15");
    EXPECT_EQ (status.soundCount, 5120);
    EXPECT_EQ (status.drumCount,
               deze::test::firstIntOf (s.db(), "SELECT SUM(drums_count) FROM packs WHERE drums_count > 0;"));
    EXPECT_EQ (status.packCount, status.drumPackCount);
    EXPECT_EQ (status.message, "Catalog ready");

    // The response text with CR LF line breaks; the check file holds the remote version; no
    // staging or old file is left.
    const auto crlf = juce::String (documentText).replace ("\n", "\r\n");
    juce::MemoryBlock expected (crlf.toRawUTF8(), crlf.getNumBytesAsUTF8());
    EXPECT_TRUE (bytesOf (s.versionFile()) == expected) << s.versionFile().loadFileAsString();
    EXPECT_EQ (deze::JsonFile::readObject (s.lastCheckFile()).getProperty ("version", {}).toString(), "2026.12.15");
    EXPECT_TRUE (s.leftovers().isEmpty()) << s.leftovers().joinIntoString (", ");
}

// The download text states whole MiB of the stated size (39 when none is stated) and the
// progress runs against it. The archive unpacks to something that is not a catalog, so the
// last download figures stay to be read.
TEST (DrumCatalogUpdater, StatedArchiveSizeDrivesTheTextAndTheProgress)
{
    const auto archive = deze::tools::gzipBytes (std::string (11 << 20, 'k'));
    ASSERT_LT (archive.size(), 500000u);

    struct Case
    {
        std::int64_t stated;
        const char* text;
        juce::int64 progressBase;
    };
    const Case cases[] = {
        {0, "Downloading catalog cache (39 MB)...", 40894464},
        {524288, "Downloading catalog cache (0 MB)...", 524288},
        {3145728, "Downloading catalog cache (3 MB)...", 3145728},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.stated);
        DrumUpdaterSandbox s;
        s.state().initialise();
        s.serve (archive, "v1", c.stated);
        ServedFault slow;
        slow.delayMs = 400;
        s.service.setFault ("/catalog.db.gz", slow);

        std::atomic<bool> finished{false};
        s.state().startCatalogUpdate (false, [&finished] (bool, const juce::String&) { finished = true; });
        juce::StringArray texts;
        while (!finished.load())
        {
            const auto text = s.state().getUpdateStatus();
            if (texts.isEmpty() || texts[texts.size() - 1] != text)
                texts.add (text);
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
        s.waitIdle();

        EXPECT_TRUE (texts.contains (c.text)) << texts.joinIntoString (" | ");
        EXPECT_EQ (s.state().getUpdateStatus(), "Decompressed database invalid");
        const double expected = std::min (0.7, 0.05 + 0.65 * (double) archive.size() / (double) c.progressBase);
        EXPECT_NEAR (s.state().updateProgress.load(), expected, 1.0e-6);
        EXPECT_TRUE (s.leftovers().isEmpty()) << s.leftovers().joinIntoString (", ");
    }

    // A download larger than announced holds the bar at 0.7.
    EXPECT_FLOAT_EQ (deze::CatalogUpdateRules::downloadProgress (3000000, 1000000), 0.7f);
}

TEST (DrumCatalogUpdater, LocalCatalogSizeAndVersionFileDecideWhetherToDownload)
{
    struct Case
    {
        const char* name;
        int catalogBytes;        // 0: no catalog
        const char* versionJson; // nullptr: no version file
        bool force;
        bool downloads;
    };
    const Case cases[] = {
        {"1 MiB catalog, same version", 1048576, "{\"version\": \"2026.12.15\"}", false, false},
        {"1 MiB catalog, no version file", 1048576, nullptr, false, false},
        {"1 MiB catalog, no version file, forced", 1048576, nullptr, true, true},
        {"catalog one byte under 1 MiB, same version", 1048575, "{\"version\": \"2026.12.15\"}", false, true},
        {"no catalog", 0, nullptr, false, true},
        {"other version", 2 << 20, "{\"version\": \"2026.12.01\"}", false, true},
        {"version file not an object", 2 << 20, "[\"2026.12.15\"]", false, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        DrumUpdaterSandbox s;
        if (c.catalogBytes > 0)
            touchFile (s.db(), c.catalogBytes);
        if (c.versionJson != nullptr)
        {
            s.cache().createDirectory();
            s.versionFile().replaceWithText (c.versionJson);
        }
        s.state().initialise();
        s.serve (s.fx.bigGz, "2026.12.15");

        const auto outcome = s.runCounted (c.force);
        EXPECT_EQ (outcome.calls, 1);
        EXPECT_TRUE (outcome.ok) << outcome.message;
        EXPECT_EQ (outcome.message, c.downloads ? "Catalog ready" : "Catalog is already up to date");
        EXPECT_EQ (s.service.requestCount ("/catalog.db.gz"), c.downloads ? 1 : 0);
        EXPECT_EQ (s.db().getSize(), c.downloads ? s.fx.bigDb.getSize() : c.catalogBytes);
        EXPECT_EQ (deze::JsonFile::readObject (s.lastCheckFile()).getProperty ("version", {}).toString(), "2026.12.15");
    }
}

TEST (DrumCatalogUpdater, ASecondStartIsRefusedOnTheCallersThread)
{
    DrumUpdaterSandbox s;
    s.state().initialise();
    s.serve (s.fx.bigGz, "v2");
    ServedFault slow;
    slow.delayMs = 400;
    s.service.setFault ("/catalog_version.json", slow);

    std::atomic<int> firstCalls{0};
    s.state().startCatalogUpdate (false, [&firstCalls] (bool, const juce::String&) { ++firstCalls; });

    const auto caller = std::this_thread::get_id();
    std::thread::id calledOn;
    bool secondOk = true;
    juce::String secondMessage;
    s.state().startCatalogUpdate (true,
                                  [&] (bool ok, const juce::String& message)
                                  {
                                      calledOn = std::this_thread::get_id();
                                      secondOk = ok;
                                      secondMessage = message;
                                  });
    EXPECT_EQ (calledOn, caller);
    EXPECT_FALSE (secondOk);
    EXPECT_EQ (secondMessage, "Update already in progress");
    EXPECT_EQ (s.state().getUpdateStatus(), "Checking for catalog updates..."); // the running one's

    s.waitIdle();
    EXPECT_EQ (firstCalls.load(), 1);
    EXPECT_EQ (s.state().getUpdateStatus(), "Catalog ready");
    EXPECT_EQ (s.service.requestCount ("/catalog_version.json"), 1);
}

TEST (DrumCatalogUpdater, EveryFailureKeepsThePreviousCatalogOpen)
{
    const auto& fx = deze::test::UpdaterFixtures::get();
    const auto bigSize = static_cast<std::int64_t> (fx.bigGz.size());

    // A valid catalog one byte short of 10 MiB: refused on its size alone.
    juce::TemporaryFile exact (".db"), short_ (".db");
    catalogOfExactSize (fx.tinyDb, exact.getFile(), 10485760);
    {
        juce::FileInputStream in (exact.getFile());
        juce::FileOutputStream out (short_.getFile());
        out.writeFromInputStream (in, 10485759);
    }
    ASSERT_EQ (short_.getFile().getSize(), 10485759);
    const auto shortGz = gzipOf (short_.getFile());

    // Over 10 MiB but not a catalog: the checks refuse it.
    const auto notACatalog = deze::tools::gzipBytes (std::string (11 << 20, 'x'));
    const auto noPacks = deze::test::archiveOfChangedCatalog (fx.bigDb, "DROP TABLE packs;");

    struct Case
    {
        const char* name;
        std::function<void (DrumUpdaterSandbox&)> setUp;
        const char* text;
        const char* blocker = ""; // a file the case puts in the update's way
    };
    const auto serveNew = [] (DrumUpdaterSandbox& s) { s.serve (s.fx.bigGz, "new"); };
    const auto archiveFault = [] (ServedFault f)
    {
        return [f] (DrumUpdaterSandbox& s)
        {
            s.serve (s.fx.bigGz, "new", 0);
            s.service.setFault ("/catalog.db.gz", f);
        };
    };
    ServedFault notFound, dropped, cut;
    notFound.status = 404;
    dropped.dropAfterBytes = 1 << 20;
    cut.truncateTo = bigSize - 4096;

    const std::vector<Case> cases{
        {"version document unreachable",
         [] (DrumUpdaterSandbox& s)
         {
             s.serve (s.fx.bigGz, "new");
             s.service.stop();
         },
         "Could not check remote version"},
        {"version document is not an object",
         [] (DrumUpdaterSandbox& s)
         {
             s.serve (s.fx.bigGz, "new");
             s.service.setVersionDocument ("[\"new\"]");
         },
         "Invalid remote catalog metadata"},
        {"archive answers 404", archiveFault (notFound), "Failed to download catalog archive"},
        {"archive address is plain http elsewhere",
         [] (DrumUpdaterSandbox& s)
         {
             auto document = s.serve (s.fx.bigGz, "new");
             document.archiveUrl = "http://192.0.2.1/catalog.db.gz";
             s.service.setVersionDocument (document.toJson());
         },
         "Failed to download catalog archive"},
        {"part file not writable",
         [serveNew] (DrumUpdaterSandbox& s)
         {
             serveNew (s);
             touchFile (s.cache().getChildFile (partName).getChildFile ("keep"));
         },
         "Failed to write temp archive", partName},
        {"unpacked database not writable",
         [serveNew] (DrumUpdaterSandbox& s)
         {
             serveNew (s);
             touchFile (s.cache().getChildFile (tmpName).getChildFile ("keep"));
         },
         "Failed to decompress database", tmpName},
        {"connection dropped during the archive", archiveFault (dropped), "Decompressed database invalid"},
        {"gzip stream cut short", archiveFault (cut), "Decompressed database invalid"},
        {"archive more than twice the stated size",
         [bigSize] (DrumUpdaterSandbox& s) { s.serve (s.fx.bigGz, "new", bigSize / 2 - 1); },
         "Decompressed database invalid"},
        {"database of 10,485,759 bytes", [shortGz] (DrumUpdaterSandbox& s) { s.serve (shortGz, "new"); },
         "Decompressed database invalid"},
        {"11 MiB that are no database", [notACatalog] (DrumUpdaterSandbox& s) { s.serve (notACatalog, "new"); },
         "Decompressed database invalid"},
        {"a catalog without packs", [noPacks] (DrumUpdaterSandbox& s) { s.serve (noPacks, "new"); },
         "Decompressed database invalid"},
        {"rename of the previous catalog fails",
         [serveNew] (DrumUpdaterSandbox& s)
         {
             serveNew (s);
             touchFile (s.cache().getChildFile ("catalog.db.old").getChildFile ("keep"));
         },
         "Failed to install catalog database", "catalog.db.old"},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        DrumUpdaterSandbox s;
        s.installOld ("old");
        s.state().initialise();
        const auto dbBefore = bytesOf (s.db());
        const auto versionBefore = s.versionFile().loadFileAsString();
        c.setUp (s);

        const auto outcome = s.runCounted (false);
        EXPECT_EQ (outcome.calls, 1);
        EXPECT_FALSE (outcome.ok);
        EXPECT_EQ (outcome.message, juce::String (c.text));
        EXPECT_EQ (s.state().getUpdateStatus(), juce::String (c.text));
        EXPECT_LE (s.state().updateProgress.load(), 0.7f);

        EXPECT_TRUE (bytesOf (s.db()) == dbBefore);
        EXPECT_EQ (s.versionFile().loadFileAsString(), versionBefore);
        EXPECT_TRUE (s.leftovers (c.blocker).isEmpty()) << s.leftovers (c.blocker).joinIntoString (", ");
        const auto status = drumCatalogStatus (s.state());
        EXPECT_TRUE (status.isReady);
        EXPECT_EQ (status.version, "old");
    }
}

TEST (DrumCatalogUpdater, DatabaseOfExactlyTenMebibytesInstalls)
{
    DrumUpdaterSandbox s;
    juce::TemporaryFile exact (".db");
    catalogOfExactSize (s.fx.tinyDb, exact.getFile(), 10485760);
    const auto archive = gzipOf (exact.getFile());
    ASSERT_LT (archive.size(), 1048576u); // no archive-size step stands in the way

    s.installOld ("old");
    s.state().initialise();
    s.serve (archive, "new");

    const auto outcome = s.runCounted (false);
    EXPECT_EQ (outcome.calls, 1);
    EXPECT_TRUE (outcome.ok) << outcome.message;
    EXPECT_EQ (outcome.message, "Catalog ready");
    EXPECT_TRUE (bytesOf (s.db()) == bytesOf (exact.getFile()));
    EXPECT_TRUE (s.leftovers().isEmpty()) << s.leftovers().joinIntoString (", ");
    EXPECT_EQ (drumCatalogStatus (s.state()).version, "new");
}

TEST (DrumCatalogUpdater, EditorOpenRules)
{
    const auto now = juce::Time::currentTimeMillis();
    struct Case
    {
        const char* name;
        juce::int64 catalogBytes; // 0: no catalog
        bool autoUpdate;
        const char* lastCheck; // the file's text ("<ms ago N>" is replaced); nullptr: no file
        juce::int64 msAgo;
        bool starts;
    };
    const Case cases[] = {
        {"no catalog, updates off", 0, false, "{\"lastCheckedMs\": <t>}", 0, true},
        {"1 MiB catalog, updates off", 1048576, false, "{\"lastCheckedMs\": <t>}", 0, true},
        {"larger catalog, updates off, long ago", 1048577, false, "{\"lastCheckedMs\": <t>}", 90000000, false},
        {"checked a minute short of a day ago", 1048577, true, "{\"lastCheckedMs\": <t>}", 86400000 - 60000, false},
        {"checked a day ago", 1048577, true, "{\"lastCheckedMs\": <t>}", 86400000, true},
        {"checked in the future", 1048577, true, "{\"lastCheckedMs\": <t>}", -3600000, false},
        {"lastCheckedMs 0", 1048577, true, "{\"lastCheckedMs\": 0}", 0, true},
        {"lastCheckedMs negative", 1048577, true, "{\"lastCheckedMs\": -5}", 0, true},
        {"no lastCheckedMs", 1048577, true, "{\"version\": \"v1\"}", 0, true},
        {"no check file", 1048577, true, nullptr, 0, true},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        DrumUpdaterSandbox s (c.autoUpdate);
        if (c.catalogBytes > 0)
            touchFile (s.db(), static_cast<int> (c.catalogBytes));
        s.cache().createDirectory();
        s.versionFile().replaceWithText ("{\"version\": \"v1\"}");
        if (c.lastCheck != nullptr)
            s.lastCheckFile().replaceWithText (
                juce::String (c.lastCheck).replace ("<t>", juce::String (now - c.msAgo)));
        const auto checkBefore = s.lastCheckFile().loadFileAsString();
        s.serve (s.fx.tinyGz, "v1");

        s.state().initialise();
        s.state().checkCatalogOnEditorOpen();
        s.waitIdle();

        EXPECT_EQ (s.service.requestCount ("/catalog_version.json"), c.starts ? 1 : 0);
        EXPECT_EQ (s.lastCheckFile().loadFileAsString() != checkBefore, c.starts);
        EXPECT_EQ (s.state().getUpdateStatus().isNotEmpty(), c.starts);
    }

    // The exact edge of a day, and a time stamp in the future.
    EXPECT_FALSE (deze::CatalogUpdateRules::isCheckDue (now - 86399999, now));
    EXPECT_TRUE (deze::CatalogUpdateRules::isCheckDue (now - 86400000, now));
    EXPECT_TRUE (deze::CatalogUpdateRules::isCheckDue (0, now));
    EXPECT_FALSE (deze::CatalogUpdateRules::isCheckDue (now + 1000, now));
}

TEST (DrumCatalogUpdater, TeardownDuringAStalledDownloadEndsQuietlyAndDeletesThePartFile)
{
    DrumUpdaterSandbox s;
    s.installOld ("old");
    s.state().initialise();
    s.serve (s.fx.bigGz, "new");

    s.stallArchive();
    const auto dbBefore = bytesOf (s.db());

    std::atomic<bool> called{false};
    s.state().startCatalogUpdate (false, [&called] (bool, const juce::String&) { called = true; });
    const auto partFile = s.cache().getChildFile (partName);
    s.waitForStalledDownload (partFile);
    ASSERT_TRUE (partFile.existsAsFile());

    const auto start = std::chrono::steady_clock::now();
    s.suite.state.reset(); // the teardown: cancels the transfer and joins the thread
    EXPECT_LT (std::chrono::steady_clock::now() - start, scaledWait (std::chrono::seconds (10)));

    EXPECT_EQ (s.waitForStallCutShort(), 1);
    EXPECT_FALSE (called.load());
    EXPECT_FALSE (partFile.exists());
    EXPECT_TRUE (s.leftovers().isEmpty()) << s.leftovers().joinIntoString (", ");
    EXPECT_TRUE (bytesOf (s.db()) == dbBefore);
}

// Drums and the loop player in one process over one cache folder: the install lock orders
// their downloads and swaps, each stages under its own names, and one whole catalog is left.
TEST (DrumCatalogUpdater, DrumsAndLoopsUpdatingAtOnceLeaveOneIntactCatalog)
{
    DrumUpdaterSandbox s;
    deze::SuiteState loops (deze::SuiteProfile::loops(), deze::SuiteFolders::fromSystem());
    s.state().initialise();
    loops.initialise();
    s.serve (s.fx.bigGz, "both");
    ServedFault slow;
    slow.bytesPerSecond = 16 << 20;
    s.service.setFault ("/catalog.db.gz", slow);

    std::promise<deze::test::UpdateResult> drumsDone, loopsDone;
    s.state().startCatalogUpdate (false,
                                  [&drumsDone] (bool ok, const juce::String& message) {
                                      drumsDone.set_value ({ok, message});
                                  });
    loops.startCatalogUpdate (false,
                              [&loopsDone] (bool ok, const juce::String& message) {
                                  loopsDone.set_value ({ok, message});
                              });
    auto drumsFuture = drumsDone.get_future();
    auto loopsFuture = loopsDone.get_future();

    const auto downloading = [] (deze::SuiteState& state)
    { return state.getUpdateStatus().startsWith ("Downloading"); };
    bool bothDownloading = false;
    const auto deadline = std::chrono::steady_clock::now() + scaledWait (std::chrono::seconds (90));
    while ((s.state().updating.load() || loops.updating.load()) && std::chrono::steady_clock::now() < deadline)
    {
        bothDownloading = bothDownloading || (downloading (s.state()) && downloading (loops));
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    EXPECT_FALSE (bothDownloading);

    ASSERT_EQ (drumsFuture.wait_for (scaledWait (std::chrono::seconds (90))), std::future_status::ready);
    ASSERT_EQ (loopsFuture.wait_for (scaledWait (std::chrono::seconds (90))), std::future_status::ready);
    s.joinUpdateThread();
    {
        std::lock_guard<std::mutex> lock (loops.updateThreadMutex);
        if (loops.updateThread.joinable())
            loops.updateThread.join();
    }

    EXPECT_EQ (drumsFuture.get().message, "Catalog ready");
    EXPECT_TRUE (loopsFuture.get().message.startsWith ("Catalog cache updated ("));
    EXPECT_TRUE (bytesOf (s.db()) == bytesOf (s.fx.bigDb));
    EXPECT_TRUE (deze::isUsableCatalogFile (s.db(), [] { return false; }));
    EXPECT_TRUE (s.leftovers().isEmpty()) << s.leftovers().joinIntoString (", ");
    EXPECT_TRUE (drumCatalogStatus (s.state()).isReady);
}
