// "generateSmartKit" through the drum page's native table on a fixture catalog with a drum
// one-shot titled for every role: each lane's pick checked against the role, pack, genre
// and exclusions asked for, using the catalog's own role function for the reference sets.

#include "drums/engine/DrumRoleClassifier.h"
#include "drums/library/DrumOneShotSearch.h"
#include "tests/drums/editor/DrumCatalogNativesSupport.h"

#include <set>

using namespace deze;
using namespace deze::test;

namespace
{
juce::String roleSql (const char* role)
{
    return "SELECT s.id FROM sounds s WHERE s.category = 'one-shot' AND (" + drums::roleFilterSql (role) + ")";
}

/** A drum state over a fixture catalog in which pack `kickOnlyPack` has kicks and no
    snares, and the page's natives over it. */
struct KitPage
{
    DrumSuite suite;
    std::unique_ptr<DrumCatalogPage> page;
    int kickOnlyPack = 0;

    KitPage()
    {
        fixtures::CatalogOptions options;
        options.soundCount = 4000;
        options.seed = 47;
        options.drumRoleSounds = true;
        writeDrumCatalog (suite.catalogFile(), options);

        // The first pack with both kicks and snares loses its snares.
        sqlite3* db = nullptr;
        EXPECT_EQ (sqlite3_open (suite.catalogFile().getFullPathName().toRawUTF8(), &db), SQLITE_OK);
        drums::registerRoleMatchFunction (db);
        kickOnlyPack =
            firstIntOf (db, ("SELECT s.product_id FROM sounds s WHERE s.category = 'one-shot' AND (" +
                             drums::roleFilterSql ("kick") + ") AND s.product_id IN (" +
                             roleSql ("snare").replace ("s.id", "s.product_id") + ") ORDER BY s.product_id LIMIT 1;")
                                .toRawUTF8());
        const auto drop = "UPDATE sounds SET category = 'loop' WHERE id IN (" + roleSql ("snare") +
                          " AND s.product_id = " + juce::String (kickOnlyPack) + ");";
        EXPECT_EQ (sqlite3_exec (db, drop.toRawUTF8(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close (db);

        suite.state->initialise();
        page = std::make_unique<DrumCatalogPage> (*suite.state);
    }

    juce::var kit (const juce::String& json) { return page->call ("generateSmartKit", {juce::JSON::parse (json)}); }
    std::set<int> role (const char* name)
    {
        const auto ids = idsOf (*suite.state, roleSql (name));
        return {ids.begin(), ids.end()};
    }
};

juce::var lane (const juce::var& reply, int i)
{
    return reply["lanes"][i];
}

std::vector<int> laneIds (const juce::var& reply)
{
    std::vector<int> ids;
    if (const auto* lanes = reply["lanes"].getArray())
        for (const auto& l : *lanes)
            ids.push_back (l.isObject() ? (int) l["id"] : 0);
    return ids;
}

bool mentions (const juce::var& sound, const char* word)
{
    return (sound["tagsStr"].toString() + " " + sound["title"].toString() + " " + sound["packTitle"].toString())
        .containsIgnoreCase (word);
}
} // namespace

TEST (DrumSmartKitNatives, LanesFollowRolesAndLocks)
{
    KitPage k;
    const auto kicks = k.role ("kick"), chats = k.role ("chat"), snares = k.role ("snare");
    ASSERT_GT (kicks.size(), 3u);
    ASSERT_GT (chats.size(), 0u);

    const auto reply = k.kit (R"({"roles": ["kick", "snare", "chat"], "locked": [false, true, false]})");
    EXPECT_EQ (keysOf (reply), juce::StringArray ({"success", "lanes"}));
    ASSERT_EQ (reply["lanes"].size(), 3);
    EXPECT_EQ (kicks.count ((int) lane (reply, 0)["id"]), 1u);
    const auto keys = keysOf (lane (reply, 0));
    EXPECT_EQ (keys[keys.size() - 2], "laneIndex");
    EXPECT_EQ (keys[keys.size() - 1], "locked");
    EXPECT_EQ ((int) lane (reply, 0)["laneIndex"], 0);
    EXPECT_EQ (lane (reply, 0)["locked"], juce::var (false));
    EXPECT_EQ (juce::JSON::toString (lane (reply, 1), true), "{\"laneIndex\": 1, \"locked\": true}");
    EXPECT_EQ (chats.count ((int) lane (reply, 2)["id"]), 1u);
    EXPECT_EQ ((int) lane (reply, 2)["laneIndex"], 2);

    // A role object locks itself; a false in "locked" leaves it to the object.
    const auto objects =
        k.kit (R"({"roles": [{"role": "snare", "locked": true}, {"role": "snare"}], "locked": [false]})");
    EXPECT_EQ (juce::JSON::toString (lane (objects, 0), true), "{\"laneIndex\": 0, \"locked\": true}");
    EXPECT_EQ (snares.count ((int) lane (objects, 1)["id"]), 1u);

    // Lanes of one role: different sounds from different packs.
    const auto three = k.kit (R"({"roles": ["kick", "kick", "kick"]})");
    std::set<int> ids, packs;
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ (kicks.count ((int) lane (three, i)["id"]), 1u);
        ids.insert ((int) lane (three, i)["id"]);
        packs.insert ((int) lane (three, i)["productId"]);
    }
    EXPECT_EQ (ids.size(), 3u);
    EXPECT_EQ (packs.size(), 3u);

    // Sounds to avoid are not given while the role has others.
    const auto again = k.kit (
        "{\"roles\": [\"kick\", \"kick\", \"kick\"], \"excludeIds\": [" + juce::String ((int) lane (three, 0)["id"]) +
        ", " + juce::String ((int) lane (three, 1)["id"]) + ", " + juce::String ((int) lane (three, 2)["id"]) + "]}");
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (ids.count ((int) lane (again, i)["id"]), 0u);

    // Two identical requests give two kits.
    const auto request = R"({"roles": ["kick", "snare", "chat", "perc", "kick", "snare"]})";
    EXPECT_NE (laneIds (k.kit (request)), laneIds (k.kit (request)));

    for (const auto* empty : {R"({})", R"({"roles": "kick"})", "5"})
        EXPECT_EQ (juce::JSON::toString (k.kit (empty), true), "{\"success\": true, \"lanes\": []}") << empty;
    EXPECT_EQ (juce::JSON::toString (k.page->call ("generateSmartKit"), true), "{\"success\": true, \"lanes\": []}");
}

TEST (DrumSmartKitNatives, PackGenreAndExclusionsRelaxInTurn)
{
    KitPage k;
    ASSERT_GT (k.kickOnlyPack, 0);
    const auto snares = k.role ("snare");

    // The pack gives the kick; the snare, which it lacks, comes from any pack (also after
    // dropping a genre that matches nothing).
    for (const auto* genre : {"", ", \"genre\": \"qqqq\""})
    {
        const auto reply =
            k.kit ("{\"roles\": [\"kick\", \"snare\"], \"packId\": " + juce::String (k.kickOnlyPack) + genre + "}");
        EXPECT_EQ ((int) lane (reply, 0)["productId"], k.kickOnlyPack) << genre;
        EXPECT_EQ (snares.count ((int) lane (reply, 1)["id"]), 1u) << genre;
        EXPECT_NE ((int) lane (reply, 1)["productId"], k.kickOnlyPack) << genre;
    }
    // A pack may give every lane.
    const auto samePack =
        k.kit ("{\"roles\": [\"kick\", \"kick\"], \"packId\": " + juce::String (k.kickOnlyPack) + "}");
    if (idsOf (*k.suite.state, roleSql ("kick") + " AND s.product_id = " + juce::String (k.kickOnlyPack)).size() > 1)
    {
        EXPECT_EQ ((int) lane (samePack, 1)["productId"], k.kickOnlyPack);
    }

    // A genre that matches nothing still fills the lane from its role.
    EXPECT_EQ (k.role ("clap").count ((int) lane (k.kit (R"({"roles": ["clap"], "genre": "qqqq"})"), 0)["id"]), 1u);

    // Every sound of a role excluded: the lane still gets one of them.
    const auto rims = k.role ("rim");
    ASSERT_GT (rims.size(), 1u);
    juce::String list;
    for (const int id : rims)
        list << (list.isEmpty() ? "" : ",") << id;
    EXPECT_EQ (rims.count ((int) lane (k.kit ("{\"roles\": [\"rim\"], \"excludeIds\": [" + list + "]}"), 0)["id"]), 1u);
}

TEST (DrumSmartKitNatives, GenreMoodAndStyle)
{
    KitPage k;
    const auto withWord = [&] (const char* word)
    {
        return idsOf (*k.suite.state, roleSql ("snare") + " AND (s.tags LIKE '%" + word + "%' OR s.title LIKE '%" +
                                          word + "%' OR s.product_title LIKE '%" + word + "%')")
            .size();
    };
    ASSERT_GT (withWord ("dark"), 2u);
    ASSERT_GT (withWord ("trap"), 2u);
    ASSERT_GT (withWord ("house"), 2u);

    struct Case
    {
        const char* request;
        const char* word;
    };
    for (const auto& c :
         {Case{R"("mood": "Dark")", "dark"}, Case{R"("mood": "dark", "genre": "All")", "dark"},
          Case{R"("mood": "dark", "genre": "")", "dark"}, Case{R"("mood": "dark", "genre": "trap")", "trap"},
          Case{R"("style": "house")", "house"}, Case{R"("style": "house", "genre": "trap")", "trap"},
          Case{R"("style": "house", "mood": "all")", "house"}})
    {
        const auto reply = k.kit (juce::String (R"({"roles": ["snare", "snare", "snare"], )") + c.request + "}");
        for (int i = 0; i < 3; ++i)
            EXPECT_TRUE (mentions (lane (reply, i), c.word))
                << c.request << " lane " << i << ": " << lane (reply, i)["title"].toString();
    }
}

TEST (DrumSmartKitNatives, NoCatalogAnswersItsFailure)
{
    DrumSuite suite;
    suite.state->initialise();
    DrumCatalogPage page (*suite.state);
    EXPECT_EQ (
        juce::JSON::toString (page.call ("generateSmartKit", {juce::JSON::parse (R"({"roles": ["kick"]})")}), true),
        "{\"success\": false, \"error\": \"Catalog database not ready\"}");
}
