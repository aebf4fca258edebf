/*
 * Checks the sampler's per-voice signal code against formulas, hand-worked numbers and a
 * sample-by-sample reference, from scale and fade curves through the sinc table and playhead to
 * envelopes and filters. Many cases set public fields by hand, run the code one sample at a time
 * and compare both output and state. playOneShot turns a playhead into a buffer whose length and
 * pitch can be measured; filteredAmplitude and prototypeMagnitude give the measured and the
 * expected gain of a filter. Envelopes and filters cache their settings next to the coefficients,
 * so some cases change one input at a time to show what triggers a recompute.
 */
#include "sampler/engine/SamplePlayback.h"
#include "tests/sampler/engine/SamplerDspTestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace deze::sampler
{
namespace
{
TEST (SamplerCurves, QuantizeToScaleTable)
{
    struct Case
    {
        int note, mode, root, expected;
    };
    // The note is clamped to 0..127 first and then looked up in the scale relative to the root.
    // For {200, 2, 9}: 200 becomes 127, 127 mod 12 is 7, and 7 lies 10 semitones above root 9,
    // which the minor scale holds, so 127 stays.
    const Case cases[] = {
        {61, 1, 0, 60},   // C# in C major: C and D are equally near, the lower wins
        {61, 0, 0, 61},   // chromatic leaves the note
        {200, 2, 9, 127}, // clamped first; 127 (G) is in A minor
        {-5, 1, 0, 0},    // clamped to 0, C is in C major
        {66, 4, 0, 65},   // F# in C minor pentatonic goes down to F
        {68, 5, 0, 67},   // G# in C major pentatonic goes down to G
        {70, 5, 0, 69},   // A# goes down to A
        {61, 1, -11, 61}, // a negative root folds to C#: C# major holds C#
        {62, 1, 1, 61},   // D in C# major: C# below and D# above, the lower wins
        {61, 9, 0, 61},   // an unknown mode does not quantise
    };
    for (const auto& c : cases)
        EXPECT_EQ (quantizeToScale (c.note, c.mode, c.root), c.expected)
            << c.note << " mode " << c.mode << " root " << c.root;
}

TEST (SamplerCurves, FadesAreEqualPowerAndFastSineFollowsSine)
{
    // Equal power means that the squared gains sum to one: at x = 0.5 both are about 0.707, and
    // 0.5 + 0.5 = 1. The check against the cosine pins down the shape as well, which the sum alone
    // would leave open.
    for (float x = 0.0f; x <= 1.0f; x += 0.01f)
    {
        const float out = fadeOutCurve (x), in = fadeInCurve (x);
        EXPECT_NEAR (out * out + in * in, 1.0f, 2.0e-3f) << x;
        EXPECT_NEAR (out, std::cos (x * 1.5707963f), 1.0e-3f) << x;
    }
    EXPECT_FLOAT_EQ (fadeOutCurve (-1.0f), 1.0f);
    EXPECT_NEAR (fadeOutCurve (2.0f), 0.0f, 1.0e-6f);

    // The argument counts whole periods, not radians: 0.25 is the peak. The range from -2 to 2
    // takes in negative phases and several wraps.
    for (float x = -2.0f; x <= 2.0f; x += 0.013f)
        EXPECT_NEAR (fastSine (x), std::sin (6.2831853f * x), 2.0e-3f) << x;

    EXPECT_EQ (softClip (-3.0f), -1.0f);
    EXPECT_EQ (softClip (5.0f), 1.0f);
    EXPECT_NEAR (softClip (2.999f), 1.0f, 1.0e-3f); // continuous at the knee
    EXPECT_NEAR (softClip (0.01f), 0.01f, 1.0e-6f);
}

TEST (SamplerSinc, RowsSumToOneAndPhaseZeroPeaksAtTapThree)
{
    const float* table = getSincTable();
    ASSERT_EQ (table, getSincTable()); // one shared table
    for (int p = 0; p < sincPhases; ++p)
    {
        const float* row = table + p * sincTaps;
        double sum = 0.0;
        for (int t = 0; t < sincTaps; ++t)
            sum += row[t];
        EXPECT_NEAR (sum, 1.0, 1.0e-5) << "row " << p;
    }
    // At fraction zero tap 3 carries the whole weight, so a read at a whole position gives back
    // that very sample. The eight taps therefore reach from three samples before the position to
    // four after it.
    const float* row0 = table;
    EXPECT_EQ (std::max_element (row0, row0 + sincTaps) - row0, 3);
    EXPECT_NEAR (row0[3], 1.0f, 1.0e-6f);
    // Halfway between two samples, taps 3 and 4 weigh the same.
    const float* half = table + 128 * sincTaps;
    EXPECT_NEAR (half[3], half[4], 1.0e-6f);
}

TEST (SamplerSinc, ReadsClampAndInterpolate)
{
    const float* table = getSincTable();
    const auto left = test::makeNoise (64, 1.0f, 3u);
    const auto right = test::makeNoise (64, 1.0f, 4u);

    float l0 = 0.0f, r0 = 0.0f, l = 1.0f, r = 1.0f;
    interpolateSinc8 (table, left.data(), right.data(), 64, 0.0, l0, r0);
    interpolateSinc8 (table, left.data(), right.data(), 64, -5.0, l, r);
    EXPECT_EQ (l, l0);
    EXPECT_EQ (r, r0);
    interpolateSinc8 (table, left.data(), right.data(), 64, 1.0e9, l, r);
    EXPECT_TRUE (std::isfinite (l) && std::isfinite (r));

    interpolateSinc8 (table, left.data(), right.data(), 3, 1.0, l, r);
    EXPECT_EQ (l, 0.0f);
    EXPECT_EQ (r, 0.0f);

    // A slow sine read between its samples comes back as the sine at that point.
    const double rate = 48000.0;
    const auto sine = test::makeSine (4096, 1000.0, rate, 1.0f);
    double worst = 0.0;
    for (double position = 100.0; position < 3900.0; position += 7.37)
    {
        interpolateSinc8 (table, sine.data(), sine.data(), 4096, position, l, r);
        worst = std::max (worst, std::abs ((double) l - std::sin (test::twoPi * 1000.0 * position / rate)));
    }
    EXPECT_LT (worst, 2.0e-3);
}

TEST (SamplerPlayhead, AdvanceFollowsTheLoopModes)
{
    // A forward loop shorter than 64 samples still wraps with a loop length of 64.
    {
        // Starting at 100, the value stored at index i is 101 + i, so seen[62] is 163. The 64th
        // step would land on 164, which is 64 past the loop start, and folds to 100, although the
        // loop points are only 20 apart.
        SamplePlayhead head;
        head.position = 100.0;
        std::vector<double> seen;
        for (int i = 0; i < 64; ++i)
        {
            EXPECT_TRUE (head.advance (1.0, false, loopForward, 0.0, 999.0, 100.0, 120.0, 1000));
            seen.push_back (head.position);
        }
        EXPECT_DOUBLE_EQ (seen[18], 119.0);
        EXPECT_DOUBLE_EQ (seen[19], 120.0); // not yet folded back: the loop is 64 long
        EXPECT_DOUBLE_EQ (seen[62], 163.0);
        EXPECT_DOUBLE_EQ (seen[63], 100.0);
    }
    // Reverse forward loop wraps from the loop start back to its end.
    {
        // 102 - 5 = 97 lies 3 before the loop start of 100. The overshoot is kept and measured
        // from the other end, 300 - 3 = 297, so no time is lost or gained at the wrap.
        SamplePlayhead head;
        head.position = 102.0;
        head.advance (5.0, true, loopForward, 0.0, 999.0, 100.0, 300.0, 1000);
        EXPECT_DOUBLE_EQ (head.position, 297.0);
    }
    // Ping-pong reflects at both loop points; the reverse flag plays no part.
    for (const bool reverse : {false, true})
    {
        // From 190 the steps give 194 and 198, then 202, which folds to 200 - 2 = 198 and turns
        // the direction to -1, so the next step goes down to 194.
        SamplePlayhead head;
        head.position = 190.0;
        const double expected[] = {194.0, 198.0, 198.0, 194.0}; // 202 reflects at 200
        for (const double e : expected)
        {
            head.advance (4.0, reverse, loopPingPong, 0.0, 999.0, 100.0, 200.0, 1000);
            EXPECT_DOUBLE_EQ (head.position, e);
        }
        EXPECT_EQ (head.direction, -1);
        head.position = 102.0;
        head.advance (4.0, reverse, loopPingPong, 0.0, 999.0, 100.0, 200.0, 1000);
        EXPECT_DOUBLE_EQ (head.position, 102.0); // 98 reflected at 100
        EXPECT_EQ (head.direction, 1);
    }
}

TEST (SamplerPlayhead, ReverseOneShotFinishesAtItsStartAndStaysSilent)
{
    const std::vector<float> sample (256, 0.5f);
    SamplePlayhead head;
    head.position = 100.0;
    head.direction = -1;
    float l = 0.0f, r = 0.0f;
    int rendered = 0;
    float firstOutput = 0.0f;
    while (!head.finished && rendered < 1000)
    {
        head.render (sample.data(), sample.data(), 256, 48000.0, 48000.0, 1.0, pitchBySpeed, loopOneShot, true, 20.0,
                     250.0, 0.0, 255.0, 0.0, l, r);
        if (rendered == 0)
            firstOutput = l;
        ++rendered;
    }
    // The first frame reads at 100 and the 80th at 21; its step then reaches 20 and finishes the
    // head. That last frame is one sample away from the start, so the fade leaves 1/64 of 0.5,
    // while the first, 80 samples away, is still at full level.
    EXPECT_EQ (rendered, 80); // 100 down to the start at 20
    EXPECT_NEAR (firstOutput, 0.5f, 1.0e-5f);
    EXPECT_NEAR (l, 0.5f / 64.0f, 1.0e-5f); // the last 64 samples fade out

    const double stoppedAt = head.position;
    for (int i = 0; i < 100; ++i)
    {
        head.render (sample.data(), sample.data(), 256, 48000.0, 48000.0, 1.0, pitchBySpeed, loopOneShot, true, 20.0,
                     250.0, 0.0, 255.0, 0.0, l, r);
        EXPECT_EQ (l, 0.0f);
        EXPECT_EQ (r, 0.0f);
    }
    EXPECT_EQ (head.position, stoppedAt);
}

TEST (SamplerPlayhead, ForwardLoopCrossfadeIsEqualPower)
{
    // Left holds 1 around the loop's end and 0 before its start, right the opposite, so the
    // two channels show the fade-out and fade-in gains of the crossfade on their own.
    const int length = 2000;
    // In the last 200 samples before the loop end the head also reads one loop length, 1000
    // samples, earlier. The fade from 1400 to 1600 thus pairs with 400 to 600, and the ones in the
    // right channel from 300 to 699 cover both that stretch and the first samples after the wrap.
    const double loopStart = 600.0, loopEnd = 1600.0, crossfade = 200.0;
    std::vector<float> left ((size_t) length, 0.0f), right ((size_t) length, 0.0f);
    for (int i = 1300; i < length; ++i)
        left[(size_t) i] = 1.0f;
    for (int i = 300; i < 700; ++i)
        right[(size_t) i] = 1.0f;

    SamplePlayhead head;
    head.position = 1350.0;
    float l = 0.0f, r = 0.0f;
    int inFade = 0;
    for (int i = 0; i < 300; ++i)
    {
        const double at = head.position;
        head.render (left.data(), right.data(), length, 48000.0, 48000.0, 1.0, pitchBySpeed, loopForward, false, 0.0,
                     1999.0, loopStart, loopEnd, crossfade, l, r);
        if (at >= 1350.0 && at < loopEnd - crossfade)
        {
            EXPECT_NEAR (l, 1.0f, 1.0e-5f) << at;
            EXPECT_NEAR (r, 0.0f, 1.0e-5f) << at;
        }
        else if (at >= loopEnd - crossfade && at <= loopEnd)
        {
            // a runs from 0 to 1 over the fade. At 1500 it is 0.5, so left should be cos(pi/4),
            // about 0.707, and the power check then requires the same gain from right.
            const double a = (at - (loopEnd - crossfade)) / crossfade;
            EXPECT_NEAR (l * l + r * r, 1.0f, 2.0e-3f) << at;
            EXPECT_NEAR (l, std::cos (a * 1.5707963), 1.0e-3) << at;
            ++inFade;
        }
    }
    EXPECT_EQ (inFade, 200);        // 1400..1599: the step to 1600 wraps to the loop start
    EXPECT_NEAR (r, 1.0f, 1.0e-5f); // after the wrap the head plays what faded in
    EXPECT_NEAR (l, 0.0f, 1.0e-5f);
}

/** Plays a one-shot of the whole sound (from its end when reverse) through a fresh head until
    it finishes or maxFrames are out; the head starts as a voice start places it. */
std::vector<float> playOneShot (const std::vector<float>& sound, double sourceRate, double hostRate, double ratio,
                                int pitchMode, int maxFrames, bool reverse = false)
{
    const int length = (int) sound.size();
    SamplePlayhead head;
    head.position = reverse ? (double) (length - 1) : 0.0;
    for (int g = 0; g < 4; ++g)
        head.grains[g] = {head.position, 0.25 * g, true};
    std::vector<float> out;
    out.reserve ((size_t) maxFrames);
    float l = 0.0f, r = 0.0f;
    // A head that finishes early gives a shorter vector, and the duration test reads the playing
    // time from its size. There maxFrames has to exceed the expected length, or the cap would be
    // measured instead.
    while (!head.finished && out.size() < (size_t) maxFrames)
    {
        head.render (sound.data(), sound.data(), length, sourceRate, hostRate, ratio, pitchMode, loopOneShot, reverse,
                     0.0, (double) (length - 1), 0.0, (double) (length - 1), 0.0, l, r);
        out.push_back (l);
    }
    return out;
}

TEST (SamplerPlayhead, PitchedUpOctaveSoundsAnOctaveUpForTheRightDuration)
{
    // A 10 s 440 Hz one-shot at 16 kHz, played at a ratio of 2: resampling plays it an octave
    // up in half the time; grains keep the duration.
    const double rate = 16000.0;
    const int length = 160000;
    const auto sound = test::makeSine (length, 440.0, rate, 0.8f);
    for (const auto& [pitchMode, expectedSeconds] : {std::pair{pitchBySpeed, 5.0}, std::pair{pitchByGrains, 10.0}})
    {
        const auto out = playOneShot (sound, rate, rate, 2.0, pitchMode, 2 * length);
        EXPECT_NEAR ((double) out.size() / rate, expectedSeconds, 0.001) << "pitch mode " << pitchMode;
        // From one second in, 4000 samples hold 110 whole periods of 440 Hz. Less than 5 percent
        // of the source level may remain there, which shows that the original pitch has gone and
        // has not just been joined by the octave.
        EXPECT_LT (test::amplitudeAt (out, 440.0, rate, 16000, 4000), 0.05 * 0.8) << "pitch mode " << pitchMode;
    }
}

TEST (SamplerPlayhead, EveryPitchModeShiftsByTheIntervalWithinFiveCents)
{
    // A sine and a tone of five harmonics (a waveform with several rising zero crossings per
    // period), at a source rate other than the host's and at the host's own.
    struct Source
    {
        double hz, sourceRate, hostRate;
        int harmonics;
    };
    for (const Source source : {Source{440.0, 44100.0, 48000.0, 1}, Source{196.0, 48000.0, 48000.0, 5}})
    {
        // Six seconds are enough for the fastest case: at +24 semitones the ratio is 4, and
        // playback by speed lasts 1.5 s, longer than the one second rendered below.
        std::vector<float> sound ((size_t) (6.0 * source.sourceRate));
        for (size_t i = 0; i < sound.size(); ++i)
            for (int k = 1; k <= source.harmonics; ++k)
                sound[i] += 0.6f / (float) k *
                            (float) std::sin (test::twoPi * k * source.hz * (double) i / source.sourceRate + 0.3 * k);

        for (const auto& [pitchMode, reverse] :
             {std::pair{pitchBySpeed, false}, std::pair{pitchByGrains, false}, std::pair{pitchByGrains, true}})
            for (const int semitones : {-24, -12, -7, 7, 12, 24})
            {
                const double expected = source.hz * std::pow (2.0, semitones / 12.0);
                const double rate = source.hostRate;
                const auto out = playOneShot (sound, source.sourceRate, rate, std::pow (2.0, semitones / 12.0),
                                              pitchMode, (int) (1.0 * rate), reverse);
                const auto from = (size_t) (0.2 * rate), count = (size_t) (0.5 * rate);
                ASSERT_GE (out.size(), from + count);
                // The search band of 3 percent either side is about 51 cents up and 53 down, ten
                // times the tolerance, so a pitch that is slightly off is found where it really is
                // and fails the check below.
                const double hz = test::strongestFrequency (out, rate, from, count, 0.97 * expected, 1.03 * expected,
                                                            expected / 1000.0);
                const auto where = ::testing::Message()
                                   << source.hz << " Hz, pitch mode " << pitchMode << (reverse ? " reversed, " : ", ")
                                   << semitones << " semitones";
                EXPECT_NEAR (1200.0 * std::log2 (hz / expected), 0.0, 5.0) << where;
                // The grains join in phase: the tone keeps its level.
                EXPECT_GT (test::amplitudeAt (out, hz, rate, from, count), 0.85 * 0.6) << where;
            }
    }
}

TEST (SamplerPlayhead, SilentForShortSamplesAndFinishedHeads)
{
    // Seven samples are one short of the eight sinc taps. The outputs start at 1 so that silence
    // has to be written to them, and the head must not advance either.
    const std::vector<float> sample (7, 0.9f);
    SamplePlayhead head;
    head.position = 3.0;
    float l = 1.0f, r = 1.0f;
    head.render (sample.data(), sample.data(), 7, 48000.0, 48000.0, 1.0, pitchBySpeed, loopForward, false, 0.0, 6.0,
                 0.0, 6.0, 0.0, l, r);
    EXPECT_EQ (l, 0.0f);
    EXPECT_EQ (r, 0.0f);
    EXPECT_EQ (head.position, 3.0);
}

TEST (SamplerEnvelope, CoefficientsUseFloorsAndAreCached)
{
    const double rate = 48000.0;
    EnvelopeState envelope;
    // Zero times are raised to 1.5, 1 and 2 ms for attack, decay and release, and a sustain of 1.7
    // is cut to 1. For the attack that is 72 samples, so the coefficient is 1 - exp(-3.5 / 72),
    // about 0.047.
    computeEnvelopeCoefficients (envelope, rate, 0.0f, 0.0f, 1.7f, 0.0f);
    EXPECT_FLOAT_EQ (envelope.attackCoef, (float) (1.0 - std::exp (-3.5 / (1.5e-3 * rate))));
    EXPECT_FLOAT_EQ (envelope.decayCoef, (float) (1.0 - std::exp (-4.6 / (1.0e-3 * rate))));
    EXPECT_FLOAT_EQ (envelope.releaseCoef, (float) (1.0 - std::exp (-4.6 / (2.0e-3 * rate))));
    EXPECT_EQ (envelope.sustain, 1.0f);

    // The same values (within 0.01 ms) recompute nothing; the sustain is always stored.
    envelope.attackCoef = envelope.decayCoef = envelope.releaseCoef = 123.0f;
    // The value 123 marks the coefficients as untouched. The floors apply before the comparison: a
    // decay of 0.5 ms becomes 1 ms and a release of 1 ms becomes 2 ms, both equal to the cached
    // values, and the attack differs by only 0.005 ms.
    computeEnvelopeCoefficients (envelope, rate, 1.505f, 0.5f, 0.25f, 1.0f);
    EXPECT_EQ (envelope.attackCoef, 123.0f);
    EXPECT_EQ (envelope.releaseCoef, 123.0f);
    EXPECT_EQ (envelope.sustain, 0.25f);

    computeEnvelopeCoefficients (envelope, rate, 1.52f, 0.0f, 0.25f, 0.0f);
    EXPECT_NE (envelope.attackCoef, 123.0f);
    envelope.attackCoef = 123.0f;
    computeEnvelopeCoefficients (envelope, 44100.0, 1.52f, 0.0f, 0.25f, 0.0f);
    EXPECT_NE (envelope.attackCoef, 123.0f);
    envelope.attackCoef = 123.0f;
    computeEnvelopeCoefficients (envelope, 1000.0, 1.52f, 0.0f, 0.25f, 0.0f); // taken as 8000
    EXPECT_EQ (envelope.cachedSampleRate, 8000.0);
    EXPECT_FLOAT_EQ (envelope.attackCoef, (float) (1.0 - std::exp (-3.5 / (1.52e-3 * 8000.0))));
}

TEST (SamplerEnvelope, StepsThroughItsStages)
{
    EnvelopeState envelope;
    computeEnvelopeCoefficients (envelope, 48000.0, 10.0f, 50.0f, 0.5f, 20.0f);
    envelope.stage = stageAttack;
    int samples = 0;
    float previous = 0.0f;
    // The attack aims at 1.08 and not at 1, since an exponential approach would otherwise only
    // creep towards its goal. Solving for 1 gives n = 480 * ln(13.5) / 3.5, about 357, where 480
    // is 10 ms at 48 kHz. The level is then exactly 1.
    while (envelope.stage == stageAttack && samples < 48000)
    {
        const float level = envelope.next();
        EXPECT_GT (level, previous);
        previous = level;
        ++samples;
    }
    EXPECT_EQ (envelope.level, 1.0f);
    EXPECT_NEAR (samples, 357, 3); // 1.08 (1 - exp(-3.5 n / 480)) reaches 1
    while (envelope.stage == stageDecay && samples < 96000)
    {
        envelope.next();
        ++samples;
    }
    EXPECT_EQ (envelope.stage, stageSustain);
    EXPECT_EQ (envelope.level, 0.5f);

    envelope.sustain = 0.3f; // a later sustain change is followed with 0.02 per sample
    // One step covers 2 percent of the remaining distance: 0.5 - 0.2 * 0.02 = 0.496. A jump
    // straight to 0.3 could be heard as a click.
    envelope.next();
    EXPECT_FLOAT_EQ (envelope.level, 0.5f - 0.2f * 0.02f);

    envelope.stage = stageRelease;
    float last = envelope.level;
    // Release must end by itself: this loop has no count limit and relies on the stage changing to
    // idle once the level has come down to zero.
    while (envelope.stage == stageRelease)
    {
        last = envelope.next();
        ASSERT_GE (last, 0.0f);
    }
    EXPECT_EQ (envelope.stage, stageIdle);
    EXPECT_EQ (last, 0.0f);
    EXPECT_EQ (envelope.next(), 0.0f);
}

//==============================================================================
/** Steady-state amplitude of a filtered sine (after a second of settling, over one second). */
double filteredAmplitude (VoiceFilter& filter, double rate, double hz, float level)
{
    filter.clearStates();
    const int settle = (int) rate, measure = (int) rate;
    std::vector<float> out ((size_t) (settle + measure));
    for (int i = 0; i < settle + measure; ++i)
    {
        float l = level * (float) std::sin (test::twoPi * hz * i / rate);
        float r = l;
        filter.process (l, r);
        out[(size_t) i] = l;
    }
    return test::amplitudeAt (out, hz, rate, (size_t) settle, (size_t) measure) / level;
}

/** Magnitude of the analog state-variable prototype (with the bilinear transform's frequency
    warping) for a filter mode at hz. */
double prototypeMagnitude (int mode, double hz, double rate, double cutoffHz, double k1, double k2)
{
    // w is the frequency relative to the cutoff after warping, and is 1 at the cutoff. For 4000 Hz
    // against 1000 Hz at 48 kHz it is tan(pi/12) / tan(pi/48), about 4.09 rather than 4.
    const double w = std::tan (test::twoPi * 0.5 * hz / rate) / std::tan (test::twoPi * 0.5 * cutoffHz / rate);
    // This is the size of the complex number 1 - w * w + j * k * w. At the cutoff the first part
    // vanishes and k alone remains, so a single low-pass section has a gain of 1 / k there: a
    // smaller k means a higher peak.
    const auto denominator = [w] (double k) { return std::hypot (1.0 - w * w, k * w); };
    // The 24 dB mode is two sections in series, hence the product with both k1 and k2. The other
    // modes use k1 alone and differ only in the numerator: 1, w or w squared.
    switch (mode)
    {
        case filterLowPass24:
            return 1.0 / (denominator (k1) * denominator (k2));
        case filterLowPass12:
            return 1.0 / denominator (k1);
        case filterBandPass:
            return w / denominator (k1);
        default:
            return w * w / denominator (k1);
    }
}

TEST (SamplerVoiceFilter, ModesMatchTheirAnalogPrototypes)
{
    const double rate = 48000.0, cutoff = 1000.0;
    for (const float resonance : {0.0f, 0.6f})
        for (int mode = 0; mode < 4; ++mode)
        {
            VoiceFilter filter;
            filter.update (rate, mode, (float) cutoff, resonance, 0.0f);
            EXPECT_FALSE (filter.dryMixOn);
            for (const double hz : {250.0, 1000.0, 4000.0})
            {
                // k1 and k2 are read back from the filter, so this test checks the filter's
                // structure and tuning but not how resonance is mapped to damping.
                const double expected = prototypeMagnitude (mode, hz, rate, cutoff, filter.k1, filter.k2);
                // A small level keeps the saturating integrators (resonance above 0.05) linear.
                const double measured = filteredAmplitude (filter, rate, hz, 0.01f);
                EXPECT_NEAR (measured, expected, 0.01 * expected + 1.0e-4)
                    << "mode " << mode << " resonance " << resonance << " at " << hz << " Hz";
            }
        }
}

TEST (SamplerVoiceFilter, NearTheTopModesZeroAndOneFadeToTheDryInput)
{
    const auto input = test::makeNoise (2048, 0.9f, 7u);
    VoiceFilter filter;
    filter.update (48000.0, filterLowPass12, 19950.0f, 0.0f, 0.0f);
    EXPECT_TRUE (filter.dryMixOn);
    EXPECT_EQ (filter.dryMix, 1.0f);
    for (const float x : input)
    {
        float l = x, r = -x;
        filter.process (l, r);
        ASSERT_EQ (l, x);
        ASSERT_EQ (r, -x);
    }

    struct Case
    {
        int mode;
        float cutoff, resonance, drive;
        bool dryMixOn;
        float dryMix;
    };
    // The cutoffs fit a straight fade from 19000 to 19950 Hz: (19475 - 19000) / 950 = 0.5, and
    // 18999 is just below its start. A resonance or drive of only 0.01 turns the fade off, as do
    // the band-pass and high-pass modes, whose output at a high cutoff is not close to the input.
    const Case cases[] = {
        {filterLowPass24, 19475.0f, 0.0f, 0.0f, true, 0.5f},   {filterLowPass12, 18999.0f, 0.0f, 0.0f, false, 0.0f},
        {filterLowPass12, 19950.0f, 0.01f, 0.0f, false, 0.0f}, {filterLowPass12, 19950.0f, 0.0f, 0.01f, false, 0.0f},
        {filterBandPass, 19950.0f, 0.0f, 0.0f, false, 0.0f},   {filterHighPass, 19950.0f, 0.0f, 0.0f, false, 0.0f},
    };
    for (const auto& c : cases)
    {
        VoiceFilter f;
        f.update (48000.0, c.mode, c.cutoff, c.resonance, c.drive);
        EXPECT_EQ (f.dryMixOn, c.dryMixOn) << c.mode << " " << c.cutoff;
        EXPECT_NEAR (f.dryMix, c.dryMix, 1.0e-6f) << c.mode << " " << c.cutoff;
    }
}

TEST (SamplerVoiceFilter, DrivenResonantFilterStaysBoundedOnFullScaleNoise)
{
    const double rate = 48000.0;
    const auto noise = test::makeNoise (5 * 48000, 1.0f, 99u);
    for (int mode = 0; mode < 4; ++mode)
    {
        VoiceFilter filter;
        float peak = 0.0f;
        for (size_t i = 0; i < noise.size(); ++i)
        {
            if (i % 16 == 0)
            {
                // The cutoff sweeps up and down over the whole range as an envelope would.
                const double sweep = 0.5 + 0.5 * std::sin (test::twoPi * 3.0 * (double) i / rate);
                // The cutoff runs from 20 Hz to 20 kHz evenly in pitch, three times a second: a
                // sweep value of 0.5 gives 20 * sqrt(1000), about 632 Hz. Updating while the
                // states still ring is the hard case, as stored energy meets new coefficients.
                filter.update (rate, mode, (float) (20.0 * std::pow (1000.0, sweep)), 0.97f, 1.0f);
            }
            float l = noise[i], r = -noise[i];
            filter.process (l, r);
            ASSERT_TRUE (std::isfinite (l) && std::isfinite (r)) << "mode " << mode << " at " << i;
            peak = std::max ({peak, std::abs (l), std::abs (r)});
        }
        EXPECT_LT (peak, 8.0f) << "mode " << mode;
    }
}

TEST (SamplerVoiceFilter, CoefficientsRecomputeOnlyPastTheirThresholds)
{
    VoiceFilter filter;
    filter.update (48000.0, filterLowPass12, 1000.0f, 0.5f, 0.5f);
    const float g = filter.g, driveGain = filter.driveGain;
    EXPECT_FLOAT_EQ (driveGain, 1.0f + 3.2f * 0.5f);
    EXPECT_FLOAT_EQ (filter.driveMakeup, 1.0f / std::tanh (driveGain));

    filter.update (48000.0, filterLowPass12, 1000.2f, 0.5004f, 0.5004f);
    EXPECT_EQ (filter.g, g);
    EXPECT_EQ (filter.cachedCutoffHz, 1000.0f);
    EXPECT_EQ (filter.cachedDrive, 0.5f);
    // Changes are measured against the cached 1000 Hz, which the small step did not move. Had the
    // cache followed to 1000.2, this call would be only 0.1 Hz away, and a slow sweep could creep
    // along without a recompute.
    filter.update (48000.0, filterLowPass12, 1000.3f, 0.5f, 0.5f);
    EXPECT_NE (filter.g, g);
    filter.update (4000.0, filterLowPass12, 30000.0f, 2.0f, -1.0f); // rate taken as 44100, all clamped
    EXPECT_EQ (filter.cachedSampleRate, 44100.0);
    EXPECT_FLOAT_EQ (filter.cachedCutoffHz, (float) (0.465 * 44100.0));
    EXPECT_FLOAT_EQ (filter.cachedResonance, 0.97f);
    EXPECT_FALSE (filter.driveOn);
}

TEST (SamplerVoiceFilter, PairRunsMatchTheSampleBySampleFiltersBitForBit)
{
    // Both filters in one set of lanes (same mode and switches) and one after the other (they
    // differ), each heard now and then alone, as a voice's two layers are.
    struct Setting
    {
        int mode;
        float cutoff, resonance, drive;
    };
    struct Case
    {
        const char* name;
        Setting a, b;
    };
    const Case cases[] = {
        {"24 dB low-pass, driven and resonant",
         {filterLowPass24, 900.0f, 0.6f, 0.5f},
         {filterLowPass24, 2500.0f, 0.6f, 0.5f}},
        {"12 dB low-pass, plain", {filterLowPass12, 1500.0f, 0.0f, 0.0f}, {filterLowPass12, 300.0f, 0.0f, 0.0f}},
        {"band-pass, resonant", {filterBandPass, 700.0f, 0.9f, 0.0f}, {filterBandPass, 3000.0f, 0.3f, 0.0f}},
        {"high-pass, driven", {filterHighPass, 200.0f, 0.2f, 0.8f}, {filterHighPass, 5000.0f, 0.2f, 0.3f}},
        {"near the top, fading to dry",
         {filterLowPass24, 19500.0f, 0.0f, 0.0f},
         {filterLowPass24, 19800.0f, 0.0f, 0.0f}},
        {"modes differ", {filterLowPass24, 900.0f, 0.6f, 0.5f}, {filterHighPass, 900.0f, 0.6f, 0.5f}},
        {"switches differ", {filterLowPass12, 900.0f, 0.0f, 0.0f}, {filterLowPass12, 900.0f, 0.6f, 0.0f}},
    };
    const auto noise = test::makeNoise (4 * 4096, 0.9f, 5u);
    for (const auto& c : cases)
    {
        VoiceFilter runA, runB, sampleA, sampleB;
        int at = 0;
        for (int run = 0; at + 16 <= (int) noise.size() / 4; ++run)
        {
            // Since 5 and 16 share no factor, the run lengths go through 1 to 16 in the order 1,
            // 6, 11, 16, 5 and so on. The loop bound keeps room for the longest run in the 4096
            // frames of noise.
            const int count = 1 + (run * 5) % 16;
            for (auto* f : {&runA, &sampleA})
                f->update (48000.0, c.a.mode, c.a.cutoff * (1.0f + 0.1f * (float) (run % 7)), c.a.resonance, c.a.drive);
            for (auto* f : {&runB, &sampleB})
                f->update (48000.0, c.b.mode, c.b.cutoff * (1.0f + 0.1f * (float) (run % 5)), c.b.resonance, c.b.drive);
            float samples[16][4], expected[16][4];
            unsigned char heard[16];
            for (int i = 0; i < count; ++i, ++at)
            {
                // Bit 0 stands for the first filter and bit 1 for the second. Frame 0 gives 1,
                // frame 89 gives 2, frame 211 gives 0 and frame 50 gives 3, so a run can switch
                // between these in its middle.
                heard[i] = (unsigned char) (at % 101 < 7 ? 1 : (at % 89 < 5 ? 2 : (at % 211 < 3 ? 0 : 3)));
                for (int lane = 0; lane < 4; ++lane)
                    samples[i][lane] = expected[i][lane] = noise[(size_t) (4 * at + lane)];
                // Lanes 0 and 1 are the two channels of the first filter, lanes 2 and 3 those of
                // the second. A filter that is not heard is not called, so its lanes keep the
                // input and its states stand still, and the run version must do the same.
                if (heard[i] == 3)
                    VoiceFilter::processPair (sampleA, sampleB, expected[i][0], expected[i][1], expected[i][2],
                                              expected[i][3]);
                else if (heard[i] == 1)
                    sampleA.process (expected[i][0], expected[i][1]);
                else if (heard[i] == 2)
                    sampleB.process (expected[i][2], expected[i][3]);
            }
            VoiceFilter::processPairRun (runA, runB, samples, heard, count);
            for (int i = 0; i < count; ++i)
                for (int lane = 0; lane < 4; ++lane)
                    ASSERT_EQ (std::memcmp (&samples[i][lane], &expected[i][lane], sizeof (float)), 0)
                        << c.name << ": run " << run << ", sample " << i << ", lane " << lane;
            // The states have to match too, because a difference there might only be heard in a
            // later run.
            ASSERT_EQ (std::memcmp (runA.state, sampleA.state, sizeof (runA.state)), 0)
                << c.name << " after run " << run;
            ASSERT_EQ (std::memcmp (runB.state, sampleB.state, sizeof (runB.state)), 0)
                << c.name << " after run " << run;
        }
        // Two filters that produced nothing would agree as well, so this makes sure that a signal
        // really built up.
        float loudest = 0.0f;
        for (const float v : runA.state)
            loudest = std::max (loudest, std::abs (v));
        EXPECT_GT (loudest, 1.0e-3f) << c.name << ": the filters must move";
    }
}

struct TestVoice
{
    // These values differ from what a reset leaves, so skipping one of the three fields is
    // noticed. resetVoiceDsp accepts this type, which means that it depends on the member names
    // and not on the engine's own voice class.
    bool active = true;
    float fadeLevel = 0.3f;
    float fadeStep = 0.01f;
    EnvelopeState ampEnvelope[2];
    EnvelopeState filterEnvelope[2];
    VoiceFilter filter[2];
    SamplePlayhead readers[2][4];
};

TEST (SamplerVoiceReset, ClearsSoundButKeepsCoefficientsAndReaders)
{
    TestVoice voice;
    for (auto* envelope :
         {&voice.ampEnvelope[0], &voice.ampEnvelope[1], &voice.filterEnvelope[0], &voice.filterEnvelope[1]})
    {
        computeEnvelopeCoefficients (*envelope, 48000.0, 5.0f, 5.0f, 0.5f, 5.0f);
        envelope->stage = stageSustain;
        envelope->level = 0.5f;
        envelope->gate = envelope->pedalHeld = true;
    }
    for (auto& filter : voice.filter)
    {
        filter.update (48000.0, filterLowPass24, 500.0f, 0.3f, 0.0f);
        std::fill (std::begin (filter.state), std::end (filter.state), 0.7f);
    }
    // This position shows below that the reset leaves the playheads alone, so a voice start cannot
    // rely on the reset to place them.
    voice.readers[1][2].position = 1234.0;

    resetVoiceDsp (voice);

    EXPECT_FALSE (voice.active);
    EXPECT_EQ (voice.fadeLevel, 1.0f);
    EXPECT_EQ (voice.fadeStep, 0.0f);
    for (const auto* envelope :
         {&voice.ampEnvelope[0], &voice.ampEnvelope[1], &voice.filterEnvelope[0], &voice.filterEnvelope[1]})
    {
        EXPECT_EQ (envelope->stage, stageIdle);
        EXPECT_EQ (envelope->level, 0.0f);
        EXPECT_FALSE (envelope->gate || envelope->pedalHeld);
        EXPECT_EQ (envelope->sustain, 0.5f);
        EXPECT_EQ (envelope->cachedAttackMs, 5.0f);
    }
    for (const auto& filter : voice.filter)
    {
        for (const float s : filter.state)
            EXPECT_EQ (s, 0.0f);
        EXPECT_EQ (filter.cachedCutoffHz, 500.0f);
    }
    EXPECT_EQ (voice.readers[1][2].position, 1234.0);
}
} // namespace
} // namespace deze::sampler
