// The catalog natives of the "Deze Zevir" page over a real state in a sandboxed home: real
// catalog files opened (or left alone) by the status, the catalog updater against the local
// catalog service on 127.0.0.1, the status answering while a search holds the catalog, and
// an update's answer dropped when the editor closes.

#include "ambience/editor/ZevirCatalogNatives.h"
#include "tests/ambience/editor/ZevirNativeCallSupport.h"
#include "tests/suite/state/CatalogUpdaterTestUtil.h"

#include <atomic>
#include <thread>

using namespace deze;
using namespace deze::test;

namespace
{
struct CatalogNatives
{
    SuiteState& state;
    ambience::ZevirCatalogStatusSource status{state};
    std::unique_ptr<juce::Component> editor = std::make_unique<juce::Component>();
    std::unique_ptr<platform::NativeDispatcher> dispatcher =
        std::make_unique<platform::NativeDispatcher> (ambience::withZevirCatalogNatives ({}, {state, status, *editor}));

    explicit CatalogNatives (SuiteState& s)
        : state (s)
    {
    }

    juce::var statusNow()
    {
        const auto call = startPageCall (*dispatcher, "getCatalogStatus");
        EXPECT_TRUE (call->answered) << "getCatalogStatus answers inside the call";
        return call->reply;
    }
};

/** A sandboxed state of "Deze Zevir" whose catalog updates go to a local service. */
struct ZevirUpdater : UpdaterSandbox
{
    ZevirUpdater() { suite.reset (SuiteProfile::zevir()); }
};

std::pair<int, int> packCountsOf (const juce::File& db)
{
    sqlite3* handle = nullptr;
    sqlite3_open_v2 (db.getFullPathName().toRawUTF8(), &handle, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* statement = nullptr;
    std::pair<int, int> counts{-1, -1};
    if (sqlite3_prepare_v2 (handle, "SELECT COUNT(*), SUM(zevir_count) FROM packs WHERE zevir_count > 0;", -1,
                            &statement, nullptr) == SQLITE_OK &&
        sqlite3_step (statement) == SQLITE_ROW)
        counts = {sqlite3_column_int (statement, 0), sqlite3_column_int (statement, 1)};
    sqlite3_finalize (statement);
    sqlite3_close_v2 (handle);
    return counts;
}
} // namespace

TEST (ZevirCatalogNatives, StatusOpensACatalogOverOneMiBOnItsFirstCall)
{
    ZevirUpdater s;
    s.state().initialise(); // no catalog yet: nothing opened at start-up
    CatalogNatives natives (s.state());

    const auto empty = natives.statusNow();
    EXPECT_EQ (keysOf (empty),
               juce::StringArray ({"isReady", "isUpdating", "soundCount", "zevirCount", "zevirPackCount", "packCount",
                                   "isV2Schema", "version", "progress", "message", "isFinal"}));
    EXPECT_EQ (empty["isReady"], juce::var (false));
    EXPECT_EQ (empty["isFinal"], juce::var (true)) << "read from the free catalog: there is none";
    EXPECT_EQ (empty["isUpdating"], juce::var (false));
    EXPECT_EQ ((int) empty["zevirCount"], 109764);
    EXPECT_TRUE (empty["progress"].isDouble());

    // Exactly 1 MiB is a leftover, not a catalog: it stays closed.
    s.cache().createDirectory();
    juce::MemoryBlock mebibyte (1048576, true);
    ASSERT_TRUE (s.db().replaceWithData (mebibyte.getData(), mebibyte.getSize()));
    EXPECT_EQ (natives.statusNow()["isReady"], juce::var (false));

    // A real catalog over 1 MiB put in place after start-up opens on the next call.
    ASSERT_GT (s.fx.tinyDb.getSize(), 1048576);
    ASSERT_TRUE (s.fx.tinyDb.copyFileTo (s.db()));
    s.versionFile().replaceWithText ("{\"version\": \"2026.12.01\", \"soundCount\": 2000, \"packCount\": 50}");
    const auto ready = natives.statusNow();
    const auto [zevirPacks, zevirSounds] = packCountsOf (s.db());
    ASSERT_GT (zevirSounds, 0);
    EXPECT_EQ (ready["isReady"], juce::var (true));
    EXPECT_EQ ((int) ready["soundCount"], 2000);
    EXPECT_EQ ((int) ready["packCount"], 50);
    EXPECT_EQ ((int) ready["zevirCount"], zevirSounds);
    EXPECT_EQ ((int) ready["zevirPackCount"], zevirPacks);
    EXPECT_EQ (ready["isV2Schema"], juce::var (true));
    EXPECT_EQ (ready["version"].toString(), "2026.12.01");
}

TEST (ZevirCatalogNatives, StatusAnswersAtOnceWhileASearchHoldsTheCatalog)
{
    ZevirUpdater s;
    s.installOld ("v7");
    s.state().initialise();
    CatalogNatives natives (s.state());

    // Before any status was built, a busy catalog gives the state's starting values.
    std::atomic<bool> holding{false}, release{false};
    std::thread search (
        [&]
        {
            std::lock_guard<std::mutex> lock (s.state().catalogMutex);
            holding = true;
            // Bounded, so a status that waits for the catalog fails here instead of hanging.
            for (int i = 0; i < 300 && !release; ++i)
                std::this_thread::sleep_for (std::chrono::milliseconds (10));
        });
    while (!holding)
        std::this_thread::yield();
    const auto first = natives.statusNow();
    const bool answeredWhileHeld = !release;
    release = true;
    search.join();
    EXPECT_TRUE (answeredWhileHeld);
    EXPECT_EQ (first["isReady"], juce::var (false));
    EXPECT_EQ ((int) first["zevirCount"], 109764);
    // ... and says so: a page that showed it as "no catalog" would send the person to
    // download one that is installed.
    EXPECT_EQ (first["isFinal"], juce::var (false));

    // With the catalog free the status is built from it; while it is busy again, the last one
    // built stands and the update's progress is read live.
    const auto built = natives.statusNow();
    ASSERT_EQ (built["isReady"], juce::var (true));
    ASSERT_EQ (built["version"].toString(), "v7");
    EXPECT_EQ (built["isFinal"], juce::var (true));

    holding = false;
    release = false;
    std::thread secondSearch (
        [&]
        {
            std::lock_guard<std::mutex> lock (s.state().catalogMutex);
            holding = true;
            for (int i = 0; i < 300 && !release; ++i)
                std::this_thread::sleep_for (std::chrono::milliseconds (10));
        });
    while (!holding)
        std::this_thread::yield();
    s.state().updateProgress = 0.25f;
    const auto busy = natives.statusNow();
    const bool answeredWhileBusy = !release;
    release = true;
    secondSearch.join();
    s.state().updateProgress = 0.0f;
    EXPECT_TRUE (answeredWhileBusy);
    EXPECT_DOUBLE_EQ ((double) busy["progress"], 0.25);
    for (auto key :
         {"isReady", "soundCount", "zevirCount", "zevirPackCount", "packCount", "isV2Schema", "version", "isFinal"})
        EXPECT_EQ (busy[key], built[key]) << key;
}

TEST (ZevirCatalogNatives, SecondUpdateIsRefusedFirstAndNothingOpensWhileOneRuns)
{
    ZevirUpdater s;
    s.state().initialise(); // no catalog
    CatalogNatives natives (s.state());
    s.serve (s.fx.bigGz, "v2");
    tools::ServedFault slow;
    slow.delayMs = 800;
    s.service.setFault ("/catalog.db.gz", slow);

    const auto first = startPageCall (*natives.dispatcher, "checkCatalogUpdate");
    const auto second = startPageCall (*natives.dispatcher, "checkCatalogUpdate");
    // Even the refusal comes through the message queue.
    EXPECT_FALSE (second->answered);

    // A catalog of an older version appears while the update runs: it is not opened under the
    // updater (which downloads in either case: there was none, or its version is older).
    s.versionFile().replaceWithText ("{\"version\": \"v1\"}");
    ASSERT_TRUE (s.fx.tinyDb.copyFileTo (s.db()));
    const auto during = natives.statusNow();
    EXPECT_EQ (during["isUpdating"], juce::var (true));
    EXPECT_EQ (during["isReady"], juce::var (false));

    pumpUntilAnswered ({second}, (int) scaledWait (std::chrono::milliseconds (60000)).count());
    ASSERT_TRUE (second->answered);
    EXPECT_FALSE (first->answered);
    EXPECT_EQ (juce::JSON::toString (second->reply, true),
               "{\"ok\": false, \"message\": \"Update already in progress\"}");

    pumpUntilAnswered ({first}, (int) scaledWait (std::chrono::milliseconds (60000)).count());
    ASSERT_TRUE (first->answered);
    EXPECT_EQ (keysOf (first->reply), juce::StringArray ({"ok", "message"}));
    EXPECT_EQ (first->reply["ok"], juce::var (true)) << first->reply["message"].toString();
    EXPECT_EQ (first->reply["message"].toString(), "Catalog ready");
    s.waitIdle();
    const auto after = natives.statusNow();
    EXPECT_EQ (after["isReady"], juce::var (true));
    EXPECT_EQ (after["version"].toString(), "v2");
}

TEST (ZevirCatalogNatives, ForceDownloadsAnUpToDateCatalog)
{
    ZevirUpdater s;
    s.installOld ("v1");
    s.state().initialise();
    CatalogNatives natives (s.state());
    s.serve (s.fx.bigGz, "v1");

    const auto run = [&] (const juce::Array<juce::var>& args)
    {
        const auto call = startPageCall (*natives.dispatcher, "checkCatalogUpdate", args);
        pumpUntilAnswered ({call}, (int) scaledWait (std::chrono::milliseconds (60000)).count());
        s.waitIdle();
        EXPECT_TRUE (call->answered);
        return call->reply;
    };

    EXPECT_EQ (run ({})["message"].toString(), "Catalog is already up to date");
    EXPECT_EQ (run ({false})["message"].toString(), "Catalog is already up to date");
    EXPECT_EQ (s.service.requestCount ("/catalog.db.gz"), 0);
    EXPECT_EQ (s.db().getSize(), s.fx.tinyDb.getSize());

    // Forced: the same version is downloaded and installed again (a "true" text counts too).
    const auto forced = run ({true});
    EXPECT_EQ (forced["ok"], juce::var (true));
    EXPECT_EQ (forced["message"].toString(), "Catalog ready");
    EXPECT_EQ (s.service.requestCount ("/catalog.db.gz"), 1);
    EXPECT_EQ (s.db().getSize(), s.fx.bigDb.getSize());
    EXPECT_EQ (run ({"true"})["message"].toString(), "Catalog ready");
    EXPECT_EQ (s.service.requestCount ("/catalog.db.gz"), 2);
}

TEST (ZevirCatalogNatives, ClosingTheEditorDropsTheAnswerAndTheUpdateGoesOn)
{
    ZevirUpdater s;
    s.state().initialise();
    CatalogNatives natives (s.state());
    s.serve (s.fx.bigGz, "v3");
    tools::ServedFault slow;
    slow.delayMs = 500;
    s.service.setFault ("/catalog.db.gz", slow);

    const auto call = startPageCall (*natives.dispatcher, "checkCatalogUpdate");
    ASSERT_TRUE (s.state().updating.load());
    natives.editor.reset();

    s.waitIdle();
    pumpUntilAnswered ({call}, 500);
    EXPECT_FALSE (call->answered);
    EXPECT_EQ (s.service.requestCount ("/catalog.db.gz"), 1);
    EXPECT_EQ (s.db().getSize(), s.fx.bigDb.getSize());
    std::lock_guard<std::mutex> lock (s.state().catalogMutex);
    EXPECT_EQ (s.state().catalogVersion, "v3");
}
