#include "loops/engine/strip/DriveStage.h"

#include "loops/engine/strip/StripSanitise.h"

#include <algorithm>
#include <cmath>

#include <immintrin.h>

// glibc's vector maths (libmvec): exp and log over two or four doubles at once, within
// 4 ulp. The four-lane entry points resolve to their AVX2 code inside glibc.
extern "C"
{
    __m128d _ZGVbN2v_exp (__m128d) noexcept;
    __m128d _ZGVbN2v_log (__m128d) noexcept;
}

namespace deze::loops
{
namespace
{
constexpr double kBranchA1 = 0.07986642623635751;
constexpr double kBranchA2 = 0.5453536510711322;
constexpr double kBranchB1 = 0.28382934487410993;
constexpr double kBranchB2 = 0.8344118914807379;
constexpr double kLn2 = 0.69314718055994530942;

/** First-order allpass section y = c (x - y[n-1]) + x[n-1]. */
double allpass (double x, double c, double& previousX, double& previousY) noexcept
{
    const double y = flushStripMemory (c * (x - previousY) + previousX);
    previousX = x;
    previousY = y;
    return y;
}
} // namespace

namespace
{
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
// The vector maths entry points take AVX registers: they carry the target attribute too, so
// compilers that ignore the pragma (clang) still pass their arguments in AVX registers.
extern "C"
{
    __attribute__ ((target ("avx2"))) __m256d _ZGVdN4v_exp (__m256d) noexcept;
    __attribute__ ((target ("avx2"))) __m256d _ZGVdN4v_log (__m256d) noexcept;
}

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
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx2") ? logCoshAvx2 : logCoshSse;
}

// Chosen once, before any audio runs (static initialisation).
const LogCoshFn logCosh = chooseLogCosh();
} // namespace

double DriveStage::shape (Channel& c, double z, double fz) noexcept
{
    const double zp = c.previousInput;
    const double fzp = c.previousAntiderivative;
    double shaped;
    if (std::fabs (z - zp) >= 1.0e-5)
        shaped = (fz - fzp) / (z - zp);
    else
        shaped = std::tanh ((z + zp) * 0.5);
    c.previousInput = z;
    c.previousAntiderivative = fz;
    return shaped;
}

void DriveStage::upsample (Channel& c, float input, double* z) const noexcept
{
    const double x = sanitiseStripSample (input);
    const double up1 = allpass (allpass (x, kBranchA1, c.upAX1, c.upAY1), kBranchA2, c.upAX2, c.upAY2);
    const double up2 = allpass (allpass (x, kBranchB1, c.upBX1, c.upBY1), kBranchB2, c.upBX2, c.upBY2);
    z[0] = up1 * preGain + bias;
    z[1] = up2 * preGain + bias;
}

float DriveStage::downsample (Channel& c, const double* z, const double* f) const noexcept
{
    const double shaped1 = shape (c, z[0], f[0]);
    const double shaped2 = shape (c, z[1], f[1]);

    const double downA = allpass (allpass ((shaped2 - tanhBias) * normaliser, kBranchA1, c.downAX1, c.downAY1),
                                  kBranchA2, c.downAX2, c.downAY2);
    const double downB = allpass (allpass ((shaped1 - tanhBias) * normaliser, kBranchB1, c.downBX1, c.downBY1),
                                  kBranchB2, c.downBX2, c.downBY2);
    return sanitiseStripSample ((float) (0.5 * (downA + downB)));
}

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

    // The four shaper inputs of each frame (two oversampled per channel) are upsampled for a
    // run of frames, their log cosh taken in one vectorised pass, and the antialiased
    // differences then run in order per channel.
    constexpr int run = 64;
    double z[4 * run], f[4 * run];
    for (int start = 0; start < count; start += run)
    {
        const int n = std::min (run, count - start);
        for (int i = 0; i < n; ++i)
        {
            upsample (channels[0], left[start + i], z + 4 * i);
            upsample (channels[1], right[start + i], z + 4 * i + 2);
        }
        logCosh (z, f, 4 * n);
        for (int i = 0; i < n; ++i)
        {
            left[start + i] = downsample (channels[0], z + 4 * i, f + 4 * i);
            right[start + i] = downsample (channels[1], z + 4 * i + 2, f + 4 * i + 2);
        }
    }
}

void DriveStage::clearState() noexcept
{
    channels[0] = Channel();
    channels[1] = Channel();
}
} // namespace deze::loops
