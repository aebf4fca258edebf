// The kit preset JSON of "Deze Drums": what a processor writes (byte for byte against golden
// files for a fresh kit and a filled one), what reading a kit back restores, and the reader's
// rules for absent, repeated and foreign keys. A ratchet beyond the sequencer's range is
// checked on the output.
//
// After a deliberate change of the format, rewrite the golden files with
//     DEZE_PRINT_GOLDEN=1 ./drums_plugin_tests --gtest_filter='DrumKitPreset*Golden*'
// and read the difference before committing it.

#include "suite/state/JsonFile.h"
#include "tests/drums/plugin/DrumScenes.h"
#include "tests/drums/plugin/DrumTestSupport.h"

#include <cstdlib>

using namespace deze::drums;
using deze::test::drums::object;

namespace
{
struct DrumKitPreset : deze::test::drums::DrumProcessorFixture
{
    DezeKitsAudioProcessor processor;

    static juce::var parse (const juce::String& text)
    {
        juce::var v;
        EXPECT_TRUE (juce::JSON::parse (text, v).wasOk()) << text;
        return v;
    }

    static juce::String text (const juce::var& kit) { return deze::JsonFile::toJsonText (kit); }

    juce::String kitText() const { return text (processor.buildKitJson ("Kit", "Genre")); }

    float hostValue (const juce::String& id) { return processor.parameterTree.getRawParameterValue (id)->load(); }

    std::vector<float> hostValues()
    {
        std::vector<float> values;
        for (auto* p : processor.getParameters())
            values.push_back (p->getValue());
        return values;
    }
};

juce::File goldenFile (const char* name)
{
    return juce::File (DEZE_SOURCE_DIR).getChildFile ("tests/drums/plugin/golden").getChildFile (name);
}

void expectGolden (const juce::String& text, const char* name)
{
    const auto file = goldenFile (name);
    if (std::getenv ("DEZE_PRINT_GOLDEN") != nullptr)
    {
        ASSERT_TRUE (file.getParentDirectory().createDirectory());
        ASSERT_TRUE (file.replaceWithText (text + "\n", false, false, "\n"));
    }
    ASSERT_TRUE (file.existsAsFile()) << file.getFullPathName();
    EXPECT_EQ (text + "\n", file.loadFileAsString()) << name;
}

/** Moves every value the kit carries off its default: masters (host parameters for those
    that have one), a pad lane and a lane without host parameters, their texts, and steps
    with ratchets, offsets and locks. */
void fillKit (DezeKitsAudioProcessor& p)
{
    p.bpm = 97.5;
    p.patternBars = 3;
    p.reverbMode = 4;
    p.delayDivision = 1;
    p.eqMonoSub = true;
    p.lofiEnabled = true;
    p.masterSatMode = 2;
    const std::pair<MasterParam, float> masters[] = {
        {paramSwing, 0.3f},          {paramReverbSize, 0.7f},  {paramReverbDamp, 0.2f},   {paramReverbReturn, 0.4f},
        {paramDelayFeedback, 0.6f},  {paramDelayReturn, 0.3f}, {paramPunchAttack, -0.5f}, {paramPunchSustain, 0.25f},
        {paramPunchMix, 0.75f},      {paramBusEqLow, 3.0f},    {paramBusEqMid, -6.0f},    {paramBusEqHigh, 1.5f},
        {paramLofiBits, 8.0f},       {paramLofiRate, 0.5f},    {paramLofiTone, 0.25f},    {paramLofiMix, 0.75f},
        {paramSatDrive, 0.5f},       {paramSatMix, 0.25f},     {paramCompGlue, 0.625f},   {paramCompMix, 0.5f},
        {paramMasterOutput, 1.125f},
    };
    for (const auto& [param, value] : masters)
        test::setMasterParameter (p, param, value);

    for (int laneIndex : {2, 9})
    {
        auto& lane = p.lanes[(size_t) laneIndex];
        lane.setTexts ({"1234",
                        juce::String::fromUTF8 ("Caf\xc3\xa9 Kick \xe2\x80\x94 Stra\xc3\x9f"
                                                "e"),
                        "perc", "/samples/1234.wav", "http://127.0.0.1:9/1234.wav"});
        lane.isExternalWav = true;
        lane.locked = true;
        lane.triggerMidiNote = 50;
        lane.rootMidiNote = 48;
        lane.mute = true;
        lane.solo = true;
        lane.outputBus = 5;
        lane.sampleStart = 0.125f;
        lane.sampleEnd = 0.75f;
        lane.reverse = true;
        lane.filterEnabled = true;
        lane.filterMode = 2;
        lane.driveMode = 3;
        lane.modTarget = 2;
        lane.modShape = 4;
        lane.modRateHz = 7.5f;
        lane.modDepth = -0.5f;
        lane.stepCount = 12;
        lane.laneSwing = 0.2f;
        const std::pair<PadParam, float> pads[] = {
            {padPitch, -7.0f},      {padFine, 25.0f},  {padGain, 0.5f},       {padPan, -0.25f},
            {padAttack, 10.0f},     {padHold, 100.0f}, {padDecay, 750.0f},    {padFilterCutoff, 2500.0f},
            {padFilterReso, 0.5f},  {padDrive, 0.75f}, {padDriveMix, 0.625f}, {padReverbSend, 0.375f},
            {padDelaySend, 0.125f},
        };
        for (const auto& [param, value] : pads)
            test::setPadValue (p, laneIndex, param, value);

        auto& active = lane.steps[0];
        active.active = true;
        active.velocity = 0.5f;
        active.probability = 0.75f;
        active.nudge = -0.125f;
        auto& ratchet = lane.steps[7]; // inactive, written for its ratchet
        ratchet.ratchet = 3;
        auto& offset = lane.steps[20]; // past the lane's step count
        offset.pitchOffset = -5;
        auto& locked = lane.steps[63];
        locked.pLocks[pLockFine] = 12.5f;
        locked.pLocks[pLockDecay] = 300.0f;
        locked.pLocks[pLockPan] = 0.5f; // bit not set: not written
        locked.lockMask = (1u << pLockFine) | (1u << pLockDecay);
        auto& quiet = lane.steps[30]; // only velocity, probability and nudge: not written
        quiet.velocity = 0.3f;
        quiet.probability = 0.5f;
        quiet.nudge = 0.2f;
    }
}

/** The kit without the keys that describe a lane's sound, which the reader never applies. */
juce::var withoutSoundKeys (juce::var kit)
{
    kit = kit.clone();
    for (auto& lane : *kit["lanes"].getArray())
        for (auto* key : {"isLoaded", "soundId", "title", "audioUrl", "localWavPath", "isExternalWav", "durationSec"})
            lane.getDynamicObject()->removeProperty (key);
    return kit;
}
} // namespace

TEST_F (DrumKitPreset, FreshAndFilledKitsWriteTheGoldenDocuments)
{
    const auto fresh = processor.buildKitJson ("Fresh", "Custom");
    expectGolden (text (fresh), "kit_fresh.json");

    // What the golden files say, spelled out.
    EXPECT_EQ (fresh["format"].toString(), "DezeDrumsPreset");
    EXPECT_EQ (fresh["version"].toString(), "2.3.3");
    EXPECT_TRUE (fresh["visibleLanes"].isInt());
    EXPECT_EQ ((int) fresh["visibleLanes"], 8);
    const auto& keys = fresh.getDynamicObject()->getProperties();
    EXPECT_EQ (keys.getName (0).toString(), "format");
    EXPECT_EQ (keys.getName (5).toString(), "bpm");
    EXPECT_EQ (keys.getName (keys.size() - 1).toString(), "lanes");
    ASSERT_EQ (fresh["lanes"].size(), 12);
    for (int i = 0; i < 12; ++i)
    {
        EXPECT_EQ ((int) fresh["lanes"][i]["index"], i);
        EXPECT_EQ (fresh["lanes"][i]["steps"].size(), 0) << i;
    }

    fillKit (processor);
    const auto filled = processor.buildKitJson (juce::String::fromUTF8 ("M\xc3\xbcnchen Kit"), "Techno");
    expectGolden (text (filled), "kit_filled.json");

    // Short step keys, only the steps that differ in more than velocity, probability or
    // nudge, "pLocks" only for set bits, the lane's key order ending in "steps".
    for (int laneIndex : {2, 9})
    {
        SCOPED_TRACE (laneIndex);
        const auto lane = filled["lanes"][laneIndex];
        const auto& laneKeys = lane.getDynamicObject()->getProperties();
        EXPECT_EQ (laneKeys.getName (0).toString(), "index");
        EXPECT_EQ (laneKeys.getName (laneKeys.size() - 1).toString(), "steps");
        const auto steps = lane["steps"];
        ASSERT_EQ (steps.size(), 4);
        const int indices[] = {0, 7, 20, 63};
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ ((int) steps[k]["i"], indices[k]);
        EXPECT_EQ (steps[0].getDynamicObject()->getProperties().size(), 7);
        EXPECT_FALSE (steps[0].hasProperty ("pLocks"));
        const auto locks = steps[3]["pLocks"];
        ASSERT_EQ (locks.getDynamicObject()->getProperties().size(), 2);
        EXPECT_EQ (locks.getDynamicObject()->getProperties().getName (0).toString(), "fine");
        EXPECT_EQ ((double) locks["decay"], 300.0);
    }
}

TEST_F (DrumKitPreset, WhatIsWrittenReadsBackAndTheSoundKeysChangeNothing)
{
    fillKit (processor);
    const auto written = processor.buildKitJson ("Kit", "Genre");

    DezeKitsAudioProcessor other;
    other.applyKitJson (written);
    EXPECT_EQ (text (withoutSoundKeys (other.buildKitJson ("Kit", "Genre"))), text (withoutSoundKeys (written)));
    // The host parameters follow: the two processors' parameters agree.
    for (int i = 0; i < processor.getParameters().size(); ++i)
        EXPECT_NEAR (other.getParameters()[i]->getValue(), processor.getParameters()[i]->getValue(), 1e-6f) << i;

    // The lane's sound is described, not loaded: those keys alone change nothing.
    const auto before = text (other.buildKitJson ("Kit", "Genre"));
    auto soundOnly = other.buildKitJson ("Kit", "Genre");
    auto* lane = soundOnly["lanes"][4].getDynamicObject();
    lane->setProperty ("isLoaded", true);
    lane->setProperty ("soundId", "999");
    lane->setProperty ("title", "Other");
    lane->setProperty ("audioUrl", "http://127.0.0.1:9/x.wav");
    lane->setProperty ("localWavPath", "/tmp/x.wav");
    lane->setProperty ("isExternalWav", true);
    lane->setProperty ("durationSec", 3.0);
    other.applyKitJson (soundOnly);
    EXPECT_EQ (text (other.buildKitJson ("Kit", "Genre")), before);

    // A step with only velocity, probability and nudge changed is not written, so it comes
    // back as a default step.
    const auto& quiet = other.lanes[2].steps[30];
    EXPECT_EQ (quiet.velocity.load(), 0.85f);
    EXPECT_EQ (quiet.probability.load(), 1.0f);
    EXPECT_EQ (quiet.nudge.load(), 0.0f);
}

TEST_F (DrumKitPreset, AnEmptyKitResetsPunchEqAndLofiAndClearsEveryStep)
{
    fillKit (processor);
    for (auto& lane : processor.lanes)
        lane.steps[5].active = true;
    processor.applyKitJson (object ({}));

    const struct
    {
        const char* id;
        float value;
    } defaults[] = {{"punchAttack", 0.0f}, {"punchSustain", 0.0f}, {"punchMix", 1.0f},  {"busEqLow", 0.0f},
                    {"busEqMid", 0.0f},    {"busEqHigh", 0.0f},    {"lofiBits", 12.0f}, {"lofiRate", 0.0f},
                    {"lofiTone", 0.85f},   {"lofiMix", 0.5f}};
    for (const auto& d : defaults)
        EXPECT_NEAR (hostValue (d.id), d.value, 1e-5f) << d.id;
    EXPECT_EQ (processor.punchMix.load(), 1.0f);
    EXPECT_EQ (processor.lofiTone.load(), 0.85f);
    EXPECT_FALSE (processor.eqMonoSub.load());
    EXPECT_FALSE (processor.lofiEnabled.load());
    for (const auto& lane : processor.lanes)
        for (const auto& step : lane.steps)
            ASSERT_TRUE (!step.active.load() && step.ratchet.load() == 1 && step.pitchOffset.load() == 0 &&
                         step.lockMask.load() == 0u);

    // Everything else stays.
    EXPECT_NEAR (hostValue ("swing"), 0.3f, 1e-6f);
    EXPECT_NEAR (hostValue ("pad3Gain"), 0.5f, 1e-6f);
    EXPECT_EQ (processor.lanes[9].volume.load(), 0.5f);
    EXPECT_EQ (processor.reverbMode.load(), 4);

    // What is not an object changes nothing at all.
    processor.lanes[0].steps[1].active = true;
    const auto before = kitText();
    for (const auto& notAKit : {juce::var(), juce::var (3), juce::var ("{}"), parse ("[{\"lanes\": []}]")})
        processor.applyKitJson (notAKit);
    EXPECT_EQ (kitText(), before);
}

TEST_F (DrumKitPreset, LaneAndStepEntriesFollowTheReaderRules)
{
    processor.applyKitJson (parse (R"({"lanes": [
        {"volume": 0.5, "steps": [{"i": 1, "a": true}]},
        {"index": 3, "pan": -0.5, "mute": true, "steps": [{"i": 2, "a": true, "v": 0.4}]},
        {"index": 3, "pan": 0.25, "steps": [{"i": 4, "a": true}, {"i": 2, "v": 0.6}]},
        {"index": 12, "volume": 0.1}, {"index": -1, "volume": 0.1}, "lane", [1, 2],
        {"index": 5, "steps": [{"index": 5, "active": true}, {"i": 6, "index": 7, "a": true}, {"a": true},
                               {"i": 64, "a": true}, {"i": 9}, {"i": 10, "a": false, "active": true},
                               {"i": 11, "r": 9, "o": 30, "n": 0.9, "p": 0, "v": 7},
                               {"i": 12, "a": true, "pLocks": {"decay": 2, "pan": null, "fine": "x", "start": 1e300}},
                               {"i": 13, "pLocks": {"decay": null}}, {"i": 14, "pLocks": [1]}, 3]}
    ]})"));

    // No "index": lane 0. Twice lane 3: both applied in order, the later one winning for the
    // keys it carries, both adding steps.
    EXPECT_EQ (processor.lanes[0].volume.load(), 0.5f);
    EXPECT_TRUE (processor.lanes[0].steps[1].active.load());
    EXPECT_EQ (processor.lanes[3].pan.load(), 0.25f);
    EXPECT_TRUE (processor.lanes[3].mute.load());
    EXPECT_FALSE (processor.lanes[3].steps[2].active.load()); // the later entry has no "a"
    EXPECT_EQ (processor.lanes[3].steps[2].velocity.load(), 0.6f);
    EXPECT_TRUE (processor.lanes[3].steps[4].active.load());
    for (const auto& lane : processor.lanes)
        EXPECT_NE (lane.volume.load(), 0.1f);

    const auto& steps = processor.lanes[5].steps;
    const struct
    {
        int step;
        bool active;
    } activity[] = {{5, true}, {6, true}, {7, false}, {0, true}, {9, false}, {10, false}, {63, false}};
    for (const auto& a : activity)
        EXPECT_EQ (steps[(size_t) a.step].active.load(), a.active) << "step " << a.step;

    // Values stored as they are: the sequencer bounds what it plays.
    const auto& raw = steps[11];
    EXPECT_EQ (raw.ratchet.load(), 9);
    EXPECT_EQ (raw.pitchOffset.load(), 30);
    EXPECT_EQ (raw.nudge.load(), 0.9f);
    EXPECT_EQ (raw.probability.load(), 0.0f);
    EXPECT_EQ (raw.velocity.load(), 7.0f);

    // Locks: clamped, NaN-free, the mask exactly the keys read; null or not an object: none.
    const auto& locked = steps[12];
    EXPECT_EQ (locked.lockMask.load(), (1u << pLockDecay) | (1u << pLockFine) | (1u << pLockStart));
    EXPECT_EQ (locked.pLocks[pLockDecay].load(), 15.0f);
    EXPECT_EQ (locked.pLocks[pLockFine].load(), 0.0f);
    EXPECT_EQ (locked.pLocks[pLockStart].load(), 0.0f); // 1e300 is infinite as a float
    EXPECT_EQ (steps[13].lockMask.load(), 0u);
    EXPECT_EQ (steps[14].lockMask.load(), 0u);

    // Written back as stored.
    const auto written = processor.buildKitJson ("Kit", "Genre")["lanes"][5]["steps"];
    int ratchetWritten = 0;
    for (int k = 0; k < written.size(); ++k)
        ratchetWritten = (int) written[k]["i"] == 11 ? (int) written[k]["r"] : ratchetWritten;
    EXPECT_EQ (ratchetWritten, 9);
}

TEST_F (DrumKitPreset, PadLanesMoveTheirHostParametersAndTheOtherLanesNone)
{
    // Lanes 8..11 are written from and read into their own fields only.
    processor.lanes[10].volume = 0.4f;
    processor.lanes[10].reverbSend = 0.6f;
    const auto written = processor.buildKitJson ("Kit", "Genre");
    EXPECT_EQ ((double) written["lanes"][10]["volume"], (double) 0.4f);
    EXPECT_EQ ((double) written["lanes"][10]["reverbSend"], (double) 0.6f);

    const auto before = hostValues();
    processor.applyKitJson (parse (R"({"lanes": [{"index": 8, "volume": 0.2, "pitchSemitones": 5, "decayMs": 300},
                                                 {"index": 11, "pan": 1, "driveAmount": 1}]})"));
    EXPECT_EQ (hostValues(), before);
    EXPECT_EQ (processor.lanes[8].volume.load(), 0.2f);
    EXPECT_EQ (processor.lanes[11].pan.load(), 1.0f);

    // A pad lane's values go to its host parameters, clamped to the reader's ranges.
    processor.applyKitJson (parse (R"({"lanes": [{"index": 7, "volume": 9, "decayMs": 1, "filterCutoffHz": 1000}]})"));
    EXPECT_NEAR (hostValue ("pad8Gain"), 1.2f, 1e-6f);
    EXPECT_NEAR (hostValue ("pad8Decay"), 5.0f, 1e-3f);
    EXPECT_NEAR (hostValue ("pad8FilterCutoff"), 1000.0f, 0.05f);
}

TEST_F (DrumKitPreset, TheTempoOfAKitIsTakenOnlyWhileTheHostIsStopped)
{
    processor.bpm = 120.0;
    processor.hostIsPlaying = true;
    processor.applyKitJson (object ({{"bpm", 90.0}}));
    EXPECT_EQ (processor.bpm.load(), 120.0);

    processor.hostIsPlaying = false;
    const struct
    {
        juce::var bpm;
        double expected;
    } cases[] = {{90.0, 90.0}, {300.0, 260.0}, {10, 40.0}, {"100.5", 100.5}};
    for (const auto& c : cases)
    {
        processor.applyKitJson (object ({{"bpm", c.bpm}}));
        EXPECT_EQ (processor.bpm.load(), c.expected) << c.bpm.toString();
    }
}

TEST_F (DrumKitPreset, ARatchetOfNineIsStoredButPlaysFourHits)
{
    constexpr double rate = 48000.0;
    test::FakePlayHead host;
    host.bpm = 0.0;
    host.hasPpq = false;
    processor.setPlayHead (&host);
    processor.prepareToPlay (rate, 512);
    test::setMasterParameter (processor, paramReverbReturn, 0.0f);
    test::setMasterParameter (processor, paramDelayReturn, 0.0f);
    test::setMasterParameter (processor, paramMasterOutput, 1.0f);
    test::putClick (processor, 0, rate);
    test::makeLaneClean (processor, 0);

    processor.applyKitJson (parse (R"({"bpm": 120, "lanes": [{"index": 0, "steps": [{"i": 0, "a": true, "r": 9}]}]})"));
    processor.syncToHost = false;
    processor.seqPlaying = true;

    // One step at 120 BPM lasts 6000 samples: count the clicks heard in it.
    juce::MidiBuffer midi;
    int clicks = 0, quietRun = 1000;
    for (int start = 0; start < 6000; start += 500)
    {
        juce::AudioBuffer<float> block (processor.getTotalNumOutputChannels(), 500);
        processor.processBlock (block, midi);
        for (int i = 0; i < 500; ++i)
        {
            const bool loud = std::abs (block.getSample (0, i)) > 0.05f;
            clicks += loud && quietRun >= 100 ? 1 : 0;
            quietRun = loud ? 0 : quietRun + 1;
        }
    }
    EXPECT_EQ (clicks, 4);
    EXPECT_EQ (processor.lanes[0].steps[0].ratchet.load(), 9);
}
