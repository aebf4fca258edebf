#include "suite/dsp/Fft512.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

namespace deze
{
namespace
{
using Spectrum = std::vector<std::complex<double>>;

Spectrum directDft (const std::vector<std::complex<double>>& x, bool inverse)
{
    const double sign = inverse ? 1.0 : -1.0;
    Spectrum out (512);
    for (int k = 0; k < 512; ++k)
    {
        std::complex<double> sum = 0.0;
        for (int n = 0; n < 512; ++n)
            sum += x[(size_t) n] * std::polar (1.0, sign * 2.0 * M_PI * k * n / 512.0);
        out[(size_t) k] = sum;
    }
    return out;
}

std::vector<float> randomBlock (std::mt19937& rng)
{
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    std::vector<float> block (512);
    for (auto& v : block)
        v = dist (rng);
    return block;
}

TEST (Fft512, MatchesDirectDftInBothDirections)
{
    const auto& tables = FftTables::instance();
    std::mt19937 rng (11);
    const auto re = randomBlock (rng), im = randomBlock (rng);

    for (const bool inverse : {false, true})
    {
        std::vector<std::complex<double>> x (512);
        float fr[512], fi[512];
        for (int n = 0; n < 512; ++n)
        {
            x[(size_t) n] = {re[(size_t) n], im[(size_t) n]};
            // fft512 takes its input already in bit-reversed order.
            fr[n] = re[(size_t) tables.bitReverse[n]];
            fi[n] = im[(size_t) tables.bitReverse[n]];
        }
        fft512 (tables, fr, fi, inverse);
        const Spectrum expected = directDft (x, inverse);
        double worst = 0.0;
        for (int k = 0; k < 512; ++k)
            worst = std::max (worst, std::abs (std::complex<double> (fr[k], fi[k]) - expected[(size_t) k]));
        EXPECT_LT (worst, 2.0e-4) << (inverse ? "inverse" : "forward"); // values reach about 25
    }
}

TEST (Fft512, BitReversalTableReversesNineBits)
{
    const auto& tables = FftTables::instance();
    EXPECT_EQ (tables.bitReverse[1], 256);
    EXPECT_EQ (tables.bitReverse[2], 128);
    EXPECT_EQ (tables.bitReverse[3], 384);
    EXPECT_EQ (tables.bitReverse[511], 511);
    EXPECT_EQ (&tables, &FftTables::instance());
}

TEST (Fft512, RealPairGivesBothHalfSpectraAndRoundTrips)
{
    const auto& tables = FftTables::instance();
    std::mt19937 rng (5);
    const auto a = randomBlock (rng), b = randomBlock (rng);

    float reA[257], imA[257], reB[257], imB[257];
    forwardRealPair (tables, a.data(), b.data(), reA, imA, reB, imB);

    std::vector<std::complex<double>> xa (512), xb (512);
    for (int n = 0; n < 512; ++n)
    {
        xa[(size_t) n] = a[(size_t) n];
        xb[(size_t) n] = b[(size_t) n];
    }
    const Spectrum sa = directDft (xa, false), sb = directDft (xb, false);
    double worst = 0.0;
    for (int k = 0; k <= 256; ++k)
    {
        worst = std::max (worst, std::abs (std::complex<double> (reA[k], imA[k]) - sa[(size_t) k]));
        worst = std::max (worst, std::abs (std::complex<double> (reB[k], imB[k]) - sb[(size_t) k]));
    }
    EXPECT_LT (worst, 2.0e-4);
    EXPECT_EQ (imA[0], 0.0f);
    EXPECT_EQ (imA[256], 0.0f);
    EXPECT_EQ (imB[0], 0.0f);
    EXPECT_EQ (imB[256], 0.0f);

    float backA[512], backB[512];
    inverseRealPair (tables, reA, imA, reB, imB, backA, backB);
    for (int n = 0; n < 512; ++n)
    {
        ASSERT_NEAR (backA[n], a[(size_t) n], 1.0e-6f) << n;
        ASSERT_NEAR (backB[n], b[(size_t) n], 1.0e-6f) << n;
    }
}
} // namespace
} // namespace deze
