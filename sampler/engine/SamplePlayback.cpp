/*
 * Produces audio one stereo sample at a time from a stored sample, along with the curves, scale
 * snapping, envelope coefficients and filter that a voice needs around it. A playhead's render
 * reads the buffer at its current position through the 8-tap interpolator and the shared sinc
 * table, applies loop crossfade or end fade, and then calls advance, so the output belongs to the
 * position before the step. In grain mode the head sets the timing while four grains do the
 * reading. State between samples lives in the caller's playhead, envelope and filter objects; the
 * tables here are constant. A filter needs update before process, because process works purely
 * from the coefficients and switches that update left behind.
 */
#include "sampler/engine/SamplePlayback.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>

namespace deze::sampler
{
namespace
{
constexpr double pi = 3.14159265358979323846;

/** Integer remainder folded into 0..11. */
int pitchClass (int value) noexcept
{
    // The remainder takes the sign of the dividend in C++, so one % is not enough: -1 % 12 is -1,
    // adding 12 gives 11, and the outer % brings 12..23 back to 0..11.
    return ((value % 12) + 12) % 12;
}

/** Samples a one-shot has left before its bound, as a gain for the last 64 of them. */
float oneShotEndGain (double position, bool reverse, double start, double end) noexcept
{
    // The distance goes negative once the head is outside its bound, and the clamp below turns
    // that into gain 0. With 16 samples left the gain is 16 / 64 = 0.25.
    const double distance = reverse ? position - start : end - position;
    if (distance >= 64.0)
        return 1.0f;
    return (float) std::clamp (distance / 64.0, 0.0, 1.0);
}

/** Sample index clamped to the buffer. */
int clampIndex (int index, int length) noexcept
{
    // Needs length of at least 1: std::clamp has no defined result when its upper limit is below
    // its lower one.
    return std::clamp (index, 0, length - 1);
}

/** Position of the rising zero crossing between i - 1 and i, interpolated linearly. */
double crossingAt (const float* x, int i) noexcept
{
    const float before = x[i - 1], after = x[i];
    const float step = after - before;
    // With x[9] = -1 and x[10] = 3 the step is 4 and the crossing lies at 9 + 1/4 = 9.25. Both
    // callers test risesAt first, so the division sees a positive step; the 1.0 branch would
    // simply give i.
    return (double) (i - 1) + (step > 0.0f ? (double) (-before / step) : 1.0);
}

bool risesAt (const float* x, int i) noexcept
{
    // Needs i >= 1. The strict last test rejects digital silence, where two zeros in a row would
    // pass the first two tests.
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
    // Stopping at length - 2 keeps x[i] and the clamp limit last + 1 (the final sample) inside the
    // buffer.
    const int last = length - 2;
    const int ref = (int) reference;
    if (ref < 1 || ref > last)
        return -1.0;
    int refCrossing = -1;
    // The search runs backwards from the reference over twice the radius. As the caller's radius
    // is half a 40 Hz period, this covers a whole period of such a tone: 1200 samples at 48 kHz.
    for (int i = ref; i >= std::max (1, ref - 2 * radius); --i)
        if (risesAt (x, i))
        {
            refCrossing = i;
            break;
        }
    if (refCrossing < 0)
        return -1.0;
    // Cannot be negative, since the crossing lies at or before the reference. It is the phase, in
    // samples, that the new grain has to share.
    const double offset = reference - crossingAt (x, refCrossing);

    // The match compares 128 points spread over a stretch of up to 384 samples.
    constexpr int points = 128;
    // A radius of 300 gives a stride of 2 and a radius of 551 gives 3; below 256 it is 1. The sign
    // in the next line follows the reading direction, so the comparison covers what the grain is
    // about to play.
    const int stride = std::clamp (radius / points, 1, 3);
    const int step = direction < 0.0 ? -stride : stride;
    // Rounds to the nearest sample, which is enough for a comparison, and repeats the end samples
    // when the compared stretch runs off the buffer.
    const auto sampleAt = [x, last] (double position) noexcept
    { return x[std::clamp ((int) std::lround (position), 0, last + 1)]; };

    const int centre = std::clamp ((int) head, 1, last);
    double best = -1.0, bestScore = -1.0e30;
    int candidates = 0;
    // Candidates are visited outwards from the head, and the cap bounds the work on noisy material
    // with many crossings. It is tested once per distance, so a pair found at the same distance
    // can bring the total to 33.
    for (int distance = 0; distance <= radius && candidates < 32; ++distance)
        for (const int side : {1, -1})
        {
            const int i = centre + side * distance;
            if ((distance == 0 && side < 0) || i < 1 || i > last || !risesAt (x, i))
                continue;
            // The offset can carry the start further from the head than the radius, so the range
            // has to be checked again after adding it.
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
            // Normalised correlation, from -1 to 1 whatever the loudness of the two stretches. The
            // small constant keeps two silent stretches at 0 instead of dividing 0 by 0.
            const double match = product / std::sqrt (energyA * energyB + 1.0e-20);
            // Each full radius of distance costs 0.1. With a radius of 600, a match of 0.98 found
            // 300 samples away scores 0.93 and loses to a match of 0.95 at the head. This keeps
            // grains from wandering off for a negligible gain in similarity.
            const double score = match - 0.1 * std::abs (start - head) / (double) radius;
            if (score > bestScore)
            {
                bestScore = score;
                best = start;
            }
        }
    return best;
}

/** Integrator value pulled back towards the unit range when the filter saturates. */
float saturateState (float value) noexcept
{
    // The two factors cancel for small values, where softClip has slope 1, so quiet signals pass
    // almost unchanged while the result stays within about +/-1.11.
    return softClip (0.9f * value) * 1.111111f;
}
} // namespace

//==============================================================================
float softClip (float x) noexcept
{
    if (x <= -3.0f)
        return -1.0f;
    if (x >= 3.0f)
        return 1.0f;
    const float x2 = x * x;
    return x * (27.0f + x2) / (27.0f + 9.0f * x2);
}

float fadeOutCurve (float x) noexcept
{
    const float t = std::clamp (x, 0.0f, 1.0f);
    const float a = t * t;
    // The first two coefficients are the Taylor terms of cos(pi x / 2), pi^2 / 8 and pi^4 / 384.
    // The last is slightly below its Taylor value so that the sum at x = 1 cancels to about 4e-8;
    // rounding the constants would leave a residue at the end of a fade.
    return 1.0f - 1.2337005f * a + 0.2536695f * a * a - 0.01996896f * a * a * a;
}

float fadeInCurve (float x) noexcept
{
    return fadeOutCurve (1.0f - std::clamp (x, 0.0f, 1.0f));
}

float fastSine (float x) noexcept
{
    // Subtracting the floor also folds negative input: -0.25 becomes 0.75.
    const float u = x - std::floor (x);
    const bool secondHalf = u >= 0.5f;
    // Maps either half period to -1..1 with the peak at 0. For x = 0.25, a is 0 and the result 1;
    // for x = 0.75, a is again 0 and the sign flip gives -1.
    const float a = 4.0f * (secondHalf ? u - 0.5f : u) - 1.0f;
    const float a2 = a * a;
    const float value = 1.0f - 1.2337005f * a2 + 0.2536695f * a2 * a2 - 0.01996896f * a2 * a2 * a2;
    return secondHalf ? -value : value;
}

//==============================================================================
const std::int32_t scaleMaskTable[numScaleModes][12] = {
    {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, // chromatic
    {1, 0, 1, 0, 1, 1, 0, 1, 0, 1, 0, 1}, // major
    {1, 0, 1, 1, 0, 1, 0, 1, 1, 0, 1, 0}, // natural minor
    {1, 0, 1, 1, 0, 1, 0, 1, 0, 1, 1, 0}, // dorian
    {1, 0, 0, 1, 0, 1, 0, 1, 0, 0, 1, 0}, // minor pentatonic
    {1, 0, 1, 0, 1, 0, 0, 1, 0, 1, 0, 0}, // major pentatonic
};

int quantizeToScale (int note, int scaleMode, int scaleRoot) noexcept
{
    const int n = std::clamp (note, 0, 127);
    // Also guards the row lookup below against a mode outside the table.
    if (scaleMode < 1 || scaleMode >= numScaleModes)
        return n;

    const auto& mask = scaleMaskTable[scaleMode];
    // The degree above the root. Note 62 with root 0 in minor pentatonic has index 2, which is not
    // a member; one down (1) is not either, one up (3) is, so the result is 63.
    const int index = pitchClass (n - pitchClass (scaleRoot));
    if (mask[index] == 1)
        return n;

    for (int i = 1; i <= 6; ++i)
    {
        if (mask[pitchClass (index - i)] == 1)
            return std::clamp (n - i, 0, 127);
        if (mask[pitchClass (index + i)] == 1)
            return std::clamp (n + i, 0, 127);
    }
    return n;
}

//==============================================================================
namespace
{
std::array<float, sincPhases * sincTaps> buildSincTable()
{
    std::array<float, sincPhases * sincTaps> table{};
    for (int p = 0; p < sincPhases; ++p)
    {
        double weights[sincTaps];
        double sum = 0.0;
        for (int t = 0; t < sincTaps; ++t)
        {
            // Distance of tap t from the reading point; tap 3 is the integer position. At p = 128
            // taps 3 and 4 sit at -0.5 and +0.5 and get equal weight.
            const double x = (double) (t - 3) - (double) p / (double) sincPhases;
            // The quotient is 0 / 0 at tap 3 of row 0, so its limit of 1 is written in directly.
            const double sinc = std::abs (x) <= 1.0e-7 ? 1.0 : std::sin (pi * x) / (pi * x);
            // Places the tap in a window spanning -4..4. Tap 7 of row 0 lands exactly on u = 1 and
            // gets weight 0.
            const double u = (x + 4.0) / 8.0;
            double window = 0.0;
            if (u > 0.0 && u < 1.0)
                window = 0.35875 - 0.48829 * std::cos (2.0 * pi * u) + 0.14128 * std::cos (4.0 * pi * u) -
                         0.01168 * std::cos (6.0 * pi * u);
            weights[t] = std::max (window, 0.0) * sinc;
            sum += weights[t];
        }
        // Dividing by the row's sum gives all rows the same gain for a constant signal; otherwise
        // the level would ripple as the fractional position moves.
        for (int t = 0; t < sincTaps; ++t)
            table[(size_t) (p * sincTaps + t)] = (float) (sum > 1.0e-7 ? weights[t] / sum : weights[t]);
    }
    return table;
}
} // namespace

const float* getSincTable() noexcept
{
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
    // Written as a test for above 0 so that a NaN position also falls to 0 before the integer
    // conversion.
    const double p = position > 0.0 ? std::min (position, last) : 0.0;
    const int i = (int) p;
    // The fraction is truncated to a row, not rounded: at 10.3 it is 0.3 * 256 = 76.8, so row 76.
    // The mask keeps the row in range and relies on sincPhases being a power of two.
    const float* row = table + ((int) ((p - (double) i) * (double) sincPhases) & (sincPhases - 1)) * sincTaps;

    float sumLeft = 0.0f, sumRight = 0.0f;
    // All eight taps fit inside the buffer here, so no index needs clamping. For a length of 100
    // that holds for i from 3 to 95.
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
            const int index = clampIndex (i - 3 + t, length);
            sumLeft += row[t] * left[index];
            sumRight += row[t] * right[index];
        }
    }
    outLeft = sumLeft;
    outRight = sumRight;
}

//==============================================================================
bool SamplePlayhead::advance (double increment, bool reverse, int loopMode, double start, double end, double loopStart,
                              double loopEnd, int length) noexcept
{
    const double last = (double) std::max (length - 1, 0);

    if (loopMode == loopForward)
    {
        // The floor also keeps fmod away from a zero divisor. A forward loop shorter than 64
        // samples runs on past loopEnd: with 1000..1020, position 1021 maps to itself, and the
        // wrap to 1000 comes at 1064, if the sample is long enough.
        const double loopLength = std::max (loopEnd - loopStart, 64.0);
        double x = 0.0;
        if (reverse)
        {
            x = position - increment;
            // Carries the overshoot across the wrap: in a loop 1000..5000, 998 becomes 4998.
            // Landing exactly on loopStart gives loopEnd.
            if (x <= loopStart)
                x = loopEnd - std::fmod (loopStart - x, loopLength);
        }
        else
        {
            x = position + increment;
            // Keeping the overshoot instead of jumping to loopStart holds the pitch steady across
            // the wrap: in a loop 1000..5000, 5003 becomes 1003.
            if (x >= loopEnd)
                x = loopStart + std::fmod (x - loopStart, loopLength);
        }
        position = std::clamp (x, 0.0, last);
        return true;
    }

    if (loopMode == loopPingPong)
    {
        double x = position + (double) direction * increment;
        // Each bound is tested just for the direction heading towards it, so a head still beyond a
        // bound on its way back is not turned round again. With loopEnd at 5000, 5003 reflects to
        // 4997.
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
    // Zeroed before the checks so that an early return leaves silence in the caller's outputs.
    outLeft = outRight = 0.0f;
    if (finished || length < 8 || left == nullptr || right == nullptr)
        return;

    const float* table = getSincTable();
    // Source samples per output sample: a 44100 Hz sample at a 48000 Hz host moves 0.91875 per
    // step at its own pitch.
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
            // With loopStart 4000, loopEnd 9000 and a crossfade of 1000, position 8500 reads its
            // partner at 3500, both at a gain of about 0.707. At 9000 the partner reaches 4000,
            // where advance wraps to. When the crossfade is longer than the material before the
            // loop, the clamp holds the partner on the first sample.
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
        // Subtracting 1 instead of resetting to 0 keeps the remainder, and with it the spacing
        // between the four grains.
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
        // A reference that has run off the buffer is silent and cannot be matched. The phase is
        // judged on the left channel alone, and the resulting position serves both channels, which
        // keeps them aligned.
        if (reference != nullptr && reference->position >= 0.0 && reference->position < last)
            startAt = inPhaseGrainStart (left, length, std::clamp (position, 0.0, last), reference->position, grainStep,
                                         radius);
        if (startAt < 0.0)
        {
            // Nothing to join (silence, a lone grain or no crossing in reach): a rising zero
            // crossing close to the head, or the head itself.
            const int c = (int) std::clamp (position, 0.0, last);
            int found = -1;
            // Looser than risesAt: two zeros in a row count, so in digital silence the head's own
            // index is accepted at once. Up to 48 samples ahead are tried before the search turns
            // back.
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
        // A raised cosine: phase 0 reads the sine at 0.25 and gives 0, phase 0.5 reads it at 0.75
        // and gives 1. A grain is therefore practically silent when its position jumps at a
        // restart.
        const float window = (1.0f - fastSine ((float) grain.phase + 0.25f)) * 0.5f;
        if (grain.position >= 0.0 && grain.position < last)
        {
            float l = 0.0f, r = 0.0f;
            interpolateSinc8 (table, left, right, length, grain.position, l, r);
            sumLeft += l * window;
            sumRight += r * window;
        }

        grain.position += grainStep;
        // One-shot grains are left to run off the buffer, where the range test above mutes them
        // until their next restart. In the loop modes a grain wraps at the ends of the sample, not
        // of the loop, so it may read past loopEnd for a while.
        if (loopMode != loopOneShot)
        {
            if (grain.position >= last)
                grain.position = loopStart;
            else if (grain.position < 0.0)
                grain.position = loopEnd;
        }
    }

    // Four of these windows a quarter apart sum to 2 at any moment, so 0.5 restores the sample's
    // own level.
    float gain = 0.5f;
    // The fade follows the head, not the grains, because the head is what ends the note.
    if (loopMode == loopOneShot)
        gain *= oneShotEndGain (position, reverse, start, end);
    outLeft = sumLeft * gain;
    outRight = sumRight * gain;
    advance (rate, reverse, loopMode, start, end, loopStart, loopEnd, length);
}

//==============================================================================
float EnvelopeState::next() noexcept
{
    switch (stage)
    {
        case stageAttack:
            level += (1.08f - level) * attackCoef;
            if (level >= 1.0f)
            {
                level = 1.0f;
                stage = stageDecay;
            }
            break;
        case stageDecay:
            level += (sustain - level) * decayCoef;
            if (std::abs (level - sustain) <= 0.0005f)
            {
                level = sustain;
                stage = stageSustain;
            }
            break;
        case stageSustain:
            level += (sustain - level) * 0.02f;
            break;
        case stageRelease:
            level += (0.0f - level) * releaseCoef;
            if (level <= 0.00025f)
            {
                level = 0.0f;
                stage = stageIdle;
            }
            break;
        default:
            level = 0.0f;
            break;
    }
    return level;
}

void EnvelopeState::clear() noexcept
{
    stage = stageIdle;
    level = 0.0f;
    gate = false;
    pedalHeld = false;
}

void computeEnvelopeCoefficients (EnvelopeState& envelope, double sampleRate, float attackMs, float decayMs,
                                  float sustain, float releaseMs) noexcept
{
    // Stored before the cache test, so a new sustain level takes effect even when the times have
    // not changed.
    envelope.sustain = std::clamp (sustain, 0.0f, 1.0f);

    const double rate = std::max (sampleRate, 8000.0);
    const float attack = std::max (attackMs, 1.5f);
    const float decay = std::max (decayMs, 1.0f);
    const float release = std::max (releaseMs, 2.0f);

    // Compares with the values last used for a computation, not those of the previous call, so a
    // slow drift still triggers a refresh once it adds up to 0.01 ms.
    if (envelope.cachedSampleRate == rate && std::abs (envelope.cachedAttackMs - attack) < 0.01f &&
        std::abs (envelope.cachedDecayMs - decay) < 0.01f && std::abs (envelope.cachedReleaseMs - release) < 0.01f)
        return;

    envelope.cachedSampleRate = rate;
    envelope.cachedAttackMs = attack;
    envelope.cachedDecayMs = decay;
    envelope.cachedReleaseMs = release;
    // After the given time a stage has exp(-amount) of its distance left: about 1% for 4.6. The
    // attack uses 3.5 but aims at 1.08, so from level 0 it passes 1 after roughly 74% of its
    // nominal time, about 7.4 ms for 10 ms.
    const auto coefficient = [rate] (double amount, float ms)
    { return (float) (1.0 - std::exp (-amount / std::max ((double) ms * 0.001 * rate, 1.0))); };
    envelope.attackCoef = coefficient (3.5, attack);
    envelope.decayCoef = coefficient (4.6, decay);
    envelope.releaseCoef = coefficient (4.6, release);
}

//==============================================================================
void VoiceFilter::update (double sampleRate, int filterMode, float cutoffHz, float resonance, float drive) noexcept
{
    const double fs = sampleRate > 8000.0 ? sampleRate : 44100.0;
    // The upper limit keeps the tangent below finite and moderate: at 0.465 of the rate it is
    // about 9, and it grows without bound towards one half.
    const float fc = cutoffHz < 20.0f ? 20.0f : std::min (cutoffHz, (float) (0.465 * fs));
    const float r = std::clamp (resonance, 0.0f, 0.97f);
    const float d = std::clamp (drive, 0.0f, 1.0f);

    if (fs != cachedSampleRate || filterMode != mode || std::abs (fc - cachedCutoffHz) > 0.25f ||
        std::abs (r - cachedResonance) > 0.0005f)
    {
        cachedSampleRate = fs;
        mode = filterMode;
        cachedCutoffHz = fc;
        cachedResonance = r;
        const double gd = std::tan (pi * (double) fc / fs);
        g = (float) gd;
        // Damping falls from 2 without resonance to about 0.128 at the limit of 0.97. It has to
        // stay above 0, or the linear stage would ring without decaying.
        k1 = 2.0f - 1.93f * r;
        a1 = (float) (1.0 / (1.0 + gd * (gd + (double) k1)));
        a2 = g * a1;
        a3 = g * a2;
        // The second stage keeps much more damping, at least 0.7175, so the resonant peak comes
        // mainly from the first stage.
        k2 = 2.0f - 1.35f * std::min (r, 0.95f);
        b1 = (float) (1.0 / (1.0 + gd * (gd + (double) k2)));
        b2 = g * b1;
        b3 = g * b2;
    }

    if (std::abs (d - cachedDrive) > 0.0005f)
    {
        cachedDrive = d;
        driveOn = d > 0.005f;
        driveGain = driveOn ? 1.0f + 3.2f * d : 1.0f;
        // Brings a driven full-scale signal back to about 1. A drive of 0.5 gives a gain of 2.6;
        // an input of 1 clips to about 0.999 and leaves at about 1.01.
        driveMakeup = driveOn ? 1.0f / std::tanh (driveGain) : 1.0f;
    }

    // These switches sit outside the cached blocks, so they follow the inputs on each call, even
    // for changes too small to refresh the coefficients.
    saturate = r > 0.05f || d > 0.002f;
    dryMixOn = (filterMode == filterLowPass24 || filterMode == filterLowPass12) && d <= 0.002f && r <= 0.005f &&
               cutoffHz >= 19000.0f;
    // Uses the requested cutoff, not the limited fc, which at low sample rates would not get as
    // far as 19000. A request of 19475 Hz gives an even mix.
    dryMix = dryMixOn ? std::clamp ((cutoffHz - 19000.0f) / 950.0f, 0.0f, 1.0f) : 0.0f;
}

float VoiceFilter::processStage (float x, float& ic1, float& ic2, int filterMode) noexcept
{
    const float v3 = x - ic2;
    // Both outputs are solved from the old integrator values, so bp and lp have to be computed
    // before ic1 is replaced.
    const float bp = a1 * ic1 + a2 * v3;
    const float lp = ic2 + a2 * ic1 + a3 * v3;
    ic1 = 2.0f * bp - ic1;
    // Limits the first integrator alone, after its update, which holds back the build-up of strong
    // resonance without bending this sample's bp and lp.
    if (saturate)
        ic1 = saturateState (ic1);
    ic2 = 2.0f * lp - ic2;

    if (filterMode == filterBandPass)
        return bp;
    // The input minus the damped band-pass and the low-pass, so the three parts add up to x again.
    if (filterMode == filterHighPass)
        return x - k1 * bp - lp;
    return lp;
}

void VoiceFilter::process (float& left, float& right) noexcept
{
    // Taken before the drive so that the mix at the end blends in the untouched input.
    const float dryLeft = left, dryRight = right;
    float xl = left, xr = right;
    if (driveOn)
    {
        xl = softClip (driveGain * xl) * driveMakeup;
        xr = softClip (driveGain * xr) * driveMakeup;
    }

    float yl = 0.0f, yr = 0.0f;
    if (mode == filterLowPass24)
    {
        // Second stage: its own damping (b coefficients), no saturation.
        const auto lowPassStage2 = [this] (float x, float& ic1, float& ic2)
        {
            const float v3 = x - ic2;
            const float bp = b1 * ic1 + b2 * v3;
            const float lp = ic2 + b2 * ic1 + b3 * v3;
            ic1 = 2.0f * bp - ic1;
            ic2 = 2.0f * lp - ic2;
            return lp;
        };
        // Left and right share coefficients but have separate integrators. Passing the 12 dB mode
        // makes the first stage hand its low-pass output to the second.
        yl = lowPassStage2 (processStage (xl, state[0], state[1], filterLowPass12), state[4], state[5]);
        yr = lowPassStage2 (processStage (xr, state[2], state[3], filterLowPass12), state[6], state[7]);
    }
    else
    {
        yl = processStage (xl, state[0], state[1], mode);
        yr = processStage (xr, state[2], state[3], mode);
    }

    // The filter has already run by this point, even at a mix of 1, so its integrators stay
    // current and lowering the cutoff later does not start from stale state.
    if (dryMixOn)
    {
        yl = (1.0f - dryMix) * yl + dryMix * dryLeft;
        yr = (1.0f - dryMix) * yr + dryMix * dryRight;
    }
    left = yl;
    right = yr;
}

void VoiceFilter::clearStates() noexcept
{
    // Without this, a reused filter would let the tail of its previous sound ring into the next
    // one.
    std::fill (std::begin (state), std::end (state), 0.0f);
}
} // namespace deze::sampler
