/*
 * Runs a block of stereo audio in place through one lane's chain: the engaged filters are gathered
 * into a list and run as one series, then drive, punch and a smoothed product of pan and gain
 * follow. Controls are read once per block, and a stage whose control is near neutral is passed
 * over with its state untouched. Between calls the struct carries the stage memories, the cached
 * pan gains and the gain smoother, of which reset clears the parts that depend on past audio.
 */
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
    processBlock (&left, &right, 1, rate, hpfHz, lpfHz, lowDb, highDb, driveAmount, punchAmount, pan, gain);
}

void LaneStrip::processBlock (float* left, float* right, int count, double rate, float hpfHz, float lpfHz, float lowDb,
                              float highDb, float driveAmount, float punchAmount, float pan, float gain) noexcept
{
    // An empty block leaves before anything is touched, so it neither updates coefficients nor
    // starts the gain smoother.
    if (count <= 0)
        return;
    rate = stripSampleRate (rate);
    for (int i = 0; i < count; ++i)
    {
        left[i] = sanitiseStripSample (left[i]);
        right[i] = sanitiseStripSample (right[i]);
    }

    // Every stage keeps its own memories, so running the engaged filters side by side frame
    // by frame, and each later stage over the whole block in turn, gives the frames exactly
    // what running the chain frame by frame gives them.
    SvfSection* filters[4];
    // Counts the filled entries of the list; the order in which they are added is the order in
    // which the series runs them.
    int engaged = 0;
    // A NaN control fails this comparison and the ones guarding the later stages, so the stage is
    // skipped and std::clamp is not handed a NaN.
    if (hpfHz > 22.0f)
    {
        highpass.prepareHighpass (std::clamp ((double) hpfHz, 20.0, 2000.0), kButterworthQ, rate);
        filters[engaged++] = &highpass;
    }
    if (lpfHz < 19800.0f)
    {
        lowpass.prepareLowpass (std::clamp ((double) lpfHz, 200.0, 20000.0), kButterworthQ, rate);
        filters[engaged++] = &lowpass;
    }
    if (std::fabs (lowDb) >= 0.02f)
    {
        lowShelf.prepareLowShelf (110.0, std::clamp (lowDb, -12.0f, 12.0f), rate);
        filters[engaged++] = &lowShelf;
    }
    if (std::fabs (highDb) >= 0.02f)
    {
        highShelf.prepareHighShelf (6500.0, std::clamp (highDb, -12.0f, 12.0f), rate);
        filters[engaged++] = &highShelf;
    }
    SvfSection::processSeries (filters, engaged, left, right, count);
    if (driveAmount > 0.005f)
        drive.processBlock (left, right, count, driveAmount);
    if (std::fabs (punchAmount) >= 0.005f)
        punch.processBlock (left, right, count, punchAmount, rate);

    const float p = std::isnan (pan) ? 0.0f : std::clamp (pan, -1.0f, 1.0f);
    if (std::fabs (p - cachedPan) > 1.0e-4f)
    {
        // Maps -1..1 to 0..pi/2. Centre gives pi/4, where cosine and sine times sqrt 2 are both 1;
        // hard left gives about 1.414 and 0.
        const float angle = (p + 1.0f) * 0.25f * kPiF;
        panGainLeft = std::cos (angle) * kSqrt2F;
        panGainRight = std::sin (angle) * kSqrt2F;
        cachedPan = p;
    }

    // A NaN gain mutes the lane, whereas a NaN pan above falls back to centre.
    const float g = std::isnan (gain) ? 0.0f : std::clamp (gain, 0.0f, 2.5f);
    // The pan gains are part of the smoothed target, so a pan jump glides just as a gain change
    // does.
    const float targetLeft = g * panGainLeft;
    const float targetRight = g * panGainRight;

    if (std::fabs (rate - cachedSmoothingRate) > 1.0e-4)
    {
        cachedSmoothingRate = rate;
        // One-pole coefficient for an 8 ms time constant, about 0.0026 per frame at 48000 Hz.
        smoothingCoefficient = (float) (1.0 - std::exp (-1.0 / (0.008 * rate)));
    }

    // A gain heading for 0 snaps there once inaudible instead of decaying forever.
    auto glide = [this] (float& smoothed, float target)
    {
        smoothed += (target - smoothed) * smoothingCoefficient;
        if (target == 0.0f && std::fabs (smoothed) < 1.0e-5f)
            smoothed = 0.0f;
    };
    for (int i = 0; i < count; ++i)
    {
        if (!smootherStarted)
        {
            smoothedGainLeft = targetLeft;
            smoothedGainRight = targetRight;
            smootherStarted = true;
        }
        else
        {
            glide (smoothedGainLeft, targetLeft);
            glide (smoothedGainRight, targetRight);
        }
        left[i] = sanitiseStripSample (left[i] * smoothedGainLeft);
        right[i] = sanitiseStripSample (right[i] * smoothedGainRight);
    }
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
