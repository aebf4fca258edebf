#include "loops/engine/StretchFft.h"

#include <cmath>
#include <cstring>
#include <stdexcept>

namespace deze::loops
{
namespace
{
using Vec4 = float __attribute__ ((vector_size (16)));

inline Vec4 load4 (const float* p)
{
    Vec4 v;
    std::memcpy (&v, p, sizeof (v));
    return v;
}

inline void store4 (float* p, Vec4 v)
{
    std::memcpy (p, &v, sizeof (v));
}

constexpr double twoPi = 6.283185307179586476925286766559;

// Twiddle angles are worked out in double precision and rounded to float before the
// (single-precision) cosine and sine, so that tables agree across transform sizes.
std::complex<float> unitAt (double angle)
{
    const auto a = (float) angle;
    return {std::cos (a), std::sin (a)};
}
} // namespace

std::size_t fastSize (std::size_t n)
{
    std::size_t p = 1;
    while (p < n && p < 16)
        p *= 2;
    while (8 * p < n)
        p *= 2;
    auto m = (n + p - 1) / p;
    if (m == 7)
        m = 8;
    return m * p;
}

//==============================================================================
void PowerOfTwoFft::resize (int size)
{
    if (size < 0 || (size & (size - 1)) != 0)
        throw std::invalid_argument ("PowerOfTwoFft needs a power-of-two length");

    length = size;
    const auto entries = (std::size_t) (3 * size / 4);
    twiddleRe.assign (entries, 0.0f);
    twiddleIm.assign (entries, 0.0f);
    for (std::size_t k = 0; k < entries; ++k)
    {
        const auto w = unitAt (-twoPi * (double) k / (double) size);
        twiddleRe[k] = w.real();
        twiddleIm[k] = w.imag();
    }
    workRe.assign ((std::size_t) size, 0.0f);
    workIm.assign ((std::size_t) size, 0.0f);

    // Contiguous copies of each level's twiddles for the vectorised passes.
    stageTwiddles.clear();
    for (int count = size; count / 4 >= 4; count /= 4)
    {
        const int quarter = count / 4, d = size / count;
        for (int multiple = 1; multiple <= 3; ++multiple)
        {
            for (int k = 0; k < quarter; ++k)
                stageTwiddles.push_back (twiddleRe[(std::size_t) (multiple * k * d)]);
            for (int k = 0; k < quarter; ++k)
                stageTwiddles.push_back (twiddleIm[(std::size_t) (multiple * k * d)]);
        }
    }
}

void PowerOfTwoFft::forward (const float* inRe, const float* inIm, float* outRe, float* outIm)
{
    run<false> (inRe, inIm, outRe, outIm);
}

void PowerOfTwoFft::inverse (const float* inRe, const float* inIm, float* outRe, float* outIm)
{
    run<true> (inRe, inIm, outRe, outIm);
}

template <bool Inverse> void PowerOfTwoFft::run (const float* inRe, const float* inIm, float* outRe, float* outIm)
{
    if (length == 0)
        return;

    // The recursion reads its input while writing the output, so in-place calls go
    // through a copy.
    if (inRe == outRe || inIm == outIm)
    {
        std::copy (inRe, inRe + length, workRe.begin());
        std::copy (inIm, inIm + length, workIm.begin());
        inRe = workRe.data();
        inIm = workIm.data();
    }
    transform<Inverse> (inRe, inIm, 1, outRe, outIm, length);
}

template <bool Inverse>
void PowerOfTwoFft::transform (const float* inRe, const float* inIm, int stride, float* outRe, float* outIm,
                               int count) const
{
    if (count == 1)
    {
        outRe[0] = inRe[0];
        outIm[0] = inIm[0];
        return;
    }
    if (count == 2)
    {
        const float aRe = inRe[0], aIm = inIm[0], bRe = inRe[stride], bIm = inIm[stride];
        outRe[0] = aRe + bRe;
        outIm[0] = aIm + bIm;
        outRe[1] = aRe - bRe;
        outIm[1] = aIm - bIm;
        return;
    }

    const int quarter = count / 4;

    // Radix-4 butterfly of a0..a3 (already twiddled) into positions k, k + q, k + 2q, k + 3q.
    // Forward multiplies the odd difference by -i, inverse by +i.
    auto butterfly = [&] (int k, float a0r, float a0i, float a1r, float a1i, float a2r, float a2i, float a3r, float a3i)
    {
        const float t0r = a0r + a2r, t0i = a0i + a2i;
        const float t1r = a0r - a2r, t1i = a0i - a2i;
        const float t2r = a1r + a3r, t2i = a1i + a3i;
        const float t3r = a1r - a3r, t3i = a1i - a3i;
        outRe[k] = t0r + t2r;
        outIm[k] = t0i + t2i;
        outRe[k + 2 * quarter] = t0r - t2r;
        outIm[k + 2 * quarter] = t0i - t2i;
        if constexpr (Inverse)
        {
            outRe[k + quarter] = t1r - t3i;
            outIm[k + quarter] = t1i + t3r;
            outRe[k + 3 * quarter] = t1r + t3i;
            outIm[k + 3 * quarter] = t1i - t3r;
        }
        else
        {
            outRe[k + quarter] = t1r + t3i;
            outIm[k + quarter] = t1i - t3r;
            outRe[k + 3 * quarter] = t1r - t3i;
            outIm[k + 3 * quarter] = t1i + t3r;
        }
    };

    if (count == 4)
    {
        butterfly (0, inRe[0], inIm[0], inRe[stride], inIm[stride], inRe[2 * stride], inIm[2 * stride],
                   inRe[3 * stride], inIm[3 * stride]);
        return;
    }

    for (int r = 0; r < 4; ++r)
        transform<Inverse> (inRe + r * stride, inIm + r * stride, 4 * stride, outRe + r * quarter, outIm + r * quarter,
                            quarter);

    if (quarter >= 4)
    {
        combineVectorised<Inverse> (outRe, outIm, count);
        return;
    }

    const int d = length / count;
    const float sign = Inverse ? -1.0f : 1.0f; // conjugated twiddles for the inverse
    const float* wr = twiddleRe.data();
    const float* wi = twiddleIm.data();
    for (int k = 0; k < quarter; ++k)
    {
        const int i1 = k * d, i2 = 2 * k * d, i3 = 3 * k * d;
        const float w1r = wr[i1], w1i = sign * wi[i1];
        const float w2r = wr[i2], w2i = sign * wi[i2];
        const float w3r = wr[i3], w3i = sign * wi[i3];

        const float b1r = outRe[k + quarter], b1i = outIm[k + quarter];
        const float b2r = outRe[k + 2 * quarter], b2i = outIm[k + 2 * quarter];
        const float b3r = outRe[k + 3 * quarter], b3i = outIm[k + 3 * quarter];

        butterfly (k, outRe[k], outIm[k], b1r * w1r - b1i * w1i, b1r * w1i + b1i * w1r, b2r * w2r - b2i * w2i,
                   b2r * w2i + b2i * w2r, b3r * w3r - b3i * w3i, b3r * w3i + b3i * w3r);
    }
}

template <bool Inverse> void PowerOfTwoFft::combineVectorised (float* re, float* im, int count) const
{
    // The same radix-4 pass, four outputs k at a time, with this level's twiddles
    // (entries k d, 2k d and 3k d of the table) laid out contiguously.
    const int quarter = count / 4;
    const float* w = stageTwiddles.data() + stageOffset (count);
    const float* w1r = w;
    const float* w1i = w + quarter;
    const float* w2r = w + 2 * quarter;
    const float* w2i = w + 3 * quarter;
    const float* w3r = w + 4 * quarter;
    const float* w3i = w + 5 * quarter;

    for (int k = 0; k < quarter; k += 4)
    {
        auto twiddled = [&] (int part, const float* twr, const float* twi, Vec4& outR, Vec4& outI)
        {
            const Vec4 xr = load4 (re + k + part * quarter), xi = load4 (im + k + part * quarter);
            const Vec4 cr = load4 (twr + k);
            Vec4 ci = load4 (twi + k);
            if constexpr (Inverse)
                ci = -ci;
            outR = xr * cr - xi * ci;
            outI = xr * ci + xi * cr;
        };

        const Vec4 a0r = load4 (re + k), a0i = load4 (im + k);
        Vec4 a1r, a1i, a2r, a2i, a3r, a3i;
        twiddled (1, w1r, w1i, a1r, a1i);
        twiddled (2, w2r, w2i, a2r, a2i);
        twiddled (3, w3r, w3i, a3r, a3i);

        const Vec4 t0r = a0r + a2r, t0i = a0i + a2i;
        const Vec4 t1r = a0r - a2r, t1i = a0i - a2i;
        const Vec4 t2r = a1r + a3r, t2i = a1i + a3i;
        const Vec4 t3r = a1r - a3r, t3i = a1i - a3i;
        store4 (re + k, t0r + t2r);
        store4 (im + k, t0i + t2i);
        store4 (re + k + 2 * quarter, t0r - t2r);
        store4 (im + k + 2 * quarter, t0i - t2i);
        if constexpr (Inverse)
        {
            store4 (re + k + quarter, t1r - t3i);
            store4 (im + k + quarter, t1i + t3r);
            store4 (re + k + 3 * quarter, t1r + t3i);
            store4 (im + k + 3 * quarter, t1i - t3r);
        }
        else
        {
            store4 (re + k + quarter, t1r + t3i);
            store4 (im + k + quarter, t1i - t3r);
            store4 (re + k + 3 * quarter, t1r - t3i);
            store4 (im + k + 3 * quarter, t1i + t3r);
        }
    }
}

int PowerOfTwoFft::stageOffset (int count) const
{
    // Levels are stored from the full length down: each takes 6 x count / 4 floats.
    int offset = 0;
    for (int c = length; c > count; c /= 4)
        offset += 6 * (c / 4);
    return offset;
}

//==============================================================================
void MixedRadixFft::resize (int size)
{
    if (size < 0)
        throw std::invalid_argument ("MixedRadixFft needs a non-negative length");

    plan.clear();
    innerSize = 1;
    outerSize = size;
    if (size == 0)
    {
        inner.resize (0);
        return;
    }
    while (outerSize % 2 == 0)
    {
        innerSize *= 2;
        outerSize /= 2;
    }
    if (outerSize != 1 && outerSize != 3 && outerSize != 5)
        throw std::invalid_argument ("MixedRadixFft supports odd factors 1, 3 and 5 only");

    inner.resize (innerSize);
    scratchRe.assign ((std::size_t) size, 0.0f);
    scratchIm.assign ((std::size_t) size, 0.0f);

    const auto twiddles = (std::size_t) ((outerSize - 1) * innerSize);
    outerTwiddleRe.assign (twiddles, 0.0f);
    outerTwiddleIm.assign (twiddles, 0.0f);
    for (int s = 1; s < outerSize; ++s)
    {
        for (int i = 0; i < innerSize; ++i)
        {
            const auto w = unitAt (-twoPi * (double) i * (double) s / (double) size);
            const auto index = (std::size_t) ((s - 1) * innerSize + i);
            outerTwiddleRe[index] = w.real();
            outerTwiddleIm[index] = w.imag();
        }
    }

    if (outerSize == 1)
    {
        plan.push_back ({StepKind::wholeTransform, 0});
        return;
    }
    plan.push_back ({StepKind::deinterleave, 0});
    for (int s = 0; s < outerSize; ++s)
        plan.push_back ({StepKind::innerTransform, s * innerSize});
    plan.push_back ({StepKind::twiddle, innerSize});
    plan.push_back ({StepKind::outerDft, 0});
}

void MixedRadixFft::forward (const float* inRe, const float* inIm, float* outRe, float* outIm)
{
    for (const auto& step : plan)
        runStep<false> (step, inRe, inIm, outRe, outIm);
}

void MixedRadixFft::inverse (const float* inRe, const float* inIm, float* outRe, float* outIm)
{
    for (const auto& step : plan)
        runStep<true> (step, inRe, inIm, outRe, outIm);
}

template <bool Inverse>
void MixedRadixFft::runStep (const PlanStep& step, const float* inRe, const float* inIm, float* outRe, float* outIm)
{
    switch (step.kind)
    {
        case StepKind::wholeTransform:
            if constexpr (Inverse)
                inner.inverse (inRe, inIm, outRe, outIm);
            else
                inner.forward (inRe, inIm, outRe, outIm);
            break;

        case StepKind::deinterleave:
            for (int s = 0; s < outerSize; ++s)
            {
                float* re = scratchRe.data() + s * innerSize;
                float* im = scratchIm.data() + s * innerSize;
                for (int j = 0; j < innerSize; ++j)
                {
                    re[j] = inRe[j * outerSize + s];
                    im[j] = inIm[j * outerSize + s];
                }
            }
            break;

        case StepKind::innerTransform:
        {
            const int o = step.offset;
            if constexpr (Inverse)
                inner.inverse (scratchRe.data() + o, scratchIm.data() + o, outRe + o, outIm + o);
            else
                inner.forward (scratchRe.data() + o, scratchIm.data() + o, outRe + o, outIm + o);
            break;
        }

        case StepKind::twiddle:
        {
            const int count = (outerSize - 1) * innerSize;
            const float sign = Inverse ? -1.0f : 1.0f;
            float* re = outRe + step.offset;
            float* im = outIm + step.offset;
            for (int i = 0; i < count; ++i)
            {
                const float wr = outerTwiddleRe[(std::size_t) i], wi = sign * outerTwiddleIm[(std::size_t) i];
                const float xr = re[i], xi = im[i];
                re[i] = xr * wr - xi * wi;
                im[i] = xr * wi + xi * wr;
            }
            break;
        }

        case StepKind::outerDft:
            outerDft<Inverse> (outRe, outIm);
            break;
    }
}

template <bool Inverse> void MixedRadixFft::outerDft (float* re, float* im) const
{
    // Forward uses e^(-2 pi i / outerSize); the inverse flips the sign of every sine term.
    const float sign = Inverse ? -1.0f : 1.0f;
    const int n = innerSize;

    if (outerSize == 3)
    {
        constexpr float c = 0.5f, s = 0.8660254f;
        for (int i = 0; i < n; ++i)
        {
            const float x0r = re[i], x0i = im[i];
            const float x1r = re[i + n], x1i = im[i + n];
            const float x2r = re[i + 2 * n], x2i = im[i + 2 * n];
            const float sumR = x1r + x2r, sumI = x1i + x2i;
            const float difR = sign * s * (x1r - x2r), difI = sign * s * (x1i - x2i);
            const float midR = x0r - c * sumR, midI = x0i - c * sumI;
            re[i] = x0r + sumR;
            im[i] = x0i + sumI;
            // -i x dif for output 1, +i x dif for output 2
            re[i + n] = midR + difI;
            im[i + n] = midI - difR;
            re[i + 2 * n] = midR - difI;
            im[i + 2 * n] = midI + difR;
        }
        return;
    }

    if (outerSize == 5)
    {
        constexpr float c1 = 0.309017f, s1 = 0.95105654f; // cos and sin of 72 degrees
        constexpr float c2 = 0.809017f, s2 = 0.58778524f; // minus cos and sin of 144 degrees
        for (int i = 0; i < n; ++i)
        {
            const float x0r = re[i], x0i = im[i];
            const float a1r = re[i + n] + re[i + 4 * n], a1i = im[i + n] + im[i + 4 * n];
            const float b1r = re[i + n] - re[i + 4 * n], b1i = im[i + n] - im[i + 4 * n];
            const float a2r = re[i + 2 * n] + re[i + 3 * n], a2i = im[i + 2 * n] + im[i + 3 * n];
            const float b2r = re[i + 2 * n] - re[i + 3 * n], b2i = im[i + 2 * n] - im[i + 3 * n];

            const float m1r = x0r + c1 * a1r - c2 * a2r, m1i = x0i + c1 * a1i - c2 * a2i;
            const float m2r = x0r - c2 * a1r + c1 * a2r, m2i = x0i - c2 * a1i + c1 * a2i;
            const float d1r = sign * (s1 * b1r + s2 * b2r), d1i = sign * (s1 * b1i + s2 * b2i);
            const float d2r = sign * (s2 * b1r - s1 * b2r), d2i = sign * (s2 * b1i - s1 * b2i);

            re[i] = x0r + a1r + a2r;
            im[i] = x0i + a1i + a2i;
            re[i + n] = m1r + d1i;
            im[i + n] = m1i - d1r;
            re[i + 4 * n] = m1r - d1i;
            im[i + 4 * n] = m1i + d1r;
            re[i + 2 * n] = m2r + d2i;
            im[i + 2 * n] = m2i - d2r;
            re[i + 3 * n] = m2r - d2i;
            im[i + 3 * n] = m2i + d2r;
        }
    }
}

//==============================================================================
void HalfBinRealFft::resize (int size)
{
    if (size < 0 || size % 2 != 0)
        throw std::invalid_argument ("HalfBinRealFft needs an even length");

    length = size;
    const int half = size / 2;
    complexFft.resize (half);

    preTwiddleRe.resize ((std::size_t) half);
    preTwiddleIm.resize ((std::size_t) half);
    for (int m = 0; m < half; ++m)
    {
        const auto w = unitAt (-twoPi * (double) m / (double) size);
        preTwiddleRe[(std::size_t) m] = w.real();
        preTwiddleIm[(std::size_t) m] = w.imag();
    }

    postTwiddleRe.resize ((std::size_t) (size / 4 + 1));
    postTwiddleIm.resize ((std::size_t) (size / 4 + 1));
    for (int k = 0; k <= size / 4; ++k)
    {
        const auto w = unitAt (-twoPi * ((double) k + 0.5) / (double) size - twoPi / 4.0);
        postTwiddleRe[(std::size_t) k] = w.real();
        postTwiddleIm[(std::size_t) k] = w.imag();
    }

    for (auto* buffer : {&inRe, &inIm, &outRe, &outIm})
        buffer->assign ((std::size_t) half, 0.0f);
}

void HalfBinRealFft::forward (const float* time, std::complex<float>* spectrum)
{
    const int half = length / 2;

    for (int m = 0; m < half; ++m)
    {
        const float xr = time[2 * m], xi = time[2 * m + 1];
        const float tr = preTwiddleRe[(std::size_t) m], ti = preTwiddleIm[(std::size_t) m];
        inRe[(std::size_t) m] = xr * tr - xi * ti;
        inIm[(std::size_t) m] = xr * ti + xi * tr;
    }

    complexFft.forward (inRe.data(), inIm.data(), outRe.data(), outIm.data());

    // Z_k carries the even samples in its real part and the odd ones in its imaginary part;
    // pairing bin k with its mirror j separates them and applies the odd samples' half-bin
    // delay. The bins are written as float pairs: building std::complex values here goes
    // through the stack and stalls on store forwarding.
    auto* out = reinterpret_cast<float*> (spectrum);
    for (int k = 0; k <= length / 4; ++k)
    {
        const int j = half - 1 - k;
        const float zkr = outRe[(std::size_t) k], zki = outIm[(std::size_t) k];
        const float zjr = outRe[(std::size_t) j], zji = outIm[(std::size_t) j];
        const float ar = 0.5f * (zkr + zjr), ai = 0.5f * (zki - zji);
        const float br = 0.5f * (zkr - zjr), bi = 0.5f * (zki + zji);
        const float tr = postTwiddleRe[(std::size_t) k], ti = postTwiddleIm[(std::size_t) k];
        const float btr = br * tr - bi * ti, bti = br * ti + bi * tr;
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
    for (int k = 0; k <= length / 4; ++k)
    {
        const int j = half - 1 - k;
        const float xkr = in[2 * k], xki = in[2 * k + 1];
        const float xjr = in[2 * j], xji = in[2 * j + 1];
        const float tr = postTwiddleRe[(std::size_t) k], ti = postTwiddleIm[(std::size_t) k];
        const float h = (xki + xji) * ti + (xkr - xjr) * tr;
        const float g = (xki + xji) * tr - (xkr - xjr) * ti;
        inRe[(std::size_t) k] = xjr + xkr + h;
        inIm[(std::size_t) k] = g + xki - xji;
        inRe[(std::size_t) j] = xjr + xkr - h;
        inIm[(std::size_t) j] = g - xki + xji;
    }

    complexFft.inverse (inRe.data(), inIm.data(), outRe.data(), outIm.data());

    for (int m = 0; m < half; ++m)
    {
        const float wr = outRe[(std::size_t) m], wi = outIm[(std::size_t) m];
        const float tr = preTwiddleRe[(std::size_t) m], ti = preTwiddleIm[(std::size_t) m];
        time[2 * m] = wr * tr + wi * ti;
        time[2 * m + 1] = wi * tr - wr * ti;
    }
}
} // namespace deze::loops
