#include "ambience/engine/VortexFx.h"

#include "ambience/engine/AmbienceDspPairs.h"
#include "ambience/engine/EffectUnitCommon.h"

#include <emmintrin.h>
#include <limits>

namespace deze::ambience
{
using namespace fxunit;

double vortexSyncBeats (float rate)
{
    static constexpr double beats[8]{32.0, 16.0, 8.0, 4.0, 2.0, 1.0, 2.0 / 3.0, 0.5};
    return beats[divisionIndex (rate)];
}

void VortexFx::prepare (double newSampleRate)
{
    sampleRate = std::max (newSampleRate, 8000.0);
    const auto length = (size_t) std::max (1024.0, std::ceil (0.03 * sampleRate));
    flutterLineLeft.assign (length, 0.0f);
    flutterLineRight.assign (length, 0.0f);
    reset();
}

void VortexFx::reset()
{
    lfoPhase = 0.0;
    flutterPhaseLeft = 0.0;
    flutterPhaseRight = 0.25;
    env = 0.0f;
    stageIn.fill (Float2{});
    stageOut.fill (Float2{});
    coefLeft = coefRight = 0.0f;
    lastLeft = lastRight = 0.0f;
    updateCountdown = 0;
    std::fill (flutterLineLeft.begin(), flutterLineLeft.end(), 0.0f);
    std::fill (flutterLineRight.begin(), flutterLineRight.end(), 0.0f);
    writeIndex = 0;
}

forcedinline float VortexFx::processSample (float& left, float& right, const VortexParams& params, double bpm)
{
    const double fs = sampleRate;
    if (!advanceEnvelope (env, params.enabled, smoothing.at (fs, {0.004})[0]))
        return bypassedOutput;

    const float rate = params.rate;
    const double hz =
        params.sync ? clampBpm (bpm) / 60.0 / vortexSyncBeats (rate)
                    : freeRateHz.get (rate, [] (float knob)
                                      { return 0.05 * std::pow (120.0, (double) std::clamp (knob, 0.0f, 1.0f)); });
    lfoPhase = wrap (lfoPhase + std::clamp (hz, 0.005, 16.0) / fs);

    if (updateCountdown < 1)
    {
        updateCountdown = 8;
        const double centre = centreHz.get (
            params.center, [] (float knob) { return 120.0 * std::pow (40.0, (double) std::clamp (knob, 0.0f, 1.0f)); });
        const double span = 2.35 * std::clamp ((float) params.depth, 0.0f, 1.0f);
        const auto coefficientAt = [&] (double sweepPhase)
        {
            const double f = std::clamp (centre * std::pow (2.0, span * sinTwoPi (sweepPhase)), 32.0, 0.42 * fs);
            const double t = std::tan (pi * f / fs);
            return (float) ((t - 1.0) / (t + 1.0));
        };
        coefLeft = coefficientAt (lfoPhase);
        coefRight = coefficientAt (lfoPhase + 0.25);
    }
    --updateCountdown;

    const float feedback = std::clamp ((float) params.feedback, -0.88f, 0.88f);
    const int stageParam = params.stages;
    const size_t stageCount = stageParam <= 0 ? 4 : (stageParam == 1 ? 8 : 12);
    // Both chains side by side in the low two lanes of SSE2 registers (the compiler's own
    // two-float vectors took the flush mask apart into scalar moves). Each stage's output is
    // coef x + (in - coef out): the bracket comes from the stage's state alone, so a sample's
    // path through the stages, which the next sample waits for through the feedback, is one
    // multiply and one add a stage. A stage passes its output on as it is and stores it
    // flushed as flushState does (a NaN fails both comparisons and becomes 0); what leaves the
    // last stage is its flushed output, so nothing tiny or not finite reaches the feedback.
    const auto loadPair = [] (const Float2& pair)
    { return _mm_castsi128_ps (_mm_loadl_epi64 (reinterpret_cast<const __m128i*> (&pair))); };
    const auto storePair = [] (Float2& pair, __m128 value)
    { _mm_storel_epi64 (reinterpret_cast<__m128i*> (&pair), _mm_castps_si128 (value)); };
    const __m128 coefficient = _mm_setr_ps (coefLeft, coefRight, 0.0f, 0.0f);
    const __m128 tiny = _mm_set1_ps ((float) stateFlushThreshold);
    const __m128 largest = _mm_set1_ps (std::numeric_limits<float>::max());
    const __m128 magnitudeBits = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
    const auto flushed = [&] (__m128 y)
    {
        const __m128 magnitude = _mm_and_ps (y, magnitudeBits);
        return _mm_and_ps (y, _mm_and_ps (_mm_cmpge_ps (magnitude, tiny), _mm_cmple_ps (magnitude, largest)));
    };
    float bentLeft = 1.15f * lastLeft, bentRight = 1.15f * lastRight;
    floatTanhPair (bentLeft, bentRight);
    __m128 x = _mm_setr_ps (left + bentLeft * feedback, right + bentRight * feedback, 0.0f, 0.0f);
    __m128 stored = x; // what the stage's input state keeps: the first stage's input as it is
    for (size_t s = 0; s < stageCount; ++s)
    {
        const __m128 fromState = _mm_sub_ps (loadPair (stageIn[s]), _mm_mul_ps (coefficient, loadPair (stageOut[s])));
        x = _mm_add_ps (_mm_mul_ps (coefficient, x), fromState);
        const __m128 kept = flushed (x);
        storePair (stageIn[s], stored);
        storePair (stageOut[s], kept);
        stored = kept;
    }
    x = stored;
    alignas (16) float lanes[4];
    _mm_store_ps (lanes, x);
    lastLeft = lanes[0];
    lastRight = lanes[1];

    float wetLeft = 0.5f * (lastLeft + left);
    float wetRight = 0.5f * (lastRight + right);

    const float flutter = std::clamp ((float) params.flutter, 0.0f, 1.0f);
    const int length = (int) flutterLineLeft.size();
    if (length > 0)
    {
        flutterLineLeft[(size_t) writeIndex] = wetLeft;
        flutterLineRight[(size_t) writeIndex] = wetRight;
        if (flutter > 0.002f)
        {
            const double speed = 4.5 + 4.5 * flutter;
            flutterPhaseLeft = wrap (flutterPhaseLeft + speed / fs);
            flutterPhaseRight = wrap (flutterPhaseRight + 1.07 * speed / fs);
            const double msToSamples = 0.001 * fs;
            const float readLeft = readCatmullRomCircular (
                flutterLineLeft, writeIndex, (8.0 + 5.8 * flutter * sinTwoPi (flutterPhaseLeft)) * msToSamples);
            const float readRight = readCatmullRomCircular (
                flutterLineRight, writeIndex, (8.0 + 5.8 * flutter * sinTwoPi (flutterPhaseRight)) * msToSamples);
            const float amount = std::clamp (flutter / 0.06f, 0.0f, 1.0f);
            wetLeft += (readLeft - wetLeft) * amount;
            wetRight += (readRight - wetRight) * amount;
        }
        if (++writeIndex >= length)
            writeIndex = 0;
    }

    left = mixWet (left, wetLeft, params.mix, env);
    right = mixWet (right, wetRight, params.mix, env);
    return right;
}
float VortexFx::process (float& left, float& right, const VortexParams& params, double bpm)
{
    return runOne ([&]() __attribute__ ((always_inline)) { return processSample (left, right, params, bpm); });
}

void VortexFx::processBlock (float* left, float* right, int count, const VortexParams& params, double bpm) noexcept
{
    runBlock (
        count, [&](int j) __attribute__ ((always_inline)) { processSample (left[j], right[j], params, bpm); });
}
} // namespace deze::ambience
