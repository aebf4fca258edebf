#include "loops/engine/strip/DriveStage.h"

#include "loops/engine/strip/StripSanitise.h"
#include "loops/engine/strip/VectorMath.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <immintrin.h>

namespace deze::loops
{
namespace
{
constexpr double kBranchA1 = 0.07986642623635751;
constexpr double kBranchA2 = 0.5453536510711322;
constexpr double kBranchB1 = 0.28382934487410993;
constexpr double kBranchB2 = 0.8344118914807379;
constexpr double kLn2 = 0.69314718055994530942;

/** log cosh of shaper inputs, two at a time: a + log (1 + exp (-2a)) - ln 2 with a = |z|.
    Above a = 20 the log term is below half an ulp of a, so no branch is needed. */
void logCoshSse (const double* z, double* f, int count) noexcept
{
    const __m128d signMask = _mm_set1_pd (-0.0);
    const __m128d one = _mm_set1_pd (1.0);
    const __m128d minusTwo = _mm_set1_pd (-2.0);
    const __m128d ln2 = _mm_set1_pd (kLn2);
    for (int i = 0; i < count; i += 2)
    {
        const __m128d a = _mm_andnot_pd (signMask, _mm_loadu_pd (z + i));
        const __m128d t = _ZGVbN2v_exp (_mm_mul_pd (minusTwo, a));
        const __m128d l = _ZGVbN2v_log (_mm_add_pd (one, t));
        _mm_storeu_pd (f + i, _mm_sub_pd (_mm_add_pd (a, l), ln2));
    }
}

#pragma GCC push_options
#pragma GCC target("avx2")
__attribute__ ((target ("avx2"))) void logCoshAvx2 (const double* z, double* f, int count) noexcept
{
    for (int i = 0; i < count; i += 4)
    {
        const __m256d a = _mm256_andnot_pd (_mm256_set1_pd (-0.0), _mm256_loadu_pd (z + i));
        const __m256d t = _ZGVdN4v_exp (_mm256_mul_pd (_mm256_set1_pd (-2.0), a));
        const __m256d l = _ZGVdN4v_log (_mm256_add_pd (_mm256_set1_pd (1.0), t));
        _mm256_storeu_pd (f + i, _mm256_sub_pd (_mm256_add_pd (a, l), _mm256_set1_pd (kLn2)));
    }
}
#pragma GCC pop_options

/** log cosh of `count` shaper inputs (a multiple of 4). */
using LogCoshFn = void (*) (const double*, double*, int) noexcept;

LogCoshFn chooseLogCosh() noexcept
{
    return processorHasAvx2() ? logCoshAvx2 : logCoshSse;
}

// Chosen once, before any audio runs (static initialisation).
const LogCoshFn logCosh = chooseLogCosh();
} // namespace

namespace
{
// Left and right side by side in SSE2 registers: element-wise IEEE operations, so each lane
// computes exactly what the one-channel arithmetic computes (no fused multiply-add).
inline __m128d both (double v) noexcept
{
    return _mm_set1_pd (v);
}

inline __m128d magnitudeOf (__m128d x) noexcept
{
    return _mm_andnot_pd (_mm_set1_pd (-0.0), x);
}

// Zero where x is NaN, infinite or of a magnitude under `floor`: flushStripMemory (floor
// 1e-18) and, on widened floats, sanitiseStripSample (floor 1e-20f).
inline __m128d keepAbove (__m128d x, __m128d floor) noexcept
{
    const __m128d a = magnitudeOf (x);
    const __m128d finite = _mm_cmplt_pd (a, _mm_set1_pd (std::numeric_limits<double>::infinity()));
    return _mm_and_pd (x, _mm_and_pd (_mm_cmpge_pd (a, floor), finite));
}

/** The first-order allpass section of both channels: y = c (x - y[n-1]) + x[n-1],
    flushed as flushStripMemory does. */
inline __m128d allpassPair (__m128d x, __m128d c, __m128d& previousX, __m128d& previousY) noexcept
{
    const __m128d y = keepAbove (_mm_add_pd (_mm_mul_pd (c, _mm_sub_pd (x, previousY)), previousX), both (1.0e-18));
    previousX = x;
    previousY = y;
    return y;
}

/** The antialiased shaper of both channels: the antiderivative's difference quotient
    against the previous input, or tanh at the midpoint where the inputs nearly meet. */
inline __m128d shapePair (__m128d z, __m128d fz, __m128d& previousInput, __m128d& previousAntiderivative) noexcept
{
    const __m128d step = _mm_sub_pd (z, previousInput);
    __m128d shaped = _mm_div_pd (_mm_sub_pd (fz, previousAntiderivative), step);
    // Not (|step| >= 1e-5), so NaN counts as close, as in the one-channel test.
    const int close = _mm_movemask_pd (_mm_cmpnge_pd (magnitudeOf (step), both (1.0e-5)));
    if (close != 0)
    {
        alignas (16) double values[2], inputs[2], previous[2];
        _mm_store_pd (values, shaped);
        _mm_store_pd (inputs, z);
        _mm_store_pd (previous, previousInput);
        for (int lane = 0; lane < 2; ++lane)
            if ((close & (1 << lane)) != 0)
                values[lane] = std::tanh ((inputs[lane] + previous[lane]) * 0.5);
        shaped = _mm_load_pd (values);
    }
    previousInput = z;
    previousAntiderivative = fz;
    return shaped;
}

inline __m128d pairOf (double leftValue, double rightValue) noexcept
{
    return _mm_setr_pd (leftValue, rightValue);
}

inline void storePair (__m128d pair, double& leftValue, double& rightValue) noexcept
{
    _mm_storel_pd (&leftValue, pair);
    _mm_storeh_pd (&rightValue, pair);
}
} // namespace

namespace
{
#pragma GCC push_options
#pragma GCC target("avx2")
// Four lanes: left and right of the half-band pair's branch A, then of branch B (the same
// element-wise IEEE operations as the two-lane code, without fused multiply-adds, so the
// same bits).
__attribute__ ((target ("avx2"))) inline __m256d magnitudeOf4 (__m256d x) noexcept
{
    return _mm256_andnot_pd (_mm256_set1_pd (-0.0), x);
}

__attribute__ ((target ("avx2"))) inline __m256d keepAbove4 (__m256d x, __m256d floor) noexcept
{
    const __m256d a = magnitudeOf4 (x);
    const __m256d finite = _mm256_cmp_pd (a, _mm256_set1_pd (std::numeric_limits<double>::infinity()), _CMP_LT_OQ);
    return _mm256_and_pd (x, _mm256_and_pd (_mm256_cmp_pd (a, floor, _CMP_GE_OQ), finite));
}

__attribute__ ((target ("avx2"))) inline __m256d allpassFour (__m256d x, __m256d c, __m256d& previousX,
                                                              __m256d& previousY) noexcept
{
    const __m256d y = keepAbove4 (_mm256_add_pd (_mm256_mul_pd (c, _mm256_sub_pd (x, previousY)), previousX),
                                  _mm256_set1_pd (1.0e-18));
    previousX = x;
    previousY = y;
    return y;
}

/** The state of both channels in four-lane form: [left A, right A, left B, right B]. */
struct FourLaneState
{
    __m256d upX1, upY1, upX2, upY2;
    __m256d downX1, downY1, downX2, downY2;
};

/** Spreads the four lanes of x over a, b, c and d. A function rather than a lambda: clang
    does not give a lambda the avx2 target of the function around it. */
__attribute__ ((target ("avx2"))) inline void store (__m256d x, double& a, double& b, double& c, double& d) noexcept
{
    alignas (32) double v[4];
    _mm256_store_pd (v, x);
    a = v[0];
    b = v[1];
    c = v[2];
    d = v[3];
}

__attribute__ ((target ("avx2"))) void driveRunsAvx2 (DriveStage& stage, float* left, float* right, int count) noexcept
{
    auto& l = stage.channels[0];
    auto& r = stage.channels[1];
    FourLaneState s;
    s.upX1 = _mm256_setr_pd (l.upAX1, r.upAX1, l.upBX1, r.upBX1);
    s.upY1 = _mm256_setr_pd (l.upAY1, r.upAY1, l.upBY1, r.upBY1);
    s.upX2 = _mm256_setr_pd (l.upAX2, r.upAX2, l.upBX2, r.upBX2);
    s.upY2 = _mm256_setr_pd (l.upAY2, r.upAY2, l.upBY2, r.upBY2);
    // Down: branch A takes the second shaper output, branch B the first; the lanes hold
    // [left B, right B, left A, right A] so that they line up with the shaper's.
    s.downX1 = _mm256_setr_pd (l.downBX1, r.downBX1, l.downAX1, r.downAX1);
    s.downY1 = _mm256_setr_pd (l.downBY1, r.downBY1, l.downAY1, r.downAY1);
    s.downX2 = _mm256_setr_pd (l.downBX2, r.downBX2, l.downAX2, r.downAX2);
    s.downY2 = _mm256_setr_pd (l.downBY2, r.downBY2, l.downAY2, r.downAY2);
    // The previous frame's second shaper input and antiderivative, in the upper lanes.
    __m256d previousZ = _mm256_setr_pd (0.0, 0.0, l.previousInput, r.previousInput);
    __m256d previousF = _mm256_setr_pd (0.0, 0.0, l.previousAntiderivative, r.previousAntiderivative);

    const __m256d upC1 = _mm256_setr_pd (kBranchA1, kBranchA1, kBranchB1, kBranchB1);
    const __m256d upC2 = _mm256_setr_pd (kBranchA2, kBranchA2, kBranchB2, kBranchB2);
    const __m256d downC1 = _mm256_setr_pd (kBranchB1, kBranchB1, kBranchA1, kBranchA1);
    const __m256d downC2 = _mm256_setr_pd (kBranchB2, kBranchB2, kBranchA2, kBranchA2);
    const __m256d gain = _mm256_set1_pd (stage.preGain), offset = _mm256_set1_pd (stage.bias),
                  shapedOffset = _mm256_set1_pd (stage.tanhBias), scale = _mm256_set1_pd (stage.normaliser),
                  closeLimit = _mm256_set1_pd (1.0e-5);
    const __m128d half = _mm_set1_pd (0.5), sampleFloor2 = _mm_set1_pd ((double) 1.0e-20f);

    constexpr int run = 64;
    alignas (32) double z[4 * run], f[4 * run];
    for (int start = 0; start < count; start += run)
    {
        const int n = std::min (run, count - start);
        for (int i = 0; i < n; ++i)
        {
            const __m128d x2 = keepAbove (
                _mm_cvtps_pd (_mm_unpacklo_ps (_mm_load_ss (left + start + i), _mm_load_ss (right + start + i))),
                sampleFloor2);
            const __m256d x = _mm256_set_m128d (x2, x2);
            const __m256d up = allpassFour (allpassFour (x, upC1, s.upX1, s.upY1), upC2, s.upX2, s.upY2);
            _mm256_store_pd (z + 4 * i, _mm256_add_pd (_mm256_mul_pd (up, gain), offset));
        }
        logCosh (z, f, 4 * n);
        for (int i = 0; i < n; ++i)
        {
            // Each shaper input against the one before it: the first against the previous
            // frame's second, the second against the first.
            const __m256d zNow = _mm256_load_pd (z + 4 * i), fNow = _mm256_load_pd (f + 4 * i);
            const __m256d zBefore = _mm256_permute2f128_pd (previousZ, zNow, 0x21);
            const __m256d fBefore = _mm256_permute2f128_pd (previousF, fNow, 0x21);
            const __m256d step = _mm256_sub_pd (zNow, zBefore);
            __m256d shaped = _mm256_div_pd (_mm256_sub_pd (fNow, fBefore), step);
            // Not (|step| >= 1e-5), so NaN counts as close, as in the one-channel test.
            const int close = _mm256_movemask_pd (_mm256_cmp_pd (magnitudeOf4 (step), closeLimit, _CMP_NGE_UQ));
            if (close != 0)
            {
                alignas (32) double values[4], inputs[4], previous[4];
                _mm256_store_pd (values, shaped);
                _mm256_store_pd (inputs, zNow);
                _mm256_store_pd (previous, zBefore);
                for (int lane = 0; lane < 4; ++lane)
                    if ((close & (1 << lane)) != 0)
                        values[lane] = std::tanh ((inputs[lane] + previous[lane]) * 0.5);
                shaped = _mm256_load_pd (values);
            }
            previousZ = zNow;
            previousF = fNow;

            const __m256d down = allpassFour (
                allpassFour (_mm256_mul_pd (_mm256_sub_pd (shaped, shapedOffset), scale), downC1, s.downX1, s.downY1),
                downC2, s.downX2, s.downY2);
            // Branch A (upper lanes) plus branch B (lower), as the two-lane code adds them.
            const __m128d sum = _mm_add_pd (_mm256_extractf128_pd (down, 1), _mm256_castpd256_pd128 (down));
            const __m128 out =
                _mm_cvtpd_ps (keepAbove (_mm_cvtps_pd (_mm_cvtpd_ps (_mm_mul_pd (half, sum))), sampleFloor2));
            _mm_store_ss (left + start + i, out);
            _mm_store_ss (right + start + i, _mm_shuffle_ps (out, out, 1));
        }
    }

    store (s.upX1, l.upAX1, r.upAX1, l.upBX1, r.upBX1);
    store (s.upY1, l.upAY1, r.upAY1, l.upBY1, r.upBY1);
    store (s.upX2, l.upAX2, r.upAX2, l.upBX2, r.upBX2);
    store (s.upY2, l.upAY2, r.upAY2, l.upBY2, r.upBY2);
    store (s.downX1, l.downBX1, r.downBX1, l.downAX1, r.downAX1);
    store (s.downY1, l.downBY1, r.downBY1, l.downAY1, r.downAY1);
    store (s.downX2, l.downBX2, r.downBX2, l.downAX2, r.downAX2);
    store (s.downY2, l.downBY2, r.downBY2, l.downAY2, r.downAY2);
    double unusedL, unusedR;
    store (previousZ, unusedL, unusedR, l.previousInput, r.previousInput);
    store (previousF, unusedL, unusedR, l.previousAntiderivative, r.previousAntiderivative);
}
#pragma GCC pop_options

const bool driveHasAvx2 = processorHasAvx2();
} // namespace

void DriveStage::updateAmount (float amount) noexcept
{
    const float a = std::clamp (amount, 0.0f, 1.0f);
    if (std::fabs (a - cachedAmount) > 1.0e-4f)
    {
        cachedAmount = a;
        preGain = 1.0 + 7.5 * a;
        bias = 0.06 * a;
        tanhBias = std::tanh (bias);
        normaliser = 1.0 / (1.0 + 0.58 * a);
    }
}

void DriveStage::process (float& left, float& right, float amount) noexcept
{
    processBlock (&left, &right, 1, amount);
}

void DriveStage::processBlock (float* left, float* right, int count, float amount) noexcept
{
    updateAmount (amount);
    if (driveHasAvx2)
        return driveRunsAvx2 (*this, left, right, count);

    // Both channels run side by side. The four shaper inputs of each frame (two
    // oversampled per channel) are upsampled for a run of frames, their log cosh taken in
    // one vectorised pass, and the antialiased differences then run in order.
    auto& l = channels[0];
    auto& r = channels[1];
    __m128d upAX1 = pairOf (l.upAX1, r.upAX1), upAY1 = pairOf (l.upAY1, r.upAY1);
    __m128d upAX2 = pairOf (l.upAX2, r.upAX2), upAY2 = pairOf (l.upAY2, r.upAY2);
    __m128d upBX1 = pairOf (l.upBX1, r.upBX1), upBY1 = pairOf (l.upBY1, r.upBY1);
    __m128d upBX2 = pairOf (l.upBX2, r.upBX2), upBY2 = pairOf (l.upBY2, r.upBY2);
    __m128d previousInput = pairOf (l.previousInput, r.previousInput);
    __m128d previousAntiderivative = pairOf (l.previousAntiderivative, r.previousAntiderivative);
    __m128d downAX1 = pairOf (l.downAX1, r.downAX1), downAY1 = pairOf (l.downAY1, r.downAY1);
    __m128d downAX2 = pairOf (l.downAX2, r.downAX2), downAY2 = pairOf (l.downAY2, r.downAY2);
    __m128d downBX1 = pairOf (l.downBX1, r.downBX1), downBY1 = pairOf (l.downBY1, r.downBY1);
    __m128d downBX2 = pairOf (l.downBX2, r.downBX2), downBY2 = pairOf (l.downBY2, r.downBY2);

    const __m128d a1 = both (kBranchA1), a2 = both (kBranchA2), b1 = both (kBranchB1), b2 = both (kBranchB2);
    const __m128d gain = both (preGain), offset = both (bias), shapedOffset = both (tanhBias),
                  scale = both (normaliser), half = both (0.5), sampleFloor = both ((double) 1.0e-20f);

    constexpr int run = 64;
    alignas (16) double z[4 * run], f[4 * run];
    for (int start = 0; start < count; start += run)
    {
        const int n = std::min (run, count - start);
        for (int i = 0; i < n; ++i)
        {
            // z holds per frame: left up1, left up2, right up1, right up2.
            const __m128d x = keepAbove (
                _mm_cvtps_pd (_mm_unpacklo_ps (_mm_load_ss (left + start + i), _mm_load_ss (right + start + i))),
                sampleFloor);
            const __m128d up1 = allpassPair (allpassPair (x, a1, upAX1, upAY1), a2, upAX2, upAY2);
            const __m128d up2 = allpassPair (allpassPair (x, b1, upBX1, upBY1), b2, upBX2, upBY2);
            const __m128d z1 = _mm_add_pd (_mm_mul_pd (up1, gain), offset);
            const __m128d z2 = _mm_add_pd (_mm_mul_pd (up2, gain), offset);
            _mm_store_pd (z + 4 * i, _mm_unpacklo_pd (z1, z2));
            _mm_store_pd (z + 4 * i + 2, _mm_unpackhi_pd (z1, z2));
        }
        logCosh (z, f, 4 * n);
        for (int i = 0; i < n; ++i)
        {
            const __m128d zLeft = _mm_load_pd (z + 4 * i), zRight = _mm_load_pd (z + 4 * i + 2);
            const __m128d fLeft = _mm_load_pd (f + 4 * i), fRight = _mm_load_pd (f + 4 * i + 2);
            const __m128d shaped1 = shapePair (_mm_unpacklo_pd (zLeft, zRight), _mm_unpacklo_pd (fLeft, fRight),
                                               previousInput, previousAntiderivative);
            const __m128d shaped2 = shapePair (_mm_unpackhi_pd (zLeft, zRight), _mm_unpackhi_pd (fLeft, fRight),
                                               previousInput, previousAntiderivative);
            const __m128d downA =
                allpassPair (allpassPair (_mm_mul_pd (_mm_sub_pd (shaped2, shapedOffset), scale), a1, downAX1, downAY1),
                             a2, downAX2, downAY2);
            const __m128d downB =
                allpassPair (allpassPair (_mm_mul_pd (_mm_sub_pd (shaped1, shapedOffset), scale), b1, downBX1, downBY1),
                             b2, downBX2, downBY2);
            // sanitiseStripSample of the float result, on its widened value.
            const __m128 out = _mm_cvtpd_ps (
                keepAbove (_mm_cvtps_pd (_mm_cvtpd_ps (_mm_mul_pd (half, _mm_add_pd (downA, downB)))), sampleFloor));
            _mm_store_ss (left + start + i, out);
            _mm_store_ss (right + start + i, _mm_shuffle_ps (out, out, 1));
        }
    }

    storePair (upAX1, l.upAX1, r.upAX1);
    storePair (upAY1, l.upAY1, r.upAY1);
    storePair (upAX2, l.upAX2, r.upAX2);
    storePair (upAY2, l.upAY2, r.upAY2);
    storePair (upBX1, l.upBX1, r.upBX1);
    storePair (upBY1, l.upBY1, r.upBY1);
    storePair (upBX2, l.upBX2, r.upBX2);
    storePair (upBY2, l.upBY2, r.upBY2);
    storePair (previousInput, l.previousInput, r.previousInput);
    storePair (previousAntiderivative, l.previousAntiderivative, r.previousAntiderivative);
    storePair (downAX1, l.downAX1, r.downAX1);
    storePair (downAY1, l.downAY1, r.downAY1);
    storePair (downAX2, l.downAX2, r.downAX2);
    storePair (downAY2, l.downAY2, r.downAY2);
    storePair (downBX1, l.downBX1, r.downBX1);
    storePair (downBY1, l.downBY1, r.downBY1);
    storePair (downBX2, l.downBX2, r.downBX2);
    storePair (downBY2, l.downBY2, r.downBY2);
}

void DriveStage::clearState() noexcept
{
    channels[0] = Channel();
    channels[1] = Channel();
}
} // namespace deze::loops
