#include "ambience/library/ZevirSoundSearch.h"
#include "ambience/library/ZevirCatalog.h"
#include "ambience/library/ZevirFilterTable.h"
#include "ambience/library/ZevirSearchFilters.h"
#include "suite/catalog/CatalogSearchText.h"
#include "suite/catalog/CatalogTextIndex.h"
#include "tests/ambience/library/ZevirTestUtil.h"
#include "tests/common/CatalogWarmupGate.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <mutex>

using namespace deze::ambience;
using deze::test::writeTestCatalog;
using deze::test::ZevirSuite;

namespace
{
/** The catalog fixture with the search and reference statements. */
struct SearchFixture : deze::test::ZevirCatalogFixture
{
    using ZevirCatalogFixture::ZevirCatalogFixture;

    juce::var search (const char* json) { return querySounds (*suite.state, juce::JSON::parse (juce::String (json))); }

    std::vector<int> referenceIds (const juce::String& sql)
    {
        std::vector<int> ids;
        sqlite3_stmt* stmt = nullptr;
        EXPECT_EQ (sqlite3_prepare_v2 (reference, sql.toRawUTF8(), -1, &stmt, nullptr), SQLITE_OK)
            << sqlite3_errmsg (reference) << sql;
        while (stmt != nullptr && sqlite3_step (stmt) == SQLITE_ROW)
            ids.push_back (sqlite3_column_int (stmt, 0));
        sqlite3_finalize (stmt);
        return ids;
    }

    int referenceCount (const juce::String& where)
    {
        return referenceIds ("SELECT COUNT(*) FROM sounds s WHERE " + where)[0];
    }
};

std::vector<int> idsOf (const juce::var& reply)
{
    std::vector<int> ids;
    if (const auto* sounds = reply["sounds"].getArray())
        for (const auto& sound : *sounds)
            ids.push_back ((int) sound["id"]);
    return ids;
}

juce::StringArray keysOf (const juce::var& object)
{
    juce::StringArray keys;
    if (auto* o = object.getDynamicObject())
        for (const auto& p : o->getProperties())
            keys.add (p.name.toString());
    return keys;
}

const juce::String ambience ("s.category IN ('loop', 'one-shot') AND s.sound_group = 'zevir'");
} // namespace

// A person's first search comes while the warm-up of a fresh opening still runs: it does not
// wait for the warm-up's tables but answers from its statements, the same sounds the table
// gives once the warm-up is done (text, role, and a "Recent" scope of ids with a role).
TEST (ZevirSoundSearch, AFirstSearchAnswersWhileTheWarmUpStillRuns)
{
    ZevirSuite suite;
    writeTestCatalog (suite.catalogFile(), deze::test::ZevirCatalogFixture::defaultOptions());
    deze::test::ClosedCatalogWarmupGate gate;
    suite.state->initialise(); // opens the catalog; its warm-up stops at the gate
    gate.waitUntilEntered();

    const char* const requests[] = {R"({"query": "rain"})", R"({"role": "drone", "page": 2})",
                                    R"({"ids": [40, 12, 9, 5, 300, 7], "sort": "preserve", "role": "nature"})",
                                    R"({"longFormOnly": true})"};
    std::vector<juce::String> during;
    for (const auto* request : requests)
    {
        const auto reply = deze::test::answerWhileWarmupIsHeld (
            *suite.state, [&] { return querySounds (*suite.state, juce::JSON::parse (request)); });
        EXPECT_EQ (reply["success"], juce::var (true)) << request;
        during.push_back (juce::JSON::toString (reply, true));
    }
    {
        std::lock_guard<std::mutex> lock (suite.state->catalogMutex);
        EXPECT_EQ (zevirFilterTableOf (suite.state->catalogDb), nullptr);
    }

    deze::test::CatalogWarmupGate::instance().open();
    ASSERT_TRUE (suite.state->waitForCatalogWarmup (120000));
    {
        std::lock_guard<std::mutex> lock (suite.state->catalogMutex);
        ASSERT_NE (zevirFilterTableOf (suite.state->catalogDb), nullptr);
    }
    for (size_t i = 0; i < std::size (requests); ++i)
        EXPECT_EQ (juce::JSON::toString (querySounds (*suite.state, juce::JSON::parse (requests[i])), true), during[i])
            << requests[i];
}

TEST (ZevirSoundSearch, NotReadyWithoutAnOpenableCatalog)
{
    ZevirSuite s;
    s.state->initialise();
    const auto notReady = juce::String ("{\"success\": false, \"error\": \"Catalog database not ready\"}");
    EXPECT_EQ (juce::JSON::toString (querySounds (*s.state, {}), true), notReady); // no file

    // A catalog of exactly 1 MiB is not opened; nor is a good one while an update runs.
    s.catalogFile().getParentDirectory().createDirectory();
    juce::MemoryBlock block (1048576, true);
    s.catalogFile().replaceWithData (block.getData(), block.getSize());
    EXPECT_EQ (juce::JSON::toString (querySounds (*s.state, {}), true), notReady);

    writeTestCatalog (s.catalogFile(), SearchFixture::defaultOptions());
    s.state->updating = true;
    EXPECT_EQ (juce::JSON::toString (querySounds (*s.state, {}), true), notReady);
    s.state->updating = false;
    EXPECT_TRUE ((bool) querySounds (*s.state, {})["success"]); // opened lazily
}

TEST (ZevirSoundSearch, PagesIdListsAndSeededOrders)
{
    SearchFixture f;

    // The empty request: page 1 of 80 ambience sounds by downloads, ties by the higher id; the
    // total is the state's ambience count.
    const auto first = f.search ("{}");
    EXPECT_EQ (keysOf (first), juce::StringArray ({"success", "total", "totalCount", "page", "limit",
                                                   "seededSortApplied", "hasMore", "sounds"}));
    EXPECT_EQ (idsOf (first), f.referenceIds ("SELECT id FROM sounds s WHERE " + ambience +
                                              " ORDER BY downloads DESC, id DESC LIMIT 80"));
    EXPECT_EQ ((int) first["total"], f.referenceCount (ambience));
    EXPECT_EQ ((int) first["totalCount"], (int) first["total"]);
    EXPECT_TRUE ((bool) first["hasMore"]);
    EXPECT_FALSE ((bool) first["seededSortApplied"]);

    // "ids" without an id of 1 or more: answered at once, with "page" and without "limit".
    for (const auto* json : {"{\"ids\": [], \"page\": 4}", "{\"ids\": [0, -3, \"x\"], \"page\": 4}"})
    {
        const auto reply = f.search (json);
        EXPECT_EQ (juce::JSON::toString (reply, true),
                   "{\"success\": true, \"total\": 0, \"totalCount\": 0, \"page\": 4, \"hasMore\": false, "
                   "\"sounds\": []}")
            << json;
    }

    // An id list in its own order with "preserve", by downloads otherwise.
    const auto preserved = f.search ("{\"ids\": [30, 10, 20, 10], \"sort\": \"preserve\", \"skipDomain\": true}");
    EXPECT_EQ (idsOf (preserved), (std::vector<int>{30, 10, 20}));
    EXPECT_EQ (idsOf (f.search ("{\"ids\": [30, 10, 20], \"skipDomain\": true}")),
               f.referenceIds ("SELECT id FROM sounds WHERE id IN (30, 10, 20) ORDER BY downloads DESC, id DESC"));

    // A seeded order repeats for the same seed; "shuffle" without a seed takes 48271.
    const auto a = f.search ("{\"sort\": \"random\", \"seed\": 99, \"page\": 2, \"limit\": 30}");
    const auto b = f.search ("{\"sort\": \"random\", \"seed\": 99, \"page\": 2, \"limit\": 30}");
    EXPECT_TRUE ((bool) a["seededSortApplied"]);
    EXPECT_EQ (idsOf (a).size(), 30u);
    EXPECT_EQ (idsOf (a), idsOf (b));
    EXPECT_NE (idsOf (a), idsOf (f.search ("{\"sort\": \"random\", \"seed\": 500099, \"page\": 2, \"limit\": 30}")));
    EXPECT_EQ (idsOf (f.search ("{\"sort\": \"shuffle\"}")),
               idsOf (f.search ("{\"sort\": \"random\", \"seed\": 48271}")));
    EXPECT_EQ (
        idsOf (f.search ("{\"sort\": \"shuffle\", \"limit\": 5}")),
        f.referenceIds ("SELECT id FROM sounds s WHERE " + ambience +
                        " ORDER BY (((s.id * 1103515245 + 48271) & 2147483647) % 1000003) ASC, s.id ASC LIMIT 5"));

    // An offset past the total.
    const auto past = f.search ("{\"offset\": 100000}");
    EXPECT_EQ (past["sounds"].size(), 0);
    EXPECT_FALSE ((bool) past["hasMore"]);
}

TEST (ZevirSoundSearch, LongFormThinningAndItsTotals)
{
    // Ten sounds of known peaks: 1..5 evolving beds, 6..10 quiet; 11..13 quiet too.
    juce::String beds, quiet;
    for (int i = 0; i < 64; ++i)
    {
        beds << (i > 0 ? "," : "") << "0.3";
        quiet << (i > 0 ? "," : "") << "0.03";
    }
    const auto adjust =
        juce::String ("UPDATE sounds SET title = 'Bed ' || id WHERE id <= 13;") + "UPDATE sounds SET peaks = '" + beds +
        "', category = 'one-shot' WHERE id <= 5;" + "UPDATE sounds SET peaks = '" + quiet +
        "', category = 'one-shot' WHERE id BETWEEN 6 AND 13;" +
        // Interface sounds among the ambience sounds, and two titles the exclusion keeps.
        "UPDATE sounds SET title = 'Menu Beep ' || id WHERE id IN (SELECT id FROM sounds WHERE "
        "sound_group = 'zevir' ORDER BY id LIMIT 25 OFFSET 40);"
        "UPDATE sounds SET title = 'Quiet Field', sound_group = 'zevir', downloads = 100001 WHERE id = 500;"
        "UPDATE sounds SET title = 'White Noise', sound_group = 'zevir', downloads = 100000 WHERE id = 501;";
    SearchFixture f (SearchFixture::defaultOptions(), adjust.toRawUTF8());

    // 5 of 10 pass: the page is thinned to them; "hasMore" counts the 10 rows fetched.
    const auto five = f.search ("{\"ids\": [1,2,3,4,5,6,7,8,9,10], \"skipDomain\": true, \"longFormOnly\": true, "
                                "\"limit\": 10}");
    EXPECT_EQ ((int) five["total"], 10);
    auto fiveIds = idsOf (five);
    std::sort (fiveIds.begin(), fiveIds.end());
    EXPECT_EQ (fiveIds, (std::vector<int>{1, 2, 3, 4, 5}));
    EXPECT_FALSE ((bool) five["hasMore"]);

    // 3 of 10 pass: the page stays as fetched.
    const auto three = f.search ("{\"ids\": [3,4,5,6,7,8,9,10,11,12], \"skipDomain\": true, \"longFormOnly\": true}");
    EXPECT_EQ (three["sounds"].size(), 10);

    // The unfiltered long-form browse: the exclusion's total, and the two titles whose
    // letters a "_" wildcard would have matched stay.
    const auto longForm = f.search ("{\"longFormOnly\": true, \"limit\": 250}");
    ZevirSuite scratch;
    scratch.state->hasSoundGroup = scratch.state->hasInsTags = true;
    const auto expected = f.referenceCount (ambience + " AND " + uiSoundExclusionSql (*scratch.state, "s"));
    EXPECT_EQ ((int) longForm["total"], expected);
    EXPECT_LT (expected + 20, (int) f.search ("{}")["total"]);
    const auto ids = idsOf (f.search ("{\"longFormOnly\": true, \"limit\": 2}"));
    EXPECT_EQ (ids, (std::vector<int>{500, 501}));
}

TEST (ZevirSoundSearch, EverySchemaShapeAnswersTheSameRequests)
{
    struct Shape
    {
        const char* name;
        bool soundGroup, insTags, genreTags, indexes;
        const char* adjustSql;
    };
    const Shape shapes[] = {
        {"full schema", true, true, true, true, nullptr},
        {"no sound_group", false, true, true, true, nullptr},
        {"no ins_tags or genre_tags", true, false, false, true, nullptr},
        {"no indexes", true, true, true, false, nullptr},
        {"no sounds_fts", true, true, true, true, "DROP TABLE sounds_fts;"},
    };
    const char* requests[] = {
        "{}",
        "{\"query\": \"Glacier\"}",
        "{\"query\": \"rain\", \"role\": \"nature\", \"sort\": \"alpha\"}",
        "{\"role\": \"drone\", \"mood\": \"aetherium\"}",
        "{\"style\": \"ambient\"}",
        "{\"style\": \"dark\", \"type\": \"loop\"}",
        "{\"sort\": \"shuffle\", \"seed\": 5, \"longFormOnly\": true}",
        "{\"packId\": 3, \"sort\": \"newest\"}",
    };

    for (const auto& shape : shapes)
    {
        SCOPED_TRACE (shape.name);
        auto options = SearchFixture::defaultOptions();
        options.soundGroup = shape.soundGroup;
        options.insTags = shape.insTags;
        options.genreTags = shape.genreTags;
        options.indexes = shape.indexes;
        SearchFixture f (options, shape.adjustSql);

        for (const auto* json : requests)
        {
            SCOPED_TRACE (json);
            const auto reply = f.search (json);
            EXPECT_TRUE ((bool) reply["success"]) << juce::JSON::toString (reply, true).substring (0, 200);
            EXPECT_GT (reply["sounds"].size(), 0);
            EXPECT_GE ((int) reply["total"], reply["sounds"].size());
        }

        // The rare word: the same sounds with MATCH and with the LIKE condition.
        const auto domain =
            shape.soundGroup ? ambience : "s.category IN ('loop', 'one-shot') AND " + zevirKeywordFilterSql ("s");
        const auto glacier = f.search ("{\"query\": \"Glacier\", \"limit\": 250}");
        EXPECT_EQ ((int) glacier["total"], f.referenceCount (domain + " AND s.title LIKE '%Glacier%'"));
    }
}

TEST (ZevirSoundSearch, StyleWithoutGenreTagsAndFailedStatements)
{
    auto options = SearchFixture::defaultOptions();
    options.genreTags = false;
    options.indexes = false;
    SearchFixture f (options);

    // A style search on a catalog without genre_tags reads the tags column instead.
    const auto style = f.search ("{\"style\": \"Field Recording\"}");
    EXPECT_TRUE ((bool) style["success"]);
    EXPECT_EQ ((int) style["total"],
               f.referenceCount (ambience + " AND (s.tags LIKE '%Field Recording%' OR s.title LIKE '%Field Recording%'"
                                            " OR s.product_title LIKE '%Field Recording%')"));

    // A page statement that cannot be prepared (an index the state believes in is missing):
    // our error text, no SQL text. (Without the ambience filter table, so the statements run.)
    {
        std::lock_guard<std::mutex> lock (f.suite.state->catalogMutex);
        f.suite.state->hasDownloadsIndex = true;
        installZevirFilterTable (f.suite.state->catalogDb, nullptr);
    }
    EXPECT_EQ (juce::JSON::toString (f.search ("{}"), true),
               "{\"success\": false, \"error\": \"Catalog query failed\"}");
}

TEST (ZevirSoundSearch, QueryPlansDriveFromTheIntendedTables)
{
    SearchFixture f;
    const auto planOf = [&] (const char* json, bool count)
    {
        std::lock_guard<std::mutex> lock (f.suite.state->catalogMutex);
        const auto plan =
            planZevirSoundSearch (*f.suite.state, readZevirSoundFilter (juce::JSON::parse (juce::String (json))));
        deze::CatalogStatement explain (f.suite.state->catalogDb,
                                        "EXPLAIN QUERY PLAN " + (count ? plan.countSql : plan.pageSql));
        EXPECT_TRUE (explain) << sqlite3_errmsg (f.suite.state->catalogDb);
        explain.bind (plan.values);
        juce::StringArray lines;
        while (explain.step())
            lines.add (juce::String::fromUTF8 (reinterpret_cast<const char*> (sqlite3_column_text (explain.get(), 3))));
        return lines.joinIntoString (" | ");
    };

    const auto text = planOf ("{\"query\": \"rain\", \"role\": \"nature\"}", false);
    EXPECT_TRUE (text.startsWith ("SCAN sounds_fts VIRTUAL TABLE")) << text;
    EXPECT_TRUE (text.contains ("SEARCH s USING INTEGER PRIMARY KEY")) << text;
    const auto browse = planOf ("{}", false);
    EXPECT_TRUE (browse.contains ("idx_sounds_downloads")) << browse;
    EXPECT_FALSE (browse.contains ("TEMP B-TREE FOR ORDER BY")) << browse;
    const auto count = planOf ("{\"type\": \"loop\", \"mood\": \"coastal\"}", true);
    EXPECT_TRUE (count.contains ("idx_sounds_suite")) << count;
    // Reported, without a target: a role alone and the shuffle scan the ambience sounds.
    std::printf ("role alone: %s\nshuffle: %s\n", planOf ("{\"role\": \"drone\"}", false).toRawUTF8(),
                 planOf ("{\"sort\": \"shuffle\"}", false).toRawUTF8());
}

// Words as a person types them are tested from the full-text index in memory (on the rows the
// other conditions select): the rows, order and totals of the full-text join, under the
// domain, a type, the seeded order and later pages.
TEST (ZevirSoundSearch, TypedWordsAnswerAsTheFullTextJoin)
{
    SearchFixture f;
    {
        std::lock_guard<std::mutex> lock (f.suite.state->catalogMutex);
        ASSERT_TRUE (deze::catalogTextIndexAnswers (f.suite.state->catalogDb, deze::sanitiseFtsToken ("w")));
        // A common word beginning is tested from memory; a rare word keeps the join.
        const auto planOf = [&] (const char* request)
        { return planZevirSoundSearch (*f.suite.state, readZevirSoundFilter (juce::JSON::parse (request))).pageSql; };
        EXPECT_FALSE (planOf (R"({"query": "w"})").contains ("sounds_fts"));
        EXPECT_TRUE (planOf (R"({"query": "qqq"})").contains ("sounds_fts"));
    }
    const juce::String downloads ("s.downloads DESC, s.id DESC");
    const struct
    {
        const char *request, *text;
        juce::String conditions, order;
        int limit, offset;
    } cases[] = {
        {R"({"query": "w"})", "w", ambience, downloads, 80, 0},
        {R"({"query": "ra", "sort": "newest", "page": 2})", "ra", ambience, "s.id DESC", 80, 80},
        {R"({"query": "d", "type": "loop", "limit": 30})", "d", ambience + " AND s.category = 'loop'", downloads, 30,
         0},
        {R"({"query": "gla", "sort": "random", "seed": 7})", "gla", ambience,
         "(((s.id * 1103515245 + 7) & 2147483647) % 1000003) ASC, s.id ASC", 80, 0},
        {R"({"query": "s w", "limit": 10, "page": 3})", "s w", ambience, downloads, 10, 20},
        {R"({"query": "qqq"})", "qqq", ambience, downloads, 80, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.request);
        const auto from = "FROM sounds_fts CROSS JOIN sounds s ON sounds_fts.rowid = s.id WHERE sounds_fts MATCH '" +
                          deze::sanitiseFtsToken (c.text) + "' AND " + c.conditions;
        const auto reply = f.search (c.request);
        ASSERT_TRUE ((bool) reply["success"]);
        EXPECT_EQ (idsOf (reply), f.referenceIds ("SELECT s.id " + from + " ORDER BY " + c.order + " LIMIT " +
                                                  juce::String (c.limit) + " OFFSET " + juce::String (c.offset)));
        EXPECT_EQ ((int) reply["total"], f.referenceIds ("SELECT COUNT(*) " + from)[0]);
    }
}
