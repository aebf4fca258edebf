// Kit edits from the page: lane keys with their clamps and host mirroring, the trim rule,
// steps and parameter locks, whole patterns, master and transport keys, loudness modes and
// local paths.

#include "drums/engine/KitSettings.h"
#include "tests/drums/plugin/DrumTestSupport.h"

#include <cmath>
#include <functional>
#include <iterator>

using namespace deze::drums;
using deze::test::drums::object;

namespace
{
// Every test starts from a new processor, calls the edit methods directly and reads the lanes and
// parameters back. No audio block is rendered.
struct DrumEditsTest : deze::test::drums::DrumProcessorFixture
{
    DezeKitsAudioProcessor processor;

    // Takes the host's 0..1 values in parameter order. Equal lists before and after an edit show
    // that no host parameter moved.
    std::vector<float> allParameterValues()
    {
        std::vector<float> values;
        for (auto* p : processor.getParameters())
            values.push_back (p->getValue());
        return values;
    }
};

// Counts what the host hears of one parameter.
struct HostEvents : juce::AudioProcessorParameter::Listener
{
    // Kept apart so that a test can tell a bare change from one framed by a gesture.
    int changes = 0, begins = 0, ends = 0;
    // The parameter index is ignored, so a listener should be attached to one parameter at a time.
    void parameterValueChanged (int, float) override { ++changes; }
    void parameterGestureChanged (int, bool starting) override { ++(starting ? begins : ends); }
};
} // namespace

TEST_F (DrumEditsTest, TrimKeysKeepTheEndPastTheStart)
{
    // The gap between start and end is at least 0.015, and the side that was edited gives way: an
    // end of 0.1 with the start at 0.2 becomes 0.215, and a start of 0.5 with the end at 0.4
    // becomes 0.385. When both are given and cross, the end stays and the start moves.
    const struct
    {
        const char* name;
        float start, end;
        juce::var edit;
        // The Norm keys have clamps of their own, a start of at most 0.96 and an end of at least
        // 0.02, and these come before the gap rule. A start of 0.99 is first cut to 0.96 and then,
        // with the end at 0.5, to 0.485.
        float expectedStart, expectedEnd;
    } cases[] = {
        {"end before start", 0.2f, 0.9f, object ({{"sampleEnd", 0.1}}), 0.2f, 0.215f},
        {"start past end", 0.1f, 0.4f, object ({{"sampleStart", 0.5}}), 0.385f, 0.4f},
        {"start norm clamped", 0.0f, 1.0f, object ({{"sampleStartNorm", 0.99}}), 0.96f, 1.0f},
        {"start norm, then end rule", 0.0f, 0.5f, object ({{"sampleStartNorm", 0.99}}), 0.485f, 0.5f},
        {"plain key wins", 0.0f, 1.0f, object ({{"sampleStart", 0.3}, {"sampleStartNorm", 0.6}}), 0.3f, 1.0f},
        {"end norm clamped", 0.0f, 1.0f, object ({{"sampleEndNorm", 0.0}}), 0.0f, 0.02f},
        {"both given, crossing", 0.0f, 1.0f, object ({{"sampleStart", 0.9}, {"sampleEnd", 0.5}}), 0.485f, 0.5f},
        {"no trim key", 0.3f, 0.6f, object ({{"mute", true}}), 0.3f, 0.6f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto& lane = processor.lanes[2];
        // Written straight to the fields, so each case starts from its own trim without a rule
        // being applied first.
        lane.sampleStart = c.start;
        lane.sampleEnd = c.end;
        processor.applyLaneParams (2, c.edit, false);
        EXPECT_NEAR (lane.sampleStart, c.expectedStart, 1e-6f);
        EXPECT_NEAR (lane.sampleEnd, c.expectedEnd, 1e-6f);
    }
}

TEST_F (DrumEditsTest, LaneKeysAreClampedAndPadValuesMirrored)
{
    // Lanes count from 0 and the parameter names from 1, so lane 3 is "pad4Gain".
    auto* gain = processor.parameterTree.getParameter ("pad4Gain");
    HostEvents events;
    gain->addListener (&events);
    processor.applyLaneParams (3, object ({{"volume", 2}}), false);
    EXPECT_FLOAT_EQ (processor.lanes[3].volume, 1.2f);
    EXPECT_NEAR (processor.parameterTree.getRawParameterValue ("pad4Gain")->load(), 1.2f, 1e-5f);
    // One begin, one change and one end: the host sees the edit as a single complete gesture,
    // which it can record as automation.
    EXPECT_EQ (events.begins, 1);
    EXPECT_EQ (events.changes, 1);
    EXPECT_EQ (events.ends, 1);
    // The parameter outlives the local listener, so the listener has to be taken off before it
    // goes out of scope.
    gain->removeListener (&events);

    // Lanes 8..11 have no host parameters: only the field moves.
    const auto before = allParameterValues();
    processor.applyLaneParams (9, object ({{"volume", 2}, {"pitchSemitones", 30}, {"decayMs", 1}}), false);
    // The clamps hold without a host parameter too: 30 semitones become 24 and a decay of 1
    // becomes 5.
    EXPECT_FLOAT_EQ (processor.lanes[9].volume, 1.2f);
    EXPECT_FLOAT_EQ (processor.lanes[9].pitchSemitones, 24.0f);
    EXPECT_FLOAT_EQ (processor.lanes[9].decayMs, 5.0f);
    EXPECT_EQ (allParameterValues(), before);

    auto& lane = processor.lanes[0];
    processor.applyLaneParams (0, object ({{"stepCount", 0}}), false);
    // The length is held to 1..16, although a lane stores 64 steps.
    EXPECT_EQ (lane.stepCount.load(), 1);
    processor.applyLaneParams (0, object ({{"stepCount", 64}}), false);
    EXPECT_EQ (lane.stepCount.load(), 16);

    // One object carries many keys, most of them out of range, so a bad value in one must not stop
    // the others. Modes clamp to their nearest valid index and are not rejected: filterMode 7
    // becomes 2 and driveMode -1 becomes 0.
    processor.applyLaneParams (0,
                               object ({{"role", "808"},
                                        {"locked", true},
                                        {"triggerMidiNote", 200},
                                        {"rootMidiNote", -3},
                                        {"outputBus", 13},
                                        {"filterMode", 7},
                                        {"driveMode", -1},
                                        {"modTarget", 9},
                                        {"modShape", 5},
                                        {"modRateHz", 0},
                                        {"modDepth", -3},
                                        {"laneSwing", 3.5},
                                        {"filterCutoffHz", "900"},
                                        {"pan", juce::var (std::nan (""))}}),
                               false);
    EXPECT_EQ (lane.getRole(), "808");
    EXPECT_TRUE (lane.locked);
    EXPECT_EQ (lane.triggerMidiNote.load(), 127);
    EXPECT_EQ (lane.rootMidiNote.load(), 0);
    // 12 is the bus of the last lane, since 0 is "Master".
    EXPECT_EQ (lane.outputBus.load(), 12);
    EXPECT_EQ (lane.filterMode.load(), 2);
    EXPECT_EQ (lane.driveMode.load(), 0);
    EXPECT_EQ (lane.modTarget.load(), 3);
    EXPECT_EQ (lane.modShape.load(), 4);
    EXPECT_FLOAT_EQ (lane.modRateHz, 0.05f);
    EXPECT_FLOAT_EQ (lane.modDepth, -1.0f);
    EXPECT_FLOAT_EQ (lane.laneSwing, 3.5f); // stored as given
    // Given as the text "900": a numeric string is accepted and reaches the host parameter as
    // well.
    EXPECT_FLOAT_EQ (lane.filterCutoffHz, 900.0f);
    EXPECT_NEAR (processor.parameterTree.getRawParameterValue ("pad1FilterCutoff")->load(), 900.0f, 0.01f);
    // NaN compares false with both limits, so a plain clamp would let it through and it has to be
    // caught separately.
    EXPECT_FLOAT_EQ (lane.pan, 0.0f);

    // Not an object, or a lane out of range: nothing.
    processor.applyLaneParams (0, juce::var (5), false);
    processor.applyLaneParams (12, object ({{"volume", 0.1}}), false);
    // Lane 12 is one past the last. Lane 11 is read to show that the index was dropped and not
    // clamped to it; 0.85 is the volume it started with.
    EXPECT_FLOAT_EQ (processor.lanes[11].volume, 0.85f);
}

TEST_F (DrumEditsTest, StepsLocksAndPatterns)
{
    auto& lane = processor.lanes[0];
    // Each value lies outside its range: velocity 3 becomes 1, ratchet 0 becomes 1, probability 0
    // becomes 0.05, a pitch of 40 becomes 12 and a nudge of -1 becomes -0.25.
    processor.applyStepJson (0, 5,
                             object ({{"active", true},
                                      {"velocity", 3},
                                      {"ratchet", 0},
                                      {"probability", 0},
                                      {"pitchOffset", 40},
                                      {"nudge", -1},
                                      {"pLocks", object ({{"pan", -0.5}})}}));
    const auto& step = lane.steps[5];
    EXPECT_TRUE (step.active);
    EXPECT_FLOAT_EQ (step.velocity, 1.0f);
    EXPECT_EQ (step.ratchet.load(), 1);
    EXPECT_FLOAT_EQ (step.probability, 0.05f);
    EXPECT_EQ (step.pitchOffset.load(), 12);
    EXPECT_FLOAT_EQ (step.nudge, -0.25f);
    // Bit n of the mask says that pLocks[n] is in force. "pan" is lock 2, so the mask is 4.
    EXPECT_EQ (step.lockMask.load(), 1u << 2);
    // Step 64 and lane 12 are each one past the end, and both edits are ignored.
    processor.applyStepJson (0, 64, object ({{"active", false}}));
    processor.applyStepJson (12, 5, object ({{"active", false}}));
    EXPECT_TRUE (step.active);

    // Lock, unlock, clear.
    processor.setStepPLock (0, 0, 9, true, 900.0f);
    // Lock values are clamped as well: 900 is stored as 500 for lock 9.
    EXPECT_FLOAT_EQ (lane.steps[0].pLocks[9], 500.0f);
    EXPECT_EQ (lane.steps[0].lockMask.load(), 1u << 9);
    // Unlocking clears only the bit. The value passed along is not stored, so the 500 remains
    // without effect.
    processor.setStepPLock (0, 0, 9, false, 0.0f);
    EXPECT_FLOAT_EQ (lane.steps[0].pLocks[9], 500.0f);
    EXPECT_EQ (lane.steps[0].lockMask.load(), 0u);

    processor.setStepPLock (0, 0, 9, true, 100.0f);
    processor.setStepPLock (0, 1, 2, true, 0.5f);
    // Index 12 names no lock, so both masks stay as they are.
    processor.clearLanePLock (0, 12);
    EXPECT_EQ (lane.steps[0].lockMask.load(), 1u << 9);
    EXPECT_EQ (lane.steps[1].lockMask.load(), 1u << 2);
    // A single index clears that bit and leaves its stored value, here 100. The -1 below clears
    // every lock of the lane and also sets the values back to 0.
    processor.clearLanePLock (0, 9);
    EXPECT_EQ (lane.steps[0].lockMask.load(), 0u);
    EXPECT_FLOAT_EQ (lane.steps[0].pLocks[9], 100.0f);
    EXPECT_EQ (lane.steps[1].lockMask.load(), 1u << 2);
    processor.clearLanePLock (0, -1);
    EXPECT_EQ (lane.steps[1].lockMask.load(), 0u);
    EXPECT_FLOAT_EQ (lane.steps[1].pLocks[2], 0.0f);

    // A pattern of three objects: steps 0..2 take them (locks cleared unless given), the rest
    // go off with their other values kept.
    for (int s = 0; s < 64; ++s)
    {
        // Every step starts active, with a velocity and a lock that differ from the defaults, so
        // what the pattern keeps, clears or switches off can be told apart.
        lane.steps[(size_t) s].active = true;
        lane.steps[(size_t) s].velocity = 0.3f;
        processor.setStepPLock (0, s, 11, true, 100.0f);
    }
    // The first object gives no velocity, so 0.3 stays. The second replaces the velocity and sets
    // lock 1, "fine". The empty third changes neither the active flag nor the values, yet still
    // loses its lock.
    juce::Array<juce::var> pattern{object ({{"active", false}}),
                                   object ({{"velocity", 0.6}, {"pLocks", object ({{"fine", 10}})}}), object ({})};
    processor.setLaneSteps (0, pattern);
    EXPECT_FALSE (lane.steps[0].active);
    EXPECT_FLOAT_EQ (lane.steps[0].velocity, 0.3f);
    EXPECT_EQ (lane.steps[0].lockMask.load(), 0u);
    EXPECT_TRUE (lane.steps[1].active);
    EXPECT_FLOAT_EQ (lane.steps[1].velocity, 0.6f);
    EXPECT_EQ (lane.steps[1].lockMask.load(), 1u << 1);
    EXPECT_TRUE (lane.steps[2].active);
    EXPECT_EQ (lane.steps[2].lockMask.load(), 0u);
    for (int s = 3; s < 64; ++s)
    {
        EXPECT_FALSE (lane.steps[(size_t) s].active) << s;
        EXPECT_FLOAT_EQ (lane.steps[(size_t) s].velocity, 0.3f) << s;
        EXPECT_EQ (lane.steps[(size_t) s].lockMask.load(), 0u) << s;
    }
    // Anything but an array is ignored. Taken as a pattern without steps it would have switched
    // step 1 off.
    processor.setLaneSteps (0, object ({})); // not an array
    EXPECT_TRUE (lane.steps[1].active);

    // The very last step of the last lane is changed, so a clear that stops early is noticed.
    processor.lanes[11].steps[63].active = true;
    processor.lanes[11].steps[63].ratchet = 3;
    processor.clearAllSteps();
    for (const auto& l : processor.lanes)
        for (const auto& st : l.steps)
        {
            EXPECT_FALSE (st.active);
            // Clearing restores the starting values, not zeros: one hit per step and a velocity of
            // 0.85.
            EXPECT_EQ (st.ratchet.load(), 1);
            EXPECT_FLOAT_EQ (st.velocity, 0.85f);
            EXPECT_EQ (st.lockMask.load(), 0u);
        }
}

TEST_F (DrumEditsTest, MasterKeysTempoAndLoudnessModes)
{
    processor.applyMasterParams (object ({{"masterVolume", 3},
                                          {"globalSwing", 0.9},
                                          {"patternBars", 9},
                                          {"reverbMode", 8},
                                          {"delayDivision", -2},
                                          {"eqLowDb", -20},
                                          {"lofiBits", 1},
                                          {"visualLatencyMs", 400},
                                          {"eqMonoSub", true},
                                          {"syncToHost", false}}),
                                 false);
    EXPECT_FLOAT_EQ (processor.masterVolume, 1.2f);
    // The clamped value is mirrored, not the 3 that was sent. The keys and the host parameters
    // have different names: masterVolume is "masterOutput", globalSwing is "swing" and eqLowDb is
    // "busEqLow".
    EXPECT_NEAR (processor.parameterTree.getRawParameterValue ("masterOutput")->load(), 1.2f, 1e-5f);
    EXPECT_FLOAT_EQ (processor.globalSwing, 0.65f);
    EXPECT_NEAR (processor.parameterTree.getRawParameterValue ("swing")->load(), 0.65f, 1e-5f);
    // Whole-number settings clamp in the same way: 9 bars become 4, reverb mode 8 becomes 5 and
    // delay division -2 becomes 0.
    EXPECT_EQ (processor.patternBars.load(), 4);
    EXPECT_EQ (processor.reverbMode.load(), 5);
    EXPECT_EQ (processor.delayDivision.load(), 0);
    EXPECT_FLOAT_EQ (processor.eqLowDb, -12.0f);
    EXPECT_NEAR (processor.parameterTree.getRawParameterValue ("busEqLow")->load(), -12.0f, 1e-4f);
    EXPECT_FLOAT_EQ (processor.lofiBits, 4.0f);
    EXPECT_EQ (processor.visualLatencyMs.load(), 250);
    EXPECT_TRUE (processor.eqMonoSub);
    EXPECT_FALSE (processor.syncToHost);

    // The tempo follows the page only while the host is stopped.
    processor.hostIsPlaying = true;
    processor.applyMasterParams (object ({{"bpm", 300}}), false);
    // Still the starting tempo: the refused 300 is neither clamped in nor kept for later. Once the
    // host has stopped, the same edit gives 260, and 10 gives 40.
    EXPECT_DOUBLE_EQ (processor.bpm, 120.0);
    processor.hostIsPlaying = false;
    processor.applyMasterParams (object ({{"bpm", 300}}), false);
    EXPECT_DOUBLE_EQ (processor.bpm, 260.0);
    processor.applyMasterParams (object ({{"bpm", 10}}), false);
    EXPECT_DOUBLE_EQ (processor.bpm, 40.0);

    // A loudness mode recomputes every lane's gain.
    for (auto& lane : processor.lanes)
        lane.loudnessLufs = -20.0f;
    // The text "-18" selects mode 2. Every lane was set to -20 above, so each needs +2 dB, a gain
    // of about 1.259, without its sound being loaded again.
    processor.applyMasterParams (object ({{"luftsMode", "-18"}}), false);
    EXPECT_EQ (processor.luftsMode.load(), 2);
    for (const auto& lane : processor.lanes)
        EXPECT_NEAR (lane.loudnessGain, std::pow (10.0f, 2.0f / 20.0f), 1e-5f);
    processor.applyMasterParams (object ({{"luftsMode", "off"}}), false);
    EXPECT_EQ (processor.luftsMode.load(), 0);
    for (const auto& lane : processor.lanes)
        EXPECT_FLOAT_EQ (lane.loudnessGain, 1.0f);

    // A preset flag in the object: a parameter already at the value is not touched.
    auto* output = processor.parameterTree.getParameter ("masterOutput");
    HostEvents events;
    output->addListener (&events);
    // masterVolume already stands at 1.2 from the first edit of this test, so this call depends on
    // that one.
    processor.applyMasterParams (object ({{"masterVolume", 1.2}, {"_fromPreset", true}}), false);
    // The counters only go up, so a sum of 0 means that each of them is 0.
    EXPECT_EQ (events.changes + events.begins + events.ends, 0);
    processor.applyMasterParams (object ({{"masterVolume", 0.5}, {"_fromPreset", true}}), false);
    EXPECT_EQ (events.changes, 1);
    EXPECT_EQ (events.begins, 1); // the bridge frames its own change in a gesture
    output->removeListener (&events);
}

TEST_F (DrumEditsTest, LocalWavPathsMatchSoundIdsExactly)
{
    // "42" is a prefix of "420", so a partial match would overwrite lane 2. Lane 5 has the same id
    // but no path yet, which shows that every matching lane is filled, with or without an old
    // path.
    processor.lanes[1].setSoundTexts ({"42", "a", "", "/old/a.wav", ""});
    processor.lanes[2].setSoundTexts ({"420", "b", "", "/old/b.wav", ""});
    processor.lanes[5].setSoundTexts ({"42", "c", "", "", ""});
    processor.setLaneLocalWavPath ("42", "/new/42.wav");
    EXPECT_EQ (processor.lanes[1].getTexts().localWavPath, "/new/42.wav");
    EXPECT_EQ (processor.lanes[5].getTexts().localWavPath, "/new/42.wav");
    EXPECT_EQ (processor.lanes[2].getTexts().localWavPath, "/old/b.wav");
    // An empty path must not wipe the stored one, and an empty id must not match lanes that have
    // no sound.
    processor.setLaneLocalWavPath ("42", "");
    processor.setLaneLocalWavPath ("", "/x.wav");
    EXPECT_EQ (processor.lanes[1].getTexts().localWavPath, "/new/42.wav");
    // Lane 0 was given no sound, so it is where a match on the empty id would have left "/x.wav".
    EXPECT_EQ (processor.lanes[0].getTexts().localWavPath, "");
}

// Every engine setting the page builds a control from is held by the processor to its row's
// range, and the lane outputs are the buses the output list names.
TEST_F (DrumEditsTest, EngineSettingsAreHeldToTheirRows)
{
    // The readers below hold references to this lane and step, so the edits in the loop have to
    // address the same lane 4 and step 5.
    auto& lane = processor.lanes[4];
    auto& step = lane.steps[5];
    using Read = std::function<double()>;
    const struct
    {
        // Held by reference, because the loop recognises the trigger note row by its address.
        const deze::EngineSetting& setting;
        char kind; // 'l' lane, 's' step, 'm' master
        Read read;
    } rows[] = {
        {sampleStartSetting, 'l', [&] { return lane.sampleStart.load(); }},
        {sampleEndSetting, 'l', [&] { return lane.sampleEnd.load(); }},
        {filterModeSetting, 'l', [&] { return lane.filterMode.load(); }},
        {driveModeSetting, 'l', [&] { return lane.driveMode.load(); }},
        {modTargetSetting, 'l', [&] { return lane.modTarget.load(); }},
        {modShapeSetting, 'l', [&] { return lane.modShape.load(); }},
        {modRateSetting, 'l', [&] { return lane.modRateHz.load(); }},
        {modDepthSetting, 'l', [&] { return lane.modDepth.load(); }},
        {outputBusSetting, 'l', [&] { return lane.outputBus.load(); }},
        {stepCountSetting, 'l', [&] { return lane.stepCount.load(); }},
        {triggerNoteSetting, 'l', [&] { return lane.triggerMidiNote.load(); }},
        {stepVelocitySetting, 's', [&] { return step.velocity.load(); }},
        {stepRatchetSetting, 's', [&] { return step.ratchet.load(); }},
        {stepProbabilitySetting, 's', [&] { return step.probability.load(); }},
        {stepPitchSetting, 's', [&] { return step.pitchOffset.load(); }},
        {stepNudgeSetting, 's', [&] { return step.nudge.load(); }},
        {delayDivisionSetting, 'm', [&] { return processor.delayDivision.load(); }},
        {masterSatModeSetting, 'm', [&] { return processor.masterSatMode.load(); }},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.setting.id);
        // A new processor holds the row's default (each lane's own note aside: 36 + lane).
        if (&row.setting != &triggerNoteSetting)
        {
            // Read before this row's first edit, so it sees the value that the processor was built
            // with.
            EXPECT_NEAR (row.read(), row.setting.defaultValue, 1.0e-6) << "new processor";
        }
        // Both extremes lie far outside any range here but still fit an int. The default comes
        // last so that the setting is put back before the next row: the trim rule ties the end to
        // the start, and a start left at its maximum would push the end away from its own clamp.
        for (const double value : {-1.0e9, 1.0e9, row.setting.defaultValue})
        {
            // The row's id is the key of the edit. If the processor did not read that key, the
            // value would stay put and miss at least one of the two limits.
            const auto edit = object ({{row.setting.id, value}});
            if (row.kind == 'l')
                processor.applyLaneParams (4, edit, false);
            else if (row.kind == 's')
                processor.applyStepJson (4, 5, edit);
            else
                processor.applyMasterParams (edit, false);
            // The expected value comes from the row's own clamp, so a range changed in only one of
            // the two places fails here.
            EXPECT_NEAR (row.read(), row.setting.clamp (value), 1.0e-6) << value;
        }
    }
    // Every row the page reads is in this table, the lane swing aside (stored as given).
    EXPECT_EQ (std::size (rows), std::size (laneSettings) - 1 + std::size (stepSettings) + std::size (masterSettings));

    // The counts have to match before the loop uses one index for both the buses and the list of
    // choices.
    ASSERT_EQ (processor.getBusCount (false), outputBusSetting.choiceCount);
    for (int bus = 0; bus < outputBusSetting.choiceCount; ++bus)
        EXPECT_EQ (processor.getBus (false, bus)->getName(), outputBusSetting.choices[bus]);
}
