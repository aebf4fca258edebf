#pragma once

#include "ambience/engine/AmbienceDsp.h"
#include "ambience/engine/EffectParams.h"
#include "ambience/engine/EffectUnitCommon.h"

#include <cstdint>

namespace deze::ambience
{
/** State of a layer's fracture unit (rhythmic gate).

    A free or tempo-synced gate (square, smooth, ramp or held-random shape, the right channel
    offset by the spread), a sample-and-hold and bit-depth crusher, and a tone low-pass. Audio
    thread only; process and reset never allocate. */
struct FractureFx
{
    /** Sets the rate (at least 8000 Hz) and returns the unit to its initial state with the
        generator seeded for the layer index. Called by the processor's prepare and the stem
        render's set-up, under the engine lock or on the render's thread. */
    void prepare (double newSampleRate, int layerIndex);

    /** Returns every running value to its initial state and reseeds the generator with
        4172055431 + 4999 x layerIndex (modulo 2^32). Audio thread or under the engine lock. */
    void reset (int layerIndex);

    /** Processes one stereo sample in place; bpm drives the synced rate (30..300). Returns
        the right output sample (1e-4 while bypassed). Audio thread. */
    float process (float& left, float& right, const FractureParams& params, double bpm);

    /** process over `count` samples in place, left[j] and right[j] in order (the same samples
        as `count` calls of it), compiled for AVX2 where the processor has it. Audio thread. */
    void processBlock (float* left, float* right, int count, const FractureParams& params, double bpm) noexcept;

    /** The sample of process and processBlock, inlined into each. */
    float processSample (float& left, float& right, const FractureParams& params, double bpm);

    double sampleRate = 44100.0;
    double phase = 0.0;
    double prevPhaseLeft = 0.0;
    double prevPhaseRight = 0.0;
    float randomLeft = 1.0f, randomRight = 1.0f;
    float gateLeft = 1.0f, gateRight = 1.0f;
    float env = 0.0f;
    fxunit::OnePoleSet<2> smoothing; // envelope 4 ms, gate 1.8 ms
    // Free rate in Hz, the crush hold's phase step (at sampleRate, which only changes through a
    // reset) and its number of levels, each kept until its knob moves.
    fxunit::KnobDerived freeRateHz, crushStep, crushSteps;
    std::int32_t meterCounter = 0;
    double crushPhase = 0.0;
    float holdNewLeft = 0.0f, holdNewRight = 0.0f, holdOldLeft = 0.0f, holdOldRight = 0.0f;
    float holdBlend = 1.0f;
    SvfCoefficients tone;
    std::int32_t updateCountdown = 0;
    XorShift32 rng;
    // The gate levels shown on the page, refreshed every 32 samples; the engine snapshot
    // reads them on the message thread without a lock.
    AtomicSetting<float> gateMeterLeft{1.0f}, gateMeterRight{1.0f};
};

/** Beats per gate cycle of a synced fracture rate: 8, 4, 2, 1, 1/2, 1/3, 1/4 or 1/8. */
double fractureSyncBeats (float rate);
} // namespace deze::ambience
