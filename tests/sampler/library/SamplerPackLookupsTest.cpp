/*
 * Checks the catalog lookups for packs and sounds: pack lists with paging, scopes, sorting and
 * search, sounds by id, the summary of one pack, and the packs that a list of sound ids belongs
 * to. Pack requests are written as JSON and sent through packs, while the search plan is also
 * examined on its own, without running its SQL. Where a test uses the connection or changes a flag
 * of the state directly, it holds catalogMutex and releases it before the next query function is
 * called.
 */
#include "sampler/library/SamplerPackLookups.h"
#include "sampler/library/SamplerCatalog.h"
#include "suite/catalog/CatalogSearchText.h"
#include "tests/common/CatalogQueryPlan.h"
#include "tests/common/CatalogWarmupGate.h"
#include "tests/sampler/library/TonalCatalogTestUtil.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <vector>

using deze::packMatchText;
using deze::sampler::parseTextList;
using deze::sampler::planPackSearch;
using deze::sampler::queryPackIdsForSoundIds;
using deze::sampler::queryPacks;
using deze::sampler::queryPackSoundsSummary;
using deze::sampler::querySoundsByIds;
using deze::sampler::readPackSearchRequest;
using deze::test::ExtraSound;
using deze::test::idsOf;
using deze::test::TonalCatalog;

namespace
{
juce::var packs (TonalCatalog& c, const juce::String& json)
{
    return queryPacks (*c.state, juce::JSON::parse (json));
}

// Keeps the order of the reply, which the sorting tests rely on. A reply without a pack array
// gives an empty list, so a failed query has to be told apart by its success field.
std::vector<int> packIdsOf (const juce::var& reply)
{
    std::vector<int> ids;
    if (const auto* list = reply["packs"].getArray())
        for (const auto& pack : *list)
            ids.push_back (static_cast<int> (pack["id"]));
    return ids;
}

// The tonal one-shot ids of the catalog, lowest first.
std::vector<juce::int64> tonalIds (TonalCatalog& c, int limit, const juce::String& extra = {})
{
    // The ids come from the same tonalOneShotWhere condition that the library supplies for this
    // state, so the tests follow its idea of a tonal one-shot. The lock covers the stepping too,
    // since the rows are read from the shared connection.
    std::lock_guard<std::mutex> lock (c.state->catalogMutex);
    deze::CatalogStatement rows (c.state->catalogDb, "SELECT s.id, s.product_id FROM sounds s WHERE (" +
                                                         deze::sampler::tonalOneShotWhere (*c.state) + ")" + extra +
                                                         " ORDER BY s.id LIMIT " + juce::String (limit) + ";");
    std::vector<juce::int64> ids;
    while (rows.step())
        ids.push_back (sqlite3_column_int64 (rows.get(), 0));
    return ids;
}

// Returns -1 when the sound has no row. It locks catalogMutex on every call, and a std::mutex
// cannot be locked twice by one thread, so the caller must not hold it.
juce::int64 packOfSound (TonalCatalog& c, juce::int64 id)
{
    std::lock_guard<std::mutex> lock (c.state->catalogMutex);
    deze::CatalogStatement row (c.state->catalogDb,
                                "SELECT product_id FROM sounds WHERE id = " + juce::String (id) + ";");
    return row.step() ? sqlite3_column_int64 (row.get(), 0) : -1;
}
} // namespace

TEST (SamplerSoundsByIds, KeepsAskedOrderAndRepeatsSkipsUnknownAndNonPositive)
{
    TonalCatalog c;
    // Of the six ids asked, three are answered: total counts the sounds returned, with the
    // repeated 5 counted twice, and not the ids sent.
    const auto reply = querySoundsByIds (*c.state, {5, 3, 5, 999999999, 0, -3});
    EXPECT_TRUE (static_cast<bool> (reply["success"]));
    EXPECT_EQ (idsOf (reply), (std::vector<juce::int64>{5, 3, 5}));
    EXPECT_EQ (static_cast<int> (reply["total"]), 3);
    EXPECT_EQ (juce::JSON::toString (reply["sounds"][0]), juce::JSON::toString (reply["sounds"][2]));
}

TEST (SamplerSoundsByIds, NoPositiveIdAnswersWithoutTheCatalogAndAClosedCatalogIsNotReady)
{
    deze::test::SamplerSuite noCatalog; // nothing to open: a query that looked would fail
    for (const auto& ids : {std::vector<juce::int64>{}, std::vector<juce::int64>{0, -3}})
    {
        const auto reply = querySoundsByIds (*noCatalog.state, ids);
        EXPECT_EQ (juce::JSON::toString (reply, true), R"({"success": true, "total": 0, "sounds": []})");
    }
    // One positive id is enough to need the catalog, so the same suite now fails. The sounds field
    // stays in the reply as an empty array.
    const auto closed = querySoundsByIds (*noCatalog.state, {5});
    EXPECT_EQ (juce::JSON::toString (closed, true),
               R"({"success": false, "error": "Catalog database not ready", "sounds": []})");
}

TEST (SamplerSoundsByIds, MoreIdsThanTheEngineBindsStillAnswer)
{
    TonalCatalog c;
    {
        // A connection that binds at most 100 parameters: 500 ids did not fit one statement.
        std::lock_guard<std::mutex> lock (c.state->catalogMutex);
        sqlite3_limit (c.state->catalogDb, SQLITE_LIMIT_VARIABLE_NUMBER, 100);
    }
    std::vector<juce::int64> ids;
    // The ids run from 500 down to 1, against the key order, so rows returned in table order or in
    // wrongly joined batches would show at the two ends.
    for (juce::int64 id = 500; id >= 1; --id)
        ids.push_back (id);
    const auto reply = querySoundsByIds (*c.state, ids);
    EXPECT_TRUE (static_cast<bool> (reply["success"]));
    ASSERT_EQ (static_cast<int> (reply["total"]), 500);
    EXPECT_EQ (idsOf (reply).front(), 500);
    EXPECT_EQ (idsOf (reply).back(), 1);
}

TEST (SamplerSoundsByIds, AndPacksReportAStatementThatCannotBePrepared)
{
    auto options = deze::test::tonalCatalogOptions();
    options.insTags = false;
    options.productCounts = false;
    TonalCatalog c ({}, options);
    {
        // Flags that name columns this catalog lacks make the statements fail to prepare.
        std::lock_guard<std::mutex> lock (c.state->catalogMutex);
        c.state->hasInsTags = true;
        c.state->samplerCountsFromPacks = true;
    }
    const auto sounds = querySoundsByIds (*c.state, {5});
    EXPECT_FALSE (static_cast<bool> (sounds["success"]));
    // The message has to name the missing column, which ties the failure to the flag set above and
    // not to some other error.
    EXPECT_TRUE (sounds["error"].toString().contains ("ins_tags")) << sounds["error"].toString();
    const auto found = packs (c, "{}");
    EXPECT_FALSE (static_cast<bool> (found["success"]));
    EXPECT_TRUE (found["error"].toString().contains ("sampler_count")) << found["error"].toString();
}

TEST (SamplerPacks, RequestValuesAreNormalisedAndEchoed)
{
    TonalCatalog c;
    // The limit is held between 1 and 200, a negative page becomes 1, and a request that is not an
    // object gets page 1 with 48 packs.
    const struct
    {
        const char* request;
        int page, limit;
    } cases[] = {{R"({"limit": 0})", 1, 1},
                 {R"({"limit": 500})", 1, 200},
                 {R"({"page": -3, "limit": 5})", 1, 5},
                 {R"({"page": 2, "limit": 5})", 2, 5},
                 {"null", 1, 48}};
    for (const auto& t : cases)
    {
        const auto reply = packs (c, t.request);
        ASSERT_TRUE (static_cast<bool> (reply["success"])) << t.request;
        EXPECT_EQ (static_cast<int> (reply["page"]), t.page) << t.request;
        EXPECT_EQ (static_cast<int> (reply["limit"]), t.limit) << t.request;
        const int total = reply["total"];
        EXPECT_GT (total, 1);
        // Rounds up, so a partly filled last page counts: 11 packs at 5 a page give (11 + 4) / 5 =
        // 3 pages.
        EXPECT_EQ (static_cast<int> (reply["pages"]), (total + t.limit - 1) / t.limit) << t.request;
        EXPECT_EQ (reply["pages"], reply["totalPages"]);
        // Page 2 with limit 5 ends at pack 10, so more packs follow only if the total is above 10.
        EXPECT_EQ (static_cast<bool> (reply["hasMore"]), t.page * t.limit < total) << t.request;
    }
}

TEST (SamplerPacks, EmptyPagesAndSearchesThatFindNothing)
{
    TonalCatalog c;
    // The page count tells two kinds of empty reply apart. It is 0 when the list of packs to look
    // in is itself empty, and 1 when a search or a pack id matches nothing.
    const auto expectEmpty = [&c] (const char* request, int pages)
    {
        const auto reply = packs (c, request);
        EXPECT_TRUE (static_cast<bool> (reply["success"])) << request;
        EXPECT_EQ (static_cast<int> (reply["total"]), 0) << request;
        EXPECT_EQ (reply["packs"].size(), 0) << request;
        EXPECT_EQ (static_cast<int> (reply["pages"]), pages) << request;
    };
    expectEmpty (R"({"packIds": [], "query": "piano", "genre": "House"})", 0);
    // Ids that are not positive are dropped, and the list this leaves empty must not be taken for
    // no list at all, which would show the whole catalog.
    expectEmpty (R"({"packIds": [0, -2]})", 0);
    // A recent scope without packIds is empty as well, and the scope is read without regard to
    // case.
    expectEmpty (R"({"scope": "RECENT"})", 0);
    expectEmpty (R"({"query": "zzqxv"})", 1);
    expectEmpty (R"({"packId": 999999})", 1);
}

TEST (SamplerPacks, RecentScopeKeepsListOrderUnlessSortedByNewest)
{
    TonalCatalog c;
    auto ids = packIdsOf (packs (c, R"({"limit": 3})"));
    ASSERT_EQ (ids.size(), 3u);
    std::sort (ids.begin(), ids.end());
    // Middle, lowest, highest: neither rising nor falling, so a reply in this order cannot come
    // from sorting by id.
    const std::vector<int> asked{ids[1], ids[0], ids[2]};
    const auto list = juce::JSON::toString (juce::Array<juce::var> (asked[0], asked[1], asked[2]));

    EXPECT_EQ (packIdsOf (packs (c, R"({"scope": "recent", "packIds": )" + list + "}")), asked);
    EXPECT_EQ (packIdsOf (packs (c, R"({"scope": "recent", "sort": "newest", "packIds": )" + list + "}")),
               (std::vector<int>{ids[2], ids[1], ids[0]}));
}

TEST (SamplerPacks, TextAndGenreConditions)
{
    TonalCatalog c;
    std::lock_guard<std::mutex> lock (c.state->catalogMutex);
    const auto plan = [&c] (const char* json)
    { return planPackSearch (*c.state, readPackSearchRequest (juce::JSON::parse (json)), 1337); };
    // Joins the bound values in the order the plan holds them, so a case below checks their
    // number, order and content in one comparison.
    const auto texts = [] (const deze::sampler::PackSearchPlan& p)
    {
        juce::StringArray values;
        for (const auto& v : p.values)
            values.add (v.isInteger ? juce::String (v.integer) : v.text);
        return values.joinIntoString ("|");
    };

    // Each word becomes a quoted prefix term, and the terms are joined with AND. Quotes typed by
    // the user are removed together with the space between them, which makes one word, and a part
    // with no letters or digits, such as the !! below, adds no term.
    EXPECT_EQ (packMatchText ("deep house"), R"("deep"* AND "house"*)");
    EXPECT_EQ (packMatchText (R"("deep house")"), R"("deephouse"*)");
    EXPECT_EQ (packMatchText ("lo-fi !!"), R"("lo-fi"*)");

    // Text with a usable word goes to the full-text index. Text made of signs alone falls back to
    // LIKE, with the same pattern bound four times. A genre binds its pattern twice, ahead of the
    // pack id. Both spellings of Lo-Fi bind nothing because their pattern is written into the SQL
    // itself, and All binds nothing because it adds no genre condition.
    const struct
    {
        const char* request;
        bool fullText, like;
        const char* values;
    } cases[] = {
        {R"({"query": "deep house"})", true, false, R"("deep"* AND "house"*)"},
        {R"({"query": "!!!"})", false, true, "%!!!%|%!!!%|%!!!%|%!!!%"},
        {R"({"query": "-"})", false, true, "%-%|%-%|%-%|%-%"}, // a lone dash no longer empties the search
        {R"({"query": "_"})", false, true, "%_%|%_%|%_%|%_%"},
        {R"({"genre": "Jazz", "packId": 7})", false, false, "%Jazz%|%Jazz%|7"},
        {R"({"genre": "LO-FI"})", false, false, ""},
        {R"({"genre": "lofi"})", false, false, ""},
        {R"({"genre": "All"})", false, false, ""},
    };
    for (const auto& t : cases)
    {
        const auto p = plan (t.request);
        EXPECT_EQ (p.fullText, t.fullText) << t.request;
        EXPECT_EQ (p.likeMode, t.like) << t.request;
        EXPECT_EQ (texts (p), t.values) << t.request;
    }
    EXPECT_TRUE (plan (R"({"genre": "LO-FI"})").countSql.contains ("p.tags LIKE '%Lo-Fi%'"));
    EXPECT_FALSE (plan (R"({"genre": "All"})").countSql.contains ("genres"));
}

TEST (SamplerPacks, SearchesRunOnEverySourceOfTheCounts)
{
    // Temporary table (the default catalog), subquery (the same catalog without it) and the
    // packs' own column give the same packs for a text and a genre search.
    TonalCatalog c;
    const char* request = R"({"query": "vol", "genre": "House", "sort": "az", "limit": 200})";
    const auto fromTable = packs (c, request);
    ASSERT_TRUE (static_cast<bool> (fromTable["success"]));
    ASSERT_GT (static_cast<int> (fromTable["total"]), 0);
    {
        std::lock_guard<std::mutex> lock (c.state->catalogMutex);
        // Clearing the flag is enough to make the next query count through the subquery. The
        // replies are then compared as whole JSON, so counts and order must agree as well as ids.
        c.state->hasSamplerPackCounts = false;
    }
    const auto fromSubquery = packs (c, request);
    EXPECT_EQ (juce::JSON::toString (fromSubquery), juce::JSON::toString (fromTable));

    auto options = deze::test::tonalCatalogOptions();
    options.samplerCountSum = 30000;
    TonalCatalog column ({}, options);
    // Checked first, because with the flag off the query would use another source and say nothing
    // about the packs' own column.
    ASSERT_TRUE (column.state->samplerCountsFromPacks);
    const auto fromColumn = packs (column, request);
    ASSERT_TRUE (static_cast<bool> (fromColumn["success"]));
    EXPECT_GT (static_cast<int> (fromColumn["total"]), 0);
}

TEST (SamplerPacks, SeededOrderRepeatsForASeed)
{
    TonalCatalog c;
    const auto order = [&c] (const char* json) { return packIdsOf (packs (c, json)); };
    EXPECT_EQ (order (R"({"sort": "random", "seed": 42})"), order (R"({"sort": "random", "seed": 42})"));
    // The seed 2147483647 gives the same order as 1337, and shuffle is another word for random.
    EXPECT_EQ (order (R"({"sort": "shuffle", "seed": 2147483647})"), order (R"({"sort": "random", "seed": 1337})"));
    EXPECT_NE (order (R"({"sort": "random", "seed": 42})"), order (R"({"sort": "random", "seed": 700000})"));
    std::set<std::vector<int>> unseeded;
    // Seed 0 means no fixed seed, so repeated calls may differ. Two different orders among the
    // four are enough, which leaves room for a chance repeat.
    for (int i = 0; i < 4; ++i)
        unseeded.insert (order (R"({"sort": "random", "seed": 0})"));
    EXPECT_GT (unseeded.size(), 1u);
}

TEST (SamplerPacks, PackObjectsLinkAndFallBack)
{
    TonalCatalog c;
    const auto first = packIdsOf (packs (c, R"({"limit": 2})"));
    ASSERT_EQ (first.size(), 2u);
    const juce::String a (first[0]), b (first[1]);
    // Pack a gets missing and untidy values, pack b a proper slug and a full artwork address.
    // Inside the SQL string the doubled quotes around warm store single ones, so the tags mix both
    // quote styles with an empty entry.
    deze::test::execOnCatalog (
        c.catalogFile(),
        "UPDATE packs SET slug = NULL, artwork = 'covers/x.jpg', name = '', label_name = NULL, "
        "genres = '[\"Jazz\", \"\", \" Soul \"]', tags = '\"lofi\", ''warm'', ,keys' WHERE id = " +
            a + "; UPDATE packs SET slug = 'warm-keys', artwork = 'HTTPS://img/x.jpg' WHERE id = " + b + ";");
    const auto reply = packs (c, R"({"packIds": [)" + a + "," + b + "]}");
    ASSERT_EQ (reply["packs"].size(), 2);
    const auto media = c.state->getMediaEndpoint();
    for (const auto& pack : *reply["packs"].getArray())
    {
        // The card image is built from the pack id alone, so the artwork stored in the catalog
        // changes neither artwork nor image.
        const auto card = media + "/_media/images/card_images/p" + pack["id"].toString() + ".webp";
        EXPECT_EQ (pack["artwork"].toString(), card);
        EXPECT_EQ (pack["image"].toString(), card);
        if (pack["id"].toString() == a)
        {
            // A relative artwork path is no usable fallback, so the card image stands in. Pack b
            // keeps its own address, although the scheme is in capitals.
            EXPECT_EQ (pack["fallbackArtwork"].toString(), card);
            EXPECT_EQ (pack["webUrl"].toString(), "https://dezeaudio.com/product-sounds/" + a);
            EXPECT_EQ (pack["name"].toString(), "Deze Audio Pack");
            EXPECT_EQ (pack["title"].toString(), "Deze Audio Pack");
            EXPECT_EQ (pack["label"].toString(), "Deze Audio");
            EXPECT_EQ (juce::JSON::toString (pack["genres"], true), R"(["Jazz", "Soul"])");
            EXPECT_EQ (juce::JSON::toString (pack["tags"], true), R"(["lofi", "warm", "keys"])");
        }
        else
        {
            EXPECT_EQ (pack["fallbackArtwork"].toString(), "HTTPS://img/x.jpg");
            EXPECT_EQ (pack["webUrl"].toString(), "https://dezeaudio.com/product-sounds/warm-keys");
        }
    }
}

TEST (SamplerPacks, ParseTextList)
{
    // A JSON array is parsed as such, so the comma in a,b does not split it. Other text is split
    // at commas and loses its quotes. Both ways trim the entries and drop empty ones.
    const struct
    {
        const char* text;
        const char* expected;
    } cases[] = {{"", "[]"},
                 {"   ", "[]"},
                 {R"(["House", "", " Deep House "])", R"(["House", "Deep House"])"},
                 {R"("Lofi", 'Jazz' , ,Soul)", R"(["Lofi", "Jazz", "Soul"])"},
                 {"single", R"(["single"])"},
                 {R"(["a,b"])", R"(["a,b"])"}};
    for (const auto& t : cases)
        EXPECT_EQ (juce::JSON::toString (juce::var (parseTextList (t.text)), true), t.expected) << t.text;
}

TEST (SamplerPackSoundsSummary, ListsTonalSoundsWithTheirLocalWavs)
{
    // All four sounds belong to pack 777, but the one in the drums group is not tonal, so three
    // are listed.
    TonalCatalog c ({{900001, "Warm Pad", "C", "", "", 777, "synth"},
                     {900002, "", "", "", "", 777, "synth"},
                     {900003, "Cold Pad", "", "", "", 777, "synth"},
                     {900004, "Kick Hit", "", "", "", 777, "drums"}});
    const auto warm = c.samples().getChildFile ("Warm_Pad.wav");
    // A sound without a title is looked up under a file name made from its id.
    const auto untitled = c.samples().getChildFile ("Veri_Razoz_900002.wav");
    deze::test::touchFile (warm);
    deze::test::touchFile (untitled);

    const auto reply = queryPackSoundsSummary (*c.state, 777);
    ASSERT_TRUE (static_cast<bool> (reply["success"])) << juce::JSON::toString (reply);
    EXPECT_EQ (static_cast<int> (reply["packId"]), 777);
    EXPECT_EQ (idsOf (reply), (std::vector<juce::int64>{900001, 900002, 900003}));
    EXPECT_EQ (static_cast<int> (reply["totalSounds"]), 3);
    EXPECT_EQ (reply["sounds"][0]["localWavPath"].toString(), warm.getFullPathName());
    EXPECT_EQ (reply["sounds"][1]["localWavPath"].toString(), untitled.getFullPathName());
    EXPECT_EQ (reply["sounds"][2]["localWavPath"].toString(), "");
    EXPECT_EQ (reply["sounds"][0]["audioUrl"].toString(), c.state->getMediaEndpoint() + "/_media/sounds/900001.mp3");

    // The catalog is open at this point, so it is the id that is refused, although the message
    // also covers a closed catalog.
    for (const int bad : {0, -1})
        EXPECT_EQ (queryPackSoundsSummary (*c.state, bad)["error"].toString(), "Database not ready or invalid packId");
}

TEST (SamplerPackIdsForSoundIds, ReadsTheFirst1500IdsOnly)
{
    TonalCatalog c;
    const auto tonal = tonalIds (c, 4000);
    ASSERT_GT (tonal.size(), 10u);
    const auto first = tonal.front();
    const auto firstPack = packOfSound (c, first);
    juce::int64 other = 0;
    // Finds a sound from a second pack, so the reply shows whether ids near the end of the list
    // were read.
    for (const auto id : tonal)
        if (packOfSound (c, id) != firstPack)
        {
            other = id;
            break;
        }
    ASSERT_GT (other, 0);

    juce::Array<juce::var> ids;
    for (int i = 0; i < 1500; ++i)
        ids.add (i % 2 == 0 ? juce::var (first) : juce::var (-4));
    for (int i = 0; i < 500; ++i)
        ids.add (other);
    // Negative ids are skipped before counting: 750 of the first 1500 items are counted,
    // so 750 of the other sound's are read too.
    auto reply = queryPackIdsForSoundIds (*c.state, ids);
    // The 750 valid copies of the first sound and the 500 of the other make 1250, which is under
    // the cap, so both packs are found.
    EXPECT_EQ (reply.size(), 2);

    ids.clear();
    // Now the repeats of one valid id use up all 1500 places. They count towards the cap although
    // they add their pack just once, and the other sound is not reached.
    for (int i = 0; i < 1500; ++i)
        ids.add (first);
    for (int i = 0; i < 500; ++i)
        ids.add (other);
    reply = queryPackIdsForSoundIds (*c.state, ids);
    EXPECT_EQ (juce::JSON::toString (reply, true), "[" + juce::String (firstPack) + "]");

    EXPECT_EQ (juce::JSON::toString (queryPackIdsForSoundIds (*c.state, juce::var ("1,2,3"))), "[]");
    EXPECT_EQ (juce::JSON::toString (queryPackIdsForSoundIds (*c.state, juce::var (juce::Array<juce::var>()))), "[]");
}

TEST (SamplerPackIdsForSoundIds, LooksEachIdUpByTheTableKey)
{
    TonalCatalog c;
    deze::test::misleadPlannerToCategoryIndexes (c.catalogFile());
    const auto tonal = tonalIds (c, 40);
    ASSERT_FALSE (tonal.empty());
    juce::String sql;
    {
        // The SQL is built from the state and so needs the lock, while the plans below are taken
        // from the catalog file.
        std::lock_guard<std::mutex> lock (c.state->catalogMutex);
        sql = deze::sampler::packIdsForSoundIdsSql (*c.state, tonal);
    }
    // The statistics do mislead: without insisting on the key the ids are found through the
    // suite index on the category, a walk of every one-shot.
    EXPECT_TRUE (deze::test::queryPlanOf (c.catalogFile(), sql.replace (" NOT INDEXED", "")).contains ("INDEX"));
    const auto plan = deze::test::queryPlanOf (c.catalogFile(), sql);
    EXPECT_TRUE (plan.contains ("USING INTEGER PRIMARY KEY")) << plan;
    // The plan text INTEGER PRIMARY KEY does not contain the word INDEX, so this check rules out a
    // secondary index without clashing with the one above.
    EXPECT_FALSE (plan.contains ("INDEX")) << plan;
}

// A pack list asked while the warm-up of an opening still counts the packs does not wait for
// it: it counts the tonal one-shots itself and answers as after the warm-up.
TEST (SamplerPacks, ListsDuringTheWarmUpAnswerAsAfterIt)
{
    TonalCatalog c;
    const char* const requests[] = {"{}", R"({"query": "warm", "limit": 5})",
                                    R"({"genre": "house", "sort": "newest", "page": 2, "limit": 3})"};
    // The expected replies are collected before the gate is set up, while nothing holds the
    // warm-up back.
    std::vector<juce::String> after;
    for (const auto* request : requests)
        after.push_back (juce::JSON::toString (packs (c, request), true));

    // The gate has to exist before the catalog is opened again, or the new warm-up could run
    // through before it is held.
    deze::test::ClosedCatalogWarmupGate gate;
    {
        std::lock_guard<std::mutex> lock (c.state->catalogMutex);
        c.state->openCatalogDatabase();
    }
    // Without this wait the first requests could be answered before the warm-up reaches the gate,
    // and the test would not cover the state it is about.
    gate.waitUntilEntered();
    for (size_t i = 0; i < std::size (requests); ++i)
    {
        const auto reply = deze::test::answerWhileWarmupIsHeld (*c.state, [&] { return packs (c, requests[i]); });
        EXPECT_TRUE (static_cast<bool> (reply["success"])) << requests[i];
        EXPECT_EQ (juce::JSON::toString (reply, true), after[i]) << requests[i];
    }
}
