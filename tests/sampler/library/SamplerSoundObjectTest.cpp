#include "sampler/library/SamplerSoundObject.h"
#include "sampler/library/SamplerRandomPick.h"
#include "sampler/library/SamplerSoundSearch.h"
#include "sampler/library/SoundWavName.h"
#include "tests/sampler/library/TonalCatalogTestUtil.h"

#include <gtest/gtest.h>

#include <set>

using deze::sampler::pickRandomTonalSound;
using deze::sampler::RandomPickMemory;
using deze::sampler::SoundObjectContext;
using deze::sampler::soundWavFileName;
using deze::test::ExtraSound;
using deze::test::TonalCatalog;

namespace
{
std::vector<ExtraSound> objectSounds()
{
    return {{900001, "Warm Pad", "A", "Minor", "0.1,0.5,,1", 501},
            {900002, "Glass Pad", "A", "minor", "0", 502},
            {900003, "Pad: Warm Keys", "", "", "", 503},
            {900004, "Rhodes Hit.WAV", "Eb4", "Minor", "0.25", 504},
            {900005, "", "F#m", "", "x,0.5", 505}};
}

juce::StringArray keysOf (const juce::var& object)
{
    juce::StringArray keys;
    for (const auto& property : object.getDynamicObject()->getProperties())
        keys.add (property.name.toString());
    return keys;
}

juce::String peaksOf (const juce::var& object)
{
    if (!object.hasProperty ("peaks"))
        return "none";
    return juce::JSON::toString (object["peaks"], true);
}
} // namespace

TEST (SamplerSoundObject, WavNamesComeFromTitlesOrTheId)
{
    const struct
    {
        const char* title;
        const char* name;
    } cases[] = {{"Warm Pad", "Warm_Pad.wav"}, {" Pad: Warm ", "Pad_Warm.wav"}, {"Deep Pad.WAV", "Deep_Pad.WAV"},
                 {"", "Veri_Razoz_77.wav"},    {"???", "Veri_Razoz_77.wav"},    {"a/b\\c", "abc.wav"}};
    for (const auto& c : cases)
        EXPECT_EQ (soundWavFileName ("77", c.title), c.name) << c.title;
}

TEST (SamplerSoundObject, RowsBecomeSoundObjectsWithKeysAddressesAndLocalFiles)
{
    TonalCatalog c (objectSounds());
    // Warm Pad lies in the samples folder; the file name of Glass Pad is a folder there.
    deze::test::touchFile (c.samples().getChildFile ("Warm_Pad.wav"));
    ASSERT_TRUE (c.samples().getChildFile ("Glass_Pad.wav").createDirectory());
    deze::test::touchFile (c.samples().getChildFile ("Pad_Warm_Keys.wav"));

    const auto reply = c.search (R"({"sort": "recent", "ids": [900001, 900002, 900003, 900004, 900005]})");
    const auto* sounds = reply["sounds"].getArray();
    ASSERT_NE (sounds, nullptr);
    ASSERT_EQ (sounds->size(), 5);
    const auto& warm = sounds->getReference (0);

    EXPECT_EQ (keysOf (warm),
               juce::StringArray (
                   {"id",           "title",          "category",   "bpm",           "key",         "scale",
                    "rootKey",      "rootMidiNote",   "downloads",  "audioUrl",      "preview_url", "artwork_url",
                    "localWavPath", "local_wav_path", "product_id", "product_title", "packTitle",   "labelName",
                    "label_name",   "tagsStr",        "tags",       "insTags",       "genreTags",   "soundGroup",
                    "product",      "peaks"}));
    const auto media = c.state->getMediaEndpoint();
    EXPECT_EQ (warm["audioUrl"].toString(), media + "/_media/sounds/900001.mp3");
    EXPECT_EQ (warm["preview_url"], warm["audioUrl"]);
    EXPECT_EQ (warm["artwork_url"].toString(), media + "/_media/images/card_images/p501.webp");
    EXPECT_EQ (juce::JSON::toString (warm["product"], true),
               R"({"id": 501, "title": "Pack 501", "label": "Test Label", "image": ")" + media +
                   "/_media/images/card_images/p501.webp\"}");
    EXPECT_EQ (warm["soundGroup"].toString(), "synth");
    EXPECT_EQ (warm["tags"].toString(), "Synth,one-shot");

    const struct
    {
        const char* key;
        const char* rootKey;
        int rootMidiNote;
        juce::String localWavPath;
        const char* peaks;
    } expected[] = {
        {"Am", "A", 69, c.samples().getChildFile ("Warm_Pad.wav").getFullPathName(), "[0.1, 0.5, 0.0, 1.0]"},
        {"A", "A", 69, "", "none"},
        {"", "", 60, c.samples().getChildFile ("Pad_Warm_Keys.wav").getFullPathName(), "none"},
        {"Eb4m", "Eb4", 75, "", "[0.25]"},
        {"F#m", "F#m", 66, "", "[0.0, 0.5]"},
    };
    for (int i = 0; i < 5; ++i)
    {
        const auto& sound = sounds->getReference (i);
        SCOPED_TRACE (sound["id"].toString());
        EXPECT_EQ (sound["key"].toString(), expected[i].key);
        EXPECT_EQ (sound["rootKey"].toString(), expected[i].rootKey);
        EXPECT_EQ (static_cast<int> (sound["rootMidiNote"]), expected[i].rootMidiNote);
        EXPECT_EQ (sound["localWavPath"].toString(), expected[i].localWavPath);
        EXPECT_EQ (sound["local_wav_path"], sound["localWavPath"]);
        EXPECT_EQ (peaksOf (sound), expected[i].peaks);
    }
}

TEST (SamplerSoundObject, RandomPicksRepeatForOneGeneratorStateAndSpreadOverPacks)
{
    TonalCatalog c;
    const auto context = SoundObjectContext::of (*c.state);
    std::lock_guard<std::mutex> lock (c.state->catalogMutex);
    const auto pick = [&] (RandomPickMemory& memory, juce::Random& random, const char* category = "all")
    { return pickRandomTonalSound (*c.state, category, "all", "all", "all", memory, context, random); };

    // One generator state gives one series of picks.
    for (const juce::int64 seed : {1, 77, 123456})
    {
        juce::Random a (seed), b (seed);
        RandomPickMemory ma, mb;
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ (pick (ma, a)["id"], pick (mb, b)["id"]);
        EXPECT_EQ (ma.usedIds, mb.usedIds);
    }

    // The second pick of a generation comes from another pack, and each records its id.
    for (const juce::int64 seed : {3, 4, 5, 6, 7, 8})
    {
        juce::Random random (seed);
        RandomPickMemory memory;
        const auto first = pick (memory, random, "lush_pads");
        const auto second = pick (memory, random, "lush_pads");
        ASSERT_TRUE (first.isObject() && second.isObject());
        EXPECT_NE (first["product"]["id"], second["product"]["id"]);
        EXPECT_EQ (memory.usedIds, (std::set<juce::int64>{first["id"], second["id"]}));
        EXPECT_EQ (memory.packUses.size(), 2u);
    }

    // When every candidate is used, the first candidate comes back and nothing is recorded;
    // when they are all from used packs, the first unused one is taken and its pack stays.
    {
        juce::Random probe (9);
        RandomPickMemory scratch;
        const auto first = pick (scratch, probe);

        RandomPickMemory used;
        for (juce::int64 id = 1; id <= 5000; ++id)
            used.usedIds.insert (id);
        const auto before = used.usedIds;
        juce::Random again (9);
        EXPECT_EQ (pick (used, again)["id"], first["id"]);
        EXPECT_EQ (used.usedIds, before);
        EXPECT_TRUE (used.packUses.empty());

        RandomPickMemory packsUsed;
        for (juce::int64 pack = 0; pack <= 200; ++pack)
            packsUsed.packUses[pack] = 1;
        juce::Random third (9);
        EXPECT_EQ (pick (packsUsed, third)["id"], first["id"]);
        EXPECT_EQ (packsUsed.usedIds, (std::set<juce::int64>{first["id"]}));
        EXPECT_EQ (packsUsed.packUses[static_cast<juce::int64> (first["product"]["id"])], 1);
    }

    // Nothing matches: a void value.
    juce::Random random (1);
    RandomPickMemory memory;
    EXPECT_TRUE (
        pickRandomTonalSound (*c.state, "all", "Nonexistent Genre", "all", "all", memory, context, random).isVoid());
    EXPECT_TRUE (memory.usedIds.empty());
}
