/*
 * Plays sample heads into a stereo pair, one output sample per call. What stays the same for a
 * layer is gathered first in a LayerReadPlan, and readHeads then takes the heads through it. Each
 * head is read either by four windowed grains, which keep pitch apart from playing speed, or by
 * one interpolated read whose speed is the pitch. Both ways add into a shared ReadSums and step
 * the head only after its read; where wide reads are available, another reader takes over the
 * grains. SamplePlayhead::render does the whole path for a single head.
 */
#include "sampler/engine/LayerReading.h"
#include "sampler/engine/LayerReadingParts.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace deze::sampler
{
namespace
{
using reading_detail::advanceHead;
using reading_detail::oneShotEndGain;
using reading_detail::readNearEdge;

/** The Hann windows of a head's four grains at their phases (0 <= phase < 1), each
    (1 - fastSine (phase + 1/4)) / 2 with the same float steps as fastSine (its floor done by
    truncation, the argument being positive): four lanes at once with SSE2, else one by one. */
#if defined(__SSE2__)
__m128 grainWindows (const SamplePlayhead& head) noexcept
{
    const auto& g = head.grains;
    // _mm_set_pd takes its high lane first, so the swapped arguments leave grain g in lane g, the
    // order in which grainReads delivers the reads these windows multiply. Each phase is narrowed
    // to float before 1/4 is added, as in the scalar version.
    const __m128 v = _mm_add_ps (_mm_movelh_ps (_mm_cvtpd_ps (_mm_set_pd (g[1].phase, g[0].phase)),
                                                _mm_cvtpd_ps (_mm_set_pd (g[3].phase, g[2].phase))),
                                 _mm_set1_ps (0.25f));
    return reading_detail::grainWindowsOfShiftedPhases (v);
}
#else
void grainWindows (const SamplePlayhead& head, float* windows) noexcept
{
    for (int g = 0; g < 4; ++g)
    {
        // Phase 0 gives u = 0.25, a = 0 and value = 1, so the window is 0. Phase 0.5 gives u =
        // 0.75, again a = 0 and value = 1 but with the sign turned, so the window is 1: a grain is
        // silent at its ends and loudest halfway.
        const float x = (float) head.grains[g].phase + 0.25f;
        const float u = x - (float) (int) x;
        const bool secondHalf = u >= 0.5f;
        const float a = 4.0f * (secondHalf ? u - 0.5f : u) - 1.0f;
        const float a2 = a * a;
        const float value = 1.0f - 1.2337005f * a2 + 0.2536695f * a2 * a2 - 0.01996896f * a2 * a2 * a2;
        windows[g] = (1.0f - (secondHalf ? -value : value)) * 0.5f;
    }
}
#endif

/** Four-lane sums of the left and right channel's weighted eight-tap reads; the lanes of each
    add up to the channel's output. */
struct ReadSums
{
#if defined(__SSE2__)
    __m128 left = _mm_setzero_ps(), right = _mm_setzero_ps();

    // l and r must each have eight readable samples from the pointer on, at any alignment. Taps k
    // and k + 4 share lane k, and nothing is summed across lanes here; that step is left to one
    // call of total after the last head.
    void addInterior (const float* row, const float* l, const float* r, float weightLeft, float weightRight) noexcept
    {
        const __m128 row0 = _mm_loadu_ps (row), row1 = _mm_loadu_ps (row + 4);
        const __m128 sumLeft =
            _mm_add_ps (_mm_mul_ps (row0, _mm_loadu_ps (l)), _mm_mul_ps (row1, _mm_loadu_ps (l + 4)));
        const __m128 sumRight =
            _mm_add_ps (_mm_mul_ps (row0, _mm_loadu_ps (r)), _mm_mul_ps (row1, _mm_loadu_ps (r + 4)));
        left = _mm_add_ps (left, _mm_mul_ps (sumLeft, _mm_set1_ps (weightLeft)));
        right = _mm_add_ps (right, _mm_mul_ps (sumRight, _mm_set1_ps (weightRight)));
    }

    void addSingle (float valueLeft, float valueRight) noexcept
    {
        left = _mm_add_ss (left, _mm_set_ss (valueLeft));
        right = _mm_add_ss (right, _mm_set_ss (valueRight));
    }

    static float total (__m128 v) noexcept
    {
        // Adds (v0 + v2) + (v1 + v3), the same order as the scalar version: lanes 1, 2, 3, 4 give
        // the pairs 4 and 6, then 10.
        const __m128 pairs = _mm_add_ps (v, _mm_movehl_ps (v, v));
        return _mm_cvtss_f32 (_mm_add_ss (pairs, _mm_shuffle_ps (pairs, pairs, 1)));
    }
    float totalLeft() const noexcept
    {
        return total (left);
    }
    float totalRight() const noexcept
    {
        return total (right);
    }
#else
    float left[4] = {}, right[4] = {};

    void addInterior (const float* row, const float* l, const float* r, float weightLeft, float weightRight) noexcept
    {
        for (int k = 0; k < 4; ++k)
        {
            left[k] += (row[k] * l[k] + row[k + 4] * l[k + 4]) * weightLeft;
            right[k] += (row[k] * r[k] + row[k + 4] * r[k + 4]) * weightRight;
        }
    }

    void addSingle (float valueLeft, float valueRight) noexcept
    {
        left[0] += valueLeft;
        right[0] += valueRight;
    }

    static float total (const float* v) noexcept
    {
        return (v[0] + v[2]) + (v[1] + v[3]);
    }
    float totalLeft() const noexcept
    {
        return total (left);
    }
    float totalRight() const noexcept
    {
        return total (right);
    }
#endif
};

/** Adds one weighted eight-tap read at integer position i with table row `row` to the sums. */
inline void addReadAt (const LayerReadPlan& plan, int i, const float* row, float weightLeft, float weightRight,
                       ReadSums& sums) noexcept
{
    // The taps cover i - 3 to i + 4, so only under this test do all eight lie inside the sample;
    // with length 100 that is i = 3 to 95. Elsewhere a direct load would run past the buffer.
    if (i >= 3 && i + 4 <= plan.length - 1)
    {
        sums.addInterior (row, plan.left + (i - 3), plan.right + (i - 3), weightLeft, weightRight);
        return;
    }
    float l = 0.0f, r = 0.0f;
    readNearEdge (plan, i, row, l, r);
    sums.addSingle (l * weightLeft, r * weightRight);
}

/** Adds one weighted eight-tap read at a position (clamped to the sample as
    `interpolateSinc8` clamps it) to the sums. */
inline void addRead (const LayerReadPlan& plan, double position, float weightLeft, float weightRight,
                     ReadSums& sums) noexcept
{
    const double p = position > 0.0 ? std::min (position, plan.last) : 0.0;
    const int i = (int) p;
    // The fraction is truncated to a table row, so 0.5 selects row sincPhases / 2, and each row is
    // sincTaps floats long. The mask wraps the row number properly only while sincPhases is a
    // power of two.
    const float* row = plan.table + ((int) ((p - (double) i) * (double) sincPhases) & (sincPhases - 1)) * sincTaps;
    addReadAt (plan, i, row, weightLeft, weightRight, sums);
}

/** The integer positions and table phases of a head's four grains (positions clamped into the
    sample as `addRead` clamps them), two at a time where SSE2 is there. */
void grainReadPoints (const LayerReadPlan& plan, const SamplePlayhead& head, int* index, int* phase) noexcept
{
#if defined(__SSE2__)
    const __m128d last = _mm_set1_pd (plan.last), zero = _mm_setzero_pd(), phases = _mm_set1_pd ((double) sincPhases);
    for (int q = 0; q < 2; ++q)
    {
        // Grain 2q sits in the low lane, 2q + 1 in the high one. A NaN position comes out as
        // plan.last here and as 0 in the scalar branch, which makes no difference: the callers
        // leave out a grain that fails position >= 0.0.
        const __m128d p = _mm_max_pd (
            _mm_min_pd (_mm_set_pd (head.grains[2 * q + 1].position, head.grains[2 * q].position), last), zero);
        const __m128i i = _mm_cvttpd_epi32 (p);
        const __m128i ph = _mm_cvttpd_epi32 (_mm_mul_pd (_mm_sub_pd (p, _mm_cvtepi32_pd (i)), phases));
        index[2 * q] = _mm_cvtsi128_si32 (i);
        index[2 * q + 1] = _mm_cvtsi128_si32 (_mm_shuffle_epi32 (i, 1));
        phase[2 * q] = _mm_cvtsi128_si32 (ph);
        phase[2 * q + 1] = _mm_cvtsi128_si32 (_mm_shuffle_epi32 (ph, 1));
    }
#else
    for (int g = 0; g < 4; ++g)
    {
        const double position = head.grains[g].position;
        const double p = position > 0.0 ? std::min (position, plan.last) : 0.0;
        index[g] = (int) p;
        phase[g] = (int) ((p - (double) index[g]) * (double) sincPhases);
    }
#endif
}

#if defined(__SSE2__)
/** Lane g: grain g's eight-tap read at its read point (0 for a grain outside the sample). */
inline void grainReads (const LayerReadPlan& plan, const SamplePlayhead& head, __m128& left, __m128& right) noexcept
{
    int index[4], phase[4];
    grainReadPoints (plan, head, index, phase);
    __m128 partLeft[4], partRight[4];
    for (int g = 0; g < 4; ++g)
    {
        partLeft[g] = partRight[g] = _mm_setzero_ps();
        const double position = head.grains[g].position;
        // The read points were clamped, so the raw position is tested here; without this a grain
        // beyond the sample would hold the edge value instead of falling silent. The negated form
        // also catches NaN.
        if (!(position >= 0.0 && position < plan.last))
            continue;
        const int i = index[g];
        const float* row = plan.table + (phase[g] & (sincPhases - 1)) * sincTaps;
        if (i >= 3 && i + 4 <= plan.length - 1)
        {
            const __m128 row0 = _mm_loadu_ps (row), row1 = _mm_loadu_ps (row + 4);
            const float* l = plan.left + (i - 3);
            const float* r = plan.right + (i - 3);
            partLeft[g] = _mm_add_ps (_mm_mul_ps (row0, _mm_loadu_ps (l)), _mm_mul_ps (row1, _mm_loadu_ps (l + 4)));
            partRight[g] = _mm_add_ps (_mm_mul_ps (row0, _mm_loadu_ps (r)), _mm_mul_ps (row1, _mm_loadu_ps (r + 4)));
        }
        else
        {
            float l = 0.0f, r = 0.0f;
            readNearEdge (plan, i, row, l, r);
            partLeft[g] = _mm_set_ss (l);
            partRight[g] = _mm_set_ss (r);
        }
    }
    // Each part's four lanes summed into lane g of the result.
    const auto laneSums = [] (const __m128* part) noexcept
    {
        const __m128 sum01 = _mm_add_ps (_mm_unpacklo_ps (part[0], part[1]),
                                         _mm_unpackhi_ps (part[0], part[1])); // a0+a2 b0+b2 a1+a3 b1+b3
        const __m128 sum23 = _mm_add_ps (_mm_unpacklo_ps (part[2], part[3]), _mm_unpackhi_ps (part[2], part[3]));
        // Puts the low halves of both sums side by side, then the high halves; adding the two
        // leaves the totals of a, b, c, d in lanes 0 to 3, matching the windows.
        return _mm_add_ps (_mm_movelh_ps (sum01, sum23), _mm_movehl_ps (sum23, sum01));
    };
    left = laneSums (partLeft);
    right = laneSums (partRight);
}
#endif

/** Grain mode for one head: the four grains' windows and reads, then the head's own step. */
inline void readGrains (const LayerReadPlan& plan, SamplePlayhead& head, double pitchRatio, float gainLeft,
                        float gainRight, ReadSums& sums) noexcept
{
    // Grains run at the pitched speed while the head keeps to plan.rate. For a 44100 Hz sample in
    // a 48000 Hz host, plan.rate is 0.91875, and a pitch ratio of 2 makes the grain step 1.8375,
    // or -1.8375 in reverse.
    const double grainStep = plan.rate * pitchRatio * (plan.reverse ? -1.0 : 1.0);
    for (int g = 0; g < 4; ++g)
    {
        auto& grain = head.grains[g];
        // phaseStep is at most 1/256, so one subtraction brings the phase back below 1.
        // Subtracting instead of zeroing keeps the overshoot and so the spacing between grains.
        // The restart falls where the window is about 0, which hides the jump.
        grain.phase += plan.phaseStep;
        if (grain.phase >= 1.0)
        {
            grain.phase -= 1.0;
            restartGrain (plan, head, g, grainStep);
        }
    }

    // Four Hann windows a quarter period apart add up to 2 at every phase, so 0.5 brings grains
    // spaced that way back to unity. The one-shot end gain follows the head, so all four grains
    // fade together.
    float gain = 0.5f;
    if (plan.loopMode == loopOneShot)
        gain *= oneShotEndGain (head.position, plan.reverse, plan.start, plan.end);
    const float weightLeft = gain * gainLeft, weightRight = gain * gainRight;
    const bool looping = plan.loopMode != loopOneShot;
#if defined(__SSE2__)
    __m128 readsLeft, readsRight;
    grainReads (plan, head, readsLeft, readsRight);
    const __m128 windows = grainWindows (head);
    sums.left = _mm_add_ps (sums.left, _mm_mul_ps (readsLeft, _mm_mul_ps (windows, _mm_set1_ps (weightLeft))));
    sums.right = _mm_add_ps (sums.right, _mm_mul_ps (readsRight, _mm_mul_ps (windows, _mm_set1_ps (weightRight))));
#else
    float windows[4];
    grainWindows (head, windows);
    int index[4], phase[4];
    grainReadPoints (plan, head, index, phase);
    for (int g = 0; g < 4; ++g)
    {
        const double position = head.grains[g].position;
        if (position >= 0.0 && position < plan.last)
            addReadAt (plan, index[g], plan.table + (phase[g] & (sincPhases - 1)) * sincTaps, windows[g] * weightLeft,
                       windows[g] * weightRight, sums);
    }
#endif
#if defined(__SSE2__)
    // The grains' steps two at a time; a looping grain past either end jumps back into the
    // loop (the end selects loopStart, the start loopEnd).
    const __m128d step = _mm_set1_pd (grainStep);
    for (int q = 0; q < 2; ++q)
    {
        auto& first = head.grains[2 * q];
        auto& second = head.grains[2 * q + 1];
        __m128d p = _mm_add_pd (_mm_set_pd (second.position, first.position), step);
        if (looping)
        {
            // Both masks are taken from p before either replacement, which matches the else-if of
            // the scalar branch. One-shot grains get no jump: they run off the sample and are then
            // dropped by the range test of the reads.
            const __m128d pastEnd = _mm_cmpge_pd (p, _mm_set1_pd (plan.last));
            const __m128d beforeStart = _mm_cmplt_pd (p, _mm_setzero_pd());
            p = _mm_or_pd (_mm_and_pd (pastEnd, _mm_set1_pd (plan.loopStart)), _mm_andnot_pd (pastEnd, p));
            p = _mm_or_pd (_mm_and_pd (beforeStart, _mm_set1_pd (plan.loopEnd)), _mm_andnot_pd (beforeStart, p));
        }
        _mm_storel_pd (&first.position, p);
        _mm_storeh_pd (&second.position, p);
    }
#else
    for (auto& grain : head.grains)
    {
        grain.position += grainStep;
        if (looping)
        {
            if (grain.position >= plan.last)
                grain.position = plan.loopStart;
            else if (grain.position < 0.0)
                grain.position = plan.loopEnd;
        }
    }
#endif
    // The head moves last and without pitchRatio, because the end gain above needs the position
    // that belongs to this output sample.
    advanceHead (head, plan.rate, plan.reverse, plan.loopMode, plan.start, plan.end, plan.loopStart, plan.loopEnd,
                 plan.length);
}

/** Pitch by speed for one head: one read (two inside a forward loop's crossfade), then the
    head's step at the pitched speed. */
inline void readBySpeed (const LayerReadPlan& plan, SamplePlayhead& head, double pitchRatio, float gainLeft,
                         float gainRight, ReadSums& sums) noexcept
{
    const double position = head.position;
    if (plan.loopMode == loopForward && !plan.reverse && plan.crossfade > 32.0 &&
        position >= plan.loopEnd - plan.crossfade && position <= plan.loopEnd)
    {
        // Equal-power crossfade from the loop's end into the material before its start, so
        // the wrap lands where the fade-in already plays.
        const double d = position - (plan.loopEnd - plan.crossfade);
        // With loopStart 1000, loopEnd 5000 and crossfade 400, position 4700 gives d = 100 and a =
        // 0.25, and the second read is at 700. At position 5000 it has reached 1000, where the
        // loop begins again. If loopStart is smaller than the crossfade, the second read waits at
        // sample 0 at first.
        const float a = (float) std::clamp (d / plan.crossfade, 0.0, 1.0);
        const float fadeOut = fadeOutCurve (a), fadeIn = fadeInCurve (a);
        addRead (plan, position, fadeOut * gainLeft, fadeOut * gainRight, sums);
        addRead (plan, std::clamp (plan.loopStart - plan.crossfade + d, 0.0, plan.last), fadeIn * gainLeft,
                 fadeIn * gainRight, sums);
    }
    else if (plan.loopMode == loopOneShot)
    {
        const float gain = oneShotEndGain (position, plan.reverse, plan.start, plan.end);
        addRead (plan, position, gain * gainLeft, gain * gainRight, sums);
    }
    else
        addRead (plan, position, gainLeft, gainRight, sums);

    // Here pitchRatio goes into the head's own step, so an octave up also passes through the
    // sample twice as fast, unlike in readGrains.
    advanceHead (head, plan.rate * pitchRatio, plan.reverse, plan.loopMode, plan.start, plan.end, plan.loopStart,
                 plan.loopEnd, plan.length);
}
} // namespace

//==============================================================================
bool SamplePlayhead::advance (double increment, bool reverse, int loopMode, double start, double end, double loopStart,
                              double loopEnd, int length) noexcept
{
    return advanceHead (*this, increment, reverse, loopMode, start, end, loopStart, loopEnd, length);
}

LayerReadPlan makeLayerReadPlan (const float* left, const float* right, int length, double sourceRate, double hostRate,
                                 int pitchMode, int loopMode, bool reverse, double start, double end, double loopStart,
                                 double loopEnd, double crossfade) noexcept
{
    LayerReadPlan plan;
    plan.table = getSincTable();
    plan.left = left;
    plan.right = right;
    plan.length = length;
    // Eight samples are the least that hold a full set of taps; with length 8 the only interior
    // position is 3. readHeads tests this flag before it reads, so a plan may be built from null
    // channels.
    plan.playable = length >= 8 && left != nullptr && right != nullptr;
    plan.last = (double) (length - 1);
    plan.sourceRate = sourceRate;
    plan.rate = sourceRate / std::max (hostRate, 8000.0);
    // A grain lasts 56 ms of output, 2688 samples at 48000 Hz, and at least 256 samples.
    // readGrains relies on that floor when it wraps a phase.
    plan.phaseStep = 1.0 / std::max (0.056 * hostRate, 256.0);
    // Reach of a grain restart: half the period of a 40 Hz tone either side of the head.
    plan.radius = (int) std::clamp (0.0125 * sourceRate, 48.0, 2400.0);
    plan.pitchMode = pitchMode;
    plan.loopMode = loopMode;
    plan.reverse = reverse;
    plan.start = start;
    plan.end = end;
    plan.loopStart = loopStart;
    plan.loopEnd = loopEnd;
    plan.crossfade = crossfade;
    plan.wide = wideReadsAvailable();
    return plan;
}

bool readHeads (const LayerReadPlan& plan, SamplePlayhead* heads, int count, double ratio, const double* detune,
                const float* gainsLeft, const float* gainsRight, float& outLeft, float& outRight) noexcept
{
    // The wide reader takes all heads at once and its answer is returned as it stands. The loop
    // below serves speed mode, unplayable plans and machines without wide reads.
    if (plan.wide && plan.playable && plan.pitchMode == pitchByGrains)
        return readGrainHeadsWide (plan, heads, count, ratio, detune, gainsLeft, gainsRight, outLeft, outRight);
    bool anyHead = false;
    ReadSums sums;
    for (int k = 0; k < count; ++k)
    {
        auto& head = heads[k];
        if (head.finished)
            continue;
        // Set before the playable test, so an unfinished head on an unplayable plan is neither
        // read nor moved and still makes the result true. False means that every head was already
        // finished on entry.
        anyHead = true;
        if (!plan.playable)
            continue;
        const double pitchRatio = std::clamp (ratio * detune[k], 1.0 / 16.0, 16.0);
        if (plan.pitchMode == pitchByGrains)
            readGrains (plan, head, pitchRatio, gainsLeft[k], gainsRight[k], sums);
        else
            readBySpeed (plan, head, pitchRatio, gainsLeft[k], gainsRight[k], sums);
    }
    // Added and not assigned, so several layers can gather in the same outputs; clearing them is
    // up to the caller.
    outLeft += sums.totalLeft();
    outRight += sums.totalRight();
    return anyHead;
}

void SamplePlayhead::render (const float* left, const float* right, int length, double sourceRate, double hostRate,
                             double pitchRatio, int pitchMode, int loopMode, bool reverse, double start, double end,
                             double loopStart, double loopEnd, double crossfade, float& outLeft,
                             float& outRight) noexcept
{
    // readHeads adds to its outputs, so they start from 0. The plan is built anew on each call,
    // that is, for each output sample.
    outLeft = outRight = 0.0f;
    const auto plan = makeLayerReadPlan (left, right, length, sourceRate, hostRate, pitchMode, loopMode, reverse, start,
                                         end, loopStart, loopEnd, crossfade);
    const double unity = 1.0;
    const float gain = 1.0f;
    readHeads (plan, this, 1, pitchRatio, &unity, &gain, &gain, outLeft, outRight);
}
} // namespace deze::sampler
