// The tonal one-shot search ("searchTonalOneShots") answered from the warm-up's table in
// memory against the plain statements of each request: the same ids in the same order and the
// same total for every form the page sends (browse, instrument categories, typed text, a
// pack), the other orders and pages, and the filters the table leaves to the statements, on catalogs with and without
// the sound group, with tied download counts and with titles and tags that LIKE and NOCASE treat unusually.

#include "sampler/library/SamplerBrowseTable.h"
#include "sampler/library/SamplerCatalog.h"
#include "sampler/library/SamplerInspirer.h"
#include "sampler/library/SamplerSearchFilters.h"
#include "sampler/library/SamplerSoundSearch.h"
#include "suite/catalog/CatalogConditionTable.h"
#include "suite/catalog/CatalogStatement.h"
#include "tests/common/CatalogWarmupGate.h"
#include "tests/sampler/library/TonalCatalogTestUtil.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

using deze::sampler::planTonalSearch;
using deze::sampler::readTonalSearchQuery;
using deze::test::ExtraSound;
using deze::test::idsOf;
using deze::test::TonalCatalog;

namespace
{
// Titles and tags with accents, LIKE's wildcards, quotes and a backslash, in the synth group.
std::vector<ExtraSound> unusualSounds()
{
    std::vector<ExtraSound> sounds;
    const char* const titles[] = {"Élan Pad", "élan pad",    "Über Bass 808",    "Straße Keys", "100% Pluck",
                                  "Pad_Warm", "Bell's Dark", "Back\\slash Lead", "PAD",         "pad"};
    juce::int64 id = 900001;
    for (const auto* title : titles)
    {
        ExtraSound s;
        s.id = id++;
        s.title = juce::String::fromUTF8 (title);
        s.key = (id % 2) == 0 ? "C# minor" : "Db";
        s.productId = 7;
        s.tags = juce::String::fromUTF8 ("Synth,Ambient,Drum & Bass,Déjà");
        s.genreTags = "House";
        s.downloads = 5;
        sounds.push_back (s);
    }
    return sounds;
}

struct Expected
{
    std::vector<juce::int64> ids;
    int total = 0;
};

// The request's plain statements (a text joined from "sounds_fts"), run on the state's connection.
Expected plainAnswer (TonalCatalog& c, const char* request)
{
    const auto query = readTonalSearchQuery (juce::JSON::parse (request));
    std::lock_guard<std::mutex> lock (c.state->catalogMutex);
    const auto seed = query.seededSort() ? deze::sampler::normaliseSearchSeed (query.seed) : juce::int64 (1337);
    const auto plan = planTonalSearch (*c.state, query, seed, false);
    Expected expected;
    deze::CatalogStatement count (c.state->catalogDb, plan.countSql);
    EXPECT_TRUE (count) << plan.countSql;
    count.bind (plan.values);
    if (count.step())
        expected.total = sqlite3_column_int (count.get(), 0);
    deze::CatalogStatement rows (c.state->catalogDb, plan.rowsSql);
    EXPECT_TRUE (rows) << plan.rowsSql;
    rows.bind (plan.values);
    while (rows.step())
        expected.ids.push_back (sqlite3_column_int64 (rows.get(), 0));
    return expected;
}

bool answeredFromTable (TonalCatalog& c, const char* request)
{
    const auto query = readTonalSearchQuery (juce::JSON::parse (request));
    std::lock_guard<std::mutex> lock (c.state->catalogMutex);
    return deze::sampler::tonalQueryOfTable (*c.state, query, deze::sampler::normaliseSearchSeed (77)).has_value();
}

// With `duringWarmup`, the warm-up of the connection is held at the gate: the searches must
// answer without waiting for it, from their statements.
void expectPlainAnswers (TonalCatalog& c, bool duringWarmup = false)
{
    const int pack = [&]
    {
        std::lock_guard<std::mutex> lock (c.state->catalogMutex);
        deze::CatalogStatement rows (c.state->catalogDb, "SELECT s.product_id FROM sounds s WHERE " +
                                                             deze::sampler::tonalOneShotWhere (*c.state) +
                                                             " GROUP BY s.product_id ORDER BY COUNT(*) DESC LIMIT 1;");
        return rows.step() ? sqlite3_column_int (rows.get(), 0) : 0;
    }();
    ASSERT_GT (pack, 0);
    const auto packRequest = R"({"packId": )" + juce::String (pack) + R"(, "limit": 60})";
    const auto packTextRequest = R"({"pack_id": )" + juce::String (pack) + R"(, "query": "p", "sort": "alpha"})";

    struct Case
    {
        juce::String request;
        bool fromTable;
    };
    const Case cases[] = {
        // What the page sends: the browse, each instrument category, typed text, a pack.
        {R"({"limit": 60})", true},
        {R"({"category": "808_sub", "limit": 60})", true},
        {R"({"category": "plucks_bells", "limit": 60})", true},
        {R"({"category": "lush_pads", "limit": 60})", true},
        {R"({"category": "keys_lofi", "limit": 60})", true},
        {R"({"category": "synth_leads", "limit": 60})", true},
        {R"({"category": "vocal", "limit": 60})", true},
        {R"({"category": "strings_brass", "limit": 60})", true},
        {R"({"category": "chords_stabs", "limit": 60})", true},
        {R"({"query": "p", "limit": 60})", true},
        {R"({"query": "pa", "category": "lush_pads", "limit": 60})", true},
        {R"({"query": "war", "limit": 60})", true},
        {R"({"query": "d p", "category": "keys_lofi"})", true},
        {packRequest, true},
        {packTextRequest, true},
        // The other fixed filters, orders and pages.
        {R"({"category": "Plucks & Bells", "sort": "newest", "page": 2})", true},
        {R"({"instrumentCat": "transient_texture", "sort": "alpha", "limit": 200})", true},
        {R"({"category": "pads", "sort": "random", "seed": 99, "page": 3, "limit": 7})", true},
        {R"({"category": "Plucks & Bells", "mood": "dark", "key": "Db", "genre": "house"})", false},
        {R"({"key": "a", "genre": "DNB", "sort": "alpha", "limit": 200})", false},
        {R"({"sort": "shuffle", "seed": 123456, "limit": 200})", true},
        {R"({"sort": "az", "page": 2147483647})", true},
        {R"({"query": "lo-fi", "category": "lush_pads"})", false}, // a text the index in memory does not answer
        {R"({"genre": "Afrobeat"})", false},                       // a free genre binds its patterns
        {R"({"ids": [900001, 900003, 5], "sort": "recent"})", false},
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.request);
        if (!duringWarmup)
        {
            EXPECT_EQ (answeredFromTable (c, k.request.toRawUTF8()), k.fromTable);
        }
        const auto expected = plainAnswer (c, k.request.toRawUTF8());
        const auto search = [&] { return deze::sampler::queryTonalOneShots (*c.state, juce::JSON::parse (k.request)); };
        const auto reply = duringWarmup ? deze::test::answerWhileWarmupIsHeld (*c.state, search) : search();
        ASSERT_TRUE (static_cast<bool> (reply["success"])) << juce::JSON::toString (reply);
        EXPECT_EQ (idsOf (reply), expected.ids);
        EXPECT_EQ (static_cast<int> (reply["total"]), expected.total);
    }
}
} // namespace

TEST (SamplerBrowseTable, EveryFormAnswersAsThePlainStatements)
{
    TonalCatalog c (unusualSounds());
    expectPlainAnswers (c);
}

// A person's first searches come while the warm-up of an opening still builds the table: they
// do not wait for it.
TEST (SamplerBrowseTable, SearchesDuringTheWarmUpAnswerAsThePlainStatements)
{
    TonalCatalog c (unusualSounds());
    deze::test::ClosedCatalogWarmupGate gate;
    {
        std::lock_guard<std::mutex> lock (c.state->catalogMutex);
        c.state->openCatalogDatabase();
    }
    gate.waitUntilEntered();
    expectPlainAnswers (c, true);
}

TEST (SamplerBrowseTable, OlderShapesAndTiedDownloadsAnswerAsThePlainStatements)
{
    {
        SCOPED_TRACE ("no sound group, no ins_tags, no genre_tags");
        auto options = deze::test::tonalCatalogOptions();
        options.soundGroup = false;
        options.insTags = false;
        options.genreTags = false;
        TonalCatalog c (unusualSounds(), options);
        expectPlainAnswers (c);
    }
    {
        SCOPED_TRACE ("downloads tied everywhere");
        TonalCatalog c (unusualSounds(), deze::test::tonalCatalogOptions(),
                        "UPDATE sounds SET downloads = downloads % 2;");
        expectPlainAnswers (c);
    }
}

// The patch inspirer's random picks from the table are those of its statement: the same
// seeds give the same sounds with the table installed and with it taken away.
TEST (SamplerBrowseTable, InspiredPatchesPickTheSameSoundsAsTheStatement)
{
    TonalCatalog c (unusualSounds());
    const auto picksOf = [&] (juce::int64 seed, const char* request)
    {
        const auto patch = deze::sampler::generateInspiredPatch (*c.state, juce::JSON::parse (request), seed);
        EXPECT_TRUE (static_cast<bool> (patch["success"]));
        return std::make_pair (patch["layerA"]["id"].toString(), patch["layerB"]["id"].toString());
    };
    const char* const requests[] = {R"({"category": "lush_pads"})", R"({"category": "keys_lofi", "mood": "dark"})",
                                    R"({"category": "808_sub", "key": "A", "genre": "house"})",
                                    R"({"category": "vocal", "genre": "Afrobeat"})"};
    std::vector<std::pair<juce::String, juce::String>> withTable;
    for (juce::int64 seed = 1; seed <= 12; ++seed)
        for (const auto* request : requests)
            withTable.push_back (picksOf (seed, request));

    {
        std::lock_guard<std::mutex> lock (c.state->catalogMutex);
        ASSERT_NE (deze::catalogConditionTableOf (c.state->catalogDb), nullptr);
        deze::installCatalogConditionTable (c.state->catalogDb, nullptr);
    }
    size_t i = 0, picked = 0;
    for (juce::int64 seed = 1; seed <= 12; ++seed)
        for (const auto* request : requests)
        {
            SCOPED_TRACE (juce::String (request) + " seed " + juce::String (seed));
            const auto plain = picksOf (seed, request);
            EXPECT_EQ (withTable[i].first, plain.first);
            EXPECT_EQ (withTable[i].second, plain.second);
            picked += plain.first.isNotEmpty() ? 1 : 0;
            ++i;
        }
    EXPECT_GT (picked, i / 2);
}
