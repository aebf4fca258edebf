#include "suite/state/CatalogArchive.h"
#include "suite/state/CatalogUpdateRules.h"
#include "tests/suite/state/CatalogUpdaterTestUtil.h"

#include <functional>
#include <vector>

using deze::test::bytesOf;
using deze::test::catalogOfExactSize;
using deze::test::scaledWait;
using deze::test::UpdaterSandbox;
using deze::tools::ServedFault;

namespace
{
constexpr const char* partName = "catalog_zevir.db.gz.part";
constexpr const char* tmpName = "catalog_zevir.db.tmp";

/** A catalog service sandbox whose state is a "Deze Zevir" one. */
struct ZevirUpdaterSandbox : UpdaterSandbox
{
    ZevirUpdaterSandbox() { suite.reset (deze::SuiteProfile::zevir()); }

    /** The update's staging files (both products' names) and the previous catalog that are
        still there, apart from `ignored`.
    */
    juce::StringArray leftovers (const juce::String& ignored = {}) const
    {
        juce::StringArray names;
        for (auto name : {partName, tmpName, "catalog.db.gz.part", "catalog.db.tmp", "catalog.db.old"})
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

bool passesQuickCheck (const juce::File& file)
{
    return deze::isUsableCatalogFile (file, [] { return false; });
}
} // namespace

TEST (ZevirCatalogUpdater, FreshInstallShowsItsStagesAndInstallsTheServedCatalog)
{
    ZevirUpdaterSandbox s;
    s.state().initialise();

    // The document as a service might format it: a byte-order mark and lone line feeds.
    auto document = s.serve (s.fx.bigGz, "2026.12.15");
    document.soundCount = 5120;
    document.packCount = 77;
    const std::string documentText = "{\n  \"version\": \"2026.12.15\",\n  \"archiveUrl\": \"" + document.archiveUrl +
                                     "\",\n  \"archiveBytes\": " + std::to_string (document.archiveBytes) +
                                     ",\n  \"soundCount\": 5120,\n  \"packCount\": 77\n}\n";
    s.service.setVersionDocument ("\xEF\xBB\xBF" + documentText);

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
    std::vector<float> checkingProgress, downloadProgress;
    const auto deadline = std::chrono::steady_clock::now() + scaledWait (std::chrono::seconds (60));
    while (future.wait_for (std::chrono::milliseconds (1)) != std::future_status::ready &&
           std::chrono::steady_clock::now() < deadline)
    {
        // The bar before the text: the updater puts its final text up before the full bar.
        const auto progress = s.state().updateProgress.load();
        const auto text = s.state().getUpdateStatus();
        if (texts.isEmpty() || texts[texts.size() - 1] != text)
            texts.add (text);
        if (text.startsWith ("Checking"))
            checkingProgress.push_back (progress);
        else if (text.startsWith ("Downloading"))
            downloadProgress.push_back (progress);
    }
    ASSERT_EQ (future.wait_for (std::chrono::seconds (0)), std::future_status::ready);
    const auto result = future.get();
    s.joinUpdateThread();
    if (texts[texts.size() - 1] != s.state().getUpdateStatus())
        texts.add (s.state().getUpdateStatus());

    ASSERT_TRUE (result.ok) << result.message;
    EXPECT_EQ (result.message, "Catalog ready");
    EXPECT_EQ (s.state().getUpdateStatus(), "Catalog ready");
    EXPECT_EQ (s.state().updateProgress.load(), 1.0f);
    EXPECT_FALSE (s.state().updating.load());

    // Checking, downloading with the stated size in whole MiB, then ready: no stage between.
    const auto mb = juce::String (static_cast<juce::int64> (s.fx.bigGz.size()) / 1048576);
    EXPECT_EQ (texts.joinIntoString (" | "),
               "Checking for catalog updates... | Downloading catalog cache (" + mb + " MB)... | Catalog ready");
    for (const auto p : checkingProgress)
        EXPECT_EQ (p, 0.0f);
    ASSERT_FALSE (downloadProgress.empty());
    deze::test::expectRisingDownloadProgress (downloadProgress);
    EXPECT_GT (downloadProgress.back(), 0.5f);

    // The served database, open and counted; the counts of the whole catalog are the
    // document's, the ambience counts the catalog's own.
    EXPECT_TRUE (bytesOf (s.db()) == bytesOf (s.fx.bigDb));
    {
        std::lock_guard<std::mutex> lock (s.state().catalogMutex);
        ASSERT_NE (s.state().catalogDb, nullptr);
        EXPECT_EQ (s.state().catalogVersion, "2026.12.15");
        EXPECT_EQ (s.state().catalogSoundCount, 5120);
        EXPECT_EQ (s.state().catalogPackCount, 77);
        EXPECT_TRUE (s.state().zevirCountsFromPacks);
        EXPECT_GT (s.state().zevirCount, 0);
    }

    // The document's text with CR LF line breaks and no byte-order mark.
    juce::MemoryBlock expected;
    expected.append (juce::String (documentText).replace ("\n", "\r\n").toRawUTF8(),
                     juce::String (documentText).replace ("\n", "\r\n").getNumBytesAsUTF8());
    EXPECT_TRUE (bytesOf (s.versionFile()) == expected) << s.versionFile().loadFileAsString();
    EXPECT_TRUE (s.leftovers().isEmpty()) << s.leftovers().joinIntoString (", ");

    EXPECT_EQ (deze::JsonFile::readObject (s.lastCheckFile()).getProperty ("version", {}).toString(), "2026.12.15");
}

// The download text states whole MiB of the stated size (39 when none is stated) and the
// progress runs against it; the unpacking changes neither. The archive here unpacks to
// something that is not a catalog, so the last download figures stay to be read.
TEST (ZevirCatalogUpdater, StatedArchiveSizeDrivesTheTextAndTheProgress)
{
    const auto archive = deze::tools::gzipBytes (std::string (11 << 20, 'z'));
    ASSERT_LT (archive.size(), 500000u);

    struct Case
    {
        std::int64_t stated;
        const char* text;
        juce::int64 progressBase;
    };
    const Case cases[] = {
        {0, "Downloading catalog cache (39 MB)...", 40894464},
        {500000, "Downloading catalog cache (0 MB)...", 500000},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.stated);
        ZevirUpdaterSandbox s;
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
        EXPECT_FLOAT_EQ (
            s.state().updateProgress.load(),
            deze::CatalogUpdateRules::downloadProgress (static_cast<juce::int64> (archive.size()), c.progressBase));
    }
}

TEST (ZevirCatalogUpdater, LocalCatalogSizeAndVersionFileDecideWhetherToDownload)
{
    struct Case
    {
        const char* name;
        int catalogBytes;
        bool versionFile; // holding the remote version
        bool force;
        bool downloads;
    };
    const Case cases[] = {
        {"2 MiB catalog, no version file", 2 << 20, false, false, false},
        {"2 MiB catalog, no version file, forced", 2 << 20, false, true, true},
        {"catalog of exactly 1 MiB, current", 1048576, true, false, false},
        {"catalog one byte under 1 MiB, current", 1048575, true, false, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ZevirUpdaterSandbox s;
        deze::test::touchFile (s.db(), c.catalogBytes);
        if (c.versionFile)
            s.versionFile().replaceWithText ("{\"version\": \"2026.12.15\"}");
        s.state().initialise();
        s.serve (s.fx.bigGz, "2026.12.15");

        const auto outcome = s.runCounted (c.force);
        EXPECT_EQ (outcome.calls, 1);
        EXPECT_TRUE (outcome.ok) << outcome.message;
        EXPECT_EQ (outcome.message, c.downloads ? "Catalog ready" : "Catalog is already up to date");
        EXPECT_EQ (s.service.requestCount ("/catalog.db.gz"), c.downloads ? 1 : 0);
        EXPECT_EQ (s.state().updateProgress.load(), c.downloads ? 1.0f : 0.0f);
        EXPECT_EQ (s.db().getSize(), c.downloads ? s.fx.bigDb.getSize() : c.catalogBytes);

        // The check is recorded with the remote version either way.
        EXPECT_EQ (deze::JsonFile::readObject (s.lastCheckFile()).getProperty ("version", {}).toString(), "2026.12.15");
    }
}

TEST (ZevirCatalogUpdater, StartsAreRefusedWhileOneRunsAndDuringTeardown)
{
    ZevirUpdaterSandbox s;
    s.state().initialise();
    s.serve (s.fx.bigGz, "v2");
    ServedFault slow;
    slow.delayMs = 400;
    s.service.setFault ("/catalog_version.json", slow);

    std::atomic<int> firstCalls{0};
    s.state().startCatalogUpdate (false, [&firstCalls] (bool, const juce::String&) { ++firstCalls; });

    bool called = false, secondOk = true;
    juce::String secondMessage;
    s.state().startCatalogUpdate (true,
                                  [&] (bool ok, const juce::String& message)
                                  {
                                      called = true;
                                      secondOk = ok;
                                      secondMessage = message;
                                  });
    EXPECT_TRUE (called); // at once, on this thread
    EXPECT_FALSE (secondOk);
    EXPECT_EQ (secondMessage, "Update already in progress");

    s.state().startCatalogUpdate (true, nullptr); // without a callback: nothing at all
    EXPECT_TRUE (s.state().updating.load());
    EXPECT_EQ (s.state().getUpdateStatus(), "Checking for catalog updates...");

    s.waitIdle();
    EXPECT_EQ (firstCalls.load(), 1);
    EXPECT_EQ (s.state().getUpdateStatus(), "Catalog ready");
    EXPECT_EQ (s.service.requestCount ("/catalog_version.json"), 1);
    EXPECT_EQ (s.service.requestCount ("/catalog.db.gz"), 1);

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
    EXPECT_FALSE (s.state().updating.load());
    EXPECT_EQ (s.state().getUpdateStatus(), "Catalog ready");
    EXPECT_EQ (s.service.requestCount ("/catalog_version.json"), 1);
}

TEST (ZevirCatalogUpdater, FailuresKeepThePreviousCatalogOpen)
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

    struct Case
    {
        const char* name;
        std::function<void (ZevirUpdaterSandbox&)> setUp;
        const char* text;
        const char* blocker = ""; // a file the case puts in the update's way
    };
    const auto serveNew = [] (ZevirUpdaterSandbox& s) { s.serve (s.fx.bigGz, "new"); };
    const auto archiveFault = [] (ServedFault f)
    {
        return [f] (ZevirUpdaterSandbox& s)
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
         [] (ZevirUpdaterSandbox& s)
         {
             s.serve (s.fx.bigGz, "new");
             s.service.stop();
         },
         "Could not check remote version"},
        {"version document is not an object",
         [] (ZevirUpdaterSandbox& s)
         {
             s.serve (s.fx.bigGz, "new");
             s.service.setVersionDocument ("\"new\"");
         },
         "Invalid remote catalog metadata"},
        {"archive answers 404", archiveFault (notFound), "Failed to download catalog archive"},
        {"archive address is plain http elsewhere",
         [] (ZevirUpdaterSandbox& s)
         {
             auto document = s.serve (s.fx.bigGz, "new");
             document.archiveUrl = "http://192.0.2.1/catalog.db.gz";
             s.service.setVersionDocument (document.toJson());
         },
         "Failed to download catalog archive"},
        {"part file not writable",
         [serveNew] (ZevirUpdaterSandbox& s)
         {
             serveNew (s);
             deze::test::touchFile (s.cache().getChildFile (partName).getChildFile ("keep"));
         },
         "Failed to write temp archive", partName},
        {"unpacked database not writable",
         [serveNew] (ZevirUpdaterSandbox& s)
         {
             serveNew (s);
             deze::test::touchFile (s.cache().getChildFile (tmpName).getChildFile ("keep"));
         },
         "Failed to decompress database", tmpName},
        {"connection dropped during the archive", archiveFault (dropped), "Failed to download catalog archive"},
        {"gzip stream cut short", archiveFault (cut), "Failed to download catalog archive"},
        {"archive more than twice the stated size",
         [bigSize] (ZevirUpdaterSandbox& s) { s.serve (s.fx.bigGz, "new", bigSize / 2 - 1); },
         "Failed to download catalog archive"},
        {"archive under 1 MiB of a catalog under 10 MiB", [] (ZevirUpdaterSandbox& s) { s.serve (s.fx.tinyGz, "new"); },
         "Decompressed database invalid"},
        {"database of 10,485,759 bytes", [shortGz] (ZevirUpdaterSandbox& s) { s.serve (shortGz, "new"); },
         "Decompressed database invalid"},
        {"rename of the previous catalog fails",
         [serveNew] (ZevirUpdaterSandbox& s)
         {
             serveNew (s);
             deze::test::touchFile (s.cache().getChildFile ("catalog.db.old").getChildFile ("keep"));
         },
         "Failed to install catalog database", "catalog.db.old"},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ZevirUpdaterSandbox s;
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
        std::lock_guard<std::mutex> lock (s.state().catalogMutex);
        EXPECT_NE (s.state().catalogDb, nullptr);
        EXPECT_EQ (s.state().catalogVersion, "old");
    }
}

TEST (ZevirCatalogUpdater, DatabaseOfExactlyTenMebibytesInstallsFromASmallArchive)
{
    ZevirUpdaterSandbox s;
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
    std::lock_guard<std::mutex> lock (s.state().catalogMutex);
    EXPECT_NE (s.state().catalogDb, nullptr);
    EXPECT_EQ (s.state().catalogVersion, "new");
}

TEST (ZevirCatalogUpdater, TeardownDuringAStalledDownloadEndsQuietlyAndDeletesThePartFile)
{
    ZevirUpdaterSandbox s;
    s.installOld ("old");
    s.state().initialise();
    s.serve (s.fx.bigGz, "new");

    s.stallArchive();
    const auto dbBefore = bytesOf (s.db());

    std::atomic<bool> called{false};
    s.state().startCatalogUpdate (false, [&called] (bool, const juce::String&) { called = true; });
    const auto partFile = s.cache().getChildFile (partName);
    s.waitForStalledDownload (partFile);
    ASSERT_EQ (s.service.bytesSent ("/catalog.db.gz"), 1 << 20);
    ASSERT_TRUE (partFile.existsAsFile());

    s.suite.state.reset(); // the teardown: cancels the transfer and joins the thread

    // The client went away during the stall rather than after it.
    EXPECT_EQ (s.waitForStallCutShort(), 1);

    EXPECT_FALSE (called.load());
    EXPECT_FALSE (partFile.exists());
    EXPECT_TRUE (s.leftovers().isEmpty()) << s.leftovers().joinIntoString (", ");
    EXPECT_TRUE (bytesOf (s.db()) == dbBefore);
}

TEST (ZevirCatalogUpdater, StaleFilesOfItsOwnGoAndAnotherProductsStay)
{
    ZevirUpdaterSandbox s;
    s.installOld ("v1");
    s.state().initialise();
    s.serve (s.fx.bigGz, "v1");
    for (auto name : {partName, tmpName, "catalog.db.gz.part"})
        deze::test::touchFile (s.cache().getChildFile (name), 4096);

    const auto outcome = s.runCounted (false);
    EXPECT_EQ (outcome.message, "Catalog is already up to date");
    EXPECT_EQ (s.leftovers(), juce::StringArray ("catalog.db.gz.part"));
}

// Two products' states in one process over one cache folder: the install lock orders their
// downloads and swaps, and the catalog left behind is one whole database.
TEST (ZevirCatalogUpdater, LoopsAndZevirUpdatingAtOnceLeaveOneIntactCatalog)
{
    UpdaterSandbox s; // "Deze Loops"
    deze::SuiteState zevir (deze::SuiteProfile::zevir(), deze::SuiteFolders::fromSystem());
    s.state().initialise();
    zevir.initialise();
    s.serve (s.fx.bigGz, "both");
    ServedFault slow;
    slow.bytesPerSecond = 16 << 20;
    s.service.setFault ("/catalog.db.gz", slow);

    std::promise<deze::test::UpdateResult> loopsDone, zevirDone;
    s.state().startCatalogUpdate (false,
                                  [&loopsDone] (bool ok, const juce::String& message) {
                                      loopsDone.set_value ({ok, message});
                                  });
    zevir.startCatalogUpdate (false,
                              [&zevirDone] (bool ok, const juce::String& message) {
                                  zevirDone.set_value ({ok, message});
                              });
    auto loopsFuture = loopsDone.get_future();
    auto zevirFuture = zevirDone.get_future();

    // While one downloads, the other waits for the lock, still checking; never do both
    // download at once.
    const auto downloading = [] (deze::SuiteState& state)
    { return state.getUpdateStatus().startsWith ("Downloading"); };
    bool bothDownloading = false, oneWaited = false;
    const auto deadline = std::chrono::steady_clock::now() + scaledWait (std::chrono::seconds (90));
    while ((s.state().updating.load() || zevir.updating.load()) && std::chrono::steady_clock::now() < deadline)
    {
        const bool loops = downloading (s.state()), ambience = downloading (zevir);
        bothDownloading = bothDownloading || (loops && ambience);
        oneWaited = oneWaited || (loops && zevir.getUpdateStatus().startsWith ("Checking")) ||
                    (ambience && s.state().getUpdateStatus().startsWith ("Checking"));
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    EXPECT_FALSE (bothDownloading);
    EXPECT_TRUE (oneWaited);

    ASSERT_EQ (loopsFuture.wait_for (scaledWait (std::chrono::seconds (90))), std::future_status::ready);
    ASSERT_EQ (zevirFuture.wait_for (scaledWait (std::chrono::seconds (90))), std::future_status::ready);
    s.joinUpdateThread();
    {
        std::lock_guard<std::mutex> lock (zevir.updateThreadMutex);
        if (zevir.updateThread.joinable())
            zevir.updateThread.join();
    }

    const auto loopsResult = loopsFuture.get();
    const auto zevirResult = zevirFuture.get();
    EXPECT_TRUE (loopsResult.ok) << loopsResult.message;
    EXPECT_TRUE (loopsResult.message.startsWith ("Catalog cache updated (")) << loopsResult.message;
    EXPECT_TRUE (zevirResult.ok) << zevirResult.message;
    EXPECT_EQ (zevirResult.message, "Catalog ready");
    EXPECT_EQ (s.service.requestCount ("/catalog.db.gz"), 2);

    EXPECT_TRUE (bytesOf (s.db()) == bytesOf (s.fx.bigDb));
    EXPECT_TRUE (passesQuickCheck (s.db()));
    for (auto name : {partName, tmpName, "catalog.db.gz.part", "catalog.db.tmp", "catalog.db.old"})
        EXPECT_FALSE (s.cache().getChildFile (name).exists()) << name;
    std::lock_guard<std::mutex> lock (zevir.catalogMutex);
    EXPECT_NE (zevir.catalogDb, nullptr);
    EXPECT_EQ (zevir.catalogVersion, "both");
}
