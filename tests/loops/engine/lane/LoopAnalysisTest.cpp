#include "loops/engine/lane/LoopAnalysis.h"

#include <gtest/gtest.h>

#include <cmath>

namespace deze::loops
{
namespace
{
constexpr double kRate = 44100.0;

// A steady stereo tone of `seconds`, then `tailSeconds` of the same tone at `tailLevel`
// relative level decaying linearly to silence (or held when `decay` is false).
juce::AudioBuffer<float> loopWithTail (double seconds, double tailSeconds, float tailLevel, bool decay)
{
    const int body = (int) std::round (seconds * kRate);
    const int tail = (int) std::round (tailSeconds * kRate);
    juce::AudioBuffer<float> buffer (2, body + tail);
    for (int i = 0; i < body + tail; ++i)
    {
        float level = 0.5f;
        if (i >= body)
            level *= tailLevel * (decay ? 1.0f - (float) (i - body) / (float) tail : 1.0f);
        const auto x = level * (float) std::sin (2.0 * 3.141592653589793 * 220.0 * i / kRate);
        buffer.setSample (0, i, x);
        buffer.setSample (1, i, x);
    }
    return buffer;
}

struct Result
{
    double taggedBpm, bpm, loopLength, loopBeats, taggedBeats;
};

Result analyse (const juce::AudioBuffer<float>& buffer, const juce::String& name, double hint = 0.0, bool isLoop = true,
                bool forceNoTempo = false)
{
    Result r{};
    analyseLoopLength (buffer, kRate, hint, name, 120.0, isLoop, forceNoTempo, r.taggedBpm, r.bpm, r.loopLength,
                       r.loopBeats, r.taggedBeats);
    return r;
}
} // namespace

TEST (LoopAnalysis, DecayingTailIsLeftOutLoudTailRetimesTheLoop)
{
    // 8 beats at 120 BPM followed by 0.25 s of reverb-like decay.
    const auto decaying = analyse (loopWithTail (4.0, 0.25, 0.3f, true), "Pad 120bpm");
    EXPECT_DOUBLE_EQ (decaying.bpm, 120.0);
    EXPECT_DOUBLE_EQ (decaying.loopLength, 176400.0);
    EXPECT_DOUBLE_EQ (decaying.loopBeats, 8.0);
    EXPECT_DOUBLE_EQ (decaying.taggedBpm, 120.0);
    EXPECT_NEAR (decaying.taggedBeats, 120.0 * 4.25 / 60.0, 1e-9);

    // The same length with a tail as loud as the body: the whole file is the loop.
    const auto loud = analyse (loopWithTail (4.0, 0.25, 1.0f, false), "Pad 120bpm");
    EXPECT_NEAR (loud.bpm, 8.0 * 60.0 / 4.25, 1e-9);
    EXPECT_DOUBLE_EQ (loud.loopLength, 187425.0);
    EXPECT_DOUBLE_EQ (loud.loopBeats, 8.0);
}

TEST (LoopAnalysis, LengthFarFromWholeBeatsKeepsTheGuessedTempo)
{
    // 4.4 s at 120 BPM is 8.8 beats: snapped to 8, 10 % off, and the tail is loud.
    const auto r = analyse (loopWithTail (4.0, 0.4, 1.0f, false), "Loop 120bpm");
    EXPECT_DOUBLE_EQ (r.bpm, 120.0);
    EXPECT_DOUBLE_EQ (r.loopLength, 176400.0);
}

TEST (LoopAnalysis, ShortForcedAndOneShotSoundsGetNoLoopTempo)
{
    const auto shortSound = analyse (loopWithTail (0.5, 0.0, 0.0f, false), "Hit 120bpm", 120.0);
    EXPECT_EQ (shortSound.taggedBpm, 0.0);
    EXPECT_EQ (shortSound.bpm, 0.0);
    EXPECT_EQ (shortSound.taggedBeats, 4.0);
    EXPECT_DOUBLE_EQ (shortSound.loopLength, 22050.0);

    const auto forced = analyse (loopWithTail (2.0, 0.0, 0.0f, false), "Loop 120bpm", 0.0, true, true);
    EXPECT_EQ (forced.bpm, 0.0);
    EXPECT_EQ (forced.taggedBpm, 0.0);

    // Not a loop: the guess is kept as it is, the length stays the whole file.
    const auto oneShot = analyse (loopWithTail (2.1, 0.0, 0.0f, false), "Stab_128", 0.0, false);
    EXPECT_EQ (oneShot.bpm, 128.0);
    EXPECT_DOUBLE_EQ (oneShot.loopLength, 92610.0);
    EXPECT_EQ (oneShot.loopBeats, 4.0);

    // An empty buffer and a silly rate measure nothing.
    juce::AudioBuffer<float> empty;
    Result r{};
    analyseLoopLength (empty, 0.0, 0.0, "Loop 120bpm", 120.0, true, false, r.taggedBpm, r.bpm, r.loopLength,
                       r.loopBeats, r.taggedBeats);
    EXPECT_EQ (r.bpm, 0.0);
    EXPECT_EQ (r.loopLength, 0.0);
}

TEST (EncoderDelayTrim, DropsUpTo576LeadingSamplesAndCutsToWholeBeats)
{
    // Two bars at 120 BPM with 1105 samples of encoder delay and padding.
    auto buffer = loopWithTail (4.0, 1105.0 / kRate, 1.0f, false);
    buffer.setSample (0, 576, 0.75f); // marks the first sample that must survive
    ASSERT_TRUE (trimEncoderDelay (buffer, kRate, 120.0));
    EXPECT_EQ (buffer.getNumSamples(), 176400);
    EXPECT_EQ (buffer.getSample (0, 0), 0.75f);

    // More than 80 ms over: not an encoder delay.
    auto longer = loopWithTail (4.0, 4000.0 / kRate, 1.0f, false);
    EXPECT_FALSE (trimEncoderDelay (longer, kRate, 120.0));
    EXPECT_EQ (longer.getNumSamples(), 180400);

    // Shorter than the beats, no tempo, or too few samples: untouched.
    auto exact = loopWithTail (4.0, 0.0, 0.0f, false);
    EXPECT_FALSE (trimEncoderDelay (exact, kRate, 120.0));
    EXPECT_FALSE (trimEncoderDelay (buffer, kRate, 0.0));

    // An excess below 576 samples is dropped whole.
    auto small = loopWithTail (4.0, 100.0 / kRate, 1.0f, false);
    ASSERT_TRUE (trimEncoderDelay (small, kRate, 120.0));
    EXPECT_EQ (small.getNumSamples(), 176400);
}

TEST (EncoderDelayTrim, UsesNarrowerBandsThanTheAnalysis)
{
    // 18 beats at 120 BPM: the analysis snaps 18 beats to 16, the trim keeps 18 (its 16-beat
    // band ends at 18.0), so an MP3 of 18 beats plus its delay is cut to 18 beats.
    auto buffer = loopWithTail (9.0, 1105.0 / kRate, 1.0f, false);
    ASSERT_TRUE (trimEncoderDelay (buffer, kRate, 120.0));
    EXPECT_EQ (buffer.getNumSamples(), 396900);

    const auto analysed = analyse (loopWithTail (9.0, 0.0, 0.0f, false), "Loop 120bpm");
    EXPECT_EQ (analysed.loopBeats, 16.0);

    // 36.5 beats: the analysis snaps to 32, the trim rounds to 37 and finds the file short.
    auto longLoop = loopWithTail (18.25, 0.0, 0.0f, false);
    EXPECT_FALSE (trimEncoderDelay (longLoop, kRate, 120.0));
}
} // namespace deze::loops
