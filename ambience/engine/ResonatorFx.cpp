#include "ambience/engine/ResonatorFx.h"

#include <algorithm>
#include <cmath>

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

float flushIntegrator (float value)
{
    if (!std::isfinite (value) || std::abs (value) < 1.0e-20f)
        return 0.0f;
    return std::clamp (value, -8.0f, 8.0f);
}

double wrapPhase (double phase)
{
    return phase - std::floor (phase);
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
    const float m = std::clamp (mix, 0.0f, 1.0f);
    const float c = std::clamp (character, 0.0f, 1.0f);

    if (updateCountdown < 1 || !initialised)
    {
        updateCountdown = 16;
        updateBank (fs, levels, scaleMode, scaleRoot, waveDepth, c, hpfHz, lpfHz, cutoffExponent, tilt, qs);
    }
    --updateCountdown;

    const float dryLeft = left, dryRight = right;

    // 2x upsampling: branch A gives the first sub-sample, branch B the second.
    const float subLeft[2] = {upLeftA.process (left), upLeftB.process (left)};
    const float subRight[2] = {upRightA.process (right), upRightB.process (right)};
    float outLeft[2]{}, outRight[2]{};

    const float holdBlend = 0.42f + 0.5f * c;
    const float ringDepth = 0.3f + 0.7f * c;
    const float driveNorm = std::max (drive, 0.5f);

    for (int sub = 0; sub < 2; ++sub)
    {
        float l = subLeft[sub], r = subRight[sub];

        if (downsample)
        {
            const float l2 = tanhAdaa (crushStateLeft, l * (1.0f + 1.9f * c));
            const float r2 = tanhAdaa (crushStateRight, r * (1.0f + 1.9f * c));
            if (holdCounter < 1)
            {
                heldLeft = l2;
                heldRight = r2;
                holdCounter = 2 + (int) (30.0f * c);
            }
            --holdCounter;
            l = holdBlend * heldLeft + (1.0f - holdBlend) * l;
            r = holdBlend * heldRight + (1.0f - holdBlend) * r;
        }

        if (ringMod)
        {
            ringPhase = wrapPhase (ringPhase + ringIncrement);
            const auto s = (float) std::sin (kTwoPi * ringPhase);
            l = l * s * ringDepth + l * (1.0f - ringDepth);
            r = r * s * ringDepth + r * (1.0f - ringDepth);
        }

        float wetLeft = 0.0f, wetRight = 0.0f;
        for (size_t i = 0; i < (size_t) kResonatorCount; ++i)
        {
            level[i] += (targetLevel[i] - level[i]) * levelCoef;
            if (level[i] < 1.0e-4f && targetLevel[i] < 1.0e-4f)
            {
                level[i] = 0.0f;
                if (bandActive[i])
                {
                    ic1Left[i] = ic2Left[i] = ic1Right[i] = ic2Right[i] = 0.0f;
                    bandActive[i] = false;
                }
                continue;
            }
            bandActive[i] = true;

            const float gainLeft = k[i] * level[i] * spreadLeft[i];
            const float gainRight = k[i] * level[i] * spreadRight[i];

            const float hl = l - ic2Left[i];
            const float bandL = a1[i] * ic1Left[i] + a2[i] * hl;
            const float lowL = ic2Left[i] + a2[i] * ic1Left[i] + a3[i] * hl;
            ic1Left[i] = flushIntegrator (2.0f * bandL - ic1Left[i]);
            ic2Left[i] = flushIntegrator (2.0f * lowL - ic2Left[i]);

            const float hr = r - ic2Right[i];
            const float bandR = a1[i] * ic1Right[i] + a2[i] * hr;
            const float lowR = ic2Right[i] + a2[i] * ic1Right[i] + a3[i] * hr;
            ic1Right[i] = flushIntegrator (2.0f * bandR - ic1Right[i]);
            ic2Right[i] = flushIntegrator (2.0f * lowR - ic2Right[i]);

            wetLeft += bandL * gainLeft;
            wetRight += bandR * gainRight;
        }

        outLeft[sub] = tanhAdaa (outStateLeft, drive * wetLeft) / driveNorm;
        outRight[sub] = tanhAdaa (outStateRight, drive * wetRight) / driveNorm;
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

void ResonatorFx::updateBank (double fs, const float* levels, int scaleMode, int scaleRoot, float waveDepth,
                              float character, float hpfHz, float lpfHz, float cutoffExponent, float tilt, float qs)
{
    const double bankRate = 2.0 * fs;
    levelCoef = (float) (1.0 - std::exp (-1.0 / (0.008 * bankRate)));

    std::array<float, kResonatorCount> freqs{};
    resonatorFrequencies (scaleMode, scaleRoot, smoothedTranspose, fs, freqs.data());

    float hp = std::clamp (hpfHz, 20.0f, 2000.0f);
    float lp = std::clamp (std::pow (10.0f, cutoffExponent) * std::clamp (lpfHz, 200.0f, 20000.0f), 180.0f, 20000.0f);
    if (tilt < -0.005f)
        lp = std::clamp (std::pow (2.0f, 3.2f * tilt) * lp, 180.0f, 20000.0f);
    else if (tilt > 0.005f)
        hp = std::clamp (std::pow (2.0f, 4.2f * tilt) * std::max (hp, 25.0f), 20.0f, 4500.0f);

    const float qComp = std::pow (qs / 2.2f, 0.28f);
    drive = 0.92f + 0.28f * std::clamp ((qs - 2.6f) / 9.4f, 0.0f, 1.0f);
    const float spread = 0.09f * std::clamp ((qs - 2.4f) / 9.6f, 0.0f, 1.0f);
    const float depth = std::clamp (waveDepth, 0.0f, 1.0f);

    std::array<float, kResonatorCount> weight{};
    float energy = 0.0f;
    for (size_t i = 0; i < (size_t) kResonatorCount; ++i)
    {
        const double f = std::clamp ((double) freqs[i], 28.0, 0.455 * fs);
        const double qi = std::clamp (qs / (1.0 + 0.55 * std::max ((f - 4500.0) / 6000.0, 0.0)), 1.0, 12.0);
        const double g = std::tan (kPi * f / bankRate);
        const double c1 = 1.0 / (1.0 + g * (g + 1.0 / qi));
        a1[i] = (float) c1;
        a2[i] = (float) (g * c1);
        a3[i] = (float) (g * g * c1);
        k[i] = (float) (1.0 / qi);

        float amount = levels[i];
        if (amount < 0.0f || std::min (amount, 1.0f) <= 0.002f || !std::isfinite (amount))
        {
            weight[i] = 0.0f;
        }
        else
        {
            amount = std::min (amount, 1.0f);
            if (depth > 0.001f && amount > 0.005f)
                amount = std::clamp (amount + 0.35f * depth * (float) std::sin (kTwoPi * lfoPhase - 0.52 * (double) i),
                                     0.0f, 1.0f);
            const double cornerHigh = f < hp ? std::pow (f / hp, 3.0) : 1.0;
            const double cornerLow = f > lp ? std::pow (lp / f, 3.0) : 1.0;
            const double shape = cornerHigh * cornerLow;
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
        toneHighPass.set (1, fs, hp, 0.7071, 0.0);
        toneLowPass.set (0, fs, lp, 0.7071, 0.0);
    }
    --updateCountdown;

    if (tiltUp)
        toneHighPass.processStereo (left, right);
    if (lowOn || tiltDown)
        toneLowPass.processStereo (left, right);
}
} // namespace deze::ambience
