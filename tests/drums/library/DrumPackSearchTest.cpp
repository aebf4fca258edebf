// The drum page's pack list ("searchPacks", `queryDrumPacks`) asked while the catalog warm-up
// still counts the packs' drum one-shots: it does not wait for the warm-up and answers as it
// does once the warm-up has handed its counts over, whether the packs carry their drum counts
// or the sounds are counted.

#include "drums/library/DrumPackSearch.h"
#include "tests/common/CatalogWarmupGate.h"
#include "tests/drums/library/DrumTestUtil.h"

#include <gtest/gtest.h>

using namespace deze;
using namespace deze::test;

TEST (DrumPackSearch, ListsDuringTheWarmUpAnswerAsAfterIt)
{
    for (const bool zeroDrumsCount : {true, false})
    {
        SCOPED_TRACE (zeroDrumsCount ? "counted from the sounds" : "counts of the packs");
        DrumSuite suite;
        fixtures::CatalogOptions options;
        options.soundCount = 3000;
        options.seed = 29;
        options.drumRoleSounds = true;
        options.unpackedDrumSounds = 5;
        options.zeroDrumsCount = zeroDrumsCount;
        writeDrumCatalog (suite.catalogFile(), options);
        suite.state->initialise();
        ASSERT_TRUE (suite.state->waitForCatalogWarmup (60000));

        const char* const requests[] = {"{}", R"({"sort": "newest", "page": 2, "limit": 4})",
                                        R"({"query": "dark", "limit": 6})"};
        ASSERT_GT (drums::queryDrumPacks (*suite.state, juce::JSON::parse (requests[0]))["packs"].size(), 0);
        std::vector<juce::String> after;
        for (const auto* request : requests)
            after.push_back (
                juce::JSON::toString (drums::queryDrumPacks (*suite.state, juce::JSON::parse (request)), true));

        ClosedCatalogWarmupGate gate;
        {
            std::lock_guard<std::mutex> lock (suite.state->catalogMutex);
            suite.state->openCatalogDatabase();
        }
        gate.waitUntilEntered();
        for (size_t i = 0; i < std::size (requests); ++i)
        {
            const auto reply = answerWhileWarmupIsHeld (
                *suite.state, [&] { return drums::queryDrumPacks (*suite.state, juce::JSON::parse (requests[i])); });
            EXPECT_TRUE (static_cast<bool> (reply["success"])) << requests[i];
            EXPECT_EQ (juce::JSON::toString (reply, true), after[i]) << requests[i];
        }
    }
}
