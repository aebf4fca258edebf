// The wide grain reads (AVX2 with FMA, chosen at run time) against the portable reads (SSE2)
// over the same heads: the same read points, phases and restarts sample for sample, and the
// same output to float rounding, in loops, one-shots running off their ends, reversed reads and
// reads at the very edges of a short sample. The run reads (head by head over up to 16
// samples) against the wide reads sample by sample: the same output and heads, bit for bit.

#include "sampler/engine/LayerReading.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

using namespace deze::sampler;

namespace
{
// Sums four harmonics at strengths 1, 1/2, 1/3 and 1/4, so the peak stays below 0.4 * 2.083 =
// 0.833. The phase is multiplied by the harmonic number, which shifts the whole wave in time and
// keeps its shape; the callers use this to make left and right differ.
std::vector<float> partials (int frames, double rate, double hz, double phase)
{
    std::vector<float> out ((size_t) frames);
    for (int i = 0; i < frames; ++i)
    {
        const double t = (double) i / rate;
        double v = 0.0;
        for (int h = 1; h <= 4; ++h)
            v += std::sin (2.0 * M_PI * hz * h * t + phase * h) / h;
        out[(size_t) i] = (float) (0.4 * v);
    }
    return out;
}

/** Four unison heads as a voice starts them: every grain at the head, phases 0, 1/4, 1/2, 3/4;
    head 2's windows run a little ahead, so the heads do not all share their windows. */
void startHeads (SamplePlayhead* heads, double position)
{
    for (int k = 0; k < 4; ++k)
    {
        // Resets the head first, so fields not set below start from their defaults and two sets
        // started at one position are equal.
        heads[k] = SamplePlayhead{};
        heads[k].position = position;
        for (int g = 0; g < 4; ++g)
            heads[k].grains[g] = {position, 0.25 * g + (k == 2 ? 0.01 : 0.0), true};
    }
}

// Compares doubles exactly, without a tolerance. A tiny difference in a position or phase would
// build up over thousands of samples and could move a grain restart to another sample.
bool sameHead (const SamplePlayhead& a, const SamplePlayhead& b)
{
    bool same = a.position == b.position && a.direction == b.direction && a.finished == b.finished;
    for (int g = 0; g < 4; ++g)
        same = same && a.grains[g].position == b.grains[g].position && a.grains[g].phase == b.grains[g].phase;
    return same;
}
} // namespace

TEST (SamplerWideGrainReads, MatchThePortableReadsPointForPoint)
{
    const double rate = 48000.0;
    const auto longLeft = partials (44100, 44100.0, 110.0, 0.0), longRight = partials (44100, 44100.0, 110.0, 0.4);
    // Only 900 frames, about 20 ms, so grains keep meeting both ends of the data and the handling
    // of the edges is exercised.
    const auto shortLeft = partials (900, 44100.0, 330.0, 0.0), shortRight = partials (900, 44100.0, 330.0, 0.7);

    struct Case
    {
        const char* name;
        bool shortSample;
        int loopMode;
        bool reverse;
        // The start is a frame in the source. The ratio is the pitch factor: 1.5 is a fifth up,
        // 0.5 an octave down.
        double startAt, ratio;
    };
    const Case cases[] = {
        {"ping-pong loop, a fifth up", false, loopPingPong, false, 20000.0, 1.5},
        {"forward loop, an octave down", false, loopForward, false, 30000.0, 0.5},
        {"one-shot off its end", false, loopOneShot, false, 30000.0, 2.0},
        {"reversed one-shot off its start", false, loopOneShot, true, 12000.0, 1.0},
        {"short sample, whole-length ping-pong, grains at both edges", true, loopPingPong, false, 2.0, 3.0},
        {"short sample, reversed forward loop", true, loopForward, true, 890.0, 0.7},
    };

    if (!wideReadsAvailable())
    {
        // Nothing to compare on this processor: the plans must keep to the portable reads.
        const auto plan = makeLayerReadPlan (longLeft.data(), longRight.data(), (int) longLeft.size(), 44100.0, rate,
                                             pitchByGrains, loopPingPong, false, 0.0, 44099.0, 0.0, 44099.0, 32.0);
        EXPECT_FALSE (plan.wide);
        return;
    }

    // Every head has its own pitch, roughly 22 cents down to 22 cents up, and the gains run in
    // opposite order on left and right. Swapped heads or channels would therefore change the sums.
    const double detune[4] = {0.987, 0.996, 1.004, 1.013};
    const float gainsLeft[4] = {0.5f, 0.4f, 0.3f, 0.2f}, gainsRight[4] = {0.2f, 0.3f, 0.4f, 0.5f};
    for (const auto& c : cases)
    {
        const auto& left = c.shortSample ? shortLeft : longLeft;
        const auto& right = c.shortSample ? shortRight : longRight;
        const int length = (int) left.size();
        const double last = (double) (length - 1);
        // The long sample loops from frame 13230 to 35280, the short one over its full length from
        // 0 to 899.
        const double loopStart = c.shortSample ? 0.0 : 0.3 * length, loopEnd = c.shortSample ? last : 0.8 * length;
        auto wide = makeLayerReadPlan (left.data(), right.data(), length, 44100.0, rate, pitchByGrains, c.loopMode,
                                       c.reverse, 0.0, last, loopStart, loopEnd, 32.0);
        // Without this the comparison below could run the portable read against itself and pass.
        ASSERT_TRUE (wide.wide) << c.name;
        // Copied from the wide plan with only the flag changed, so the choice of read is the sole
        // difference between the two.
        auto portable = wide;
        portable.wide = false;

        // Each read moves its own set of heads, so the two sets must start equal and are never
        // exchanged.
        SamplePlayhead a[4], b[4];
        startHeads (a, c.startAt);
        startHeads (b, c.startAt);
        float loudest = 0.0f, worst = 0.0f;
        int restarts = 0;
        for (int t = 0; t < 24000; ++t)
        {
            const double before = a[0].grains[0].phase;
            float wideLeft = 0.0f, wideRight = 0.0f, portableLeft = 0.0f, portableRight = 0.0f;
            const bool wideAny = readHeads (wide, a, 4, c.ratio, detune, gainsLeft, gainsRight, wideLeft, wideRight);
            const bool portableAny =
                readHeads (portable, b, 4, c.ratio, detune, gainsLeft, gainsRight, portableLeft, portableRight);
            ASSERT_EQ (wideAny, portableAny) << c.name << " at " << t;
            // Checked after every sample, so a failure names the first one at which the heads
            // part; later differences would only follow from it.
            for (int k = 0; k < 4; ++k)
                ASSERT_TRUE (sameHead (a[k], b[k])) << c.name << ": head " << k << " at " << t;
            // A phase climbs until its grain restarts and then falls back, for example from 0.99
            // to 0.01, so a lower value than before marks a restart.
            restarts += a[0].grains[0].phase < before ? 1 : 0;
            worst = std::max ({worst, std::abs (wideLeft - portableLeft), std::abs (wideRight - portableRight)});
            loudest = std::max ({loudest, std::abs (portableLeft), std::abs (portableRight)});
        }
        // Float rounding of sums near 1: far below anything heard (-120 dB).
        EXPECT_LT (worst, 1.0e-6f) << c.name;
        // Two silent outputs would also match, so the test needs proof that something was heard.
        EXPECT_GT (loudest, 0.05f) << c.name << ": the heads must sound";
        EXPECT_GE (restarts, 3) << c.name << ": the grains must restart";
    }
}

TEST (SamplerWideGrainReads, RunsMatchTheSampleBySampleReadsBitForBit)
{
    // This test has no portable side to fall back on, since the run reads themselves need these
    // instructions.
    if (!wideReadsAvailable())
        GTEST_SKIP() << "no AVX2 with FMA on this processor";
    const double rate = 48000.0;
    const auto longLeft = partials (44100, 44100.0, 110.0, 0.0), longRight = partials (44100, 44100.0, 110.0, 0.4);
    const auto shortLeft = partials (900, 44100.0, 330.0, 0.0), shortRight = partials (900, 44100.0, 330.0, 0.7);

    struct Case
    {
        const char* name;
        bool shortSample;
        int loopMode;
        bool reverse;
        double startAt, ratio;
    };
    const Case cases[] = {
        {"ping-pong loop, a fifth up", false, loopPingPong, false, 20000.0, 1.5},
        {"reversed forward loop, an octave down", false, loopForward, true, 30000.0, 0.5},
        {"one-shot off its end", false, loopOneShot, false, 43000.0, 2.0},
        {"short sample, whole-length ping-pong, grains at both edges", true, loopPingPong, false, 2.0, 3.0},
    };
    const double detune[4] = {0.987, 0.996, 1.004, 1.013};
    const float gainsLeft[4] = {0.5f, 0.4f, 0.3f, 0.2f}, gainsRight[4] = {0.2f, 0.3f, 0.4f, 0.5f};
    for (const auto& c : cases)
    {
        const auto& left = c.shortSample ? shortLeft : longLeft;
        const auto& right = c.shortSample ? shortRight : longRight;
        const int length = (int) left.size();
        const double last = (double) (length - 1);
        const double loopStart = c.shortSample ? 0.0 : 0.3 * length, loopEnd = c.shortSample ? last : 0.8 * length;
        const auto plan = makeLayerReadPlan (left.data(), right.data(), length, 44100.0, rate, pitchByGrains,
                                             c.loopMode, c.reverse, 0.0, last, loopStart, loopEnd, 32.0);

        SamplePlayhead a[4], b[4];
        startHeads (a, c.startAt);
        startHeads (b, c.startAt);
        int restarts = 0, reads = 0;
        // Runs of 1 to 16 samples; a gliding ratio; now and then a stretch that only moves the
        // heads (a layer mixed out) or leaves them (its envelope idle).
        for (int run = 0, t = 0; t < 24000; ++run)
        {
            // 7 and 16 share no factor, so any 16 runs in a row use each length from 1 to 16 once:
            // 1, 8, 15, 6, 13 and so on.
            const int count = 1 + (run * 7) % 16;
            HeadStep steps[maxGrainRun];
            double ratios[maxGrainRun];
            float runLeft[maxGrainRun] = {}, runRight[maxGrainRun] = {};
            for (int i = 0; i < count; ++i)
            {
                const int u = t + i;
                // Of every 997 samples the first 40 only advance, and of every 1231 the first 25
                // rest; advance wins where both apply. The first rest therefore begins at sample
                // 1231.
                steps[i] = u % 997 < 40 ? HeadStep::advance : (u % 1231 < 25 ? HeadStep::rest : HeadStep::read);
                ratios[i] = c.ratio * (1.0 + 0.05 * std::sin (0.001 * u));
            }
            const double before = b[0].grains[0].phase;
            // Handles the whole run on heads a in one call. The loop below then takes heads b
            // through the same steps one sample at a time.
            readGrainRunWide (plan, a, 4, ratios, steps, count, detune, gainsLeft, gainsRight, runLeft, runRight);
            for (int i = 0; i < count; ++i, ++t)
            {
                // A resting step leaves the heads alone, but t still moves on in the loop header,
                // which keeps it in line with the indices used to build the steps.
                if (steps[i] == HeadStep::rest)
                    continue;
                if (steps[i] == HeadStep::advance)
                {
                    // Moves the head without reading its grains. The pitch ratio plays no part in
                    // this, and finished heads stay where they are.
                    for (auto& head : b)
                        if (!head.finished)
                            head.advance (plan.rate, plan.reverse, plan.loopMode, plan.start, plan.end, plan.loopStart,
                                          plan.loopEnd, plan.length);
                    continue;
                }
                float sampleLeft = 0.0f, sampleRight = 0.0f;
                readHeads (plan, b, 4, ratios[i], detune, gainsLeft, gainsRight, sampleLeft, sampleRight);
                // Compares the bytes of the floats, which is stricter than ==: even 0.0 and -0.0
                // count as different.
                ASSERT_EQ (std::memcmp (&runLeft[i], &sampleLeft, sizeof (float)), 0) << c.name << " at " << t;
                ASSERT_EQ (std::memcmp (&runRight[i], &sampleRight, sizeof (float)), 0) << c.name << " at " << t;
                ++reads;
            }
            // The run read finishes one head before it starts the next, so the two sets can be
            // compared only between runs.
            for (int k = 0; k < 4; ++k)
                ASSERT_TRUE (sameHead (a[k], b[k])) << c.name << ": head " << k << " after run " << run;
            restarts += b[0].grains[0].phase < before ? 1 : 0;
        }
        // About 1000 of the 24000 samples only advance and fewer than 500 rest, which leaves some
        // 22500 compared reads.
        EXPECT_GT (reads, 20000) << c.name;
        // The one-shot starts 1099 frames before its last frame and soon runs out, so it is
        // checked for finishing instead of for restarts.
        if (c.loopMode != loopOneShot)
            EXPECT_GE (restarts, 3) << c.name << ": the grains must restart";
        else
            EXPECT_TRUE (a[0].finished) << c.name << ": the one-shot must run off its end";
    }
}
