/*
 * Checks each available FFT variant against sums written out in double precision, at sizes 16,
 * 128, 256 and 512. Two independent random blocks go through one forward call, and their bins are
 * compared with a plain DFT at the frequencies the packing reports. The same bins are then
 * multiplied with the spectra of two further blocks, and one inverse call must return both
 * convolutions. The second half therefore builds on the forward results the first half has
 * compared.
 */
#include "suite/dsp/ConvolutionFft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

namespace deze
{
namespace
{
// Bin k of the unscaled n-point DFT. The sum stops at x.size(), so a half-length block counts as
// padded with zeros up to n.
std::complex<double> dftBin (const std::vector<float>& x, int n, int k)
{
    std::complex<double> sum = 0.0;
    for (size_t i = 0; i < x.size(); ++i)
        sum += (double) x[i] * std::polar (1.0, -2.0 * M_PI * (double) k * (double) i / n);
    return sum;
}

// Every variant, every size the convolution uses (and the smallest the vector path takes):
// the packed bins are the half-padded blocks' spectra at the frequencies packedFrequencies
// names, DC and Nyquist real, and the inverse of a product's spectra is the blocks' circular
// convolution, here linear because both halves are padded.
TEST (ConvolutionFft, PackedSpectraMatchTheDftAndTheInverseGivesTheLinearConvolution)
{
    std::mt19937 rng (3);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    for (const auto& variant : convolutionfft::availableVariants())
        for (const int log2Size : {4, 7, 8, 9})
        {
            const int n = 1 << log2Size, half = n / 2;
            std::vector<float> a ((size_t) half), b ((size_t) half), ha ((size_t) half), hb ((size_t) half);
            for (auto* v : {&a, &b, &ha, &hb})
                for (auto& x : *v)
                    x = dist (rng);

            // Bin n - k of a real signal is the conjugate of bin k, so half + 1 bins hold the
            // whole spectrum: 9 for size 16.
            const size_t bins = (size_t) half + 1;
            std::vector<float> reA (bins), imA (bins), reB (bins), imB (bins);
            variant.forward (log2Size, a.data(), b.data(), reA.data(), imA.data(), reB.data(), imB.data());
            const auto frequencies = convolutionfft::packedFrequencies (log2Size);
            double worst = 0.0;
            for (size_t j = 0; j < bins; ++j)
            {
                worst =
                    std::max (worst, std::abs (std::complex<double> (reA[j], imA[j]) - dftBin (a, n, frequencies[j])));
                worst =
                    std::max (worst, std::abs (std::complex<double> (reB[j], imB[j]) - dftBin (b, n, frequencies[j])));
            }
            EXPECT_LT (worst, 1.0e-4) << variant.name << " size " << n;
            EXPECT_EQ (imA[0], 0.0f);
            EXPECT_EQ (imB[(size_t) half], 0.0f);
            // A frequency and its mirror n - k carry the same information, so neither may turn up
            // twice. The modulo maps k = 0 to itself rather than to index n, one past the end.
            std::vector<bool> seen ((size_t) n, false);
            for (const int k : frequencies)
            {
                EXPECT_FALSE (seen[(size_t) k] || seen[(size_t) ((n - k) % n)]) << variant.name << " " << k;
                seen[(size_t) k] = true;
            }

            // Products bin by bin (the Nyquist bin real only), back to samples.
            std::vector<float> reH (bins), imH (bins), reG (bins), imG (bins);
            variant.forward (log2Size, ha.data(), hb.data(), reH.data(), imH.data(), reG.data(), imG.data());
            std::vector<float> pr (bins), pi (bins), qr (bins), qi (bins);
            for (size_t j = 0; j < bins; ++j)
            {
                pr[j] = reA[j] * reH[j] - imA[j] * imH[j];
                pi[j] = reA[j] * imH[j] + imA[j] * reH[j];
                qr[j] = reB[j] * reG[j] - imB[j] * imG[j];
                qi[j] = reB[j] * imG[j] + imB[j] * reG[j];
            }
            std::vector<float> outA ((size_t) n), outB ((size_t) n);
            // The samples are compared without rescaling, so with an unscaled forward the factor 1
            // / n has to come from the inverse.
            variant.inverse (log2Size, pr.data(), pi.data(), qr.data(), qi.data(), outA.data(), outB.data());
            worst = 0.0;
            for (int i = 0; i < n; ++i)
            {
                double expectedA = 0.0, expectedB = 0.0;
                // Both j and i - j must stay below half. At size 16, i = 10 gives j = 3 to 7,
                // while i = 15 gives an empty range, so the last sample is expected to be zero.
                for (int j = std::max (0, i - half + 1); j <= std::min (i, half - 1); ++j)
                {
                    expectedA += (double) a[(size_t) j] * ha[(size_t) (i - j)];
                    expectedB += (double) b[(size_t) j] * hb[(size_t) (i - j)];
                }
                worst = std::max (
                    {worst, std::fabs (outA[(size_t) i] - expectedA), std::fabs (outB[(size_t) i] - expectedB)});
            }
            EXPECT_LT (worst, 1.0e-4) << variant.name << " size " << n;
        }
}
} // namespace
} // namespace deze
