#pragma once

#include "ambience/engine/AmbienceDsp.h"
#include "ambience/engine/EffectParams.h"
#include "ambience/engine/EffectUnitCommon.h"

#include <array>
#include <cstdint>

namespace deze::ambience
{
/** State of a layer's corrode unit (drive and noise).

    A drive with four curves (tanh, fold, asymmetric, rectify) under slow chaotic modulation,
    an 18 Hz DC blocker, hiss, crackle or dust noise whose level follows the input (silence in
    gives no noise), a tone low-pass and an output gain. Audio thread only; process and reset
    never allocate. */
struct CorrodeFx
{
    /** Sets the rate (at least 8000 Hz) and the 18 Hz DC blocker, and returns the unit to its
        initial state with the generator seeded for the layer index. Called by the processor's
        prepare and the stem render's set-up. */
    void prepare (double newSampleRate, int layerIndex);

    /** Returns every running value to its initial state (the rate and DC coefficient stay)
        and reseeds the generator with 3230148053 + 6133 x layerIndex (modulo 2^32). Audio
        thread or under the engine lock. */
    void reset (int layerIndex);

    /** Processes one stereo sample in place. Returns the right output sample (1e-4 while
        bypassed). Audio thread. */
    float process (float& left, float& right, const CorrodeParams& params);

    /** process over `count` samples in place, left[j] and right[j] in order (the same samples
        as `count` calls of it), compiled for AVX2 where the processor has it. Audio thread. */
    void processBlock (float* left, float* right, int count, const CorrodeParams& params) noexcept;

    /** The sample of process and processBlock, inlined into each. */
    float processSample (float& left, float& right, const CorrodeParams& params);

    double sampleRate = 44100.0;
    float env = 0.0f;
    fxunit::OnePoleSet<3> smoothing; // envelope 4 ms, input level up 5 ms and down 180 ms
    float inputPower = 0.0f;
    double slowPhase = 0.0;
    double fastPhase = 0.37;
    float walkLeft = 0.0f, walkRight = 0.0f;
    TanhAdaaState saturatorLeft, saturatorRight;
    float dcInLeft = 0.0f, dcOutLeft = 0.0f, dcInRight = 0.0f, dcOutRight = 0.0f;
    float dcCoef = 0.997f;
    /** Noise colouring states: hiss uses 0..5 (three per channel); crackle its rumble (6, 7)
        and clicks (8, 9); dust its bursts (6, 7) and their slow followers (8, 9). */
    std::array<float, 10> noiseState{};
    SvfCoefficients tone;
    std::int32_t updateCountdown = 0;
    XorShift32 rng;
};
} // namespace deze::ambience
