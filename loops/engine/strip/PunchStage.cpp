#include "loops/engine/strip/PunchStage.h"

#include "loops/engine/strip/StripSanitise.h"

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
    if (std::fabs (rate - cachedRate) > 1.0e-4)
    {
        cachedRate = rate;
        fastCoefficient = 1.0 - std::exp (-1.0 / (0.002 * rate));
        slowCoefficient = 1.0 - std::exp (-1.0 / (0.045 * rate));
    }
    const double scale = (double) std::clamp (amount, -1.0f, 1.0f) * 9.0;

    double fast = fastEnvelope, slow = slowEnvelope;
    for (int i = 0; i < count; ++i)
    {
        const float l = sanitiseStripSample (left[i]);
        const float r = sanitiseStripSample (right[i]);
        const double level = std::max (std::fabs (l), std::fabs (r));
        fast = flushStripMemory (fast + (level - fast) * fastCoefficient);
        slow = flushStripMemory (slow + (level - slow) * slowCoefficient);

        const double transient = std::min (1.0, std::max (fast - slow, 0.0) / (slow + 0.015) * 2.5);
        const double db = std::clamp (scale * transient, -9.0, 9.0);
        const double gain = std::fabs (db) < 1.0e-5 ? 1.0 : std::exp (db * 0.11512925464970229);

        left[i] = sanitiseStripSample ((float) (l * gain));
        right[i] = sanitiseStripSample ((float) (r * gain));
    }
    fastEnvelope = fast;
    slowEnvelope = slow;
}
} // namespace deze::loops
