// The catalog natives of the sampler's page: their argument handling, the status that never
// waits for the catalog, and the update check, over a sandboxed state whose updates go to a
// local catalog service.

#include "sampler/editor/SamplerCatalogNatives.h"
#include "sampler/plugin/DezeSamplerAudioProcessor.h"
#include "tests/ambience/editor/ZevirNativeCallSupport.h"
#include "tests/common/TestTimeouts.h"
#include "tests/suite/state/CatalogUpdaterTestUtil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace deze;
using namespace deze::test;
using deze::sampler::packIdArgument;
using deze::sampler::packSearchArgument;
using deze::sampler::soundIdsArgument;

namespace
{
// The text has to be a JSON array: getArray() gives null for anything else, and the result is
// dereferenced unchecked.
juce::Array<juce::var> parsedArgs (const char* json)
{
    return *juce::JSON::parse (json).getArray();
}

/** A sandboxed state of "Deze Sampler" whose catalog updates go to a local service. */
struct SamplerUpdater : UpdaterSandbox
{
    // The profile is set during construction, so it is in place before a test installs a catalog
    // or initialises the state.
    SamplerUpdater() { suite.reset (SuiteProfile::sampler()); }
};

// Puts a real processor, a status source and a dispatcher around a state the test owns. The state
// is held by reference, so the sandbox has to outlive this object; the tests ensure that by
// declaring the sandbox first.
struct CatalogNatives
{
    SuiteState& state;
    DezeSamplerAudioProcessor processor;
    sampler::SamplerCatalogStatusSource status{state};
    std::unique_ptr<juce::Component> editor = std::make_unique<juce::Component>();
    // Declared after the processor, status and editor because its initialiser uses them. Members
    // are destroyed in reverse order, so the natives go before the objects they were given.
    std::unique_ptr<platform::NativeDispatcher> dispatcher = std::make_unique<platform::NativeDispatcher> (
        sampler::withSamplerCatalogNatives ({}, {processor, *editor, state, status}));

    explicit CatalogNatives (SuiteState& s)
        : state (s)
    {
    }

    // Looks at the answered flag straight after the call starts, without pumping messages, so a
    // native that puts its reply off fails here.
    juce::var now (const juce::String& name, const juce::Array<juce::var>& args = {})
    {
        const auto call = startPageCall (*dispatcher, name, args);
        EXPECT_TRUE (call->answered) << name << " answers inside the call";
        return call->reply;
    }

    // For natives that answer later from a worker: pumps messages until the reply arrives or the
    // scaled 20 seconds are over. A timeout fails the expectation but still returns, so the caller
    // then compares whatever the call holds.
    juce::var answer (const juce::String& name, const juce::Array<juce::var>& args = {})
    {
        const auto call = startPageCall (*dispatcher, name, args);
        pumpUntilAnswered ({call}, (int) scaledWait (std::chrono::milliseconds (20000)).count());
        EXPECT_TRUE (call->answered) << name;
        return call->reply;
    }
};
} // namespace

TEST (SamplerCatalogNatives, ArgumentsAreTakenApartAsThePageSendsThem)
{
    // Order and duplicates are kept, and only positive numbers pass: in the second case 0 and -3
    // drop out and the string "7" is read as 7, which leaves 12, 12, 7. A single "id", or a string
    // under "ids", gives an empty list.
    const struct
    {
        const char* args;
        std::vector<juce::int64> ids;
    } idCases[] = {{R"([[5, 3, 5, 999999999]])", {5, 3, 5, 999999999}},
                   {R"([{"ids": [12, 0, -3, 12, "7"]}])", {12, 12, 7}},
                   {R"([[5, 6]])", {5, 6}},
                   {R"([{"id": 5}])", {}},
                   {R"([{"ids": "5"}])", {}},
                   {R"([])", {}}};
    for (const auto& t : idCases)
        EXPECT_EQ (soundIdsArgument (parsedArgs (t.args)), t.ids) << t.args;

    // Positional arguments are query, genre, sort, page and limit. The empty genre keeps its
    // place, so "popular" is still read as the sort.
    EXPECT_EQ (juce::JSON::toString (packSearchArgument (parsedArgs (R"(["piano", "", "popular", 2, 24])")), true),
               R"({"query": "piano", "genre": "", "sort": "popular", "page": 2, "limit": 24})");
    // Positions the page leaves out are missing from the result, not filled with defaults.
    EXPECT_EQ (juce::JSON::toString (packSearchArgument (parsedArgs (R"(["piano"])")), true), R"({"query": "piano"})");
    EXPECT_EQ (juce::JSON::toString (packSearchArgument (parsedArgs ("[]")), true), "{}");
    // An object as first argument brings its own keys, including "packIds", which has no
    // positional form in these cases.
    EXPECT_EQ (juce::JSON::toString (packSearchArgument (parsedArgs (R"([{"query": "x", "packIds": [1]}])")), true),
               R"({"query": "x", "packIds": [1]})");

    // 0 stands for no pack id. The object form is read under "packId", and a plain "id" is not
    // taken in its place.
    EXPECT_EQ (packIdArgument (parsedArgs ("[42]")), 42);
    EXPECT_EQ (packIdArgument (parsedArgs (R"([{"packId": 42}])")), 42);
    EXPECT_EQ (packIdArgument (parsedArgs (R"([{"id": 42}])")), 0);
    EXPECT_EQ (packIdArgument (parsedArgs ("[]")), 0);
}

TEST (SamplerCatalogNatives, LookupsAnswerThroughWorkersWithTheQueriesReplies)
{
    SamplerUpdater s;
    s.state().initialise(); // no catalog
    CatalogNatives natives (s.state());

    // No positive id: answered without the catalog (which would say it is not ready).
    EXPECT_EQ (juce::JSON::toString (natives.answer ("getSoundsByIds", parsedArgs (R"([{"id": 5}])")), true),
               R"({"success": true, "total": 0, "sounds": []})");
    EXPECT_EQ (natives.answer ("getSoundsByIds", parsedArgs ("[[5]]"))["error"].toString(),
               "Catalog database not ready");
    EXPECT_EQ (natives.answer ("searchPacks")["error"].toString(), "Catalog packs table not ready");
    EXPECT_EQ (natives.answer ("getPackSoundsSummary", {42})["error"].toString(),
               "Database not ready or invalid packId");
    // Without a catalog this lookup gives an empty list, where the ones above give an object with
    // an "error".
    EXPECT_EQ (juce::JSON::toString (natives.answer ("getPackIdsForSoundIds", {"5,6"}), true), "[]");
    EXPECT_EQ (natives.answer ("inspirePatch")["error"].toString(), "Catalog database not ready");
    EXPECT_EQ (natives.answer ("searchTonalOneShots")["error"].toString(), "Catalog database not ready");
    // A search text over the cap is refused before the catalog is asked.
    for (const auto* name : {"searchTonalOneShots", "searchPacks"})
        EXPECT_TRUE (
            natives
                .answer (name, parsedArgs (("[{\"query\": \"" + juce::String::repeatedString ("x", 301) + "\"}]")
                                               .toRawUTF8()))["error"]
                .toString()
                .contains ("longer than 300 characters"))
            << name;
    // The reply is a list even though this state has no catalog.
    EXPECT_TRUE (natives.answer ("getOwnedDiskSoundIds").isArray());
}

TEST (SamplerCatalogNatives, StatusHasItsKeysInOrderAndNeverWaitsForTheCatalog)
{
    SamplerUpdater s;
    // Installed before initialise(), so that the state finds a catalog when it starts.
    s.installOld ("v1");
    s.state().initialise();
    CatalogNatives natives (s.state());

    // Taken while nothing holds the catalog mutex; the busy status further down is compared with
    // this one.
    const auto built = natives.now ("getCatalogStatus");
    EXPECT_EQ (keysOf (built), juce::StringArray ({"isReady", "isUpdating", "soundCount", "tonalCount", "packCount",
                                                   "version", "progress", "message", "isV2Schema", "counting"}));
    EXPECT_EQ (built["isReady"], juce::var (true));
    EXPECT_EQ (built["version"].toString(), "v1");
    EXPECT_TRUE (built["progress"].isDouble());

    // A query (the inspirer, say) holds the catalog: the status answers at once from its copy,
    // with the update's figures read live.
    std::atomic<bool> holding{false}, release{false};
    // Holds the mutex until released, or for at most 300 waits of 10 ms, about 3 seconds. The
    // limit lets a status call that blocked on the mutex go on in the end, where an endless hold
    // would hang the test.
    std::thread query (
        [&]
        {
            std::lock_guard<std::mutex> lock (s.state().catalogMutex);
            holding = true;
            for (int i = 0; i < 300 && !release; ++i)
                std::this_thread::sleep_for (std::chrono::milliseconds (10));
        });
    // The status must not be asked for before the thread really owns the mutex, or the call would
    // meet a free catalog.
    while (!holding)
        std::this_thread::yield();
    s.state().updateProgress = 0.25f;
    const auto busy = natives.now ("getCatalogStatus");
    const bool answeredWhileBusy = !release;
    release = true;
    query.join();
    s.state().updateProgress = 0.0f;
    EXPECT_TRUE (answeredWhileBusy);
    // 0.25 is exact in binary, so the float written above equals the double read here.
    EXPECT_DOUBLE_EQ ((double) busy["progress"], 0.25);
    // The catalog's own figures must match the earlier status. "progress" is left out because the
    // test changed it in between.
    for (auto key : {"isReady", "soundCount", "tonalCount", "packCount", "isV2Schema", "version"})
        EXPECT_EQ (busy[key], built[key]) << key;
}

TEST (SamplerCatalogNatives, UpdateCheckCompletesWhenTheUpdateEndsOrIsRefused)
{
    SamplerUpdater s;
    s.state().initialise(); // no catalog
    CatalogNatives natives (s.state());
    s.serve (s.fx.bigGz, "v2");
    tools::ServedFault slow;
    // The delay keeps the first update running while the second call and the status request are
    // made.
    slow.delayMs = 800;
    s.service.setFault ("/catalog.db.gz", slow);

    // Both calls are started without pumping messages, so the second one meets the first still
    // under way.
    const auto first = startPageCall (*natives.dispatcher, "checkCatalogUpdate", {true});
    const auto second = startPageCall (*natives.dispatcher, "checkCatalogUpdate");
    const auto during = natives.now ("getCatalogStatus");
    EXPECT_EQ (during["isUpdating"], juce::var (true));

    // The refused call gets its own reply while the first is still open, so a refusal neither
    // completes nor replaces the running update.
    pumpUntilAnswered ({second}, 5000);
    ASSERT_TRUE (second->answered);
    EXPECT_FALSE (first->answered);
    EXPECT_EQ (juce::JSON::toString (second->reply, true), R"({"ok": false, "message": "Update already in progress"})");

    pumpUntilAnswered ({first}, (int) scaledWait (std::chrono::milliseconds (60000)).count());
    ASSERT_TRUE (first->answered);
    EXPECT_EQ (keysOf (first->reply), juce::StringArray ({"ok", "message"}));
    EXPECT_EQ (first->reply["ok"], juce::var (true)) << first->reply["message"].toString();
    // Waits for the updater to come to rest, so the status below describes the finished update.
    s.waitIdle();
    const auto after = natives.now ("getCatalogStatus");
    EXPECT_EQ (after["isReady"], juce::var (true));
    EXPECT_EQ (after["isUpdating"], juce::var (false));
    EXPECT_EQ (after["version"].toString(), "v2");
}
