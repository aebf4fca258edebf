/*
 * Runs pack searches against generated SQLite catalogs and compares the replies with plain SQL
 * over the same file. Each fixture writes a catalog of a chosen shape, may edit it, and only then
 * initialises the state that answers requests. Requests go in as JSON text and come back as a
 * reply object, while the expected ids are read through a separate read-only connection. The tests
 * cover paging, id lists, text and genre, the fallbacks of a pack's fields, the poorer catalog
 * shapes and the positional form of the arguments.
 */
#include "ambience/library/ZevirPackSearch.h"
#include "tests/ambience/library/ZevirTestUtil.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

using namespace deze::ambience;
using deze::test::writeTestCatalog;
using deze::test::ZevirSuite;

namespace
{
/** A generated catalog of one shape (half ambience rows, 150 packs) opened by a state of
    "Deze Zevir". */
struct PackFixture
{
    ZevirSuite suite;

    // The order matters: adjustSql edits the file after it is written and before the state
    // initialises, so the warmup already sees the edited rows. The checks are EXPECT because
    // googletest's fatal ASSERT macros cannot be used in a constructor.
    PackFixture (bool productCounts, bool packsTable, bool packsFts, const char* adjustSql = nullptr)
    {
        deze::fixtures::CatalogOptions options;
        options.soundCount = 3000;
        options.packCount = 150;
        options.browserTexts = true;
        options.ambienceShare = 0.5;
        options.productCounts = productCounts;
        options.packsTable = packsTable;
        options.packsFts = packsFts;
        writeTestCatalog (suite.catalogFile(), options);
        if (adjustSql != nullptr)
        {
            sqlite3* db = nullptr;
            EXPECT_EQ (sqlite3_open (suite.catalogFile().getFullPathName().toRawUTF8(), &db), SQLITE_OK);
            EXPECT_EQ (sqlite3_exec (db, adjustSql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg (db);
            sqlite3_close (db);
        }
        suite.state->initialise();
        EXPECT_TRUE (suite.state->waitForCatalogWarmup (60000));
        // The artwork fallback expected for pack 5 begins with this endpoint.
        suite.state->setMediaEndpoint ("http://127.0.0.1:9");
    }

    juce::var search (const char* json)
    {
        return queryZevirPacks (*suite.state, juce::JSON::parse (juce::String (json)));
    }

    // Returns the first column in the order of the SQL, so a query compared by position needs its
    // own ORDER BY. If the prepare fails, stmt stays null, the loop is skipped and the list is
    // empty with the failure recorded.
    std::vector<int> referenceIds (const juce::String& sql)
    {
        sqlite3* db = nullptr;
        sqlite3_open_v2 (suite.catalogFile().getFullPathName().toRawUTF8(), &db, SQLITE_OPEN_READONLY, nullptr);
        std::vector<int> ids;
        sqlite3_stmt* stmt = nullptr;
        EXPECT_EQ (sqlite3_prepare_v2 (db, sql.toRawUTF8(), -1, &stmt, nullptr), SQLITE_OK) << sql;
        while (stmt != nullptr && sqlite3_step (stmt) == SQLITE_ROW)
            ids.push_back (sqlite3_column_int (stmt, 0));
        sqlite3_finalize (stmt);
        sqlite3_close (db);
        return ids;
    }
};

// A reply without a "packs" array gives an empty list, so a comparison fails instead of crashing.
std::vector<int> packIds (const juce::var& reply)
{
    std::vector<int> ids;
    if (const auto* packs = reply["packs"].getArray())
        for (const auto& p : *packs)
            ids.push_back ((int) p["id"]);
    return ids;
}

// The id as last key makes this a total order, so replies can be compared by position. The genre
// check splices its condition in at the single "WHERE", so the text must keep exactly one.
const char* const popular =
    "SELECT id FROM packs WHERE zevir_count > 0 ORDER BY downloads DESC, zevir_count DESC, id DESC";
} // namespace

TEST (ZevirPackSearch, RequestsOverPacksWithAmbienceCounts)
{
    PackFixture f (true, true, true,
                   "UPDATE packs SET name = '', artwork = 'https://x/deze-icon.png', slug = '' WHERE id = 5;"
                   "UPDATE packs SET artwork = 'https://cdn.example/a.jpg' WHERE id = 6;");
    const auto all = f.referenceIds (popular);
    // The slices below reach up to index 60, so a smaller catalog must stop the test before an
    // iterator runs past the end.
    ASSERT_GT (all.size(), 100u);

    const auto first = f.search ("{}");
    EXPECT_EQ (packIds (first), std::vector<int> (all.begin(), all.begin() + 48));
    EXPECT_EQ ((int) first["total"], (int) all.size());
    EXPECT_TRUE ((bool) first["isLocalCache"]);

    struct Case
    {
        const char* json;
        // The expected slice of the full list; page and limit are what the reply must report.
        size_t from, count;
        int page, limit;
    };
    // Page 3 of 20 starts at (3 - 1) * 20 = 40. An explicit offset of 5 replaces that start, yet
    // the reply still says page 3. Limits are clamped to 1 and 200, and page -4 becomes 1.
    const Case pages[] = {
        {"{\"page\": 3, \"limit\": 20}", 40, 20, 3, 20},
        {"{\"page\": 3, \"limit\": 20, \"offset\": 5}", 5, 20, 3, 20},
        {"{\"limit\": 0}", 0, 1, 1, 1},
        {"{\"limit\": 500}", 0, all.size() < 200 ? all.size() : 200, 1, 200},
        {"{\"page\": -4, \"limit\": 10}", 0, 10, 1, 10},
    };
    for (const auto& c : pages)
    {
        SCOPED_TRACE (c.json);
        const auto r = f.search (c.json);
        EXPECT_EQ (packIds (r),
                   std::vector<int> (all.begin() + (long) c.from, all.begin() + (long) (c.from + c.count)));
        EXPECT_EQ ((int) r["page"], c.page);
        EXPECT_EQ ((int) r["limit"], c.limit);
    }
    // Starting five before the end with a limit of 20 leaves a short last page.
    const auto last =
        f.search (("{\"limit\": 20, \"offset\": " + juce::String ((int) all.size() - 5) + "}").toRawUTF8());
    EXPECT_EQ (last["packs"].size(), 5);
    EXPECT_FALSE ((bool) last["hasMore"]);

    // Ids: one pack wins over a list; a list without a usable id answers at once.
    EXPECT_EQ (packIds (f.search ("{\"packId\": 12, \"packIds\": [1, 2]}")),
               f.referenceIds ("SELECT id FROM packs WHERE id = 12 AND zevir_count > 0"));
    // The comparison as text fixes the order of the keys too, and shows that pages stays 1 when
    // the total is 0.
    EXPECT_EQ (juce::JSON::toString (f.search ("{\"packIds\": [0, -3, \"x\"]}"), true),
               "{\"success\": true, \"total\": 0, \"totalCount\": 0, \"page\": 1, \"limit\": 48, \"pages\": 1, "
               "\"totalPages\": 1, \"hasMore\": false, \"count\": 0, \"packs\": [], \"isLocalCache\": true}");

    // Text: a present empty "query" hides "q"; punctuation alone runs as LIKE; genre "ANY" adds nothing.
    EXPECT_EQ (packIds (f.search ("{\"query\": \"\", \"q\": \"zzz\"}")), packIds (first));
    EXPECT_EQ (f.search ("{\"query\": \"!!\"}")["packs"].size(), 0);
    EXPECT_EQ (packIds (f.search ("{\"genre\": \"ANY\"}")), packIds (first));
    // A limit of 200 exceeds the 150 packs of the catalog, so one page holds every match and can
    // be compared with the whole reference list.
    const auto ambient = f.search ("{\"genre\": \"Ambient\", \"limit\": 200}");
    EXPECT_EQ (packIds (ambient), f.referenceIds (juce::String (popular).replace (
                                      "WHERE", "WHERE (genres LIKE '%Ambient%' OR tags LIKE '%Ambient%') AND")));
    const auto text = f.search ("{\"query\": \"Warm\", \"limit\": 200}");
    EXPECT_EQ ((int) text["total"],
               (int) f.referenceIds ("SELECT id FROM packs WHERE zevir_count > 0 AND name LIKE 'Warm %'").size());
    // A shuffled order cannot be predicted, so only the number of packs is compared.
    EXPECT_EQ ((int) f.search ("{\"sort\": \"Shuffle\", \"limit\": 200}")["count"],
               (int) juce::jmin<size_t> (200, all.size()));

    // The pack object's fallbacks.
    const auto five = f.search ("{\"packId\": 5}")["packs"][0];
    ASSERT_TRUE (five.isObject());
    {
        EXPECT_EQ (five["name"].toString(), "Deze Audio Pack");
        EXPECT_EQ (five["artwork"].toString(), "http://127.0.0.1:9/_media/images/card_images/p5.webp");
        EXPECT_EQ (five["webUrl"].toString(), "https://dezeaudio.com/product-sounds/5");
    }
    // Pack 6 is the counterpart: an artwork address of its own is passed through unchanged.
    const auto six = f.search ("{\"packId\": 6}")["packs"][0];
    ASSERT_TRUE (six.isObject());
    {
        EXPECT_EQ (six["artwork"].toString(), "https://cdn.example/a.jpg");
        EXPECT_TRUE (six["genres"].isArray());
    }
}

TEST (ZevirPackSearch, OtherCatalogShapes)
{
    // No zevir_count: the connection's count table; no packs_fts: LIKE.
    PackFixture counted (false, true, false);
    const auto byTable = counted.search ("{\"limit\": 200}");
    // The reference rebuilds the missing count per product. The inner join drops packs without a
    // matching sound, as zevir_count > 0 does in the full shape.
    const auto expected =
        counted.referenceIds ("SELECT p.id FROM packs p JOIN (SELECT product_id, COUNT(*) AS cnt FROM sounds "
                              "WHERE category IN ('loop', 'one-shot') AND sound_group = 'zevir' AND "
                              "product_id > 0 GROUP BY product_id) apc ON apc.product_id = p.id "
                              "ORDER BY p.downloads DESC, apc.cnt DESC, p.id DESC LIMIT 200");
    EXPECT_EQ (packIds (byTable), expected);
    EXPECT_GT (counted.search ("{\"query\": \"Warm\"}")["packs"].size(), 0);

    // No packs table: the packs come from the sounds, by summed downloads.
    PackFixture bare (false, false, false);
    const auto fallback = bare.search ("{\"limit\": 5}");
    // Every sound of an ambience pack counts in its downloads.
    EXPECT_EQ (
        packIds (fallback),
        bare.referenceIds ("SELECT product_id FROM sounds WHERE product_id IN (SELECT product_id FROM sounds "
                           "WHERE category IN ('loop', 'one-shot') AND sound_group = 'zevir' AND product_id > 0) "
                           "GROUP BY product_id ORDER BY SUM(downloads) DESC LIMIT 5"));
    // A slug has no source without the packs table, so it is reported as empty text.
    EXPECT_EQ (fallback["packs"][0]["slug"].toString(), "");
    EXPECT_EQ ((int) bare.search ("{\"packIds\": [1, 2, 3]}")["total"], 3);
}

TEST (ZevirPackSearch, PositionalArguments)
{
    // The arguments map by position to query, genre, sort and page, and the page stays a number.
    const auto r =
        readPackSearchArguments ({juce::var ("rain"), juce::var ("ambient"), juce::var ("newest"), juce::var (2)});
    EXPECT_EQ (juce::JSON::toString (r, true),
               "{\"query\": \"rain\", \"genre\": \"ambient\", \"sort\": \"newest\", \"page\": 2}");
    EXPECT_EQ (juce::JSON::toString (readPackSearchArguments ({}), true), "{}");
    // An array as first argument is dropped and not turned into a query text.
    EXPECT_EQ (juce::JSON::toString (readPackSearchArguments ({juce::JSON::parse ("[1]")}), true), "{}");
}
