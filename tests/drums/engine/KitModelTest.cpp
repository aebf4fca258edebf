// The kit model of "Deze Drums": step locks, their clamps, the lane start values, the
// loudness modes, and the static rule that every scalar the audio thread reads is a
// lock-free atomic of 32 or 64 bits.

#include "drums/engine/KitModel.h"
#include "drums/engine/KitParameters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace deze::drums;

// Every scalar of a lane and a step is a KitValue, and every KitValue is a lock-free atomic of
// 32 or 64 bits (KitValue asserts the width and the lock freedom itself).
#define DEZE_EXPECT_KIT_VALUE(Record, field) static_assert (isKitValue<decltype (Record::field)>, #Record "::" #field)
// The list is kept by hand: a scalar added to either record is checked here only once it has a
// line of its own. A failure stops the build rather than a test run.
DEZE_EXPECT_KIT_VALUE (DrumStep, active);
DEZE_EXPECT_KIT_VALUE (DrumStep, velocity);
DEZE_EXPECT_KIT_VALUE (DrumStep, ratchet);
DEZE_EXPECT_KIT_VALUE (DrumStep, probability);
DEZE_EXPECT_KIT_VALUE (DrumStep, pitchOffset);
DEZE_EXPECT_KIT_VALUE (DrumStep, nudge);
DEZE_EXPECT_KIT_VALUE (DrumStep, lockMask);
// The macro would test the container itself, so the locks are checked through their element type.
static_assert (isKitValue<decltype (DrumStep::pLocks)::value_type>);
DEZE_EXPECT_KIT_VALUE (DrumLane, duration);
DEZE_EXPECT_KIT_VALUE (DrumLane, sampleRate);
DEZE_EXPECT_KIT_VALUE (DrumLane, isLoaded);
DEZE_EXPECT_KIT_VALUE (DrumLane, isExternalWav);
DEZE_EXPECT_KIT_VALUE (DrumLane, locked);
DEZE_EXPECT_KIT_VALUE (DrumLane, triggerMidiNote);
DEZE_EXPECT_KIT_VALUE (DrumLane, rootMidiNote);
DEZE_EXPECT_KIT_VALUE (DrumLane, pitchSemitones);
DEZE_EXPECT_KIT_VALUE (DrumLane, fineCents);
DEZE_EXPECT_KIT_VALUE (DrumLane, volume);
DEZE_EXPECT_KIT_VALUE (DrumLane, pan);
DEZE_EXPECT_KIT_VALUE (DrumLane, mute);
DEZE_EXPECT_KIT_VALUE (DrumLane, solo);
DEZE_EXPECT_KIT_VALUE (DrumLane, outputBus);
DEZE_EXPECT_KIT_VALUE (DrumLane, loudnessLufs);
DEZE_EXPECT_KIT_VALUE (DrumLane, loudnessGain);
DEZE_EXPECT_KIT_VALUE (DrumLane, sampleStart);
DEZE_EXPECT_KIT_VALUE (DrumLane, sampleEnd);
DEZE_EXPECT_KIT_VALUE (DrumLane, reverse);
DEZE_EXPECT_KIT_VALUE (DrumLane, attackMs);
DEZE_EXPECT_KIT_VALUE (DrumLane, holdMs);
DEZE_EXPECT_KIT_VALUE (DrumLane, decayMs);
DEZE_EXPECT_KIT_VALUE (DrumLane, filterEnabled);
DEZE_EXPECT_KIT_VALUE (DrumLane, filterMode);
DEZE_EXPECT_KIT_VALUE (DrumLane, filterCutoffHz);
DEZE_EXPECT_KIT_VALUE (DrumLane, filterResonance);
DEZE_EXPECT_KIT_VALUE (DrumLane, driveMode);
DEZE_EXPECT_KIT_VALUE (DrumLane, driveAmount);
DEZE_EXPECT_KIT_VALUE (DrumLane, driveMix);
DEZE_EXPECT_KIT_VALUE (DrumLane, modTarget);
DEZE_EXPECT_KIT_VALUE (DrumLane, modShape);
DEZE_EXPECT_KIT_VALUE (DrumLane, modRateHz);
DEZE_EXPECT_KIT_VALUE (DrumLane, modDepth);
DEZE_EXPECT_KIT_VALUE (DrumLane, reverbSend);
DEZE_EXPECT_KIT_VALUE (DrumLane, delaySend);
DEZE_EXPECT_KIT_VALUE (DrumLane, stepCount);
DEZE_EXPECT_KIT_VALUE (DrumLane, laneSwing);
DEZE_EXPECT_KIT_VALUE (DrumLane, nextVoice);
DEZE_EXPECT_KIT_VALUE (DrumLane, triggerCount);
DEZE_EXPECT_KIT_VALUE (DrumLane, lastVelocity);
// A bool is widened to 4 bytes, so flags meet the same 32-bit rule as the floats.
static_assert (sizeof (KitValue<bool>) == 4 && sizeof (KitValue<float>) == 4 && sizeof (KitValue<double>) == 8);

namespace
{
juce::var object (std::initializer_list<std::pair<const char*, juce::var>> properties)
{
    // The raw pointer needs no delete: DynamicObject is reference counted, and the var returned
    // below keeps it alive until its last copy goes.
    auto* o = new juce::DynamicObject();
    for (const auto& [key, value] : properties)
        o->setProperty (key, value);
    return juce::var (o);
}
} // namespace

TEST (KitModel, ParsePLocksStoresClampedKeysAndKeepsTheOtherValues)
{
    DrumStep step;
    // Each slot gets its own value, so a slot that was overwritten, zeroed or swapped with another
    // shows up in the checks below.
    for (int i = 0; i < numPLockParams; ++i)
        step.pLocks[(size_t) i] = 0.5f + (float) i;
    // All twelve lock bits start set, so the parse has to rebuild the mask; merging new bits into
    // the old ones would leave 0xfff.
    step.lockMask = 0xfffu;

    // Pan 2 comes down to 1 in slot 2 and decay 1 goes up to 15 in slot 11. The void value and the
    // unknown key set no bit, which leaves the mask at 0x804.
    parsePLocks (step, object ({{"pan", 2}, {"decay", 1}, {"fine", juce::var()}, {"unknown", 3}}));
    EXPECT_EQ (step.lockMask.load(), (1u << 2) | (1u << 11));
    EXPECT_FLOAT_EQ (step.pLocks[2], 1.0f);
    EXPECT_FLOAT_EQ (step.pLocks[11], 15.0f);
    for (int i : {0, 1, 3, 4, 5, 6, 7, 8, 9, 10})
        EXPECT_FLOAT_EQ (step.pLocks[(size_t) i], 0.5f + (float) i) << i; // void and absent keys keep their value

    for (const auto& notAnObject :
         {juce::var(), juce::var (3), juce::var ("pan"), juce::var (juce::Array<juce::var>{1})})
    {
        // Sets bit 0 first, so that each pass has a lock to lose and the cleared mask is not just
        // left over from the pass before.
        parsePLocks (step, object ({{"pitch", 5}}));
        ASSERT_EQ (step.lockMask.load(), 1u);
        parsePLocks (step, notAnObject);
        EXPECT_EQ (step.lockMask.load(), 0u);
        // Input that is not an object zeroes the stored values too, whereas a key merely absent
        // from an object leaves its slot alone.
        for (const auto& v : step.pLocks)
            EXPECT_EQ (v.load(), 0.0f);
    }
}

TEST (KitModel, ClampPLockValueFollowsItsTable)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const struct
    {
        // Indices -1 and 12 lie just outside the lock table; their values come back unchanged.
        int index;
        float value, expected;
    } cases[] = {
        {7, 0.99f, 0.95f},   {8, 0.0f, 0.05f},    {11, nan, 15.0f},    {0, inf, 0.0f},
        {0, -30.0f, -24.0f}, {1, 150.0f, 100.0f}, {9, 900.0f, 500.0f}, {10, 2000.0f, 1000.0f},
        {5, -1.0f, 0.0f},    {12, 7.5f, 7.5f},    {-1, -7.5f, -7.5f},
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ (clampPLockValue (c.index, c.value), c.expected) << c.index << " " << c.value;
    // NaN never compares equal, even to itself, so this case cannot stand in the table above.
    EXPECT_TRUE (std::isnan (clampPLockValue (12, nan)));
}

TEST (KitModel, StepResetAndLaneStartValues)
{
    DrumStep step;
    step.active = true;
    step.velocity = 0.2f;
    step.ratchet = 3;
    step.lockMask.setBits (0x30u);
    // Clearing 0x10 out of 0x30 must leave bit 5 alone, which also gives the reset below a mask
    // that is not yet empty.
    step.lockMask.clearBits (0x10u);
    EXPECT_EQ (step.lockMask.load(), 0x20u);
    step.reset();
    EXPECT_FALSE (step.active);
    EXPECT_FLOAT_EQ (step.velocity, 0.85f);
    EXPECT_EQ (step.ratchet.load(), 1);
    EXPECT_EQ (step.lockMask.load(), 0u);

    DrumLane lane;
    EXPECT_FLOAT_EQ (lane.filterCutoffHz, 18000.0f); // a bare record, before the processor's values
    // A lane that has loaded nothing still holds a sample object, an empty one, so it can be read
    // without a null check.
    EXPECT_EQ (lane.sample->getNumSamples(), 0);
    applyLaneStartValues (lane, 9);
    EXPECT_EQ (lane.getRole(), "stab");
    EXPECT_EQ (lane.triggerMidiNote.load(), 45);
    EXPECT_FLOAT_EQ (lane.filterCutoffHz, 18500.0f);
    EXPECT_FLOAT_EQ (lane.reverbSend, 0.18f);
    EXPECT_FLOAT_EQ (lane.delaySend, 0.1f);
}

TEST (KitModel, LoudnessModesAndGains)
{
    EXPECT_EQ (loudnessModeFromSetting ("-14"), 1);
    EXPECT_EQ (loudnessModeFromSetting ("-18"), 2);
    // Only the exact texts select a mode. "-14 LUFS" gives 0, so the setting is not read as a
    // leading number.
    for (auto* other : {"off", "", "-14 LUFS", "14", "-16"})
        EXPECT_EQ (loudnessModeFromSetting (other), 0) << other;

    // The gain is 10^((target - lufs) / 20), with target -14 in mode 1 and -18 in mode 2: -20
    // needs 6 dB, so 1.995. The boost stops at 10 dB (3.162), though -40 would need 26. A loudness
    // of 2 is cut by 14 dB, not 16, and -65 is left at gain 1 instead of being raised.
    const struct
    {
        int mode;
        float lufs, gain;
    } cases[] = {
        {1, -20.0f, 1.9952623f}, {1, -40.0f, 3.1622777f}, {1, 2.0f, 0.19952623f}, {1, -65.0f, 1.0f},
        {2, -20.0f, 1.2589254f}, {2, -18.0f, 1.0f},       {0, -40.0f, 1.0f},
    };
    for (const auto& c : cases)
        EXPECT_NEAR (loudnessGainForMode (c.mode, c.lufs), c.gain, 1e-5f) << c.mode << " " << c.lufs;
    // An unmeasurable loudness must give exactly 1, since a NaN carried through the formula would
    // make the gain NaN as well.
    EXPECT_EQ (loudnessGainForMode (1, std::numeric_limits<float>::quiet_NaN()), 1.0f);
}
