// "searchOneShots", "getSoundsByIds" and "getPackIdsForSoundIds" through the drum page's
// native table, on catalogs written by the catalog fixture (drum one-shots titled for every
// role, drum one-shots of no pack; with and without `drums_count` and `idx_sounds_suite`),
// each answer checked against the same question asked of the catalog directly.

#include "drums/library/DrumSoundLookups.h"

#include <algorithm>
#include <tuple>

#include "tests/common/CatalogQueryPlan.h"
#include "tests/drums/editor/DrumCatalogNativesSupport.h"

using namespace deze;
using namespace deze::test;

namespace
{
// Feeds the catalog fixture. These rows keep the "sounds of no pack" cases from running on an
// empty set, and the first test asserts that such rows exist.
constexpr int unpackedDrums = 6;
// Starts at FROM so that a test can put "SELECT s.id " or "SELECT COUNT(*) " in front and add "
// AND ..." or an order behind. The alias s has to stay, since the added pieces refer to it.
const char* const drumOneShots = "FROM sounds s WHERE s.category = 'one-shot' AND s.sound_group = 'drums'";
// The expected popular order. Equal downloads are scattered by the low 16 bits of id * 2654435761:
// id 1 gives 31153, id 2 gives 62306 and id 3 gives 27923, so a tie among them lists 3, 1, 2. The
// id settles what is still equal. It starts with a space because it is appended directly.
const char* const popular = " ORDER BY s.downloads DESC, ((s.id * 2654435761) & 65535) ASC, s.id DESC";

// A fixed seed and size, shared by the tests. The paging test needs more than 300 drum one-shots
// from it, so a smaller soundCount can fail that test.
fixtures::CatalogOptions drumCatalog()
{
    fixtures::CatalogOptions options;
    options.soundCount = 4000;
    options.seed = 41;
    options.peaksPoints = 200;
    options.drumRoleSounds = true;
    options.unpackedDrumSounds = unpackedDrums;
    return options;
}

/** A drum state with a fixture catalog open and the page's natives over it. */
struct SearchPage
{
    // Declared before page, which is built from *suite.state. Members are destroyed in reverse
    // order, so the page goes before the state it was given.
    DrumSuite suite;
    std::unique_ptr<DrumCatalogPage> page;

    explicit SearchPage (fixtures::CatalogOptions options = drumCatalog())
    {
        // The file has to be written before initialise(), which is where the state opens the
        // catalog. The page comes last because it is built on that state.
        writeDrumCatalog (suite.catalogFile(), options);
        suite.state->initialise();
        page = std::make_unique<DrumCatalogPage> (*suite.state);
    }
    SuiteState& state() { return *suite.state; }
    // Runs the SQL through the same state as the page, so statements asked here also pass a
    // StatementCounter that is alive at the time.
    std::vector<int> ids (const juce::String& sql) { return idsOf (state(), sql); }
    // COUNT(*) without GROUP BY yields one row even when nothing matches, so front() reads that
    // row's number. The argument must begin at FROM.
    int count (const juce::String& sql) { return (int) ids ("SELECT COUNT(*) " + sql).front(); }
};

// Takes the list by value and cuts the copy. The min keeps resize from growing a short list, which
// would pad it with zeros that look like ids.
std::vector<int> firstOf (std::vector<int> ids, size_t n)
{
    ids.resize (std::min (n, ids.size()));
    return ids;
}
} // namespace

// Asks for the plain browse on three catalog shapes. The total must equal a direct count whether
// the per-pack drum counts are present, present but all 0, or absent together with the indexes.
TEST (DrumOneShotSearchNatives, BrowseTakesTheStoredDrumCountOnEveryCatalogShape)
{
    struct Shape
    {
        const char* name;
        bool productCounts, indexes, zeroDrumsCount;
    };
    for (const auto& shape : {Shape{"drums_count", true, true, false}, Shape{"drums_count all 0", true, true, true},
                              Shape{"no drums_count, no idx_sounds_suite", false, false, false}})
    {
        SCOPED_TRACE (shape.name);
        auto options = drumCatalog();
        options.productCounts = shape.productCounts;
        options.indexes = shape.indexes;
        options.zeroDrumsCount = shape.zeroDrumsCount;
        SearchPage s (options);

        const int drums = s.count (drumOneShots);
        // Without drums outside packs, a total summed over packs alone would equal the real one
        // and the check of "total" below would prove nothing.
        ASSERT_GT (s.count (juce::String (drumOneShots) + " AND (s.product_id IS NULL OR s.product_id <= 0)"), 0);
        // The warm-up's hand-over counts its pack table on the connection: done before counting.
        ASSERT_TRUE (s.state().waitForCatalogWarmup (60000));
        // Created after the direct counts and the warm-up, because their COUNT statements would be
        // counted too. The s.ids call further down runs while it is alive but contains no COUNT.
        StatementCounter counter (s.state());
        const auto reply = s.page->call ("searchOneShots");
        // The comparison covers the names and their order, so adding, dropping or moving a reply
        // key fails here.
        EXPECT_EQ (keysOf (reply), juce::StringArray ({"success", "total", "totalCount", "page", "hasMore",
                                                       "seededSortApplied", "sounds"}));
        EXPECT_EQ ((int) reply["total"], drums) << "the stored count includes the sounds of no pack";
        EXPECT_EQ ((int) reply["totalCount"], drums);
        EXPECT_EQ (reply["hasMore"], juce::var (true));
        EXPECT_EQ (reply["seededSortApplied"], juce::var (false));
        // No limit was sent, so this also pins the default page size of 60.
        EXPECT_EQ (soundIds (reply), s.ids (juce::String ("SELECT s.id ") + drumOneShots + popular + " LIMIT 60"));
        EXPECT_EQ (counter.counts.load(), 0) << "no COUNT statement for the unfiltered browse";

        // The last page of the browse ends the list.
        const auto last = s.page->search (("{\"offset\": " + juce::String (drums - 2) + "}").toRawUTF8());
        EXPECT_EQ (last["sounds"].size(), 2);
        EXPECT_EQ (last["hasMore"], juce::var (false));
    }
}

// Compares each page with a slice of the full popular order, read once from the catalog. Seeded
// orders are compared with the formula written out in SQL.
TEST (DrumOneShotSearchNatives, PagingLimitsAndSeededOrders)
{
    SearchPage s;
    auto& p = *s.page;
    const auto all = s.ids (juce::String ("SELECT s.id ") + drumOneShots + popular);
    // More than 300 rows make sure that the 250 sounds returned for a limit of 1000 come from the
    // cap and not from a catalog that ran out.
    ASSERT_GT (all.size(), 300u);

    // A limit of 0 or null is raised to 1. It does not fall back to the default of 60.
    EXPECT_EQ (soundIds (p.search (R"({"limit": 0})")), firstOf (all, 1));
    EXPECT_EQ (soundIds (p.search (R"({"limit": null})")), firstOf (all, 1));
    EXPECT_EQ (p.search (R"({"limit": 1000})")["sounds"].size(), 250);
    // Page numbers below 1 and negative offsets all land on the start of the list.
    for (const auto* first :
         {R"({"page": 0, "limit": 5})", R"({"page": -3, "limit": 5})", R"({"offset": -5, "limit": 5})"})
        EXPECT_EQ (soundIds (p.search (first)), firstOf (all, 5)) << first;
    // Pages count from 1: page 3 with limit 5 skips (3 - 1) * 5 = 10 rows and returns positions 10
    // to 14.
    const auto page3 = p.search (R"({"page": 3, "limit": 5})");
    EXPECT_EQ (soundIds (page3), std::vector<int> (all.begin() + 10, all.begin() + 15));
    // With both given, the offset picks the rows, here positions 1 to 5, while the reply still
    // reports the page that was sent.
    const auto offsetWins = p.search (R"({"page": 3, "limit": 5, "offset": 1})");
    EXPECT_EQ (soundIds (offsetWins), std::vector<int> (all.begin() + 1, all.begin() + 6));
    EXPECT_EQ ((int) offsetWins["page"], 3);

    // Seeds: 0, negative and absent are 1337; one seed gives one order on every call.
    const auto seeded = [&] (const juce::String& seed)
    { return soundIds (p.search (("{\"sort\": \"random\", \"limit\": 40" + seed + "}").toRawUTF8())); };
    const auto base = seeded ({});
    // The order for seed 1337. Id 1 gives 1103516582, which modulo 1000003 is 513273. Id 2
    // overflows 31 bits, is masked to 59548179 and gives 548002, so id 1 sorts before id 2.
    // Changing a constant here or in the search reorders every shuffled list.
    EXPECT_EQ (base, s.ids (juce::String ("SELECT s.id ") + drumOneShots +
                            " ORDER BY (((s.id * 1103515245 + 1337) & 2147483647) % 1000003) ASC, s.id ASC LIMIT 40"));
    EXPECT_EQ (seeded (", \"seed\": 0"), base);
    EXPECT_EQ (seeded (", \"seed\": -9"), base);
    EXPECT_EQ (seeded (", \"seed\": 987654321"), seeded (", \"seed\": 987654321"));
    EXPECT_NE (seeded (", \"seed\": 987654321"), base);
    EXPECT_NE (base, firstOf (all, 40));
    // The flag is true for "random" and "shuffle", the latter accepted with a capital, and false
    // for the fixed orders.
    for (const auto& [sort, applied] : std::vector<std::pair<const char*, bool>>{
             {"random", true}, {"Shuffle", true}, {"newest", false}, {"popular", false}, {"preserve", false}})
        EXPECT_EQ (
            p.search (("{\"limit\": 1, \"sort\": \"" + juce::String (sort) + "\"}").toRawUTF8())["seededSortApplied"],
            juce::var (applied))
            << sort;
    EXPECT_EQ (soundIds (p.search (R"({"sort": "newest", "limit": 3})")),
               s.ids (juce::String ("SELECT s.id ") + drumOneShots + " ORDER BY s.id DESC LIMIT 3"));
}

// Checks which sound group and which role match each role name leads to, by running va_role_match
// over the catalog with the expected pair.
TEST (DrumOneShotSearchNatives, RolesGroupsAndTheirTotals)
{
    SearchPage s;
    auto& p = *s.page;
    // The group argument is a whole SQL condition, not a group name, because some roles read more
    // than one group. The limit of 250 equals the largest page, so both sides are cut at the same
    // place.
    const auto roleIds = [&] (const char* sqlRole, const char* group)
    {
        return s.ids (juce::String ("SELECT s.id FROM sounds s WHERE s.category = 'one-shot' AND ") + group +
                      " AND va_role_match(s.title, s.sound_group, '" + sqlRole + "') = 1" + popular + " LIMIT 250");
    };
    const auto drumsGroup = "s.sound_group = 'drums'";

    const auto drums = p.search (R"({"limit": 250})");
    // An empty role, "drums" and "ALL" in capitals all give the list that a request without a role
    // gives.
    for (const auto* same :
         {R"({"limit": 250, "role": "drums"})", R"({"limit": 250, "role": ""})", R"({"limit": 250, "role": "ALL"})"})
        EXPECT_EQ (soundIds (p.search (same)), soundIds (drums)) << same;

    // "any" lifts the restriction to the drums group but keeps the one to one-shots, so its total
    // must be larger than that of the drums.
    const auto any = p.search (R"({"limit": 250, "role": "any"})");
    EXPECT_EQ ((int) any["total"], s.count ("FROM sounds s WHERE s.category = 'one-shot'"));
    EXPECT_GT ((int) any["total"], (int) drums["total"]);

    // The capital and the trailing space check that the role is normalised before it is matched.
    const auto kick = p.search (R"({"limit": 250, "role": "Kick "})");
    EXPECT_EQ (soundIds (kick), roleIds ("kick", drumsGroup));
    ASSERT_GT (kick["sounds"].size(), 0);
    // roleIds stops at 250, so this equality needs a fixture with no more than 250 kicks.
    EXPECT_EQ ((int) kick["total"], (int) roleIds ("kick", drumsGroup).size());
    // A page past the end still knows the total.
    const auto pastTheEnd = p.search (R"({"role": "kick", "offset": 100000})");
    EXPECT_EQ (pastTheEnd["sounds"].size(), 0);
    EXPECT_EQ ((int) pastTheEnd["total"], (int) kick["total"]);
    EXPECT_EQ (pastTheEnd["hasMore"], juce::var (false));
    // "hats" is answered as the role hihat, and "bell" falls back to the match for drums. Both
    // stay in the drums group.
    EXPECT_EQ (soundIds (p.search (R"({"limit": 250, "role": "hats"})")), roleIds ("hihat", drumsGroup));
    EXPECT_EQ (soundIds (p.search (R"({"limit": 250, "role": "bell"})")), roleIds ("drums", drumsGroup));
    // The role fx leaves the drums group and reads 'zevir'. The size check keeps two empty lists
    // from passing as equal.
    const auto fx = p.search (R"({"limit": 250, "role": "fx"})");
    EXPECT_EQ (soundIds (fx), roleIds ("fx", "s.sound_group = 'zevir'"));
    EXPECT_GT (fx["sounds"].size(), 0);
    EXPECT_EQ (soundIds (p.search (R"({"limit": 250, "role": "stab"})")),
               roleIds ("stab", "s.sound_group IN ('synth', 'instrument')"));
}

// Covers the filters that narrow a search: id lists, text, packs, style and mood, together with
// the inputs that must count as no filter or as an empty result.
TEST (DrumOneShotSearchNatives, IdListsTextPacksAndMoods)
{
    SearchPage s;
    auto& p = *s.page;
    // Titles without "kick" matter: the request below also sends the role kick, which would drop
    // these two if the role were applied to an id list.
    const auto oneShots = s.ids ("SELECT s.id FROM sounds s WHERE s.category = 'one-shot' AND s.sound_group = "
                                 "'drums' AND s.title NOT LIKE '%kick%' ORDER BY s.id LIMIT 2");
    ASSERT_EQ (oneShots.size(), 2u);
    const int a = oneShots[0], b = oneShots[1];
    const auto loop = s.ids ("SELECT s.id FROM sounds s WHERE s.category <> 'one-shot' LIMIT 1").front();

    // The ids win over the role; ids below 1 are dropped; a loop never comes back.
    const auto listed = p.search (("{\"role\": \"kick\", \"ids\": [" + juce::String (a) + ", -1, 0, " +
                                   juce::String (b) + ", " + juce::String (loop) + "]}")
                                      .toRawUTF8());
    auto found = soundIds (listed);
    // The reply comes in popular order, while oneShots was read in id order, so the ids are sorted
    // before the comparison.
    std::sort (found.begin(), found.end());
    EXPECT_EQ (found, oneShots);
    EXPECT_EQ ((int) listed["total"], 2);
    // The ids are sent in descending order, so a reply sorted by id would not pass. "preserve" has
    // to follow the request.
    const auto preserved = p.search (
        ("{\"sort\": \"preserve\", \"ids\": [" + juce::String (b) + ", " + juce::String (a) + "]}").toRawUTF8());
    EXPECT_EQ (soundIds (preserved), (std::vector<int>{b, a}));

    {
        // Lives in its own block so that it sees these two requests and nothing else. An id list
        // with no usable id must be answered without touching the catalog, and must not turn into
        // an unfiltered browse.
        StatementCounter counter (s.state());
        for (const auto* empty : {R"({"ids": []})", R"({"ids": [0, -2]})"})
        {
            const auto reply = p.search (empty);
            // This early answer is shorter than a normal one: it carries neither totalCount nor
            // seededSortApplied.
            EXPECT_EQ (juce::JSON::toString (reply, true),
                       "{\"success\": true, \"total\": 0, \"page\": 1, \"hasMore\": false, \"sounds\": []}")
                << empty;
        }
        EXPECT_EQ (counter.statements.load(), 0);
    }
    // "ids" that is no array is no id list.
    EXPECT_EQ ((int) p.search (R"({"ids": {"a": 3}})")["total"], (int) p.search ("{}")["total"]);

    // Text: "Kicks!!" searches the prefix Kick; punctuation alone is a plain browse; a "-"
    // word matches nothing by itself, so it is dropped instead of emptying the result.
    const auto kicks = p.search (R"({"query": "Kicks!!", "limit": 250})");
    EXPECT_EQ (soundIds (kicks),
               s.ids (juce::String ("SELECT s.id FROM sounds_fts CROSS JOIN sounds s ON sounds_fts.rowid = s.id WHERE "
                                    "sounds_fts MATCH '\"Kick\"*' AND s.category = 'one-shot' AND "
                                    "s.sound_group = 'drums'") +
                      popular + " LIMIT 250"));
    ASSERT_GT (kicks["sounds"].size(), 0);
    EXPECT_EQ (soundIds (p.search (R"({"query": "kick -", "limit": 250})")), soundIds (kicks));
    EXPECT_EQ (soundIds (p.search (R"({"query": "?!-_ ..."})")), soundIds (p.search ("{}")));

    // Quotes and SQL in every text the page sends stay values.
    const auto hostile =
        p.search (R"({"query": "kick\" OR \"1", "style": "x' OR '1'='1", "mood": "%'; DROP TABLE sounds; --"})");
    EXPECT_EQ (hostile["success"], juce::var (true));
    EXPECT_EQ ((int) hostile["total"], 0);

    // A search text over the cap is refused before the catalog is asked, with a reason.
    const auto longText = "{\"query\": \"" + juce::String::repeatedString ("kick ", 61) + "\"}";
    for (const auto* name : {"searchOneShots", "searchPacks"})
    {
        const auto refused = p.call (name, {juce::JSON::parse (longText)});
        EXPECT_EQ (refused["success"], juce::var (false)) << name;
        EXPECT_TRUE (refused["error"].toString().contains ("longer than 300 characters")) << name;
    }
    EXPECT_GT (s.count ("FROM sounds s"), 0);

    // Packs: "packId" 0 gives way to "pack_id"; a negative "productId" filters nothing but
    // orders ties by title.
    const int pack = s.ids (juce::String ("SELECT s.product_id ") + drumOneShots +
                            " AND s.product_id > 0 GROUP BY s.product_id ORDER BY COUNT(*) DESC LIMIT 1")
                         .front();
    const auto inPack =
        p.search (("{\"packId\": 0, \"pack_id\": " + juce::String (pack) + ", \"limit\": 250}").toRawUTF8());
    // Inside a pack, equal downloads are ordered by title without regard to case and then by
    // ascending id, not by the scattered order of the plain browse. The expected query has no
    // limit, so the pack must fit in one page of 250.
    EXPECT_EQ (soundIds (inPack),
               s.ids (juce::String ("SELECT s.id ") + drumOneShots + " AND s.product_id = " + juce::String (pack) +
                      " ORDER BY s.downloads DESC, s.title COLLATE NOCASE ASC, s.id ASC"));
    EXPECT_GT (inPack["sounds"].size(), 1);
    const auto negative = p.search (R"({"productId": -4, "limit": 250})");
    EXPECT_EQ ((int) negative["total"], (int) p.search ("{}")["total"]);
    EXPECT_EQ (soundIds (negative),
               s.ids (juce::String ("SELECT s.id ") + drumOneShots +
                      " ORDER BY s.downloads DESC, s.title COLLATE NOCASE ASC, s.id ASC LIMIT 250"));

    // Style and mood: LIKE over tags, title and pack title; an empty mood filters nothing.
    const auto styled = p.search (R"({"style": "Kick", "limit": 250})");
    // SQLite's LIKE ignores the case of ASCII letters, so this count includes titles and tags that
    // spell kick in lower case.
    EXPECT_EQ ((int) styled["total"],
               s.count (juce::String (drumOneShots) +
                        " AND (s.tags LIKE '%Kick%' OR s.title LIKE '%Kick%' OR s.product_title LIKE '%Kick%')"));
    EXPECT_GT ((int) styled["total"], 0);
    EXPECT_EQ (soundIds (p.search (R"({"mood": "", "limit": 20})")), soundIds (p.search (R"({"limit": 20})")));
}

// Checks the two lookups by id: one returns a slot for each id asked, the other a plain list of
// pack ids.
TEST (DrumOneShotSearchNatives, LookupsByIdAndPackIds)
{
    SearchPage s;
    auto& p = *s.page;
    const int drum = s.ids (juce::String ("SELECT s.id ") + drumOneShots + " AND s.product_id > 0 LIMIT 1").front();
    const int loop = s.ids ("SELECT s.id FROM sounds s WHERE s.category <> 'one-shot' LIMIT 1").front();
    const auto arrayOf = [] (std::initializer_list<juce::var> values)
    { return juce::var (juce::Array<juce::var> (values)); };

    // The reply keeps the positions of the request. The repeated id fills two slots, the unknown
    // id and the loop leave empty ones, and count is 1 because the same sound is counted once.
    const auto reply = p.call ("getSoundsByIds", {arrayOf ({drum, drum, 99999, loop})});
    EXPECT_EQ (keysOf (reply), juce::StringArray ({"success", "count", "sounds"}));
    EXPECT_EQ ((int) reply["count"], 1);
    ASSERT_EQ (reply["sounds"].size(), 4);
    EXPECT_EQ ((int) reply["sounds"][0]["id"], drum);
    EXPECT_EQ (juce::JSON::toString (reply["sounds"][0]), juce::JSON::toString (reply["sounds"][1]));
    EXPECT_TRUE (reply["sounds"][2].isVoid());
    EXPECT_TRUE (reply["sounds"][3].isVoid()) << "a loop is no one-shot";
    const auto sound = reply["sounds"][0];
    const auto keys = keysOf (sound);
    // Everything after tagsStr is compared as one string, so both the names and their order are
    // fixed. Several of these keys repeat a value under a second name, as the next checks show.
    EXPECT_EQ (keys.joinIntoString (",").fromFirstOccurrenceOf ("tagsStr,", false, false),
               "role,scale,product_id,product_title,label_name,tags,preview_url,artwork_url,local_wav_path");
    EXPECT_EQ (sound["preview_url"], sound["audioUrl"]);
    EXPECT_EQ (sound["artwork_url"], sound["product"]["image"]);
    EXPECT_EQ (sound["product_id"], sound["productId"]);

    // The var takes shared ownership of the object, so it is not deleted by hand. The ids may come
    // wrapped in an object, and one sent as text is read as a number.
    const juce::var wrapped (new juce::DynamicObject());
    wrapped.getDynamicObject()->setProperty ("ids", arrayOf ({0, -3, juce::String (drum)}));
    const auto fromObject = p.call ("getSoundsByIds", {wrapped});
    EXPECT_EQ (soundIds (fromObject), (std::vector<int>{drum}));
    // The key is "id" and not "ids", so the object holds no list. The answer is a success with
    // nothing in it, not an error.
    EXPECT_EQ (juce::JSON::toString (p.call ("getSoundsByIds", {juce::JSON::parse (R"({"id": [3]})")}), true),
               "{\"success\": true, \"count\": 0, \"sounds\": []}");

    juce::Array<juce::var> many;
    // The cap of 256 applies to the slots asked for, not to distinct sounds: all 300 entries are
    // the same id.
    for (int i = 0; i < 300; ++i)
        many.add (drum);
    EXPECT_EQ (p.call ("getSoundsByIds", {juce::var (many)})["sounds"].size(), 256);

    // Pack ids: only of drum one-shots in a pack, each pack once.
    const auto twoOfOnePack =
        s.ids (juce::String ("SELECT s.id ") + drumOneShots +
               " AND s.product_id = (SELECT product_id FROM sounds WHERE id = " + juce::String (drum) + ") LIMIT 2");
    ASSERT_EQ (twoOfOnePack.size(), 2u);
    const int unpacked = s.ids (juce::String ("SELECT s.id ") + drumOneShots +
                                " AND (s.product_id IS NULL OR "
                                "s.product_id <= 0) LIMIT 1")
                             .front();
    const int otherGroup = s.ids ("SELECT s.id FROM sounds s WHERE s.category = 'one-shot' AND s.sound_group <> "
                                  "'drums' AND s.product_id > 0 LIMIT 1")
                               .front();
    const int pack = s.ids ("SELECT product_id FROM sounds WHERE id = " + juce::String (drum)).front();
    // Each other id fails one condition: unpacked has no pack, otherGroup is outside the drums and
    // loop is no one-shot. What remains is the single pack.
    const auto packs =
        p.call ("getPackIdsForSoundIds", {arrayOf ({twoOfOnePack[0], unpacked, otherGroup, twoOfOnePack[1], loop})});
    EXPECT_EQ (juce::JSON::toString (packs, true), "[" + juce::String (pack) + "]");
    // Unlike getSoundsByIds, this call reads a bare array. The wrapped object contains a valid id
    // and still gives an empty list, as does a call without arguments.
    EXPECT_EQ (juce::JSON::toString (p.call ("getPackIdsForSoundIds", {wrapped}), true), "[]");
    EXPECT_EQ (juce::JSON::toString (p.call ("getPackIdsForSoundIds"), true), "[]");
}

TEST (DrumOneShotSearchNatives, AWholeTitleTypedFindsThatSoundFirst)
{
    DrumSuite suite;
    writeDrumCatalog (suite.catalogFile(), drumCatalog());
    // Three kicks whose titles share the words; the one titled exactly so is the least
    // downloaded and the newest of none.
    juce::String sql ("BEGIN;");
    // The ids lie above those of the 4000 generated sounds. By downloads or by newest, 900001
    // would come last of the three, so finding it in front shows the whole-title rule at work.
    for (const auto& [id, title, downloads] :
         {std::tuple (900001, "Dark Kick 24 G#m", 0), std::tuple (900002, "Dark Kick 24 G#m Long", 99999),
          std::tuple (900003, "Dark Kick 24 G#m Short", 88888)})
        sql << "INSERT INTO sounds (id, title, category, bpm, key, scale, product_id, product_title, label_name, "
               "tags, peaks, downloads, sound_group) VALUES ("
            << id << ", '" << title << "', 'one-shot', 0, 'G#', 'Minor', 0, '', 'Label', 'kick', '', " << downloads
            << ", 'drums'); INSERT INTO sounds_fts (rowid, title, tags, product_title, label_name) VALUES (" << id
            << ", '" << title << "', 'kick', '', 'Label');";
    // One transaction for all inserts, made before initialise() so that the state opens the
    // finished catalog.
    changeCatalog (suite.catalogFile(), (sql + "COMMIT;").toRawUTF8());
    suite.state->initialise();
    ASSERT_TRUE (suite.state->waitForCatalogWarmup (60000));
    DrumCatalogPage page (*suite.state);

    // Twelve combinations of sort and role. The query is in lower case while the stored title is
    // not, so the whole-title match must ignore case.
    for (const auto* sort : {"popular", "newest", "alpha", "random"})
        for (const auto* role : {"all", "any", "kick"})
        {
            const auto request = juce::String (R"({"query": "dark kick 24 g#m", "sort": ")") + sort +
                                 R"(", "role": ")" + role + R"(", "limit": 10})";
            const auto reply = page.search (request.toRawUTF8());
            const auto ids = soundIds (reply);
            // Stops the test here, since front() on an empty list is undefined.
            ASSERT_FALSE (ids.empty()) << request << " " << juce::JSON::toString (reply, true).substring (0, 300);
            EXPECT_EQ (ids.front(), 900001) << request;
            EXPECT_EQ (std::count (ids.begin(), ids.end(), 900002), 1) << request << ": the other matches follow";
        }
    // Pages go on after it without listing it again: the popular order's next two.
    EXPECT_EQ (soundIds (page.search (R"({"query": "Dark Kick 24 G#m", "limit": 1, "page": 2})")),
               (std::vector<int>{900002}));
    EXPECT_EQ (soundIds (page.search (R"({"query": "Dark Kick 24 G#m", "limit": 1, "page": 3})")),
               (std::vector<int>{900003}));
    // A text that is no whole title keeps the asked order.
    const auto partial = soundIds (page.search (R"({"query": "Dark Kick 24 G", "limit": 250})"));
    // The position of an id in the result. An id that is not in the list gets the size of the
    // list, which is behind all found ones.
    const auto at = [&partial] (int id) { return std::find (partial.begin(), partial.end(), id) - partial.begin(); };
    EXPECT_LT (at (900002), at (900003));
    EXPECT_LT (at (900003), at (900001));
}

// Inspects the query plan and not the rows, because a slower plan would return the same sounds and
// go unnoticed.
TEST (DrumOneShotSearchNatives, SoundsByIdsLooksEachIdUpByTheTableKey)
{
    SearchPage s;
    ASSERT_TRUE (s.state().waitForCatalogWarmup (60000));
    // Done before any plan is asked for, as SQLite's planner chooses from the stored statistics.
    misleadPlannerToCategoryIndexes (s.suite.catalogFile());
    std::vector<int> ids;
    for (int id = 1; id <= 40; ++id)
        ids.push_back (id);
    const auto sql = deze::drums::drumSoundsByIdsSql (ids);
    // The statistics do mislead: without insisting on the key the ids are found through an
    // index on the category, a walk of every one-shot.
    EXPECT_TRUE (queryPlanOf (s.suite.catalogFile(), sql.replace (" NOT INDEXED", "")).contains ("INDEX"));
    const auto plan = queryPlanOf (s.suite.catalogFile(), sql);
    EXPECT_TRUE (plan.contains ("USING INTEGER PRIMARY KEY")) << plan;
    EXPECT_FALSE (plan.contains ("INDEX")) << plan;
}

// No catalog file is written before initialise(). The three calls fail in different shapes: the
// search gives just an error, the lookup adds an empty sounds list, and the pack ids are a bare
// empty array, the same as when nothing matches.
TEST (DrumOneShotSearchNatives, NoCatalogAnswersNotReady)
{
    DrumSuite suite;
    suite.state->initialise();
    DrumCatalogPage page (*suite.state);
    EXPECT_EQ (juce::JSON::toString (page.call ("searchOneShots"), true),
               "{\"success\": false, \"error\": \"Catalog database not ready\"}");
    EXPECT_EQ (juce::JSON::toString (page.call ("getSoundsByIds", {juce::JSON::parse ("[1]")}), true),
               "{\"success\": false, \"error\": \"Catalog database not ready\", \"sounds\": []}");
    EXPECT_EQ (juce::JSON::toString (page.call ("getPackIdsForSoundIds", {juce::JSON::parse ("[1]")}), true), "[]");
}
