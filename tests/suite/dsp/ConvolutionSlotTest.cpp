#include "suite/dsp/ConvolutionSlot.h"
#include "suite/dsp/ReverbBlocks.h"
#include "tests/common/AllocationCounter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <random>
#include <thread>

namespace deze
{
namespace
{
std::shared_ptr<const PreparedIr> responseFrom (const std::vector<float>& left, const std::vector<float>& right)
{
    auto ir = std::make_shared<PreparedIr>();
    buildPartitions (*ir, left, right);
    ir->sampleRate = 48000.0;
    return ir;
}

std::vector<float> randomSignal (size_t length, unsigned seed, float scale = 1.0f)
{
    std::mt19937 rng (seed);
    std::normal_distribution<float> dist (0.0f, scale);
    std::vector<float> v (length);
    for (auto& x : v)
        x = dist (rng);
    return v;
}

std::vector<double> directConvolution (const std::vector<float>& x, const std::vector<double>& h)
{
    std::vector<double> y (x.size(), 0.0);
    for (size_t n = 0; n < x.size(); ++n)
        for (size_t j = 0; j < h.size() && j <= n; ++j)
            y[n] += (double) x[n - j] * h[j];
    return y;
}

// The response as the slot weights it at `size`: below 0.96 every 256-sample partition k >= 1
// by exp(-taperRate k), zero once that falls under -80 dB.
std::vector<double> taperedResponse (const std::vector<float>& h, float size)
{
    const float taperRate = size >= 0.96f ? 0.0f : 0.145f * std::pow (1.0f - size, 2.2f);
    std::vector<double> weighted (h.size());
    for (size_t i = 0; i < h.size(); ++i)
    {
        const int partition = i < 256 ? 0 : (int) (i - 256) / 256;
        double w = partition == 0 ? 1.0 : std::exp (-(double) taperRate * partition);
        if (w < 1.0e-4)
            w = 0.0;
        weighted[i] = h[i] * w;
    }
    return weighted;
}

TEST (ConvolutionSlot, ImpulseAtIndex300ArrivesExactly300SamplesLater)
{
    std::vector<float> left (600, 0.0f), right (600, 0.0f);
    left[300] = 1.0f;
    right[300] = -0.5f;
    ConvolutionSlot slot;
    slot.prepareWith (48000.0, 0, responseFrom (left, right));

    // Impulses at several positions inside the block, including its last sample.
    for (const int offset : {0, 100, 211, 255})
    {
        slot.reset();
        for (int n = 0; n < 2048; ++n)
        {
            const float x = n == 256 + offset ? 1.0f : 0.0f;
            float yl, yr;
            slot.convolveSample (x, x, 1.0f, yl, yr);
            const bool arrival = n == 256 + offset + 300;
            ASSERT_NEAR (yl, arrival ? 1.0f : 0.0f, 1.0e-6f) << "offset " << offset << " n " << n;
            ASSERT_NEAR (yr, arrival ? -0.5f : 0.0f, 1.0e-6f) << "offset " << offset << " n " << n;
        }
    }
}

// Zero latency across every boundary of the layout: single taps on both sides of the direct
// taps' end (64), of each 64-sample partition, of the uniform partitions (256, 512) and of the
// long ones (4096), reached by impulses at positions inside the 64-, 256- and 2048-sample
// blocks, with the long partitions running and without them.
TEST (ConvolutionSlot, TapsAtEveryPartitionBoundaryArriveExactlyOnTime)
{
    const int taps[] = {0, 1, 62, 63, 64, 65, 127, 128, 191, 192, 255, 256, 257, 511, 512, 4095, 4096, 4097, 6000};
    std::vector<float> left (6001, 0.0f), right (6001, 0.0f);
    for (size_t i = 0; i < std::size (taps); ++i)
    {
        left[(size_t) taps[i]] = 0.5f + 0.01f * (float) i;
        right[(size_t) taps[i]] = -0.25f - 0.01f * (float) i;
    }
    const auto response = responseFrom (left, right);
    for (const bool steady : {false, true})
    {
        ConvolutionSlot slot;
        slot.prepareWith (48000.0, 1, response);
        if (steady)
        {
            slot.prepareSteadySize (1.0f);
            slot.setWaitsForWorker (true);
        }
        for (const int offset : {0, 1, 31, 32, 63, 64, 100, 191, 255, 2047, 2111})
        {
            slot.reset();
            ASSERT_EQ (slot.usesLongPartitions(), steady);
            for (int n = 0; n < offset + 6200; ++n)
            {
                float yl, yr;
                slot.convolveSample (n == offset ? 1.0f : 0.0f, n == offset ? 2.0f : 0.0f, 1.0f, yl, yr);
                const int lag = n - offset;
                const float expectedLeft = lag >= 0 && lag <= 6000 ? left[(size_t) lag] : 0.0f;
                const float expectedRight = lag >= 0 && lag <= 6000 ? 2.0f * right[(size_t) lag] : 0.0f;
                ASSERT_NEAR (yl, expectedLeft, 2.0e-6f) << "steady " << steady << " offset " << offset << " n " << n;
                ASSERT_NEAR (yr, expectedRight, 4.0e-6f) << "steady " << steady << " offset " << offset << " n " << n;
            }
        }
    }
}

// Responses that end inside the direct taps, inside or at the end of a 64-sample partition, at
// the end of the head and just past it: the direct convolution of what there is.
TEST (ConvolutionSlot, ResponsesEndingAtOrNearEveryHeadBoundaryMatchDirectConvolution)
{
    const auto x = randomSignal (1800, 41), xr = randomSignal (1800, 42);
    for (const size_t length : {1, 40, 63, 64, 65, 127, 128, 129, 200, 255, 256, 257, 511})
    {
        const auto hl = randomSignal (length, 43, 0.1f), hr = randomSignal (length, 44, 0.1f);
        ConvolutionSlot slot;
        slot.prepareWith (48000.0, 0, responseFrom (hl, hr));
        const auto expectedLeft = directConvolution (x, std::vector<double> (hl.begin(), hl.end()));
        const auto expectedRight = directConvolution (xr, std::vector<double> (hr.begin(), hr.end()));
        double worst = 0.0;
        for (size_t n = 0; n < x.size(); ++n)
        {
            float yl, yr;
            slot.convolveSample (x[n], xr[n], 0.3f, yl, yr);
            worst = std::max ({worst, std::fabs (yl - expectedLeft[n]), std::fabs (yr - expectedRight[n])});
        }
        EXPECT_LT (worst, 1.0e-5) << length;
    }
}

// The convolution before the output filters equals a direct convolution; with a size
// below 0.96 the partitions k >= 1 are weighted by exp(-taperRate k) until -80 dB.
TEST (ConvolutionSlot, MatchesDirectConvolutionWithAndWithoutTaper)
{
    const size_t irLength = 256 + 256 * 14 + 37;
    const auto hl = randomSignal (irLength, 1, 0.05f), hr = randomSignal (irLength, 2, 0.05f);
    const auto xl = randomSignal (9000, 3), xr = randomSignal (9000, 4);

    for (const float size : {1.0f, 0.5f, 0.0f})
    {
        ConvolutionSlot slot;
        slot.prepareWith (48000.0, 1, responseFrom (hl, hr));
        const auto expectedLeft = directConvolution (xl, taperedResponse (hl, size));
        const auto expectedRight = directConvolution (xr, taperedResponse (hr, size));

        double worst = 0.0, rms = 0.0;
        for (size_t n = 0; n < xl.size(); ++n)
        {
            float yl, yr;
            slot.convolveSample (xl[n], xr[n], size, yl, yr);
            worst = std::max ({worst, std::fabs (yl - expectedLeft[n]), std::fabs (yr - expectedRight[n])});
            rms += expectedLeft[n] * expectedLeft[n];
        }
        rms = std::sqrt (rms / (double) xl.size());
        EXPECT_LT (worst, 2.0e-5 * std::max (1.0, rms * 10.0)) << "size " << size << " rms " << rms;
        EXPECT_GT (rms, 0.1);
    }
}

// With a steady size announced, the response from 4096 samples on runs in 2048-sample
// partitions tapered for that size: still the direct convolution of the tapered response,
// whatever the host block sizes the input arrives in (here cycling through 1..2048, odd
// ones included).
TEST (ConvolutionSlot, LongPartitionsMatchDirectConvolution)
{
    const int blockSizes[] = {1, 3, 64, 511, 2048, 17, 1024, 2047, 256, 255, 257, 1999};
    struct Case
    {
        size_t irLength;
        float size;
    };
    const Case cases[] = {
        {4097, 1.0f}, {4096 + 3 * 2048 + 700, 0.56f}, {4096 + 3 * 2048 + 700, 1.0f}, {14000, 0.56f}, {14000, 0.1f}};
    for (const auto& c : cases)
    {
        const auto hl = randomSignal (c.irLength, 21, 0.02f), hr = randomSignal (c.irLength, 22, 0.02f);
        const auto xl = randomSignal (c.irLength + 5 * 2048, 23), xr = randomSignal (c.irLength + 5 * 2048, 24);
        ConvolutionSlot slot;
        slot.prepareWith (48000.0, 2, responseFrom (hl, hr));
        slot.prepareSteadySize (c.size);
        slot.setWaitsForWorker (true); // this loop runs far faster than real time
        ASSERT_TRUE (slot.usesLongPartitions()) << c.irLength;

        const auto expectedLeft = directConvolution (xl, taperedResponse (hl, c.size));
        const auto expectedRight = directConvolution (xr, taperedResponse (hr, c.size));

        double worst = 0.0, rms = 0.0;
        size_t n = 0;
        for (int block = 0; n < xl.size(); ++block)
        {
            const size_t end = std::min (xl.size(), n + (size_t) blockSizes[block % std::size (blockSizes)]);
            for (; n < end; ++n)
            {
                float yl, yr;
                slot.convolveSample (xl[n], xr[n], c.size, yl, yr);
                worst = std::max ({worst, std::fabs (yl - expectedLeft[n]), std::fabs (yr - expectedRight[n])});
                rms += expectedLeft[n] * expectedLeft[n];
            }
        }
        rms = std::sqrt (rms / (double) xl.size());
        EXPECT_TRUE (slot.usesLongPartitions());
        EXPECT_LT (worst, 2.0e-5 * std::max (1.0, rms * 10.0)) << c.irLength << " size " << c.size << " rms " << rms;
    }
}

// A size other than the announced one hands the whole response back to the uniform
// partitions at the next block boundary, without a step in the output; a reset takes the
// long partitions up again.
TEST (ConvolutionSlot, AnotherSizeHandsBackToUniformPartitions)
{
    const auto h = randomSignal (256 + 60 * 256, 25, 0.02f);
    const auto response = responseFrom (h, h);
    const auto x = randomSignal (30000, 26);

    // Switch points while the delay line still fills and once it is full, to a shorter and
    // to no taper.
    struct Case
    {
        size_t switchAt;
        float newSize;
    };
    for (const auto& c : {Case{3000, 0.3f}, Case{20111, 0.3f}, Case{20111, 1.0f}, Case{4095, 0.9f}})
    {
        ConvolutionSlot steady, uniform;
        steady.prepareWith (48000.0, 2, response);
        uniform.prepareWith (48000.0, 2, response);
        steady.prepareSteadySize (0.56f);
        steady.setWaitsForWorker (true);

        double worst = 0.0;
        for (size_t n = 0; n < x.size(); ++n)
        {
            const float size = n < c.switchAt ? 0.56f : c.newSize;
            float al, ar, bl, br;
            steady.convolveSample (x[n], -x[n], size, al, ar);
            uniform.convolveSample (x[n], -x[n], size, bl, br);
            worst = std::max ({worst, std::fabs ((double) al - bl), std::fabs ((double) ar - br)});
            if (n + 1 == c.switchAt)
            {
                EXPECT_TRUE (steady.usesLongPartitions());
            }
        }
        EXPECT_FALSE (steady.usesLongPartitions());
        EXPECT_LT (worst, 1.0e-4) << c.switchAt << " " << c.newSize;
        steady.reset();
        EXPECT_TRUE (steady.usesLongPartitions());
    }
}

// A worker that has not delivered a period's output 256 samples before it is due: the audio
// thread does not wait but hands the whole response back to the uniform partitions (the same
// output). Once the worker has caught up it carries the long partitions again from the next
// period on, while the sound goes on or after silence, and the output stays the direct
// convolution throughout, also when the worker is late again while the uniform partitions
// still finish the earlier input's products; a reset takes it up at once.
TEST (ConvolutionSlot, LateWorkerHandsBackWithoutWaitingAndResumesOnceCaughtUp)
{
    const auto hl = randomSignal (14000, 31, 0.02f), hr = randomSignal (14000, 32, 0.02f);
    for (const bool withSilence : {false, true})
    {
        // Noise throughout, or noise, more than the response's length of silence, noise again.
        auto xl = randomSignal (48000, 33), xr = randomSignal (48000, 34);
        if (withSilence)
        {
            std::fill (xl.begin() + 6000, xl.begin() + 24000, 0.0f);
            std::fill (xr.begin() + 6000, xr.begin() + 24000, 0.0f);
        }
        const auto expectedLeft = directConvolution (xl, taperedResponse (hl, 0.56f));
        const auto expectedRight = directConvolution (xr, taperedResponse (hr, 0.56f));
        ConvolutionSlot slot;
        slot.prepareWith (48000.0, 2, responseFrom (hl, hr));
        slot.prepareSteadySize (0.56f);
        ASSERT_NE (slot.getWorker(), nullptr);

        auto worstError = [&] (size_t from, size_t to)
        {
            double worst = 0.0;
            for (size_t n = from; n < to; ++n)
            {
                float yl, yr;
                slot.convolveSample (xl[n], xr[n], 0.56f, yl, yr);
                worst = std::max ({worst, std::fabs (yl - expectedLeft[n]), std::fabs (yr - expectedRight[n])});
            }
            return worst;
        };
        auto catchUp = [&]
        {
            slot.getWorker()->hold (false);
            for (int i = 0; i < 5000 && !slot.getWorker()->isIdle(); ++i)
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
            ASSERT_TRUE (slot.getWorker()->isIdle()); // done with the jobs it was given before
            slot.setWaitsForWorker (true);            // from here on the loop may outrun the worker
        };

        slot.getWorker()->hold (true); // it never delivers: without the fallback this would hang or lose the tail
        EXPECT_LT (worstError (0, 8000), 1.0e-4) << withSilence;
        EXPECT_FALSE (slot.usesLongPartitions());
        EXPECT_EQ (slot.getLateHandBacks(), 1);

        catchUp();
        EXPECT_LT (worstError (8000, 10300), 1.0e-4) << withSilence;
        EXPECT_TRUE (slot.usesLongPartitions()) << withSilence; // from the period that began at 10240

        // Late again two periods later, while the uniform partitions still hold the products
        // of the input from before 10240 with the long partitions' part of the response.
        slot.getWorker()->hold (true);
        slot.setWaitsForWorker (false);
        EXPECT_LT (worstError (10300, 16000), 1.0e-4) << withSilence;
        EXPECT_FALSE (slot.usesLongPartitions());
        EXPECT_EQ (slot.getLateHandBacks(), 2);

        catchUp();
        EXPECT_LT (worstError (16000, xl.size()), 1.0e-4) << withSilence;
        EXPECT_TRUE (slot.usesLongPartitions());
        EXPECT_EQ (slot.getLateHandBacks(), 2);

        slot.getWorker()->hold (true);
        slot.setWaitsForWorker (false);
        slot.reset();
        EXPECT_TRUE (slot.usesLongPartitions());
        slot.getWorker()->hold (false);
    }
}

TEST (ConvolutionSlot, SizeTaperLimitsThePartitions)
{
    std::vector<float> left (256 + 840 * 256, 0.0f), right = left;
    ConvolutionSlot slot;
    slot.prepareWith (48000.0, 2, responseFrom (left, right));
    ASSERT_EQ (slot.ir->partitionCount, 840);
    EXPECT_EQ (slot.slotCount, 840);

    float yl, yr;
    // After a reset only partition 0 is used; each finished block allows one more.
    slot.convolveSample (0.0f, 0.0f, 0.56f, yl, yr);
    EXPECT_EQ (slot.activePartitions, 1);
    for (int n = 1; n < 257; ++n)
        slot.convolveSample (0.0f, 0.0f, 0.56f, yl, yr);
    EXPECT_EQ (slot.activePartitions, 2);

    for (int n = 0; n < 400 * 256; ++n)
        slot.convolveSample (0.0f, 0.0f, 0.56f, yl, yr);
    EXPECT_NEAR (slot.taperRate, 0.02382f, 1.0e-5f);
    EXPECT_EQ (slot.activePartitions, 387);

    struct Case
    {
        float size;
        int partitions;
        float taperRate;
    };
    const Case cases[] = {{0.0f, 64, 0.145f}, {-1.0f, 64, 0.145f}, {0.96f, 402, 0.0f}, {1.0f, 402, 0.0f}};
    for (const auto& c : cases)
    {
        slot.beginBlock (c.size);
        EXPECT_EQ (slot.activePartitions, c.partitions) << c.size; // 402 = blocks finished so far + 1
        EXPECT_FLOAT_EQ (slot.taperRate, c.taperRate) << c.size;
    }
}

TEST (ConvolutionSlot, ResponseAtIndexZeroPassesTheBlendedInputThroughTheFilters)
{
    std::vector<float> left (1000, 0.0f), right (1000, 0.0f);
    left[0] = 0.5f;
    right[0] = 2.0f;
    ConvolutionSlot slot;
    slot.prepareWith (48000.0, 0, responseFrom (left, right));

    const auto xl = randomSignal (3000, 7), xr = randomSignal (3000, 8);
    float hpL = 0.0f, hpR = 0.0f, lpL = 0.0f, lpR = 0.0f;
    const float kHp = 722.56635f / 48000.0f;
    const float dampK = (float) (std::pow (0.09142857f, 0.5f) * 17500.0f * kTwoPi / 48000.0);
    for (size_t n = 0; n < xl.size(); ++n)
    {
        float yl, yr;
        slot.process (xl[n], xr[n], 0.7f, 0.5f, yl, yr);
        const float dl = 0.5f * (0.85f * xl[n] + 0.15f * xr[n]);
        const float dr = 2.0f * (0.15f * xl[n] + 0.85f * xr[n]);
        ASSERT_NEAR (yl, onePoleLowpass (lpL, onePoleHighpass (hpL, dl, kHp), dampK), 1.0e-5f) << n;
        ASSERT_NEAR (yr, onePoleLowpass (lpR, onePoleHighpass (hpR, dr, kHp), dampK), 1.0e-5f) << n;
    }
}

TEST (ConvolutionSlot, DampingSetsTheOutputLowpass)
{
    ConvolutionSlot slot;
    slot.prepareWith (48000.0, 0, responseFrom ({1.0f}, {1.0f}));
    float yl, yr;
    slot.process (0.0f, 0.0f, 1.0f, 0.0f, yl, yr);
    EXPECT_FLOAT_EQ (slot.dampK, 0.96f); // 17.5 kHz asks for more than the cap
    slot.process (0.0f, 0.0f, 1.0f, 1.0f, yl, yr);
    EXPECT_NEAR (slot.dampK, 1600.0 * kTwoPi / 48000.0, 1.0e-4);
    slot.process (0.0f, 0.0f, 1.0f, 0.99995f, yl, yr);
    EXPECT_EQ (slot.dampingCache, 1.0f); // moves within 1e-4 are ignored
    ConvolutionSlot fast;
    fast.prepareWith (192000.0, 0, responseFrom ({1.0f}, {1.0f}));
    fast.process (0.0f, 0.0f, 1.0f, 0.0f, yl, yr);
    EXPECT_NEAR (fast.dampK, 17500.0 * kTwoPi / 192000.0, 1.0e-5);
}

TEST (ConvolutionSlot, WithoutResponseOrTailItRendersSilenceOrTheHeadAlone)
{
    ConvolutionSlot empty;
    empty.prepareWith (48000.0, 0, nullptr);
    float yl = 1.0f, yr = 1.0f;
    empty.process (1.0f, 1.0f, 0.5f, 0.5f, yl, yr);
    EXPECT_EQ (yl, 0.0f);
    EXPECT_EQ (yr, 0.0f);

    // 200 samples: no partitions, the head covers it all.
    const auto h = randomSignal (200, 9, 0.1f);
    ConvolutionSlot headOnly;
    headOnly.prepareWith (48000.0, 0, responseFrom (h, h));
    ASSERT_EQ (headOnly.ir->partitionCount, 0);
    const auto x = randomSignal (1500, 10);
    std::vector<double> hd (h.begin(), h.end());
    const auto expected = directConvolution (x, hd);
    for (size_t n = 0; n < x.size(); ++n)
    {
        headOnly.convolveSample (x[n], x[n], 0.3f, yl, yr);
        ASSERT_NEAR (yl, expected[n], 1.0e-5) << n;
    }
}

TEST (ConvolutionSlot, NonFiniteInputSilencesUntilItHasLeftThenRecovers)
{
    const auto h = randomSignal (256 + 4 * 256, 11, 0.05f);
    ConvolutionSlot slot;
    slot.prepareWith (48000.0, 0, responseFrom (h, h));
    const auto x = randomSignal (8000, 12);
    float yl, yr;
    bool allFinite = true;
    double lateEnergy = 0.0;
    for (size_t n = 0; n < x.size(); ++n)
    {
        const float in = n == 1000 ? std::numeric_limits<float>::quiet_NaN() : x[n];
        slot.process (in, x[n], 1.0f, 0.2f, yl, yr);
        allFinite = allFinite && std::isfinite (yl) && std::isfinite (yr);
        if (n >= 1000 && n < 1256)
        {
            EXPECT_EQ (yl, 0.0f) << n; // the head sum is poisoned for 256 samples
        }
        if (n > 6000)
            lateEnergy += (double) yl * yl;
    }
    EXPECT_TRUE (allFinite);
    EXPECT_GT (lateEnergy, 1.0); // recovered by itself
}

TEST (ConvolutionSlot, ProcessingAllocatesNothing)
{
    ConvolutionSlot slot;
    slot.prepareWith (48000.0, 0, responseFrom (randomSignal (20000, 13, 0.01f), randomSignal (20000, 14, 0.01f)));
    ConvolutionSlot steady;
    steady.prepareWith (48000.0, 0, slot.ir);
    steady.prepareSteadySize (0.3f);
    ASSERT_TRUE (steady.usesLongPartitions());
    const auto x = randomSignal (12000, 15);
    float yl, yr, sum = 0.0f;
    deze::test::AllocationCounter counter;
    for (size_t n = 0; n < x.size(); ++n)
    {
        slot.process (x[n], -x[n], n < 2000 ? 0.3f : 1.0f, 0.4f, yl, yr);
        sum += yl + yr;
        steady.process (x[n], -x[n], n < 9000 ? 0.3f : 1.0f, 0.4f, yl, yr);
        sum += yl + yr;
    }
    slot.reset();
    steady.reset();
    EXPECT_EQ (counter.allocations(), 0);
    EXPECT_TRUE (std::isfinite (sum));
}

TEST (ConvolutionSlot, PrepareTakesTheSharedResponse)
{
    ConvolutionSlot a, b;
    a.prepare (48000.0, 5);
    b.prepare (48000.0, 2);
    EXPECT_EQ (a.variant, 2);
    ASSERT_NE (a.ir, nullptr);
    EXPECT_EQ (a.ir, b.ir);
    EXPECT_EQ (a.slotCount, std::max (1, (int) a.ir->partitionCount));
    EXPECT_NEAR (a.kHighpass, 722.56635 / 48000.0, 1.0e-7);
}
} // namespace
} // namespace deze
