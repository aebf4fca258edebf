#include "suite/state/CatalogUpdateRules.h"
#include "tests/sampler/library/SamplerTestUtil.h"
#include "tests/suite/state/CatalogUpdaterTestUtil.h"

#include <functional>
#include <vector>

using deze::test::bytesOf;
using deze::test::scaledWait;
using deze::test::UpdaterSandbox;
using deze::tools::ServedFault;

namespace
{
constexpr const char* partName = "catalog_sampler.db.gz.part";
constexpr const char* tmpName = "catalog_sampler.db.tmp";

/** A catalog service sandbox whose state is a "Deze Sampler" one. */
struct SamplerUpdaterSandbox : UpdaterSandbox
{
    explicit SamplerUpdaterSandbox (bool autoUpdate = true)
        : UpdaterSandbox (autoUpdate)
    {
        suite.reset (deze::SuiteProfile::sampler());
    }

    /** The update's staging files and the previous catalog that are still there, apart
        from `ignored`.
    */
    juce::StringArray leftovers (const juce::String& ignored = {}) const
    {
        juce::StringArray names;
        for (auto name : {partName, tmpName, "catalog.db.old"})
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
} // namespace

TEST (SamplerCatalogUpdater, FreshInstallShowsItsTextsInOrderAndCountsTheNewCatalog)
{
    SamplerUpdaterSandbox s;
    s.state().initialise();

    auto document = s.serve (s.fx.bigGz, "2026.12.15");
    document.soundCount = 5120;
    document.packCount = 77;
    s.service.setVersionDocument (document.toJson());

    // A slow answer and a trickling archive, so every stage can be watched from here.
    ServedFault slowDocument;
    slowDocument.delayMs = 300;
    s.service.setFault ("/catalog_version.json", slowDocument);
    ServedFault slowArchive;
    slowArchive.delayMs = 300;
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
        // Each text goes up before its bar: a download text can be read for an instant beside
        // the bar of the check, which is not a download figure.
        const auto progress = s.state().updateProgress.load();
        const auto text = s.state().getUpdateStatus();
        if (texts.isEmpty() || texts[texts.size() - 1] != text)
            texts.add (text);
        if (text.startsWith ("Checking"))
            checkingProgress.push_back (progress);
        else if (text.startsWith ("Downloading") && progress > 0.0f)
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
    EXPECT_FALSE (s.state().updating.load());

    const auto mb = juce::String (static_cast<juce::int64> (s.fx.bigGz.size()) / 1048576);
    EXPECT_EQ (texts.joinIntoString (" | "),
               "Checking shared catalog version... | Downloading shared catalog (" + mb + " MB)... | Catalog ready");
    ASSERT_FALSE (checkingProgress.empty());
    for (const auto p : checkingProgress)
        EXPECT_EQ (p, 0.0f);
    ASSERT_FALSE (downloadProgress.empty());
    EXPECT_EQ (downloadProgress.front(), 0.05f);
    deze::test::expectRisingDownloadProgress (downloadProgress);

    // The served database, open and counted: the whole catalog's figure from the document,
    // the tonal one-shots from the catalog itself (its sampler counts are too few to trust).
    EXPECT_TRUE (bytesOf (s.db()) == bytesOf (s.fx.bigDb));
    EXPECT_TRUE (s.leftovers().isEmpty()) << s.leftovers().joinIntoString (", ");
    std::lock_guard<std::mutex> lock (s.state().catalogMutex);
    ASSERT_NE (s.state().catalogDb, nullptr);
    EXPECT_EQ (s.state().catalogVersion, "2026.12.15");
    EXPECT_EQ (s.state().catalogSoundCount, 5120);
    EXPECT_FALSE (s.state().samplerCountsFromPacks);
    EXPECT_TRUE (s.state().hasSamplerPackCounts);
    EXPECT_GT (s.state().tonalOneShotCount, 1);
    EXPECT_NE (s.state().tonalOneShotCount, 39440);
}

// The download text states whole MiB of the stated size (39 when none is stated) and the
// progress runs against it. The archive here unpacks to something that is not a catalog, so
// the last download figures stay to be read.
TEST (SamplerCatalogUpdater, StatedArchiveSizeDrivesTheTextAndTheProgress)
{
    // Half of a stated 150 MiB is 0.375 of the bar.
    EXPECT_FLOAT_EQ (deze::CatalogUpdateRules::downloadProgress (157286400 / 2, 157286400), 0.375f);

    const auto archive = deze::tools::gzipBytes (std::string (11 << 20, 's'));
    struct Case
    {
        std::int64_t stated;
        const char* text;
        juce::int64 progressBase;
    };
    const Case cases[] = {
        {0, "Downloading shared catalog (39 MB)...", 40894464},
        {157286400, "Downloading shared catalog (150 MB)...", 157286400},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.stated);
        SamplerUpdaterSandbox s;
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
        EXPECT_TRUE (s.leftovers().isEmpty()) << s.leftovers().joinIntoString (", ");
    }
}

TEST (SamplerCatalogUpdater, LocalCatalogWithoutVersionFileIsUpToDateUnlessForced)
{
    for (const bool force : {false, true})
    {
        SCOPED_TRACE (force ? "forced" : "not forced");
        SamplerUpdaterSandbox s;
        deze::test::touchFile (s.db(), 2 << 20);
        s.state().initialise();
        s.serve (s.fx.bigGz, "2026.12.15");

        const auto outcome = s.runCounted (force);
        EXPECT_EQ (outcome.calls, 1);
        EXPECT_TRUE (outcome.ok) << outcome.message;
        EXPECT_EQ (outcome.message, force ? "Catalog ready" : "Catalog is already up to date");
        EXPECT_EQ (s.service.requestCount ("/catalog.db.gz"), force ? 1 : 0);
        EXPECT_EQ (s.db().getSize(), force ? s.fx.bigDb.getSize() : juce::int64 (2 << 20));
        EXPECT_EQ (deze::JsonFile::readObject (s.lastCheckFile()).getProperty ("version", {}).toString(), "2026.12.15");
    }
}

TEST (SamplerCatalogUpdater, SecondStartIsRefusedAndChangesNothing)
{
    SamplerUpdaterSandbox s;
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
    EXPECT_TRUE (s.state().updating.load());
    EXPECT_EQ (s.state().getUpdateStatus(), "Checking shared catalog version...");

    s.waitIdle();
    EXPECT_EQ (firstCalls.load(), 1);
    EXPECT_EQ (s.state().getUpdateStatus(), "Catalog ready");
    EXPECT_EQ (s.service.requestCount ("/catalog_version.json"), 1);
    EXPECT_EQ (s.service.requestCount ("/catalog.db.gz"), 1);
}

TEST (SamplerCatalogUpdater, FailuresKeepThePreviousCatalogOpen)
{
    const auto& fx = deze::test::UpdaterFixtures::get();

    // A valid catalog one byte short of 10 MiB: refused on its size alone.
    juce::TemporaryFile exact (".db"), short_ (".db");
    deze::test::catalogOfExactSize (fx.tinyDb, exact.getFile(), 10485760);
    {
        juce::FileInputStream in (exact.getFile());
        juce::FileOutputStream out (short_.getFile());
        out.writeFromInputStream (in, 10485759);
    }
    ASSERT_EQ (short_.getFile().getSize(), 10485759);
    const auto shortGz = deze::test::gzipOf (short_.getFile());

    struct Case
    {
        const char* name;
        std::function<void (SamplerUpdaterSandbox&)> setUp;
        const char* text;
        const char* blocker = ""; // a file the case puts in the update's way
    };
    const auto serveNew = [] (SamplerUpdaterSandbox& s) { s.serve (s.fx.bigGz, "new"); };
    ServedFault notFound, cut;
    notFound.status = 404;
    cut.truncateTo = static_cast<std::int64_t> (fx.bigGz.size()) - 4096;

    const std::vector<Case> cases{
        {"version document unreachable",
         [serveNew] (SamplerUpdaterSandbox& s)
         {
             serveNew (s);
             s.service.stop();
         },
         "Could not check remote catalog version"},
        {"version document is not an object",
         [serveNew] (SamplerUpdaterSandbox& s)
         {
             serveNew (s);
             s.service.setVersionDocument ("[\"new\"]");
         },
         "Invalid remote catalog metadata"},
        {"archive answers 404",
         [serveNew, notFound] (SamplerUpdaterSandbox& s)
         {
             serveNew (s);
             s.service.setFault ("/catalog.db.gz", notFound);
         },
         "Failed to download catalog archive"},
        {"part file not writable",
         [serveNew] (SamplerUpdaterSandbox& s)
         {
             serveNew (s);
             deze::test::touchFile (s.cache().getChildFile (partName).getChildFile ("keep"));
         },
         "Failed to write temp archive", partName},
        {"unpacked database not writable",
         [serveNew] (SamplerUpdaterSandbox& s)
         {
             serveNew (s);
             deze::test::touchFile (s.cache().getChildFile (tmpName).getChildFile ("keep"));
         },
         "Failed to decompress database", tmpName},
        {"gzip stream cut short",
         [serveNew, cut] (SamplerUpdaterSandbox& s)
         {
             serveNew (s);
             s.service.setFault ("/catalog.db.gz", cut);
         },
         "Decompressed database invalid"},
        {"database of 10485759 bytes", [shortGz] (SamplerUpdaterSandbox& s) { s.serve (shortGz, "new"); },
         "Decompressed database invalid"},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        SamplerUpdaterSandbox s;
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

TEST (SamplerCatalogUpdater, TeardownDuringAStalledDownloadReturnsAndCallsNothing)
{
    SamplerUpdaterSandbox s;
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

    s.suite.state.reset(); // the teardown: cancels the transfer and joins the thread

    // The client went away during the 30 s stall rather than after it.
    EXPECT_EQ (s.waitForStallCutShort(), 1);
    EXPECT_FALSE (called.load());
    EXPECT_TRUE (s.leftovers().isEmpty()) << s.leftovers().joinIntoString (", ");
    EXPECT_TRUE (bytesOf (s.db()) == dbBefore);
}

TEST (SamplerCatalogUpdater, EditorOpenCheckByCatalogSizeSettingAndLastCheck)
{
    const auto now = juce::Time::currentTimeMillis();
    struct Case
    {
        const char* name;
        juce::int64 catalogBytes; // 0: no catalog file
        bool autoUpdate;
        const char* lastCheck; // contents of "last_catalog_check.json", nullptr: none
        bool started;
    };
    const auto anHourAgo = "{\"lastCheckedMs\": " + juce::String (now - 3600000) + "}";
    const Case cases[] = {
        {"no catalog, updates off", 0, false, anHourAgo.toRawUTF8(), true},
        {"catalog of exactly 1 MiB, updates off", 1048576, false, anHourAgo.toRawUTF8(), true},
        {"larger catalog, updates off", 1048577, false, "{\"lastCheckedMs\": 0}", false},
        {"larger catalog, checked an hour ago", 1048577, true, anHourAgo.toRawUTF8(), false},
        {"larger catalog, check of time 0", 1048577, true, "{\"lastCheckedMs\": 0}", true},
        {"larger catalog, unreadable last check", 1048577, true, "{\"lastCheckedMs\": ", true},
        {"larger catalog, never checked", 1048577, true, nullptr, true},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        SamplerUpdaterSandbox s (c.autoUpdate);
        if (c.catalogBytes > 0)
            deze::test::touchFile (s.db(), static_cast<int> (c.catalogBytes));
        s.cache().createDirectory();
        s.versionFile().replaceWithText ("{\"version\": \"v1\"}");
        if (c.lastCheck != nullptr)
            s.lastCheckFile().replaceWithText (c.lastCheck);
        const auto checkBefore = s.lastCheckFile().loadFileAsString();
        s.serve (s.fx.tinyGz, "v1");

        s.state().initialise();
        EXPECT_EQ (s.state().isCatalogCheckDue(), c.lastCheck == nullptr || juce::String (c.lastCheck) != anHourAgo);
        s.state().checkCatalogOnEditorOpen();
        s.waitIdle();

        EXPECT_EQ (s.service.requestCount ("/catalog_version.json"), c.started ? 1 : 0);
        EXPECT_EQ (s.lastCheckFile().loadFileAsString() != checkBefore, c.started);
        EXPECT_EQ (s.state().getUpdateStatus().isNotEmpty(), c.started);
    }
}
