/*
 * Checks how held keys become a pattern of notes, which step each mode picks from it, how many
 * beats a division lasts and what a reset clears. Keys enter and leave an ArpState through
 * `addHeldNote` and `releaseHeldNote`, and `buildPattern` turns the held list into steps in the
 * caller's arrays. `nextStepIndex` is given only a mode and a step count and moves counters kept
 * in the same object, so step choice is tested without any key held.
 */
#include "sampler/engine/Arpeggiator.h"

#include <gtest/gtest.h>

#include <vector>

namespace deze::sampler
{
namespace
{
constexpr int C4 = 60, E4 = 64, G4 = 67;

// Runs `buildPattern` on arrays of `maxArpSteps` and keeps only the first `count` entries, so the
// unused zeros never reach a comparison.
std::vector<int> pattern (const ArpState& arp, int octaves, bool sorted, std::vector<float>* velocities = nullptr)
{
    int notes[maxArpSteps] = {};
    float vels[maxArpSteps] = {};
    const int count = arp.buildPattern (octaves, sorted, notes, vels);
    if (velocities != nullptr)
        velocities->assign (vels, vels + count);
    return std::vector<int> (notes, notes + count);
}

TEST (SamplerArpeggiator, PatternsFromHeldNotes)
{
    ArpState arp;
    EXPECT_TRUE (pattern (arp, 2, true).empty());

    // Pressed out of pitch order, so that the sorted pattern and the one in press order differ.
    arp.addHeldNote (G4, 0.9f, false);
    arp.addHeldNote (C4, 0.5f, false);
    arp.addHeldNote (E4, 0.7f, false);

    std::vector<float> velocities;
    // The whole chord is played in one octave before the next begins: 60, 64, 67, then 72, 76, 79.
    EXPECT_EQ (pattern (arp, 2, true, &velocities), (std::vector<int>{C4, E4, G4, C4 + 12, E4 + 12, G4 + 12}));
    EXPECT_EQ (velocities, (std::vector<float>{0.5f, 0.7f, 0.9f, 0.5f, 0.7f, 0.9f})); // velocities follow
    EXPECT_EQ (pattern (arp, 2, false), (std::vector<int>{G4, C4, E4, G4 + 12, C4 + 12, E4 + 12}));

    // Octave counts outside 1..4 are clamped.
    EXPECT_EQ (pattern (arp, 0, true), (std::vector<int>{C4, E4, G4}));
    // 7 octaves become 4, and 3 notes times 4 give 12 steps.
    EXPECT_EQ (pattern (arp, 7, true).size(), 12u);
    EXPECT_EQ (pattern (arp, -3, true).size(), 3u);

    ArpState high;
    high.addHeldNote (120, 1.0f, false);
    // 120 + 12 is already 132, so the upper octaves stop at 127. The repeats stay in, which keeps
    // the step count at notes times octaves.
    EXPECT_EQ (pattern (high, 4, true), (std::vector<int>{120, 127, 127, 127}));

    ArpState full;
    for (int i = 0; i < maxHeldArpNotes; ++i)
        full.addHeldNote (40 + i, 0.5f, false);
    // The largest pattern: 16 held notes times 4 octaves.
    EXPECT_EQ (pattern (full, 4, true).size(), 64u);
}

TEST (SamplerArpeggiator, HeldListRules)
{
    ArpState arp;
    // Keys 40 to 56: the list is full at 55, and 56 finds no place in it.
    for (int i = 0; i < 17; ++i)
        arp.addHeldNote (40 + i, 0.5f, false);
    EXPECT_EQ (arp.heldCount, 16);
    EXPECT_TRUE (arp.keyDown[56]); // the 17th key is not added but is marked down
    EXPECT_EQ (pattern (arp, 1, false).back(), 55);

    // A repeated key only updates its velocity, in place.
    arp.addHeldNote (45, 0.95f, false);
    EXPECT_EQ (arp.heldCount, 16);
    EXPECT_EQ (arp.heldNotes[5], 45);
    EXPECT_EQ (arp.heldVelocities[5], 0.95f);

    // A release removes the note and keeps the press order of the others.
    arp.releaseHeldNote (41, false);
    // Key 41 stood at index 1, so those behind it move down by one: 42 to index 1, and 45 from 5
    // to 4 together with its velocity.
    EXPECT_EQ (arp.heldCount, 15);
    EXPECT_FALSE (arp.keyDown[41]);
    EXPECT_EQ (arp.heldNotes[0], 40);
    EXPECT_EQ (arp.heldNotes[1], 42);
    EXPECT_EQ (arp.heldNotes[4], 45);
    EXPECT_EQ (arp.heldVelocities[4], 0.95f);

    // Notes are clamped to 0..127.
    ArpState clamped;
    clamped.addHeldNote (300, 0.5f, false);
    clamped.addHeldNote (-4, 0.5f, false);
    EXPECT_EQ (pattern (clamped, 1, false), (std::vector<int>{127, 0}));
}

TEST (SamplerArpeggiator, LatchKeepsTheChordUntilTheNextFirstKey)
{
    ArpState arp;
    arp.addHeldNote (C4, 0.5f, true);
    arp.addHeldNote (E4, 0.5f, true);
    // The last argument turns latch on: the key goes up but its note stays in the list.
    arp.releaseHeldNote (C4, true);
    arp.releaseHeldNote (E4, true);
    EXPECT_EQ (pattern (arp, 1, true), (std::vector<int>{C4, E4})); // kept after all keys are up

    // The list still holds two notes at this point, so "first" has to be judged by the keys that
    // are down and not by an empty list.
    arp.addHeldNote (G4, 0.8f, true); // first key of a new chord replaces the latched one
    arp.addHeldNote (C4, 0.8f, true); // a key while another is down joins it
    EXPECT_EQ (pattern (arp, 1, false), (std::vector<int>{G4, C4}));
}

TEST (SamplerArpeggiator, StepChoicePerMode)
{
    const auto run = [] (int mode, int stepCount, int steps)
    {
        // A new state for each run, so counter, direction and seed start from their initial
        // values.
        ArpState arp;
        std::vector<int> indices;
        for (int i = 0; i < steps; ++i)
            indices.push_back (arp.nextStepIndex (mode, stepCount));
        return indices;
    };
    EXPECT_EQ (run (arpUp, 3, 5), (std::vector<int>{0, 1, 2, 0, 1}));
    EXPECT_EQ (run (arpDown, 3, 5), (std::vector<int>{2, 1, 0, 2, 1}));
    // The end steps are not played twice at the turn: 2 is followed by 1, and 0 by 1.
    EXPECT_EQ (run (arpUpDown, 3, 7), (std::vector<int>{0, 1, 2, 1, 0, 1, 2}));
    EXPECT_EQ (run (arpUpDown, 1, 3), (std::vector<int>{0, 0, 0}));
    EXPECT_EQ (run (arpAsPlayed, 2, 4), (std::vector<int>{0, 1, 0, 1}));
    // -1 means the whole chord at once instead of one step.
    EXPECT_EQ (run (arpChord, 3, 2), (std::vector<int>{-1, -1}));

    // Random: xorshift from the start seed; modes above chord behave the same.
    std::uint32_t s = 0x12345678u;
    std::vector<int> expected;
    for (int i = 0; i < 6; ++i)
    {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        // The remainder is taken while the value is unsigned; cast first, a large value could give
        // a negative index.
        expected.push_back ((int) (s % 5u));
    }
    EXPECT_EQ (run (arpRandom, 5, 6), expected);
    EXPECT_EQ (run (9, 5, 6), expected);

    // A pattern that shrank under the counter is still indexed inside it.
    ArpState arp;
    // Five calls over 6 steps give 0 to 4, so 5 would be next. With only 3 steps left that lies
    // outside, and the answer is 2, the last valid index.
    for (int i = 0; i < 5; ++i)
        arp.nextStepIndex (arpUpDown, 6);
    EXPECT_EQ (arp.nextStepIndex (arpUpDown, 3), 2);
}

TEST (SamplerArpeggiator, DivisionsAndReset)
{
    struct Case
    {
        int division;
        double beats;
    };
    // The last two divisions, 9 and -1, are outside the table and give 0.25, the same as division
    // 4.
    const Case cases[] = {{0, 1.0},       {1, 0.5},   {2, 0.75},       {3, 1.0 / 3.0}, {4, 0.25}, {5, 0.375},
                          {6, 1.0 / 6.0}, {7, 0.125}, {8, 1.0 / 12.0}, {9, 0.25},      {-1, 0.25}};
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ (arpDivisionToBeats (c.division), c.beats) << c.division;

    ArpState arp;
    arp.addHeldNote (C4, 0.5f, false);
    arp.nextStepIndex (arpUpDown, 3);
    arp.nextStepIndex (arpUpDown, 3);
    arp.nextStepIndex (arpRandom, 3);
    // Taken after a random step has moved the seed on, so a reset that went back to the start seed
    // would be noticed.
    const auto seed = arp.randomSeed;
    // These values all differ from what is expected after the reset, so a field that was not
    // written shows up.
    arp.gateSamples = 777;
    arp.soundingCount = 1;
    arp.soundingNotes[0] = 72;
    arp.clockBeats = 3.5;
    arp.lastHostPpq = 12.0;
    arp.cachedDivision = 4;
    arp.lastStepIndex = 9;

    arp.reset();
    EXPECT_EQ (arp.heldCount, 0);
    EXPECT_FALSE (arp.keyDown[C4]);
    EXPECT_EQ (arp.stepCounter, 0);
    EXPECT_EQ (arp.upDownDirection, 1);
    EXPECT_EQ (arp.soundingCount, 0);
    EXPECT_EQ (arp.clockBeats, 0.0);
    EXPECT_EQ (arp.lastHostPpq, -1.0);
    EXPECT_EQ (arp.cachedDivision, -1);
    EXPECT_EQ (arp.lastStepIndex, -1);
    // Left as they were: stored values, the gate length and the random seed.
    EXPECT_EQ (arp.heldNotes[0], C4);
    EXPECT_EQ (arp.soundingNotes[0], 72);
    EXPECT_EQ (arp.gateSamples, 777);
    EXPECT_EQ (arp.randomSeed, seed);
}
} // namespace
} // namespace deze::sampler
