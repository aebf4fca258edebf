#include "sampler/engine/LayerReading.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

/** The rising zero crossings (as `risesAt` finds them) at lo..hi as bits, bit j for lo + j,
    four samples a step where SSE2 is there: the restart's search walks set bits instead of
    testing every sample. hi - lo may be at most maxCrossingBits - 1. */
constexpr int maxCrossingBits = 4864;

struct CrossingBits
{
    std::uint64_t words[maxCrossingBits / 64];
    int lo = 0, hi = -1;

    void scan (const float* x, int first, int lastIndex) noexcept
    {
        lo = first;
        hi = lastIndex;
        const int count = hi - lo + 1;
        const int wordCount = (count + 63) / 64;
        for (int w = 0; w < wordCount; ++w)
            words[w] = 0;
        int j = 0;
#if defined(__SSE2__)
        const __m128 zero = _mm_setzero_ps();
        for (; j + 4 <= count; j += 4)
        {
            const __m128 before = _mm_loadu_ps (x + lo + j - 1), after = _mm_loadu_ps (x + lo + j);
            const __m128 rises = _mm_and_ps (_mm_and_ps (_mm_cmple_ps (before, zero), _mm_cmpge_ps (after, zero)),
                                             _mm_cmpgt_ps (after, before));
            words[j >> 6] |= (std::uint64_t) _mm_movemask_ps (rises) << (j & 63);
        }
#endif
        for (; j < count; ++j)
            if (risesAt (x, lo + j))
                words[j >> 6] |= std::uint64_t{1} << (j & 63);
    }

    /** The first crossing at or after i (i >= lo), or hi + 1 when there is none. */
    int nextFrom (int i) const noexcept
    {
        if (i > hi)
            return hi + 1;
        int j = i - lo;
        std::uint64_t word = words[j >> 6] & (~std::uint64_t{0} << (j & 63));
        const int lastWord = (hi - lo) >> 6;
        for (int w = j >> 6;;)
        {
            if (word != 0)
            {
                const int found = lo + (w << 6) + __builtin_ctzll (word);
                return found <= hi ? found : hi + 1;
            }
            if (++w > lastWord)
                return hi + 1;
            word = words[w];
        }
    }

    /** The last crossing at or before i (i <= hi), or lo - 1 when there is none. */
    int previousFrom (int i) const noexcept
    {
        if (i < lo)
            return lo - 1;
        const int j = i - lo;
        std::uint64_t word = words[j >> 6] & (~std::uint64_t{0} >> (63 - (j & 63)));
        for (int w = j >> 6;;)
        {
            if (word != 0)
                return lo + (w << 6) + 63 - __builtin_clzll (word);
            if (--w < 0)
                return lo - 1;
            word = words[w];
        }
    }
};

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
    // Crossings by distance from the centre, the one above before the one below at equal
    // distance; a distance is searched only while fewer than 32 candidates were found before it.
    CrossingBits crossings;
    crossings.scan (x, std::max (centre - radius, 1), std::min (centre + radius, last));
    int above = crossings.nextFrom (centre), below = crossings.previousFrom (centre - 1);
    int distance = -1, candidatesBefore = 0;
    while (above <= crossings.hi || below >= crossings.lo)
    {
        int i = 0;
        if (above <= crossings.hi && (below < crossings.lo || above - centre <= centre - below))
        {
            i = above;
            above = crossings.nextFrom (above + 1);
        }
        else
        {
            i = below;
            below = crossings.previousFrom (below - 1);
        }
        const int d = std::abs (i - centre);
        if (d != distance)
        {
            distance = d;
            candidatesBefore = candidates;
        }
        if (candidatesBefore >= 32)
            break;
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
