/*
 * Checks pack search, the sound summary of a pack and the lookup of packs by sound ids on a
 * generated SQLite catalog. Most expected ids come from bare SQL on the same file through a
 * separate connection, so replies are held against an independent reading of the data. Tests that
 * add or change rows reopen the catalog in the shared state under its mutex, since the state
 * counts packs with loops when it opens. Further tests run without a catalog, or let threads
 * compete for the mutex to check that handlers return at once and that the status call goes first.
 */
#include "loops/library/PackQueries.h"
#include "suite/catalog/CatalogAccess.h"
#include "suite/catalog/CatalogSearchText.h"
#include "tests/loops/library/LibraryTestUtil.h"

#include <algorithm>
#include <atomic>
#include <future>
#include <set>
#include <thread>

using namespace deze;
using namespace deze::loops;
using deze::test::json;
using deze::test::keysOf;
using deze::test::LibraryFixture;
using deze::test::SoundRow;

namespace
{
// One row for addPacks. `genres` and `tags` are raw column text, stored as given, so a test can
// insert broken JSON; `soundCount` need not agree with the sounds table.
struct PackRow
{
    int id = 0;
    std::string name, slug, labelName, artwork, tagline, genres, tags;
    int downloads = 0, soundCount = 0;
};

// Inserts packs (and their full-text entries); `loop_count` is written when the table has it.
void addPacks (const juce::File& catalog, const std::vector<PackRow>& packs, bool withLoopCount)
{
    sqlite3* db = nullptr;
    ASSERT_EQ (sqlite3_open (catalog.getFullPathName().toRawUTF8(), &db), SQLITE_OK);
    for (const auto& p : packs)
    {
        sqlite3_stmt* st = nullptr;
        // The `loop_count` column and its value are added together. That value is a subquery
        // reusing ?1, so ten parameters are bound with either schema. It counts loops at insert
        // time, so the sounds of a pack must be in the table before addPacks runs.
        const std::string sql =
            std::string ("INSERT OR REPLACE INTO packs (id, name, slug, label_name, artwork, tagline, "
                         "genres, tags, downloads, sound_count") +
            (withLoopCount ? ", loop_count" : "") + ") VALUES (?,?,?,?,?,?,?,?,?,?" +
            (withLoopCount ? ",(SELECT COUNT(*) FROM sounds WHERE product_id = ?1 AND category "
                             "= 'loop')"
                           : "") +
            ");";
        ASSERT_EQ (sqlite3_prepare_v2 (db, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg (db);
        sqlite3_bind_int (st, 1, p.id);
        // Seven texts take parameters 2 to 8 and the two numbers 9 and 10; the order must follow
        // the column list above.
        int c = 2;
        for (const auto* t : {&p.name, &p.slug, &p.labelName, &p.artwork, &p.tagline, &p.genres, &p.tags})
            sqlite3_bind_text (st, c++, t->c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int (st, c++, p.downloads);
        sqlite3_bind_int (st, c++, p.soundCount);
        EXPECT_EQ (sqlite3_step (st), SQLITE_DONE) << sqlite3_errmsg (db);
        sqlite3_finalize (st);

        // The rowid must be the pack id, because text searches join packs_fts to packs on it.
        ASSERT_EQ (sqlite3_prepare_v2 (db,
                                       "INSERT INTO packs_fts (rowid, name, label_name, tagline, genres, tags) "
                                       "VALUES (?, ?, ?, ?, ?, ?);",
                                       -1, &st, nullptr),
                   SQLITE_OK);
        sqlite3_bind_int (st, 1, p.id);
        c = 2;
        for (const auto* t : {&p.name, &p.labelName, &p.tagline, &p.genres, &p.tags})
            sqlite3_bind_text (st, c++, t->c_str(), -1, SQLITE_TRANSIENT);
        EXPECT_EQ (sqlite3_step (st), SQLITE_DONE) << sqlite3_errmsg (db);
        sqlite3_finalize (st);
    }
    sqlite3_close (db);
}

// Integers of a bare query on the catalog file, read independently of the code under test.
std::vector<int> integers (const juce::File& catalog, const std::string& sql)
{
    std::vector<int> values;
    sqlite3* db = nullptr;
    sqlite3_open_v2 (catalog.getFullPathName().toRawUTF8(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* st = nullptr;
    // EXPECT is used because ASSERT cannot return from a function with a result. After a failed
    // prepare the statement is null, the step loop ends at once and the result is empty.
    EXPECT_EQ (sqlite3_prepare_v2 (db, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg (db);
    while (sqlite3_step (st) == SQLITE_ROW)
        values.push_back (sqlite3_column_int (st, 0));
    sqlite3_finalize (st);
    sqlite3_close (db);
    return values;
}

// Ids in reply order. A reply without a "packs" array gives an empty list, so an error reply fails
// the comparison instead of crashing.
std::vector<int> packIds (const juce::var& reply)
{
    std::vector<int> ids;
    if (auto* packs = reply["packs"].getArray())
        for (const auto& p : *packs)
            ids.push_back (static_cast<int> (p["id"]));
    return ids;
}

// Up to `count` ids beginning at `from`, cut short at the end of the list and empty when `from`
// lies beyond it.
std::vector<int> slice (const std::vector<int>& all, size_t from, size_t count)
{
    std::vector<int> part;
    for (size_t i = from; i < all.size() && i < from + count; ++i)
        part.push_back (all[i]);
    return part;
}

// A library with 3000 generated sounds and a fixed seed. `loopCount` chooses whether the packs
// table has its `loop_count` column, and `extra` adds hand-made sounds to the generated ones.
struct PackFixture : LibraryFixture
{
    explicit PackFixture (bool loopCount = true, const std::vector<SoundRow>& extra = {})
    {
        fixtures::CatalogOptions options;
        options.soundCount = 3000;
        options.seed = 13;
        options.packLoopCount = loopCount;
        install (options, extra);
    }

    juce::var search (const juce::String& request) { return call ("searchPacks", {json (request)}); }
};

// Builds a sound row for a pack. Another category, such as "one-shot", makes a sound that the loop
// queries must leave out.
SoundRow loop (int id, const std::string& title, int productId, const std::string& category = "loop")
{
    SoundRow row;
    row.id = id;
    row.title = title;
    row.productId = productId;
    row.category = category;
    return row;
}

// Counts from the sounds table itself, so it works with either schema. It refers to the outer
// `p.id`, so the query around it must alias packs as p.
const char* const loopsPerPack = "(SELECT COUNT(*) FROM sounds s WHERE s.product_id = p.id AND s.category = 'loop')";
} // namespace

// Runs the same requests with and without the `loop_count` column. Without it, equal download
// counts are ordered by `sound_count` instead.
TEST (PackQueries, PagesPacksWithLoopsOnBothSchemas)
{
    for (const bool loopCount : {true, false})
    {
        PackFixture f (loopCount);
        const std::string counted = loopCount ? "p.loop_count" : "p.sound_count";
        const auto popular = integers (f.catalogFile(), std::string ("SELECT p.id FROM packs p WHERE ") + loopsPerPack +
                                                            " > 0 ORDER BY p.downloads DESC, " + counted + " DESC;");
        // Offsets 40 and 50 below must land inside the list; past its end a wrong offset could go
        // unnoticed behind two empty pages.
        ASSERT_GT (popular.size(), 60u);

        // The unfiltered list takes its total from the count made when the catalog opened.
        {
            // 4321 is a planted number that differs from the real count just checked. Finding it
            // in a reply shows that the total was read from this field and not counted again.
            std::lock_guard<std::mutex> lock (f.state->catalogMutex);
            EXPECT_EQ (f.state->catalogLoopPackCount, static_cast<int> (popular.size()));
            f.state->catalogLoopPackCount = 4321;
        }

        // Requests with the values expected after correction. The limit is kept within 1 to 200, a
        // page below 1 becomes 1, and "7" is read as a number. Page 2 with limit 10 starts at (2 -
        // 1) * 10 = 10. A given offset wins over the page: offset 40 with page 2 and limit 30
        // starts at 40, not 30, while the reply still says page 2.
        struct Case
        {
            const char* request;
            int page, limit;
            size_t offset;
        } cases[] = {
            {"{}", 1, 40, 0},
            {R"({"limit": 0})", 1, 1, 0},
            {R"({"limit": 500})", 1, 200, 0},
            {R"({"page": 0})", 1, 40, 0},
            {R"({"page": -3, "limit": "7"})", 1, 7, 0},
            {R"({"page": 2, "limit": 10})", 2, 10, 10},
            {R"({"offset": -5})", 1, 40, 0},
            {R"({"offset": 40, "page": 2, "limit": 30})", 2, 30, 40},
            {R"({"sort": "popular", "offset": 50})", 1, 40, 50},
            {R"({"sort": " Unknown "})", 1, 40, 0},
        };
        for (const auto& c : cases)
        {
            const auto reply = f.search (c.request);
            ASSERT_TRUE (static_cast<bool> (reply["success"])) << c.request << juce::JSON::toString (reply);
            EXPECT_EQ (keysOf (reply), juce::StringArray ({"success", "total", "totalCount", "page", "limit",
                                                           "totalPages", "hasMore", "count", "packs", "isLocalCache"}));
            EXPECT_EQ (static_cast<int> (reply["total"]), 4321) << c.request;
            EXPECT_EQ (static_cast<int> (reply["totalCount"]), 4321);
            EXPECT_EQ (static_cast<int> (reply["page"]), c.page) << c.request;
            EXPECT_EQ (static_cast<int> (reply["limit"]), c.limit) << c.request;
            // Division rounded up: with limit 40, (4321 + 39) / 40 = 109 pages, the last of them
            // holding a single pack.
            EXPECT_EQ (static_cast<int> (reply["totalPages"]), (4321 + c.limit - 1) / c.limit) << c.request;
            EXPECT_EQ (packIds (reply), slice (popular, c.offset, static_cast<size_t> (c.limit))) << c.request;
            EXPECT_EQ (static_cast<int> (reply["count"]), static_cast<int> (packIds (reply).size()));
            // These pages end at row 200 at the latest, far below the planted total, so more is
            // reported even where fewer packs come back than the limit allows.
            EXPECT_TRUE (static_cast<bool> (reply["hasMore"]));
            EXPECT_TRUE (static_cast<bool> (reply["isLocalCache"]));
        }

        // The last page of a filtered list: counted, and no more after it.
        const auto genre = f.search (R"({"genre": "hip hop", "limit": 200})");
        // The planted 4321 is still in the state, so a total equal to this list's size shows that
        // a filtered search counts for itself. The genre may stand in either `genres` or `tags`.
        const auto hipHop =
            integers (f.catalogFile(), std::string ("SELECT p.id FROM packs p WHERE ") + loopsPerPack +
                                           " > 0 AND (p.genres LIKE '%hip hop%' OR p.tags LIKE '%hip hop%') ORDER BY "
                                           "p.downloads DESC, " +
                                           counted + " DESC;");
        EXPECT_EQ (packIds (genre), hipHop);
        EXPECT_EQ (static_cast<int> (genre["total"]), static_cast<int> (hipHop.size()));
        EXPECT_FALSE (static_cast<bool> (genre["hasMore"]));
    }
}

TEST (PackQueries, SortsAndFilters)
{
    PackFixture f;
    // One loop per new pack, inserted first so that addPacks stores a `loop_count` of 1. With 0
    // the packs would not appear in a search.
    test::addSounds (f.catalogFile(), {loop (9101, "Rock Drum Loop", 9001), loop (9102, "Pure Drum Loop", 9002)});
    addPacks (f.catalogFile(),
              {{9001, "Rock Pack", "rock-pack", "Label", "", "", R"(["Rock n Roll"])", "[]", 5, 1},
               {9002, "Percent Pack", "", "Label", "", "", R"(["100% Pure"])", "[]", 5, 1}},
              true);
    {
        // The rows were written through another connection. Opening again under the mutex brings
        // the state's own count of packs up to date.
        std::lock_guard<std::mutex> lock (f.state->catalogMutex);
        f.state->openCatalogDatabase();
    }
    const auto file = f.catalogFile();
    // Left open at the end so that a case can append a further AND, an ORDER BY or a LIMIT.
    const std::string withLoops = "SELECT p.id FROM packs p WHERE p.loop_count > 0";

    // In genres, % and _ are plain characters: "%" finds just the pack with "100% Pure", and "1_0"
    // does not match "100". Apostrophes match the spaces in "Rock n Roll", and quoted SQL is mere
    // text. In `packIds`, "3" counts as 3 and 5.9 as 5, while -1 and 0 are dropped; a `packIds`
    // that is no array is ignored.
    struct Case
    {
        // Sort names and genres are trimmed, and sort names ignore case. `query` wins over `q`,
        // and `search` works as another name for it. A query without a usable word, such as "?!",
        // finds nothing rather than listing the packs unfiltered.
        const char* request;
        std::string expected; // bare SQL of the expected ids, in order
    } cases[] = {
        {R"({"sort": " Name ", "limit": 200})", withLoops + " ORDER BY p.name COLLATE NOCASE ASC LIMIT 200;"},
        {R"({"sort": "newest", "limit": 5})", withLoops + " ORDER BY p.id DESC LIMIT 5;"},
        {R"({"sort": "SOUNDS", "limit": 50})", withLoops + " ORDER BY p.loop_count DESC, p.downloads DESC LIMIT 50;"},
        {R"({"genre": " all ", "limit": 3})", withLoops + " ORDER BY p.downloads DESC, p.loop_count DESC LIMIT 3;"},
        {R"({"genre": "", "limit": 3})", withLoops + " ORDER BY p.downloads DESC, p.loop_count DESC LIMIT 3;"},
        {R"({"genre": "rock'n'roll"})", "SELECT 9001;"},
        {R"({"genre": "100%"})", "SELECT 9002;"},
        {R"({"genre": "1_0"})", "SELECT 1 WHERE 0;"},
        {R"({"genre": "%"})", "SELECT 9002;"},
        {R"({"genre": "' OR 1=1 --"})", "SELECT 1 WHERE 0;"},
        {R"({"packId": 7})", withLoops + " AND p.id = 7;"},
        {R"({"packIds": [12, "3", 9001, -1, 0, 5.9]})",
         withLoops + " AND p.id IN (12, 3, 9001, 5) ORDER BY p.downloads DESC, p.loop_count DESC;"},
        {R"({"packIds": 7, "limit": 2})", withLoops + " ORDER BY p.downloads DESC, p.loop_count DESC LIMIT 2;"},
        {R"({"query": "rock", "limit": 200})",
         "SELECT p.id FROM packs_fts f CROSS JOIN packs p ON f.rowid = p.id WHERE packs_fts MATCH '\"rock\"*' AND "
         "p.loop_count > 0 ORDER BY p.downloads DESC, p.loop_count DESC;"},
        {R"({"q": "hip", "query": " Dusty "})",
         "SELECT p.id FROM packs_fts f CROSS JOIN packs p ON f.rowid = p.id WHERE packs_fts MATCH '\"Dusty\"*' AND "
         "p.loop_count > 0 ORDER BY p.downloads DESC, p.loop_count DESC LIMIT 40;"},
        {R"({"search": "dusty hip", "limit": 200})",
         "SELECT p.id FROM packs_fts f CROSS JOIN packs p ON f.rowid = p.id WHERE packs_fts MATCH "
         "'\"dusty\"* AND \"hip\"*' AND p.loop_count > 0 ORDER BY p.downloads DESC, p.loop_count DESC;"},
        {R"({"query": "?!", "limit": 5})", "SELECT 1 WHERE 0;"},
    };
    for (const auto& c : cases)
    {
        const auto reply = f.search (c.request);
        ASSERT_TRUE (static_cast<bool> (reply["success"])) << c.request << juce::JSON::toString (reply);
        // "SELECT 1 WHERE 0;" yields no rows, so such a case expects a successful reply with an
        // empty list.
        const auto expected = integers (file, c.expected);
        EXPECT_EQ (packIds (reply), expected) << c.request;
    }

    // Random order: a page of distinct packs with loops.
    const auto shuffled = packIds (f.search (R"({"sort": "shuffle", "limit": 30})"));
    // A shuffled page has no fixed order to compare with, so the checks are that it is full and
    // that no pack appears twice.
    EXPECT_EQ (shuffled.size(), 30u);
    EXPECT_EQ (std::set<int> (shuffled.begin(), shuffled.end()).size(), 30u);

    // Ids without a usable one: answered without the catalog.
    for (const auto* request : {R"({"packIds": []})", R"({"packIds": [0, -3]})"})
        EXPECT_EQ (juce::JSON::toString (f.search (request), true),
                   R"({"success": true, "total": 0, "hasMore": false, "packs": []})");

    // More than 2048 ids: the first 2048 are used.
    juce::String ids;
    // The copies of 9001 fill the 2048 places and 9002 comes as number 2049. Were it used, the
    // reply would hold two packs and a total of 2. Repeated ids use up places but return their
    // pack once.
    for (int i = 0; i < 2048; ++i)
        ids << "9001,";
    const auto capped = f.search ("{\"packIds\": [" + ids + "9002]}");
    EXPECT_EQ (packIds (capped), std::vector<int> ({9001}));
    EXPECT_EQ (static_cast<int> (capped["total"]), 1);
}

// Each word becomes a quoted prefix term, and the terms are joined with AND. Because the words are
// quoted, an OR typed by the user is not an operator.
TEST (PackQueries, MatchTextKeepsWordsAndCase)
{
    // Spaces inside double quotes are dropped, which joins the words: "deep tech" becomes
    // deeptech. An unclosed quote runs to the end, so a"b OR c gives abORc. Hyphens and
    // underscores stay inside a word, and text without letters or digits gives an empty match.
    struct Case
    {
        const char* query;
        const char* match;
    } cases[] = {
        {R"(house "deep tech")", R"("house"* AND "deeptech"*)"},
        {"Deep  House", R"("Deep"* AND "House"*)"},
        {"lo-fi beats_2", R"("lo-fi"* AND "beats_2"*)"},
        {"drums", R"("drums"*)"},
        {"?! ... ()", ""},
        {R"(a"b OR c)", R"("abORc"*)"},
        {"kit - _ __", R"("kit"*)"}, // a word of "-" or "_" alone would match no pack
    };
    for (const auto& c : cases)
        EXPECT_EQ (packMatchText (c.query), c.match) << c.query;
}

// Follows raw rows into the reply objects: fallbacks for empty fields, entity decoding, the choice
// of artwork and JSON columns that do not parse.
TEST (PackQueries, PackObjects)
{
    PackFixture f;
    // Pack 9001 gets two loops and the others one each, so the counts expected below are 2 and 1
    // whatever `soundCount` says.
    test::addSounds (f.catalogFile(),
                     {loop (9101, "Loop A", 9001), loop (9102, "Loop B", 9002), loop (9103, "Loop C", 9003),
                      loop (9104, "Loop D", 9004), loop (9105, "Loop E", 9001)});
    // 9001 has no name, slug or label, and genres that are not JSON. 9002 has an entity escaped
    // twice and tags that are not JSON. 9003 has a relative artwork path and tags nested 200
    // levels deep. 9004 writes its artwork scheme in capitals.
    addPacks (f.catalogFile(),
              {
                  {9001, "", "", "", "http://img.example/a.jpg", "Fat &amp; warm", "House", R"(["a", "b"])", 3, 2},
                  {9002, "Rock &amp;lt; Roll", "rock-roll", "Oro &amp; Co", "https://x/deze-icon.png", "", "[]",
                   "not json", 9, 4},
                  {9003, "Plain", "plain", "L", "relative/art.webp", "", R"(["Techno"])",
                   std::string (200, '[') + std::string (200, ']'), 1, 1},
                  {9004, "Upper", "up", "L", "HTTP://img.example/b.jpg", "", "", "", 1, 1},
              },
              true);
    {
        std::lock_guard<std::mutex> lock (f.state->catalogMutex);
        f.state->openCatalogDatabase();
    }

    const auto reply = f.search (R"({"packIds": [9001, 9002, 9003, 9004], "sort": "newest"})");
    // Must stop the test on failure, because the lookup below dereferences the array.
    ASSERT_EQ (reply["packs"].size(), 4);

    // Finds a pack by id, so the checks do not depend on reply order. A missing pack gives a void
    // value, which then fails the comparisons.
    const auto pack = [&] (int id)
    {
        for (const auto& p : *reply["packs"].getArray())
            if (static_cast<int> (p["id"]) == id)
                return p;
        return juce::var();
    };
    EXPECT_EQ (keysOf (pack (9001)),
               juce::StringArray ({"id", "name", "title", "slug", "label", "soundCount", "artwork", "image", "tagline",
                                   "downloads", "webUrl", "genres", "tags"}));

    // Empty name and label get default texts, and the web address falls back to the id because the
    // slug is empty. The unparsable genres become an empty array, while the http artwork is kept
    // as it is.
    EXPECT_EQ (
        juce::JSON::toString (pack (9001), true),
        R"({"id": 9001, "name": "Deze Audio Pack", "title": "Deze Audio Pack", "slug": "", "label": "Deze Audio", )"
        R"("soundCount": 2, "artwork": "http://img.example/a.jpg", "image": "http://img.example/a.jpg", )"
        R"("tagline": "Fat & warm", "downloads": 3, "webUrl": "https://dezeaudio.com/product-sounds/9001", )"
        R"("genres": [], "tags": ["a", "b"]})");
    // Decoding goes through two levels: &amp;lt; becomes &lt; and then <.
    EXPECT_EQ (pack (9002)["name"].toString(), "Rock < Roll");
    EXPECT_EQ (pack (9002)["title"].toString(), "Rock < Roll");
    EXPECT_EQ (pack (9002)["label"].toString(), "Oro & Co");
    // The one loop in the sounds table, not the 4 stored as `sound_count`.
    EXPECT_EQ (pack (9002)["soundCount"], juce::var (1));
    EXPECT_EQ (pack (9002)["webUrl"].toString(), "https://dezeaudio.com/product-sounds/rock-roll");
    EXPECT_EQ (juce::JSON::toString (pack (9002)["tags"], true), "[]");
    // All three get the card image built from their id, each for its own reason: an icon file as
    // artwork, a relative path, and a scheme that is not in lower case.
    for (int id : {9002, 9003, 9004})
    {
        const auto card = "https://media.dezeaudio.com/_media/images/card_images/p" + juce::String (id) + ".webp";
        EXPECT_EQ (pack (id)["artwork"].toString(), card);
        EXPECT_EQ (pack (id)["image"].toString(), card);
    }
    EXPECT_EQ (juce::JSON::toString (pack (9003)["genres"], true), R"(["Techno"])");
    EXPECT_EQ (juce::JSON::toString (pack (9003)["tags"], true), "[]"); // nested too deep to parse
}

// Asks queryPacks the same question with both sources of the loop count and expects identical
// replies. The fixture has no `loop_count` column, so the counts must come from the sounds.
TEST (PackQueries, LoopCountTableAnswersAsTheSubqueries)
{
    // Pack ids of loops that SQL compares with an integer id in its own way: a real holding
    // an integer equals it, a text or a fraction never does.
    PackFixture f (false);
    {
        // The state closes its connection before the second one writes and opens again afterwards,
        // so whatever it prepares on opening is based on the changed rows. One lock spans it all,
        // so no other holder of the mutex finds the catalog closed.
        std::lock_guard<std::mutex> lock (f.state->catalogMutex);
        f.state->closeCatalogDatabase();
        sqlite3* db = nullptr;
        sqlite3_open (f.catalogFile().getFullPathName().toRawUTF8(), &db);
        // The last statement leaves pack 9 without loops. The requests below name it, along with
        // packs 5, 6 and 7, to cover the changed ids.
        for (const auto* sql : {"UPDATE sounds SET product_id = 5.0 WHERE id IN (10, 11);",
                                "UPDATE sounds SET product_id = 6.5 WHERE id IN (12, 13);",
                                "UPDATE sounds SET product_id = 'x7' WHERE id IN (14, 15);",
                                "UPDATE sounds SET product_id = NULL WHERE id IN (16, 17);",
                                "UPDATE sounds SET category = 'one-shot' WHERE product_id = 9;"})
            EXPECT_EQ (sqlite3_exec (db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql;
        sqlite3_close (db);
        f.state->openCatalogDatabase();
    }

    for (const auto* request : {"{}", R"({"limit": 200, "sort": "sounds"})", R"({"limit": 200, "page": 2})",
                                R"({"genre": "Techno", "limit": 200})", R"({"query": "warm", "limit": 200})",
                                R"({"packIds": [5, 6, 7, 9, 10], "limit": 200})", R"({"packId": 9})"})
    {
        const auto fromTable = queryPacks (*f.state, json (request), PackLoopCountSource::connectionTable);
        const auto fromSubqueries = queryPacks (*f.state, json (request), PackLoopCountSource::subqueries);
        // Without this check, two identical error replies would pass the comparison.
        ASSERT_TRUE (static_cast<bool> (fromTable["success"])) << request;
        // Compares the full JSON text, so pack order, loop counts and totals must agree as well as
        // the ids.
        EXPECT_EQ (juce::JSON::toString (fromTable, true), juce::JSON::toString (fromSubqueries, true)) << request;
    }
}

TEST (PackQueries, PackSoundsSummary)
{
    // Both sounds belong to pack 12, but the one-shot must be missing from the list and from the
    // total.
    PackFixture f (true, {loop (9101, "B &amp; C", 12), loop (9102, "Hit", 12, "one-shot")});
    {
        std::lock_guard<std::mutex> lock (f.state->catalogMutex);
        f.state->closeCatalogDatabase();
        sqlite3* db = nullptr;
        sqlite3_open (f.catalogFile().getFullPathName().toRawUTF8(), &db);
        // Gives the loop a fractional tempo; the reply must cut 127.9 to 127, not round it to 128.
        sqlite3_exec (db, "UPDATE sounds SET bpm = 127.9 WHERE id = 9101;", nullptr, nullptr, nullptr);
        sqlite3_close (db);
        f.state->openCatalogDatabase();
    }
    auto expected =
        integers (f.catalogFile(), "SELECT id FROM sounds WHERE product_id = 12 AND category = 'loop' ORDER BY id;");
    // Makes sure that generated loops are in the pack too, so the id order is tested on more than
    // the added sound.
    ASSERT_GT (expected.size(), 10u);

    // The pack id may be a bare integer of either width, or a `packId` member holding a number or
    // numeric text.
    for (const auto& argument :
         {juce::var (12), json (R"({"packId": 12})"), json (R"({"packId": "12"})"), juce::var (juce::int64 (12))})
    {
        const auto reply = f.call ("getPackSoundsSummary", {argument});
        ASSERT_TRUE (static_cast<bool> (reply["success"])) << juce::JSON::toString (argument);
        EXPECT_EQ (keysOf (reply), juce::StringArray ({"success", "packId", "totalSounds", "sounds"}));
        EXPECT_EQ (static_cast<int> (reply["packId"]), 12);
        EXPECT_EQ (static_cast<int> (reply["totalSounds"]), static_cast<int> (expected.size()));
        std::vector<int> ids;
        for (const auto& s : *reply["sounds"].getArray())
            ids.push_back (s["id"]);
        EXPECT_EQ (ids, expected);

        // Sounds are listed by id, which puts the added 9101 at the end.
        const auto last = reply["sounds"][reply["sounds"].size() - 1];
        EXPECT_EQ (juce::JSON::toString (last, true),
                   R"({"id": 9101, "title": "B & C", "category": "loop", "bpm": 127, )"
                   R"("audioUrl": "https://media.dezeaudio.com/_media/sounds/9101.mp3"})");
    }

    // A bare text "12" is refused although the same text works inside an object. Fractions, zero,
    // negative ids and an object without `packId` get the same error.
    for (const auto& argument :
         {juce::var ("12"), juce::var (12.5), juce::var (0), juce::var (-12), json (R"({"id": 12})")})
        EXPECT_EQ (juce::JSON::toString (f.call ("getPackSoundsSummary", {argument}), true),
                   R"({"success": false, "error": "Database not ready or invalid packId"})")
            << juce::JSON::toString (argument);
    EXPECT_FALSE (static_cast<bool> (f.call ("getPackSoundsSummary", {})["success"]));
}

TEST (PackQueries, PackIdsForSoundIds)
{
    PackFixture f;
    // The reference answer: distinct positive pack ids of those sounds that are loops.
    const auto loopPacks = [&] (const std::string& ids)
    {
        return integers (f.catalogFile(), "SELECT DISTINCT product_id FROM sounds WHERE category = 'loop' AND "
                                          "product_id > 0 AND id IN (" +
                                              ids + ") ORDER BY product_id;");
    };
    // Sorts both sides' ids into one order, as the reply's own order is not part of the check. A
    // reply that is no array becomes an empty list.
    const auto sorted = [] (const juce::var& reply)
    {
        std::vector<int> ids;
        if (auto* array = reply.getArray())
            for (const auto& v : *array)
                ids.push_back (v);
        std::sort (ids.begin(), ids.end());
        return ids;
    };

    // -4 and 0 are dropped and "11" is read as 11, as the ids given to the reference show.
    const auto bare = f.call ("getPackIdsForSoundIds", {json ("[1, 2, 3, 4, 5, 6, 7, 8, 9, 10, -4, 0, \"11\"]")});
    ASSERT_TRUE (bare.isArray());
    EXPECT_EQ (sorted (bare), loopPacks ("1,2,3,4,5,6,7,8,9,10,11"));
    const auto object = f.call ("getPackIdsForSoundIds", {json (R"({"ids": [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, "11"]})")});
    // Compared unsorted: the bare array and the object form must return the same packs in the same
    // order.
    EXPECT_EQ (juce::JSON::toString (object), juce::JSON::toString (bare));

    // The first 2048 ids count: sound 1 repeated, then the other loops.
    juce::String ids;
    // Repeats count towards the limit. If they were merged first, sounds 2 to 9 would be used and
    // their packs could appear.
    for (int i = 0; i < 2048; ++i)
        ids << "1,";
    EXPECT_EQ (sorted (f.call ("getPackIdsForSoundIds", {json ("[" + ids + "2, 3, 4, 5, 6, 7, 8, 9]")})),
               loopPacks ("1"));

    // Unusable input gives an empty array, not an error object as the other two functions return.
    for (const auto& argument : {json ("[]"), json ("[0, -1]"), juce::var (5), json (R"({"ids": 5})"), juce::var()})
        EXPECT_EQ (juce::JSON::toString (f.call ("getPackIdsForSoundIds", {argument})), "[]");
    EXPECT_EQ (juce::JSON::toString (f.call ("getPackIdsForSoundIds", {})), "[]");
}

TEST (PackQueries, AnswerNotReadyWithoutACatalog)
{
    // Nothing is installed in this library, so initialise runs without a catalog to open.
    LibraryFixture f;
    f.state->initialise();
    EXPECT_EQ (juce::JSON::toString (f.call ("searchPacks", {}), true),
               R"({"success": false, "error": "Catalog database not ready"})");
    EXPECT_EQ (juce::JSON::toString (f.call ("getPackSoundsSummary", {juce::var (3)}), true),
               R"({"success": false, "error": "Database not ready or invalid packId"})");
    EXPECT_EQ (juce::JSON::toString (f.call ("getPackIdsForSoundIds", {json ("[1, 2]")})), "[]");
}

TEST (PackQueries, HandlersNeverWaitForTheCatalogOnTheMessageThread)
{
    PackFixture f;
    platform::NativeDispatcher dispatcher (loops::withLibraryNativeFunctions ({}, f.context()));

    // Another thread holds the catalog; every call must return before it lets go.
    std::atomic<bool> handlersReturned{false}, holding{false}, gaveUp{false};
    std::thread holder (
        [&]
        {
            // Held for up to 3000 sleeps of 10 ms, about 30 seconds. A handler that waits for the
            // mutex therefore ends in a failed check through `gaveUp` rather than a hang.
            std::lock_guard<std::mutex> lock (f.state->catalogMutex);
            holding = true;
            for (int i = 0; i < 3000 && !handlersReturned; ++i)
                std::this_thread::sleep_for (std::chrono::milliseconds (10));
            gaveUp = !handlersReturned;
        });
    // The calls prove nothing unless the mutex is already taken when they start.
    while (!holding)
        std::this_thread::yield();

    int answers = 0;
    const std::pair<const char*, juce::Array<juce::var>> calls[] = {
        {"searchPacks", {json ("{}")}},
        {"getPackSoundsSummary", {juce::var (3)}},
        {"getPackIdsForSoundIds", {json ("[1, 2]")}},
        {"generateLoopStack", {json ("{}")}},
    };
    for (const auto& [name, args] : calls)
        dispatcher.call (name, args, [&] (const juce::var&) { ++answers; });
    // No callback may have run yet: answers arrive later, when the message loop is pumped below.
    EXPECT_EQ (answers, 0);
    // Must come before the join, or the holder would sleep through its whole time limit and set
    // `gaveUp`.
    handlersReturned = true;
    holder.join();
    EXPECT_FALSE (gaveUp);
    EXPECT_TRUE (test::pumpUntil ([&] { return answers == 4; }, std::chrono::seconds (30)));
}

TEST (PackQueries, CatalogStatusGoesBeforeQueuedQueries)
{
    PackFixture f;
    std::atomic<int> finished{0};
    std::atomic<int> statusPlace{-1};

    // One query holds the catalog while two more queue up behind it and the status (the
    // message thread's call) waits: the status is answered when the holder lets go, before
    // the queued queries run.
    std::promise<void> release;
    std::atomic<bool> holding{false};
    std::thread holder (
        [&]
        {
            // Takes the catalog as a worker does and keeps it until the promise is fulfilled.
            const auto lock = lockCatalogForWorker (*f.state);
            holding = true;
            release.get_future().wait();
        });
    while (!holding)
        std::this_thread::yield();

    const auto query = [&]
    {
        queryPacks (*f.state, json (R"({"genre": "house"})"));
        ++finished;
    };
    // The pauses give each thread time to reach its wait before the next starts. The first query
    // is queued before the status call, so plain arrival order would not give the expected result.
    std::thread first (query);
    std::this_thread::sleep_for (std::chrono::milliseconds (50));
    std::thread status (
        [&]
        {
            catalogStatus (*f.state);
            // The value before the increment is the number of calls finished earlier, so 0 means
            // that the status came first.
            statusPlace = finished++;
        });
    std::this_thread::sleep_for (std::chrono::milliseconds (200));
    std::thread second (query);
    std::this_thread::sleep_for (std::chrono::milliseconds (50));

    release.set_value();
    for (auto* t : {&holder, &first, &status, &second})
        t->join();
    // Two queries and the status; the holder does not count itself.
    EXPECT_EQ (finished.load(), 3);
    EXPECT_EQ (statusPlace.load(), 0);
}
