/*
 * Computes Fourier transforms of real signals whose bins lie half a bin above the usual ones, and
 * the complex transforms beneath them. HalfBinRealFft packs N real samples into N / 2 complex ones
 * and hands them to MixedRadixFft, which splits off a factor of 3 or 5 and leaves the rest to
 * PowerOfTwoFft. Each resize builds the tables and buffers and must come before a transform. The
 * transforms write to those buffers, so one object serves one call at a time. Neither direction
 * normalises: a forward and an inverse pass together multiply by the length.
 */
#include "loops/engine/StretchFft.h"

#include <cmath>
#include <cstring>
#include <stdexcept>
#include <type_traits>

namespace deze::loops
{
namespace
{
using Vec4 = float __attribute__ ((vector_size (16)));

// memcpy accepts an address of any alignment, whereas reading through a Vec4 pointer would need a
// multiple of 16.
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

// Loads and stores of one value or four neighbouring values, so that one loop body serves
// the vectorised main part and the scalar remainder.
template <typename T> inline T loadAs (const float* p)
{
    if constexpr (std::is_same_v<T, float>)
        return *p;
    else
        return load4 (p);
}

template <typename T> inline void storeAs (float* p, T v)
{
    if constexpr (std::is_same_v<T, float>)
        *p = v;
    else
        store4 (p, v);
}

// The second argument only tells the body its type, four floats or one. A count of 10 gives vector
// calls at 0 and 4, then single ones at 8 and 9.
template <typename Body> inline void forEachLane (int count, Body&& body)
{
    int i = 0;
    for (; i + 4 <= count; i += 4)
        body (i, Vec4{});
    for (; i < count; ++i)
        body (i, 0.0f);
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

// Returns a length of at least n that MixedRadixFft accepts: m ends as 1, 2, 3, 4, 5, 6 or 8, so
// the odd factor is 1, 3 or 5. For n = 100, p is 16 and m is 7, which becomes 8 and gives 128; for
// n = 130, p grows to 32 and m = 5 gives 160. From 1 to 16 the result is the smallest power of two
// not below n, and 0 stays 0.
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
    // Three quarters of a turn suffice: the largest index read is 3 (size / 4 - 1), which is 9 of
    // 12 entries for size 16.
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
    // For length 64 the levels are 64 and 16, with 6 x 16 = 96 and 6 x 4 = 24 floats. Each holds
    // real then imaginary parts for multiples 1, 2 and 3, the order combineVectorised relies on.
    // Smaller levels do without these copies.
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
    // No base case of the recursion matches a count of 0, so without this return it would never
    // end.
    if (length == 0)
        return;

    // The recursion reads its input while writing the output, so in-place calls go
    // through a copy.
    if (inRe == outRe || inIm == outIm)
    {
        // The test sees equal pointers only, so input and output must be the same arrays or not
        // overlap at all.
        std::copy (inRe, inRe + length, workRe.begin());
        std::copy (inIm, inIm + length, workIm.begin());
        inRe = workRe.data();
        inIm = workIm.data();
    }
    transform<Inverse> (inRe, inIm, 1, outRe, outIm, length);
}

// Splits the input into four interleaved parts, transforms each into a consecutive quarter of the
// output and combines the quarters in place. With count 16 and stride 1, part 1 reads inputs 1, 5,
// 9 and 13 and fills outputs 4 to 7. Input moves by stride while output stays contiguous, so the
// result is in natural order without a separate reordering pass.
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
        // At this size the twiddles are all 1, so the inputs go in as they are.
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

    // Reached with count 8 alone, so quarter is 2; d steps through the full-length table as if it
    // were built for this count.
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

// Needs count to be a power of two of at least 16, so that quarter is a multiple of 4 and no
// scalar remainder is left.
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
    // For length 64 and count 16 the result is 96, the floats of level 64. Count must be a level
    // reached from the length by dividing by 4.
    for (int c = length; c > count; c /= 4)
        offset += 6 * (c / 4);
    return offset;
}

//==============================================================================
void MixedRadixFft::resize (int size)
{
    if (size < 0)
        throw std::invalid_argument ("MixedRadixFft needs a non-negative length");

    // The plan is cleared first, so if the factor check below throws, a later transform has no
    // steps and writes nothing.
    plan.clear();
    innerSize = 1;
    outerSize = size;
    // Handled before the halving loop, which would never end on 0. The plan stays empty.
    if (size == 0)
    {
        inner.resize (0);
        return;
    }
    // 96 becomes 32 x 3; 56 leaves 7 and is refused.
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
    // Block s - 1 holds the factors for part s; part 0 needs none, as its factors are 1. For size
    // 12 (4 x 3), s = 2 and i = 3 land at index 7 with an angle of half a turn.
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
    // These steps must run in this order: parts to scratch, each part transformed into its block
    // of the output, blocks rotated, then combined. The twiddle offset skips block 0.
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

        // Reads the whole input before anything is written to the output, so both may be the same
        // arrays. For outerSize 3, part 1 takes inputs 1, 4, 7 and so on.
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
            const float sign = Inverse ? -1.0f : 1.0f;
            float* re = outRe + step.offset;
            float* im = outIm + step.offset;
            const float* twr = outerTwiddleRe.data();
            const float* twi = outerTwiddleIm.data();
            forEachLane ((outerSize - 1) * innerSize,
                         [&] (int i, auto lane)
                         {
                             using T = decltype (lane);
                             const T wr = loadAs<T> (twr + i), wi = sign * loadAs<T> (twi + i);
                             const T xr = loadAs<T> (re + i), xi = loadAs<T> (im + i);
                             storeAs (re + i, xr * wr - xi * wi);
                             storeAs (im + i, xr * wi + xi * wr);
                         });
            break;
        }

        case StepKind::outerDft:
            outerDft<Inverse> (outRe, outIm);
            break;
    }
}

// Combines, for each i, the i-th value of each block, and writes output part p to i + p x
// innerSize. The loads of a step finish before its stores, as it works in place. An outerSize of 1
// does not get here, since its plan is a single whole transform.
template <bool Inverse> void MixedRadixFft::outerDft (float* re, float* im) const
{
    // Forward uses e^(-2 pi i / outerSize); the inverse flips the sign of every sine term.
    const float sign = Inverse ? -1.0f : 1.0f;
    const int n = innerSize;

    if (outerSize == 3)
    {
        // Minus the cosine, and the sine, of 120 degrees. Going forward, real inputs 1, 2, 3 give
        // 6 for output 0, and -1.5 + 0.866i and -1.5 - 0.866i for outputs 1 and 2.
        constexpr float c = 0.5f, s = 0.8660254f;
        forEachLane (n,
                     [&] (int i, auto lane)
                     {
                         using T = decltype (lane);
                         const T x0r = loadAs<T> (re + i), x0i = loadAs<T> (im + i);
                         const T x1r = loadAs<T> (re + i + n), x1i = loadAs<T> (im + i + n);
                         const T x2r = loadAs<T> (re + i + 2 * n), x2i = loadAs<T> (im + i + 2 * n);
                         const T sumR = x1r + x2r, sumI = x1i + x2i;
                         const T difR = sign * s * (x1r - x2r), difI = sign * s * (x1i - x2i);
                         const T midR = x0r - c * sumR, midI = x0i - c * sumI;
                         storeAs (re + i, x0r + sumR);
                         storeAs (im + i, x0i + sumI);
                         // -i x dif for output 1, +i x dif for output 2
                         storeAs (re + i + n, midR + difI);
                         storeAs (im + i + n, midI - difR);
                         storeAs (re + i + 2 * n, midR - difI);
                         storeAs (im + i + 2 * n, midI + difR);
                     });
        return;
    }

    if (outerSize == 5)
    {
        constexpr float c1 = 0.309017f, s1 = 0.95105654f; // cos and sin of 72 degrees
        constexpr float c2 = 0.809017f, s2 = 0.58778524f; // minus cos and sin of 144 degrees
        forEachLane (n,
                     [&] (int i, auto lane)
                     {
                         using T = decltype (lane);
                         auto r = [&] (int part) { return loadAs<T> (re + i + part * n); };
                         auto m = [&] (int part) { return loadAs<T> (im + i + part * n); };
                         const T x0r = r (0), x0i = m (0);
                         // Inputs 1 and 4, and likewise 2 and 3, turn by opposite angles, so their
                         // sums meet only cosines and their differences only sines. Outputs 1 and
                         // 4 then share m1 and d1, outputs 2 and 3 share m2 and d2, with the sign
                         // of d swapped.
                         const T a1r = r (1) + r (4), a1i = m (1) + m (4);
                         const T b1r = r (1) - r (4), b1i = m (1) - m (4);
                         const T a2r = r (2) + r (3), a2i = m (2) + m (3);
                         const T b2r = r (2) - r (3), b2i = m (2) - m (3);

                         const T m1r = x0r + c1 * a1r - c2 * a2r, m1i = x0i + c1 * a1i - c2 * a2i;
                         const T m2r = x0r - c2 * a1r + c1 * a2r, m2i = x0i - c2 * a1i + c1 * a2i;
                         const T d1r = sign * (s1 * b1r + s2 * b2r), d1i = sign * (s1 * b1i + s2 * b2i);
                         // In output 2 the second pair turns by 2 x 144 = 288 degrees, whose sine
                         // is -s1, hence the minus.
                         const T d2r = sign * (s2 * b1r - s1 * b2r), d2i = sign * (s2 * b1i - s1 * b2i);

                         storeAs (re + i, x0r + a1r + a2r);
                         storeAs (im + i, x0i + a1i + a2i);
                         storeAs (re + i + n, m1r + d1i);
                         storeAs (im + i + n, m1i - d1r);
                         storeAs (re + i + 4 * n, m1r - d1i);
                         storeAs (im + i + 4 * n, m1i + d1r);
                         storeAs (re + i + 2 * n, m2r + d2i);
                         storeAs (im + i + 2 * n, m2i - d2r);
                         storeAs (re + i + 3 * n, m2r - d2i);
                         storeAs (im + i + 3 * n, m2i + d2r);
                     });
    }
}

//==============================================================================
void HalfBinRealFft::resize (int size)
{
    if (size < 0 || size % 2 != 0)
        throw std::invalid_argument ("HalfBinRealFft needs an even length");

    length = size;
    const int half = size / 2;
    // Half the length must itself be a power of two times 1, 3 or 5, or this throws: 48 is
    // accepted, as 24 is 8 x 3, but 14 is not, as 7 remains.
    complexFft.resize (half);

    preTwiddleRe.resize ((std::size_t) half);
    preTwiddleIm.resize ((std::size_t) half);
    for (int m = 0; m < half; ++m)
    {
        // Sample pair m is turned by m / size of a circle, which moves the bins of the half-length
        // transform up by half a bin.
        const auto w = unitAt (-twoPi * (double) m / (double) size);
        preTwiddleRe[(std::size_t) m] = w.real();
        preTwiddleIm[(std::size_t) m] = w.imag();
    }

    postTwiddleRe.resize ((std::size_t) (size / 4 + 1));
    postTwiddleIm.resize ((std::size_t) (size / 4 + 1));
    for (int k = 0; k <= size / 4; ++k)
    {
        // The k + 0.5 accounts for the odd samples lying one position later, at the half-bin
        // frequency; the extra quarter turn multiplies by -i and cancels the i that packing put on
        // them.
        const auto w = unitAt (-twoPi * ((double) k + 0.5) / (double) size - twoPi / 4.0);
        postTwiddleRe[(std::size_t) k] = w.real();
        postTwiddleIm[(std::size_t) k] = w.imag();
    }

    for (auto* buffer : {&inRe, &inIm, &outRe, &outIm})
        buffer->assign ((std::size_t) half, 0.0f);
}

// Helpers for the half-bin passes, which read and write interleaved complex values and
// pair each bin k with its mirror j = N / 2 - 1 - k.
namespace
{
inline void deinterleave (const float* p, Vec4& re, Vec4& im)
{
    const Vec4 a = load4 (p), b = load4 (p + 4);
    re = __builtin_shufflevector (a, b, 0, 2, 4, 6);
    im = __builtin_shufflevector (a, b, 1, 3, 5, 7);
}

inline void interleave (float* p, Vec4 re, Vec4 im)
{
    store4 (p, __builtin_shufflevector (re, im, 0, 4, 1, 5));
    store4 (p + 4, __builtin_shufflevector (re, im, 2, 6, 3, 7));
}

// Mirror bins run downwards while k runs upwards, so a mirrored group is flipped after loading and
// before storing.
inline Vec4 reversed (Vec4 v)
{
    return __builtin_shufflevector (v, v, 3, 2, 1, 0);
}
} // namespace

// Fills length / 2 bins, bin k being the sum of time[n] e^(-2 pi i n (k + 0.5) / length). For
// length 2, samples 3 and 5 give the single bin 3 - 5i.
void HalfBinRealFft::forward (const float* time, std::complex<float>* spectrum)
{
    const int half = length / 2;
    const float* pr = preTwiddleRe.data();
    const float* pi = preTwiddleIm.data();

    int m = 0;
    for (; m + 4 <= half; m += 4)
    {
        Vec4 xr, xi;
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
    // With half = 16 the groups are 0-3 with 12-15 and 4-7 with 8-11; at k = 8 they would cross
    // and the loop stops.
    for (; k + 3 < half - 1 - k - 3; k += 4)
    {
        const int j = half - 1 - k; // lanes hold j, j - 1, j - 2, j - 3
        const Vec4 zkr = load4 (zr + k), zki = load4 (zi + k);
        const Vec4 zjr = reversed (load4 (zr + j - 3)), zji = reversed (load4 (zi + j - 3));
        // a is the even samples' transform, (Z_k + conj Z_j) / 2, and b is i times that of the odd
        // ones, (Z_k - conj Z_j) / 2.
        const Vec4 ar = 0.5f * (zkr + zjr), ai = 0.5f * (zki - zji);
        const Vec4 br = 0.5f * (zkr - zjr), bi = 0.5f * (zki + zji);
        const Vec4 tr = load4 (qr + k), ti = load4 (qi + k);
        const Vec4 btr = br * tr - bi * ti, bti = br * ti + bi * tr;
        interleave (out + 2 * k, ar + btr, ai + bti);
        // Bin j is the conjugate of a - b t, hence the swapped sign in its imaginary part.
        interleave (out + 2 * (j - 3), reversed (ar - btr), reversed (bti - ai));
    }
    // The last step may repeat a pair already done with k and j exchanged, as 8 and 7 for half =
    // 16. It yields the same two bins, rounding aside, since input and output are separate arrays.
    // When half is odd, the middle bin is its own mirror.
    for (; k <= length / 4; ++k)
    {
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

// Undoes forward in reverse order but leaves out the factors of 1/2 and the division by length /
// 2, so the result is length times the signal and scaling is left to the caller. For length 2, the
// bin 3 - 5i gives 6 and 10 instead of 3 and 5, rounding aside.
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
        // h and g are the real and imaginary parts of (X_k - conj X_j) times the conjugate of the
        // post-twiddle, which is twice the b of the forward pass.
        const Vec4 h = (xki + xji) * ti + (xkr - xjr) * tr;
        const Vec4 g = (xki + xji) * tr - (xkr - xjr) * ti;
        store4 (yr + k, xjr + xkr + h);
        store4 (yi + k, g + xki - xji);
        store4 (yr + j - 3, reversed (xjr + xkr - h));
        store4 (yi + j - 3, reversed (g - xki + xji));
    }
    for (; k <= length / 4; ++k)
    {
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
        const Vec4 r = load4 (wr + m), i = load4 (wi + m), tr = load4 (pr + m), ti = load4 (pi + m);
        // Multiplying by the conjugate pre-twiddle removes the half-bin shift; the real parts are
        // the even samples and the imaginary parts the odd ones.
        interleave (time + 2 * m, r * tr + i * ti, i * tr - r * ti);
    }
    for (; m < half; ++m)
    {
        time[2 * m] = wr[m] * pr[m] + wi[m] * pi[m];
        time[2 * m + 1] = wi[m] * pr[m] - wr[m] * pi[m];
    }
}
} // namespace deze::loops
