/*
 * Runs the catalog lookups against a real SQLite file and checks their replies. The fixture
 * generates a catalog, changes a few rows by SQL, and only then lets the state open it, so the
 * tests know which sounds belong to which product and group. Failure and empty replies are
 * compared as whole JSON text, which also fixes the order of their properties. Other replies are
 * reduced to id lists and compared with literal ids or with what a direct query on the same file
 * returns.
 */
#include "ambience/library/ZevirCatalogLookups.h"
#include "tests/ambience/library/ZevirTestUtil.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

using namespace deze::ambience;
using deze::test::writeTestCatalog;
using deze::test::ZevirSuite;

namespace
{
/** A generated catalog (half ambience rows) with a few rows set for the lookups, opened by a
    state of "Deze Zevir". */
struct LookupFixture
{
    ZevirSuite suite;

    // The order matters: the rows are changed and the connection is closed before initialise(), so
    // the state sees the final rows from the start. Waiting for the warm-up keeps the tests from
    // querying a catalog that is not ready yet.
    LookupFixture()
    {
        deze::fixtures::CatalogOptions options;
        options.soundCount = 3000;
        options.browserTexts = true;
        options.ambienceShare = 0.5;
        writeTestCatalog (suite.catalogFile(), options);
        sqlite3* db = nullptr;
        EXPECT_EQ (sqlite3_open (suite.catalogFile().getFullPathName().toRawUTF8(), &db), SQLITE_OK);
        // Sounds 10, 20, 30, 40 and 41 become ambience loops. Of these, 20 and 30 belong to
        // product 7, 10 to product 3, and 40 to product 0, which counts as no pack. Sound 50
        // shares product 7 but is a drum sound, so filtering by product alone would wrongly
        // include it. The two titles match WAV files that the pack test creates.
        const char* adjust =
            "UPDATE sounds SET sound_group = 'zevir', category = 'loop' WHERE id IN (10, 20, 30, 40, 41);"
            "UPDATE sounds SET product_id = 7 WHERE id IN (30, 20);"
            "UPDATE sounds SET product_id = 3 WHERE id = 10;"
            "UPDATE sounds SET product_id = 0 WHERE id = 40;"
            "UPDATE sounds SET sound_group = 'drums', product_id = 7 WHERE id = 50;"
            "UPDATE sounds SET title = 'Rain On Tin Roof' WHERE id = 20;"
            "UPDATE sounds SET title = 'Drone.WAV' WHERE id = 30;";
        // sqlite3_exec runs the statements in turn and stops at the first error, whose message is
        // printed if the check fails.
        EXPECT_EQ (sqlite3_exec (db, adjust, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg (db);
        sqlite3_close (db);
        suite.state->initialise();
        EXPECT_TRUE (suite.state->waitForCatalogWarmup (60000));
    }

    // Gives the expected ids independently of the lookups, over a read-only connection of its own.
    // Only the first column is read, so a COUNT(*) query comes back as a vector of one number. If
    // the SQL does not prepare, stmt stays null: the loop is skipped, sqlite3_finalize does
    // nothing, and the result is empty.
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

// The parsed JSON becomes a single argument: "[12, 12, 7]" gives one argument holding an array,
// not three arguments.
juce::Array<juce::var> args (const char* json)
{
    return {juce::JSON::parse (juce::String (json))};
}

// With a key, reads that property of each element; with a null key, the elements themselves are
// the numbers. Anything that is not an array gives an empty list, so a reply without the list
// fails the comparison instead of crashing.
std::vector<int> idsOf (const juce::var& list, const char* key = "id")
{
    std::vector<int> ids;
    if (const auto* array = list.getArray())
        for (const auto& v : *array)
            ids.push_back (key != nullptr ? (int) v[key] : (int) v);
    return ids;
}

std::vector<int> numbers (const juce::var& list)
{
    return idsOf (list, nullptr);
}
} // namespace

TEST (ZevirCatalogLookups, IdListsAndTheirText)
{
    std::vector<int> ids;
    // 0 and -2 are dropped as not positive, "7" converts to 7, "x" converts to 0 and is dropped,
    // and 2.9 is cut to 2. The second 3 stays: duplicates are kept, in their order.
    collectPositiveIds (juce::JSON::parse ("[3, 0, -2, \"7\", \"x\", 3, 2.9]"), ids);
    EXPECT_EQ (ids, (std::vector<int>{3, 7, 3, 2}));
    // A value that is not an array adds nothing and leaves the ids already collected in place.
    collectPositiveIds (juce::var (5), ids);
    EXPECT_EQ (ids.size(), 4u);
    EXPECT_EQ (joinIdList (ids), "3,7,3,2");
    EXPECT_EQ (joinIdList ({}), "");

    juce::Array<juce::var> many;
    for (int i = 1; i <= 5000; ++i)
        many.add (i);
    std::vector<int> capped;
    // Collecting stops at 4096 ids and keeps the first ones, so the last id kept is 4096 itself.
    collectPositiveIds (many, capped);
    EXPECT_EQ (capped.size(), 4096u);
    EXPECT_EQ (capped.back(), 4096);

    // The ids may come as a bare array or under "ids" in an object. Another key, such as "id", or
    // no argument at all gives an empty list.
    EXPECT_EQ (readSoundIdArgument (args ("[12, 12, 7]")), (std::vector<int>{12, 12, 7}));
    EXPECT_EQ (readSoundIdArgument (args ("{\"ids\": [5, 0, -3, 9]}")), (std::vector<int>{5, 9}));
    EXPECT_TRUE (readSoundIdArgument (args ("{\"id\": [5]}")).empty());
    EXPECT_TRUE (readSoundIdArgument ({}).empty());
    // A pack id may be a bare number or stand under "packId"; 0 means that none was given.
    EXPECT_EQ (readPackIdArgument ({juce::var (42)}), 42);
    EXPECT_EQ (readPackIdArgument (args ("{\"packId\": 42}")), 42);
    EXPECT_EQ (readPackIdArgument (args ("{\"id\": 42}")), 0);
    EXPECT_EQ (readPackIdArgument ({}), 0);
}

// This suite writes no catalog, so the state initialises without one. The replies for sounds and
// scope still carry their lists, empty, while the pack summary has only the error.
TEST (ZevirCatalogLookups, NoCatalogGivesTheFailureReplies)
{
    ZevirSuite s;
    s.state->initialise();
    EXPECT_EQ (juce::JSON::toString (querySoundsByIds (*s.state, {}), true),
               "{\"success\": false, \"error\": \"Catalog database not ready\", \"sounds\": [], \"byId\": {}}");
    EXPECT_EQ (juce::JSON::toString (queryZevirPackSummary (*s.state, 7), true),
               "{\"success\": false, \"error\": \"Database not ready or invalid packId\"}");
    const auto scope = queryScopeStats (*s.state, juce::JSON::parse ("{\"ownedIds\": [1]}"));
    EXPECT_EQ (juce::JSON::toString (scope, true),
               "{\"success\": false, \"ownedZevirCount\": 0, \"ownedPackIds\": [], \"recentPackIds\": []}");
}

TEST (ZevirCatalogLookups, SoundsByIdInRequestOrder)
{
    LookupFixture f;
    auto& state = *f.suite.state;
    state.setMediaEndpoint ("http://127.0.0.1:9");

    // With a catalog open, asking for no ids succeeds with empty results; the same call without a
    // catalog fails.
    EXPECT_EQ (juce::JSON::toString (querySoundsByIds (state, {}), true),
               "{\"success\": true, \"sounds\": [], \"byId\": {}}");

    // A repeated id repeats its one object; a missing id leaves no gap; any catalog sound counts.
    const auto reply = querySoundsByIds (state, {12, 12, 999999, 50, 7});
    EXPECT_TRUE ((bool) reply["success"]);
    EXPECT_EQ (idsOf (reply["sounds"]), (std::vector<int>{12, 12, 50, 7}));
    // Compares object pointers, not contents: both entries for sound 12 are the same object, and
    // byId refers to it as well.
    EXPECT_EQ (reply["sounds"][0].getDynamicObject(), reply["sounds"][1].getDynamicObject());
    auto* byId = reply["byId"].getDynamicObject();
    ASSERT_NE (byId, nullptr);
    // Five ids were asked for, but 12 comes twice and 999999 does not exist, which leaves the keys
    // 12, 50 and 7.
    EXPECT_EQ (byId->getProperties().size(), 3);
    EXPECT_EQ (byId->getProperty ("12").getDynamicObject(), reply["sounds"][0].getDynamicObject());
    // Sound 7 was fifth in the request and is fourth here, because the missing id takes no place.
    const auto sound = reply["sounds"][3];
    EXPECT_EQ (sound["preview_url"].toString(), "http://127.0.0.1:9/_media/sounds/7.mp3");
    EXPECT_EQ (sound["artwork_url"].toString(), sound["product"]["image"].toString());
    auto* object = sound.getDynamicObject();
    const auto& properties = object->getProperties();
    // The two URLs must be the last properties of the object, in this order.
    EXPECT_EQ (properties.getName (properties.size() - 2).toString(), "preview_url");
    EXPECT_EQ (properties.getName (properties.size() - 1).toString(), "artwork_url");

    // 300 distinct ids: the first 256 are looked up.
    std::vector<int> many;
    for (int i = 1; i <= 300; ++i)
        many.push_back (i);
    const auto first = querySoundsByIds (state, many);
    EXPECT_EQ (first["sounds"].size(), 256);
    EXPECT_EQ ((int) first["sounds"][255]["id"], 256);
}

TEST (ZevirCatalogLookups, PackSummaryListsThePacksAmbienceSounds)
{
    LookupFixture f;
    auto& state = *f.suite.state;
    const auto samples = f.suite.home.documents().getChildFile ("Samples");
    state.settings.samplesDirectory = samples.getFullPathName();
    // The first file is the title of sound 20 with underscores for spaces, the second is the title
    // of sound 30 as it stands. Only the second is added to the index.
    deze::test::touchFile (samples.getChildFile ("Rain_On_Tin_Roof.wav"));
    deze::test::touchFile (samples.getChildFile ("Drone.WAV"));
    state.addLocalWavToIndex (samples.getChildFile ("Drone.WAV").getFullPathName());

    const auto reply = queryZevirPackSummary (state, 7);
    // The generator may have put further ambience sounds into product 7, so the expected list is
    // queried rather than written out.
    const auto expected = f.referenceIds ("SELECT id FROM sounds WHERE product_id = 7 AND category IN ('loop', "
                                          "'one-shot') AND sound_group = 'zevir' ORDER BY id");
    EXPECT_EQ (idsOf (reply["sounds"]), expected);
    EXPECT_EQ ((int) reply["totalSounds"], (int) expected.size());
    EXPECT_EQ ((int) reply["packId"], 7);
    // Checks the reference list itself: sound 50 is in product 7, but its group keeps it out.
    EXPECT_TRUE (std::find (expected.begin(), expected.end(), 50) == expected.end()); // a drum of the pack
    for (const auto& sound : *reply["sounds"].getArray())
    {
        const int id = sound["id"];
        // Only the indexed WAV gives a path, although both files exist.
        EXPECT_EQ (sound["localWavPath"].toString(),
                   id == 30 ? samples.getChildFile ("Drone.WAV").getFullPathName() : juce::String())
            << id;
        EXPECT_TRUE (sound["audioUrl"].toString().endsWith ("/_media/sounds/" + juce::String (id) + ".mp3"));
    }
    // Pack id 0 is refused even with the catalog open, with the same text as when there is none.
    EXPECT_EQ (juce::JSON::toString (queryZevirPackSummary (state, 0), true),
               "{\"success\": false, \"error\": \"Database not ready or invalid packId\"}");
}

TEST (ZevirCatalogLookups, ScopeStatisticsOfOwnedAndRecentSounds)
{
    LookupFixture f;
    auto& state = *f.suite.state;
    const auto scope = [&] (const char* json)
    { return queryScopeStats (state, juce::JSON::parse (juce::String (json))); };

    // Sound 30 gives pack 7, 10 gives pack 3, and 20 gives pack 7 again, which is not repeated.
    const auto recent = scope ("{\"recentIds\": [30, 10, 20, 50]}");
    EXPECT_EQ (numbers (recent["recentPackIds"]), (std::vector<int>{7, 3}));

    // Twice the same owned id counts once; a sound of product 0 counts without a pack; a drum
    // sound is no ambience sound.
    const auto owned = scope ("{\"ownedIds\": [10, 10, 40, 50, -1, \"x\"]}");
    // Only 10 and 40 count: 50 is a drum sound, and -1 and "x" are no valid ids. Sound 40 has
    // product 0, so pack 3 is the only one listed.
    EXPECT_TRUE ((bool) owned["success"]);
    EXPECT_EQ ((int) owned["ownedZevirCount"], 2);
    EXPECT_EQ (numbers (owned["ownedPackIds"]), (std::vector<int>{3}));
    EXPECT_EQ (owned["recentPackIds"].size(), 0);

    // An object without the lists, or an array, is accepted and counts nothing. A bare number or a
    // text is refused.
    const char* zeros = "{\"success\": true, \"ownedZevirCount\": 0, \"ownedPackIds\": [], \"recentPackIds\": []}";
    EXPECT_EQ (juce::JSON::toString (scope ("{}"), true), zeros);
    EXPECT_EQ (juce::JSON::toString (scope ("[1, 2]"), true), zeros);
    EXPECT_FALSE ((bool) queryScopeStats (state, juce::var (5))["success"]);
    EXPECT_FALSE ((bool) queryScopeStats (state, juce::var ("text"))["success"]);

    // 5000 owned ids keep the first 4096.
    juce::String list;
    for (int i = 1; i <= 5000; ++i)
        list << (i > 1 ? "," : "") << i;
    // The joined text is a temporary that lives until the end of this statement, so the pointer
    // from toRawUTF8() stays valid while the lambda parses it.
    const auto capped = scope (("{\"ownedIds\": [" + list + "]}").toRawUTF8());
    EXPECT_EQ ((int) capped["ownedZevirCount"],
               (int) f.referenceIds ("SELECT COUNT(*) FROM sounds WHERE id <= 4096 AND category IN ('loop', "
                                     "'one-shot') AND sound_group = 'zevir'")[0]);
}
