/*
 * Reads a stereo sample at fractional positions with an eight-point windowed sinc filter. The
 * weights are computed once into a table with one row per fractional phase, and each read picks
 * the row for its position and sums the neighbouring samples of both channels with it.
 */
#include "sampler/engine/SamplePlayback.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace deze::sampler
{
namespace
{
constexpr double pi = 3.14159265358979323846;

/** Sample index clamped to the buffer. */
int clampIndex (int index, int length) noexcept
{
    return std::clamp (index, 0, length - 1);
}

std::array<float, sincPhases * sincTaps> buildSincTable()
{
    std::array<float, sincPhases * sincTaps> table{};
    for (int p = 0; p < sincPhases; ++p)
    {
        double weights[sincTaps];
        double sum = 0.0;
        for (int t = 0; t < sincTaps; ++t)
        {
            // Distance of tap t from the read point: tap 3 is the sample at the integer position,
            // with three taps before it and four after.
            const double x = (double) (t - 3) - (double) p / (double) sincPhases;
            const double sinc = std::abs (x) <= 1.0e-7 ? 1.0 : std::sin (pi * x) / (pi * x);
            const double u = (x + 4.0) / 8.0;
            double window = 0.0;
            if (u > 0.0 && u < 1.0)
                window = 0.35875 - 0.48829 * std::cos (2.0 * pi * u) + 0.14128 * std::cos (4.0 * pi * u) -
                         0.01168 * std::cos (6.0 * pi * u);
            weights[t] = std::max (window, 0.0) * sinc;
            sum += weights[t];
        }
        // Dividing by the sum makes each row add up to 1, so a constant signal keeps its level at
        // every phase.
        for (int t = 0; t < sincTaps; ++t)
            table[(size_t) (p * sincTaps + t)] = (float) (sum > 1.0e-7 ? weights[t] / sum : weights[t]);
    }
    return table;
}
} // namespace

const float* getSincTable() noexcept
{
    // Built on the first call, which therefore costs far more than later ones.
    static const std::array<float, sincPhases* sincTaps> table = buildSincTable();
    return table.data();
}

void interpolateSinc8 (const float* table, const float* left, const float* right, int length, double position,
                       float& outLeft, float& outRight) noexcept
{
    if (length <= 3 || table == nullptr || left == nullptr || right == nullptr)
    {
        outLeft = outRight = 0.0f;
        return;
    }

    const double last = (double) (length - 1);
    // A NaN position fails the comparison and reads as 0, so the integer conversion below stays
    // defined.
    const double p = position > 0.0 ? std::min (position, last) : 0.0;
    const int i = (int) p;
    // The fraction is cut down to a phase, not rounded; the mask works as a wrap only while
    // sincPhases is a power of two.
    const float* row = table + ((int) ((p - (double) i) * (double) sincPhases) & (sincPhases - 1)) * sincTaps;

    float sumLeft = 0.0f, sumRight = 0.0f;
    if (i - 3 >= 0 && i + 4 <= length - 1)
    {
        const float* l = left + (i - 3);
        const float* r = right + (i - 3);
        for (int t = 0; t < sincTaps; ++t)
        {
            sumLeft += row[t] * l[t];
            sumRight += row[t] * r[t];
        }
    }
    else
    {
        for (int t = 0; t < sincTaps; ++t)
        {
            // Taps beyond either end repeat the edge sample.
            const int index = clampIndex (i - 3 + t, length);
            sumLeft += row[t] * left[index];
            sumRight += row[t] * right[index];
        }
    }
    outLeft = sumLeft;
    outRight = sumRight;
}
} // namespace deze::sampler
