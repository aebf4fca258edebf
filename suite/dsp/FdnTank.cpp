/*
 * Splits the high-passed input into two paths: six taps per side read straight from lines A and B,
 * and a pre-delayed, allpass-diffused feed into eight recirculating lines. Each frame reads all
 * eight lines, filters and attenuates them, mixes them with one another and writes the result back
 * with the new input. process recomputes delays and gains only when size or damping moves; reset
 * invalidates those caches, and prepare must run first because it sizes the lines.
 */
#include "suite/dsp/FdnTank.h"

#include <algorithm>

namespace deze
{
namespace
{
// Lengths before scaling: size stretches them by 0.55 to 1.27, so the first line runs from about
// 17.4 to 40.3 ms.
constexpr float kBaseMs[FdnTank::kLines] = {31.7f, 37.3f, 43.9f, 53.1f, 61.7f, 73.9f, 86.3f, 99.7f};
constexpr double kModHz[FdnTank::kLines] = {0.29, 0.37, 0.43, 0.53, 0.59, 0.67, 0.73, 0.83};
constexpr float kTapLeftMs[6] = {5.9f, 11.3f, 17.7f, 25.1f, 33.7f, 43.3f};
constexpr float kTapRightMs[6] = {7.1f, 13.9f, 21.1f, 29.3f, 37.9f, 47.9f};
constexpr float kTapGain[6] = {0.42f, -0.34f, 0.28f, -0.23f, 0.18f, -0.14f};
constexpr float kInvSqrt8 = 0.35355338f;

int ceilToInt (double x) noexcept
{
    return (int) std::ceil (x);
}
} // namespace

FdnTank::FdnTank()
{
    erScale = (float) (sampleRate * 0.001 * 0.9);
    preDelay = (float) (sampleRate * 0.015);
    std::fill (std::begin (lineDelay), std::end (lineDelay), 1000.0f);
    std::fill (std::begin (lineGain), std::end (lineGain), 0.85f);
}

float FdnTank::reverbTimeForSize (float size) noexcept
{
    // Size 0 gives 0.62 s, 0.5 about 3.1 s and 1 gives 7.02 s; the offset keeps the divisor in the
    // line gains above zero.
    return std::pow (std::clamp (size, 0.0f, 1.0f), 1.35f) * 6.4f + 0.62f;
}

void FdnTank::prepare (double newSampleRate)
{
    sampleRate = std::clamp (newSampleRate, 16000.0, 192000.0);
    const double rate = sampleRate;

    lineA.setMinimumLength (std::max (16, ceilToInt (0.065 * rate) + 16));
    lineB.setMinimumLength (std::max (16, ceilToInt (0.065 * rate) + 16));
    lineC.setMinimumLength (std::max (16, ceilToInt (0.045 * rate) + 16));
    lineD.setMinimumLength (std::max (16, ceilToInt (0.045 * rate) + 16));
    for (int i = 0; i < kLines; ++i)
    {
        // The factor 1.45 leaves room above the largest scale, 1.27: the longest line is read
        // 126.6 ms back and holds over 144 ms, which also covers the 0.38 ms of modulation.
        network[i].setMinimumLength (ceilToInt (kBaseMs[i] * 1.45 * 0.001 * rate) + 80);
        linePhasor[i].setFrequency (kModHz[i], rate);
    }
    for (auto& allpass : allpasses)
        allpass.setMinimumLength (ceilToInt (0.022 * rate) + 16);

    kHp = std::clamp (596.90265f / (float) rate, 0.001f, 0.1f);
    kLineHp = std::clamp (427.25662f / (float) rate, 0.001f, 0.08f);
    modDepth = (float) (rate * 0.00038);

    const double allpassSeconds[4] = {0.0041, 0.0089, 0.0047, 0.0097};
    for (int i = 0; i < 4; ++i)
        allpassDelays[i] = std::max (2, (int) (rate * allpassSeconds[i]));
    reset();
}

void FdnTank::reset() noexcept
{
    lineA.clear();
    lineB.clear();
    lineC.clear();
    lineD.clear();
    for (int i = 0; i < kLines; ++i)
    {
        network[i].clear();
        lineHighpass[i] = lineDamp[i] = 0.0f;
        // Starting angles an eighth of a turn apart keep the lines from being stretched in step.
        linePhasor[i].setAngle (i * 3.14159265358979323846 / 4.0);
        // Placeholders: with sizeCache at -1 the first process call replaces them before any line
        // is read.
        lineDelay[i] = 1000.0f;
        lineGain[i] = 0.85f;
    }
    for (auto& allpass : allpasses)
        allpass.clear();
    inputHighpass[0] = inputHighpass[1] = 0.0f;
    sizeCache = dampingCache = -1.0f;
    sampleCounter = 0;
    dampK = 0.5f;
    erScale = (float) (sampleRate * 0.001 * 0.9);
    preDelay = (float) (sampleRate * 0.015);
}

void FdnTank::process (float left, float right, float size, float damping, float& outLeft, float& outRight) noexcept
{
    size = std::clamp (size, 0.0f, 1.0f);
    damping = std::clamp (damping, 0.0f, 1.0f);

    if (std::fabs (size - sizeCache) > 1.0e-4f)
    {
        sizeCache = size;
        // Samples per tap millisecond. At size 1 the longest tap is 47.9 * 1.15 = 55.1 ms, inside
        // the 65 ms lines.
        erScale = (float) ((size * 0.5f + 0.65f) * sampleRate * 0.001);
        preDelay = (float) ((size * 0.018f + 0.006f) * sampleRate);
        const float rt = reverbTimeForSize (size);
        const float scale = size * 0.72f + 0.55f;
        for (int i = 0; i < kLines; ++i)
        {
            const float seconds = scale * kBaseMs[i] * 0.001f;
            lineDelay[i] = (float) (seconds * sampleRate);
            // Each pass loses in proportion to its length, so every line falls by 60 dB in rt
            // seconds. At size 1 (rt 7.02 s) the shortest line gets about 0.961 and the longest
            // about 0.883. The loop filters shorten this further.
            lineGain[i] = std::pow (10.0f, -3.0f * seconds / rt);
        }
    }
    if (std::fabs (damping - dampingCache) > 1.0e-4f)
    {
        dampingCache = damping;
        // The cutoff falls from 16000 Hz at damping 0 to 1200 Hz at 1. At 48 kHz the first would
        // give a coefficient of 2.09 and is held at 0.96; the second gives 0.157.
        const float cutoff = std::pow (0.075f, damping) * 16000.0f;
        dampK = std::clamp ((float) (cutoff * kTwoPi / sampleRate), 0.02f, 0.96f);
    }

    const float l = onePoleHighpass (inputHighpass[0], left, kHp);
    const float r = onePoleHighpass (inputHighpass[1], right, kHp);
    lineA.write (sanitizeSample (l));
    lineB.write (sanitizeSample (r));

    float erLeft = 0.0f, erRight = 0.0f;
    for (int k = 0; k < 6; ++k)
    {
        const float a = lineA.readCubic (erScale * kTapLeftMs[k]);
        const float b = lineB.readCubic (erScale * kTapRightMs[k]);
        erLeft += kTapGain[k] * (0.82f * a + 0.18f * b);
        erRight += kTapGain[k] * (0.82f * b + 0.18f * a);
    }

    lineC.write (sanitizeSample (0.75f * l + 0.25f * r));
    lineD.write (sanitizeSample (0.25f * l + 0.75f * r));
    float dL = lineC.readCubic (preDelay);
    dL = allpasses[0].processAllpass (dL, allpassDelays[0], 0.62f);
    dL = allpasses[1].processAllpass (dL, allpassDelays[1], 0.58f);
    float dR = lineD.readCubic (preDelay);
    dR = allpasses[2].processAllpass (dR, allpassDelays[2], 0.62f);
    dR = allpasses[3].processAllpass (dR, allpassDelays[3], 0.58f);

    // Decided once per frame, so that all eight phasors renormalise together.
    const bool renormalise = (++sampleCounter % kPhasorRenormaliseInterval) == 0;
    float y[kLines];
    for (int i = 0; i < kLines; ++i)
    {
        Phasor& phasor = linePhasor[i];
        phasor.advance();
        if (renormalise)
            phasor.renormalise();
        const float m = network[i].readCubic (lineDelay[i] + (float) phasor.s * modDepth);
        // This state follows the low end of the line; subtracting it from m on the next line is
        // the high-pass, which keeps slow offsets from building up in the loop.
        lineHighpass[i] = sanitizeSample (lineHighpass[i] + (m - lineHighpass[i]) * kLineHp);
        lineDamp[i] = sanitizeSample (lineDamp[i] + ((m - lineHighpass[i]) - lineDamp[i]) * dampK);
        y[i] = sanitizeSample (lineDamp[i] * lineGain[i]);
    }

    float h[kLines];
    std::copy (y, y + kLines, h);
    // Three passes of sums and differences replace an 8 by 8 matrix product. With the later factor
    // 1/sqrt(8) the mix preserves energy: a lone y[0] = 1 turns into eight values of 0.354 whose
    // squares add up to 1. Decay is therefore left to the line gains and filters.
    for (int span = 1; span < kLines; span <<= 1)
        for (int block = 0; block < kLines; block += 2 * span)
            for (int j = block; j < block + span; ++j)
            {
                const float a = h[j], b = h[j + span];
                h[j] = a + b;
                h[j + span] = a - b;
            }

    const float inputs[2] = {dL * kInvSqrt8, dR * kInvSqrt8};
    constexpr float signs[kLines] = {1.0f, 1.0f, -1.0f, -1.0f, 1.0f, 1.0f, -1.0f, -1.0f};
    // Even lines take the left feed, odd lines the right. Writing has to wait for the mix, which
    // needs the reads of all eight lines.
    for (int i = 0; i < kLines; ++i)
        network[i].write (sanitizeSample (h[i] * kInvSqrt8 + signs[i] * inputs[i & 1]));

    outLeft = sanitizeSample (0.78f * (y[0] + y[2] - y[4] + y[6]) + 0.62f * erLeft);
    outRight = sanitizeSample (0.78f * (y[1] - y[3] + y[5] + y[7]) + 0.62f * erRight);
}
} // namespace deze
