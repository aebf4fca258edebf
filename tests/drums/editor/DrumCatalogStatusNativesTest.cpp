// "getCatalogStatus" and "checkCatalogUpdate" of the drum page through its native table over
// a sandboxed "Deze Drums" state: real catalog files, the catalog updater against the local
// catalog service on 127.0.0.1, the status answering while a query holds the catalog, and
// an update's answer dropped when the editor closes.

#include "tests/drums/editor/DrumCatalogNativesSupport.h"

#include <atomic>
#include <thread>

using namespace deze;
using namespace deze::test;

namespace
{
juce::var statusNow (DrumCatalogPage& page)
{
    const auto call = startPageCall (*page.dispatcher, "getCatalogStatus");
    EXPECT_TRUE (call->answered) << "getCatalogStatus answers inside the call";
    return call->reply;
}
} // namespace

TEST (DrumCatalogStatusNatives, StatusKeysBeforeAndAfterTheCatalogAppears)
{
    DrumUpdater s;
    s.state().initialise(); // no catalog yet
    DrumCatalogPage page (s.state());

    const auto empty = statusNow (page);
    EXPECT_EQ (keysOf (empty),
               juce::StringArray ({"isReady", "isUpdating", "soundCount", "oneShotCount", "drumCount", "packCount",
                                   "drumPackCount", "version", "progress", "message", "counting"}));
    EXPECT_EQ (empty["isReady"], juce::var (false));
    EXPECT_EQ (empty["isUpdating"], juce::var (false));
    EXPECT_TRUE (empty["progress"].isDouble());

    // A drum catalog over 1 MiB put in place after start-up opens on the next call.
    fixtures::CatalogOptions options;
    options.soundCount = 3000;
    options.peaksPoints = 200;
    options.drumRoleSounds = true;
    options.unpackedDrumSounds = 4;
    writeDrumCatalog (s.db(), options);
    ASSERT_GT (s.db().getSize(), 1048576);
    s.versionFile().replaceWithText ("{\"version\": \"2026.12.02\", \"soundCount\": 3000, \"packCount\": 75}");
    // The call opens it; the warm-up of that open counts the drum one-shots and hands the
    // figures over, and the next call shows them.
    EXPECT_EQ (empty["counting"], juce::var (false)) << "no catalog: nothing to count";
    const auto opened = statusNow (page);
    EXPECT_EQ (opened["isReady"], juce::var (true));
    // Until the warm-up hands its counts over, the figures are stand-ins and say so.
    EXPECT_EQ (opened["counting"], juce::var (true));
    ASSERT_TRUE (s.state().waitForCatalogWarmup (60000));
    const auto ready = statusNow (page);
    EXPECT_EQ (ready["counting"], juce::var (false));
    const int drums = firstIntOf (s.db(), "SELECT COUNT(*) FROM sounds WHERE category = 'one-shot' AND sound_group = "
                                          "'drums';");
    const int drumPacks = firstIntOf (s.db(), "SELECT COUNT(*) FROM packs WHERE drums_count > 0;");
    ASSERT_GT (drums, 0);
    EXPECT_EQ (ready["isReady"], juce::var (true));
    EXPECT_EQ ((int) ready["soundCount"], 3000);
    EXPECT_EQ ((int) ready["drumCount"], drums);
    EXPECT_EQ ((int) ready["oneShotCount"], drums);
    EXPECT_EQ ((int) ready["drumPackCount"], drumPacks);
    EXPECT_EQ ((int) ready["packCount"], drumPacks);
    EXPECT_EQ (ready["version"].toString(), "2026.12.02");
}

TEST (DrumCatalogStatusNatives, StatusAnswersAtOnceWhileAQueryHoldsTheCatalog)
{
    DrumUpdater s;
    s.installOld ("v7");
    s.state().initialise();
    DrumCatalogPage page (s.state());
    const auto built = statusNow (page);
    ASSERT_EQ (built["isReady"], juce::var (true));

    std::atomic<bool> holding{false}, release{false};
    std::thread query (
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
    s.state().updateProgress = 0.5f;
    const auto busy = statusNow (page);
    const bool answeredWhileHeld = !release;
    release = true;
    query.join();
    s.state().updateProgress = 0.0f;
    EXPECT_TRUE (answeredWhileHeld);
    EXPECT_DOUBLE_EQ ((double) busy["progress"], 0.5);
    for (auto key : {"isReady", "soundCount", "oneShotCount", "drumCount", "packCount", "drumPackCount", "version"})
        EXPECT_EQ (busy[key], built[key]) << key;
}

TEST (DrumCatalogStatusNatives, UnforcedForcedAndASecondCallWhileOneRuns)
{
    DrumUpdater s;
    s.installOld ("v1");
    s.state().initialise();
    DrumCatalogPage page (s.state());
    s.serve (s.fx.bigGz, "v1");

    const auto run = [&] (const juce::Array<juce::var>& args)
    {
        const auto call = startPageCall (*page.dispatcher, "checkCatalogUpdate", args);
        pumpUntilAnswered ({call}, (int) scaledWait (std::chrono::milliseconds (60000)).count());
        s.waitIdle();
        EXPECT_TRUE (call->answered);
        return call->reply;
    };

    // Without arguments the update is not forced: the same version is not downloaded.
    const auto unforced = run ({});
    EXPECT_EQ (keysOf (unforced), juce::StringArray ({"ok", "message"}));
    EXPECT_EQ (unforced["message"].toString(), "Catalog is already up to date");
    EXPECT_EQ (s.service.requestCount ("/catalog.db.gz"), 0);

    // Forced, slowly: a second call meanwhile is refused after a turn of the message loop,
    // and the first answers when its update ends.
    tools::ServedFault slow;
    slow.delayMs = 800;
    s.service.setFault ("/catalog.db.gz", slow);
    const auto first = startPageCall (*page.dispatcher, "checkCatalogUpdate", {true});
    const auto second = startPageCall (*page.dispatcher, "checkCatalogUpdate");
    EXPECT_FALSE (second->answered);
    EXPECT_EQ (statusNow (page)["isUpdating"], juce::var (true));
    pumpUntilAnswered ({second}, 5000);
    ASSERT_TRUE (second->answered);
    EXPECT_FALSE (first->answered);
    EXPECT_EQ (juce::JSON::toString (second->reply, true),
               "{\"ok\": false, \"message\": \"Update already in progress\"}");

    pumpUntilAnswered ({first}, (int) scaledWait (std::chrono::milliseconds (60000)).count());
    ASSERT_TRUE (first->answered);
    EXPECT_EQ (first->reply["ok"], juce::var (true)) << first->reply["message"].toString();
    EXPECT_EQ (s.service.requestCount ("/catalog.db.gz"), 1);
    s.waitIdle();
    EXPECT_EQ (s.db().getSize(), (juce::int64) s.installedBig().getSize());
    EXPECT_EQ (statusNow (page)["isReady"], juce::var (true));
}

TEST (DrumCatalogStatusNatives, ClosingTheEditorDropsTheAnswerAndTheUpdateGoesOn)
{
    DrumUpdater s;
    s.state().initialise();
    DrumCatalogPage page (s.state());
    s.serve (s.fx.bigGz, "v3");
    tools::ServedFault slow;
    slow.delayMs = 500;
    s.service.setFault ("/catalog.db.gz", slow);

    const auto call = startPageCall (*page.dispatcher, "checkCatalogUpdate");
    ASSERT_TRUE (s.state().updating.load());
    page.editor.reset();

    // A new window sees the update running.
    DrumCatalogPage reopened (s.state());
    EXPECT_EQ (statusNow (reopened)["isUpdating"], juce::var (true));

    s.waitIdle();
    pumpUntilAnswered ({call}, 500);
    EXPECT_FALSE (call->answered);
    EXPECT_EQ (s.service.requestCount ("/catalog.db.gz"), 1);
    EXPECT_EQ (s.db().getSize(), (juce::int64) s.installedBig().getSize());
    EXPECT_EQ (statusNow (reopened)["version"].toString(), "v3");
}
