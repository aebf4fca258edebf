/*
 * Converts host positions in quarter notes into sample offsets within a block and into loop
 * phases, and a mean square into a loudness figure. quantizeGridBeats gives a grid length in the
 * unit findQuantizedStart expects, and the phase functions wrap a position into the region before
 * giving it in samples. Results depend on the arguments alone, so no call has to precede another.
 */
#include "loops/engine/lane/TransportSync.h"

#include <algorithm>
#include <cmath>

namespace deze::loops
{
namespace
{
constexpr double boundaryEpsilon = 0.000001;

double wrapPositive (double x, double m) noexcept
{
    // std::fmod keeps the sign of x: -1 on a length of 4 gives -1, which is lifted to 3.
    const double r = std::fmod (x, m);
    return r < 0.0 ? r + m : r;
}
} // namespace

double quantizeGridBeats (int numerator, int denominator, int division) noexcept
{
    // 6/8 gives 4 / 8 * 6 = 3 quarter notes. The lower limits of 1 prevent a division by zero and
    // an empty grid.
    const double bar = 4.0 / std::max (1, denominator) * std::max (1, numerator);
    switch (division)
    {
        case 1:
            return bar * 0.5;
        case 2:
            return bar * 0.25;
        default:
            return bar;
    }
}

QuantizeStart findQuantizedStart (const QuantizeRequest& r) noexcept
{
    QuantizeStart start;
    if (!(r.gridBeats > 0.0) || !(r.samplesPerBeat > 0.0) || r.numSamples <= 0)
        return start;

    // The epsilon absorbs rounding in the host position: 4.0000005 on a grid of 4 still gives 4 as
    // the next boundary, not 8.
    const double next = std::ceil ((r.ppq - boundaryEpsilon) / r.gridBeats) * r.gridBeats;
    const double last = std::floor ((r.ppq + boundaryEpsilon) / r.gridBeats) * r.gridBeats;

    if (r.ppq + r.blockBeats > next)
    {
        start.fires = true;
        start.boundaryPpq = next;
        // From 3.98 to a boundary at 4, with 22050 samples per beat, is 441 samples. The clamp
        // keeps a rounded offset inside the block.
        const auto offset = std::lround (r.samplesPerBeat * std::max (next - r.ppq, 0.0));
        start.offset = (int) std::clamp<long> (offset, 0, r.numSamples - 1);
        return start;
    }

    const double behind = r.ppq - last;
    const double window = std::max (r.blockBeats, r.lateWindowBeats);
    // With a grid of 4 and a block starting at 4.1, a start queued at 3.5 was due at 4 and may
    // fire late; one queued at 4.05 waits for 8 unless the host jumped.
    const bool queuedBefore = r.queuedAtPpq >= 0.0 && last > r.queuedAtPpq + 0.00001;
    if (behind >= 0.0 && behind < window && (r.jumped || queuedBefore))
    {
        start.fires = true;
        start.boundaryPpq = last;
        start.offset = 0;
    }
    return start;
}

double phaseFromOffset (const PlaybackGeometry& g, double phaseOffsetBeats) noexcept
{
    const double x = phaseOffsetBeats / std::max (g.regionBeats, 0.25);
    return g.regionLength * (x - std::floor (x));
}

double anchoredPhase (const PlaybackGeometry& g, double ppq, double anchorPpq, double speed,
                      double phaseOffsetBeats) noexcept
{
    if (!(g.regionBeats > 0.0) || !(g.regionLength > 0.0))
        return 0.0;
    const double beats = wrapPositive ((ppq - anchorPpq) * speed + phaseOffsetBeats, g.regionBeats);
    return beats / g.regionBeats * g.regionLength;
}

double movedAnchor (double anchorPpq, double ppq, double drift) noexcept
{
    // Whole-beat steps keep the anchor's place within its beat: 0.5 with a drift of 3.2 becomes
    // 3.5.
    return anchorPpq < -1.0e8 ? ppq : anchorPpq + std::round (drift);
}

double circularDistance (double a, double b, double length) noexcept
{
    // Phases 100 and 44000 on a loop of 44100 are 200 apart across the seam, not 43900.
    const double d = std::abs (a - b);
    return length > 0.0 ? std::min (d, std::abs (length - d)) : d;
}

float loudnessEstimateFromMeanSquare (double meanSquare) noexcept
{
    if (!(meanSquare > 1.0e-12))
        return -70.0f;
    return (float) std::clamp (10.0 * std::log10 (2.0 * meanSquare) - 0.691, -70.0, 6.0);
}
} // namespace deze::loops
