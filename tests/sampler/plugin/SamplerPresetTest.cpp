// The sampler preset: what a fresh processor writes, how a preset is applied, the round
// trip of every setting, and the stored name and category under concurrent use.

#include "tests/sampler/plugin/SamplerPageSettingsFixture.h"

#include <thread>

using deze::test::SamplerSettingsTest;

namespace
{
// JUCE objects keep their properties in insertion order, so comparing the returned list checks the
// order of the keys as well as their presence. A value that is not an object gives an empty list.
juce::StringArray keysOf (const juce::var& object)
{
    juce::StringArray keys;
    if (auto* o = object.getDynamicObject())
        for (const auto& p : o->getProperties())
            keys.add (p.name.toString());
    return keys;
}
} // namespace

TEST_F (SamplerSettingsTest, FreshProcessorWritesTheInitPreset)
{
    // The empty name and category ask for the stored ones. The false leaves the waveform peaks out
    // of the layers, as the checks further down show.
    const auto preset = processor.buildPresetJson ({}, {}, false);
    EXPECT_EQ (keysOf (preset), juce::StringArray ("format", "version", "name", "category", "bpm", "synth", "layers"));
    EXPECT_EQ (preset["format"].toString(), "DezeSamplerPreset");
    EXPECT_EQ (preset["version"].toString(), "2.2.1");
    EXPECT_EQ (preset["name"].toString(), "Init Clean Sampler");
    EXPECT_EQ (preset["category"].toString(), "init");
    // The type is checked apart from the value, since a whole number such as 122 could as well be
    // written as an integer.
    EXPECT_TRUE (preset["bpm"].isDouble());
    EXPECT_DOUBLE_EQ ((double) preset["bpm"], 122.0);

    // The synth object: keys in order, each with the value and JSON type of a new processor.
    const struct
    {
        const char* key;
        // Booleans are listed as 0 or 1, because a JSON boolean converts to exactly those when
        // read as a number.
        double value;
        char type; // n number, i integer, b boolean
    } synthColumn[] = {
        {"abMix", 0.5, 'n'},           {"splitMode", 0, 'i'},          {"splitMidiNote", 60, 'i'},
        {"splitVelocity", 0.65, 'n'},  {"ampAttackMs", 0.5, 'n'},      {"ampDecayMs", 1200, 'n'},
        {"ampSustain", 1.0, 'n'},      {"ampReleaseMs", 250, 'n'},     {"velToVol", 0.72, 'n'},
        {"filterMode", 0, 'i'},        {"filterCutoffHz", 20000, 'n'}, {"filterResonance", 0, 'n'},
        {"filterEnvAmt", 0, 'n'},      {"filterKeyTrack", 0, 'n'},     {"filterDrive", 0, 'n'},
        {"velToFilter", 0, 'n'},       {"filterAttackMs", 3, 'n'},     {"filterDecayMs", 680, 'n'},
        {"filterSustain", 0.25, 'n'},  {"filterReleaseMs", 350, 'n'},  {"voiceMode", 0, 'i'},
        {"parallelChordMode", 0, 'b'}, {"glideTimeMs", 0, 'n'},        {"unisonVoices", 1, 'i'},
        {"unisonDetune", 0, 'n'},      {"unisonSpread", 0.75, 'n'},    {"arpEnabled", 0, 'b'},
        {"arpMode", 0, 'i'},           {"arpOctaves", 2, 'i'},         {"arpDivision", 4, 'i'},
        {"arpSwing", 0.1, 'n'},        {"arpGate", 0.65, 'n'},         {"arpLatch", 0, 'b'},
        {"scaleMode", 0, 'i'},         {"scaleRoot", 0, 'i'},          {"lfoShape", 0, 'i'},
        {"lfoRateHz", 2.2, 'n'},       {"lfoDepth", 0, 'n'},           {"lfoTarget", 0, 'i'},
        {"analogDrift", 0, 'n'},       {"masterDrive", 0, 'n'},        {"masterCrush", 0, 'n'},
        {"masterTone", 0, 'n'},        {"stereoWidth", 1.0, 'n'},      {"chorusMix", 0, 'n'},
        {"chorusRateHz", 0.62, 'n'},   {"chorusDepth", 0.52, 'n'},     {"delayMix", 0, 'n'},
        {"delayDivision", 2, 'i'},     {"delayFeedback", 0, 'n'},      {"reverbMix", 0, 'n'},
        {"reverbMode", 0, 'i'},        {"reverbSize", 0.72, 'n'},      {"reverbDamping", 0.36, 'n'},
        {"reverbShimmer", 0, 'n'},     {"masterVolume", 0.9, 'n'},
    };
    const auto synth = preset["synth"];
    const auto keys = keysOf (synth);
    // Has to hold before the loop, which uses an index into the keys to read the table.
    ASSERT_EQ (keys.size(), (int) std::size (synthColumn));
    for (int i = 0; i < keys.size(); ++i)
    {
        const auto& c = synthColumn[i];
        // Comparing by position pins the order of the keys; looking each one up by name would
        // accept them in any order.
        ASSERT_EQ (keys[i], c.key) << i;
        const auto v = synth[c.key];
        switch (c.type)
        {
            case 'i':
                EXPECT_TRUE (v.isInt()) << c.key;
                break;
            case 'b':
                EXPECT_TRUE (v.isBool()) << c.key;
                break;
            default:
                EXPECT_TRUE (v.isDouble()) << c.key;
                break;
        }
        // Numbers are single-precision values widened to JSON numbers.
        const double written = v;
        // A value that began as a float survives the trip through float unchanged. The double 0.65
        // would not: as a float it becomes about 0.64999998, so a value written in double
        // precision fails here.
        EXPECT_EQ (written, (double) (float) written) << c.key;
        EXPECT_FLOAT_EQ ((float) written, (float) c.value) << c.key;
    }

    const auto* layers = preset["layers"].getArray();
    // getArray() returns null when the value is not an array, and the lines below index through
    // this pointer.
    ASSERT_NE (layers, nullptr);
    ASSERT_EQ (layers->size(), 2);
    EXPECT_EQ ((int) (*layers)[0]["layerIndex"], 0);
    EXPECT_EQ ((int) (*layers)[1]["layerIndex"], 1);
    EXPECT_EQ ((*layers)[1]["title"].toString(), "Layer B - Transient / Texture");
    EXPECT_FALSE ((*layers)[0].hasProperty ("peaksMin"));
    EXPECT_TRUE (processor.buildPresetJson ({}, {}, true)["layers"][0].hasProperty ("peaksMin"));

    // The preset is a JSON text that parses back to the same keys in the same order.
    const auto reparsed = juce::JSON::parse (juce::JSON::toString (preset));
    // Goes through text, because the order of the keys must survive both the writer and the
    // parser, not just the object in memory.
    EXPECT_EQ (keysOf (reparsed["synth"]), keys);
}

TEST_F (SamplerSettingsTest, NameAndCategoryFallBackAndAreNotStoredByWriting)
{
    // Arguments given here override the stored name and category for this one object; the getters
    // afterwards still return the old pair.
    const auto given = processor.buildPresetJson ("Glass Keys", "keys", false);
    EXPECT_EQ (given["name"].toString(), "Glass Keys");
    EXPECT_EQ (given["category"].toString(), "keys");
    EXPECT_EQ (processor.getPresetName(), "Init Clean Sampler");
    EXPECT_EQ (processor.getPresetCategory(), "init");

    // The two fall back independently: a missing name takes the stored one while the given
    // category is kept.
    const auto halfGiven = processor.buildPresetJson ({}, "pads", false);
    EXPECT_EQ (halfGiven["name"].toString(), "Init Clean Sampler");
    EXPECT_EQ (halfGiven["category"].toString(), "pads");
}

TEST_F (SamplerSettingsTest, ApplyingOnlyANameRenamesAndChangesNothingElse)
{
    // The patch has no category, synth or layers key, so a missing key must leave the current
    // setting alone and not reset it.
    processor.applyPatchObject (parse (R"({"name": "Dusty Choir"})"));
    EXPECT_EQ (processor.getPresetName(), "Dusty Choir");
    EXPECT_EQ (processor.getPresetCategory(), "init");
    // A rename touches no parameter, so the host must see neither a value nor a gesture.
    EXPECT_EQ (host.totalValues(), 0);
    EXPECT_EQ (host.totalGestures(), 0);
    EXPECT_EQ (processor.buildPresetJson ({}, {}, false)["name"].toString(), "Dusty Choir");

    // An array and a bare text are valid values but not objects. Even though both contain the word
    // name, they must leave the stored name as it was.
    processor.applyPatchObject (parse (R"(["name", "x"])"));
    processor.applyPatchObject ("name");
    EXPECT_EQ (processor.getPresetName(), "Dusty Choir");
}

TEST_F (SamplerSettingsTest, LayersSynthAndTempoOfAnAppliedPreset)
{
    // Three layer objects: the first two apply.
    processor.applyPatchObject (
        parse (R"({"layers": [{"gain": 0.1}, {"gain": 0.2}, {"gain": 0.3, "muted": true}], "bpm": 90})"));
    // The tolerance covers the trip through the normalised value: on the 0 to 1.25 gain range, 0.1
    // becomes 0.08 and is then mapped back.
    EXPECT_NEAR (value ("layerAGain"), 0.1f, 1e-6);
    EXPECT_NEAR (value ("layerBGain"), 0.2f, 1e-6);
    // The third object is the one with muted set. If it were folded onto the last layer, layer B
    // would be muted here and its gain would be 0.3.
    EXPECT_FALSE (processor.layers[1].muted.load());
    // The patch carried a bpm of 90, yet the tempo stays at 122: a preset's bpm does not set the
    // processor's host tempo.
    EXPECT_DOUBLE_EQ (processor.hostBpm.load(), 122.0);

    // One layer object applies to layer A only; a synth that is a text is skipped while the
    // layers still apply.
    processor.applyPatchObject (parse (R"({"synth": "abMix", "layers": [{"pan": 0.5}]})"));
    EXPECT_NEAR (value ("layerAPan"), 0.5f, 1e-6);
    // With no second object, layer B keeps its pan of 0; the first object is not spread over both
    // layers.
    EXPECT_FLOAT_EQ (value ("layerBPan"), 0.0f);
    EXPECT_FLOAT_EQ (value ("abMix"), 0.5f);

    // Applying is silent: values that do not move reach the host not at all.
    host.clear();
    // Both values repeat what the processor already holds, abMix at its default of 0.5 and layer
    // A's pan from the step before, so there is no change to report.
    processor.applyPatchObject (parse (R"({"synth": {"abMix": 0.5}, "layers": [{"pan": 0.5}]})"));
    EXPECT_EQ (host.totalValues(), 0);
}

TEST_F (SamplerSettingsTest, WrittenPresetRestoresEveryParameterAndEngineField)
{
    // A preset with settings away from every default, written from a processor set up
    // through the page's own calls.
    processor.applySynthParams (parse (R"({"abMix": 0.3, "glideTimeMs": 40, "unisonDetune": 0.2, "unisonSpread": 0.4,
        "arpSwing": 0.3, "arpGate": 0.4, "lfoRateHz": 5, "lfoDepth": 0.6, "analogDrift": 0.2, "masterDrive": 0.5,
        "masterCrush": 0.1, "masterTone": -0.4, "stereoWidth": 1.5, "chorusMix": 0.3, "chorusRateHz": 1.1,
        "chorusDepth": 0.2, "delayMix": 0.25, "delayFeedback": 0.6, "reverbMix": 0.35, "reverbSize": 0.5,
        "reverbDamping": 0.7, "reverbShimmer": 0.4, "masterVolume": 1.1, "splitMode": 2, "splitMidiNote": 64,
        "splitVelocity": 0.4, "voiceMode": 1, "parallelChordMode": true, "unisonVoices": 4, "arpEnabled": true,
        "arpMode": 3, "arpOctaves": 3, "arpDivision": 7, "arpLatch": true, "scaleMode": 2, "scaleRoot": 5,
        "lfoShape": 2, "lfoTarget": 1, "delayDivision": 4, "reverbMode": 3, "filterMode": 2})"),
                                false);
    // Element 0 goes to layer A and element 1 to layer B. The two differ in nearly all numbers, so
    // a restore that swaps the layers or copies one over the other shows up.
    const char* layerSettings[] = {
        R"({"gain": 0.7, "pan": -0.3, "octaveOffset": 1, "semitoneOffset": -5, "manualFineCents": 12.5,
            "sampleStart": 0.1, "sampleEnd": 0.8, "pitchMode": 1, "loopMode": 2, "loopStartNorm": 0.2,
            "loopEndNorm": 0.7, "loopXfadeNorm": 0.3, "filterMode": 1, "filterCutoffHz": 1200,
            "filterResonance": 0.4, "filterEnvAmt": -0.5, "filterDrive": 0.3, "filterKeyTrack": 0.6,
            "velToFilter": 0.2, "ampAttackMs": 12, "ampDecayMs": 300, "ampSustain": 0.5, "ampReleaseMs": 900,
            "velToVol": 0.4, "filterAttackMs": 20, "filterDecayMs": 400, "filterSustain": 0.6,
            "filterReleaseMs": 1000, "locked": true, "muted": true, "reverse": true,
            "rootMidiNote": 55, "manualRootOverride": true})",
        R"({"gain": 1.1, "pan": 0.6, "octaveOffset": -2, "semitoneOffset": 7, "manualFineCents": -40,
            "sampleStart": 0.3, "sampleEnd": 0.6, "pitchMode": 0, "loopMode": 1, "loopStartNorm": 0.1,
            "loopEndNorm": 0.5, "loopXfadeNorm": 0.05, "filterMode": 3, "filterCutoffHz": 3500,
            "filterResonance": 0.7, "filterEnvAmt": 0.8, "filterDrive": 0.9, "filterKeyTrack": 0.1,
            "velToFilter": 0.9, "ampAttackMs": 3, "ampDecayMs": 2000, "ampSustain": 0.2, "ampReleaseMs": 60,
            "velToVol": 0.9, "filterAttackMs": 1, "filterDecayMs": 90, "filterSustain": 0.9,
            "filterReleaseMs": 30, "rootMidiNote": 72})"};
    // Runs after the synth settings, so where both address layer A the values given here are the
    // ones that stand when the preset is written.
    for (int i = 0; i < 2; ++i)
        processor.applyLayerParams (i, parse (layerSettings[i]), false);

    const auto written = processor.buildPresetJson ({}, {}, false);
    // The restore starts from this text, not from the object, so number formatting and parsing are
    // part of the round trip. Taking it now also keeps it clear of the changes made below.
    const auto text = juce::JSON::toString (written);

    // Capture every host parameter and engine field, then move all of them.
    std::map<juce::String, float> parameterValues;
    for (auto* id : deze::sampler::parameterValueIds())
        parameterValues[id] = value (id);
    // Plain copies of fields the layer holds as atomics. They freeze the values at one moment, so
    // the later changes cannot alter the saved ones.
    struct LayerFields
    {
        bool locked, muted, reverse, manual;
        int pitchMode, loopMode, filterMode, root;
        float loopStart, loopEnd, loopXfade;
    };
    auto layerFields = [this] (int i)
    {
        const auto& l = processor.layers[(size_t) i];
        // The initialisers are matched by position and must follow the order declared above: four
        // flags, four integers, three floats. Swapping two of the same type would still compile
        // and mislabel the later failures.
        return LayerFields{l.locked,        l.muted,       l.reverse,      l.manualRootOverride,
                           l.pitchMode,     l.loopMode,    l.filterMode,   l.rootMidiNote,
                           l.loopStartNorm, l.loopEndNorm, l.loopXfadeNorm};
    };
    const LayerFields before[] = {layerFields (0), layerFields (1)};
    // Putting all fields into doubles lets a single vector comparison cover them. Flags, these
    // small integers and floats convert to double without loss, so the comparison can be exact.
    auto engineFields = [this]
    {
        const auto& e = processor.engineSettings;
        return std::vector<double>{(double) e.splitMode,     (double) e.splitMidiNote,     (double) e.splitVelocity,
                                   (double) e.voiceMode,     (double) e.parallelChordMode, (double) e.unisonVoices,
                                   (double) e.arpEnabled,    (double) e.arpMode,           (double) e.arpOctaves,
                                   (double) e.arpDivision,   (double) e.arpLatch,          (double) e.scaleMode,
                                   (double) e.scaleRoot,     (double) e.lfoShape,          (double) e.lfoTarget,
                                   (double) e.delayDivision, (double) e.reverbMode};
    };
    const auto engineBefore = engineFields();

    // Moves each parameter by at least 0.4 of its normalised range: 0.5 goes to 0.9, and anything
    // above 0.5 drops to 0.1. A parameter the preset failed to restore therefore cannot match its
    // saved value by luck.
    for (auto* param : processor.getParameters())
        param->setValueNotifyingHost (param->getValue() > 0.5f ? 0.1f : 0.9f);
    // The engine fields are not host parameters, so the loop above does not reach them. Each one
    // captured in engineBefore gets a different value here, for example unisonVoices 4 to 1 and
    // arpDivision 7 to 0.
    processor.applySynthParams (parse (R"({"splitMode": 1, "splitMidiNote": 40, "splitVelocity": 0.8, "voiceMode": 2,
        "parallelChordMode": false, "unisonVoices": 1, "arpEnabled": false, "arpMode": 1, "arpOctaves": 1,
        "arpDivision": 0, "arpLatch": false, "scaleMode": 0, "scaleRoot": 0, "lfoShape": 0, "lfoTarget": 0,
        "delayDivision": 0, "reverbMode": 0, "filterMode": 0})"),
                                false);
    for (int i = 0; i < 2; ++i)
        processor.applyLayerParams (i, parse (R"({"locked": false, "muted": false, "reverse": false, "pitchMode": 0,
            "loopMode": 0, "loopStartNorm": 0.5, "loopEndNorm": 0.9, "loopXfadeNorm": 0.4, "rootMidiNote": 30})"),
                                    false);
    // Layer A was given a manual root and the patch above has no key for that flag. Were it left
    // true, the later check would pass without the preset restoring anything.
    processor.layers[0].manualRootOverride = false;
    // Guards the test itself: if the changes above had no effect, the comparison after the restore
    // would prove nothing.
    ASSERT_NE (engineFields(), engineBefore);

    processor.applyPatchObject (juce::JSON::parse (text));

    for (const auto& [id, v] : parameterValues)
        EXPECT_FLOAT_EQ (value (id), v) << id;
    // Exact even for splitVelocity: the text has to carry enough digits for 0.4 to parse back to
    // the same float.
    EXPECT_EQ (engineFields(), engineBefore);
    for (int i = 0; i < 2; ++i)
    {
        const auto after = layerFields (i);
        // Layer A was saved with locked, muted and reverse on, and all three were switched off
        // since, so this also shows that the flags come back as true.
        EXPECT_EQ (after.locked, before[i].locked) << i;
        EXPECT_EQ (after.muted, before[i].muted) << i;
        EXPECT_EQ (after.reverse, before[i].reverse) << i;
        EXPECT_EQ (after.manual, before[i].manual) << i;
        EXPECT_EQ (after.pitchMode, before[i].pitchMode) << i;
        EXPECT_EQ (after.loopMode, before[i].loopMode) << i;
        EXPECT_EQ (after.filterMode, before[i].filterMode) << i;
        EXPECT_EQ (after.root, before[i].root) << i;
        EXPECT_FLOAT_EQ (after.loopStart, before[i].loopStart) << i;
        EXPECT_FLOAT_EQ (after.loopEnd, before[i].loopEnd) << i;
        EXPECT_FLOAT_EQ (after.loopXfade, before[i].loopXfade) << i;
    }
    // Layer B kept its own envelope although the synth object carries layer A's.
    EXPECT_NEAR (value ("layerBAmpDecay"), 2000.0f, 0.05f);
    EXPECT_NEAR (value ("ampDecay"), 300.0f, 0.05f);
}

TEST_F (SamplerSettingsTest, StateSaveReadsTheNameWhileAPatchLoadReplacesIt)
{
    // A state save on the host's thread and patch loads on another: every preset written
    // carries one of the names whole (AddressSanitizer and ThreadSanitizer builds watch the
    // strings themselves).
    std::atomic<bool> stop{false};
    std::thread loader (
        [&]
        {
            // Alternates two names of different length, so replacing one has to change the size of
            // the text as well as its letters, and a mixture of the two matches neither.
            for (int i = 0; !stop.load(); ++i)
                processor.applyPatchObject (parse (i % 2 == 0
                                                       ? R"({"name": "First Patch Name", "category": "a"})"
                                                       : R"({"name": "Second, longer patch name", "category": "b"})"));
        });
    for (int i = 0; i < 300; ++i)
    {
        // The empty name makes the writer read the stored one, which is the string the loader is
        // replacing at that moment.
        const auto name = processor.buildPresetJson ({}, {}, false)["name"].toString();
        // The initial name is allowed because the first few presets may be written before the
        // loader has applied anything.
        ASSERT_TRUE (name == "First Patch Name" || name == "Second, longer patch name" || name == "Init Clean Sampler")
            << name;
    }
    // Must come before the join: the loader loops until it sees this flag, so joining first would
    // never return.
    stop = true;
    loader.join();
}
