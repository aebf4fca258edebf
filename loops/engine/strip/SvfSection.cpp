#include "loops/engine/strip/SvfSection.h"

#include "loops/engine/strip/StripSanitise.h"

#include <algorithm>
#include <cmath>

namespace deze::loops
{
namespace
{
constexpr double kPi = 3.14159265358979323846;
constexpr double kSqrt2 = 1.4142135623730951;
constexpr double kTolerance = 1.0e-4;

bool near (double a, double b) noexcept
{
    return std::fabs (a - b) <= kTolerance;
}
} // namespace

void SvfSection::updatePassCoefficients (std::int32_t newMode, double cutoffHz, double q, double rate) noexcept
{
    rate = stripSampleRate (rate);
    double f = std::min (cutoffHz, 0.45 * rate);
    f = std::max (f, 15.0);
    q = std::max (q, 0.1);

    if (newMode == mode && near (f, cachedFrequency) && near (q, cachedQ) && near (rate, cachedRate))
        return;

    g = std::tan (kPi * f / rate);
    k = 1.0 / q;
    a1 = 1.0 / (1.0 + g * (g + k));
    a2 = g * a1;
    a3 = g * a2;
    mode = newMode;
    cachedFrequency = f;
    cachedQ = q;
    cachedRate = rate;
}

void SvfSection::updateShelfCoefficients (std::int32_t newMode, double cornerHz, float gainDb, double rate) noexcept
{
    rate = stripSampleRate (rate);
    double f = std::min (cornerHz, 0.42 * rate);
    f = std::max (f, 20.0);
    const double gain = std::clamp ((double) gainDb, -18.0, 18.0);

    if (newMode == mode && near (f, cachedFrequency) && near (gain, cachedGainDb) && near (rate, cachedRate))
        return;

    // A = 10^(gain / 40): the shelf reaches A^2, the full gain, far from the corner.
    const double a = std::exp (gain * 0.057564627324851146);
    const double s = std::sqrt (std::max (a, 0.05));
    const double t = std::tan (kPi * f / rate);
    k = kSqrt2;
    if (newMode == lowShelf)
    {
        g = t / s;
        m0 = 1.0;
        m1 = k * (a - 1.0);
        m2 = a * a - 1.0;
    }
    else
    {
        g = t * s;
        m0 = a * a;
        m1 = k * (1.0 - a) * a;
        m2 = 1.0 - a * a;
    }
    a1 = 1.0 / (1.0 + g * (g + k));
    a2 = g * a1;
    a3 = g * a2;
    mode = newMode;
    cachedFrequency = f;
    cachedGainDb = gain;
    cachedRate = rate;
}

void SvfSection::tick (double x, double& ic1, double& ic2, double& bp, double& lp) const noexcept
{
    bp = a1 * ic1 + a2 * (x - ic2);
    lp = ic2 + a2 * ic1 + a3 * (x - ic2);
    ic1 = flushStripMemory (2.0 * bp - ic1);
    ic2 = flushStripMemory (2.0 * lp - ic2);
}

// The block forms hold the memories and coefficients in locals for the loop; each frame
// runs exactly the arithmetic of the one-frame forms, left channel before right.

void SvfSection::processHighpass (float& left, float& right, double cutoffHz, double q, double rate) noexcept
{
    processHighpassBlock (&left, &right, 1, cutoffHz, q, rate);
}

void SvfSection::processLowpass (float& left, float& right, double cutoffHz, double q, double rate) noexcept
{
    processLowpassBlock (&left, &right, 1, cutoffHz, q, rate);
}

void SvfSection::processLowShelf (float& left, float& right, double cornerHz, float gainDb, double rate) noexcept
{
    processShelf (lowShelf, &left, &right, 1, cornerHz, gainDb, rate);
}

void SvfSection::processHighShelf (float& left, float& right, double cornerHz, float gainDb, double rate) noexcept
{
    processShelf (highShelf, &left, &right, 1, cornerHz, gainDb, rate);
}

void SvfSection::processHighpassBlock (float* left, float* right, int count, double cutoffHz, double q,
                                       double rate) noexcept
{
    updatePassCoefficients (highpass, cutoffHz, q, rate);
    SvfSection s = *this;
    for (int i = 0; i < count; ++i)
    {
        double bp = 0.0, lp = 0.0;
        const double xl = sanitiseStripSample (left[i]);
        s.tick (xl, s.ic1Left, s.ic2Left, bp, lp);
        left[i] = sanitiseStripSample ((float) (xl - s.k * bp - lp));
        const double xr = sanitiseStripSample (right[i]);
        s.tick (xr, s.ic1Right, s.ic2Right, bp, lp);
        right[i] = sanitiseStripSample ((float) (xr - s.k * bp - lp));
    }
    *this = s;
}

void SvfSection::processLowpassBlock (float* left, float* right, int count, double cutoffHz, double q,
                                      double rate) noexcept
{
    updatePassCoefficients (lowpass, cutoffHz, q, rate);
    SvfSection s = *this;
    for (int i = 0; i < count; ++i)
    {
        double bp = 0.0, lp = 0.0;
        s.tick (sanitiseStripSample (left[i]), s.ic1Left, s.ic2Left, bp, lp);
        left[i] = sanitiseStripSample ((float) lp);
        s.tick (sanitiseStripSample (right[i]), s.ic1Right, s.ic2Right, bp, lp);
        right[i] = sanitiseStripSample ((float) lp);
    }
    *this = s;
}

void SvfSection::processLowShelfBlock (float* left, float* right, int count, double cornerHz, float gainDb,
                                       double rate) noexcept
{
    processShelf (lowShelf, left, right, count, cornerHz, gainDb, rate);
}

void SvfSection::processHighShelfBlock (float* left, float* right, int count, double cornerHz, float gainDb,
                                        double rate) noexcept
{
    processShelf (highShelf, left, right, count, cornerHz, gainDb, rate);
}

void SvfSection::processShelf (std::int32_t shelfMode, float* left, float* right, int count, double cornerHz,
                               float gainDb, double rate) noexcept
{
    updateShelfCoefficients (shelfMode, cornerHz, gainDb, rate);
    SvfSection s = *this;
    for (int i = 0; i < count; ++i)
    {
        double bp = 0.0, lp = 0.0;
        const double xl = sanitiseStripSample (left[i]);
        s.tick (xl, s.ic1Left, s.ic2Left, bp, lp);
        left[i] = sanitiseStripSample ((float) (s.m0 * xl + s.m1 * bp + s.m2 * lp));
        const double xr = sanitiseStripSample (right[i]);
        s.tick (xr, s.ic1Right, s.ic2Right, bp, lp);
        right[i] = sanitiseStripSample ((float) (s.m0 * xr + s.m1 * bp + s.m2 * lp));
    }
    *this = s;
}

void SvfSection::clearMemories() noexcept
{
    ic1Left = ic2Left = ic1Right = ic2Right = 0.0;
}
} // namespace deze::loops
