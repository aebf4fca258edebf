#include "ambience/engine/AmbienceDsp.h"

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
    return magnitude + std::log (0.5 + 0.5 * expNear (-2.0 * magnitude));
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
