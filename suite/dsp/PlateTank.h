#pragma once

#include "suite/dsp/ReverbBlocks.h"

namespace deze
{
/** Reverb mode 0: a plate built on Dattorro's figure-of-eight tank. The published tank
    lengths are samples at 29761 Hz and are scaled to the processing rate.

    prepare and reset run on the preparing thread; process runs per stereo frame on the
    audio thread and never allocates. */
class PlateTank
{
public:
    PlateTank();

    /** Sizes every line for the rate (clamped to 16000..192000 Hz), then resets. */
    void prepare (double sampleRate);

    /** Clears all audio state; the next frame recomputes every control-derived value. */
    void reset() noexcept;

    /** One wet frame; size and damping in 0..1. */
    void process (float left, float right, float size, float damping, float& outLeft, float& outRight) noexcept;

    /** The scaled length of a published tank length at the prepared rate. */
    int scaledLength (int publishedLength) const noexcept;

    struct Half
    {
        AllpassLine modulatedAllpass;
        DelayLine delay1;
        AllpassLine decayDiffuser;
        DelayLine delay2;
    };

    double sampleRate = 44100.0;
    DelayLine preDelayLine;
    AllpassLine inputDiffusers[4];
    Half halves[2]; // 0 = left, 1 = right

    int inputDiffuserDelays[4]{};
    int delay1Lengths[2]{};
    int decayDiffuserLengths[2]{};
    int delay2Lengths[2]{};
    float modulatedCentres[2]{};
    float modDepth = 0.0f;
    int leftTaps[7]{};
    int rightTaps[7]{};

    float kLow = 0.0f, kBandwidth = 0.0f, kDc = 0.0f;
    float decay = 0.65f, decayDiffusion = 0.5f, preDelay = 0.0f, dampK = 0.5f;
    float lowTrack = 0.0f, band = 0.0f;
    float dampState[2]{}, dcState[2]{}, tankOut[2]{};
    Phasor phasors[2];
    std::uint32_t sampleCounter = 0;
    float sizeCache = -1.0f, dampingCache = -1.0f;
};
} // namespace deze
