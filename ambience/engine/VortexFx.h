#pragma once

#include "ambience/engine/EffectParams.h"
#include "ambience/engine/EffectUnitCommon.h"

#include <array>
#include <cstdint>
#include <vector>

namespace deze::ambience
{
/** State of a layer's vortex unit (modulated all-pass stages).

    A phaser of 4, 8 or 12 first-order all-pass stages swept around a centre frequency by a
    free or tempo-synced LFO (the right channel a quarter cycle ahead), with saturated feedback
    and a short tape-like flutter delay. Audio thread only; process and reset never allocate
    (the flutter lines are sized by prepare). */
struct VortexFx
{
    static constexpr int maxStages = 12;

    /** Sets the rate (at least 8000 Hz), sizes both flutter lines to max(1024, ceil(0.03 fs))
        samples and resets. Allocates: processor prepare or a stem render's set-up only. */
    void prepare (double newSampleRate);

    /** Phases 0, 0 and 0.25, envelope, stages, coefficients, feedback and countdown 0, flutter
        lines cleared. Audio thread or under the engine lock; allocation-free. */
    void reset();

    /** Processes one stereo sample in place; bpm drives the synced rate (30..300). Returns the
        right output sample (1e-4 while bypassed). Audio thread. */
    float process (float& left, float& right, const VortexParams& params, double bpm);

    /** process over `count` samples in place, left[j] and right[j] in order (the same samples
        as `count` calls of it), compiled for AVX2 where the processor has it. Audio thread. */
    void processBlock (float* left, float* right, int count, const VortexParams& params, double bpm) noexcept;

    /** The sample of process and processBlock, inlined into each. */
    float processSample (float& left, float& right, const VortexParams& params, double bpm);

    double sampleRate = 44100.0;
    double lfoPhase = 0.0;
    double flutterPhaseLeft = 0.0;
    double flutterPhaseRight = 0.25;
    float env = 0.0f;
    fxunit::OnePoleSet<1> smoothing; // envelope 4 ms
    fxunit::KnobDerived freeRateHz;  // the unsynced sweep rate, kept until the rate knob moves
    fxunit::KnobDerived centreHz;    // the sweep centre, kept until the centre knob moves
    /** Two floats: lane 0 belongs to the left chain, lane 1 to the right chain. */
    using Float2 = float __attribute__ ((vector_size (8)));
    std::array<Float2, maxStages> stageIn{}, stageOut{}; // previous input and output of each stage
    float coefLeft = 0.0f, coefRight = 0.0f;
    float lastLeft = 0.0f, lastRight = 0.0f;
    std::int32_t updateCountdown = 0;
    std::vector<float> flutterLineLeft, flutterLineRight;
    std::int32_t writeIndex = 0;
};

/** Beats per sweep of a synced vortex rate: 32, 16, 8, 4, 2, 1, 2/3 or 1/2. */
double vortexSyncBeats (float rate);
} // namespace deze::ambience
