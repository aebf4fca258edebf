#include "loops/engine/lane/TempoInference.h"

#include <gtest/gtest.h>

namespace deze::loops
{
TEST (TempoInference, TempoWrittenBeforeBpmOrGivenAsHint)
{
    const struct
    {
        double hint;
        const char* name;
        double expected;
    } cases[] = {
        {0.0, "Deep House 124bpm", 124.0},
        {0.0, "124 BPM", 124.0},
        {0.0, "124-bpm", 124.0},
        {0.0, "track_124bpm", 124.0},
        {0.0, "Loop 0000000124bpm", 124.0}, // leading zeros do not make the run too long
        {0.0, "Loop 1000000124bpm", 0.0},
        {0.0, "bpm124", 0.0},      // "bpm" at index 0: nothing before it
        {0.0, "Loop 300bpm", 0.0}, // outside 40..260
        {0.0, "Loop 39 bpm", 0.0},
        {0.0, "Loop bpm", 0.0},           // no digits before the marker
        {0.0, "Loop 90bpm 128bpm", 90.0}, // the first "bpm" counts
        {128.0, "Loop 90bpm", 128.0},     // a usable hint wins
        {301.0, "Loop 90bpm", 90.0},      // an unusable hint falls through to the name
        {20.0, "Loop", 0.0},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ (tempoFromHintOrName (c.hint, c.name), c.expected) << c.name << " hint " << c.hint;
}

TEST (TempoInference, GuessOrderWordsTokensAndDuration)
{
    const struct
    {
        const char* name;
        double hint, seconds;
        bool allowDuration;
        double expected;
    } cases[] = {
        {"Riser_128", 0.0, 4.0, true, 0.0},        // the word list comes before number tokens
        {"Riser 128bpm", 0.0, 4.0, true, 128.0},   // a tempo before "bpm" comes before the word list
        {"Big_SUBDROPPED_A", 0.0, 4.0, true, 0.0}, // plain substring search
        {"Kick_128_A", 0.0, 4.0, true, 128.0},
        {"Loop_90", 0.0, 4.0, true, 90.0},
        {"Loop (95) [x]", 0.0, 0.0, false, 95.0},
        {"Loop_50_140", 0.0, 0.0, false, 140.0}, // the first token in range wins
        {"Loop_1000", 0.0, 0.0, false, 0.0},     // 4 digits
        {"Loop_9", 0.0, 0.0, false, 0.0},        // 1 digit
        {"Loop_1000", 7.0, 0.0, false, 7.0},     // the hint comes back unchanged
        {"Loop", 0.0, 4.0, true, 120.0},         // 60 (4 beats), 120 (8), 240 (out of range): 120
        {"Loop", 0.0, 0.79, true, 0.0},          // too short to guess from the length
        {"Loop", 0.0, 4.0, false, 0.0},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ (guessBpmFromName (c.hint, c.name, c.seconds, 120.0, c.allowDuration), c.expected) << c.name;
}

TEST (TempoInference, DurationGuessFollowsReferenceAndPrefersSlowerOnTie)
{
    // 3.0 s: 80 (4 beats) and 160 (8 beats) are the candidates.
    EXPECT_NEAR (guessBpmFromName (0.0, "Loop", 3.0, 150.0, true), 160.0, 1e-9);
    EXPECT_NEAR (guessBpmFromName (0.0, "Loop", 3.0, 90.0, true), 80.0, 1e-9);
    EXPECT_NEAR (guessBpmFromName (0.0, "Loop", 3.0, 120.0, true), 80.0, 1e-9); // 40 away from both
    // An implausible reference falls back to 120.
    EXPECT_NEAR (guessBpmFromName (0.0, "Loop", 3.0, 500.0, true), 80.0, 1e-9);
    EXPECT_NEAR (guessBpmFromName (0.0, "Loop", 2.9, 500.0, true), 4 * 60 / 2.9, 1e-9); // 82.8 is nearer 120 than 165.5
}
} // namespace deze::loops
