/*
 * Checks the transforms against slow but direct sums, with a fixed seed for every noise signal so
 * a failure repeats. The complex transforms are compared with a double-precision DFT, the half-bin
 * real one with its defining sum and then by a round trip. None of the expected values carries a
 * 1/n factor, so scaling is left to the caller. Each transform object is resized before its first
 * use, and the length rounding and the Bessel function are tested on their own.
 */
#include <gtest/gtest.h>

#include "loops/engine/stretch/StretchFft.h"
#include "loops/engine/stretch/StretchWindow.h"

#include <cmath>
#include <complex>
#include <random>
#include <vector>

using namespace deze::loops;

namespace
{
constexpr double twoPi = 6.283185307179586476925286766559;

// Costs n squared steps. Reducing j * k modulo n keeps each angle below one turn, so long inputs
// lose no precision in the phase. The inverse differs only in the sign of the exponent and is not
// divided by n.
std::vector<std::complex<double>> directDft (const std::vector<float>& re, const std::vector<float>& im, bool inverse)
{
    const auto n = re.size();
    std::vector<std::complex<double>> out (n);
    const double sign = inverse ? 1.0 : -1.0;
    for (std::size_t k = 0; k < n; ++k)
    {
        std::complex<double> sum;
        for (std::size_t j = 0; j < n; ++j)
            sum += std::complex<double> (re[j], im[j]) *
                   std::polar (1.0, sign * twoPi * (double) ((j * k) % n) / (double) n);
        out[k] = sum;
    }
    return out;
}

std::vector<float> noise (std::size_t n, unsigned seed)
{
    std::mt19937 generator (seed);
    std::uniform_real_distribution<float> uniform (-1.0f, 1.0f);
    std::vector<float> values (n);
    for (auto& v : values)
        v = uniform (generator);
    return values;
}
} // namespace

TEST (StretchFft, FastSizePicksSmallFactorLengths)
{
    // 129 gives 160 (32 x 5), below the next power of two. Small lengths go to powers of two
    // instead: 17 gives 32 although 20 and 24 have the allowed form.
    const std::pair<std::size_t, std::size_t> cases[] = {{1, 1},       {3, 4},      {16, 16},   {17, 32},
                                                         {100, 128},   {129, 160},  {441, 512}, {1323, 1536},
                                                         {1440, 1536}, {2880, 3072}};
    for (auto [n, expected] : cases)
        EXPECT_EQ (fastSize (n), expected) << "n = " << n;

    // Every result is at least n and a power of two times 1, 3 or 5.
    for (std::size_t n = 1; n < 5000; ++n)
    {
        auto size = fastSize (n);
        // Must stop the test on failure: a size of 0 would keep the halving loop below running for
        // ever.
        ASSERT_GE (size, n);
        while (size % 2 == 0)
            size /= 2;
        ASSERT_TRUE (size == 1 || size == 3 || size == 5) << "n = " << n;
    }
}

TEST (StretchFft, MixedRadixMatchesDirectDft)
{
    for (int size : {1, 2, 4, 8, 12, 40, 128 * 5, 1024, 1024 * 3, 1024 * 5})
    {
        // Different seeds for the two parts, so swapping real and imaginary shows up as an error.
        const auto re = noise ((std::size_t) size, 1u + (unsigned) size);
        const auto im = noise ((std::size_t) size, 2u + (unsigned) size);
        MixedRadixFft fft;
        fft.resize (size);
        ASSERT_EQ (fft.size(), size);

        for (bool inverse : {false, true})
        {
            std::vector<float> outRe ((std::size_t) size), outIm ((std::size_t) size);
            if (inverse)
                fft.inverse (re.data(), im.data(), outRe.data(), outIm.data());
            else
                fft.forward (re.data(), im.data(), outRe.data(), outIm.data());

            const auto expected = directDft (re, im, inverse);
            // Single-precision error grows with log n; the values themselves are about sqrt(n).
            const double tolerance = 2e-6 * std::sqrt ((double) size) * std::log2 (2.0 * size);
            // The 2 inside the logarithm keeps the tolerance for size 1 at 2e-6 instead of zero;
            // size 1024 gets about 7e-4.
            double worst = 0.0;
            for (int k = 0; k < size; ++k)
                worst =
                    std::max (worst, std::abs (std::complex<double> (outRe[(std::size_t) k], outIm[(std::size_t) k]) -
                                               expected[(std::size_t) k]));
            EXPECT_LT (worst, tolerance) << "size " << size << (inverse ? " inverse" : " forward");
        }
    }
}

TEST (StretchFft, PowerOfTwoFftWorksInPlace)
{
    const int size = 256;
    auto re = noise (size, 5), im = noise (size, 6);
    // Taken before the transform, which overwrites re and im with its output.
    const auto expected = directDft (re, im, false);
    PowerOfTwoFft fft;
    fft.resize (size);
    fft.forward (re.data(), im.data(), re.data(), im.data());
    for (int k = 0; k < size; ++k)
    {
        EXPECT_NEAR (re[(std::size_t) k], expected[(std::size_t) k].real(), 1e-3);
        EXPECT_NEAR (im[(std::size_t) k], expected[(std::size_t) k].imag(), 1e-3);
    }
}

TEST (StretchFft, HalfBinRealFftMatchesDefinitionAndInverts)
{
    for (int n : {2, 8, 24, 1280, 2048, 6144})
    {
        const auto signal = noise ((std::size_t) n, 10u + (unsigned) n);
        HalfBinRealFft fft;
        fft.resize (n);
        // Bins sit at k + 0.5, so bin n - 1 - k of a real signal is the conjugate of bin k and n /
        // 2 complex values hold everything.
        std::vector<std::complex<float>> spectrum ((std::size_t) n / 2);
        fft.forward (signal.data(), spectrum.data());

        // The direct sum takes n x n / 2 terms, about 2 million at 2048; length 6144 is covered by
        // the round trip alone.
        if (n <= 2048)
        {
            for (int k = 0; k < n / 2; ++k)
            {
                std::complex<double> sum;
                for (int j = 0; j < n; ++j)
                    sum += (double) signal[(std::size_t) j] *
                           std::polar (1.0, -twoPi * (double) j * (k + 0.5) / (double) n);
                ASSERT_LT (std::abs (std::complex<double> (spectrum[(std::size_t) k]) - sum),
                           1e-4 * std::sqrt ((double) n))
                    << "n " << n << " bin " << k;
            }
        }

        std::vector<float> back ((std::size_t) n);
        // Forward then inverse returns n times the signal, so the tolerance grows with n too.
        fft.inverse (spectrum.data(), back.data());
        for (int j = 0; j < n; ++j)
            ASSERT_NEAR (back[(std::size_t) j], (float) n * signal[(std::size_t) j], 2e-5 * n)
                << "n " << n << " sample " << j;
    }
}

TEST (StretchFft, HalfBinCosineFallsIntoOneBin)
{
    const int n = 2048;
    // Includes the first and last bins. The cosine's mirrored half cancels there as well, because
    // bin + k + 1 stays within 1..2047 and is never a multiple of n, leaving n / 2 = 1024 in one
    // bin.
    for (int bin : {0, 17, 511, 1023})
    {
        std::vector<float> signal ((std::size_t) n);
        for (int j = 0; j < n; ++j)
            signal[(std::size_t) j] = (float) std::cos (twoPi * j * (bin + 0.5) / n);
        HalfBinRealFft fft;
        fft.resize (n);
        std::vector<std::complex<float>> spectrum ((std::size_t) n / 2);
        fft.forward (signal.data(), spectrum.data());
        for (int k = 0; k < n / 2; ++k)
            ASSERT_NEAR (std::abs (spectrum[(std::size_t) k]), k == bin ? n / 2.0 : 0.0, 0.02)
                << "bin " << bin << " k " << k;
    }
}

TEST (StretchFft, BesselI0Series)
{
    EXPECT_EQ (besselI0 (0.0), 1.0);
    EXPECT_NEAR (besselI0 (1.0), 1.2660658777, 1e-4);
    EXPECT_NEAR (besselI0 (5.7356), 52.853, 1e-3); // the stretcher window's beta
}
