#include "ambience/engine/AmbienceDsp.h"
#include "ambience/engine/AmbienceDspPairs.h"

#include <immintrin.h>

namespace deze::ambience
{
void SvfCoefficients::set (int mode, double sampleRate, double cutoffHz, double q, double gainDb) noexcept
{
    updated = false;
    const double fs = std::max (sampleRate, 8000.0);
    const double fc = std::clamp (cutoffHz, 18.0, 0.465 * fs);
    const double clampedQ = std::clamp (q, 0.35, 28.0);
    saturate = clampedQ > 6.0 || gainDb > 9.0;
    const double k = 1.0 / clampedQ;
    const double warp = std::tan (juce::MathConstants<double>::pi * fc / fs);

    auto setIntegrators = [this, k] (double g)
    {
        a1 = 1.0 / (1.0 + g * (g + k));
        a2 = g * a1;
        a3 = g * a2;
    };

    if (mode == lowpass)
    {
        setIntegrators (warp);
        m0 = 0.0;
        m1 = 0.0;
        m2 = 1.0;
    }
    else if (mode == highpass)
    {
        setIntegrators (warp);
        m0 = 1.0;
        m1 = -k;
        m2 = -1.0;
    }
    else
    {
        const double a = std::pow (10.0, std::clamp (gainDb, -24.0, 18.0) / 40.0);
        setIntegrators (warp * std::sqrt (a));
        m0 = a * a;
        m1 = k * a * (1.0 - a);
        m2 = 1.0 - a * a;
    }
}

float detail::readCatmullRomAtEdge (const float* values, int count, double position) noexcept
{
    if (values == nullptr || count < 2)
        return 0.0f;

    int i = 0;
    float t = 0.0f;
    splitClampedPosition (position, count, i, t);
    return catmullRom (values[std::max (i - 1, 0)], values[i], values[std::min (i + 1, count - 1)],
                       values[std::min (i + 2, count - 1)], t);
}

namespace
{
// The natural log's reduction and series as fdlibm has them (within one ulp), for logCosh: its
// argument lies in (0.5, 1]. Inline and with no table, so that the vector form below runs the
// very same operations lane by lane.
constexpr double ln2High = 6.93147180369123816490e-01; // its low bits are 0: k ln2High is exact
constexpr double ln2Low = 1.90821492927058770002e-10;
constexpr double sqrtTwo = 1.41421356237309504880;
constexpr double logTerms[7]{6.666666666666735130e-01, 3.999999999940941908e-01, 2.857142874366239149e-01,
                             2.222219843214978396e-01, 1.818357216161805012e-01, 1.531383769920937332e-01,
                             1.479819860511658591e-01};
constexpr std::uint64_t mantissaBits = 0x000FFFFFFFFFFFFFull;
constexpr std::uint64_t exponentOfOne = 0x3FF0000000000000ull;

/** ln a for a positive normal double: a = 2^k m with m in [sqrt(2)/2, sqrt(2)), f = m - 1,
    s = f / (2 + f), and ln m = f - f^2/2 + s (f^2/2 + R(s^2)). */
inline double logPositive (double a) noexcept
{
    std::uint64_t bits = 0;
    std::memcpy (&bits, &a, sizeof bits);
    double k = (double) ((int) (bits >> 52) - 1023);
    bits = (bits & mantissaBits) | exponentOfOne;
    double m = 0.0;
    std::memcpy (&m, &bits, sizeof m);
    if (m > sqrtTwo)
    {
        m *= 0.5;
        k += 1.0;
    }
    const double f = m - 1.0;
    const double halfSquare = 0.5 * f * f;
    const double s = f / (2.0 + f);
    const double z = s * s;
    const double w = z * z;
    const double t1 = w * (logTerms[1] + w * (logTerms[3] + w * logTerms[5]));
    const double t2 = z * (logTerms[0] + w * (logTerms[2] + w * (logTerms[4] + w * logTerms[6])));
    const double r = t2 + t1;
    return k * ln2High - ((halfSquare - (s * (halfSquare + r) + k * ln2Low)) - f);
}

/** Antiderivative of tanh, ln(cosh v), with its asymptote |v| - ln 2 beyond |v| = 10 where
    cosh would lose precision. Below that it is written as |v| + ln((1 + e^(-2|v|)) / 2): one
    exp and one log, and the same absolute accuracy as ln(cosh v), which is what the
    difference of two of them needs. */
double logCosh (double v) noexcept
{
    constexpr double ln2 = 0.69314718055994530942;
    const double magnitude = std::abs (v);
    if (magnitude > 10.0)
        return magnitude - ln2;
    return magnitude + logPositive (0.5 + 0.5 * expNear (-2.0 * magnitude));
}

/** logCosh of two values (each within -24..24) at once, lane by lane in the same operations:
    expNear, logPositive and the asymptote chosen per lane. */
__m128d logCoshPair (__m128d v) noexcept
{
    const __m128d signBit = _mm_set1_pd (-0.0);
    const __m128d magnitude = _mm_andnot_pd (signBit, v);
    const __m128d asymptote = _mm_cmpgt_pd (magnitude, _mm_set1_pd (10.0));

    // expNear (-2 |v|): the argument is never positive; -0 rounds as 0 does (to n = 0).
    const __m128d x = _mm_mul_pd (_mm_set1_pd (-2.0), magnitude);
    constexpr double thirtyTwoOverLn2 = 46.16624130844683;
    const __m128d half = _mm_and_pd (_mm_set1_pd (0.5), _mm_cmpge_pd (x, _mm_setzero_pd()));
    const __m128d rounding = _mm_or_pd (half, _mm_andnot_pd (_mm_cmpge_pd (x, _mm_setzero_pd()), _mm_set1_pd (-0.5)));
    const __m128i n = _mm_cvttpd_epi32 (_mm_add_pd (_mm_mul_pd (x, _mm_set1_pd (thirtyTwoOverLn2)), rounding));
    const __m128d e = detail::expNearPairFromN (x, n); // n >> 5 is -32..0 here

    // logPositive of 0.5 + 0.5 e, in (0.5, 1].
    const __m128d a = _mm_add_pd (_mm_set1_pd (0.5), _mm_mul_pd (_mm_set1_pd (0.5), e));
    const __m128i bits = _mm_castpd_si128 (a);
    const __m128i biased = _mm_shuffle_epi32 (_mm_srli_epi64 (bits, 52), _MM_SHUFFLE (2, 0, 2, 0));
    __m128d k = _mm_cvtepi32_pd (_mm_sub_epi32 (biased, _mm_set1_epi32 (1023)));
    __m128d m = _mm_castsi128_pd (_mm_or_si128 (_mm_and_si128 (bits, _mm_set1_epi64x ((long long) mantissaBits)),
                                                _mm_set1_epi64x ((long long) exponentOfOne)));
    const __m128d above = _mm_cmpgt_pd (m, _mm_set1_pd (sqrtTwo));
    m = _mm_or_pd (_mm_and_pd (above, _mm_mul_pd (m, _mm_set1_pd (0.5))), _mm_andnot_pd (above, m));
    k = _mm_or_pd (_mm_and_pd (above, _mm_add_pd (k, _mm_set1_pd (1.0))), _mm_andnot_pd (above, k));
    const __m128d f = _mm_sub_pd (m, _mm_set1_pd (1.0));
    const __m128d halfSquare = _mm_mul_pd (_mm_mul_pd (_mm_set1_pd (0.5), f), f);
    const __m128d s = _mm_div_pd (f, _mm_add_pd (_mm_set1_pd (2.0), f));
    const __m128d z = _mm_mul_pd (s, s);
    const __m128d w = _mm_mul_pd (z, z);
    const auto term = [] (int i) { return _mm_set1_pd (logTerms[i]); };
    const __m128d t1 =
        _mm_mul_pd (w, _mm_add_pd (term (1), _mm_mul_pd (w, _mm_add_pd (term (3), _mm_mul_pd (w, term (5))))));
    const __m128d t2 = _mm_mul_pd (
        z, _mm_add_pd (
               term (0),
               _mm_mul_pd (w, _mm_add_pd (term (2), _mm_mul_pd (w, _mm_add_pd (term (4), _mm_mul_pd (w, term (6))))))));
    const __m128d rSum = _mm_add_pd (t2, t1);
    const __m128d inner =
        _mm_add_pd (_mm_mul_pd (s, _mm_add_pd (halfSquare, rSum)), _mm_mul_pd (k, _mm_set1_pd (ln2Low)));
    const __m128d logValue =
        _mm_sub_pd (_mm_mul_pd (k, _mm_set1_pd (ln2High)), _mm_sub_pd (_mm_sub_pd (halfSquare, inner), f));

    const __m128d near = _mm_add_pd (magnitude, logValue);
    const __m128d far = _mm_sub_pd (magnitude, _mm_set1_pd (0.69314718055994530942));
    return _mm_or_pd (_mm_and_pd (asymptote, far), _mm_andnot_pd (asymptote, near));
}
} // namespace

float tanhAdaa (TanhAdaaState& state, float x) noexcept
{
    if (!std::isfinite (x))
    {
        state.reset();
        return 0.0f;
    }

    if (state.logCoshPending)
    {
        state.logCoshInput = logCosh (state.input);
        state.logCoshPending = false;
    }
    const double u = std::clamp ((double) x, -24.0, 24.0);
    const double difference = u - state.input;
    const double logCoshU = logCosh (u);
    const double y = std::abs (difference) > 1.0e-5 ? (logCoshU - state.logCoshInput) / difference
                                                    : std::tanh (0.5 * (u + state.input));
    state.input = u;
    state.logCoshInput = logCoshU;
    return (float) y;
}

namespace
{
/** Settles the log-cosh that tanhAdaaSkip left pending on either state: both in one pair when
    both wait, as a pair of tanhAdaa calls would give them. */
void settlePendingLogCosh (TanhAdaaState& first, TanhAdaaState& second) noexcept
{
    if (first.logCoshPending && second.logCoshPending)
    {
        alignas (16) double previous[2];
        _mm_store_pd (previous, logCoshPair (_mm_setr_pd (first.input, second.input)));
        first.logCoshInput = previous[0];
        second.logCoshInput = previous[1];
        first.logCoshPending = second.logCoshPending = false;
    }
    for (auto* state : {&first, &second})
        if (state->logCoshPending)
        {
            state->logCoshInput = logCosh (state->input);
            state->logCoshPending = false;
        }
}

/** Two finite inputs widened and clamped to -24..24: std::clamp's choices. */
inline __m128d clampedPair (float x0, float x1) noexcept
{
    return _mm_min_pd (_mm_max_pd (_mm_cvtps_pd (_mm_setr_ps (x0, x1, 0.0f, 0.0f)), _mm_set1_pd (-24.0)),
                       _mm_set1_pd (24.0));
}

/** tanhAdaa's output in two lanes: the difference of the log-cosh terms over the step from the
    previous inputs, or the tanh of the midpoint where the step is 1e-5 or less. */
inline void adaaOutputs (__m128d u, __m128d logCoshU, __m128d previous, __m128d previousLogCosh,
                         double (&y)[2]) noexcept
{
    const __m128d difference = _mm_sub_pd (u, previous);
    alignas (16) double quotients[2], us[2], previousInputs[2], differences[2];
    _mm_store_pd (quotients, _mm_div_pd (_mm_sub_pd (logCoshU, previousLogCosh), difference));
    _mm_store_pd (us, u);
    _mm_store_pd (previousInputs, previous);
    _mm_store_pd (differences, difference);
    for (int i = 0; i < 2; ++i)
        y[i] = std::abs (differences[i]) > 1.0e-5 ? quotients[i] : std::tanh (0.5 * (us[i] + previousInputs[i]));
}

/** Both states moved on to the inputs u and their log-cosh terms. */
inline void storeInputs (TanhAdaaState& first, TanhAdaaState& second, __m128d u, __m128d logCoshU) noexcept
{
    alignas (16) double inputs[2], logs[2];
    _mm_store_pd (inputs, u);
    _mm_store_pd (logs, logCoshU);
    first.input = inputs[0];
    second.input = inputs[1];
    first.logCoshInput = logs[0];
    second.logCoshInput = logs[1];
}
} // namespace

void tanhAdaaPair (TanhAdaaState& first, TanhAdaaState& second, float& x0, float& x1) noexcept
{
    if (!std::isfinite (x0) || !std::isfinite (x1))
    {
        x0 = tanhAdaa (first, x0);
        x1 = tanhAdaa (second, x1);
        return;
    }
    settlePendingLogCosh (first, second);
    const __m128d u = clampedPair (x0, x1);
    const __m128d logCoshU = logCoshPair (u);
    double y[2];
    adaaOutputs (u, logCoshU, _mm_setr_pd (first.input, second.input),
                 _mm_setr_pd (first.logCoshInput, second.logCoshInput), y);
    storeInputs (first, second, u, logCoshU);
    x0 = (float) y[0];
    x1 = (float) y[1];
}

void tanhAdaaPairTwice (TanhAdaaState& first, TanhAdaaState& second, float& x0, float& x1, float& y0,
                        float& y1) noexcept
{
    if (!std::isfinite (x0) || !std::isfinite (x1) || !std::isfinite (y0) || !std::isfinite (y1))
    {
        tanhAdaaPair (first, second, x0, x1);
        tanhAdaaPair (first, second, y0, y1);
        return;
    }
    settlePendingLogCosh (first, second);
    // The two pairs' log-cosh terms are independent of each other's outputs.
    const __m128d u = clampedPair (x0, x1), v = clampedPair (y0, y1);
    const __m128d logCoshU = logCoshPair (u);
    const __m128d logCoshV = logCoshPair (v);
    double outU[2], outV[2];
    adaaOutputs (u, logCoshU, _mm_setr_pd (first.input, second.input),
                 _mm_setr_pd (first.logCoshInput, second.logCoshInput), outU);
    adaaOutputs (v, logCoshV, u, logCoshU, outV);
    storeInputs (first, second, v, logCoshV);
    x0 = (float) outU[0];
    x1 = (float) outU[1];
    y0 = (float) outV[0];
    y1 = (float) outV[1];
}

float detail::softClipBend (float x, float ceiling) noexcept
{
    const double knee = 0.78 * (double) ceiling;
    const double magnitude = std::abs ((double) x);
    const double width = std::max ((double) ceiling - knee, 0.05);
    const double bent = knee + width * std::tanh ((magnitude - knee) / width);
    return (float) std::copysign (bent, (double) x);
}

int findLoudestWindow (const juce::AudioBuffer<float>& buffer, double sampleRate,
                       const std::function<bool()>& stopped) noexcept
{
    const int numSamples = buffer.getNumSamples();
    if (numSamples <= 0)
        return 0;

    const int window = std::max (64, (int) (0.025 * sampleRate));
    const int hop = window / 2;
    double bestEnergy = -1.0;
    int bestCentre = 0;

    for (int start = 0, windows = 0; start < numSamples; start += hop, ++windows)
    {
        if ((windows & 63) == 0 && stopped && stopped())
            return 0;
        const int end = std::min (start + window, numSamples);
        double energy = 0.0;
        for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        {
            const float* samples = buffer.getReadPointer (channel);
            for (int i = start; i < end; ++i)
                energy += (double) samples[i] * (double) samples[i];
        }
        if (energy > bestEnergy)
        {
            bestEnergy = energy;
            bestCentre = start + (end - start) / 2;
        }
    }
    return std::clamp (bestCentre, 0, numSamples - 1);
}
namespace
{
const bool avx2Present = []
{
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx2") != 0 && __builtin_cpu_supports ("fma") != 0;
}();
} // namespace

bool unitsUseAvx2() noexcept
{
    return avx2Present;
}

namespace
{
const bool phasesUseAvx = []
{
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx") != 0;
}();

/** Lane masks (all bits set where true) of the four 32-bit integers' test, as four doubles. */
__attribute__ ((target ("avx"))) inline __m256d widenMask (__m128i mask) noexcept
{
    return _mm256_castsi256_pd (_mm256_insertf128_si256 (_mm256_castsi128_si256 (_mm_unpacklo_epi32 (mask, mask)),
                                                         _mm_unpackhi_epi32 (mask, mask), 1));
}

/** sinCosTwoPi's reduction, series and quarter choice, lane by lane in the same operations
    and order (AVX without FMA: every product is rounded before its sum, as in the scalar
    code). The phases must lie within 2^28 turns, so that the quarters fit 32 bits. */
__attribute__ ((target ("avx"))) void sinCosTwoPiFourAvx (const double* phases, double* sines, double* cosines) noexcept
{
    constexpr double twoPi = 6.283185307179586476925286766559;
    const __m256d phase = _mm256_loadu_pd (phases);
    const __m256d scaled = _mm256_mul_pd (_mm256_set1_pd (4.0), phase);
    const __m256d rounding = _mm256_blendv_pd (_mm256_set1_pd (-0.5), _mm256_set1_pd (0.5),
                                               _mm256_cmp_pd (scaled, _mm256_setzero_pd(), _CMP_GE_OQ));
    const __m128i quarters = _mm256_cvttpd_epi32 (_mm256_add_pd (scaled, rounding));
    const __m256d x =
        _mm256_mul_pd (_mm256_set1_pd (twoPi),
                       _mm256_sub_pd (phase, _mm256_mul_pd (_mm256_set1_pd (0.25), _mm256_cvtepi32_pd (quarters))));
    const __m256d x2 = _mm256_mul_pd (x, x);

    __m256d s = _mm256_setzero_pd(), c = _mm256_setzero_pd();
    for (const double term : detail::sinSeriesTerms)
        s = _mm256_add_pd (_mm256_mul_pd (s, x2), _mm256_set1_pd (term));
    for (const double term : detail::cosSeriesTerms)
        c = _mm256_add_pd (_mm256_mul_pd (c, x2), _mm256_set1_pd (term));
    s = _mm256_mul_pd (s, x);

    // Odd quarters swap the pair (sine c, cosine -s); quarters 2 and 3 negate both.
    const __m256d odd = widenMask (_mm_cmpeq_epi32 (_mm_and_si128 (quarters, _mm_set1_epi32 (1)), _mm_set1_epi32 (1)));
    const __m256d half = widenMask (_mm_cmpeq_epi32 (_mm_and_si128 (quarters, _mm_set1_epi32 (2)), _mm_set1_epi32 (2)));
    const __m256d signBit = _mm256_set1_pd (-0.0);
    __m256d sine = _mm256_blendv_pd (s, c, odd);
    __m256d cosine = _mm256_blendv_pd (c, _mm256_xor_pd (s, signBit), odd);
    sine = _mm256_xor_pd (sine, _mm256_and_pd (half, signBit));
    cosine = _mm256_xor_pd (cosine, _mm256_and_pd (half, signBit));
    _mm256_storeu_pd (sines, sine);
    _mm256_storeu_pd (cosines, cosine);
}
} // namespace

void sinCosTwoPiFour (const double* phases, double* sines, double* cosines) noexcept
{
    bool lanes = phasesUseAvx;
    for (int k = 0; k < 4; ++k)
        lanes = lanes && std::abs (phases[k]) < 268435456.0; // also false for a NaN
    if (lanes)
    {
        sinCosTwoPiFourAvx (phases, sines, cosines);
        return;
    }
    for (int k = 0; k < 4; ++k)
        sinCosTwoPi (phases[k], sines[k], cosines[k]);
}
} // namespace deze::ambience
