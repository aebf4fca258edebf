#pragma once

#include "ambience/engine/AmbienceDsp.h"
#include "ambience/engine/EffectParams.h"
#include "ambience/engine/EffectUnitCommon.h"

#include <array>
#include <cstdint>
#include <vector>

namespace deze::ambience
{
/** For each channel, two chains of six second-order all-pass sections whose outputs stay
    about 90 degrees apart over the audio band: the in-phase and quadrature parts of an
    analytic signal. */
struct HilbertStereo
{
    /** Four doubles: the left channel's in-phase and quadrature chains, then the right's. */
    using Double4 = double __attribute__ ((vector_size (32)));

    /** One section of all four chains, run side by side. */
    struct Section
    {
        Double4 in1{}, in2{}, out1{}, out2{};
    };

    /** Runs one stereo input sample through the chains. The in-phase parts are the first
        chains' outputs, the quadrature parts the second chains' outputs of the previous
        sample. Audio thread; inlined, so that an AVX caller runs the four lanes in one
        register. */
    void process (double left, double right, double& inPhaseLeft, double& quadratureLeft, double& inPhaseRight,
                  double& quadratureRight) noexcept;

    /** Clears every section. */
    void reset() noexcept;

    std::array<Section, 6> sections{};
    double previousQuadratureLeft = 0.0, previousQuadratureRight = 0.0;
};

/** State of a layer's gravity unit (frequency shifter).

    A single-sideband shifter (up to +-250 Hz, the channels spread apart or mirrored, with an
    optional second sideband at twice the shift), an 18 ms shifted feedback loop and a
    sub-octave square that follows the input's fundamental one or two octaves down. Audio
    thread only; process and reset never allocate (the feedback lines are sized by prepare). */
struct GravityFx
{
    /** Sets the rate (at least 8000 Hz), sizes both feedback lines to
        max(2048, ceil(0.03 fs)) samples and resets. Allocates: processor prepare or a stem
        render's set-up only. */
    void prepare (double newSampleRate);

    /** Clears the all-pass pairs, phases, lines, filters, sub-octave tracker and envelope.
        Audio thread or under the engine lock; allocation-free. */
    void reset();

    /** Processes one stereo sample in place. Returns the right output sample (1e-4 while
        bypassed). Audio thread. */
    float process (float& left, float& right, const GravityParams& params);

    /** process over `count` samples in place, left[j] and right[j] in order (the same samples
        as `count` calls of it), compiled for AVX2 where the processor has it. Audio thread. */
    void processBlock (float* left, float* right, int count, const GravityParams& params) noexcept;

    /** Longest stretch of samples startStretch takes. */
    static constexpr int maxStretch = 256;

    /** First part of the next `count` samples (at most maxStretch, and fewer than the
        feedback delay): each one's enable envelope and whether it is active, and the feedback
        it adds to its input. Inlined into process and processBlock. */
    void startStretch (int count, const GravityParams& params);

    /** The rest of sample j of the stretch in place. Returns the right output sample
        (bypassedOutput while bypassed). Inlined into process and processBlock. */
    float finishSample (int j, float& left, float& right, const GravityParams& params);

    double sampleRate = 44100.0;
    HilbertStereo hilbert;
    double shiftPhaseLeft = 0.0, shiftPhaseRight = 0.0, doublePhaseLeft = 0.0, doublePhaseRight = 0.0;
    std::vector<float> feedbackLineLeft, feedbackLineRight;
    std::int32_t writeIndex = 0;
    SvfCoefficients feedbackHighPass, subInputLowPass, subOutputLowPass;
    float subEnvelope = 0.0f;
    bool subHigh = false;
    float octaveOne = 1.0f, octaveTwo = 1.0f;
    SvfCoefficients tone;
    std::int32_t updateCountdown = 0;
    float env = 0.0f;
    fxunit::OnePoleSet<3> smoothing; // envelope 4 ms, sub follower up 10 ms and down 80 ms
    std::array<float, maxStretch> stretchFeedbackLeft{}, stretchFeedbackRight{}, stretchEnv{};
    std::array<bool, maxStretch> stretchActive{};
};
} // namespace deze::ambience
