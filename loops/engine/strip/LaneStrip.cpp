#include "loops/engine/strip/LaneStrip.h"

#include "loops/engine/strip/StripSanitise.h"

#include <algorithm>
#include <cmath>

namespace deze::loops
{
namespace
{
constexpr double kButterworthQ = 0.70710678;
constexpr float kPiF = 3.14159265358979323846f;
constexpr float kSqrt2F = 1.41421356237309504880f;
} // namespace

void LaneStrip::process (float& left, float& right, double rate, float hpfHz, float lpfHz, float lowDb, float highDb,
                         float driveAmount, float punchAmount, float pan, float gain) noexcept
{
    rate = stripSampleRate (rate);
    left = sanitiseStripSample (left);
    right = sanitiseStripSample (right);

    if (hpfHz > 22.0f)
        highpass.processHighpass (left, right, std::clamp ((double) hpfHz, 20.0, 2000.0), kButterworthQ, rate);
    if (lpfHz < 19800.0f)
        lowpass.processLowpass (left, right, std::clamp ((double) lpfHz, 200.0, 20000.0), kButterworthQ, rate);
    if (std::fabs (lowDb) >= 0.02f)
        lowShelf.processLowShelf (left, right, 110.0, std::clamp (lowDb, -12.0f, 12.0f), rate);
    if (std::fabs (highDb) >= 0.02f)
        highShelf.processHighShelf (left, right, 6500.0, std::clamp (highDb, -12.0f, 12.0f), rate);
    if (driveAmount > 0.005f)
        drive.process (left, right, driveAmount);
    if (std::fabs (punchAmount) >= 0.005f)
        punch.process (left, right, punchAmount, rate);

    const float p = std::isnan (pan) ? 0.0f : std::clamp (pan, -1.0f, 1.0f);
    if (std::fabs (p - cachedPan) > 1.0e-4f)
    {
        const float angle = (p + 1.0f) * 0.25f * kPiF;
        panGainLeft = std::cos (angle) * kSqrt2F;
        panGainRight = std::sin (angle) * kSqrt2F;
        cachedPan = p;
    }

    const float g = std::isnan (gain) ? 0.0f : std::clamp (gain, 0.0f, 2.5f);
    const float targetLeft = g * panGainLeft;
    const float targetRight = g * panGainRight;

    if (std::fabs (rate - cachedSmoothingRate) > 1.0e-4)
    {
        cachedSmoothingRate = rate;
        smoothingCoefficient = (float) (1.0 - std::exp (-1.0 / (0.008 * rate)));
    }

    if (!smootherStarted)
    {
        smoothedGainLeft = targetLeft;
        smoothedGainRight = targetRight;
        smootherStarted = true;
    }
    else
    {
        // A gain heading for 0 snaps there once inaudible instead of decaying forever.
        auto glide = [this] (float& smoothed, float target)
        {
            smoothed += (target - smoothed) * smoothingCoefficient;
            if (target == 0.0f && std::fabs (smoothed) < 1.0e-5f)
                smoothed = 0.0f;
        };
        glide (smoothedGainLeft, targetLeft);
        glide (smoothedGainRight, targetRight);
    }

    left = sanitiseStripSample (left * smoothedGainLeft);
    right = sanitiseStripSample (right * smoothedGainRight);
}

void LaneStrip::reset() noexcept
{
    highpass.clearMemories();
    lowpass.clearMemories();
    lowShelf.clearMemories();
    highShelf.clearMemories();
    drive.clearState();
    punch.clearEnvelopes();
    smoothedGainLeft = smoothedGainRight = 0.0f;
    smootherStarted = false;
}
} // namespace deze::loops
