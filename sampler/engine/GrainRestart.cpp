#include "sampler/engine/LayerReading.h"

#include <algorithm>
#include <cmath>

namespace deze::sampler
{
namespace
{
/** Sample index clamped to the buffer. */
int clampIndex (int index, int length) noexcept
{
    return std::clamp (index, 0, length - 1);
}

/** Position of the rising zero crossing between i - 1 and i, interpolated linearly. */
double crossingAt (const float* x, int i) noexcept
{
    const float before = x[i - 1], after = x[i];
    const float step = after - before;
    return (double) (i - 1) + (step > 0.0f ? (double) (-before / step) : 1.0);
}

bool risesAt (const float* x, int i) noexcept
{
    return x[i - 1] <= 0.0f && x[i] >= 0.0f && x[i] > x[i - 1];
}

/** The spot near the head where a new grain joins the sounding ones in phase.

    A grain reads at the pitched speed while the head moves at the sample's own: a grain
    restarted at a waveform feature near the head (a rising zero crossing) starts out of phase
    with the grains still sounding, by a different amount every restart, which pulls the heard
    pitch off by up to half the restart rate (45 cents flat an octave up). Here the new grain
    takes the waveform phase of the reference grain (the loudest other one): each rising zero
    crossing within radius of the head is a candidate, moved on by the reference's distance
    from its own last rising crossing; the candidate whose following waveform (in the reading
    direction) best matches the reference's wins, ties going to the one nearest the head.
    Returns -1 when the head or the reference has no rising crossing in reach. */
double inPhaseGrainStart (const float* x, int length, double head, double reference, double direction,
                          int radius) noexcept
{
    const int last = length - 2;
    const int ref = (int) reference;
    if (ref < 1 || ref > last)
        return -1.0;
    int refCrossing = -1;
    for (int i = ref; i >= std::max (1, ref - 2 * radius); --i)
        if (risesAt (x, i))
        {
            refCrossing = i;
            break;
        }
    if (refCrossing < 0)
        return -1.0;
    const double offset = reference - crossingAt (x, refCrossing);

    // The match compares 128 points spread over a stretch of up to 384 samples.
    constexpr int points = 128;
    const int stride = std::clamp (radius / points, 1, 3);
    const int step = direction < 0.0 ? -stride : stride;
    // Point k of a stretch from a position p >= 0 is the sample nearest p + k step: the one
    // nearest p moved on by k step, held inside the sample.
    const auto nearest = [] (double position) noexcept { return (int) std::floor (position + 0.5); };
    const auto stretchInside = [last, step] (int first) noexcept
    {
        const int end = first + (points - 1) * step;
        return std::min (first, end) >= 0 && std::max (first, end) <= last + 1;
    };
    const int referenceFirst = nearest (reference);
    const bool referenceInside = stretchInside (referenceFirst);
    double energyB = 0.0; // the reference stretch's, the same for every candidate
    for (int k = 0; k < points; ++k)
    {
        const double b = x[std::clamp (referenceFirst + k * step, 0, last + 1)];
        energyB += b * b;
    }

    const int centre = std::clamp ((int) head, 1, last);
    double best = -1.0, bestScore = -1.0e30;
    int candidates = 0;
    for (int distance = 0; distance <= radius && candidates < 32; ++distance)
        for (const int side : {1, -1})
        {
            const int i = centre + side * distance;
            if ((distance == 0 && side < 0) || i < 1 || i > last || !risesAt (x, i))
                continue;
            const double start = crossingAt (x, i) + offset;
            if (start < 0.0 || start > (double) last)
                continue;
            ++candidates;
            const int first = nearest (start);
            double product = 0.0, energyA = 0.0;
            if (referenceInside && stretchInside (first))
                for (int k = 0; k < points; ++k)
                {
                    const double a = x[first + k * step];
                    const double b = x[referenceFirst + k * step];
                    product += a * b;
                    energyA += a * a;
                }
            else
                for (int k = 0; k < points; ++k)
                {
                    const double a = x[std::clamp (first + k * step, 0, last + 1)];
                    const double b = x[std::clamp (referenceFirst + k * step, 0, last + 1)];
                    product += a * b;
                    energyA += a * a;
                }
            const double match = product / std::sqrt (energyA * energyB + 1.0e-20);
            const double score = match - 0.1 * std::abs (start - head) / (double) radius;
            if (score > bestScore)
            {
                bestScore = score;
                best = start;
            }
        }
    return best;
}
} // namespace

void restartGrain (const LayerReadPlan& plan, SamplePlayhead& head, int index, double grainStep) noexcept
{
    auto& grain = head.grains[index];
    const double last = plan.last;
    const float* left = plan.left;
    const int length = plan.length;

    // The reference is the other grain nearest the middle of its window (the loudest).
    const PlayheadGrain* reference = nullptr;
    for (const auto& other : head.grains)
        if (&other != &grain &&
            (reference == nullptr || std::abs (other.phase - 0.5) < std::abs (reference->phase - 0.5)))
            reference = &other;
    double startAt = -1.0;
    if (reference != nullptr && reference->position >= 0.0 && reference->position < last)
        startAt = inPhaseGrainStart (left, length, std::clamp (head.position, 0.0, last), reference->position,
                                     grainStep, plan.radius);
    if (startAt < 0.0)
    {
        // Nothing to join (silence, a lone grain or no crossing in reach): a rising zero
        // crossing close to the head, or the head itself.
        const int c = (int) std::clamp (head.position, 0.0, last);
        int found = -1;
        for (int i = std::max (c, 1); i < std::min (c + 48, length - 2); ++i)
            if (left[i - 1] <= 0.0f && left[i] >= 0.0f)
            {
                found = i;
                break;
            }
        if (found < 0)
            for (int i = c; i > std::max (c - 48, 1); --i)
                if (left[i - 1] <= 0.0f && left[i] >= 0.0f)
                {
                    found = i;
                    break;
                }
        startAt = found >= 0 ? (double) found : (double) clampIndex (c, length);
    }
    grain.position = startAt;
}
} // namespace deze::sampler
