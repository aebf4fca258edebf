#pragma once

#include "ambience/engine/AmbienceDsp.h"
#include "ambience/engine/EffectParams.h"
#include "ambience/engine/EffectUnitCommon.h"

#include <array>
#include <cstdint>
#include <limits>
#include <vector>

namespace deze::ambience
{
/** State of a layer's void unit (diffuse delay).

    A stereo delay of up to 2.1 s (free or tempo-synced, ping-pong or parallel) with drifting
    read heads, four all-pass diffusers per channel, a darkening feedback path and a freeze
    that holds the loop at a steady level and lets no new input in. Mixed with equal power.
    A disabled unit keeps running until its tail has died away. Audio thread only; process
    and reset never allocate (the lines are sized by prepare). */
struct VoidFx
{
    struct Diffuser
    {
        std::vector<float> line;
        std::int32_t index = 0;
    };

    /** Sets the rate (at least 8000 Hz), sizes both lines to max(4096, ceil(2.25 fs))
        samples and the diffusers to their lengths scaled from 48 kHz, sets the delay to
        0.35 s and resets. Allocates: processor prepare or a stem render's set-up only. */
    void prepare (double newSampleRate);

    /** Clears lines, diffusers, filters and followers; fast drift phase 0.31, input gain 1,
        freeze target 0.18, not frozen. Audio thread or under the engine lock;
        allocation-free. */
    void reset();

    /** Processes one stereo sample in place; bpm drives the synced time (30..300). Audio
        thread. */
    void process (float& left, float& right, const VoidParams& params, double bpm);

    /** process over `count` samples in place, left[j] and right[j] in order (the same samples
        as `count` calls of it), compiled for AVX2 where the processor has it. Audio thread. */
    void processBlock (float* left, float* right, int count, const VoidParams& params, double bpm) noexcept;

    /** Longest stretch of samples startStretch takes: the heads read at least 32 samples
        back, so a stretch this long reads only samples written before it. */
    static constexpr int maxStretch = 29;

    /** What a sample of a stretch needs of the input-free part of the unit. */
    struct StretchSample
    {
        bool active = false;                     // false while the unit rests (the sample is left untouched)
        bool pingPong = false;                   // the write's form
        float in = 0.0f;                         // input gain times envelope
        float feedLeft = 0.0f, feedRight = 0.0f; // what the loop adds to each line's write
        float wetLeft = 0.0f, wetRight = 0.0f;   // the wet output, bent under the ceiling
        float dryGain = 1.0f, wetGain = 0.0f;    // equal-power mix
    };

    /** Everything of the next `count` samples (at most maxStretch) that does not depend on
        their input: envelope, freeze, heads, diffusion, the loop's filters and saturator,
        the wet output and the mix gains. Inlined into process and processBlock. */
    void startStretch (int count, const VoidParams& params, double bpm);

    /** One sample of startStretch; `index` is where the sample will be written. */
    bool startSample (StretchSample& out, std::int32_t& index, const VoidParams& params, double bpm);

    /** The rest of a sample in place: the lines' writes and the mix. Inlined likewise. */
    void finishSample (const StretchSample& sample, float& left, float& right);

    double sampleRate = 44100.0;
    std::vector<float> lineLeft, lineRight;
    std::int32_t writeIndex = 0;
    double delaySamples = 0.0;
    double slowPhase = 0.0;
    double fastPhase = 0.31;
    std::array<Diffuser, 4> diffusersLeft, diffusersRight;
    SvfCoefficients darkLowPass, feedbackHighPass, frozenLowPass;
    std::int32_t updateCountdown = 0;
    float inputGain = 1.0f;
    float env = 0.0f;
    fxunit::OnePoleSet<3> smoothing; // envelope 6 ms, input gain 10 ms, output level 60 ms
    float outputPower = 0.0f;
    float freezeTarget = 0.18f;
    float tailPower = 0.0f;
    bool freezeMeter = false;
    bool frozen = false;
    float frozenMakeup = 1.0f; // slow make-up gain of the held loop (1 at each freeze)
    float frozenPower = 0.0f;  // power heard while held, averaged over about a pass of the loop

    // Values derived from slowly moving inputs, computed again only when their inputs change.
    double delayFollowRate = 0.0, delayFollowCoef = 0.0; // 35 ms follower of the delay time
    float delayTimeKnob = std::numeric_limits<float>::quiet_NaN();
    bool delaySync = false;
    double delayBpm = 0.0, delayMs = 0.0; // voidDelayMs of the knob, sync and tempo above
    double mixAngle = std::numeric_limits<double>::quiet_NaN(), mixCosine = 1.0, mixSine = 0.0;
    std::array<StretchSample, maxStretch> stretch{};
};

/** Delay time in milliseconds the void unit aims for: synced, one of eight beat lengths at
    the tempo limited to 20..2100 ms; free, 40..2000 ms. */
double voidDelayMs (float time, bool sync, double bpm);
} // namespace deze::ambience
