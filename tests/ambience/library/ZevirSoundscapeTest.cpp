// The soundscape generator over a row source that records its calls: the request as read,
// the ladders walked step by step, the mood profiles, and the scoring of candidate rows.
// No catalog is needed: the statements' texts come from the planner of the schema flags set
// here, and the rows are made by the tests.

#include "ambience/library/ZevirSoundscape.h"
#include "ambience/library/ZevirSearchFilters.h"
#include "tests/ambience/library/ZevirTestUtil.h"

#include <gtest/gtest.h>

using namespace deze::ambience;
using deze::test::ZevirSuite;

namespace
{
juce::var parse (const char* json)
{
    return juce::JSON::parse (juce::String (json));
}

/** A candidate row as the row conversion would give it: a loop (a long-form base of 20
    without peaks) of a product, or of no product when `productId` is negative. */
juce::var row (int id, int productId, const char* category = "loop")
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("id", id);
    o->setProperty ("title", "Sound " + juce::String (id));
    o->setProperty ("category", category);
    if (productId >= 0)
    {
        auto* product = new juce::DynamicObject();
        product->setProperty ("id", productId);
        o->setProperty ("product", juce::var (product));
    }
    return juce::var (o);
}

/** A row source that records every plan and answers each with `rowsPerCall` fresh rows
    (ids counting up, one product per call), nothing for the calls listed in `empty` and
    an unprepared statement for those in `unprepared`. */
struct RecordingRows
{
    std::vector<LayerCandidatePlan> plans;
    int rowsPerCall = 3;
    std::set<int> empty, unprepared;
    int nextId = 100;

    LayerRowSource source()
    {
        return [this] (const LayerCandidatePlan& plan) -> std::optional<std::vector<juce::var>>
        {
            const int call = (int) plans.size();
            plans.push_back (plan);
            if (unprepared.count (call) > 0)
                return std::nullopt;
            std::vector<juce::var> rows;
            if (empty.count (call) == 0)
                for (int i = 0; i < rowsPerCall; ++i)
                    rows.push_back (row (nextId++, call + 1));
            return rows;
        };
    }
};

struct Generator
{
    ZevirSuite suite;
    RecordingRows rows;

    Generator()
    {
        auto& st = *suite.state;
        st.hasSoundGroup = st.hasInsTags = st.hasGenreTags = st.hasSoundsFts = st.hasSuiteIndex = true;
    }

    juce::var run (const char* json, const juce::String& settingsStyle = {})
    {
        return buildSoundscape (*suite.state, readSoundscapeRequest (parse (json), settingsStyle), rows.source());
    }

    juce::String planOf (const LayerQueryStep& step, bool longFormMode)
    {
        return planLayerCandidates (*suite.state, step, longFormMode).sql;
    }
};

juce::StringArray keysOf (const juce::var& object)
{
    juce::StringArray keys;
    if (auto* o = object.getDynamicObject())
        for (const auto& p : o->getProperties())
            keys.add (p.name.toString());
    return keys;
}

std::vector<int> idsOf (const juce::var& list)
{
    std::vector<int> ids;
    if (const auto* a = list.getArray())
        for (const auto& v : *a)
            ids.push_back ((int) v["id"]);
    return ids;
}

const juce::String lockedEntry (const juce::var& layers, int i)
{
    return juce::JSON::toString (layers[i], true);
}
} // namespace

TEST (ZevirSoundscape, RequestDefaultsAndFourChosenLayers)
{
    Generator g;
    const auto reply = g.run ("{}");
    EXPECT_EQ (keysOf (reply), juce::StringArray ({"success", "mood", "soundStyle", "layers", "moodProfile"}));
    EXPECT_EQ (reply["success"], juce::var (true));
    EXPECT_EQ (reply["mood"].toString(), "aetherium_horizon");
    EXPECT_EQ (reply["soundStyle"].toString(), "long_mix");
    EXPECT_EQ (juce::JSON::toString (reply["moodProfile"]),
               juce::JSON::toString (moodProfileFor ("aetherium_horizon", true)));
    ASSERT_EQ (reply["layers"].size(), 4);
    const char* roles[] = {"drone", "nature", "foley", "riser"};
    for (int i = 0; i < 4; ++i)
    {
        const auto layer = reply["layers"][i];
        EXPECT_EQ ((int) layer["layerIndex"], i);
        EXPECT_EQ (layer["role"].toString(), roles[i]);
        EXPECT_EQ (layer["locked"], juce::var (false));
        EXPECT_TRUE (layer["fallbacks"].isArray());
        const auto keys = keysOf (layer);
        EXPECT_EQ (keys.joinIntoString (",").fromLastOccurrenceOf ("product,", false, false),
                   "fallbacks,layerIndex,role,locked");
    }
    // Every layer's first step found rows: four statements, genre "all" and no keywords.
    EXPECT_EQ (g.rows.plans.size(), 4u);
    EXPECT_EQ (g.rows.plans[0].values.size(), 1u); // the MATCH text only

    // The settings' style when the request names none; the request's own style first.
    EXPECT_EQ (g.run ("{}", " Drones_Pads ")["soundStyle"].toString(), "drones_pads");
    EXPECT_EQ (g.run ("{\"soundStyle\": \" \"}", "nature_field")["soundStyle"].toString(), "nature_field");
    EXPECT_EQ (g.run ("{\"soundStyle\": \"Foley_OneShots\"}", "nature_field")["soundStyle"].toString(),
               "foley_oneshots");
    // Anything but an object has no keys.
    EXPECT_EQ (g.run ("[1, 2]")["mood"].toString(), "aetherium_horizon");
}

TEST (ZevirSoundscape, MoodsGenresAndKeywordsAsRead)
{
    Generator g;
    // " LOFI " reads as lofi: the "lofi_vinyl" profile (no "reverbMode") and mood filter.
    const auto lofi = g.run ("{\"mood\": \" LOFI \", \"genre\": \" Ambient \"}");
    EXPECT_EQ (lofi["mood"].toString(), "lofi");
    EXPECT_FALSE (lofi["moodProfile"].hasProperty ("reverbMode"));
    EXPECT_DOUBLE_EQ ((double) lofi["moodProfile"]["tapeAge"], 0.58);
    EXPECT_TRUE (g.rows.plans[0].sql.contains (moodRoleLikeSql ("lofi_vinyl", "drone")));
    EXPECT_EQ (g.rows.plans[0].values.back().text, "%Ambient%");

    // An empty mood stays empty: no mood filter, the last profile.
    g.rows.plans.clear();
    const auto none = g.run ("{\"mood\": \"\"}");
    EXPECT_EQ (none["mood"].toString(), "");
    EXPECT_EQ (juce::JSON::toString (none["moodProfile"]),
               juce::JSON::toString (moodProfileFor ("trailer_braam", true)));
    EXPECT_EQ ((int) none["moodProfile"]["orbitShape"], 4);
    EXPECT_EQ (g.rows.plans[0].sql, g.planOf ({"drone", "all", "all", "loop", "long_mix", {}}, true));

    // Keywords: cleaned, at least two characters, at most eight, only for their layer.
    const auto r = readSoundscapeRequest (
        parse ("{\"layerKeywords\": [[\"Rain!!\", \"a\", \" deep sea \"], \"wind\", [], [1, 22, 333, 4444, 55, 66, 77, "
               "88, 99, 100]]}"),
        {});
    EXPECT_EQ (r.keywords[0], juce::StringArray ({"rain", "deep sea"}));
    EXPECT_TRUE (r.keywords[1].isEmpty());
    EXPECT_TRUE (r.keywords[2].isEmpty());
    EXPECT_EQ (r.keywords[3], juce::StringArray ({"22", "333", "4444", "55", "66", "77", "88", "99"}));
    EXPECT_EQ (layerLadder (r, 0).front().keywords, juce::StringArray ({"rain", "deep sea"}));
    EXPECT_TRUE (layerLadder (r, 1).front().keywords.isEmpty());

    // Excluded ids: any element as a 32-bit integer, 0 and negatives too.
    EXPECT_EQ (readSoundscapeRequest (parse ("{\"excludeIds\": [\"7\", -3, 0, 2.9, 7]}"), {}).excludeIds,
               (std::set<int>{-3, 0, 2, 7}));
}

TEST (ZevirSoundscape, LockedAndTargetLayers)
{
    struct Case
    {
        const char* json;
        std::vector<bool> locked;
        size_t statements;
    };
    const Case cases[] = {
        {"{\"targetLayer\": 2}", {true, true, false, true}, 1},
        {"{\"targetLayer\": 2, \"lockedLayers\": [false, false, true]}", {true, true, true, true}, 0},
        {"{\"targetLayer\": 9}", {true, true, true, true}, 0},
        {"{\"lockedLayers\": [true]}", {true, false, false, false}, 3},
        {"{\"lockedLayers\": [0, 1, \"\", null, true], \"targetLayer\": -4}", {false, true, false, false}, 3},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.json);
        Generator g;
        const auto reply = g.run (c.json);
        EXPECT_EQ (reply["success"], juce::var (true));
        ASSERT_EQ (reply["layers"].size(), 4);
        for (int i = 0; i < 4; ++i)
        {
            if (c.locked[(size_t) i])
                EXPECT_EQ (lockedEntry (reply["layers"], i),
                           "{\"layerIndex\": " + juce::String (i) + ", \"locked\": true}");
            else
                EXPECT_EQ (reply["layers"][i]["locked"], juce::var (false)) << i;
        }
        EXPECT_EQ (g.rows.plans.size(), c.statements);
    }

    // Roles: an empty text keeps the default, any other text is used as it stands.
    Generator g;
    const auto roles = g.run ("{\"roles\": [\"\", \"rain\", \" Wind \"]}");
    EXPECT_EQ (roles["layers"][0]["role"].toString(), "drone");
    EXPECT_EQ (roles["layers"][1]["role"].toString(), "rain");
    EXPECT_EQ (roles["layers"][2]["role"].toString(), " Wind ");
    EXPECT_EQ (roles["layers"][3]["role"].toString(), "riser");
}

TEST (ZevirSoundscape, LadderStepsOfBothModes)
{
    const auto request = [] (const char* json) { return readSoundscapeRequest (parse (json), {}); };
    using S = LayerQueryStep;
    const juce::StringArray rain ({"rain"});

    struct Case
    {
        const char* json;
        int layer;
        std::vector<S> steps;
    };
    const Case cases[] = {
        {"{\"mood\": \"horror\", \"genre\": \"Ambient\", \"layerKeywords\": [[\"rain\"]]}",
         0,
         {{"drone", "all", "Ambient", "loop", "long_mix", rain},
          {"all", "all", "all", "", "long_mix", rain},
          {"drone", "horror", "Ambient", "loop", "long_mix", {}},
          {"drone", "horror", "all", "", "long_mix", {}},
          {"drone", "all", "all", "", "long_mix", {}},
          {"all", "all", "all", "", "long_mix", {}},
          {"all", "all", "all", "loop", "long_mix", {}}}},
        {"{\"mood\": \"horror\"}",
         1,
         {{"nature", "horror", "all", "", "long_mix", {}},
          {"nature", "horror", "all", "", "long_mix", {}},
          {"nature", "all", "all", "", "long_mix", {}},
          {"all", "all", "all", "", "long_mix", {}},
          {"all", "all", "all", "loop", "long_mix", {}}}},
        {"{\"soundStyle\": \"drones_pads\", \"genre\": \"dark\"}",
         2,
         {{"all", "aetherium_horizon", "dark", "loop", "drones_pads", {}},
          {"all", "aetherium_horizon", "all", "", "drones_pads", {}},
          {"all", "all", "all", "", "drones_pads", {}},
          {"all", "all", "all", "", "drones_pads", {}},
          {"all", "all", "all", "loop", "long_mix", {}}}},
        {"{\"soundStyle\": \"nature_field\"}",
         0,
         {{"all", "aetherium_horizon", "all", "", "nature_field", {}},
          {"all", "aetherium_horizon", "all", "", "nature_field", {}},
          {"all", "all", "all", "", "nature_field", {}},
          {"all", "all", "all", "", "nature_field", {}},
          {"all", "all", "all", "loop", "long_mix", {}}}},
        {"{\"soundStyle\": \"foley_oneshots\", \"mood\": \"space\", \"genre\": \"x\", \"layerKeywords\": [[], "
         "[\"rain\"]]}",
         1,
         {{"nature", "all", "x", "loop", "foley_oneshots", rain},
          {"all", "all", "all", "", "foley_oneshots", rain},
          {"nature", "space", "x", "loop", "foley_oneshots", {}},
          {"nature", "space", "all", "", "foley_oneshots", {}},
          {"nature", "all", "all", "", "foley_oneshots", {}},
          {"all", "all", "all", "", "foley_oneshots", {}}}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.json);
        const auto steps = layerLadder (request (c.json), c.layer);
        ASSERT_EQ (steps.size(), c.steps.size());
        for (size_t i = 0; i < steps.size(); ++i)
            EXPECT_TRUE (steps[i] == c.steps[i])
                << "step " << i << ": " << steps[i].role << " | " << steps[i].mood << " | " << steps[i].genre << " | "
                << steps[i].category << " | " << steps[i].soundStyle;
    }

    // The first step's category of a one-shot request follows the role exactly.
    const auto foley = request ("{\"soundStyle\": \"foley_oneshots\", \"roles\": [\"drone\", \"nature\", \"foley\", "
                                "\"Riser\"]}");
    EXPECT_EQ (layerLadder (foley, 0).front().category, "loop");
    EXPECT_EQ (layerLadder (foley, 1).front().category, "loop");
    EXPECT_EQ (layerLadder (foley, 2).front().category, "one-shot");
    EXPECT_EQ (layerLadder (foley, 3).front().category, "");
}

TEST (ZevirSoundscape, EmptyAndUnpreparedStepsPassToTheNext)
{
    // Layer 0 (keywords, long-form): K1 unprepared, K2 empty, step 1 rows that all fail the
    // long-form test, step 2 found. Layers 1 to 3: nothing at all, 5 steps each.
    Generator g;
    g.rows.unprepared = {0};
    g.rows.empty = {1};
    for (int call = 4; call < 4 + 15; ++call)
        g.rows.empty.insert (call);
    auto source = g.rows.source();
    int calls = 0;
    const LayerRowSource rows = [&] (const LayerCandidatePlan& plan) -> std::optional<std::vector<juce::var>>
    {
        if (calls++ == 2)
        {
            g.rows.plans.push_back (plan);
            return std::vector<juce::var>{row (1, 1, "one-shot"), row (2, 1, "one-shot")};
        }
        return source (plan);
    };
    const auto request = readSoundscapeRequest (parse ("{\"layerKeywords\": [[\"rain\"]]}"), {});
    const auto reply = buildSoundscape (*g.suite.state, request, rows);

    EXPECT_EQ (reply["success"], juce::var (true));
    const auto& layers = *reply["layers"].getArray();
    EXPECT_EQ ((int) layers[0]["layerIndex"], 0);
    for (int i = 1; i < 4; ++i)
        EXPECT_TRUE (layers[i].isVoid()) << i;

    std::vector<juce::String> expected;
    for (int layer = 0; layer < 4; ++layer)
    {
        auto steps = layerLadder (request, layer);
        if (layer == 0)
            steps.resize (4);
        for (const auto& step : steps)
            expected.push_back (g.planOf (step, true));
    }
    ASSERT_EQ (g.rows.plans.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ (g.rows.plans[i].sql, expected[i]) << "call " << i;
}

TEST (ZevirSoundscape, MoodProfilesOfEveryMood)
{
    // orbitShape, orbitBars, shimmerMix, reverbMode (-1: none), tapeAge, stereoWidth,
    // chordPresetA, scaleModeA, resonatorQA, waveDepthA, engineA..D (long-form), barSyncD.
    struct Row
    {
        std::vector<const char*> names;
        double values[16];
    };
    const Row rows[] = {
        {{"aetherium_horizon", "aetherium"}, {2, 16, 0.24, 1, 0.14, 1.48, 1, 2, 4.8, 0.26, 0, 1, 2, 0, 2}},
        {{"cyberpunk_rain", "cyberpunk"}, {1, 8, 0.0, -1, 0.14, 1.35, 1, 2, 4.6, 0.28, 0, 0, 0, 0, 2}},
        {{"horror_tension", "horror"}, {3, 4, 0.0, -1, 0.28, 1.45, 3, 1, 6.2, 0.36, 1, 0, 1, 0, 1}},
        {{"deep_space", "space"}, {2, 16, 0.0, -1, 0.06, 1.55, 2, 5, 6.8, 0.32, 1, 1, 1, 0, 2}},
        {{"lofi_vinyl", "lofi"}, {5, 8, 0.0, -1, 0.58, 1.05, 1, 3, 2.8, 0.18, 0, 0, 0, 0, 2}},
        {{"organic_forest", "forest"}, {5, 8, 0.0, 3, 0.12, 1.3, 2, 4, 3.2, 0.22, 0, 0, 0, 0, 2}},
        {{"arctic_wind_glass", "arctic"}, {2, 8, 0.14, 0, 0.06, 1.5, 2, 5, 6.4, 0.3, 1, 0, 1, 0, 2}},
        {{"subterranean_cavern", "cavern"}, {5, 16, 0.2, 4, 0.22, 1.38, 3, 6, 5.2, 0.26, 0, 0, 0, 0, 3}},
        {{"cathedral_shimmer_drone", "cathedral"}, {1, 16, 0.24, 1, 0.1, 1.52, 1, 6, 5.8, 0.34, 1, 1, 0, 0, 3}},
        {{"industrial_foundry", "industrial"}, {3, 4, 0.12, 2, 0.44, 1.24, 3, 1, 5.6, 0.28, 0, 0, 0, 0, 1}},
        {{"coastal_night_tide", "coastal"}, {4, 16, 0.16, 5, 0.16, 1.42, 2, 4, 3.4, 0.2, 0, 0, 0, 0, 3}},
        {{"scifi_warp_core", "warp_core"}, {1, 4, 0.1, 0, 0.15, 1.48, 2, 7, 6.0, 0.36, 1, 0, 1, 0, 1}},
        {{"", "all", "trailer_braam", "Lofi", "space "}, {4, 4, 0.0, 1, 0.18, 1.4, 2, 7, 5.4, 0.25, 0, 0, 0, 0, 1}},
    };
    const char* keys[] = {"orbitShape",  "orbitBars",    "shimmerMix", "reverbMode",  "tapeAge",
                          "stereoWidth", "chordPresetA", "scaleModeA", "resonatorQA", "waveDepthA",
                          "engineA",     "engineB",      "engineC",    "engineD",     "barSyncD"};
    const std::set<juce::String> integers{"orbitShape", "orbitBars", "reverbMode", "chordPresetA", "scaleModeA",
                                          "engineA",    "engineB",   "engineC",    "engineD",      "barSyncD"};
    for (const auto& r : rows)
        for (const auto* name : r.names)
            for (const bool longForm : {true, false})
            {
                SCOPED_TRACE (juce::String (name) + (longForm ? " long-form" : " one-shots"));
                const auto profile = moodProfileFor (name, longForm);
                juce::StringArray expectedKeys;
                for (int k = 0; k < 15; ++k)
                {
                    if (k == 3 && r.values[k] < 0)
                        continue;
                    expectedKeys.add (keys[k]);
                    double expected = r.values[k];
                    // One-shots move C and D to the scatter engine, except in the first profile.
                    if (!longForm && (k == 12 || k == 13) && juce::String (name) != "aetherium_horizon" &&
                        juce::String (name) != "aetherium")
                        expected = 2;
                    const auto value = profile[keys[k]];
                    EXPECT_EQ (value.isInt(), integers.count (keys[k]) > 0) << keys[k];
                    EXPECT_DOUBLE_EQ ((double) value, expected) << keys[k];
                }
                EXPECT_EQ (keysOf (profile), expectedKeys);
            }
}

TEST (ZevirSoundscape, ScoringPrefersFreshSoundsAndPacks)
{
    // Equal long-form bases: an unused id wins from the back of the random order.
    {
        SoundscapeWorkingState working;
        working.usedIds = {1};
        const auto won = pickLayerCandidate ({row (1, 10), row (2, 11)}, "long_mix", true, working);
        EXPECT_EQ ((int) won["id"], 2);
        EXPECT_EQ (working.usedIds, (std::set<int>{1, 2}));
        EXPECT_EQ (working.productUses[11], 1);
    }
    // One-shots: an unused id beats a used one even at the back with a used pack
    // (200 + 0.25 > 45 + 36 × 0.25).
    {
        SoundscapeWorkingState working;
        working.usedIds = {1};
        working.productUses[20] = 1;
        std::vector<juce::var> rows{row (1, 10, "one-shot")};
        for (int i = 0; i < 34; ++i)
            rows.push_back (row (1, 10 + i, "one-shot"));
        rows.push_back (row (7, 20, "one-shot"));
        EXPECT_EQ ((int) pickLayerCandidate (rows, "foley_oneshots", false, working)["id"], 7);
    }
    // A fresh pack beats a used one; a row without a product object counts as product 0.
    {
        SoundscapeWorkingState working;
        working.productUses[0] = 1;
        const auto won = pickLayerCandidate ({row (1, -1), row (2, 0), row (3, 5)}, "long_mix", true, working);
        EXPECT_EQ ((int) won["id"], 3);
        auto noProduct = row (4, -1);
        noProduct.getDynamicObject()->setProperty ("product", "5");
        SoundscapeWorkingState other;
        pickLayerCandidate ({noProduct}, "long_mix", true, other);
        EXPECT_EQ (other.productUses[0], 1);
        EXPECT_EQ (other.productUses.count (5), 0u);
    }
}

TEST (ZevirSoundscape, RejectedRowsUseUpTheirPlaceAndFallbacksFollowTheWinner)
{
    // A's base is 0.375 below B's. With the rejected row between them using up its place,
    // A is 0.5 ahead on place and wins; counting only the kept rows it would be 0.25 and lose.
    const auto bed = [] (int id, int product, double level)
    {
        auto sound = row (id, product);
        juce::Array<juce::var> peaks;
        for (int i = 0; i < 32; ++i)
            peaks.add (level);
        sound.getDynamicObject()->setProperty ("peaks", peaks);
        return sound;
    };
    SoundscapeWorkingState working;
    const auto won =
        pickLayerCandidate ({bed (1, 1, 0.5), row (2, 2, "one-shot"), bed (3, 3, 0.515)}, "long_mix", true, working);
    EXPECT_EQ ((int) won["id"], 1);
    EXPECT_EQ (idsOf (won["fallbacks"]), (std::vector<int>{3}));

    // Nothing qualifies: no pick, nothing recorded.
    SoundscapeWorkingState none;
    EXPECT_TRUE (pickLayerCandidate ({row (5, 1, "one-shot")}, "long_mix", true, none).isVoid());
    EXPECT_TRUE (none.usedIds.empty());

    // One candidate: no fallbacks. Ten (one a second copy of the winner): the next five.
    SoundscapeWorkingState one;
    EXPECT_EQ (juce::JSON::toString (pickLayerCandidate ({row (9, 1)}, "long_mix", true, one)["fallbacks"]), "[]");
    std::vector<juce::var> ten;
    for (int i = 0; i < 10; ++i)
        ten.push_back (row (i == 1 ? 100 : 100 + i, 50 + i, "one-shot"));
    SoundscapeWorkingState many;
    const auto first = pickLayerCandidate (ten, "foley_oneshots", false, many);
    EXPECT_EQ ((int) first["id"], 100);
    EXPECT_EQ (idsOf (first["fallbacks"]), (std::vector<int>{102, 103, 104, 105, 106}));
}
