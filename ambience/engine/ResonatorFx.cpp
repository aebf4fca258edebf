#include "ambience/engine/ResonatorFx.h"

#include "ambience/engine/EffectUnitCommon.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <immintrin.h>
#include <limits>

namespace deze::ambience
{
namespace
{
constexpr double kPi = 3.14159265358979323846;
constexpr double kTwoPi = 2.0 * kPi;

void setBranch (AllpassPair& pair, const float (&coefficients)[2])
{
    pair = AllpassPair{};
    pair.c0 = coefficients[0];
    pair.c1 = coefficients[1];
}

double wrapPhase (double phase)
{
    return fxunit::wrap (phase);
}

// Four bands at a time in the compiler's generic vectors (SSE2 on x86-64, NEON on arm64).
using Float4 = float __attribute__ ((vector_size (16)));
using Mask4 = std::int32_t __attribute__ ((vector_size (16)));
constexpr size_t lanes = 4;
static_assert (kResonatorCount % (int) lanes == 0, "the bank runs in groups of four bands");

Float4 load (const float* p) noexcept
{
    Float4 v;
    std::memcpy (&v, p, sizeof v);
    return v;
}

void store (float* p, Float4 v) noexcept
{
    std::memcpy (p, &v, sizeof v);
}

Float4 splat (float x) noexcept
{
    return Float4{x, x, x, x};
}

/** Lanes of `a` where the mask is set, of `b` elsewhere. */
Float4 select (Mask4 mask, Float4 a, Float4 b) noexcept
{
    return (Float4) (((Mask4) a & mask) | ((Mask4) b & ~mask));
}

/** An integrator state on four lanes: not finite or below 1e-20 in magnitude gives 0, the rest is
    held within -8..8. A NaN fails both comparisons and so becomes 0. */
Float4 flushIntegrators (Float4 v) noexcept
{
    const Float4 absolute = (Float4) ((Mask4) v & (Mask4){0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff});
    const Mask4 keep = (absolute >= splat (1.0e-20f)) & (absolute <= splat (std::numeric_limits<float>::max()));
    Float4 held = select (v < splat (-8.0f), splat (-8.0f), v);
    held = select (held > splat (8.0f), splat (8.0f), held);
    return select (keep, held, splat (0.0f));
}
} // namespace

ResonatorFx::ResonatorFx()
{
    setBranch (upLeftA, halfBandCoefficientsA);
    setBranch (upLeftB, halfBandCoefficientsB);
    setBranch (downLeftA, halfBandCoefficientsA);
    setBranch (downLeftB, halfBandCoefficientsB);
    setBranch (upRightA, halfBandCoefficientsA);
    setBranch (upRightB, halfBandCoefficientsB);
    setBranch (downRightA, halfBandCoefficientsA);
    setBranch (downRightB, halfBandCoefficientsB);
}

void ResonatorFx::reset()
{
    ic1Left.fill (0.0f);
    ic2Left.fill (0.0f);
    ic1Right.fill (0.0f);
    ic2Right.fill (0.0f);
    targetLevel.fill (0.0f);
    level.fill (0.0f);
    bandActive.fill (false);

    for (auto* pair : {&upLeftA, &upLeftB, &downLeftA, &downLeftB, &upRightA, &upRightB, &downRightA, &downRightB})
        pair->clearStates();

    for (auto* state : {&crushStateLeft, &crushStateRight, &outStateLeft, &outStateRight})
        state->reset();
    toneHighPass.clearStates();
    toneLowPass.clearStates();
    heldLeft = heldRight = 0.0f;
    holdCounter = 0;
    updateCountdown = 0;
    dryPower = wetPower = 0.0f;
    wetGain = 1.0f;
    initialised = false;
}

void ResonatorFx::process (float& left, float& right, double hostRate, bool enabled, const float* levels, float q,
                           float mix, int scaleMode, int scaleRoot, float waveDepth, float waveRateHz, bool ringMod,
                           bool downsample, float character, float hpfHz, float lpfHz, float cutoff, float tilt,
                           float transpose)
{
    processBlock (&left, &right, 1, nullptr, hostRate, enabled, levels, q, mix, scaleMode, scaleRoot, waveDepth,
                  waveRateHz, ringMod, downsample, character, hpfHz, lpfHz, cutoff, tilt, transpose);
}

void ResonatorFx::processBlock (float* left, float* right, int count, const float* tilts, double hostRate, bool enabled,
                                const float* levels, float q, float mix, int scaleMode, int scaleRoot, float waveDepth,
                                float waveRateHz, bool ringMod, bool downsample, float character, float hpfHz,
                                float lpfHz, float cutoff, float tilt, float transpose) noexcept
{
    // A stretch at a time, in three passes that touch state of their own: the bank (and
    // everything before it) sample by sample, then the output saturator, whose log-cosh terms
    // depend on the bank's outputs only and not on each other's results, then the way back
    // to the host rate and the guard. The saturator's work thus stays off the bank's
    // sample-to-sample path.
    fxunit::runStretches (
        count, maxStretch, [&](int start, int n) __attribute__ ((always_inline)) {
            for (int j = 0; j < n; ++j)
                startSample (stretch[(size_t) j], left[start + j], right[start + j], hostRate, enabled, levels, q,
                             scaleMode, scaleRoot, waveDepth, waveRateHz, ringMod, downsample, character, hpfHz, lpfHz,
                             cutoff, tilts != nullptr ? tilts[start + j] : tilt, transpose);
            if (!enabled)
                return;
            for (int j = 0; j < n; ++j)
            {
                auto& sample = stretch[(size_t) j];
                tanhAdaaPairTwice (outStateLeft, outStateRight, sample.outLeft[0], sample.outRight[0],
                                   sample.outLeft[1], sample.outRight[1]);
            }
            for (int j = 0; j < n; ++j)
                finishSample (stretch[(size_t) j], left[start + j], right[start + j], hostRate, mix);
        });
}

forcedinline void ResonatorFx::startSample (StretchSample& out, float& left, float& right, double hostRate,
                                            bool enabled, const float* levels, float q, int scaleMode, int scaleRoot,
                                            float waveDepth, float waveRateHz, bool ringMod, bool downsample,
                                            float character, float hpfHz, float lpfHz, float cutoff, float tilt,
                                            float transpose)
{
    const double fs = std::max (hostRate, 8000.0);
    smoothedTranspose += ((double) transpose - smoothedTranspose) * 0.0025;
    lfoPhase = wrapPhase (lfoPhase + std::clamp ((double) waveRateHz, 0.008, 24.0) / fs);
    const float cutoffExponent = (std::clamp (cutoff, 0.0f, 1.0f) - 1.0f) * 1.65f;

    if (!enabled)
    {
        processDisabled (left, right, fs, cutoff, tilt, cutoffExponent);
        return;
    }

    const float qClamped = std::clamp (q, 1.2f, 12.0f);
    if (initialised)
        smoothedQ += (qClamped - smoothedQ) * 0.0035f;
    else
        smoothedQ = qClamped;
    const float qs = std::clamp (smoothedQ, 1.2f, 12.0f);
    const float c = std::clamp (character, 0.0f, 1.0f);

    if (updateCountdown < 1 || !initialised)
    {
        updateCountdown = 16;
        updateBank (fs, levels, scaleMode, scaleRoot, waveDepth, c, hpfHz, lpfHz, cutoffExponent, tilt, qs);
    }
    --updateCountdown;

    out.dryLeft = left;
    out.dryRight = right;

    // 2x upsampling: branch A gives the first sub-sample, branch B the second.
    const float subLeft[2] = {upLeftA.process (left), upLeftB.process (left)};
    const float subRight[2] = {upRightA.process (right), upRightB.process (right)};
    float* outLeft = out.outLeft;
    float* outRight = out.outRight;

    const float holdBlend = 0.42f + 0.5f * c;
    const float ringDepth = 0.3f + 0.7f * c;
    out.driveNorm = std::max (drive, 0.5f);

    for (int sub = 0; sub < 2; ++sub)
    {
        float l = subLeft[sub], r = subRight[sub];

        if (downsample)
        {
            // The crusher's saturator runs every sub-sample; its output is only taken when a
            // new value is held.
            if (holdCounter < 1)
            {
                heldLeft = l * (1.0f + 1.9f * c);
                heldRight = r * (1.0f + 1.9f * c);
                tanhAdaaPair (crushStateLeft, crushStateRight, heldLeft, heldRight);
                holdCounter = 2 + (int) (30.0f * c);
            }
            else
            {
                tanhAdaaSkip (crushStateLeft, l * (1.0f + 1.9f * c));
                tanhAdaaSkip (crushStateRight, r * (1.0f + 1.9f * c));
            }
            --holdCounter;
            l = holdBlend * heldLeft + (1.0f - holdBlend) * l;
            r = holdBlend * heldRight + (1.0f - holdBlend) * r;
        }

        if (ringMod)
        {
            ringPhase = wrapPhase (ringPhase + ringIncrement);
            const auto s = (float) sinTwoPi (ringPhase);
            l = l * s * ringDepth + l * (1.0f - ringDepth);
            r = r * s * ringDepth + r * (1.0f - ringDepth);
        }

        float wetLeft = 0.0f, wetRight = 0.0f;
        runBank (l, r, wetLeft, wetRight);
        outLeft[sub] = drive * wetLeft;
        outRight[sub] = drive * wetRight;
    }
}

forcedinline void ResonatorFx::finishSample (const StretchSample& sample, float& left, float& right, double hostRate,
                                             float mix)
{
    const double fs = std::max (hostRate, 8000.0);
    const float m = std::clamp (mix, 0.0f, 1.0f);
    const float dryLeft = sample.dryLeft, dryRight = sample.dryRight;
    float outLeft[2], outRight[2];
    for (int sub = 0; sub < 2; ++sub)
    {
        outLeft[sub] = sample.outLeft[sub] / sample.driveNorm;
        outRight[sub] = sample.outRight[sub] / sample.driveNorm;
    }

    // Back to the host rate: branch A takes the second sub-sample, branch B the first.
    const float wetL = 0.5f * (downLeftA.process (outLeft[1]) + downLeftB.process (outLeft[0]));
    const float wetR = 0.5f * (downRightA.process (outRight[1]) + downRightB.process (outRight[0]));

    // Loudness guard: the wet power may exceed the dry power by 4.5 dB at most, and no wet
    // peak may pass 0.8414; gain falls in about 0.4 ms and recovers over about 65 ms.
    if (fs != guardRate)
    {
        guardRate = fs;
        guardFollow = (float) (1.0 - std::exp (-1.0 / (0.025 * fs)));
        guardFall = (float) (1.0 - std::exp (-1.0 / (0.0004 * fs)));
        guardRise = (float) (1.0 - std::exp (-1.0 / (0.065 * fs)));
    }
    dryPower += ((dryLeft * dryLeft + dryRight * dryRight) * 0.5f - dryPower) * guardFollow;
    wetPower += ((wetL * wetL + wetR * wetR) * 0.5f - wetPower) * guardFollow;
    if (!(dryPower >= 1.0e-18f))
        dryPower = 0.0f;
    if (!(wetPower >= 1.0e-18f))
        wetPower = 0.0f;
    const float limit = 2.82f * dryPower + 1.0e-5f;
    const float gainPower = wetPower > limit ? std::sqrt (limit / (wetPower + 1.0e-9f)) : 1.0f;
    const float peak = std::max (std::abs (wetL), std::abs (wetR));
    const float gainPeak = peak > 0.8414f ? 0.8414f / peak : 1.0f;
    const float target = std::min ({gainPower, gainPeak, 1.0f});
    wetGain += (target - wetGain) * (target < wetGain ? guardFall : guardRise);

    left = m * std::clamp (wetGain * wetL, -0.86f, 0.86f) + (1.0f - m) * dryLeft;
    right = m * std::clamp (wetGain * wetR, -0.86f, 0.86f) + (1.0f - m) * dryRight;
}

namespace
{
/** True when the processor runs AVX: the bank then steps eight bands at a time. */
const bool bankUsesAvx = []
{
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx") != 0;
}();

/** An integrator state on eight lanes, as flushIntegrators does it on four. */
__attribute__ ((target ("avx"))) inline __m256 flushIntegrators8 (__m256 v) noexcept
{
    const __m256 absolute = _mm256_and_ps (v, _mm256_castsi256_ps (_mm256_set1_epi32 (0x7fffffff)));
    const __m256 keep =
        _mm256_and_ps (_mm256_cmp_ps (absolute, _mm256_set1_ps (1.0e-20f), _CMP_GE_OQ),
                       _mm256_cmp_ps (absolute, _mm256_set1_ps (std::numeric_limits<float>::max()), _CMP_LE_OQ));
    // max and min give -8 for a NaN where the four-lane select keeps it: either way `keep`
    // then makes it 0.
    const __m256 held = _mm256_min_ps (_mm256_max_ps (v, _mm256_set1_ps (-8.0f)), _mm256_set1_ps (8.0f));
    return _mm256_and_ps (keep, held);
}

/** One channel of eight bands, returning their products: the same operations, in the same order, as the four-lane step
    (AVX without FMA, so every product is rounded before its sum, as there). */
__attribute__ ((target ("avx"))) inline __m256 bankChannel8 (__m256 x, float* ic1p, float* ic2p, const float* spread,
                                                             __m256 c1, __m256 c2, __m256 c3, __m256 damping,
                                                             __m256 lvl, __m256 silent) noexcept
{
    const __m256 ic1 = _mm256_loadu_ps (ic1p), ic2 = _mm256_loadu_ps (ic2p);
    const __m256 two = _mm256_set1_ps (2.0f);
    const __m256 gain = _mm256_mul_ps (_mm256_mul_ps (damping, lvl), _mm256_loadu_ps (spread));
    const __m256 h = _mm256_sub_ps (x, ic2);
    const __m256 band = _mm256_add_ps (_mm256_mul_ps (c1, ic1), _mm256_mul_ps (c2, h));
    const __m256 low = _mm256_add_ps (_mm256_add_ps (ic2, _mm256_mul_ps (c2, ic1)), _mm256_mul_ps (c3, h));
    _mm256_storeu_ps (ic1p,
                      _mm256_andnot_ps (silent, flushIntegrators8 (_mm256_sub_ps (_mm256_mul_ps (two, band), ic1))));
    _mm256_storeu_ps (ic2p,
                      _mm256_andnot_ps (silent, flushIntegrators8 (_mm256_sub_ps (_mm256_mul_ps (two, low), ic2))));
    return _mm256_andnot_ps (silent, _mm256_mul_ps (band, gain));
}
} // namespace

namespace
{
/** For each 8-bit mask, eight bytes: byte j is 1 when bit j is set (the bools of eight bands). */
constexpr std::array<std::uint64_t, 256> makeActiveFlagBytes()
{
    std::array<std::uint64_t, 256> table{};
    for (size_t mask = 0; mask < 256; ++mask)
        for (size_t j = 0; j < 8; ++j)
            if ((mask >> j) & 1)
                table[mask] |= std::uint64_t{1} << (8 * j);
    return table;
}
constexpr auto activeFlagBytes = makeActiveFlagBytes();
} // namespace

__attribute__ ((target ("avx"))) void ResonatorFx::runBankAvx (float l, float r, float& wetLeft,
                                                               float& wetRight) noexcept
{
    static_assert (kResonatorCount % 8 == 0, "the AVX step runs in groups of eight bands");
    const __m256 coef = _mm256_set1_ps (levelCoef), floor = _mm256_set1_ps (1.0e-4f);
    const __m256 inLeft = _mm256_set1_ps (l), inRight = _mm256_set1_ps (r);
    // Lane 0 sums the left products, lane 1 the right ones, band after band: the very
    // additions of the plain loop, two channels per instruction (lanes 2 and 3 are unused).
    __m128 sum = _mm_setr_ps (wetLeft, wetRight, 0.0f, 0.0f);
    for (size_t i = 0; i < (size_t) kResonatorCount; i += 8)
    {
        const __m256 target = _mm256_loadu_ps (&targetLevel[i]);
        __m256 lvl = _mm256_loadu_ps (&level[i]);
        lvl = _mm256_add_ps (lvl, _mm256_mul_ps (_mm256_sub_ps (target, lvl), coef));
        const __m256 silent =
            _mm256_and_ps (_mm256_cmp_ps (lvl, floor, _CMP_LT_OQ), _mm256_cmp_ps (target, floor, _CMP_LT_OQ));
        lvl = _mm256_andnot_ps (silent, lvl);
        _mm256_storeu_ps (&level[i], lvl);

        const __m256 c1 = _mm256_loadu_ps (&a1[i]), c2 = _mm256_loadu_ps (&a2[i]), c3 = _mm256_loadu_ps (&a3[i]),
                     damping = _mm256_loadu_ps (&k[i]);
        const __m256 left =
            bankChannel8 (inLeft, &ic1Left[i], &ic2Left[i], &spreadLeft[i], c1, c2, c3, damping, lvl, silent);
        const __m256 right =
            bankChannel8 (inRight, &ic1Right[i], &ic2Right[i], &spreadRight[i], c1, c2, c3, damping, lvl, silent);
        // Pairs (left j, right j) in lanes 0 and 1, in band order.
        const __m256 low = _mm256_unpacklo_ps (left, right);  // bands 0 1 | 4 5
        const __m256 high = _mm256_unpackhi_ps (left, right); // bands 2 3 | 6 7
        for (const __m128 pairs : {_mm256_castps256_ps128 (low), _mm256_castps256_ps128 (high),
                                   _mm256_extractf128_ps (low, 1), _mm256_extractf128_ps (high, 1)})
        {
            sum = _mm_add_ps (sum, pairs);
            sum = _mm_add_ps (sum, _mm_movehl_ps (pairs, pairs));
        }

        // Eight flags in one store: byte j of the table's entry is 1 when band j sounds.
        const auto activeBits = (size_t) (~_mm256_movemask_ps (silent) & 0xFF);
        static_assert (sizeof (bool) == 1, "a band flag is one byte");
        std::memcpy (&bandActive[i], &activeFlagBytes[activeBits], 8);
    }
    alignas (16) float sums[4];
    _mm_store_ps (sums, sum);
    wetLeft = sums[0];
    wetRight = sums[1];
}

void ResonatorFx::runBank (float l, float r, float& wetLeft, float& wetRight) noexcept
{
    if (bankUsesAvx)
    {
        runBankAvx (l, r, wetLeft, wetRight);
        return;
    }

    // Every band's update is computed four bands at a time; bands that are silent and aimed
    // at silence are masked to 0 (level and integrators), as if skipped. Their products are
    // then summed band by band in the same order as a plain loop, so the result does not
    // depend on the grouping.
    Bank<float> productLeft, productRight;
    Bank<std::int32_t> silentBand;
    const Float4 coef = splat (levelCoef), floor = splat (1.0e-4f), zero = splat (0.0f), two = splat (2.0f);
    const Float4 inLeft = splat (l), inRight = splat (r);
    for (size_t i = 0; i < (size_t) kResonatorCount; i += lanes)
    {
        const Float4 target = load (&targetLevel[i]);
        Float4 lvl = load (&level[i]);
        lvl += (target - lvl) * coef;
        const Mask4 silent = (lvl < floor) & (target < floor);
        lvl = select (silent, zero, lvl);
        store (&level[i], lvl);
        std::memcpy (&silentBand[i], &silent, sizeof silent);

        const Float4 c1 = load (&a1[i]), c2 = load (&a2[i]), c3 = load (&a3[i]), damping = load (&k[i]);
        const auto channel = [&] (Float4 x, float* ic1p, float* ic2p, const float* spread, float* product)
        {
            const Float4 ic1 = load (ic1p), ic2 = load (ic2p);
            const Float4 gain = damping * lvl * load (spread);
            const Float4 h = x - ic2;
            const Float4 band = c1 * ic1 + c2 * h;
            const Float4 low = ic2 + c2 * ic1 + c3 * h;
            store (ic1p, select (silent, zero, flushIntegrators (two * band - ic1)));
            store (ic2p, select (silent, zero, flushIntegrators (two * low - ic2)));
            store (product, select (silent, zero, band * gain));
        };
        channel (inLeft, &ic1Left[i], &ic2Left[i], &spreadLeft[i], &productLeft[i]);
        channel (inRight, &ic1Right[i], &ic2Right[i], &spreadRight[i], &productRight[i]);
    }

    for (size_t i = 0; i < (size_t) kResonatorCount; ++i)
    {
        wetLeft += productLeft[i];
        wetRight += productRight[i];
        bandActive[i] = silentBand[i] == 0;
    }
}

void ResonatorFx::updateBank (double fs, const float* levels, int scaleMode, int scaleRoot, float waveDepth,
                              float character, float hpfHz, float lpfHz, float cutoffExponent, float tilt, float qs)
{
    const double bankRate = 2.0 * fs;
    if (bankRate != levelCoefRate)
    {
        levelCoefRate = bankRate;
        levelCoef = (float) (1.0 - std::exp (-1.0 / (0.008 * bankRate)));
    }

    // The tuning, the band coefficients and the corner shapes are computed again only when
    // what they depend on moves: once the smoothed transpose and Q have settled, a refresh
    // costs no tan and no pow.
    const bool retune = fs != tunedRate || scaleMode != tunedScaleMode || scaleRoot != tunedScaleRoot ||
                        !(smoothedTranspose == tunedTranspose);
    if (retune)
    {
        tunedRate = fs;
        tunedScaleMode = scaleMode;
        tunedScaleRoot = scaleRoot;
        tunedTranspose = smoothedTranspose;
        std::array<float, kResonatorCount> freqs{};
        resonatorFrequencies (scaleMode, scaleRoot, smoothedTranspose, fs, freqs.data());
        for (size_t i = 0; i < (size_t) kResonatorCount; ++i)
            tunedFrequency[i] = std::clamp ((double) freqs[i], 28.0, 0.455 * fs);
    }
    if (retune || !(qs == tunedQ))
    {
        tunedQ = qs;
        for (size_t i = 0; i < (size_t) kResonatorCount; ++i)
        {
            const double f = tunedFrequency[i];
            const double qi = std::clamp (qs / (1.0 + 0.55 * std::max ((f - 4500.0) / 6000.0, 0.0)), 1.0, 12.0);
            const double g = std::tan (kPi * f / bankRate);
            const double c1 = 1.0 / (1.0 + g * (g + 1.0 / qi));
            a1[i] = (float) c1;
            a2[i] = (float) (g * c1);
            a3[i] = (float) (g * g * c1);
            k[i] = (float) (1.0 / qi);
        }
    }

    float hp = std::clamp (hpfHz, 20.0f, 2000.0f);
    float lp = std::clamp (std::pow (10.0f, cutoffExponent) * std::clamp (lpfHz, 200.0f, 20000.0f), 180.0f, 20000.0f);
    if (tilt < -0.005f)
        lp = std::clamp (std::pow (2.0f, 3.2f * tilt) * lp, 180.0f, 20000.0f);
    else if (tilt > 0.005f)
        hp = std::clamp (std::pow (2.0f, 4.2f * tilt) * std::max (hp, 25.0f), 20.0f, 4500.0f);
    if (retune || !(hp == shapedHighPass) || !(lp == shapedLowPass))
    {
        shapedHighPass = hp;
        shapedLowPass = lp;
        for (size_t i = 0; i < (size_t) kResonatorCount; ++i)
        {
            const double f = tunedFrequency[i];
            const double cornerHigh = f < hp ? std::pow (f / hp, 3.0) : 1.0;
            const double cornerLow = f > lp ? std::pow (lp / f, 3.0) : 1.0;
            bandShape[i] = cornerHigh * cornerLow;
        }
    }

    const float qComp = std::pow (qs / 2.2f, 0.28f);
    drive = 0.92f + 0.28f * std::clamp ((qs - 2.6f) / 9.4f, 0.0f, 1.0f);
    const float spread = 0.09f * std::clamp ((qs - 2.4f) / 9.6f, 0.0f, 1.0f);
    const float depth = std::clamp (waveDepth, 0.0f, 1.0f);

    std::array<float, kResonatorCount> weight{};
    float energy = 0.0f;
    for (size_t i = 0; i < (size_t) kResonatorCount; ++i)
    {
        float amount = levels[i];
        if (amount < 0.0f || std::min (amount, 1.0f) <= 0.002f || !std::isfinite (amount))
        {
            weight[i] = 0.0f;
        }
        else
        {
            amount = std::min (amount, 1.0f);
            if (depth > 0.001f && amount > 0.005f)
                amount = std::clamp (amount + 0.35f * depth * (float) sinTwoPi (lfoPhase - 0.52 / kTwoPi * (double) i),
                                     0.0f, 1.0f);
            const double shape = bandShape[i];
            const float curve = amount <= 0.75f ? amount / 0.75f : 1.0f + 1.52f * (amount - 0.75f);
            weight[i] = curve * (shape < 0.001 ? 0.0f : (float) shape);
        }
        energy += weight[i] * weight[i];

        const float s = (i % 2 == 1) ? spread : -spread;
        spreadLeft[i] = 1.0f - s;
        spreadRight[i] = 1.0f + s;
    }

    const float norm = qComp / std::sqrt (std::max (0.2f * energy, 1.0f));
    for (size_t i = 0; i < (size_t) kResonatorCount; ++i)
    {
        targetLevel[i] = weight[i] * norm;
        if (!initialised)
            level[i] = targetLevel[i];
    }

    const double rootHz = 110.0 * std::pow (2.0, ((scaleRoot % 12 + 12) % 12 + 3 + smoothedTranspose) / 12.0);
    ringIncrement = std::clamp (rootHz * std::pow (2.0, 2.5 * character), 24.0, 4800.0) / bankRate;
    initialised = true;
}

void ResonatorFx::processDisabled (float& left, float& right, double fs, float cutoff, float tilt, float cutoffExponent)
{
    const bool lowOn = cutoff < 0.99f;
    const bool tiltUp = tilt > 0.005f, tiltDown = tilt < -0.005f;
    if (!lowOn && std::abs (tilt) <= 0.01f)
        return;

    if (updateCountdown < 1)
    {
        updateCountdown = 16;
        float lp = std::clamp (20000.0f * std::pow (10.0f, cutoffExponent), 200.0f, 20000.0f);
        float hp = 20.0f;
        if (tiltDown)
            lp = std::clamp (std::pow (2.0f, 3.2f * tilt) * lp, 180.0f, 20000.0f);
        else if (tiltUp)
            hp = std::clamp (25.0f * std::pow (2.0f, 4.2f * tilt), 20.0f, 4500.0f);
        toneHighPass.update (1, fs, hp, 0.7071, 0.0);
        toneLowPass.update (0, fs, lp, 0.7071, 0.0);
    }
    --updateCountdown;

    if (tiltUp)
        toneHighPass.processStereo (left, right);
    if (lowOn || tiltDown)
        toneLowPass.processStereo (left, right);
}
} // namespace deze::ambience
