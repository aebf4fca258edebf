/*
 * Compares every available spectral kernel with double-precision sums from plain loops over random
 * data. Each variant runs a weighted accumulate over 257 bins, an unweighted one over 65 and a
 * pair of 64-term dot products, all reading the same buffer. The accumulators are created anew for
 * each variant, so no result carries over.
 */
#include "suite/dsp/ConvolutionKernels.h"

#include <gtest/gtest.h>

#include <random>

namespace deze
{
namespace
{
TEST (ConvolutionKernels, EveryVariantMatchesThePlainSums)
{
    std::mt19937 rng (21);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    // Odd offsets into the buffers: the spectra of partition p start at p * 257 floats.
    std::vector<float> data (6 * 300);
    for (auto& v : data)
        v = dist (rng);
    const float* xRe = data.data() + 1;
    const float* xIm = data.data() + 301;
    const float* hRe = data.data() + 603;
    const float* hIm = data.data() + 905;
    const float* a = data.data() + 1207;
    const float* b = data.data() + 1502;

    std::vector<double> expectedRe (257), expectedIm (257);
    const double weight = 0.375;
    for (int k = 0; k < 257; ++k)
    {
        // The sums start from the accumulators' fill values, 0.5 and -0.25, so a kernel that
        // overwrites instead of adding fails. Bin 256 is real only: its imaginary inputs hold
        // random values that must not leak in, and its imaginary sum stays at -0.25.
        expectedRe[(size_t) k] = 0.5 + weight * ((double) xRe[k] * hRe[k] - (k < 256 ? (double) xIm[k] * hIm[k] : 0.0));
        expectedIm[(size_t) k] =
            -0.25 + (k < 256 ? weight * ((double) xRe[k] * hIm[k] + (double) xIm[k] * hRe[k]) : 0.0);
    }

    const auto variants = availableSpectralKernels();
    // With an empty list the loop below would pass without checking anything.
    ASSERT_FALSE (variants.empty());
    for (const auto& variant : variants)
    {
        std::vector<float> accRe (257, 0.5f), accIm (257, -0.25f);
        // Readable addresses that must not influence the result: the expected sums take nothing
        // from them.
        const float* const prefetch[4] = {a, b, a, b};
        variant.multiplyAccumulate (accRe.data(), accIm.data(), xRe, xIm, hRe, hIm, (float) weight, prefetch);
        for (int k = 0; k < 257; ++k)
        {
            ASSERT_NEAR (accRe[(size_t) k], expectedRe[(size_t) k], 1.0e-5) << variant.name << " bin " << k;
            ASSERT_NEAR (accIm[(size_t) k], expectedIm[(size_t) k], 1.0e-5) << variant.name << " bin " << k;
        }

        // The short partitions' half spectra: 64 complex bins and a real one, no weight.
        std::vector<float> shortRe (65, 0.5f), shortIm (65, -0.25f);
        variant.multiplyAccumulateBins (shortRe.data(), shortIm.data(), xRe, xIm, hRe, hIm, 64);
        double expectedShortDot = 0.0, expectedOtherDot = 0.0;
        for (int k = 0; k < 65; ++k)
        {
            const double re = 0.5 + (double) xRe[k] * hRe[k] - (k < 64 ? (double) xIm[k] * hIm[k] : 0.0);
            const double im = -0.25 + (k < 64 ? (double) xRe[k] * hIm[k] + (double) xIm[k] * hRe[k] : 0.0);
            ASSERT_NEAR (shortRe[(size_t) k], re, 1.0e-5) << variant.name << " short bin " << k;
            ASSERT_NEAR (shortIm[(size_t) k], im, 1.0e-5) << variant.name << " short bin " << k;
            if (k < 64)
            {
                expectedShortDot += (double) a[k] * b[k];
                expectedOtherDot += (double) xRe[k] * hIm[k];
            }
        }
        float sums[2];
        // The first sum belongs to the first two pointers, the second to the last two; different
        // data in each pair exposes a swap.
        variant.dotProductPair64 (a, b, xRe, hIm, sums);
        EXPECT_NEAR (sums[0], expectedShortDot, 1.0e-5) << variant.name;
        EXPECT_NEAR (sums[1], expectedOtherDot, 1.0e-5) << variant.name;
    }
}
} // namespace
} // namespace deze
