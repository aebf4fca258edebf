#include "loops/engine/strip/PunchStage.h"

#include "loops/engine/strip/StripSanitise.h"

#include <algorithm>
#include <cmath>

namespace deze::loops
{
void PunchStage::process (float& left, float& right, float amount, double rate) noexcept
{
    rate = stripSampleRate (rate);
    if (std::fabs (rate - cachedRate) > 1.0e-4)
    {
        cachedRate = rate;
        fastCoefficient = 1.0 - std::exp (-1.0 / (0.002 * rate));
        slowCoefficient = 1.0 - std::exp (-1.0 / (0.045 * rate));
    }

    const float l = sanitiseStripSample (left);
    const float r = sanitiseStripSample (right);
    const double level = std::max (std::fabs (l), std::fabs (r));
    fastEnvelope = flushStripMemory (fastEnvelope + (level - fastEnvelope) * fastCoefficient);
    slowEnvelope = flushStripMemory (slowEnvelope + (level - slowEnvelope) * slowCoefficient);

    const double transient = std::min (1.0, std::max (fastEnvelope - slowEnvelope, 0.0) / (slowEnvelope + 0.015) * 2.5);
    const double db = std::clamp ((double) std::clamp (amount, -1.0f, 1.0f) * 9.0 * transient, -9.0, 9.0);
    const double gain = std::fabs (db) < 1.0e-5 ? 1.0 : std::exp (db * 0.11512925464970229);

    left = sanitiseStripSample ((float) (l * gain));
    right = sanitiseStripSample ((float) (r * gain));
}
} // namespace deze::loops
