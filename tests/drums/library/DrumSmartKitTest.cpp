// The smart kit's seed arithmetic (unsigned 64-bit, wrapping where signed arithmetic would
// overflow: the UndefinedBehaviorSanitizer build runs these) and one kit built straight on a
// fixture catalog, so that build also runs the seed inside the candidate statements.

#include "drums/library/DrumSmartKit.h"
#include "drums/library/DrumOneShotSearch.h"
#include "tests/drums/library/DrumTestUtil.h"

#include <cstdint>
#include <limits>

using namespace deze;
using namespace deze::test;

TEST (DrumSmartKit, SeedWrapsInUnsigned64BitArithmetic)
{
    struct Case
    {
        std::uint64_t n;
        std::int64_t ticks;
        std::uint32_t seed; // computed by hand modulo 2^64
    };
    for (const auto& c :
         {Case{0, 0, 1061846038u}, Case{1, 0, 495056327u}, Case{0, -1, 11895787u},
          Case{std::numeric_limits<std::uint64_t>::max(), std::numeric_limits<std::int64_t>::min(), 554893925u},
          Case{123456789u, 987654321012, 201181167u},
          Case{std::uint64_t (1) << 40, std::int64_t (1) << 62, 1061846038u}})
    {
        EXPECT_EQ (drums::smartKitSeed (c.n, c.ticks), c.seed) << c.n << " " << c.ticks;
    }
    for (std::uint64_t n = 0; n < 2000; ++n)
    {
        const auto seed = drums::smartKitSeed (n * 0x9e3779b97f4a7c15ull, -static_cast<std::int64_t> (n) * 7919);
        ASSERT_GE (seed, 1u);
        ASSERT_LE (seed, 1073741824u);
    }
}

TEST (DrumSmartKit, BuildsAKitOnTheCatalogConnection)
{
    DrumSuite suite;
    fixtures::CatalogOptions options;
    options.soundCount = 3000;
    options.drumRoleSounds = true;
    writeDrumCatalog (suite.catalogFile(), options);
    suite.state->initialise();

    const auto reply = drums::buildSmartKit (
        *suite.state, juce::JSON::parse (R"({"roles": ["kick", "snare", "chat", "kick"], "genre": "dark"})"));
    EXPECT_EQ (reply["success"], juce::var (true));
    ASSERT_EQ (reply["lanes"].size(), 4);
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_TRUE (reply["lanes"][i].isObject()) << i;
        EXPECT_EQ ((int) reply["lanes"][i]["laneIndex"], i);
    }
    EXPECT_NE ((int) reply["lanes"][0]["id"], (int) reply["lanes"][3]["id"]);
}

TEST (DrumSmartKit, WarmUpIndexesTheTitlesTheRoleTestReads)
{
    DrumSuite suite;
    fixtures::CatalogOptions options;
    options.soundCount = 3000;
    options.drumRoleSounds = true;
    writeDrumCatalog (suite.catalogFile(), options);
    suite.state->initialise();
    ASSERT_TRUE (suite.state->waitForCatalogWarmup (60000));

    // The candidate statements name it; they run on it once the warm-up has made it.
    std::lock_guard<std::mutex> lock (suite.state->catalogMutex);
    EXPECT_EQ (
        firstIntOf (suite.state->catalogDb,
                    "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name = 'idx_sounds_group_titles' "
                    "AND sql LIKE '%(category, sound_group, title)%';"),
        1);
}
