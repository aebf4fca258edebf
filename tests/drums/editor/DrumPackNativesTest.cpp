// "searchPacks" and "getPackSoundsSummary" through the drum page's native table, on
// catalogs written by the catalog fixture with and without `packs.drums_count` (so the
// column and the connection's count table, and both joins, run), each answer checked
// against the same question asked of the catalog's sounds directly.

#include "drums/library/DrumPackSearch.h"
#include "suite/catalog/CatalogSearchText.h"
#include "tests/drums/editor/DrumCatalogNativesSupport.h"

using namespace deze;
using namespace deze::test;

namespace
{
// Packs with drum one-shots, counted from the sounds themselves (the reference for both
// count sources).
const char* const drumPacks =
    "FROM packs p JOIN (SELECT product_id, COUNT(*) AS n FROM sounds WHERE category = 'one-shot' AND sound_group = "
    "'drums' GROUP BY product_id) c ON c.product_id = p.id WHERE c.n > 0";
// Refers to the aliases p and c that drumPacks defines, so it is only valid appended after that
// fragment. A tie on downloads is settled by the larger drum count.
const char* const popular = " ORDER BY p.downloads DESC, c.n DESC";

// The constructor turns this pack's sounds into loops, so the join in drumPacks yields no row for
// it. Requests below also spell the ids 12 and 5 out inside JSON text, so changing either constant
// means changing those strings too.
constexpr int loopOnlyPack = 12;
constexpr int oddPack = 5; // empty slug and artwork, genres that are no JSON array

/** A drum state over a fixture catalog with a few packs edited into the cases the search
    must handle, and the page's natives over it. */
struct PackPage
{
    // Declared before page because page is built on suite.state: members are destroyed in reverse
    // order, so the page goes before the state it refers to.
    DrumSuite suite;
    std::unique_ptr<DrumCatalogPage> page;

    // The order matters: the catalog is written, then edited, then the settings are stored, and
    // only then does the state initialise and the page get built on it. With a null settingsJson
    // no settings file is written.
    explicit PackPage (bool drumsCountColumn, const char* settingsJson = nullptr)
    {
        fixtures::CatalogOptions options;
        options.soundCount = 4000;
        options.seed = 43;
        options.drumRoleSounds = true;
        options.unpackedDrumSounds = 4;
        options.productCounts = drumsCountColumn;
        writeDrumCatalog (suite.catalogFile(), options);

        // Packs 3 and 4 are renamed in both packs and packs_fts, because the search text is held
        // apart from the pack row. "808" then matches both, "kit" only pack 3. The tempo of 92.7
        // goes to the lowest-id drum one-shot of pack 6, which the summary test expects as its
        // first sound.
        juce::String edits = "UPDATE sounds SET category = 'loop', sound_group = 'loops' WHERE product_id = " +
                             juce::String (loopOnlyPack) + ";" +
                             "UPDATE packs SET slug = '', artwork = NULL, genres = 'House, Techno' WHERE id = " +
                             juce::String (oddPack) + ";" +
                             "UPDATE packs SET name = '808 Kit Deluxe' WHERE id = 3; UPDATE packs_fts SET name = "
                             "'808 Kit Deluxe' WHERE rowid = 3;"
                             "UPDATE packs SET name = '808 Bass Vol 1' WHERE id = 4; UPDATE packs_fts SET name = "
                             "'808 Bass Vol 1' WHERE rowid = 4;"
                             "UPDATE sounds SET bpm = 92.7 WHERE id = (SELECT MIN(id) FROM sounds WHERE product_id = 6 "
                             "AND category = 'one-shot' AND sound_group = 'drums');";
        // The stored count is a separate figure from the sounds just changed to loops, so it is
        // set to 0 by hand. Without the column this statement would be an SQL error, hence the
        // condition.
        if (drumsCountColumn)
            edits << "UPDATE packs SET drums_count = 0 WHERE id = " << loopOnlyPack << ";";
        changeCatalog (suite.catalogFile(), edits.toRawUTF8());
        if (settingsJson != nullptr)
        {
            suite.maker().createDirectory();
            suite.settingsFile().replaceWithText (settingsJson);
        }
        suite.state->initialise();
        page = std::make_unique<DrumCatalogPage> (*suite.state);
    }

    juce::var packs (const char* json) { return page->call ("searchPacks", {juce::JSON::parse (json)}); }
    std::vector<int> ids (const juce::String& sql) { return idsOf (*suite.state, sql); }
};

// Keeps the reply's order, so comparisons also check sorting. A reply with no "packs" array gives
// an empty list, just as an empty result does; tests expecting no packs also look at the total.
std::vector<int> packIds (const juce::var& reply)
{
    std::vector<int> ids;
    if (const auto* packs = reply["packs"].getArray())
        for (const auto& p : *packs)
            ids.push_back ((int) p["id"]);
    return ids;
}

// Expected page of a full reference list, cut short at its end: from 40, n 20 on 50 ids gives the
// last 10. The early return keeps the begin iterator from being moved past the end.
std::vector<int> slice (const std::vector<int>& all, size_t from, size_t n)
{
    if (from >= all.size())
        return {};
    return {all.begin() + (long) from, all.begin() + (long) std::min (all.size(), from + n)};
}

// Gives a void var when the pack is not in the reply, and reading a property of that yields void
// again, so a missing pack shows up as empty values rather than a crash.
juce::var packOf (const juce::var& reply, int id)
{
    if (const auto* packs = reply["packs"].getArray())
        for (const auto& p : *packs)
            if ((int) p["id"] == id)
                return p;
    return {};
}
} // namespace

TEST (DrumPackNatives, SearchPagesAndOrdersOnBothCountSources)
{
    for (const bool column : {true, false})
    {
        SCOPED_TRACE (column ? "packs.drums_count" : "temp.drums_pack_counts");
        PackPage s (column);
        // Proves that the fixture option selected the intended count source; otherwise both rounds
        // of the loop could exercise the same one.
        ASSERT_EQ (s.suite.state->packsHaveDrumCounts, column);
        const auto all = s.ids (juce::String ("SELECT p.id ") + drumPacks + popular);
        // The paging checks need this many: with 61 packs the default page of 48 leaves more to
        // come, and page 3 of 20 (rows 40 to 59) is full with one pack after it.
        ASSERT_GT (all.size(), 60u);

        const auto first = s.page->call ("searchPacks");
        // StringArray equality depends on order, so a key that is moved, added or dropped fails
        // here.
        EXPECT_EQ (keysOf (first), juce::StringArray ({"success", "total", "totalCount", "page", "limit", "pages",
                                                       "totalPages", "hasMore", "count", "packs", "isLocalCache"}));
        EXPECT_EQ (packIds (first), slice (all, 0, 48));
        EXPECT_EQ ((int) first["total"], (int) all.size());
        // Rounds up: 61 packs give (61 + 47) / 48 = 2 pages, 96 give 2, and 97 give 3.
        EXPECT_EQ ((int) first["pages"], ((int) all.size() + 47) / 48);
        EXPECT_EQ ((int) first["count"], 48);
        EXPECT_EQ (first["hasMore"], juce::var (true));
        EXPECT_EQ ((int) first["page"], 1);
        EXPECT_EQ (std::count (all.begin(), all.end(), loopOnlyPack), 0);

        // Every pack's count is its number of drum one-shots.
        const auto counted = s.ids (juce::String ("SELECT c.n ") + drumPacks + popular + " LIMIT 48");
        // Row i of both lists is comparable because they share one ordering. Packs tied on both
        // sort keys have equal counts, so their order among themselves cannot matter.
        for (int i = 0; i < first["packs"].size(); ++i)
            EXPECT_EQ ((int) first["packs"][i]["soundCount"], counted[(size_t) i]);

        // from and n describe the expected slice of the reference list; page and limit are the
        // values the reply must echo after clamping.
        struct Paging
        {
            const char* request;
            size_t from, n;
            int page, limit;
        };
        // Limits are held to 1 to 200 and pages below 1 act as page 1. Page 3 of 20 starts at (3 -
        // 1) * 20 = 40, but a given offset replaces that start while the reply still says page 3.
        // A negative offset becomes 0.
        for (const auto& c :
             {Paging{R"({"limit": 0})", 0, 1, 1, 1}, Paging{R"({"limit": 500})", 0, 200, 1, 200},
              Paging{R"({"page": 0, "limit": 5})", 0, 5, 1, 5}, Paging{R"({"page": -3, "limit": 5})", 0, 5, 1, 5},
              Paging{R"({"page": 3, "limit": 20})", 40, 20, 3, 20},
              Paging{R"({"page": 3, "limit": 20, "offset": 5})", 5, 20, 3, 20},
              Paging{R"({"offset": -4, "limit": 3})", 0, 3, 1, 3}})
        {
            const auto reply = s.packs (c.request);
            EXPECT_EQ (packIds (reply), slice (all, c.from, c.n)) << c.request;
            EXPECT_EQ ((int) reply["page"], c.page) << c.request;
            EXPECT_EQ ((int) reply["limit"], c.limit) << c.request;
            EXPECT_EQ ((bool) reply["hasMore"], c.from + c.n < all.size()) << c.request;
        }

        const auto orderOf = [&] (const char* order)
        { return s.ids (juce::String ("SELECT p.id ") + drumPacks + " ORDER BY " + order + " LIMIT 48"); };
        // Spaces around the sort name and its letter case are ignored.
        EXPECT_EQ (packIds (s.packs (R"({"sort": " Newest "})")), orderOf ("p.id DESC"));
        EXPECT_EQ (packIds (s.packs (R"({"sort": "AZ"})")), orderOf ("p.name COLLATE NOCASE ASC"));
        // Checks only that counts never rise, since packs with equal counts may come in either
        // order.
        const auto byCount = s.packs (R"({"sort": "sounds"})");
        for (int i = 1; i < byCount["packs"].size(); ++i)
            EXPECT_GE ((int) byCount["packs"][i - 1]["soundCount"], (int) byCount["packs"][i]["soundCount"]);
        // Both lists are sorted so that only membership is compared. This needs the whole catalog
        // on one page, so it holds only while there are at most 200 drum packs.
        auto shuffled = packIds (s.packs (R"({"sort": "random", "limit": 200})"));
        std::sort (shuffled.begin(), shuffled.end());
        auto sortedAll = all;
        std::sort (sortedAll.begin(), sortedAll.end());
        EXPECT_EQ (shuffled, sortedAll);

        // The positional form reads query, genre, sort, page and limit.
        EXPECT_EQ (juce::JSON::toString (s.page->call ("searchPacks", {"", "house", "newest", 2, 5})),
                   juce::JSON::toString (
                       s.packs (R"({"query": "", "genre": "house", "sort": "newest", "page": 2, "limit": 5})")));
    }
}

TEST (DrumPackNatives, SearchFiltersByTextGenreAndIds)
{
    for (const bool column : {true, false})
    {
        SCOPED_TRACE (column ? "packs.drums_count" : "temp.drums_pack_counts");
        PackPage s (column);
        const auto all = s.ids (juce::String ("SELECT p.id ") + drumPacks + popular);

        // Text: quoted prefix terms joined with AND; words without a letter or digit drop out.
        EXPECT_EQ (packMatchText ("808 kit"), "\"808\"* AND \"kit\"*");
        EXPECT_EQ (packMatchText ("kit - _ \"!!\""), "\"kit\"*");
        // A quoted phrase becomes one term with its space removed, while a hyphen inside a word
        // that has letters or digits stays.
        EXPECT_EQ (packMatchText (" \"deep house\" x-1"), "\"deephouse\"* AND \"x-1\"*");
        // Pack 4 also has "808" in its name but no "kit", so this fails if the terms are not
        // joined with AND.
        EXPECT_EQ (packIds (s.packs (R"({"query": "808 kit"})")), std::vector<int> ({3}));
        EXPECT_EQ (packIds (s.packs (R"({"query": "kit -"})")), std::vector<int> ({3}));
        auto eights = packIds (s.packs (R"({"q": "808"})"));
        std::sort (eights.begin(), eights.end());
        EXPECT_EQ (eights, std::vector<int> ({3, 4}));
        EXPECT_EQ (packIds (s.packs (R"({"search": "KIT"})")), std::vector<int> ({3}));
        EXPECT_EQ (packIds (s.packs (R"({"query": "", "q": "808 kit"})")), slice (all, 0, 48))
            << "an empty query hides q";
        // No search term survives, and that means no text filter at all rather than no results.
        const auto punctuation = s.packs (R"({"query": "!!!"})");
        EXPECT_EQ (packIds (punctuation), slice (all, 0, 48));
        EXPECT_EQ ((int) punctuation["total"], (int) all.size());

        // Genre: ALL or empty filters nothing; a word matches the genres text in any ASCII case.
        const auto house = s.ids (juce::String ("SELECT p.id ") + drumPacks + " AND lower(p.genres) LIKE '%house%'" +
                                  popular + " LIMIT 200");
        ASSERT_GT (house.size(), 1u);
        // Matching uses the raw genres text, so pack 5 can be found by "house" although its text
        // is no JSON array and its reply lists no genres.
        EXPECT_EQ (packIds (s.packs (R"({"genre": "house", "limit": 200})")), house);
        EXPECT_EQ (packIds (s.packs (R"({"genre": "HoUsE", "limit": 200})")), house);
        EXPECT_EQ (packIds (s.packs (R"({"genre": "ALL"})")), slice (all, 0, 48));
        EXPECT_EQ (packIds (s.packs (R"({"genre": " "})")), slice (all, 0, 48));

        // One pack; a pack without drum one-shots gives nothing.
        EXPECT_EQ (packIds (s.packs (R"({"packId": 7})")), std::vector<int> ({7}));
        const auto none = s.packs (R"({"packId": 12})");
        EXPECT_EQ ((int) none["total"], 0);
        // An empty result still has one page, where rounding up alone would give (0 + 47) / 48 =
        // 0.
        EXPECT_EQ ((int) none["pages"], 1);
        EXPECT_EQ (none["hasMore"], juce::var (false));
        EXPECT_EQ (none["packs"].size(), 0);

        // Ids: the first 1500 accepted (ids of 0 and below skipped, not counted), in any
        // number of duplicates; ignored beside a packId.
        juce::Array<juce::var> list{0, -3};
        // The 1499 sevens and the 8 make exactly 1500 accepted ids, so 9 and the tens are cut off.
        // Counting the skipped 0 and -3 would lose the 8; merging duplicates before counting would
        // let 9 and 10 in.
        for (int i = 0; i < 1499; ++i)
            list.add (7);
        list.add (8);
        list.add (9);
        for (int i = 0; i < 400; ++i)
            list.add (10);
        juce::var request (new juce::DynamicObject());
        request.getDynamicObject()->setProperty ("packIds", list);
        auto listed = packIds (s.page->call ("searchPacks", {request}));
        std::sort (listed.begin(), listed.end());
        EXPECT_EQ (listed, std::vector<int> ({7, 8}));
        // The same object still carries packIds. Pack 9 lay beyond the cut in that list, so
        // getting it back shows that the list is ignored, not intersected with packId.
        request.getDynamicObject()->setProperty ("packId", 9);
        EXPECT_EQ (packIds (s.page->call ("searchPacks", {request})), std::vector<int> ({9}));
    }
}

TEST (DrumPackNatives, PackObjectsAndTheWebSiteSetting)
{
    PackPage s (true, R"({"webSiteEndpoint": "http://127.0.0.1:9/shop/"})");
    s.suite.state->setMediaEndpoint ("http://127.0.0.1:9/media");

    const auto odd = packOf (s.packs (R"({"packId": 5})"), oddPack);
    ASSERT_TRUE (odd.isObject());
    EXPECT_EQ (keysOf (odd), juce::StringArray ({"id", "name", "slug", "label", "soundCount", "artwork", "tagline",
                                                 "downloads", "webUrl", "genres", "tags"}));
    // With an empty slug the address ends in the pack id, and the slash that ends the setting is
    // not doubled.
    EXPECT_EQ (odd["webUrl"].toString(), "http://127.0.0.1:9/shop/product-sounds/5");
    // A NULL artwork falls back to a card image named after the pack id, under the media endpoint.
    EXPECT_EQ (odd["artwork"].toString(), "http://127.0.0.1:9/media/_media/images/card_images/p5.webp");
    EXPECT_EQ (juce::JSON::toString (odd["genres"]), "[]");
    EXPECT_GT (odd["tags"].size(), 0);

    const auto seven = packOf (s.packs (R"({"packId": 7})"), 7);
    const auto slug = seven["slug"].toString();
    ASSERT_TRUE (slug.isNotEmpty());
    EXPECT_EQ (seven["webUrl"].toString(), "http://127.0.0.1:9/shop/product-sounds/" + slug);
    // Artwork that is present comes back as a bare file name, without the media endpoint in front.
    EXPECT_EQ (seven["artwork"].toString(), slug + ".jpg");
    EXPECT_TRUE (seven["genres"].isArray());

    // Without the setting: the maker's own site.
    PackPage plain (false);
    EXPECT_TRUE (packOf (plain.packs (R"({"packId": 5})"), oddPack)["webUrl"].toString().startsWith (
        "https://dezeaudio.com/product-sounds/"));
}

TEST (DrumPackNatives, SoundsSummaryOfOnePack)
{
    PackPage s (false);
    const auto expected =
        s.ids ("SELECT id FROM sounds WHERE product_id = 6 AND category = 'one-shot' AND sound_group = 'drums' "
               "ORDER BY id");
    ASSERT_GT (expected.size(), 1u);

    const auto reply = s.page->call ("getPackSoundsSummary", {6});
    EXPECT_EQ (keysOf (reply), juce::StringArray ({"success", "packId", "totalSounds", "sounds"}));
    EXPECT_EQ (soundIds (reply), expected);
    EXPECT_EQ ((int) reply["totalSounds"], (int) expected.size());
    const auto firstSound = reply["sounds"][0];
    EXPECT_EQ (keysOf (firstSound), juce::StringArray ({"id", "title", "category", "bpm", "audioUrl"}));
    // The sounds come in id order, so this is the one edited to 92.7. Read as an int it is cut to
    // 92, not rounded to 93.
    EXPECT_EQ ((int) firstSound["bpm"], 92) << "a tempo of 92.7";
    EXPECT_EQ (firstSound["category"].toString(), "one-shot");
    EXPECT_EQ (firstSound["audioUrl"].toString(),
               s.suite.state->getMediaEndpoint() + "/_media/sounds/" + juce::String (expected.front()) + ".mp3");

    EXPECT_EQ (juce::JSON::toString (s.page->call ("getPackSoundsSummary", {juce::JSON::parse (R"({"packId": 6})")})),
               juce::JSON::toString (reply));

    // A valid pack without drum one-shots is a success with an empty array, unlike the unusable
    // ids below, which are errors.
    const auto loops = s.page->call ("getPackSoundsSummary", {loopOnlyPack});
    EXPECT_EQ (loops["success"], juce::var (true));
    EXPECT_EQ ((int) loops["totalSounds"], 0);
    EXPECT_EQ (juce::JSON::toString (loops["sounds"]), "[]");

    // No argument, zero, a negative id and an object without packId all get the same failure.
    for (const auto& args : {juce::Array<juce::var>(), juce::Array<juce::var>{0}, juce::Array<juce::var>{-2},
                             juce::Array<juce::var>{juce::JSON::parse ("{}")}})
        EXPECT_EQ (juce::JSON::toString (s.page->call ("getPackSoundsSummary", args), true),
                   "{\"success\": false, \"error\": \"Database not ready or invalid packId\"}");
}

TEST (DrumPackNatives, NoCatalogAnswersTheirFailures)
{
    // No catalog is written before initialise(), so the natives run on a state that has none.
    DrumSuite suite;
    suite.state->initialise();
    DrumCatalogPage page (*suite.state);
    EXPECT_EQ (juce::JSON::toString (page.call ("searchPacks"), true),
               "{\"success\": false, \"error\": \"Catalog database not ready\"}");
    // Pack id 6 is a valid argument, so the failure comes from the absent catalog and not from the
    // id check that shares this message.
    EXPECT_EQ (juce::JSON::toString (page.call ("getPackSoundsSummary", {6}), true),
               "{\"success\": false, \"error\": \"Database not ready or invalid packId\"}");
}
