// The smart kit's seed arithmetic (unsigned 64-bit, wrapping where signed arithmetic would
// overflow: the UndefinedBehaviorSanitizer build runs these) and one kit built straight on a
// fixture catalog, so that build also runs the seed inside the candidate statements.

#include "drums/library/DrumSmartKit.h"
#include "drums/library/DrumBrowseTable.h"
#include "drums/library/DrumOneShotSearch.h"
#include "tests/drums/library/DrumTestUtil.h"

#include "suite/catalog/CatalogAccess.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <mutex>
#include <thread>

using namespace deze;
using namespace deze::test;

namespace
{
// A warm-up step that a test holds shut: while `closed`, the warm-up of every open stays in it
// until the test opens it (other tests of the binary pass straight through).
struct WarmupGate
{
    std::mutex mutex;
    std::condition_variable changed;
    bool closed = false, entered = false;

    void pass()
    {
        std::unique_lock<std::mutex> lock (mutex);
        entered = closed;
        changed.notify_all();
        changed.wait (lock, [this] { return !closed; });
    }
    void open()
    {
        std::lock_guard<std::mutex> lock (mutex);
        closed = false;
        changed.notify_all();
    }
    void waitUntilEntered()
    {
        std::unique_lock<std::mutex> lock (mutex);
        changed.wait (lock, [this] { return entered; });
    }
};

WarmupGate warmupGate;
const bool warmupGateRegistered = []
{
    SuiteState::registerCatalogWarmBuilder (
        [] (const SuiteState&, sqlite3*, const SuiteState::CatalogOpenFacts&) -> SuiteState::CatalogWarmInstall
        {
            warmupGate.pass();
            return {};
        });
    return true;
}();
} // namespace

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

// A lane's candidates come from the table in memory once the warm-up has read it: for every
// seed the same sounds in the same order as the candidate statement, with and without a pack,
// and rows of equal seeded keys in the order the statement's index walks them (by title, not
// by id): a copy of a kick is added under an id whose key equals the original's for a seed
// that puts both first, titled to come first in that walk.
TEST (DrumSmartKit, CandidatesFromMemoryAreThoseOfTheStatementForEverySeed)
{
    DrumSuite suite;
    fixtures::CatalogOptions options;
    options.soundCount = 6000;
    options.seed = 5;
    options.drumRoleSounds = true;
    writeDrumCatalog (suite.catalogFile(), options);

    // key(id) = ((id * K + seed) mod 2^31) mod P. Ids a and b = a + d share every key below
    // 2^31 - P j when d K = P j (mod 2^31); the seed puts a's at 0.
    constexpr std::uint64_t K = 1103515245u, P = 1000003u, M = std::uint64_t (1) << 31;
    std::uint64_t inverse = K; // of K modulo 2^31 (Newton's steps; K is odd)
    for (int i = 0; i < 5; ++i)
        inverse = (inverse * (2 - K * inverse)) % M;
    const auto a = static_cast<std::uint64_t> (firstIntOf (
        suite.catalogFile(), "SELECT MIN(id) FROM sounds WHERE sound_group = 'drums' AND title LIKE '%kick%';"));
    std::uint64_t b = 0, j = 1;
    for (; j < 100000 && b == 0; ++j)
        if (const auto d = (P * j % M) * inverse % M; d > 0 && a + d < (1u << 24))
            b = a + d;
    --j;
    ASSERT_GT (b, a);
    std::uint32_t tieSeed = 0;
    for (std::uint64_t t = 1; t < 100000 && tieSeed == 0; ++t)
        if (const auto seed = (P * t + M - (a * K) % M) % M; seed >= 1 && seed <= (1u << 30) && P * t + P * j < M)
            tieSeed = static_cast<std::uint32_t> (seed);
    ASSERT_GT (tieSeed, 0u);
    const auto copy = "CREATE TEMP TABLE copied AS SELECT * FROM sounds WHERE id = " + juce::String ((juce::int64) a) +
                      "; UPDATE copied SET id = " + juce::String ((juce::int64) b) +
                      ", title = '0 ' || title; INSERT INTO sounds SELECT * FROM copied;";
    changeCatalog (suite.catalogFile(), copy.toRawUTF8());

    suite.state->initialise();
    ASSERT_TRUE (suite.state->waitForCatalogWarmup (60000));

    const auto context = drums::DrumSoundContext::of (*suite.state);
    std::lock_guard<std::mutex> lock (suite.state->catalogMutex);
    const int pack = firstIntOf (suite.state->catalogDb, "SELECT product_id FROM sounds WHERE sound_group = 'drums' "
                                                         "AND product_id > 0 GROUP BY product_id ORDER BY COUNT(*) "
                                                         "DESC LIMIT 1;");
    ASSERT_GT (pack, 0);

    const auto idsOf = [] (const std::vector<juce::var>& sounds)
    {
        std::vector<juce::int64> ids;
        for (const auto& sound : sounds)
            ids.push_back ((juce::int64) sound["id"]);
        return ids;
    };
    const auto candidatesOf = [&] (const char* role, int packId, std::uint32_t seed, const char* genre = "all")
    {
        const juce::String asked (genre);
        EXPECT_TRUE (drums::kitCandidatesFromTable (*suite.state, role, asked == "all" ? "" : asked, packId, seed, 32)
                         .has_value());
        const auto fromTable = idsOf (drums::kitCandidates (*suite.state, role, genre, packId, seed, context, true));
        EXPECT_EQ (fromTable, idsOf (drums::kitCandidates (*suite.state, role, genre, packId, seed, context, false)));
        return fromTable;
    };

    // The tie: both kicks first, the copy (later id, earlier title) ahead.
    const auto tied = candidatesOf ("kick", 0, tieSeed);
    ASSERT_GE (tied.size(), 2u);
    EXPECT_EQ (tied[0], (juce::int64) b);
    EXPECT_EQ (tied[1], (juce::int64) a);

    int lanes = 0;
    for (const auto* role : {"kick", "chat", "perc", "fx", "stab", "bell"})
        for (const int packId : {0, pack})
            for (std::uint32_t seed = 1; seed <= 1200000000u; seed += 9600007u)
            {
                SCOPED_TRACE (juce::String (role) + " pack " + juce::String (packId) + " seed " + juce::String (seed));
                lanes += candidatesOf (role, packId, seed).empty() ? 0 : 1;
            }
    EXPECT_GT (lanes, 500);

    // With a genre, looked for in tags, title and pack title as the statement's LIKE does:
    // letter case, words inside words, patterns with "_" and "%" and a space, non-ASCII text.
    int genreLanes = 0;
    for (const auto* genre : {"trap", "TECHNO", "hop", "deep house", "Lo_i", "ou%e", "0", "Dark", "Céleste", "zz"})
        for (const auto* role : {"kick", "chat", "perc", "bell"})
            for (const int packId : {0, pack})
                for (std::uint32_t seed = 7; seed <= 1200000000u; seed += 150000001u)
                {
                    SCOPED_TRACE (juce::String (genre) + " " + role + " pack " + juce::String (packId) + " seed " +
                                  juce::String (seed));
                    genreLanes += candidatesOf (role, packId, seed, genre).empty() ? 0 : 1;
                }
    EXPECT_GT (genreLanes, 100);
}

// A kit asked for while the catalog's warm-up still runs waits for its tables without the
// catalog lock: another caller takes the lock meanwhile, and the kit (genre included) comes
// after the warm-up, with every lane filled.
TEST (DrumSmartKit, AFirstKitWaitsForTheWarmUpWithoutHoldingTheCatalog)
{
    ASSERT_TRUE (warmupGateRegistered);
    DrumSuite suite;
    fixtures::CatalogOptions options;
    options.soundCount = 3000;
    options.drumRoleSounds = true;
    writeDrumCatalog (suite.catalogFile(), options);

    {
        std::lock_guard<std::mutex> lock (warmupGate.mutex);
        warmupGate.closed = true;
        warmupGate.entered = false;
    }
    suite.state->initialise(); // opens the catalog; its warm-up stops at the gate
    warmupGate.waitUntilEntered();

    std::atomic<int> step{0};
    int kitReplied = 0, otherLocked = 0, warmupOpened = 0;
    juce::var kit;
    std::thread first (
        [&]
        {
            kit = drums::buildSmartKit (*suite.state,
                                        juce::JSON::parse (R"({"roles": ["kick", "snare", "chat"], "genre": "trap"})"));
            kitReplied = ++step;
        });
    while (suite.state->catalogWarmupWaiters() < 1 && step.load() == 0)
        std::this_thread::yield();

    {
        const auto lock = lockCatalogForWorker (*suite.state);
        otherLocked = ++step;
        EXPECT_NE (suite.state->catalogDb, nullptr);
    }
    warmupOpened = ++step;
    warmupGate.open();
    first.join();

    EXPECT_EQ (otherLocked, 1);
    EXPECT_EQ (warmupOpened, 2);
    EXPECT_EQ (kitReplied, 3);
    ASSERT_EQ (kit["success"], juce::var (true));
    ASSERT_EQ (kit["lanes"].size(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE (kit["lanes"][i].isObject()) << i;
}
