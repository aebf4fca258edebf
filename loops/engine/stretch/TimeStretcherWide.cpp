// Eight-band forms of the stretcher's per-band passes for processors with AVX2, chosen at
// run time. Lane for lane they do the scalar passes' operations in the same order, without
// fused multiply-adds, so their results are identical to the scalar ones.

#include "loops/engine/stretch/TimeStretcher.h"

#include <cmath>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define DEZE_STRETCH_WIDE 1
#endif

namespace deze::loops
{
#if DEZE_STRETCH_WIDE
bool TimeStretcher::cpuHasWidePaths() noexcept
{
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx2");
}

namespace
{
constexpr int stateFloats = 7;      // BandState: current, previous, output, energy
constexpr int predictionFloats = 3; // BandPrediction: energy, spectrum

// (Lambdas would not inherit the target, so the helpers are functions.)

// All ones where 0 <= i < bands.
__attribute__ ((target ("avx2"))) inline __m256 insideBands (__m256i i, __m256i bands) noexcept
{
    const __m256i minusOne = _mm256_set1_epi32 (-1);
    return _mm256_castsi256_ps (_mm256_and_si256 (_mm256_cmpgt_epi32 (i, minusOne), _mm256_cmpgt_epi32 (bands, i)));
}

// Linear interpolation of the complex `current` of a band state at fractional positions,
// as the scalar interpolate(): bands outside 0 .. bands - 1 read as zero. `row` is the
// first band of each lane's channel.
__attribute__ ((target ("avx2"))) inline void interpolateCurrent (const float* states, __m256i row, __m256i bands,
                                                                  __m256 position, __m256& re, __m256& im) noexcept
{
    // floor() as the scalar form takes it: truncate, then step down where that went up.
    __m256i index = _mm256_cvttps_epi32 (position);
    const __m256 wentUp = _mm256_cmp_ps (_mm256_cvtepi32_ps (index), position, _CMP_GT_OQ);
    index = _mm256_add_epi32 (index, _mm256_castps_si256 (wentUp)); // all ones is -1
    const __m256 fraction = _mm256_sub_ps (position, _mm256_cvtepi32_ps (index));

    const __m256i next = _mm256_sub_epi32 (index, _mm256_set1_epi32 (-1));
    const __m256 lowInside = insideBands (index, bands), highInside = insideBands (next, bands);
    const __m256i seven = _mm256_set1_epi32 (stateFloats);
    const __m256i low = _mm256_mullo_epi32 (_mm256_add_epi32 (row, index), seven);
    const __m256i high = _mm256_add_epi32 (low, seven);
    const __m256i one = _mm256_set1_epi32 (1);
    const __m256 zero = _mm256_setzero_ps();

    const __m256 lowRe = _mm256_mask_i32gather_ps (zero, states, low, lowInside, 4);
    const __m256 lowIm = _mm256_mask_i32gather_ps (zero, states, _mm256_add_epi32 (low, one), lowInside, 4);
    const __m256 highRe = _mm256_mask_i32gather_ps (zero, states, high, highInside, 4);
    const __m256 highIm = _mm256_mask_i32gather_ps (zero, states, _mm256_add_epi32 (high, one), highInside, 4);
    re = _mm256_add_ps (lowRe, _mm256_mul_ps (_mm256_sub_ps (highRe, lowRe), fraction));
    im = _mm256_add_ps (lowIm, _mm256_mul_ps (_mm256_sub_ps (highIm, lowIm), fraction));
}

// interpolateCurrent where both states of every lane lie inside its channel (index
// 0 .. bands - 2): two plain four-float loads per lane instead of the gathers, the same
// arithmetic per lane. Other positions take the gathers.
__attribute__ ((target ("avx2"))) inline void interpolateCurrentAt (const float* states, __m256i row, __m256i bands,
                                                                    __m256 position, __m256& re, __m256& im) noexcept
{
    __m256i index = _mm256_cvttps_epi32 (position);
    const __m256 wentUp = _mm256_cmp_ps (_mm256_cvtepi32_ps (index), position, _CMP_GT_OQ);
    index = _mm256_add_epi32 (index, _mm256_castps_si256 (wentUp));
    const __m256i inside =
        _mm256_and_si256 (_mm256_cmpgt_epi32 (index, _mm256_set1_epi32 (-1)),
                          _mm256_cmpgt_epi32 (_mm256_sub_epi32 (bands, _mm256_set1_epi32 (1)), index));
    if (_mm256_movemask_ps (_mm256_castsi256_ps (inside)) != 0xff)
        return interpolateCurrent (states, row, bands, position, re, im);

    const __m256 fraction = _mm256_sub_ps (position, _mm256_cvtepi32_ps (index));
    alignas (32) int at[8];
    alignas (32) float fractions[8];
    _mm256_store_si256 (reinterpret_cast<__m256i*> (at), _mm256_add_epi32 (row, index));
    _mm256_store_ps (fractions, fraction);
    __m128 value[8]; // each lane's re, im (and two floats not needed)
    for (int j = 0; j < 8; ++j)
    {
        const float* low = states + (std::size_t) at[j] * stateFloats;
        const __m128 l = _mm_loadu_ps (low), h = _mm_loadu_ps (low + stateFloats);
        value[j] = _mm_add_ps (l, _mm_mul_ps (_mm_sub_ps (h, l), _mm_set1_ps (fractions[j])));
    }
    const __m256 a = _mm256_unpacklo_ps (_mm256_set_m128 (value[4], value[0]), _mm256_set_m128 (value[5], value[1]));
    const __m256 b = _mm256_unpacklo_ps (_mm256_set_m128 (value[6], value[2]), _mm256_set_m128 (value[7], value[3]));
    re = _mm256_shuffle_ps (a, b, 0x44);
    im = _mm256_shuffle_ps (a, b, 0xee);
}

// Adds x conj (y) to (re, im), as x.re y.re + x.im y.im and x.im y.re - x.re y.im.
__attribute__ ((target ("avx2"))) inline void addStep (__m256 xr, __m256 xi, __m256 yr, __m256 yi, __m256& re,
                                                       __m256& im) noexcept
{
    re = _mm256_add_ps (re, _mm256_add_ps (_mm256_mul_ps (xr, yr), _mm256_mul_ps (xi, yi)));
    im = _mm256_add_ps (im, _mm256_sub_ps (_mm256_mul_ps (xi, yr), _mm256_mul_ps (xr, yi)));
}

// Adds |x|^2 to e.
__attribute__ ((target ("avx2"))) inline void addEnergy (__m256 xr, __m256 xi, __m256& e) noexcept
{
    e = _mm256_add_ps (e, _mm256_add_ps (_mm256_mul_ps (xr, xr), _mm256_mul_ps (xi, xi)));
}

// The energies and spectra of eight consecutive predictions from `at` on (24 floats, three
// a prediction): plain loads put in order by blends and permutes, where gathers are slow.
__attribute__ ((target ("avx2"))) inline void predictionsAt (const float* at, __m256& energy, __m256& re,
                                                             __m256& im) noexcept
{
    const __m256 m0 = _mm256_loadu_ps (at), m1 = _mm256_loadu_ps (at + 8), m2 = _mm256_loadu_ps (at + 16);
    // Each quantity's eight values taken from the load that holds them, where they stand
    // there, then moved into order.
    const __m256 e = _mm256_blend_ps (_mm256_blend_ps (m0, m1, 0x92), m2, 0x24);
    const __m256 r = _mm256_blend_ps (_mm256_blend_ps (m0, m1, 0x24), m2, 0x49);
    const __m256 i = _mm256_blend_ps (_mm256_blend_ps (m0, m1, 0x49), m2, 0x92);
    energy = _mm256_permutevar8x32_ps (e, _mm256_setr_epi32 (0, 3, 6, 1, 4, 7, 2, 5));
    re = _mm256_permutevar8x32_ps (r, _mm256_setr_epi32 (1, 4, 7, 2, 5, 0, 3, 6));
    im = _mm256_permutevar8x32_ps (i, _mm256_setr_epi32 (2, 5, 0, 3, 6, 1, 4, 7));
}

// The spectra of bands `at` to at + 7 of the loudest channel (where `louder` is set, the
// second of two channels of `bands` predictions each).
__attribute__ ((target ("avx2"))) inline void loudestAt (const float* predicted, int bands, int at, __m256 louder,
                                                         __m256& re, __m256& im) noexcept
{
    __m256 e0, r0, i0, e1, r1, i1;
    predictionsAt (predicted + 3 * at, e0, r0, i0);
    predictionsAt (predicted + 3 * (bands + at), e1, r1, i1);
    re = _mm256_blendv_ps (r0, r1, louder);
    im = _mm256_blendv_ps (i0, i1, louder);
}

// Even and odd floats of 16 consecutive ones (eight interleaved pairs), in order.
__attribute__ ((target ("avx2"))) inline void deinterleavePairs (const float* pairs, __m256& even, __m256& odd) noexcept
{
    const __m256 first = _mm256_loadu_ps (pairs), second = _mm256_loadu_ps (pairs + 8);
    even = _mm256_castpd_ps (_mm256_permute4x64_pd (_mm256_castps_pd (_mm256_shuffle_ps (first, second, 0x88)), 0xd8));
    odd = _mm256_castpd_ps (_mm256_permute4x64_pd (_mm256_castps_pd (_mm256_shuffle_ps (first, second, 0xdd)), 0xd8));
}

// Columns 0, 1, 2, 3 and 6 of eight rows of eight floats (an 8 x 8 transpose, the columns
// not needed left out).
__attribute__ ((target ("avx2"))) inline void columnsOf (const __m256* row, __m256* column) noexcept
{
    const __m256 t0 = _mm256_unpacklo_ps (row[0], row[1]), t1 = _mm256_unpackhi_ps (row[0], row[1]);
    const __m256 t2 = _mm256_unpacklo_ps (row[2], row[3]), t3 = _mm256_unpackhi_ps (row[2], row[3]);
    const __m256 t4 = _mm256_unpacklo_ps (row[4], row[5]), t5 = _mm256_unpackhi_ps (row[4], row[5]);
    const __m256 t6 = _mm256_unpacklo_ps (row[6], row[7]), t7 = _mm256_unpackhi_ps (row[6], row[7]);
    const __m256 u0 = _mm256_shuffle_ps (t0, t2, 0x44), u1 = _mm256_shuffle_ps (t0, t2, 0xee);
    const __m256 u2 = _mm256_shuffle_ps (t1, t3, 0x44), u3 = _mm256_shuffle_ps (t1, t3, 0xee);
    const __m256 u4 = _mm256_shuffle_ps (t4, t6, 0x44), u5 = _mm256_shuffle_ps (t4, t6, 0xee);
    const __m256 u6 = _mm256_shuffle_ps (t5, t7, 0x44), u7 = _mm256_shuffle_ps (t5, t7, 0xee);
    column[0] = _mm256_permute2f128_ps (u0, u4, 0x20);
    column[1] = _mm256_permute2f128_ps (u1, u5, 0x20);
    column[2] = _mm256_permute2f128_ps (u2, u6, 0x20);
    column[3] = _mm256_permute2f128_ps (u3, u7, 0x20);
    column[4] = _mm256_permute2f128_ps (u2, u6, 0x31); // column 6
}
} // namespace

__attribute__ ((target ("avx2"))) int TimeStretcher::verticalTermsWide (int from, int to, float t) noexcept
{
    static_assert (sizeof (BandState) == stateFloats * sizeof (float));
    static_assert (sizeof (BandPrediction) == predictionFloats * sizeof (float));
    static_assert (sizeof (FrequencyMapPoint) == 2 * sizeof (float));

    const int bands = config.bands;
    const int longStep = config.longStep;
    const auto* states = reinterpret_cast<const float*> (bandStates.data());
    const auto* predicted = reinterpret_cast<const float*> (predictions.data());
    const auto* map = reinterpret_cast<const float*> (frequencyMap.data());

    const __m256i bandCount = _mm256_set1_epi32 (bands);
    const __m256i one = _mm256_set1_epi32 (1);
    const __m256 offset = _mm256_set1_ps (t);
    const __m256 farOffset = _mm256_set1_ps ((float) longStep * t);

    int b = from;
    for (; b + 8 <= to; b += 8)
    {

        // The loudest channel: 1 where its energy is greater, as the scalar comparison.
        __m256 energy0, re0, im0, energy1, re1, im1;
        predictionsAt (predicted + 3 * b, energy0, re0, im0);
        predictionsAt (predicted + 3 * (bands + b), energy1, re1, im1);
        const __m256 louder = _mm256_cmp_ps (energy1, energy0, _CMP_GT_OQ);
        const __m256i loudest = _mm256_and_si256 (_mm256_castps_si256 (louder), one);
        const __m256i row = _mm256_mullo_epi32 (loudest, bandCount);

        __m256 ur, ui;
        __m256 out[8];

        // Below: the band's own prediction against the interpolated spectrum t (and
        // longStep x t) bands under its source position.
        __m256 pr = _mm256_blendv_ps (re0, re1, louder), pi = _mm256_blendv_ps (im0, im1, louder);

        // The other channel's turn from the loudest one and its scale, or its output where
        // the turn is too faint (as verticalTermsAt).
        __m256 followRe, followIm, followScale, followDirect;
        {
            const __m256 pe = _mm256_blendv_ps (energy0, energy1, louder);
            const __m256 ce = _mm256_blendv_ps (energy1, energy0, louder);
            const __m256 cr = _mm256_blendv_ps (re1, re0, louder), ci = _mm256_blendv_ps (im1, im0, louder);
            const __m256 tr = _mm256_add_ps (_mm256_mul_ps (cr, pr), _mm256_mul_ps (ci, pi));
            const __m256 ti = _mm256_sub_ps (_mm256_mul_ps (ci, pr), _mm256_mul_ps (cr, pi));
            const __m256 n = _mm256_mul_ps (pe, _mm256_add_ps (_mm256_mul_ps (tr, tr), _mm256_mul_ps (ti, ti)));
            const __m256 carries = _mm256_cmp_ps (n, _mm256_set1_ps (1e-15f), _CMP_GT_OQ);
            followScale = _mm256_sqrt_ps (_mm256_div_ps (ce, n));
            const __m256 cs = _mm256_add_ps (_mm256_mul_ps (cr, cr), _mm256_mul_ps (ci, ci));
            const __m256 direct = _mm256_sqrt_ps (_mm256_div_ps (ce, _mm256_add_ps (cs, _mm256_set1_ps (1e-15f))));
            followRe = _mm256_blendv_ps (_mm256_mul_ps (cr, direct), tr, carries);
            followIm = _mm256_blendv_ps (_mm256_mul_ps (ci, direct), ti, carries);
            followDirect = _mm256_andnot_ps (carries, _mm256_castsi256_ps (one));
        }
        __m256 x, aboveX, aboveFarX, unused;
        deinterleavePairs (map + 2 * b, x, unused);
        deinterleavePairs (map + 2 * (b + 1), aboveX, unused);
        deinterleavePairs (map + 2 * (b + longStep), aboveFarX, unused);
        interpolateCurrentAt (states, row, bandCount, _mm256_sub_ps (x, offset), ur, ui);
        out[0] = _mm256_add_ps (_mm256_mul_ps (pr, ur), _mm256_mul_ps (pi, ui));
        out[1] = _mm256_sub_ps (_mm256_mul_ps (pi, ur), _mm256_mul_ps (pr, ui));
        interpolateCurrentAt (states, row, bandCount, _mm256_sub_ps (x, farOffset), ur, ui);
        out[2] = _mm256_add_ps (_mm256_mul_ps (pr, ur), _mm256_mul_ps (pi, ui));
        out[3] = _mm256_sub_ps (_mm256_mul_ps (pi, ur), _mm256_mul_ps (pr, ui));

        // Above: the conjugated products of the neighbours' predictions.
        const __m256 signBit = _mm256_set1_ps (-0.0f);
        loudestAt (predicted, bands, b + 1, louder, pr, pi);
        interpolateCurrentAt (states, row, bandCount, _mm256_sub_ps (aboveX, offset), ur, ui);
        out[4] = _mm256_add_ps (_mm256_mul_ps (pr, ur), _mm256_mul_ps (pi, ui));
        out[5] = _mm256_xor_ps (_mm256_sub_ps (_mm256_mul_ps (pi, ur), _mm256_mul_ps (pr, ui)), signBit);
        loudestAt (predicted, bands, b + longStep, louder, pr, pi);
        interpolateCurrentAt (states, row, bandCount, _mm256_sub_ps (aboveFarX, farOffset), ur, ui);
        out[6] = _mm256_add_ps (_mm256_mul_ps (pr, ur), _mm256_mul_ps (pi, ui));
        out[7] = _mm256_xor_ps (_mm256_sub_ps (_mm256_mul_ps (pi, ur), _mm256_mul_ps (pr, ui)), signBit);

        alignas (32) float values[11][8];
        alignas (32) int channel[8], direct[8];
        for (int k = 0; k < 8; ++k)
            _mm256_store_ps (values[k], out[k]);
        _mm256_store_ps (values[8], followRe);
        _mm256_store_ps (values[9], followIm);
        _mm256_store_ps (values[10], followScale);
        _mm256_store_si256 (reinterpret_cast<__m256i*> (channel), loudest);
        _mm256_store_si256 (reinterpret_cast<__m256i*> (direct), _mm256_castps_si256 (followDirect));
        for (int j = 0; j < 8; ++j)
        {
            auto& T = verticalTerms[(std::size_t) (b + j)];
            T.loudest = channel[j];
            T.below = {values[0][j], values[1][j]};
            T.belowFar = {values[2][j], values[3][j]};
            T.above = {values[4][j], values[5][j]};
            T.aboveFar = {values[6][j], values[7][j]};
            T.followTurn = {values[8][j], values[9][j]};
            T.followScale = values[10][j];
            T.followDirect = direct[j] != 0 ? 1 : 0;
        }
    }
    return b;
}
__attribute__ ((target ("avx2"))) int TimeStretcher::predictHorizontallyWide (int channel, bool advanced,
                                                                              int end) noexcept
{
    const int bands = config.bands;
    auto* state = states (channel);
    auto* prediction = predictionsOf (channel);
    const auto* stateFloatsOf = reinterpret_cast<const float*> (state);
    const auto* predicted = reinterpret_cast<const float*> (prediction);
    const auto* map = reinterpret_cast<const float*> (frequencyMap.data());
    const auto* rotation = reinterpret_cast<const float*> (mapRotation.data());

    const __m256i lanes = _mm256_setr_epi32 (0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i bandCount = _mm256_set1_epi32 (bands);
    const __m256i one = _mm256_set1_epi32 (1);
    const __m256i seven = _mm256_set1_epi32 (stateFloats);
    const __m256 zero = _mm256_setzero_ps();

    const __m256i lastLow = _mm256_set1_epi32 (bands - 3);
    int b = 0;
    for (; b + 8 <= end; b += 8)
    {
        const __m256i band = _mm256_add_epi32 (_mm256_set1_epi32 (b), lanes);
        __m256 x, gradient;
        deinterleavePairs (map + 2 * b, x, gradient);
        __m256 previousEnergy, unusedRe, unusedIm;
        predictionsAt (predicted + 3 * b, previousEnergy, unusedRe, unusedIm);

        // Linear interpolation of energy, current and previous at the source band; bands
        // outside the spectrum read as zero.
        __m256i index = _mm256_cvttps_epi32 (x);
        const __m256 wentUp = _mm256_cmp_ps (_mm256_cvtepi32_ps (index), x, _CMP_GT_OQ);
        index = _mm256_add_epi32 (index, _mm256_castps_si256 (wentUp));
        const __m256 f = _mm256_sub_ps (x, _mm256_cvtepi32_ps (index));
        __m256 value[5]; // current re, im, previous re, im, energy: floats 0, 1, 2, 3 and 6
        const __m256i inside = _mm256_and_si256 (_mm256_cmpgt_epi32 (index, _mm256_set1_epi32 (-1)),
                                                 _mm256_cmpgt_epi32 (_mm256_add_epi32 (lastLow, one), index));
        if (_mm256_movemask_ps (_mm256_castsi256_ps (inside)) == 0xff)
        {
            // Every lane reads two whole states inside the channel (and the float after the
            // second, still inside): two plain loads per lane, the interpolation of all
            // their floats at once, and a transpose into the five quantities.
            alignas (32) int at[8];
            alignas (32) float fraction[8];
            _mm256_store_si256 (reinterpret_cast<__m256i*> (at), index);
            _mm256_store_ps (fraction, f);
            __m256 row[8];
            for (int j = 0; j < 8; ++j)
            {
                const float* low = stateFloatsOf + (std::size_t) at[j] * stateFloats;
                const __m256 l = _mm256_loadu_ps (low), h = _mm256_loadu_ps (low + stateFloats);
                row[j] = _mm256_add_ps (l, _mm256_mul_ps (_mm256_sub_ps (h, l), _mm256_set1_ps (fraction[j])));
            }
            columnsOf (row, value);
        }
        else
        {
            const __m256i next = _mm256_add_epi32 (index, one);
            const __m256 lowInside = insideBands (index, bandCount), highInside = insideBands (next, bandCount);
            const __m256i low = _mm256_mullo_epi32 (index, seven), high = _mm256_add_epi32 (low, seven);
            const int offsets[5] = {0, 1, 2, 3, 6};
            for (int k = 0; k < 5; ++k)
            {
                const __m256i o = _mm256_set1_epi32 (offsets[k]);
                const __m256 l =
                    _mm256_mask_i32gather_ps (zero, stateFloatsOf, _mm256_add_epi32 (low, o), lowInside, 4);
                const __m256 h =
                    _mm256_mask_i32gather_ps (zero, stateFloatsOf, _mm256_add_epi32 (high, o), highInside, 4);
                value[k] = _mm256_add_ps (l, _mm256_mul_ps (_mm256_sub_ps (h, l), f));
            }
        }
        const __m256 energy = _mm256_mul_ps (value[4], _mm256_max_ps (gradient, zero));
        const __m256 sr = value[0], si = value[1];
        __m256 qr = value[2], qi = value[3];

        if (advanced)
        {
            __m256 wr, wi;
            deinterleavePairs (rotation + 2 * b, wr, wi);
            const __m256 rr = _mm256_sub_ps (_mm256_mul_ps (qr, wr), _mm256_mul_ps (qi, wi));
            qi = _mm256_add_ps (_mm256_mul_ps (qr, wi), _mm256_mul_ps (qi, wr));
            qr = rr;
        }
        const __m256 norm = _mm256_add_ps (_mm256_max_ps (previousEnergy, energy), _mm256_set1_ps (1e-15f));
        const __m256 dr = _mm256_add_ps (_mm256_mul_ps (sr, qr), _mm256_mul_ps (si, qi));
        const __m256 di = _mm256_sub_ps (_mm256_mul_ps (si, qr), _mm256_mul_ps (sr, qi));
        const __m256i outputAt = _mm256_add_epi32 (_mm256_mullo_epi32 (band, seven), _mm256_set1_epi32 (4));
        const __m256 outR = _mm256_i32gather_ps (stateFloatsOf, outputAt, 4);
        const __m256 outI = _mm256_i32gather_ps (stateFloatsOf, _mm256_add_epi32 (outputAt, one), 4);
        const __m256 newR = _mm256_div_ps (_mm256_sub_ps (_mm256_mul_ps (outR, dr), _mm256_mul_ps (outI, di)), norm);
        const __m256 newI = _mm256_div_ps (_mm256_add_ps (_mm256_mul_ps (outR, di), _mm256_mul_ps (outI, dr)), norm);

        alignas (32) float values[5][8];
        _mm256_store_ps (values[0], energy);
        _mm256_store_ps (values[1], sr);
        _mm256_store_ps (values[2], si);
        _mm256_store_ps (values[3], newR);
        _mm256_store_ps (values[4], newI);
        for (int j = 0; j < 8; ++j)
        {
            auto& p = prediction[b + j];
            p.energy = values[0][j];
            p.spectrum = {values[1][j], values[2][j]};
            state[b + j].output = {values[3][j], values[4][j]};
        }
    }
    return b;
}
__attribute__ ((target ("avx2"))) int TimeStretcher::mapRotationsWide (float bandAdvance, int end) noexcept
{
    const int bands = config.bands;
    const auto* map = reinterpret_cast<const float*> (frequencyMap.data());
    const auto* rotation = reinterpret_cast<const float*> (bandRotation.data());
    auto* mapped = reinterpret_cast<float*> (mapRotation.data());

    const __m256 zero = _mm256_setzero_ps();
    const __m256 top = _mm256_set1_ps ((float) (bands - 1));
    const __m256i topIndex = _mm256_set1_epi32 (bands - 1);
    const __m256 advance = _mm256_set1_ps (bandAdvance);
    const __m256 signBit = _mm256_set1_ps (-0.0f);

    int b = 0;
    for (; b + 8 <= end; b += 8)
    {
        __m256 x, unused;
        deinterleavePairs (map + 2 * b, x, unused);

        // The nearest band in range, and the remaining fraction (clamped to +-2) as the
        // scalar form works them out.
        __m256i nearest = _mm256_cvttps_epi32 (x);
        nearest = _mm256_castps_si256 (_mm256_blendv_ps (_mm256_castsi256_ps (nearest), _mm256_castsi256_ps (topIndex),
                                                         _mm256_cmp_ps (x, top, _CMP_GE_OQ)));
        nearest = _mm256_castps_si256 (
            _mm256_blendv_ps (_mm256_castsi256_ps (nearest), zero, _mm256_cmp_ps (x, zero, _CMP_LE_OQ)));
        __m256 fraction = _mm256_sub_ps (x, _mm256_cvtepi32_ps (nearest));
        const __m256 low = _mm256_set1_ps (-2.0f), high = _mm256_set1_ps (2.0f);
        const __m256 below = _mm256_cmp_ps (fraction, low, _CMP_LT_OQ);
        const __m256 above = _mm256_cmp_ps (high, fraction, _CMP_LT_OQ);
        fraction = _mm256_blendv_ps (_mm256_blendv_ps (fraction, high, above), low, below);
        const __m256 angle = _mm256_mul_ps (advance, fraction);

        // The short series of unitPhasor for every lane; lanes beyond a quarter turn are
        // redone below with the library functions, as the scalar form does.
        const __m256 a2 = _mm256_mul_ps (angle, angle);
        __m256 c =
            _mm256_add_ps (_mm256_set1_ps (1.0f / 40320.0f), _mm256_mul_ps (a2, _mm256_set1_ps (-1.0f / 3628800.0f)));
        c = _mm256_add_ps (_mm256_set1_ps (-1.0f / 720.0f), _mm256_mul_ps (a2, c));
        c = _mm256_add_ps (_mm256_set1_ps (1.0f / 24.0f), _mm256_mul_ps (a2, c));
        c = _mm256_add_ps (_mm256_set1_ps (-0.5f), _mm256_mul_ps (a2, c));
        c = _mm256_add_ps (_mm256_set1_ps (1.0f), _mm256_mul_ps (a2, c));
        __m256 s =
            _mm256_add_ps (_mm256_set1_ps (1.0f / 362880.0f), _mm256_mul_ps (a2, _mm256_set1_ps (-1.0f / 39916800.0f)));
        s = _mm256_add_ps (_mm256_set1_ps (-1.0f / 5040.0f), _mm256_mul_ps (a2, s));
        s = _mm256_add_ps (_mm256_set1_ps (1.0f / 120.0f), _mm256_mul_ps (a2, s));
        s = _mm256_add_ps (_mm256_set1_ps (-1.0f / 6.0f), _mm256_mul_ps (a2, s));
        s = _mm256_add_ps (_mm256_set1_ps (1.0f), _mm256_mul_ps (a2, s));
        s = _mm256_mul_ps (angle, s);

        const __m256i twice = _mm256_add_epi32 (nearest, nearest);
        const __m256 wr = _mm256_i32gather_ps (rotation, twice, 4);
        const __m256 wi = _mm256_i32gather_ps (rotation, _mm256_add_epi32 (twice, _mm256_set1_epi32 (1)), 4);
        const __m256 re = _mm256_sub_ps (_mm256_mul_ps (wr, c), _mm256_mul_ps (wi, s));
        const __m256 im = _mm256_add_ps (_mm256_mul_ps (wr, s), _mm256_mul_ps (wi, c));
        const __m256 first = _mm256_unpacklo_ps (re, im), second = _mm256_unpackhi_ps (re, im);
        _mm256_storeu_ps (mapped + 2 * b, _mm256_permute2f128_ps (first, second, 0x20));
        _mm256_storeu_ps (mapped + 2 * b + 8, _mm256_permute2f128_ps (first, second, 0x31));

        const int far = _mm256_movemask_ps (
            _mm256_cmp_ps (_mm256_andnot_ps (signBit, angle), _mm256_set1_ps (1.5708f), _CMP_GT_OQ));
        if (far != 0)
        {
            alignas (32) float angles[8];
            alignas (32) int nearestBands[8];
            _mm256_store_ps (angles, angle);
            _mm256_store_si256 (reinterpret_cast<__m256i*> (nearestBands), nearest);
            for (int j = 0; j < 8; ++j)
            {
                if ((far & (1 << j)) == 0)
                    continue;
                const auto w = bandRotation[(std::size_t) nearestBands[j]];
                const float pc = std::cos (angles[j]), ps = std::sin (angles[j]);
                mapRotation[(std::size_t) (b + j)] = {w.real() * pc - w.imag() * ps, w.real() * ps + w.imag() * pc};
            }
        }
    }
    return b;
}

__attribute__ ((target ("avx2"))) int TimeStretcher::impulseSumsWide (const float* re, const float* im, int bands,
                                                                      float (*lane)[8]) noexcept
{
    // Row by row as impulseSums lays them out: the steps to the band 1, 3 and 8 below (real
    // and imaginary), then the energies of the band and of the bands 3 and 8 below. Lane l
    // of a group starting at band b takes band b + l, the products summed as there.
    __m256 sum[9];
    for (int k = 0; k < 9; ++k)
        sum[k] = _mm256_loadu_ps (lane[k]);
    int b = 8;
    for (; b + 8 <= bands; b += 8)
    {
        const __m256 xr = _mm256_loadu_ps (re + b), xi = _mm256_loadu_ps (im + b);
        const __m256 r1 = _mm256_loadu_ps (re + b - 1), i1 = _mm256_loadu_ps (im + b - 1);
        const __m256 r3 = _mm256_loadu_ps (re + b - 3), i3 = _mm256_loadu_ps (im + b - 3);
        const __m256 r8 = _mm256_loadu_ps (re + b - 8), i8 = _mm256_loadu_ps (im + b - 8);
        addStep (xr, xi, r1, i1, sum[0], sum[1]);
        addStep (xr, xi, r3, i3, sum[2], sum[3]);
        addStep (xr, xi, r8, i8, sum[4], sum[5]);
        addEnergy (xr, xi, sum[6]);
        addEnergy (r3, i3, sum[7]);
        addEnergy (r8, i8, sum[8]);
    }
    for (int k = 0; k < 9; ++k)
        _mm256_storeu_ps (lane[k], sum[k]);
    return b;
}
#else
bool TimeStretcher::cpuHasWidePaths() noexcept
{
    return false;
}

int TimeStretcher::verticalTermsWide (int from, int, float) noexcept
{
    return from;
}

int TimeStretcher::predictHorizontallyWide (int, bool, int) noexcept
{
    return 0;
}

int TimeStretcher::mapRotationsWide (float, int) noexcept
{
    return 0;
}

int TimeStretcher::impulseSumsWide (const float*, const float*, int, float (*)[8]) noexcept
{
    return 8;
}
#endif
} // namespace deze::loops
