/*
 * Searches are run on a generated catalog and compared with orders worked out independently.
 * loopsOf reads the rows over a connection of its own, sortBy arranges them by a key that repeats
 * the SQL order in C++, and idsOf cuts out the page a reply should hold. Other tests inspect the
 * planned SQL without running a search, or the replies to failing and empty requests. The state's
 * connection, loop count and seed are touched here under catalogMutex, and several tests check at
 * the end that the searches have released it.
 */
#include "loops/library/SoundSearch.h"
#include "tests/loops/library/LibraryTestUtil.h"

#include <algorithm>

using namespace deze;
using namespace deze::loops;
using deze::test::json;
using deze::test::LibraryFixture;
using deze::test::soundIds;
using deze::test::SoundRow;

namespace
{
// The columns that the computed orders depend on. A NULL in the table reads as 0 here.
struct RawSound
{
    juce::int64 id, downloads, productId;
    int bpm;
};

// Every loop of the catalog file, read bare, to compute the expected orders independently.
std::vector<RawSound> loopsOf (const juce::File& catalog, const char* where = "1")
{
    std::vector<RawSound> rows;
    sqlite3* db = nullptr;
    // A separate read-only connection needs no lock on the state and cannot change what the search
    // sees.
    sqlite3_open_v2 (catalog.getFullPathName().toRawUTF8(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* st = nullptr;
    // The condition is pasted into the statement, so it must be SQL written in the test itself;
    // the default "1" accepts every loop. There is no ORDER BY, so callers sort the rows before
    // comparing an order.
    const auto sql =
        juce::String ("SELECT id, downloads, product_id, bpm FROM sounds WHERE category = 'loop' AND ") + where + ";";
    sqlite3_prepare_v2 (db, sql.toRawUTF8(), -1, &st, nullptr);
    while (sqlite3_step (st) == SQLITE_ROW)
        rows.push_back ({sqlite3_column_int64 (st, 0), sqlite3_column_int64 (st, 1), sqlite3_column_int64 (st, 2),
                         sqlite3_column_int (st, 3)});
    sqlite3_finalize (st);
    sqlite3_close (db);
    return rows;
}

// A page of ids starting at a zero-based place. It is shorter at the end of the rows and empty
// when it starts beyond them, like a reply's page.
std::vector<int> idsOf (const std::vector<RawSound>& rows, size_t from, size_t count)
{
    std::vector<int> ids;
    for (size_t i = from; i < rows.size() && i < from + count; ++i)
        ids.push_back (static_cast<int> (rows[i].id));
    return ids;
}

// std::sort may swap rows with equal keys, so a key has to end with the id unless it is unique by
// itself. Pairs and tuples compare their first parts first, as the terms of ORDER BY do.
template <typename Key> void sortBy (std::vector<RawSound>& rows, Key key)
{
    std::sort (rows.begin(), rows.end(), [&] (const RawSound& a, const RawSound& b) { return key (a) < key (b); });
}

// The hash behind "random" and "shuffle". For id 1 and seed 42 the sum is 1103515287; the mask
// leaves it unchanged, and the remainder by 1000003 is 511978. Different ids can share a
// remainder, so callers add the id as a second key.
juce::int64 orderB (const RawSound& s, juce::int64 seed)
{
    return ((s.id * 1103515245 + seed) & 2147483647) % 1000003;
}

// The hash behind "recommended" and "featured" when there is no text query. It needs 64 bits: a
// seed of 1000000 alone contributes 7919000000. The planned order has no further term after it, so
// equal values are not separated by id.
juce::int64 orderA (const RawSound& s, juce::int64 seed)
{
    return ((s.id * 2654435761LL) + (s.productId * 40503) + seed * 7919) & 2147483647;
}

// Installs the same catalog options each time, plus the rows a test adds. Those rows use ids above
// 900000 to stay apart from the generated ones.
struct SearchFixture : LibraryFixture
{
    SearchFixture (std::vector<SoundRow> extra = {})
    {
        fixtures::CatalogOptions options;
        options.soundCount = 3000;
        options.seed = 11;
        install (options, extra);
    }
};

// Probes the lock without waiting and gives it back at once. The calling thread must not hold the
// mutex itself, as try_lock on a std::mutex one already owns is undefined.
bool catalogIsFree (SuiteState& state)
{
    if (!state.catalogMutex.try_lock())
        return false;
    state.catalogMutex.unlock();
    return true;
}
} // namespace

TEST (SoundSearch, PagingDefaultsAndClampsFollowThePopularOrder)
{
    SearchFixture f;
    auto loops = loopsOf (f.catalogFile());
    // Negating the downloads puts the largest first. Equal downloads are then scattered by the low
    // 16 bits of a product of the id, which for id 1 is 31153, and the id settles what remains.
    sortBy (loops,
            [] (const RawSound& s) { return std::make_tuple (-s.downloads, (s.id * 2654435761LL) & 65535, s.id); });

    // The unfiltered browse takes its total from the loop count: a count that differs from
    // the catalog's shows that no COUNT ran.
    {
        std::lock_guard<std::mutex> lock (f.state->catalogMutex);
        EXPECT_EQ (f.state->catalogLoopCount, static_cast<int> (loops.size()));
        // The replies below must repeat this number as their total, while their rows still come
        // from the real table.
        f.state->catalogLoopCount = 4242;
    }

    // The page and limit the reply should echo, and the row its sounds should start from. Limits
    // are held between 1 and 1000, and pages below 1 become 1. Page 3 of 75 starts at row 150, but
    // a given offset wins over the page: page 2 with offset 10 is still reported as page 2 and
    // starts at row 10.
    struct Case
    {
        const char* request;
        int page, limit;
        size_t offset;
    } cases[] = {
        {"{}", 1, 75, 0},
        {"{\"limit\": 5000}", 1, 1000, 0},
        {"{\"limit\": 0}", 1, 1, 0},
        {"{\"page\": 0}", 1, 75, 0},
        {"{\"offset\": -5}", 1, 75, 0},
        {"{\"page\": 3}", 3, 75, 150},
        {"{\"page\": 2, \"offset\": 10, \"limit\": 5}", 2, 5, 10},
        {"{\"sort\": \"preserve\", \"limit\": \"12\"}", 1, 12, 0},
    };
    for (const auto& c : cases)
    {
        const auto reply = f.search (json (c.request));
        ASSERT_TRUE (static_cast<bool> (reply["success"])) << c.request << juce::JSON::toString (reply);
        // The comparison covers the order of the properties as well as their names.
        EXPECT_EQ (test::keysOf (reply),
                   juce::StringArray ({"success", "total", "totalCount", "page", "limit", "totalPages", "hasMore",
                                       "count", "sounds", "seededSortApplied", "isLocalCache"}));
        EXPECT_EQ (static_cast<int> (reply["total"]), 4242) << c.request;
        EXPECT_EQ (static_cast<int> (reply["totalCount"]), 4242);
        EXPECT_EQ (static_cast<int> (reply["page"]), c.page) << c.request;
        EXPECT_EQ (static_cast<int> (reply["limit"]), c.limit) << c.request;
        // The division rounds up: with 75 to a page, (4242 + 74) / 75 gives 57 pages, the last one
        // partly filled.
        EXPECT_EQ (static_cast<int> (reply["totalPages"]), (4242 + c.limit - 1) / c.limit) << c.request;
        EXPECT_EQ (soundIds (reply), idsOf (loops, c.offset, static_cast<size_t> (c.limit))) << c.request;
        EXPECT_EQ (static_cast<int> (reply["count"]), std::min (c.limit, 4242));
        EXPECT_TRUE (static_cast<bool> (reply["hasMore"]));
        EXPECT_FALSE (static_cast<bool> (reply["seededSortApplied"]));
    }
    EXPECT_TRUE (catalogIsFree (*f.state));
}

TEST (SoundSearch, TranslatesFiltersIntoBoundSql)
{
    const juce::String columns ("s.id");
    // Plans from the request alone, without a database. The 9 is the seed used when a request
    // brings none, and it shows up in the "shuffle" case.
    const auto plan = [&] (const char* request)
    { return planSoundSearch (readSoundSearchRequest (json (request), 9), columns); };

    // Each request is paired with a piece of SQL it must produce. An open tempo range is closed
    // with 1 or 999. The first page of a random order fetches more than it returns, 450 rows for
    // 75, 350 for 10 and 600 for 200, to leave a choice for spreading packs; with an offset it
    // fetches just the page. Ids that are not positive are dropped, while repeated ones stay.
    struct Case
    {
        const char* request;
        const char* contains;
    } cases[] = {
        {"{\"bpm\": 120, \"bpm_tolerance\": 3}", "s.bpm BETWEEN 117 AND 123"},
        {"{\"bpm\": 120}", "s.bpm BETWEEN 120 AND 120"},
        {"{\"bpm_max\": 100}", "s.bpm BETWEEN 1 AND 100"},
        {"{\"bpm_min\": 90}", "s.bpm BETWEEN 90 AND 999"},
        {"{\"packId\": 7}", "s.product_id = ? ORDER BY s.downloads DESC, s.id ASC"},
        {"{\"pack_id\": 7, \"sort\": \"recommended\"}", "ORDER BY s.downloads DESC, ((s.id * 2654435761) & 65535) ASC"},
        {"{\"sort\": \" RANDOM \", \"seed\": 42}",
         "ORDER BY (((s.id * 1103515245 + 42) & 2147483647) % 1000003) ASC, s.id ASC LIMIT 450 OFFSET 0;"},
        {"{\"sort\": \"shuffle\", \"limit\": 10}", "+ 9) & 2147483647) % 1000003) ASC, s.id ASC LIMIT 350 OFFSET 0;"},
        {"{\"sort\": \"random\", \"limit\": 200}", "LIMIT 600 OFFSET 0;"},
        {"{\"sort\": \"random\", \"offset\": 75}", "LIMIT 75 OFFSET 75;"},
        {"{\"sort\": \"featured\", \"seed\": 1000000}",
         "ORDER BY (((s.id * 2654435761) + (s.product_id * 40503) + 7919000000) & 2147483647) ASC LIMIT 450"},
        {"{\"sort\": \"recommended\", \"query\": \"dark\"}", "ORDER BY rank, s.downloads DESC LIMIT 75"},
        {"{\"sort\": \"preserve\", \"query\": \"dark\"}", "ORDER BY rank, s.downloads DESC"},
        {"{\"sort\": \"bpm-desc\"}", "ORDER BY s.bpm DESC, s.id ASC"},
        {"{\"sort\": \"title_desc\"}", "ORDER BY s.title COLLATE NOCASE DESC, s.id DESC"},
        {"{\"sort\": \"key_asc\"}", "s.key ASC, s.scale ASC, s.id ASC"},
        {"{\"ids\": [5, 0, -1, 3, 5], \"sort\": \"preserve\"}", "s.id IN (5,3,5)"},
        {"{\"mood\": \"Chill\"}", "s.genre_tags LIKE '%Lo-Fi%'"},
        {"{\"key\": \"All\", \"scale\": \"Minor\"}", "s.key = ? AND s.scale = ?"},
    };
    for (const auto& c : cases)
        EXPECT_TRUE (plan (c.request).rowsSql.contains (c.contains)) << c.request << "\n" << plan (c.request).rowsSql;

    // Texts of the request are bound, never written into the SQL.
    const auto withTexts = plan (R"({"query": "x' OR 1=1 --", "role": "strings'", "genre": "Lo'Fi", "key": "C#'",
                                     "scale": "Minor'", "packId": 7, "sort": "relevance"})");
    // In SQLite, CROSS JOIN fixes the order of the tables, so the full-text matches drive the
    // query. The plus sign before s.category keeps an index on that column from being chosen.
    EXPECT_EQ (
        withTexts.rowsSql,
        "SELECT s.id FROM sounds_fts CROSS JOIN sounds s ON sounds_fts.rowid = s.id WHERE sounds_fts MATCH ? "
        "AND +s.category = 'loop' AND s.product_id = ? AND (s.title LIKE ? OR s.tags LIKE ? OR s.ins_tags LIKE ?) "
        "AND (s.genre_tags LIKE ? OR s.tags LIKE ? OR s.title LIKE ? OR s.product_title LIKE ?) AND s.key = ? AND "
        "s.scale = ? ORDER BY rank, s.downloads DESC LIMIT 75 OFFSET 0;");
    EXPECT_TRUE (withTexts.countSql.startsWith ("SELECT COUNT(*) FROM sounds_fts CROSS JOIN sounds s"));
    // One match expression, one pack id, three patterns for the role, four for the genre, then key
    // and scale: 11 values, in the order of the question marks.
    ASSERT_EQ (withTexts.values.size(), 11u);
    // Each word is quoted and made a prefix, so OR is searched as a word and does not act as an
    // operator. The "=" inside a word turns into "-", and the lone "--" disappears.
    EXPECT_EQ (withTexts.values[0].text, "\"x\"* AND \"OR\"* AND \"1-1\"*");
    // The pack id is bound as a number, unlike the texts around it.
    EXPECT_TRUE (withTexts.values[1].isInteger);
    EXPECT_EQ (withTexts.values[2].text, "%strings'%");
    EXPECT_EQ (withTexts.values[5].text, "%Lo'Fi%");
    EXPECT_EQ (withTexts.values[9].text, "C#'");

    // Only the category condition: the loop count is the total, no count statement.
    EXPECT_TRUE (plan ("{\"mood\": \"any\", \"key\": \"all\", \"role\": \"Loops\"}").countSql.isEmpty());
    // The key filter is case-sensitive here: "all" is ignored above, but "All" is a real
    // condition, so the total has to be counted.
    EXPECT_FALSE (plan ("{\"key\": \"All\"}").countSql.isEmpty());

    // Punctuation only is no text query at all: the plain path with the orders of "no query".
    const auto punctuation = plan ("{\"query\": \"?!..\", \"sort\": \"recommended\"}");
    // An empty match expression is what marks the request as having no text, and that in turn lets
    // the recommended order be diversified.
    EXPECT_TRUE (punctuation.matchExpression.isEmpty());
    EXPECT_FALSE (punctuation.rowsSql.contains ("sounds_fts"));
    EXPECT_TRUE (punctuation.diversify);
}

TEST (SoundSearch, SeededOrdersUseTheirHashes)
{
    SearchFixture f;
    const auto loops = loopsOf (f.catalogFile());

    auto random = loops;
    sortBy (random, [] (const RawSound& s) { return std::make_pair (orderB (s, 42), s.id); });
    // The offset of 1 matters: a random page that starts at 0 is diversified and would not follow
    // the plain hash order.
    auto reply = f.search (json ("{\"sort\": \"random\", \"seed\": 42, \"offset\": 1, \"limit\": 20}"));
    EXPECT_EQ (soundIds (reply), idsOf (random, 1, 20));
    EXPECT_TRUE (static_cast<bool> (reply["seededSortApplied"]));

    // The seed defaults to the module's: seed 0 is the default too.
    int moduleSeed;
    {
        std::lock_guard<std::mutex> lock (f.state->catalogMutex);
        // The seed belongs to the state that the mutex guards, so it is copied out under the lock.
        moduleSeed = f.state->catalogSeed;
    }
    // A real seed is at least 1, which leaves 0 free to mean that none was given.
    EXPECT_GE (moduleSeed, 1);
    random = loops;
    sortBy (random, [&] (const RawSound& s) { return std::make_pair (orderB (s, moduleSeed), s.id); });
    EXPECT_EQ (soundIds (f.search (json ("{\"sort\": \"random\", \"seed\": 0, \"offset\": 3, \"limit\": 9}"))),
               idsOf (random, 3, 9));

    auto recommended = loops;
    // A stable sort, because this hash has no id behind it: rows with equal values keep the order
    // in which they were read.
    std::stable_sort (recommended.begin(), recommended.end(),
                      [] (const RawSound& a, const RawSound& b) { return orderA (a, 77) < orderA (b, 77); });
    reply = f.search (json ("{\"sort\": \"recommended\", \"seed\": 77, \"offset\": 2, \"limit\": 15}"));
    EXPECT_EQ (soundIds (reply), idsOf (recommended, 2, 15));
    // The recommended order depends on the seed too, but the flag is reported for the random
    // orders alone.
    EXPECT_FALSE (static_cast<bool> (reply["seededSortApplied"]));
}

TEST (SoundSearch, DiversifiedSampleSpreadsPacksAndLabels)
{
    // Six loops of a genre no generated row has, given packs and labels by their place in
    // the random order of seed 5.
    std::vector<RawSound> raw;
    // The hash needs just the id, so the other columns can stay at placeholder values.
    for (int i = 0; i < 6; ++i)
        raw.push_back ({910001 + i, 0, 0, 100});
    // The rows are sorted before they get their packs and labels, so index i is the place in which
    // the search will fetch them.
    sortBy (raw, [] (const RawSound& s) { return std::make_pair (orderB (s, 5), s.id); });

    // Read by place: 0 takes pack 1 and the first "alpha", 1 repeats pack 1, 2 is the second
    // "alpha", 3 would be the third, 4 brings a new pack with "Beta", and 5 has a new pack and no
    // label.
    const std::pair<int, const char*> packAndLabel[] = {{1, "Alpha"}, {1, "Beta"}, {2, "ALPHA"},
                                                        {3, "alpha"}, {4, "Beta"}, {5, ""}};
    std::vector<SoundRow> rows;
    for (size_t i = 0; i < raw.size(); ++i)
    {
        SoundRow r;
        r.id = static_cast<int> (raw[i].id);
        r.title = "Zydeco Loop " + std::to_string (i);
        r.productId = packAndLabel[i].first;
        r.labelName = packAndLabel[i].second;
        r.genreTags = "Zydeco";
        rows.push_back (r);
    }
    SearchFixture f (rows);

    // Pass 0 allows one row per pack and two per label (labels ignore case): rows 1 (pack
    // taken) and 3 (third "alpha") wait for a later pass.
    auto reply = f.search (json ("{\"sort\": \"random\", \"seed\": 5, \"genre\": \"Zydeco\", \"limit\": 4}"));
    EXPECT_EQ (soundIds (reply),
               (std::vector<int>{(int) raw[0].id, (int) raw[2].id, (int) raw[4].id, (int) raw[5].id}));
    // The total counts all six matches, not the four chosen, so there is more to fetch.
    EXPECT_EQ (static_cast<int> (reply["total"]), 6);
    EXPECT_TRUE (static_cast<bool> (reply["hasMore"]));

    // A page further on is not diversified.
    reply = f.search (json ("{\"sort\": \"random\", \"seed\": 5, \"genre\": \"Zydeco\", \"limit\": 5, \"offset\": 1}"));
    // Offset 1 and five rows reach the sixth and last match, so nothing is left after this page.
    EXPECT_EQ (soundIds (reply), idsOf (raw, 1, 5));
    EXPECT_FALSE (static_cast<bool> (reply["hasMore"]));
}

TEST (SoundSearch, DiversifiedSampleOfOnePackFillsInFetchedOrder)
{
    LibraryFixture f;
    fixtures::CatalogOptions options;
    options.soundCount = 3000;
    // With a single pack, just one row can pass the one-per-pack rule in the first pass.
    options.packCount = 1;
    f.install (options);
    auto random = loopsOf (f.catalogFile());
    sortBy (random, [] (const RawSound& s) { return std::make_pair (orderB (s, 3), s.id); });

    const auto reply = f.search (json ("{\"sort\": \"shuffle\", \"seed\": 3}"));
    // The later passes have to fill the page up to the default 75 rows, and they keep the fetched
    // order while doing so.
    EXPECT_EQ (soundIds (reply), idsOf (random, 0, 75));
}

TEST (SoundSearch, FiltersTextAndTempo)
{
    // A row whose words are its own, so that the two text queries below can be expected to find
    // this id and nothing else.
    SoundRow tagged{920001,     "Zydeco Accordion Loop", "loop", 121, "C#",        "Minor", 3, "Bayou Pack",
                    "Oro Labs", "accordion zydeco",      "",     5,   "Accordion", "Zydeco"};
    SearchFixture f ({tagged});

    // A request and the plain SQL condition that should select the same loops. The role "Drums"
    // stands for a family of words, while "strings" is looked for as it is written. The plural
    // "accordions" has to find a row that has only the singular.
    struct Case
    {
        const char* request;
        const char* where; // the same rows, selected bare
    } cases[] = {
        {R"({"bpm": 120, "bpm_tolerance": 3})", "bpm BETWEEN 117 AND 123"},
        {R"({"bpm_max": 100})", "bpm BETWEEN 1 AND 100"},
        {R"({"bpm_min": 150})", "bpm BETWEEN 150 AND 999"},
        {R"({"packId": 3, "key": "C#", "genre": "house"})",
         "product_id = 3 AND key = 'C#' AND (genre_tags LIKE '%house%' OR tags LIKE '%house%' OR title LIKE '%house%' "
         "OR product_title LIKE '%house%')"},
        {R"({"key": "All"})", "key = 'All'"},
        {R"({"role": "Drums"})",
         "(title LIKE '%drum%' OR title LIKE '%break%' OR title LIKE '%beat%' OR title LIKE '%kick%' OR title LIKE "
         "'%snare%' OR title LIKE '%top%' OR ins_tags LIKE '%drum%' OR ins_tags LIKE '%beat%')"},
        {R"({"instrument": "strings"})",
         "(title LIKE '%strings%' OR tags LIKE '%strings%' OR ins_tags LIKE '%strings%')"},
        {R"({"query": "ZYDECO"})", "id = 920001"},
        {R"({"q": "accordions -"})", "id = 920001"},
    };
    for (const auto& c : cases)
    {
        auto expected = loopsOf (f.catalogFile(), c.where);
        sortBy (expected, [] (const RawSound& s) { return s.id; });
        // Adds a limit and an order before the closing brace, which works because each request is
        // a flat object with one brace. 1000 is the largest limit, so a condition used here must
        // match no more rows than that for the id lists to agree.
        auto reply =
            f.search (json (juce::String (c.request).replace ("}", ", \"limit\": 1000, \"sort\": \"newest\"}")));
        ASSERT_TRUE (static_cast<bool> (reply["success"])) << c.request << juce::JSON::toString (reply);
        auto ids = soundIds (reply);
        // "newest" returns the highest id first, so the reply is turned round to meet the
        // ascending ids.
        std::reverse (ids.begin(), ids.end());
        EXPECT_EQ (ids, idsOf (expected, 0, 1000)) << c.request;
        EXPECT_EQ (static_cast<int> (reply["total"]), static_cast<int> (expected.size())) << c.request;
    }
    EXPECT_GT (loopsOf (f.catalogFile(), "key = 'C#'").size(), 0u);

    // Text search drives from the full-text table, the sounds looked up by row id; the
    // browse follows the downloads index and an id list the row ids.
    const auto planSteps = [&] (const char* request)
    {
        // Prepares the planned statement under EXPLAIN QUERY PLAN on the state's own connection,
        // with its values bound, and collects the fourth column, where SQLite describes each step.
        const auto plan = planSoundSearch (readSoundSearchRequest (json (request), 1), "s.id");
        std::lock_guard<std::mutex> lock (f.state->catalogMutex);
        CatalogStatement explain (f.state->catalogDb, "EXPLAIN QUERY PLAN " + plan.rowsSql);
        EXPECT_TRUE (explain) << plan.rowsSql;
        juce::StringArray steps;
        if (explain)
        {
            explain.bind (plan.values);
            while (explain.step())
                steps.add (catalogColumnText (explain.get(), 3));
        }
        return steps;
    };
    auto steps = planSteps (R"({"query": "dark drums"})");
    // The text query must show two steps, the outer table first. A missing step elsewhere gives an
    // empty string from juce::StringArray, which fails the check without reading out of bounds.
    ASSERT_GE (steps.size(), 2);
    EXPECT_TRUE (steps[0].startsWith ("SCAN sounds_fts VIRTUAL TABLE")) << steps.joinIntoString ("\n");
    EXPECT_TRUE (steps[1].contains ("SEARCH s USING INTEGER PRIMARY KEY")) << steps.joinIntoString ("\n");
    steps = planSteps ("{}");
    EXPECT_TRUE (steps[0].startsWith ("SCAN s USING INDEX idx_sounds_downloads")) << steps.joinIntoString ("\n");
    steps = planSteps (R"({"ids": [3, 9, 27]})");
    EXPECT_TRUE (steps[0].startsWith ("SEARCH s USING INTEGER PRIMARY KEY")) << steps.joinIntoString ("\n");
}

TEST (SoundSearch, PunctuationAndInjectionTextsAreSearchedSafely)
{
    SearchFixture f;
    // Taken before the hostile texts are searched and compared again at the end, to show that the
    // table is still whole.
    const auto browse = soundIds (f.search (json ("{}")));

    // Punctuation only: no text query (not an SQL error); a lone "-" or "_" is dropped.
    EXPECT_EQ (soundIds (f.search (json (R"({"query": "?!.,"})"))), browse);
    EXPECT_EQ (soundIds (f.search (json (R"({"query": "- _"})"))), browse);
    EXPECT_EQ (soundIds (f.search (json (R"({"query": "dark - _"})"))),
               soundIds (f.search (json (R"({"query": "dark"})"))));
    // Keeps the comparison above from passing on two empty lists.
    EXPECT_GT (static_cast<int> (f.search (json (R"({"query": "dark - _"})"))["count"]), 0);

    // The quotes and comment marks arrive as ordinary text: the search succeeds and finds nothing,
    // with no SQL error.
    const auto reply = f.search (json (R"({"query": "\"; DROP TABLE sounds; --", "key": "' OR '1'='1",
                                           "genre": "%' OR 1=1 --", "role": "x') OR 1=1 --"})"));
    EXPECT_TRUE (static_cast<bool> (reply["success"])) << juce::JSON::toString (reply);
    EXPECT_EQ (static_cast<int> (reply["count"]), 0);
    EXPECT_EQ (soundIds (f.search (json ("{}"))), browse);
}

TEST (SoundSearch, IdsWithPreserveAndLookupsByIds)
{
    SearchFixture f;
    const auto loops = loopsOf (f.catalogFile());
    const int a = (int) loops[10].id, b = (int) loops[20].id, c = (int) loops[30].id;
    // The list is out of order and holds an invalid 0 and a repeated id, to separate the rules of
    // the two calls below.
    const auto list =
        "[" + juce::String (c) + ", " + juce::String (a) + ", 0, " + juce::String (b) + ", " + juce::String (a) + "]";

    auto reply = f.search (json ("{\"ids\": " + list + ", \"sort\": \"preserve\"}"));
    // The search keeps the order of the list but returns each sound once, so five entries become
    // three sounds.
    EXPECT_EQ (soundIds (reply), (std::vector<int>{c, a, b}));
    EXPECT_EQ (static_cast<int> (reply["total"]), 3);
    EXPECT_FALSE (static_cast<bool> (reply["hasMore"]));

    // A list without a usable id gets a shorter reply, with no limit and no count. It does not
    // fall back to browsing the whole catalog.
    for (const char* none : {"{\"ids\": []}", "{\"ids\": [0, -1], \"page\": 4}"})
    {
        reply = f.search (json (none));
        EXPECT_EQ (test::keysOf (reply),
                   juce::StringArray ({"success", "total", "totalCount", "page", "hasMore", "sounds"}));
        EXPECT_EQ (reply["sounds"].getArray()->size(), 0);
    }
    // This reads the reply of the last round, whose request asked for page 4: the page is echoed
    // even when nothing is found.
    EXPECT_EQ (static_cast<int> (reply["page"]), 4);
    // An "ids" value that is not an array is ignored, and the request becomes the plain browse.
    EXPECT_EQ (soundIds (f.search (json ("{\"ids\": 5}"))), soundIds (f.search (json ("{}"))));

    // getSoundsByIds keeps the asked order and duplicates, skips unknown ids, and takes
    // any category; a bare array and an object holding it answer alike.
    int oneShot = 0;
    // Looks for the first id that is not a loop. The category check below confirms that it is an
    // existing sound of another kind.
    for (int id = 1; id < 3000 && oneShot == 0; ++id)
        if (std::none_of (loops.begin(), loops.end(), [&] (const RawSound& s) { return s.id == id; }))
            oneShot = id;
    const auto lookup = "[" + juce::String (a) + ", " + juce::String (oneShot) + ", " + juce::String (a) + ", 999999]";
    for (const auto& args :
         {juce::Array<juce::var>{json (lookup)}, juce::Array<juce::var>{json ("{\"ids\": " + lookup + "}")}})
    {
        reply = f.call ("getSoundsByIds", args);
        EXPECT_EQ (test::keysOf (reply), juce::StringArray ({"success", "total", "count", "sounds", "isLocalCache"}));
        // Unlike the search, the lookup returns a repeated id twice, and it leaves out 999999,
        // which is not in the catalog.
        EXPECT_EQ (soundIds (reply), (std::vector<int>{a, oneShot, a}));
        EXPECT_EQ (static_cast<int> (reply["total"]), 3);
        EXPECT_EQ (reply["sounds"][1]["category"].toString(), "one-shot");
        EXPECT_EQ (reply["sounds"][0]["preview_url"], reply["sounds"][0]["audioUrl"]);
    }

    // Missing arguments and ids given as a string are not errors here: the reply succeeds with an
    // empty list.
    for (const auto& args : {juce::Array<juce::var>{}, juce::Array<juce::var>{json ("{\"ids\": \"5\"}")}})
    {
        reply = f.call ("getSoundsByIds", args);
        EXPECT_TRUE (static_cast<bool> (reply["success"]));
        EXPECT_EQ (static_cast<int> (reply["count"]), 0);
        EXPECT_EQ (reply["sounds"].getArray()->size(), 0);
    }
    EXPECT_TRUE (catalogIsFree (*f.state));
}

TEST (SoundSearch, FailuresAreRepliesAndReleaseTheCatalog)
{
    // No catalog at all.
    {
        // Nothing is installed before initialise(), so the state has no catalog to open.
        LibraryFixture f;
        f.state->initialise();
        auto reply = f.search (json ("{}"));
        EXPECT_EQ (juce::JSON::toString (reply, true), R"({"success": false, "error": "Catalog database not ready"})");
        // The lookup's failure reply carries an empty "sounds" array as well, which the search's
        // does not.
        reply = f.call ("getSoundsByIds", {json ("[1]")});
        EXPECT_EQ (juce::JSON::toString (reply, true),
                   R"({"success": false, "error": "Catalog database not ready", "sounds": []})");
        EXPECT_TRUE (catalogIsFree (*f.state));

        // No arguments: answered at once, no worker started.
        platform::NativeDispatcher dispatcher (withLibraryNativeFunctions ({}, f.context()));
        juce::var immediate;
        // The callback writes to a local variable that is read straight after the call, so the
        // answer has to come before call() returns.
        dispatcher.call ("searchCatalog", {}, [&] (const juce::var& r) { immediate = r; });
        EXPECT_EQ (juce::JSON::toString (immediate, true), R"({"success": false, "error": "Missing arguments"})");
        EXPECT_EQ (f.workers.getRunningCount(), 0);
    }

    // A catalog without the optional columns: role and genre filters name them and fail
    // with the engine's message; plain searches still work.
    LibraryFixture f;
    // The three optional columns are left out of the table. A statement that names one of them
    // cannot be prepared, and a plain browse has to do without them.
    fixtures::CatalogOptions options;
    options.soundCount = 3000;
    options.insTags = options.genreTags = options.soundGroup = false;
    f.install (options);
    auto reply = f.search (json (R"({"role": "strings"})"));
    EXPECT_FALSE (static_cast<bool> (reply["success"]));
    EXPECT_EQ (reply["error"].toString(), "no such column: s.ins_tags");
    // The failed search has to give up the lock as well, or the next one would wait for it
    // forever.
    EXPECT_TRUE (catalogIsFree (*f.state));

    reply = f.search (json ("{\"limit\": 3}"));
    ASSERT_TRUE (static_cast<bool> (reply["success"]));
    // Without its column the sound group is reported as "loops" and the instrument tags as an
    // empty text, so the reply keeps both properties.
    EXPECT_EQ (reply["sounds"][0]["soundGroup"].toString(), "loops");
    EXPECT_EQ (reply["sounds"][0]["insTags"].toString(), "");
    EXPECT_TRUE (catalogIsFree (*f.state));
}
