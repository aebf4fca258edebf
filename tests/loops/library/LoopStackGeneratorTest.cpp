#include "loops/library/LoopStackGenerator.h"
#include "tests/loops/library/LibraryTestUtil.h"

#include <limits>
#include <set>

using namespace deze;
using namespace deze::loops;
using deze::test::json;
using deze::test::keysOf;
using deze::test::LibraryFixture;
using deze::test::SoundRow;

namespace
{
struct GeneratorFixture : LibraryFixture
{
    explicit GeneratorFixture (const std::vector<SoundRow>& extra = {}, fixtures::CatalogOptions options = {})
    {
        options.soundCount = 3000;
        options.seed = 11;
        install (options, extra);
    }

    juce::var generate (const juce::var& request)
    {
        return call ("generateLoopStack", juce::Array<juce::var>{request});
    }
};

juce::var lane (const juce::var& reply, int i)
{
    return reply["lanes"][i];
}

std::vector<int> laneIds (const juce::var& reply)
{
    std::vector<int> ids;
    for (int i = 0; i < 4; ++i)
        ids.push_back (lane (reply, i).isObject() ? static_cast<int> (lane (reply, i)["id"]) : 0);
    return ids;
}

bool containsIgnoringCase (const juce::var& sound, const juce::String& genre)
{
    for (const auto* key : {"genreTags", "packTitle"})
        if (sound[key].toString().containsIgnoreCase (genre))
            return true;
    if (auto* tags = sound["tags"].getArray())
        for (const auto& tag : *tags)
            if (tag.toString().containsIgnoreCase (genre))
                return true;
    return false;
}

// Four loops of a genre of their own, one per lane role, at one tempo and key.
std::vector<SoundRow> roleRows (int firstId, const std::string& genre, int bpm, const std::string& key = "",
                                int firstPack = 900)
{
    const char* words[] = {"Drum", "Hat", "Bass", "Synth"};
    std::vector<SoundRow> rows;
    for (int i = 0; i < 4; ++i)
    {
        SoundRow row;
        row.id = firstId + i;
        row.title = genre + " " + words[i] + " Loop " + std::to_string (bpm);
        row.bpm = bpm;
        row.key = key;
        row.productId = firstPack + i;
        row.productTitle = "Pack " + std::to_string (firstPack + i);
        row.genreTags = genre;
        rows.push_back (row);
    }
    return rows;
}

template <typename Rows> void append (std::vector<SoundRow>& to, const Rows& rows)
{
    to.insert (to.end(), rows.begin(), rows.end());
}
} // namespace

TEST (LoopStackGenerator, PresetsAndGenresResolveTheFilters)
{
    GeneratorFixture f;

    // No arguments at all is an empty request.
    {
        const auto reply = f.call ("generateLoopStack", {});
        EXPECT_EQ (keysOf (reply), juce::StringArray ({"success", "preset", "genre", "targetBpm", "lanes"}));
        EXPECT_EQ (reply["preset"].toString(), "house_groove");
        EXPECT_EQ (reply["genre"].toString(), "House");
        EXPECT_EQ (static_cast<int> (reply["targetBpm"]), 124);
    }

    struct Case
    {
        const char* request;
        const char* preset;
        const char* genre;
        int bpm;
    } cases[] = {
        {"{}", "house_groove", "House", 124},
        {R"({"preset": " Factory:Trap_Banger "})", "factory:trap_banger", "Trap", 140},
        {R"({"preset": "DNB_ROLLER"})", "dnb_roller", "Drum & Bass", 172},
        {R"({"preset": "no_such_preset"})", "no_such_preset", "", 0},
        {R"({"preset": "lofi_chill", "genre": "Techno"})", "lofi_chill", "Techno", 0},
        {R"({"preset": "uk_garage", "genre": "ALL", "targetBpm": 128})", "uk_garage", "Garage", 128},
        {R"({"preset": "no_such_preset", "genre": "All", "targetBpm": 100})", "no_such_preset", "All", 100},
    };
    for (const auto& c : cases)
    {
        const auto reply = f.generate (json (c.request));
        ASSERT_TRUE (static_cast<bool> (reply["success"])) << c.request;
        EXPECT_EQ (reply["preset"].toString(), c.preset) << c.request;
        EXPECT_EQ (reply["genre"].toString(), c.genre) << c.request;
        EXPECT_EQ (static_cast<int> (reply["targetBpm"]), c.bpm) << c.request;
        ASSERT_EQ (reply["lanes"].size(), 4) << c.request;

        const auto window = loopStackTempoWindow (c.bpm);
        const bool genreFilter = juce::String (c.genre).isNotEmpty() && juce::String (c.genre) != "All";
        for (int i = 0; i < 4; ++i)
        {
            const auto sound = lane (reply, i);
            ASSERT_TRUE (sound.isObject()) << c.request << " lane " << i;
            const auto keys = keysOf (sound);
            ASSERT_GT (keys.size(), 3);
            EXPECT_EQ (keys[0], "id");
            EXPECT_EQ (keys[keys.size() - 3], "trackIndex");
            EXPECT_EQ (keys[keys.size() - 2], "role");
            EXPECT_EQ (keys[keys.size() - 1], "locked");
            EXPECT_EQ (static_cast<int> (sound["trackIndex"]), i);
            EXPECT_EQ (sound["role"].toString(), laneRoles()[static_cast<size_t> (i)].name);
            EXPECT_FALSE (static_cast<bool> (sound["locked"]));
            EXPECT_EQ (sound["category"].toString(), "loop");
        }

        // The generated catalog has plenty of House loops near 124: every lane of the default
        // stack is in genre and in tempo.
        if (juce::String (c.request) == "{}")
        {
            for (int seed = 1; seed <= 5; ++seed)
            {
                const auto stack = f.generate (json ("{\"seed\": " + juce::String (seed * 97531) + "}"));
                for (int i = 0; i < 4; ++i)
                {
                    const auto sound = lane (stack, i);
                    EXPECT_TRUE (genreFilter && containsIgnoringCase (sound, "house")) << seed << " lane " << i;
                    const int bpm = sound["bpm"];
                    EXPECT_TRUE (window && bpm >= window->low && bpm <= window->high) << seed << " lane " << i;
                }
            }
        }
    }
}

TEST (LoopStackGenerator, TempoWindowStaysInsideTheCatalogsRange)
{
    struct Case
    {
        int bpm;
        bool filtered;
        int low, high;
    } cases[] = {
        {0, false, 0, 0},      {30, false, 0, 0},
        {31, true, 50, 50},    {40, true, 50, 58},
        {128, true, 110, 146}, {210, true, 192, 220},
        {238, true, 220, 220}, {239, true, 220, 220},
        {240, true, 220, 220}, {std::numeric_limits<int>::max(), true, 220, 220},
    };
    for (const auto& c : cases)
    {
        const auto window = loopStackTempoWindow (c.bpm);
        ASSERT_EQ (window.has_value(), c.filtered) << c.bpm;
        if (window)
        {
            EXPECT_EQ (window->low, c.low) << c.bpm;
            EXPECT_EQ (window->high, c.high) << c.bpm;
        }
    }

    // A genre with loops at 50, 120 and 220 BPM: a tempo at either edge finds the edge's loops
    // with its first attempt instead of falling through to the attempts without a tempo.
    std::vector<SoundRow> extra;
    append (extra, roleRows (5001, "Edgecase", 50));
    append (extra, roleRows (5011, "Edgecase", 120, "", 910));
    append (extra, roleRows (5021, "Edgecase", 220, "", 920));
    GeneratorFixture f (extra);

    for (const auto& [target, expected] : {std::pair{31, 50}, {40, 50}, {239, 220}, {400, 220}})
        for (int seed = 1; seed <= 4; ++seed)
        {
            const auto reply = f.generate (json ("{\"genre\": \"Edgecase\", \"targetBpm\": " + juce::String (target) +
                                                 ", \"seed\": " + juce::String (seed * 97531) + "}"));
            EXPECT_EQ (static_cast<int> (reply["targetBpm"]), target);
            for (int i = 0; i < 4; ++i)
                EXPECT_EQ (static_cast<int> (lane (reply, i)["bpm"]), expected) << target << " lane " << i;
        }
}

TEST (LoopStackGenerator, TargetSlotAndLockedSlotsSkipLanes)
{
    GeneratorFixture f;
    const auto unlocked = f.generate (json (R"({"seed": 77})"));

    struct Case
    {
        const char* request;
        std::array<bool, 4> skipped;
    } cases[] = {
        {R"({"seed": 77, "targetSlot": 2})", {true, true, false, true}},
        {R"({"seed": 77, "targetSlot": 4})", {true, true, true, true}},
        {R"({"seed": 77, "targetSlot": -1})", {false, false, false, false}},
        {R"({"seed": 77, "lockedSlots": [true, false, 1, 0]})", {true, false, true, false}},
        {R"({"seed": 77, "lockedSlots": true})", {false, false, false, false}},
        {R"({"seed": 77, "excludeIds": 5})", {false, false, false, false}},
        {R"({"seed": 77, "excludeIds": {"0": 5}})", {false, false, false, false}},
    };
    for (const auto& c : cases)
    {
        const auto reply = f.generate (json (c.request));
        ASSERT_TRUE (static_cast<bool> (reply["success"])) << c.request;
        for (int i = 0; i < 4; ++i)
        {
            const auto entry = lane (reply, i);
            if (c.skipped[static_cast<size_t> (i)])
            {
                EXPECT_EQ (juce::JSON::toString (entry, true),
                           "{\"trackIndex\": " + juce::String (i) + ", \"locked\": true}")
                    << c.request;
            }
            else
            {
                EXPECT_EQ (static_cast<int> (entry["trackIndex"]), i) << c.request;
                EXPECT_FALSE (static_cast<bool> (entry["locked"])) << c.request;
            }
        }
    }

    // The lanes that run are the lanes the whole stack has when nothing before them was
    // skipped; a skipped lane adds nothing to the excluded sounds or used packs.
    EXPECT_EQ (lane (f.generate (json (R"({"seed": 77, "lockedSlots": [false, true, true, true]})")), 0)["id"],
               lane (unlocked, 0)["id"]);
    EXPECT_EQ (laneIds (f.generate (json (R"({"seed": 77, "excludeIds": 5})"))), laneIds (unlocked));
}

TEST (LoopStackGenerator, BassKeyLeadsTheMusicLane)
{
    // A genre of its own: two bass loops in F#, music loops in F# and five other keys.
    std::vector<SoundRow> extra;
    int id = 6001;
    for (const auto* key : {"F#", "F#"})
    {
        auto row = roleRows (id, "Keytest", 120, key, 930 + id % 100)[2];
        row.id = id++;
        extra.push_back (row);
    }
    for (const auto* key : {"F#", "C", "D", "E", "G", "A"})
    {
        auto row = roleRows (id, "Keytest", 120, key, 930 + id % 100)[3];
        row.id = id++;
        extra.push_back (row);
    }
    GeneratorFixture f (extra);

    std::set<juce::String> musicKeysWithAll, musicKeysBassLocked;
    // Seeds far apart: the order term moves little between neighbouring seeds.
    for (int seed = 1; seed <= 899999; seed += 75000)
    {
        const auto request = "{\"genre\": \"Keytest\", \"targetBpm\": 120, \"seed\": " + juce::String (seed);

        const auto free = f.generate (json (request + "}"));
        EXPECT_EQ (lane (free, 2)["rootKey"].toString(), "F#");
        EXPECT_EQ (lane (free, 3)["rootKey"].toString(), "F#") << seed;

        musicKeysWithAll.insert (lane (f.generate (json (request + ", \"key\": \"ALL\"}")), 3)["rootKey"].toString());
        musicKeysBassLocked.insert (
            lane (f.generate (json (request + ", \"lockedSlots\": [false, false, true]}")), 3)["rootKey"].toString());

        // A minor key looks for its root; the bass lane has none in A and falls back.
        const auto minor = f.generate (json (request + ", \"key\": \" Am \"}"));
        EXPECT_EQ (lane (minor, 2)["rootKey"].toString(), "F#");
        EXPECT_EQ (lane (minor, 3)["rootKey"].toString(), "A");
    }
    EXPECT_GT (musicKeysWithAll.size(), 1u);
    EXPECT_GT (musicKeysBassLocked.size(), 1u);
}

TEST (LoopStackGenerator, SeedsRepeatStacksAndLanesNeverShareASound)
{
    GeneratorFixture f;

    std::set<std::vector<int>> stacks;
    for (int seed : {1, 150001, 300001, 450001, 899999, std::numeric_limits<int>::max()})
    {
        const auto request = "{\"preset\": \"techno_warehouse\", \"seed\": " + juce::String (seed);
        const auto first = laneIds (f.generate (json (request + "}")));
        EXPECT_EQ (laneIds (f.generate (json (request + "}"))), first) << seed;
        EXPECT_EQ (std::set<int> (first.begin(), first.end()).size(), 4u) << seed;
        EXPECT_EQ (first.end(), std::find (first.begin(), first.end(), 0)) << seed;
        stacks.insert (first);

        // Excluding a stack's sounds gives four others.
        juce::String exclude;
        for (int id : first)
            exclude << (exclude.isEmpty() ? "" : ",") << id;
        const auto second = laneIds (f.generate (json (request + ", \"excludeIds\": [" + exclude + "]}")));
        for (int id : second)
            EXPECT_EQ (first.end(), std::find (first.begin(), first.end(), id)) << seed;
    }
    // The seed shifts the order of the candidates rather than shuffling it: seeds far apart
    // mostly, not always, give different stacks.
    EXPECT_GE (stacks.size(), 4u);

    // No seed, 0 or a negative seed: a random one each time.
    std::set<std::vector<int>> randomStacks;
    for (const auto* request : {"{}", R"({"seed": 0})", R"({"seed": -4})", "{}", R"({"seed": 0})"})
        randomStacks.insert (laneIds (f.generate (json (request))));
    EXPECT_GT (randomStacks.size(), 1u);
}

TEST (LoopStackGenerator, PackDiversityIsAPreference)
{
    {
        GeneratorFixture f;
        for (int seed = 1; seed <= 10; ++seed)
        {
            const auto reply = f.generate (json ("{\"seed\": " + juce::String (seed * 97531) + "}"));
            std::set<int> packs;
            for (int i = 0; i < 4; ++i)
                packs.insert (static_cast<int> (lane (reply, i)["productId"]));
            EXPECT_EQ (packs.size(), 4u) << seed;
        }
    }

    // Every loop in one pack: each lane takes its first candidate all the same.
    fixtures::CatalogOptions onePack;
    onePack.packCount = 1;
    GeneratorFixture f ({}, onePack);
    for (int seed = 1; seed <= 5; ++seed)
    {
        const auto reply = f.generate (json ("{\"seed\": " + juce::String (seed * 97531) + "}"));
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ (static_cast<int> (lane (reply, i)["productId"]), 1) << seed << " lane " << i;
        const auto ids = laneIds (reply);
        EXPECT_EQ (std::set<int> (ids.begin(), ids.end()).size(), 4u);
    }
}

TEST (LoopStackGenerator, GenreAndKeyAreMatchedAsPlainText)
{
    std::vector<SoundRow> extra;
    append (extra, roleRows (7001, "Rock n Roll", 120, "C"));
    append (extra, roleRows (7011, "100% Pure", 120, "C", 940));
    GeneratorFixture f (extra);

    struct Case
    {
        const char* genre;
        const char* key;
        bool found;
    } cases[] = {
        {"Rock n Roll", "", true},
        {"rock'n'roll", "", true},
        {"ROCK N", "", true},
        {"Rock_n", "", false},
        {"R%l", "", false},
        {"100%", "", true},
        {"' OR 1=1 --", "", false},
        {"Rock n Roll", "C", true},
        {"Rock n Roll", "Cm", true},
        {"Rock n Roll", "D", false},
        {"Rock n Roll", "C' OR '1'='1", false},
    };
    for (const auto source : {LaneCandidateSource::loopTable, LaneCandidateSource::statements})
        for (const auto& c : cases)
        {
            std::lock_guard<std::mutex> lock (f.state->catalogMutex);
            LaneQueryContext context;
            context.genre = c.genre;
            context.key = c.key;
            context.seed = 3;
            context.columnList = soundSelectColumns (*f.state);
            context.rowContext = SoundRowContext::forQuery (*f.state, f.samplesFolder());
            if (source == LaneCandidateSource::loopTable)
            {
                ASSERT_NE (context.table = loopCandidateTable (*f.state), nullptr);
            }

            const auto found = queryLaneCandidate (*f.state, context, 2, true, false, true);
            EXPECT_EQ (found.has_value(), c.found) << c.genre << " / " << c.key;
        }
}

TEST (LoopStackGenerator, CatalogWithoutTagColumnsStillFillsEveryLane)
{
    fixtures::CatalogOptions options;
    options.insTags = false;
    options.genreTags = false;
    options.soundGroup = false;
    GeneratorFixture f ({}, options);

    for (int seed = 1; seed <= 5; ++seed)
    {
        const auto reply =
            f.generate (json ("{\"preset\": \"trap_banger\", \"seed\": " + juce::String (seed * 97531) + "}"));
        ASSERT_TRUE (static_cast<bool> (reply["success"]));
        for (int i = 0; i < 4; ++i)
        {
            const auto sound = lane (reply, i);
            ASSERT_TRUE (sound.isObject()) << seed << " lane " << i;
            EXPECT_TRUE (containsIgnoringCase (sound, "trap")) << seed << " lane " << i;
            EXPECT_EQ (sound["insTags"].toString(), "");
        }
    }
}

TEST (LoopStackGenerator, LoopTableChoosesAsTheStatements)
{
    // Rows that probe SQL's semantics: NULL texts (NULL title rules a loop out of the lanes
    // with a NOT LIKE), a NULL instrument tag, blobs, letter case, non-ASCII genres, text and
    // real tempos, keys that differ in case only.
    std::vector<SoundRow> extra;
    append (extra, roleRows (8001, "Música Électro", 120, "C", 950));
    append (extra, roleRows (8011, "MÚSICA électro", 121, "c", 960));
    append (extra, roleRows (8021, "House", 124, "F#", 970));
    const auto tweak = [] (const juce::File& catalog)
    {
        sqlite3* db = nullptr;
        sqlite3_open (catalog.getFullPathName().toRawUTF8(), &db);
        for (const auto* sql : {
                 "UPDATE sounds SET title = NULL WHERE id IN (8021, 8023, 10, 11, 12, 13);",
                 "UPDATE sounds SET ins_tags = NULL WHERE id IN (8022, 20, 21, 22, 23);",
                 "UPDATE sounds SET ins_tags = CAST('Drums' AS BLOB) WHERE id IN (30, 31, 32, 33);",
                 "UPDATE sounds SET title = CAST(title AS BLOB) WHERE id IN (40, 41, 42, 43);",
                 "UPDATE sounds SET genre_tags = NULL, tags = NULL WHERE id % 7 = 0;",
                 "UPDATE sounds SET bpm = 'fast' WHERE id % 11 = 0;",
                 "UPDATE sounds SET bpm = bpm + 0.5 WHERE id % 13 = 0;",
                 "UPDATE sounds SET key = lower(key) WHERE id % 5 = 0;",
                 "UPDATE sounds SET product_id = 0 WHERE id % 17 = 0;",
             })
            EXPECT_EQ (sqlite3_exec (db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql;
        sqlite3_close (db);
    };

    struct Shape
    {
        const char* name;
        bool insTags, genreTags;
    } shapes[] = {{"full", true, true}, {"no tag columns", false, false}, {"no genre tags", true, false}};

    for (const auto& shape : shapes)
    {
        fixtures::CatalogOptions options;
        options.soundCount = 2000;
        options.seed = 5;
        options.insTags = shape.insTags;
        options.genreTags = shape.genreTags;
        const bool full = shape.insTags && shape.genreTags;
        LibraryFixture f;
        f.install (options, full ? extra : std::vector<SoundRow>{});
        if (full)
        {
            std::lock_guard<std::mutex> lock (f.state->catalogMutex);
            f.state->closeCatalogDatabase();
            tweak (f.catalogFile());
            f.state->openCatalogDatabase();
        }

        const char* genres[] = {"",       "House",   "house", "HOUSE",  "Deep", "Música",   "música",
                                "MÚSICA", "électro", "o_s",   "Techno", "Trap", "drum and", "Nothing Like It"};
        const char* keys[] = {"", "all", "C", "c", "F#m", "Bb"};
        const int tempos[] = {0, 31, 90, 124, 175, 230};

        int compared = 0;
        for (int lane = 0; lane < 4; ++lane)
            for (size_t g = 0; g < std::size (genres); ++g)
                for (size_t k = 0; k < (lane >= 2 ? std::size (keys) : 1); ++k) // keys filter lanes 2 and 3
                {
                    const int tempo = tempos[(g + k + static_cast<size_t> (lane)) % std::size (tempos)];
                    const int seed = static_cast<int> (1 + g * 37 + k * 101 + static_cast<size_t> (lane) * 7);
                    for (int flags = 0; flags < (lane >= 2 ? 8 : 4); ++flags)
                    {
                        std::optional<int> chosen[2];
                        for (int source = 0; source < 2; ++source)
                        {
                            std::lock_guard<std::mutex> lock (f.state->catalogMutex);
                            LaneQueryContext context;
                            context.genre = genres[g];
                            context.key = keys[k];
                            context.targetBpm = tempo;
                            context.seed = seed;
                            context.columnList = soundSelectColumns (*f.state);
                            context.rowContext = SoundRowContext::forQuery (*f.state, f.samplesFolder());
                            context.excludedSoundIds = {8001, 100, 200};
                            context.packUseCounts = {{3, 1}, {7, 2}};
                            if (source == 0)
                            {
                                ASSERT_NE (context.table = loopCandidateTable (*f.state), nullptr) << shape.name;
                            }
                            if (const auto row = queryLaneCandidate (*f.state, context, lane, (flags & 1) != 0,
                                                                     (flags & 2) != 0, (flags & 4) != 0))
                                chosen[source] = row->id;
                        }
                        EXPECT_EQ (chosen[0], chosen[1])
                            << shape.name << ": lane " << lane << ", genre " << genres[g] << ", key " << keys[k]
                            << ", tempo " << tempo << ", flags " << flags;
                        compared += chosen[0].has_value() ? 1 : 0;
                    }
                }
        EXPECT_GT (compared, 300) << shape.name;

        // Whole stacks, key adoption and pack counts included.
        for (const auto* request : {R"({"seed": 5})", R"({"seed": 6, "preset": "neuro_dnb"})",
                                    R"({"seed": 7, "genre": "Música", "key": "Cm"})",
                                    R"({"seed": 8, "genre": "house", "targetBpm": 124, "excludeIds": [8021, 8022]})"})
        {
            const auto fromTable = generateLoopStackLanes (*f.state, json (request), LaneCandidateSource::loopTable);
            const auto fromStatements =
                generateLoopStackLanes (*f.state, json (request), LaneCandidateSource::statements);
            EXPECT_EQ (juce::JSON::toString (fromTable, true), juce::JSON::toString (fromStatements, true))
                << shape.name << " " << request;
        }
    }
}

TEST (LoopStackGenerator, AnswersNotReadyWithoutACatalog)
{
    LibraryFixture f;
    f.state->initialise();
    const auto reply = f.call ("generateLoopStack", {json ("{}")});
    EXPECT_EQ (juce::JSON::toString (reply, true), R"({"success": false, "error": "Catalog database not ready"})");
}
