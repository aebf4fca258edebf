#include "sampler/engine/LayerReading.h"
#include "sampler/engine/LayerReadingParts.h"

#include <algorithm>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define DEZE_SAMPLER_WIDE_READS 1
#endif

namespace deze::sampler
{
#if DEZE_SAMPLER_WIDE_READS
namespace
{
/** The Hann windows of a head's four grains, with the very float steps of the portable
    reader's (so both paths weigh a grain alike): (1 - fastSine (phase + 1/4)) / 2. */
__attribute__ ((target ("avx2,fma"))) inline __m128 grainWindowsWide (__m256d phases) noexcept
{
    const __m128 v = _mm_add_ps (_mm256_cvtpd_ps (phases), _mm_set1_ps (0.25f));
    return reading_detail::grainWindowsOfShiftedPhases (v);
}

/** The four lanes of v into four doubles. */
__attribute__ ((target ("avx2,fma"))) inline void storeLanes (__m256d v, double* a, double* b, double* c,
                                                              double* d) noexcept
{
    const __m128d low = _mm256_castpd256_pd128 (v), high = _mm256_extractf128_pd (v, 1);
    _mm_storel_pd (a, low);
    _mm_storeh_pd (b, low);
    _mm_storel_pd (c, high);
    _mm_storeh_pd (d, high);
}

__attribute__ ((target ("avx2,fma"))) inline float horizontalSum (__m256 v) noexcept
{
    const __m128 quad = _mm_add_ps (_mm256_castps256_ps128 (v), _mm256_extractf128_ps (v, 1));
    const __m128 pairs = _mm_add_ps (quad, _mm_movehl_ps (quad, quad));
    return _mm_cvtss_f32 (_mm_add_ss (pairs, _mm_shuffle_ps (pairs, pairs, 1)));
}

/** One head's four grains read at their positions, weighted by their windows and added into
    the sums: tap-wise into the eight lanes (weighted by gain times the head's channel gains),
    or for a read that reaches past an edge of the sample into the edge sums. */
__attribute__ ((target ("avx2,fma"), always_inline)) inline void
readGrainsOfHead (const LayerReadPlan& plan, __m256d position, __m128 windows, float gain, float gainLeft,
                  float gainRight, __m256& sumLeft, __m256& sumRight, float& edgeLeft, float& edgeRight) noexcept
{
    const __m256d last = _mm256_set1_pd (plan.last), zero = _mm256_setzero_pd();
    const __m256d phases = _mm256_set1_pd ((double) sincPhases);
    const __m128i firstInterior = _mm_set1_epi32 (2), lastInterior = _mm_set1_epi32 (plan.length - 4);

    // Read points: positions clamped into the sample, integer part and table row.
    const __m256d clamped = _mm256_max_pd (_mm256_min_pd (position, last), zero);
    const __m128i index = _mm256_cvttpd_epi32 (clamped);
    const __m128i row =
        _mm_slli_epi32 (_mm_and_si128 (_mm256_cvttpd_epi32 (
                                           _mm256_mul_pd (_mm256_sub_pd (clamped, _mm256_cvtepi32_pd (index)), phases)),
                                       _mm_set1_epi32 (sincPhases - 1)),
                        3);
    // A grain sounds while its position lies inside the sample; its eight taps lie inside
    // the sample when 3 <= index <= length - 5.
    const int sounding = _mm256_movemask_pd (
        _mm256_and_pd (_mm256_cmp_pd (position, zero, _CMP_GE_OQ), _mm256_cmp_pd (position, last, _CMP_LT_OQ)));
    const int interior = _mm_movemask_ps (_mm_castsi128_ps (
        _mm_and_si128 (_mm_cmpgt_epi32 (index, firstInterior), _mm_cmplt_epi32 (index, lastInterior))));
    alignas (16) int indices[4], rows[4];
    alignas (16) float window[4];
    _mm_store_si128 ((__m128i*) indices, index);
    _mm_store_si128 ((__m128i*) rows, row);
    _mm_store_ps (window, windows);

    __m256 headLeft = _mm256_setzero_ps(), headRight = _mm256_setzero_ps();
    if ((sounding & interior) == 0xF)
    {
        for (int g = 0; g < 4; ++g)
        {
            const __m256 taps = _mm256_mul_ps (_mm256_loadu_ps (plan.table + rows[g]), _mm256_set1_ps (window[g]));
            headLeft = _mm256_fmadd_ps (taps, _mm256_loadu_ps (plan.left + (indices[g] - 3)), headLeft);
            headRight = _mm256_fmadd_ps (taps, _mm256_loadu_ps (plan.right + (indices[g] - 3)), headRight);
        }
    }
    else
    {
        for (int g = 0; g < 4; ++g)
        {
            if ((sounding & (1 << g)) == 0)
                continue;
            const float* table = plan.table + rows[g];
            if ((interior & (1 << g)) != 0)
            {
                const __m256 taps = _mm256_mul_ps (_mm256_loadu_ps (table), _mm256_set1_ps (window[g]));
                headLeft = _mm256_fmadd_ps (taps, _mm256_loadu_ps (plan.left + (indices[g] - 3)), headLeft);
                headRight = _mm256_fmadd_ps (taps, _mm256_loadu_ps (plan.right + (indices[g] - 3)), headRight);
            }
            else
            {
                float l = 0.0f, r = 0.0f;
                reading_detail::readNearEdge (plan, indices[g], table, l, r);
                edgeLeft += l * window[g] * gain * gainLeft;
                edgeRight += r * window[g] * gain * gainRight;
            }
        }
    }
    sumLeft = _mm256_fmadd_ps (headLeft, _mm256_set1_ps (gain * gainLeft), sumLeft);
    sumRight = _mm256_fmadd_ps (headRight, _mm256_set1_ps (gain * gainRight), sumRight);
}

/** The grains' next positions; a looping grain past either end jumps back into the loop (the
    end selects loopStart, the start loopEnd). */
__attribute__ ((target ("avx2,fma"), always_inline)) inline __m256d
stepGrains (const LayerReadPlan& plan, __m256d position, double grainStep) noexcept
{
    __m256d next = _mm256_add_pd (position, _mm256_set1_pd (grainStep));
    if (plan.loopMode != loopOneShot)
    {
        const __m256d pastEnd = _mm256_cmp_pd (next, _mm256_set1_pd (plan.last), _CMP_GE_OQ);
        const __m256d beforeStart = _mm256_cmp_pd (next, _mm256_setzero_pd(), _CMP_LT_OQ);
        next = _mm256_blendv_pd (_mm256_blendv_pd (next, _mm256_set1_pd (plan.loopStart), pastEnd),
                                 _mm256_set1_pd (plan.loopEnd), beforeStart);
    }
    return next;
}
/** Moves each grain's phase on by one step, restarting those that reach the end of their
    window (in grain order: a restart reads the other grains' places), and answers the phases. */
__attribute__ ((target ("avx2,fma"), always_inline)) inline __m256d
advanceGrainsOneByOne (const LayerReadPlan& plan, SamplePlayhead& head, double grainStep) noexcept
{
    auto& grains = head.grains;
    for (int g = 0; g < 4; ++g)
    {
        grains[g].phase += plan.phaseStep;
        if (grains[g].phase >= 1.0)
        {
            grains[g].phase -= 1.0;
            restartGrain (plan, head, g, grainStep);
        }
    }
    return _mm256_set_pd (grains[3].phase, grains[2].phase, grains[1].phase, grains[0].phase);
}
} // namespace

namespace
{
/** Asked once while the module loads, so the audio thread never meets a first-use guard. */
bool askAvx2Fma() noexcept
{
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma");
}

const bool hasAvx2Fma = askAvx2Fma();
} // namespace

bool wideReadsAvailable() noexcept
{
    return hasAvx2Fma;
}

/** Grain mode, AVX2 with FMA: each grain's eight taps are one vector, weighted by its window
    and accumulated tap-wise over the head's four grains, then over every head with the head's
    gains; one horizontal sum per channel ends the call. The four grains' read points, windows
    and steps are worked out in four double lanes. Positions, phases and restarts are the
    portable reader's, step for step, so both read the same points. */
__attribute__ ((target ("avx2,fma"))) bool readGrainHeadsWide (const LayerReadPlan& plan, SamplePlayhead* heads,
                                                               int count, double ratio, const double* detune,
                                                               const float* gainsLeft, const float* gainsRight,
                                                               float& outLeft, float& outRight) noexcept
{
    const __m256d phaseStep = _mm256_set1_pd (plan.phaseStep), one = _mm256_set1_pd (1.0);
    __m256d windowPhase = _mm256_set1_pd (-1.0);
    __m128 windows = _mm_setzero_ps();
    const bool looping = plan.loopMode != loopOneShot;
    const double direction = plan.reverse ? -1.0 : 1.0;

    __m256 sumLeft = _mm256_setzero_ps(), sumRight = _mm256_setzero_ps();
    float edgeLeft = 0.0f, edgeRight = 0.0f;
    bool anyHead = false;
    for (int k = 0; k < count; ++k)
    {
        auto& head = heads[k];
        if (head.finished)
            continue;
        anyHead = true;
        const double pitchRatio = std::clamp (ratio * detune[k], 1.0 / 16.0, 16.0);
        const double grainStep = plan.rate * pitchRatio * direction;
        auto& grains = head.grains;
        // The four windows move on together; a wrap (rare) restarts its grain in grain order,
        // as the portable reader does.
        __m256d phase = _mm256_add_pd (
            _mm256_set_pd (grains[3].phase, grains[2].phase, grains[1].phase, grains[0].phase), phaseStep);
        if (_mm256_movemask_pd (_mm256_cmp_pd (phase, one, _CMP_GE_OQ)) == 0)
            storeLanes (phase, &grains[0].phase, &grains[1].phase, &grains[2].phase, &grains[3].phase);
        else
            phase = advanceGrainsOneByOne (plan, head, grainStep);
        // A voice's unison heads start their grains together, so their windows are usually
        // the previous head's: worked out again only when the phases differ.
        if (_mm256_movemask_pd (_mm256_cmp_pd (phase, windowPhase, _CMP_EQ_OQ)) != 0xF)
        {
            windowPhase = phase;
            windows = grainWindowsWide (phase);
        }

        float gain = 0.5f;
        if (!looping)
            gain *= reading_detail::oneShotEndGain (head.position, plan.reverse, plan.start, plan.end);

        const __m256d position =
            _mm256_set_pd (grains[3].position, grains[2].position, grains[1].position, grains[0].position);
        readGrainsOfHead (plan, position, windows, gain, gainsLeft[k], gainsRight[k], sumLeft, sumRight, edgeLeft,
                          edgeRight);
        storeLanes (stepGrains (plan, position, grainStep), &grains[0].position, &grains[1].position,
                    &grains[2].position, &grains[3].position);

        reading_detail::advanceHead (head, plan.rate, plan.reverse, plan.loopMode, plan.start, plan.end, plan.loopStart,
                                     plan.loopEnd, plan.length);
    }
    outLeft += horizontalSum (sumLeft) + edgeLeft;
    outRight += horizontalSum (sumRight) + edgeRight;
    return anyHead;
}

/** The run: head by head, each head's grain phases and positions held in four double lanes
    through the run and written back at its end (and around a restart, which reads them). Each
    sample keeps its own eight-lane sums and edge sums, which the heads add into in the same
    order as readGrainHeadsWide; its windows are worked out once and reused by every head whose
    phases are the same. */
__attribute__ ((target ("avx2,fma"))) void readGrainRunWide (const LayerReadPlan& plan, SamplePlayhead* heads,
                                                             int count, const double* ratios, const HeadStep* steps,
                                                             int length, const double* detune, const float* gainsLeft,
                                                             const float* gainsRight, float* outLeft,
                                                             float* outRight) noexcept
{
    length = std::clamp (length, 0, maxGrainRun);
    const __m256d phaseStep = _mm256_set1_pd (plan.phaseStep), one = _mm256_set1_pd (1.0);
    const bool looping = plan.loopMode != loopOneShot;
    const double direction = plan.reverse ? -1.0 : 1.0;

    __m256 sumLeft[maxGrainRun], sumRight[maxGrainRun];
    float edgeLeft[maxGrainRun], edgeRight[maxGrainRun];
    __m256d windowPhase[maxGrainRun];
    __m128 windows[maxGrainRun];
    for (int i = 0; i < length; ++i)
    {
        sumLeft[i] = sumRight[i] = _mm256_setzero_ps();
        edgeLeft[i] = edgeRight[i] = 0.0f;
        windowPhase[i] = _mm256_set1_pd (-1.0);
        windows[i] = _mm_setzero_ps();
    }

    for (int k = 0; k < count; ++k)
    {
        auto& head = heads[k];
        auto& grains = head.grains;
        __m256d phase = _mm256_set_pd (grains[3].phase, grains[2].phase, grains[1].phase, grains[0].phase);
        __m256d position =
            _mm256_set_pd (grains[3].position, grains[2].position, grains[1].position, grains[0].position);
        for (int i = 0; i < length; ++i)
        {
            if (steps[i] == HeadStep::rest || head.finished)
                continue;
            if (steps[i] == HeadStep::advance)
            {
                reading_detail::advanceHead (head, plan.rate, plan.reverse, plan.loopMode, plan.start, plan.end,
                                             plan.loopStart, plan.loopEnd, plan.length);
                continue;
            }
            const double pitchRatio = std::clamp (ratios[i] * detune[k], 1.0 / 16.0, 16.0);
            const double grainStep = plan.rate * pitchRatio * direction;
            const __m256d nextPhase = _mm256_add_pd (phase, phaseStep);
            if (_mm256_movemask_pd (_mm256_cmp_pd (nextPhase, one, _CMP_GE_OQ)) == 0)
                phase = nextPhase;
            else
            {
                // A restart reads the other grains' places: they go back to the record first.
                storeLanes (phase, &grains[0].phase, &grains[1].phase, &grains[2].phase, &grains[3].phase);
                storeLanes (position, &grains[0].position, &grains[1].position, &grains[2].position,
                            &grains[3].position);
                phase = advanceGrainsOneByOne (plan, head, grainStep);
                position =
                    _mm256_set_pd (grains[3].position, grains[2].position, grains[1].position, grains[0].position);
            }
            if (_mm256_movemask_pd (_mm256_cmp_pd (phase, windowPhase[i], _CMP_EQ_OQ)) != 0xF)
            {
                windowPhase[i] = phase;
                windows[i] = grainWindowsWide (phase);
            }

            float gain = 0.5f;
            if (!looping)
                gain *= reading_detail::oneShotEndGain (head.position, plan.reverse, plan.start, plan.end);
            readGrainsOfHead (plan, position, windows[i], gain, gainsLeft[k], gainsRight[k], sumLeft[i], sumRight[i],
                              edgeLeft[i], edgeRight[i]);
            position = stepGrains (plan, position, grainStep);
            reading_detail::advanceHead (head, plan.rate, plan.reverse, plan.loopMode, plan.start, plan.end,
                                         plan.loopStart, plan.loopEnd, plan.length);
        }
        storeLanes (phase, &grains[0].phase, &grains[1].phase, &grains[2].phase, &grains[3].phase);
        storeLanes (position, &grains[0].position, &grains[1].position, &grains[2].position, &grains[3].position);
    }

    for (int i = 0; i < length; ++i)
        if (steps[i] == HeadStep::read)
        {
            outLeft[i] = horizontalSum (sumLeft[i]) + edgeLeft[i];
            outRight[i] = horizontalSum (sumRight[i]) + edgeRight[i];
        }
}
#else
bool wideReadsAvailable() noexcept
{
    return false;
}

bool readGrainHeadsWide (const LayerReadPlan&, SamplePlayhead*, int, double, const double*, const float*, const float*,
                         float&, float&) noexcept
{
    return false;
}

void readGrainRunWide (const LayerReadPlan&, SamplePlayhead*, int, const double*, const HeadStep*, int, const double*,
                       const float*, const float*, float*, float*) noexcept
{
}
#endif
} // namespace deze::sampler
