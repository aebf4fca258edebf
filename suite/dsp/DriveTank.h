#pragma once

#include "suite/dsp/ReverbBlocks.h"

namespace deze
{
/** Reverb mode 2: a dark, saturated echo-reverb. Two cross-coupled feedback paths (a
    long line A and a short line B, each behind an allpass) pass through a soft
    saturator; a multi-tap read of line A forms the wet signal.

    prepare and reset run on the preparing thread; process runs per stereo frame on the
    audio thread and never allocates. */
class DriveTank
{
public:
    DriveTank();

    void prepare (double sampleRate);
    void reset() noexcept;
    void process (float left, float right, float size, float damping, float& outLeft, float& outRight) noexcept;

    /** The saturator of the feedback paths, sanitized. */
    static float saturate (float v) noexcept;

    double sampleRate = 44100.0;
    DelayLine lineA, lineB;
    AllpassLine allpassC, allpassD;
    float inputHighpass = 0.0f;
    LowpassBiquad inputTone, outputLeft, outputRight;
    float feedbackHighpass = 0.0f, feedbackLowpass = 0.0f;
    float vA = 0.0f, vB = 0.0f;
    float kIn = 0.0f, kFb = 0.0f, depthA = 0.0f, depthB = 0.0f;
    int apC = 2, apD = 2;
    Phasor phasors[2];
    std::uint32_t sampleCounter = 0;
    float toneHz = 4500.0f, feedbackK = 0.5f, feedback = 0.65f, baseDelay = 0.0f, shortDelay = 0.0f;
    float sizeCache = -1.0f, dampingCache = -1.0f;
};
} // namespace deze
