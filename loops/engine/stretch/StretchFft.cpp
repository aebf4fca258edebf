/*
 * Computes complex Fourier transforms of power-of-two length on separate real and imaginary
 * arrays, and picks convenient transform sizes. resize builds the twiddle tables, and run then
 * recurses by fours: each level transforms four interleaved subsequences into consecutive quarters
 * of the output and combines them there in place. The combining pass exists in scalar, four-wide
 * and eight-wide form, and 16 points have a routine of their own, all reading the tables resize
 * laid out. Neither direction scales, so a forward and an inverse pass together multiply the data
 * by the length.
 */
#include "loops/engine/stretch/StretchFft.h"
#include "loops/engine/stretch/StretchFftDetail.h"

#include <stdexcept>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace deze::loops
{
using namespace fftdetail;

namespace
{
#if defined(__x86_64__) || defined(__i386__)
bool cpuHasAvx2() noexcept
{
    // Needed before the feature query because this runs during static initialisation, possibly
    // before the runtime has filled in the CPU data itself.
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx2");
}

// Chosen once, before any audio runs (static initialisation).
const bool haveAvx2 = cpuHasAvx2();

// The radix-4 combining pass of PowerOfTwoFft eight outputs at a time: lane for lane the
// same operations as the four-wide pass (AVX2 without FMA, so nothing is contracted and
// the results are identical). `quarter` is a multiple of 8.
template <bool Inverse>
__attribute__ ((target ("avx2"))) void combineEightWide (float* re, float* im, int quarter, const float* w) noexcept
{
    using Vec8 = __m256;
#define load(p) _mm256_loadu_ps (p) // intrinsics: a lambda returning an AVX vector would change the ABI
#define store(p, v) _mm256_storeu_ps (p, v)

    // Each step loads all four inputs before storing, and the outputs go to the same four places,
    // so the pass works in place.
    for (int k = 0; k < quarter; k += 8)
    {
        Vec8 a[4][2];
        a[0][0] = load (re + k);
        a[0][1] = load (im + k);
        for (int part = 1; part < 4; ++part)
        {
            const Vec8 xr = load (re + k + part * quarter), xi = load (im + k + part * quarter);
            // The table holds real then imaginary parts for each of parts 1 to 3, quarter floats
            // apiece. Part 2 thus reads its real parts from 2 * quarter and its imaginary parts
            // from 3 * quarter.
            const Vec8 cr = load (w + (2 * part - 2) * quarter + k);
            Vec8 ci = load (w + (2 * part - 1) * quarter + k);
            // The table holds forward twiddles; conjugating them here lets one table serve both
            // directions.
            if constexpr (Inverse)
                ci = -ci;
            a[part][0] = xr * cr - xi * ci;
            a[part][1] = xr * ci + xi * cr;
        }

        const Vec8 t0r = a[0][0] + a[2][0], t0i = a[0][1] + a[2][1];
        const Vec8 t1r = a[0][0] - a[2][0], t1i = a[0][1] - a[2][1];
        const Vec8 t2r = a[1][0] + a[3][0], t2i = a[1][1] + a[3][1];
        const Vec8 t3r = a[1][0] - a[3][0], t3i = a[1][1] - a[3][1];
        store (re + k, t0r + t2r);
        store (im + k, t0i + t2i);
        store (re + k + 2 * quarter, t0r - t2r);
        store (im + k + 2 * quarter, t0i - t2i);
        // The two directions differ only in the sign of i applied to t3. Forward adds -i * t3,
        // which is (t3i, -t3r), for output k + quarter and subtracts it for k + 3 * quarter; the
        // inverse swaps the two.
        if constexpr (Inverse)
        {
            store (re + k + quarter, t1r - t3i);
            store (im + k + quarter, t1i + t3r);
            store (re + k + 3 * quarter, t1r + t3i);
            store (im + k + 3 * quarter, t1i - t3r);
        }
        else
        {
            store (re + k + quarter, t1r + t3i);
            store (im + k + quarter, t1i - t3r);
            store (re + k + 3 * quarter, t1r - t3i);
            store (im + k + 3 * quarter, t1i + t3r);
        }
    }
#undef load
#undef store
}
#else
constexpr bool haveAvx2 = false;

// Lets the call in combineVectorised compile on other processors; with haveAvx2 false it is never
// reached.
template <bool Inverse> void combineEightWide (float*, float*, int, const float*) noexcept {}
#endif
} // namespace

// Rounds n up to m * p, where p is a power of two and m is 1 to 6 or 8, so the only odd factors
// left are 3 and 5. For example, 700 gives p = 128 and m = 6, so 768. Zero stays zero.
std::size_t fastSize (std::size_t n)
{
    std::size_t p = 1;
    while (p < n && p < 16)
        p *= 2;
    // Doubles p until at most eight multiples of it cover n, which bounds m at 8.
    while (8 * p < n)
        p *= 2;
    auto m = (n + p - 1) / p;
    // Seven would leave an odd factor of 7, so the size moves up to the next power of two: 800
    // gives p = 128 and m = 7, and returns 1024 instead of 896.
    if (m == 7)
        m = 8;
    return m * p;
}

//==============================================================================
void PowerOfTwoFft::resize (int size)
{
    // Zero passes this test and gives an empty transform, for which run does nothing.
    if (size < 0 || (size & (size - 1)) != 0)
        throw std::invalid_argument ("PowerOfTwoFft needs a power-of-two length");

    length = size;
    // Three quarters of a turn is enough: the largest index used is 3 * k * d with k below count /
    // 4, which stays under 3 * size / 4. For 16 points that is 9 of 12 entries.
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
    // Covers the levels with at least four outputs per quarter, in the order stageOffset counts
    // them. Size 64 stores 96 floats for count 64 and then 24 for count 16.
    for (int count = size; count / 4 >= 4; count /= 4)
    {
        // A level of count points steps through the full-length table by d, since its twiddles are
        // every d-th entry.
        const int quarter = count / 4, d = size / count;
        for (int multiple = 1; multiple <= 3; ++multiple)
        {
            for (int k = 0; k < quarter; ++k)
                stageTwiddles.push_back (twiddleRe[(std::size_t) (multiple * k * d)]);
            for (int k = 0; k < quarter; ++k)
                stageTwiddles.push_back (twiddleIm[(std::size_t) (multiple * k * d)]);
        }
    }
    // Kept so that transformSixteen need not walk the levels on each call. For a size such as 32
    // the recursion goes 32, 8, 2 and never uses the offset.
    sixteenOffset = size >= 16 ? stageOffset (16) : 0;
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
        // Both parts are copied even if only one is shared. The test sees only equal starting
        // addresses, so input and output must not overlap in any other way.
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
    // Reached only when the whole length is 1, since longer powers of four stop at 16 or 4.
    if (count == 1)
    {
        outRe[0] = inRe[0];
        outIm[0] = inIm[0];
        return;
    }
    // The bottom of the recursion for lengths that are twice a power of four, such as 8, 32 and
    // 128.
    if (count == 2)
    {
        const float aRe = inRe[0], aIm = inIm[0], bRe = inRe[stride], bIm = inIm[stride];
        outRe[0] = aRe + bRe;
        outIm[0] = aIm + bIm;
        outRe[1] = aRe - bRe;
        outIm[1] = aIm - bIm;
        return;
    }

    if (count == 16)
        return transformSixteen<Inverse> (inRe, inIm, stride, outRe, outIm);

    const int quarter = count / 4;

    // Radix-4 butterfly of a0..a3 (already twiddled) into positions k, k + q, k + 2q, k + 3q.
    // Forward multiplies the odd difference by -i, inverse by +i.
    auto butterfly = [&] (int k, float a0r, float a0i, float a1r, float a1i, float a2r, float a2i, float a3r, float a3i)
    {
        // All sums are formed from by-value arguments before anything is stored, so callers may
        // pass values read from the very slots being overwritten.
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

    // Subsequence r takes every fourth input from r on and fills output quarter r. With count 32
    // and stride 1, r = 1 reads inputs 1, 5, 9 and so on into outputs 8 to 15. The combining step
    // relies on this order.
    for (int r = 0; r < 4; ++r)
        transform<Inverse> (inRe + r * stride, inIm + r * stride, 4 * stride, outRe + r * quarter, outIm + r * quarter,
                            quarter);

    if (quarter >= 4)
    {
        combineVectorised<Inverse> (outRe, outIm, count);
        return;
    }

    // Only count 8 gets this far, so quarter is 2, too short for a vector of four. With length 32,
    // d is 4 and k = 1 uses table entries 4, 8 and 12.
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
    // transform calls this from 32 points up, where quarter is a multiple of 8, so the four-wide
    // loop below serves processors without AVX2.
    if (haveAvx2 && quarter % 8 == 0)
        return combineEightWide<Inverse> (re, im, quarter, w);

    const float* w1r = w;
    const float* w1i = w + quarter;
    const float* w2r = w + 2 * quarter;
    const float* w2i = w + 3 * quarter;
    const float* w3r = w + 4 * quarter;
    const float* w3i = w + 5 * quarter;

    for (int k = 0; k < quarter; k += 4)
    {
        // Loads input quarter `part` and multiplies it by its twiddle, conjugated for the inverse.
        // Part 0 skips this because its twiddle is 1.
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

template <bool Inverse>
void PowerOfTwoFft::transformSixteen (const float* inRe, const float* inIm, int stride, float* outRe,
                                      float* outIm) const
{
    // What the recursion does for 16 points, in registers: its four 4-point transforms side
    // by side (lane r the one that starts at input r), turned so that each lane holds one
    // output k, and the combining pass of combineVectorised, the same operations on every
    // value, without the calls and the round trip through the output.
    const auto column = [stride] (const float* in, int j)
    {
        // Lane r gets input 4 * j + r, the j-th point of the transform that starts at r. For j = 2
        // the lanes hold inputs 8, 9, 10 and 11, each times the stride.
        const float* at = in + 4 * j * stride;
        return Vec4{at[0], at[stride], at[2 * stride], at[3 * stride]};
    };
    Vec4 o[4][2]; // o[k]: output k of each 4-point transform
    {
        const Vec4 a0r = column (inRe, 0), a0i = column (inIm, 0), a1r = column (inRe, 1), a1i = column (inIm, 1);
        const Vec4 a2r = column (inRe, 2), a2i = column (inIm, 2), a3r = column (inRe, 3), a3i = column (inIm, 3);
        const Vec4 t0r = a0r + a2r, t0i = a0i + a2i;
        const Vec4 t1r = a0r - a2r, t1i = a0i - a2i;
        const Vec4 t2r = a1r + a3r, t2i = a1i + a3i;
        const Vec4 t3r = a1r - a3r, t3i = a1i - a3i;
        o[0][0] = t0r + t2r;
        o[0][1] = t0i + t2i;
        o[2][0] = t0r - t2r;
        o[2][1] = t0i - t2i;
        if constexpr (Inverse)
        {
            o[1][0] = t1r - t3i;
            o[1][1] = t1i + t3r;
            o[3][0] = t1r + t3i;
            o[3][1] = t1i - t3r;
        }
        else
        {
            o[1][0] = t1r + t3i;
            o[1][1] = t1i - t3r;
            o[3][0] = t1r - t3i;
            o[3][1] = t1i + t3r;
        }
    }

    // x[part]: lane k holds output k of the 4-point transform `part` (a 4 x 4 transpose).
    Vec4 x[4][2];
    // The twiddles are stored by part with k running along the lanes, so the data has to be turned
    // the same way before multiplying. c selects the real or imaginary half.
    for (int c = 0; c < 2; ++c)
    {
#if defined(__SSE__)
        __m128 r0 = o[0][c], r1 = o[1][c], r2 = o[2][c], r3 = o[3][c];
        _MM_TRANSPOSE4_PS (r0, r1, r2, r3);
        x[0][c] = r0;
        x[1][c] = r1;
        x[2][c] = r2;
        x[3][c] = r3;
#else
        for (int part = 0; part < 4; ++part)
            x[part][c] = Vec4{o[0][c][part], o[1][c][part], o[2][c][part], o[3][c][part]};
#endif
    }

    // The 24 floats of the 16-point level: real and imaginary fours for parts 1, 2 and 3, starting
    // at 0, 8 and 16.
    const float* w = stageTwiddles.data() + sixteenOffset;
    Vec4 a[4][2];
    a[0][0] = x[0][0];
    a[0][1] = x[0][1];
    for (int part = 1; part < 4; ++part)
    {
        const Vec4 cr = load4 (w + (2 * part - 2) * 4);
        Vec4 ci = load4 (w + (2 * part - 1) * 4);
        if constexpr (Inverse)
            ci = -ci;
        a[part][0] = x[part][0] * cr - x[part][1] * ci;
        a[part][1] = x[part][0] * ci + x[part][1] * cr;
    }
    const Vec4 t0r = a[0][0] + a[2][0], t0i = a[0][1] + a[2][1];
    const Vec4 t1r = a[0][0] - a[2][0], t1i = a[0][1] - a[2][1];
    const Vec4 t2r = a[1][0] + a[3][0], t2i = a[1][1] + a[3][1];
    const Vec4 t3r = a[1][0] - a[3][0], t3i = a[1][1] - a[3][1];
    // Outputs 0 to 3 come first, then 8 to 11; the branches below fill 4 to 7 and 12 to 15. By now
    // all input is in registers, so nothing is read after the first store.
    store4 (outRe, t0r + t2r);
    store4 (outIm, t0i + t2i);
    store4 (outRe + 8, t0r - t2r);
    store4 (outIm + 8, t0i - t2i);
    if constexpr (Inverse)
    {
        store4 (outRe + 4, t1r - t3i);
        store4 (outIm + 4, t1i + t3r);
        store4 (outRe + 12, t1r + t3i);
        store4 (outIm + 12, t1i - t3r);
    }
    else
    {
        store4 (outRe + 4, t1r + t3i);
        store4 (outIm + 4, t1i - t3r);
        store4 (outRe + 12, t1r - t3i);
        store4 (outIm + 12, t1i + t3r);
    }
}

// count must be a level that the recursion from length reaches in steps of four. For length 256,
// level 256 is at 0, level 64 at 6 * 64 = 384 and level 16 at 384 + 96 = 480. A change to the
// layout in resize has to be matched here.
int PowerOfTwoFft::stageOffset (int count) const
{
    // Levels are stored from the full length down: each takes 6 x count / 4 floats.
    int offset = 0;
    for (int c = length; c > count; c /= 4)
        offset += 6 * (c / 4);
    return offset;
}
} // namespace deze::loops
