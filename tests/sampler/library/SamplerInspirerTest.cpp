/*
 * Checks how a JSON request, a seed and the tonal catalog become an inspired patch: which template
 * a category text selects, how far the synth values may vary, how the two layers get their sounds,
 * and what is answered when the catalog cannot be used. Requests with a catalog go through
 * inspire, which takes a fixed seed so that a reply can be repeated. Several tests that look at
 * the synth values lock both layers, which leaves those layers empty.
 */
#include "sampler/library/SamplerInspirer.h"
#include "tests/sampler/library/TonalCatalogTestUtil.h"

#include <gtest/gtest.h>

#include <set>

using deze::sampler::generateInspiredPatch;
using deze::sampler::inspirerTemplateNames;
using deze::test::TonalCatalog;

namespace
{
// The multiplication is done unsigned because a signed product this large could overflow; unsigned
// it wraps, and since the factor is odd, different seeds stay different after mixing.
juce::var inspire (TonalCatalog& c, const juce::String& json, juce::int64 seed = 7)
{
    // Spread like the call counter's seeds: juce::Random's first draws from small
    // neighbouring seeds are alike.
    const auto mixed = static_cast<juce::int64> (static_cast<juce::uint64> (seed) * 0x9E3779B97F4A7C15ull);
    return generateInspiredPatch (*c.state, juce::JSON::parse (json), mixed);
}

// Lists the property names in the order the object stores them, so a caller that does not care
// about order has to sort the result. Anything that is not an object gives an empty list.
juce::StringArray keysOf (const juce::var& object)
{
    juce::StringArray keys;
    if (auto* o = object.getDynamicObject())
        for (const auto& p : o->getProperties())
            keys.add (p.name.toString());
    return keys;
}

// The synth object without its title.
juce::String valuesOf (const juce::var& reply)
{
    // A juce::var refers to its object instead of copying it, so without clone the title would
    // vanish from the caller's reply as well.
    auto synth = reply["synth"].clone();
    synth.getDynamicObject()->removeProperty ("patchTitle");
    return juce::JSON::toString (synth, true);
}

// Compared as one string with single spaces between the names, so a key that is added, dropped or
// moved fails the exact preset test.
const char* const templateKeys =
    "patchTitle abMix voiceMode glideTimeMs unisonVoices unisonDetune filterMode filterCutoffHz filterResonance "
    "filterDrive filterEnvAmt ampAttackMs ampDecayMs ampSustain ampReleaseMs layerAPitchMode layerBPitchMode "
    "layerALoopMode layerBLoopMode lfoShape lfoRateHz lfoDepth lfoTarget analogDrift masterDrive masterCrush "
    "masterTone stereoWidth chorusMix delayMix reverbMix reverbMode layerASynth layerBSynth";
} // namespace

TEST (SamplerInspirer, CategoriesSelectTheirTemplates)
{
    TonalCatalog c;
    const auto plain = inspire (c, "{}");
    ASSERT_TRUE (static_cast<bool> (plain["success"])) << juce::JSON::toString (plain);
    EXPECT_EQ (plain["category"].toString(), "lush_pads");
    EXPECT_EQ (plain["synth"]["patchTitle"].toString(), "Celestial Horizon Pad");
    const auto pads = inspirerTemplateNames ("lush_pads");
    EXPECT_EQ (pads.layerACategory + " " + pads.layerBCategory, "lush_pads vocal");
    EXPECT_TRUE (plain["layerA"].isObject());
    EXPECT_TRUE (plain["layerB"].isObject());

    const std::set<juce::String> eight{"808_sub",     "plucks_bells", "lush_pads",     "keys_lofi",
                                       "synth_leads", "vocal",        "strings_brass", "chords_stabs"};
    // Unlike a request with no category, which gets lush_pads, these texts draw one of the eight.
    // The title is therefore checked against the template of whichever category the reply names.
    for (const auto* any : {R"({"category": ""})", R"({"category": "all"})", R"({"category": " ANY "})"})
    {
        const auto reply = inspire (c, any);
        EXPECT_EQ (eight.count (reply["category"].toString()), 1u) << any << " " << reply["category"].toString();
        EXPECT_EQ (reply["synth"]["patchTitle"].toString(), inspirerTemplateNames (reply["category"].toString()).title);
    }

    // The text is trimmed and lowercased but echoed as brass, not turned into strings_brass. It
    // selects the lead template, whereas strings/brass further down selects the strings one.
    const auto brass = inspire (c, R"({"category": " Brass "})");
    EXPECT_EQ (brass["category"].toString(), "brass");
    EXPECT_EQ (brass["synth"]["patchTitle"].toString(), "Analog Horizon Lead");
    const auto leads = inspirerTemplateNames ("brass");
    EXPECT_EQ (leads.layerACategory + " " + leads.layerBCategory, "synth_leads plucks_bells");
    const auto sub = inspirerTemplateNames ("808 & sub");
    EXPECT_EQ (sub.title + "|" + sub.layerACategory + "|" + sub.layerBCategory,
               "Obsidian Glide 808|808_sub|synth_leads");

    // Three templates share one value set.
    const auto strings = inspire (c, R"({"category": "strings/brass", "exactPreset": true})");
    const auto chords = inspire (c, R"({"category": "chords", "exactPreset": true})");
    const auto lead = inspire (c, R"({"category": "synth_leads", "exactPreset": true})");
    EXPECT_EQ (strings["synth"]["patchTitle"].toString(), "Cinematic Strings Blend");
    EXPECT_EQ (chords["synth"]["patchTitle"].toString(), "Velvet Chord Stab");
    EXPECT_EQ (lead["synth"]["patchTitle"].toString(), "Analog Horizon Lead");
    // exactPreset keeps random variation out and valuesOf drops the title, the one field in which
    // the three are meant to differ.
    EXPECT_EQ (valuesOf (strings), valuesOf (chords));
    EXPECT_EQ (valuesOf (chords), valuesOf (lead));
}

TEST (SamplerInspirer, ExactPresetIsTheTemplateAlone)
{
    TonalCatalog c;
    const auto reply =
        inspire (c, R"({"category": "plucks_bells", "exactPreset": true, "lockA": true, "lockB": true})");
    const auto synth = reply["synth"];
    EXPECT_EQ (keysOf (synth).joinIntoString (" "), templateKeys);
    // Layer A lists just two fields and layer B four. Comparing the text also fixes their order
    // and the number format, such as 6200.0.
    EXPECT_EQ (juce::JSON::toString (synth["layerASynth"], true), R"({"filterCutoffHz": 6200.0, "ampDecayMs": 760.0})");
    EXPECT_EQ (juce::JSON::toString (synth["layerBSynth"], true),
               R"({"filterCutoffHz": 3600.0, "ampAttackMs": 8.0, "ampDecayMs": 1250.0, "ampSustain": 0.35})");
    EXPECT_EQ (static_cast<double> (synth["filterCutoffHz"]), 5200.0);
    // The cast on the next line would also accept 5.0, so the integer type needs a check of its
    // own.
    EXPECT_TRUE (synth["reverbMode"].isInt());
    EXPECT_EQ (static_cast<int> (synth["reverbMode"]), 5);
}

TEST (SamplerInspirer, VariedValuesStayInTheirRanges)
{
    TonalCatalog c;
    const juce::StringArray layerKeys{"filterMode",    "filterCutoffHz", "filterResonance", "filterDrive",
                                      "filterEnvAmt",  "filterKeyTrack", "ampAttackMs",     "ampDecayMs",
                                      "ampSustain",    "ampReleaseMs",   "velToVol",        "filterAttackMs",
                                      "filterDecayMs", "filterSustain",  "filterReleaseMs", "velToFilter"};
    const struct
    {
        const char* key;
        double lo, hi;
    } ranges[] = {{"arpMode", 0, 4},           {"arpOctaves", 1, 3},         {"arpDivision", 1, 6},
                  {"arpSwing", 0, 0.28},       {"arpGate", 0.42, 0.85},      {"lfoShape", 0, 3},
                  {"lfoTarget", 0, 3},         {"lfoRateHz", 0.12, 12},      {"lfoDepth", 0.04, 0.58},
                  {"analogDrift", 0.03, 0.55}, {"masterDrive", 0, 0.55},     {"masterTone", -0.55, 0.55},
                  {"stereoWidth", 0.75, 1.65}, {"chorusMix", 0.02, 0.6},     {"delayMix", 0, 0.48},
                  {"delayDivision", 0, 3},     {"delayFeedback", 0.2, 0.56}, {"reverbMix", 0.04, 0.68},
                  {"reverbMode", 0, 5},        {"reverbShimmer", 0.08, 0.52}};
    auto sorted = layerKeys;
    sorted.sort (false);
    const auto sortedLayerKeys = sorted.joinIntoString (" ");
    const char* categories[] = {"808_sub", "plucks_bells", "lush_pads", "keys_lofi", "vocal", "synth_leads"};
    // Seed 1 takes plucks_bells and seed 6 comes back to 808_sub, so the 300 seeds give each of
    // the six categories 50 patches.
    for (juce::int64 seed = 1; seed <= 300; ++seed)
    {
        const juce::String request =
            R"({"lockA": true, "lockB": true, "category": ")" + juce::String (categories[seed % 6]) + "\"}";
        const auto synth = inspire (c, request, seed)["synth"];
        for (const auto& r : ranges)
        {
            const double v = synth[r.key];
            EXPECT_TRUE (v >= r.lo && v <= r.hi) << r.key << " = " << v << " seed " << seed;
        }
        // Crush is either off, exactly 0, or at least 0.04, a gap that the single low and high
        // bound of the table cannot express.
        const double crush = synth["masterCrush"];
        EXPECT_TRUE (crush == 0.0 || (crush >= 0.04 && crush <= 0.26)) << crush;
        EXPECT_TRUE (synth["arpEnabled"].isBool());
        for (const auto* layer : {"layerASynth", "layerBSynth"})
        {
            const auto object = synth[layer];
            // Overrides are rewritten in place, so only the set of keys is fixed.
            auto keys = keysOf (object);
            keys.sort (false);
            EXPECT_EQ (keys.joinIntoString (" "), sortedLayerKeys) << layer;
            const double cutoff = object["filterCutoffHz"];
            EXPECT_TRUE (cutoff >= 220 && cutoff <= 16500) << cutoff;
            EXPECT_TRUE (object["filterMode"].isInt());
            const double attack = object["filterAttackMs"], decay = object["filterDecayMs"],
                         release = object["filterReleaseMs"];
            EXPECT_TRUE (attack >= 1 && attack <= 1500 && decay >= 80 && decay <= 2800 && release >= 60 &&
                         release <= 2400);
        }
    }
    // The same seed gives the same patch.
    EXPECT_EQ (juce::JSON::toString (inspire (c, "{}", 99)), juce::JSON::toString (inspire (c, "{}", 99)));
}

TEST (SamplerInspirer, ArpeggiatorChanceFollowsTheCategoryText)
{
    TonalCatalog c;
    const auto share = [&c] (const char* category)
    {
        int on = 0;
        // For a true chance of 0.35, the share over 1500 independent draws has a standard
        // deviation of about 0.012, so the tolerance of 0.05 is about four of them. The seeds are
        // fixed, so a run can be repeated exactly.
        constexpr int calls = 1500;
        for (juce::int64 seed = 1; seed <= calls; ++seed)
            on += static_cast<bool> (
                      inspire (c, R"({"lockA": true, "lockB": true, "category": ")" + juce::String (category) + "\"}",
                               seed)["synth"]["arpEnabled"])
                      ? 1
                      : 0;
        return on / (double) calls;
    };
    EXPECT_NEAR (share ("lush_pads"), 0.35, 0.05);
    EXPECT_NEAR (share ("vocal"), 0.35, 0.05);
    // A space instead of the underscore moves the share from 0.35 to 0.65, so the spelling of the
    // request matters here.
    EXPECT_NEAR (share ("lush pads"), 0.65, 0.05);
    EXPECT_NEAR (share ("808_sub"), 0.65, 0.05);
}

TEST (SamplerInspirer, LockedLayersStayEmpty)
{
    TonalCatalog c;
    const auto reply = inspire (c, R"({"lockA": true, "lockB": true, "style": "   ", "genre": "House"})");
    EXPECT_TRUE (static_cast<bool> (reply["success"]));
    EXPECT_TRUE (reply["layerA"].isVoid());
    EXPECT_TRUE (reply["layerB"].isVoid());
    // A void layer is written as null, so both keys remain in the JSON reply instead of
    // disappearing from it.
    EXPECT_TRUE (juce::JSON::toString (reply, true).contains (R"("layerA": null, "layerB": null)"));

    const auto onlyB = inspire (c, R"({"lockA": true, "excludeIds": "5"})");
    EXPECT_TRUE (onlyB["layerA"].isVoid());
    EXPECT_TRUE (onlyB["layerB"].isObject());
}

TEST (SamplerInspirer, LayerBRepeatsLayerAOnlyWhenNothingElseMatches)
{
    // One tonal one-shot left: both layers get it.
    {
        // Turning the other sounds into loops takes them out of the tonal one-shots, and sound 7
        // is set to a synth one-shot so that it qualifies whatever it was before.
        TonalCatalog one ({}, deze::test::tonalCatalogOptions(),
                          "UPDATE sounds SET category = 'loop' WHERE id != 7; UPDATE sounds SET category = "
                          "'one-shot', sound_group = 'synth' WHERE id = 7;");
        const auto reply = inspire (one, "{}");
        ASSERT_TRUE (reply["layerA"].isObject()) << juce::JSON::toString (reply);
        EXPECT_EQ (reply["layerA"]["id"].toString(), "7");
        EXPECT_EQ (reply["layerB"]["id"].toString(), "7");
    }
    // Two left: never the same.
    TonalCatalog two ({}, deze::test::tonalCatalogOptions(),
                      "UPDATE sounds SET category = 'loop' WHERE id NOT IN (7, 8); UPDATE sounds SET category = "
                      "'one-shot', sound_group = 'synth' WHERE id IN (7, 8);");
    for (juce::int64 seed = 1; seed <= 20; ++seed)
    {
        const auto reply = inspire (two, R"({"key": "F#", "mood": "Dark", "genre": "Jazz"})", seed);
        ASSERT_TRUE (reply["layerA"].isObject());
        ASSERT_TRUE (reply["layerB"].isObject());
        EXPECT_NE (reply["layerA"]["id"].toString(), reply["layerB"]["id"].toString());
    }
    // An excluded id is picked only when it is all there is.
    const auto excluded = inspire (two, R"({"excludeIds": [7], "lockB": true})");
    // Sound 8 is the sole candidate that is not excluded, so the result does not depend on the
    // seed.
    EXPECT_EQ (excluded["layerA"]["id"].toString(), "8");
}

TEST (SamplerInspirer, NotReadyWithoutAnOpenableCatalog)
{
    const auto expectNotReady = [] (deze::test::SamplerSuite& s)
    {
        EXPECT_EQ (juce::JSON::toString (generateInspiredPatch (*s.state, {}, 1), true),
                   R"({"success": false, "error": "Catalog database not ready"})");
    };
    deze::test::SamplerSuite missing;
    expectNotReady (missing);

    deze::test::SamplerSuite small;
    small.catalogFile().getParentDirectory().createDirectory();
    {
        // The file exists but holds 1 MiB of zeros, so it lacks the header a SQLite database
        // starts with: being present is not enough to count as ready.
        juce::MemoryBlock bytes (1048576, true);
        ASSERT_TRUE (small.catalogFile().replaceWithData (bytes.getData(), bytes.getSize()));
    }
    expectNotReady (small);

    deze::test::SamplerSuite updating;
    deze::test::writeSamplerCatalog (updating.catalogFile(), deze::test::tonalCatalogOptions());
    // This catalog was written in full, so the updating flag alone has to turn the request away.
    updating.state->updating = true;
    expectNotReady (updating);
    updating.state->updating = false;
}
