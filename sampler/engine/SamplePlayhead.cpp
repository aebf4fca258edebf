#include "sampler/engine/SamplePlayback.h"

#include <algorithm>
#include <cmath>

namespace deze::sampler
{
namespace
{
/** Samples a one-shot has left before its bound, as a gain for the last 64 of them. */
float oneShotEndGain (double position, bool reverse, double start, double end) noexcept
{
    const double distance = reverse ? position - start : end - position;
    if (distance >= 64.0)
        return 1.0f;
    return (float) std::clamp (distance / 64.0, 0.0, 1.0);
}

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
    const auto sampleAt = [x, last] (double position) noexcept
    { return x[std::clamp ((int) std::lround (position), 0, last + 1)]; };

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
            double product = 0.0, energyA = 0.0, energyB = 0.0;
            for (int k = 0; k < points; ++k)
            {
                const double a = sampleAt (start + (double) (k * step));
                const double b = sampleAt (reference + (double) (k * step));
                product += a * b;
                energyA += a * a;
                energyB += b * b;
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

bool SamplePlayhead::advance (double increment, bool reverse, int loopMode, double start, double end, double loopStart,
                              double loopEnd, int length) noexcept
{
    const double last = (double) std::max (length - 1, 0);

    if (loopMode == loopForward)
    {
        const double loopLength = std::max (loopEnd - loopStart, 64.0);
        double x = 0.0;
        if (reverse)
        {
            x = position - increment;
            if (x <= loopStart)
                x = loopEnd - std::fmod (loopStart - x, loopLength);
        }
        else
        {
            x = position + increment;
            if (x >= loopEnd)
                x = loopStart + std::fmod (x - loopStart, loopLength);
        }
        position = std::clamp (x, 0.0, last);
        return true;
    }

    if (loopMode == loopPingPong)
    {
        double x = position + (double) direction * increment;
        if (direction > 0 && x >= loopEnd)
        {
            direction = -1;
            x = 2.0 * loopEnd - x;
        }
        else if (direction < 0 && x <= loopStart)
        {
            direction = 1;
            x = 2.0 * loopStart - x;
        }
        position = std::clamp (x, 0.0, last);
        return true;
    }

    // One-shot (any other mode): runs off its region and stops there.
    if (reverse)
    {
        position -= increment;
        if (position <= start)
        {
            finished = true;
            return false;
        }
    }
    else
    {
        position += increment;
        if (position >= end)
        {
            finished = true;
            return false;
        }
    }
    return true;
}

void SamplePlayhead::render (const float* left, const float* right, int length, double sourceRate, double hostRate,
                             double pitchRatio, int pitchMode, int loopMode, bool reverse, double start, double end,
                             double loopStart, double loopEnd, double crossfade, float& outLeft,
                             float& outRight) noexcept
{
    outLeft = outRight = 0.0f;
    if (finished || length < 8 || left == nullptr || right == nullptr)
        return;

    const float* table = getSincTable();
    const double rate = sourceRate / std::max (hostRate, 8000.0);
    const double last = (double) (length - 1);

    if (pitchMode != pitchByGrains)
    {
        float l = 0.0f, r = 0.0f;
        interpolateSinc8 (table, left, right, length, position, l, r);

        if (loopMode == loopForward && !reverse && crossfade > 32.0 && position >= loopEnd - crossfade &&
            position <= loopEnd)
        {
            // Equal-power crossfade from the loop's end into the material before its start, so
            // the wrap lands where the fade-in already plays.
            const double d = position - (loopEnd - crossfade);
            const float a = (float) std::clamp (d / crossfade, 0.0, 1.0);
            float l2 = 0.0f, r2 = 0.0f;
            interpolateSinc8 (table, left, right, length, std::clamp (loopStart - crossfade + d, 0.0, last), l2, r2);
            const float fadeOut = fadeOutCurve (a);
            const float fadeIn = fadeInCurve (a);
            l = fadeOut * l + fadeIn * l2;
            r = fadeOut * r + fadeIn * r2;
        }
        else if (loopMode == loopOneShot)
        {
            const float gain = oneShotEndGain (position, reverse, start, end);
            l *= gain;
            r *= gain;
        }

        outLeft = l;
        outRight = r;
        advance (rate * pitchRatio, reverse, loopMode, start, end, loopStart, loopEnd, length);
        return;
    }

    // Grain mode: four overlapping Hann-windowed grains read at the pitched speed; each restarts
    // near the head, which moves at the sample's own speed, in phase with the grains sounding.
    const double phaseStep = 1.0 / std::max (0.056 * hostRate, 256.0);
    const double grainStep = rate * pitchRatio * (reverse ? -1.0 : 1.0);
    float sumLeft = 0.0f, sumRight = 0.0f;

    for (auto& grain : grains)
    {
        grain.phase += phaseStep;
        if (grain.phase < 1.0)
            continue;
        grain.phase -= 1.0;

        // The reference is the other grain nearest the middle of its window (the loudest).
        const PlayheadGrain* reference = nullptr;
        for (const auto& other : grains)
            if (&other != &grain &&
                (reference == nullptr || std::abs (other.phase - 0.5) < std::abs (reference->phase - 0.5)))
                reference = &other;
        // Reach: half the period of a 40 Hz tone either side of the head.
        const int radius = (int) std::clamp (0.0125 * sourceRate, 48.0, 2400.0);
        double startAt = -1.0;
        if (reference != nullptr && reference->position >= 0.0 && reference->position < last)
            startAt = inPhaseGrainStart (left, length, std::clamp (position, 0.0, last), reference->position, grainStep,
                                         radius);
        if (startAt < 0.0)
        {
            // Nothing to join (silence, a lone grain or no crossing in reach): a rising zero
            // crossing close to the head, or the head itself.
            const int c = (int) std::clamp (position, 0.0, last);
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

    for (auto& grain : grains)
    {
        const float window = (1.0f - fastSine ((float) grain.phase + 0.25f)) * 0.5f;
        if (grain.position >= 0.0 && grain.position < last)
        {
            float l = 0.0f, r = 0.0f;
            interpolateSinc8 (table, left, right, length, grain.position, l, r);
            sumLeft += l * window;
            sumRight += r * window;
        }

        grain.position += grainStep;
        if (loopMode != loopOneShot)
        {
            if (grain.position >= last)
                grain.position = loopStart;
            else if (grain.position < 0.0)
                grain.position = loopEnd;
        }
    }

    float gain = 0.5f;
    if (loopMode == loopOneShot)
        gain *= oneShotEndGain (position, reverse, start, end);
    outLeft = sumLeft * gain;
    outRight = sumRight * gain;
    advance (rate, reverse, loopMode, start, end, loopStart, loopEnd, length);
}
} // namespace deze::sampler
