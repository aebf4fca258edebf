/*
 * Computes where a moving point sits on a unit square, how strongly each corner of that square
 * counts, and how many beats a sync setting lasts. The functions keep no state, so equal inputs
 * give equal results and the caller has to advance the phase. Positions are clamped to 0..1.
 */
#include "ambience/engine/MorphOrbit.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>

namespace deze::ambience
{
namespace
{
float unitClamp (double v) noexcept
{
    return (float) std::clamp (v, 0.0, 1.0);
}
} // namespace

void orbitPosition (int shape, double phase, float x, float y, const std::vector<OrbitPoint>& path, float& outX,
                    float& outY) noexcept
{
    if (shape <= 0)
    {
        outX = unitClamp (x);
        outY = unitClamp (y);
        return;
    }

    // Only the fraction of the phase counts; a phase that is not finite reads as the start
    // of the cycle, so it can never index outside the path.
    const double cycle = std::isfinite (phase) ? phase - std::floor (phase) : 0.0;

    // The path replaces the centre x, y entirely. With fewer than two points there is no leg to
    // follow, and the shape goes to the switch below.
    if (shape == customOrbitShape && path.size() >= 2)
    {
        const int count = (int) path.size();
        const double p = (double) count * cycle;
        const double whole = std::floor (p);
        // Each leg takes an equal share of the cycle whatever its length, and the last leads back
        // to the first. With 4 points, cycle 0.9 gives p = 3.6, so i = 3, j = 0 and t = 0.6. The
        // modulo also covers a tiny negative phase, whose cycle can round to exactly 1.0.
        const int i = ((int) whole % count + count) % count;
        const int j = (i + 1) % count;
        const double t = p - whole;
        const auto& a = path[(size_t) i];
        const auto& b = path[(size_t) j];
        outX = unitClamp (a.x + (b.x - a.x) * t);
        outY = unitClamp (a.y + (b.y - a.y) * t);
        return;
    }

    const double t = juce::MathConstants<double>::twoPi * cycle;
    double dx = 0.0, dy = 0.0;
    switch (shape)
    {
        case 1:
            dx = 0.34 * std::cos (t);
            dy = 0.34 * std::sin (t);
            break;
        case 2:
            dx = 0.38 * std::sin (t);
            dy = 0.28 * std::sin (2.0 * t);
            break;
        case 3:
            dx = 0.36 * std::sin (3.0 * t + 0.4);
            dy = 0.36 * std::sin (2.0 * t);
            break;
        case 4:
            dx = 0.4 * std::sin (t);
            // Both offsets depend on sin(t) alone, so the point swings back and forth along one
            // arc.
            dy = 0.22 * std::cos (1.35 * std::sin (t)) - 0.1;
            break;
        default:
            dx = 0.38 * (0.3 * std::sin (2.0 * t + 1.3) + 0.55 * std::sin (t) + 0.15 * std::cos (3.0 * t + 2.1));
            dy = 0.38 * (0.3 * std::sin (2.0 * t + 2.8) + 0.55 * std::cos (t + 0.7) + 0.15 * std::sin (3.0 * t + 0.4));
            break;
    }
    // Near an edge the orbit flattens: x = 0.9 with dx = 0.34 stays at 1.
    outX = unitClamp ((double) x + dx);
    outY = unitClamp ((double) y + dy);
}

float morphWeights (float x, float y, float weights[4]) noexcept
{
    const float cx = std::clamp (x, 0.0f, 1.0f);
    const float cy = std::clamp (y, 0.0f, 1.0f);
    // The squares of the four weights add up to 1, which keeps the combined power constant; at the
    // centre each weight is 0.5.
    weights[0] = std::sqrt ((1.0f - cx) * (1.0f - cy));
    weights[1] = std::sqrt (cx * (1.0f - cy));
    weights[2] = std::sqrt ((1.0f - cx) * cy);
    weights[3] = std::sqrt (cx * cy);
    return weights[3];
}

double syncDivisionBeats (int index) noexcept
{
    // Lengths do not fall steadily: index 7 is 0.5 and index 8 is 0.75. The clamp limit must match
    // the table size.
    static constexpr double beats[]{32.0, 16.0, 8.0, 4.0, 2.0, 1.0, 2.0 / 3.0, 0.5, 0.75, 0.25};
    return beats[std::clamp (index, 0, 9)];
}
} // namespace deze::ambience
