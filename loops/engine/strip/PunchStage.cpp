/*
 * Shapes transients by comparing two envelope followers driven by one stereo level, so both
 * channels get the same gain. The one-frame form runs the block form with a count of 1. Each run
 * of up to 64 frames first fills a gain array, then exponentiates it, then scales the samples.
 */
#include "loops/engine/strip/PunchStage.h"

#include "loops/engine/strip/StripSanitise.h"
#include "loops/engine/strip/VectorMath.h"

#include <algorithm>
#include <cmath>

namespace deze::loops
{
void PunchStage::process (float& left, float& right, float amount, double rate) noexcept
{
    processBlock (&left, &right, 1, amount, rate);
}

void PunchStage::processBlock (float* left, float* right, int count, float amount, double rate) noexcept
{
    rate = stripSampleRate (rate);
    // The cached rate starts at -1, so the first call computes the coefficients.
    if (std::fabs (rate - cachedRate) > 1.0e-4)
    {
        cachedRate = rate;
        fastCoefficient = 1.0 - std::exp (-1.0 / (0.002 * rate));
        slowCoefficient = 1.0 - std::exp (-1.0 / (0.045 * rate));
    }
    const double scale = (double) std::clamp (amount, -1.0f, 1.0f) * 9.0;

    // The envelopes run frame by frame; the gains' exponentials of a run of frames are taken
    // in one vectorised pass (the lanes past the run hold harmless values).
    constexpr int run = 64;
    alignas (32) double gains[run];
    bool unity[run];
    double fast = fastEnvelope, slow = slowEnvelope;
    for (int start = 0; start < count; start += run)
    {
        const int n = std::min (run, count - start);
        float* l = left + start;
        float* r = right + start;
        for (int i = 0; i < n; ++i)
        {
            l[i] = sanitiseStripSample (l[i]);
            r[i] = sanitiseStripSample (r[i]);
            const double level = std::max (std::fabs (l[i]), std::fabs (r[i]));
            fast = flushStripMemory (fast + (level - fast) * fastCoefficient);
            slow = flushStripMemory (slow + (level - slow) * slowCoefficient);

            // Relative to the slow envelope, so quiet and loud hits react alike; 0.015 tames
            // near-silence. With slow 0.1 and fast 0.123: 0.023 / 0.115 * 2.5 = 0.5, or 4.5 dB at
            // amount 1.
            const double transient = std::min (1.0, std::max (fast - slow, 0.0) / (slow + 0.015) * 2.5);
            const double db = std::clamp (scale * transient, -9.0, 9.0);
            unity[i] = std::fabs (db) < 1.0e-5;
            // ln(10) / 20 turns decibels into a natural exponent.
            gains[i] = db * 0.11512925464970229;
        }
        // Rounds up to a multiple of four, 5 to 8; 64 is one, so the array is never overrun.
        const int padded = (n + 3) & ~3;
        for (int i = n; i < padded; ++i)
            gains[i] = 0.0;
        expInPlace (gains, padded);
        for (int i = 0; i < n; ++i)
        {
            const double gain = unity[i] ? 1.0 : gains[i];
            l[i] = sanitiseStripSample ((float) (l[i] * gain));
            r[i] = sanitiseStripSample ((float) (r[i] * gain));
        }
    }
    fastEnvelope = fast;
    slowEnvelope = slow;
}
} // namespace deze::loops
