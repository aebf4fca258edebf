#include "loops/engine/strip/DriveStage.h"

#include "loops/engine/strip/StripSanitise.h"

#include <algorithm>
#include <cmath>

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

double DriveStage::logCosh (double z) noexcept
{
    const double a = std::fabs (z);
    if (a > 20.0)
        return a - kLn2;
    // log (1 + t) for t = exp (-2a) in (0, 1]: forming 1 + t costs at most one ulp of 1
    // (2.2e-16 absolute), far below what the antiderivative difference can resolve, and
    // log is about half the price of log1p.
    return a + std::log (1.0 + std::exp (-2.0 * a)) - kLn2;
}

double DriveStage::shape (Channel& c, double u) const noexcept
{
    const double z = u * preGain + bias;
    const double fz = logCosh (z);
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

float DriveStage::processChannel (Channel& c, float input) const noexcept
{
    const double x = sanitiseStripSample (input);

    const double up1 = allpass (allpass (x, kBranchA1, c.upAX1, c.upAY1), kBranchA2, c.upAX2, c.upAY2);
    const double up2 = allpass (allpass (x, kBranchB1, c.upBX1, c.upBY1), kBranchB2, c.upBX2, c.upBY2);

    const double shaped1 = shape (c, up1);
    const double shaped2 = shape (c, up2);

    const double downA = allpass (allpass ((shaped2 - tanhBias) * normaliser, kBranchA1, c.downAX1, c.downAY1),
                                  kBranchA2, c.downAX2, c.downAY2);
    const double downB = allpass (allpass ((shaped1 - tanhBias) * normaliser, kBranchB1, c.downBX1, c.downBY1),
                                  kBranchB2, c.downBX2, c.downBY2);
    return sanitiseStripSample ((float) (0.5 * (downA + downB)));
}

void DriveStage::process (float& left, float& right, float amount) noexcept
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
    left = processChannel (channels[0], left);
    right = processChannel (channels[1], right);
}

void DriveStage::clearState() noexcept
{
    channels[0] = Channel();
    channels[1] = Channel();
}
} // namespace deze::loops
