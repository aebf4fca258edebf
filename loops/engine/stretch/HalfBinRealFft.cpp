/*
 * Transforms an even number N of real samples to N / 2 complex bins centred on k + 0.5, and back,
 * using one complex transform of half the length. The forward path packs sample pairs as complex
 * values, turns them by the pre-twiddles, runs the complex transform and separates the even and
 * odd samples with the post-twiddles; the inverse undoes these steps in reverse order. resize has
 * to come first, since it builds the tables and the work buffers. Both directions write to the
 * same buffers, so one object cannot run two transforms at once.
 */
#include "loops/engine/stretch/StretchFft.h"
#include "loops/engine/stretch/StretchFftDetail.h"

#include <stdexcept>

namespace deze::loops
{
using namespace fftdetail;

void HalfBinRealFft::resize (int size)
{
    // Samples are packed in pairs, so an odd length would leave one without a partner.
    if (size < 0 || size % 2 != 0)
        throw std::invalid_argument ("HalfBinRealFft needs an even length");

    length = size;
    const int half = size / 2;
    complexFft.resize (half);

    preTwiddleRe.resize ((std::size_t) half);
    preTwiddleIm.resize ((std::size_t) half);
    for (int m = 0; m < half; ++m)
    {
        // Multiplying packed value m by this turn moves the complex transform's bins up by half a
        // bin. Half a bin of a transform of length N / 2 is 0.5 / (N / 2) = 1 / N of a turn per
        // packed value, hence the angle -2 pi m / N.
        const auto w = unitAt (-twoPi * (double) m / (double) size);
        preTwiddleRe[(std::size_t) m] = w.real();
        preTwiddleIm[(std::size_t) m] = w.imag();
    }

    // One entry for each k that the pairing loops visit, including k = N / 4. For N = 6 there are
    // three bins, and k = 1 is its own mirror, so stopping before N / 4 would skip the middle bin.
    postTwiddleRe.resize ((std::size_t) (size / 4 + 1));
    postTwiddleIm.resize ((std::size_t) (size / 4 + 1));
    for (int k = 0; k <= size / 4; ++k)
    {
        // Two turns in one factor: the odd samples lie one sample late, which is -2 pi (k + 0.5) /
        // N at bin k, and the further quarter turn is the factor -i that takes the odd part out of
        // the imaginary place it was packed into.
        const auto w = unitAt (-twoPi * ((double) k + 0.5) / (double) size - twoPi / 4.0);
        postTwiddleRe[(std::size_t) k] = w.real();
        postTwiddleIm[(std::size_t) k] = w.imag();
    }

    for (auto* buffer : {&inRe, &inIm, &outRe, &outIm})
        buffer->assign ((std::size_t) half, 0.0f);
}

// Helpers for the half-bin passes, which read and write interleaved complex values and
// pair each bin k with its mirror j = N / 2 - 1 - k.

void HalfBinRealFft::forward (const float* time, std::complex<float>* spectrum)
{
    const int half = length / 2;
    const float* pr = preTwiddleRe.data();
    const float* pi = preTwiddleIm.data();

    int m = 0;
    for (; m + 4 <= half; m += 4)
    {
        Vec4 xr, xi;
        // Even-numbered samples go to the real part and odd-numbered ones to the imaginary part,
        // so four complex values consume eight real samples.
        deinterleave (time + 2 * m, xr, xi);
        const Vec4 tr = load4 (pr + m), ti = load4 (pi + m);
        store4 (inRe.data() + m, xr * tr - xi * ti);
        store4 (inIm.data() + m, xr * ti + xi * tr);
    }
    for (; m < half; ++m)
    {
        const float xr = time[2 * m], xi = time[2 * m + 1];
        inRe[(std::size_t) m] = xr * pr[m] - xi * pi[m];
        inIm[(std::size_t) m] = xr * pi[m] + xi * pr[m];
    }

    complexFft.forward (inRe.data(), inIm.data(), outRe.data(), outIm.data());

    // Z_k carries the even samples in its real part and the odd ones in its imaginary part;
    // pairing bin k with its mirror j separates them and applies the odd samples' half-bin
    // delay. Four pairs at a time while the k and j groups do not meet, then one by one.
    auto* out = reinterpret_cast<float*> (spectrum);
    const float* zr = outRe.data();
    const float* zi = outIm.data();
    const float* qr = postTwiddleRe.data();
    const float* qi = postTwiddleIm.data();
    int k = 0;
    // For N = 32 the groups 0..3 with 12..15 and 4..7 with 8..11 pass this test, and k = 8 fails
    // it. The scalar loop then does k = 8 with mirror 7, repeating a finished pair; that is
    // harmless because the results go to a different buffer from the one being read.
    for (; k + 3 < half - 1 - k - 3; k += 4)
    {
        const int j = half - 1 - k; // lanes hold j, j - 1, j - 2, j - 3
        const Vec4 zkr = load4 (zr + k), zki = load4 (zi + k);
        const Vec4 zjr = reversed (load4 (zr + j - 3)), zji = reversed (load4 (zi + j - 3));
        const Vec4 ar = 0.5f * (zkr + zjr), ai = 0.5f * (zki - zji);
        const Vec4 br = 0.5f * (zkr - zjr), bi = 0.5f * (zki + zji);
        const Vec4 tr = load4 (qr + k), ti = load4 (qi + k);
        const Vec4 btr = br * tr - bi * ti, bti = br * ti + bi * tr;
        interleave (out + 2 * k, ar + btr, ai + bti);
        interleave (out + 2 * (j - 3), reversed (ar - btr), reversed (bti - ai));
    }
    for (; k <= length / 4; ++k)
    {
        // The a values are half the sum of Z_k and the conjugate of Z_j, the even samples'
        // spectrum; the b values are half the difference, which is i times the odd samples'
        // spectrum. Bin j is the conjugate of a minus the turned b, so one product serves both
        // outputs.
        const int j = half - 1 - k;
        const float ar = 0.5f * (zr[k] + zr[j]), ai = 0.5f * (zi[k] - zi[j]);
        const float br = 0.5f * (zr[k] - zr[j]), bi = 0.5f * (zi[k] + zi[j]);
        const float btr = br * qr[k] - bi * qi[k], bti = br * qi[k] + bi * qr[k];
        out[2 * k] = ar + btr;
        out[2 * k + 1] = ai + bti;
        out[2 * j] = ar - btr;
        out[2 * j + 1] = bti - ai;
    }
}

void HalfBinRealFft::inverse (const std::complex<float>* spectrum, float* time)
{
    const int half = length / 2;
    const auto* in = reinterpret_cast<const float*> (spectrum);
    const float* qr = postTwiddleRe.data();
    const float* qi = postTwiddleIm.data();
    float* yr = inRe.data();
    float* yi = inIm.data();

    int k = 0;
    for (; k + 3 < half - 1 - k - 3; k += 4)
    {
        const int j = half - 1 - k; // lanes hold j, j - 1, j - 2, j - 3
        Vec4 xkr, xki, xjr, xji;
        deinterleave (in + 2 * k, xkr, xki);
        deinterleave (in + 2 * (j - 3), xjr, xji);
        xjr = reversed (xjr);
        xji = reversed (xji);
        const Vec4 tr = load4 (qr + k), ti = load4 (qi + k);
        // h and g are the real and imaginary parts of X_k minus the conjugate of X_j, turned back
        // by the conjugate post-twiddle. The halves used in the forward direction are left out, so
        // the values rebuilt here are twice the forward transform's Z.
        const Vec4 h = (xki + xji) * ti + (xkr - xjr) * tr;
        const Vec4 g = (xki + xji) * tr - (xkr - xjr) * ti;
        store4 (yr + k, xjr + xkr + h);
        store4 (yi + k, g + xki - xji);
        store4 (yr + j - 3, reversed (xjr + xkr - h));
        store4 (yi + j - 3, reversed (g - xki + xji));
    }
    for (; k <= length / 4; ++k)
    {
        // Same pairing as in forward, down to the middle bin being its own mirror when N / 2 is
        // odd.
        const int j = half - 1 - k;
        const float xkr = in[2 * k], xki = in[2 * k + 1];
        const float xjr = in[2 * j], xji = in[2 * j + 1];
        const float h = (xki + xji) * qi[k] + (xkr - xjr) * qr[k];
        const float g = (xki + xji) * qr[k] - (xkr - xjr) * qi[k];
        yr[k] = xjr + xkr + h;
        yi[k] = g + xki - xji;
        yr[j] = xjr + xkr - h;
        yi[j] = g - xki + xji;
    }

    complexFft.inverse (inRe.data(), inIm.data(), outRe.data(), outIm.data());

    const float* pr = preTwiddleRe.data();
    const float* pi = preTwiddleIm.data();
    const float* wr = outRe.data();
    const float* wi = outIm.data();
    int m = 0;
    for (; m + 4 <= half; m += 4)
    {
        // Multiplying by the conjugate pre-twiddle undoes the forward turn, since the factors have
        // length one. Real and imaginary parts then go back to even and odd sample positions.
        const Vec4 r = load4 (wr + m), i = load4 (wi + m), tr = load4 (pr + m), ti = load4 (pi + m);
        interleave (time + 2 * m, r * tr + i * ti, i * tr - r * ti);
    }
    for (; m < half; ++m)
    {
        time[2 * m] = wr[m] * pr[m] + wi[m] * pi[m];
        time[2 * m + 1] = wi[m] * pr[m] - wr[m] * pi[m];
    }
}
} // namespace deze::loops
