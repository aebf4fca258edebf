#pragma once

#include "suite/dsp/ReverbBlocks.h"

namespace deze
{
/** Reverb mode 1: a room with six early reflections per side and an eight-line
    feedback delay network mixed by a Hadamard matrix, each line slowly modulated and
    damped in its loop.

    prepare and reset run on the preparing thread; process runs per stereo frame on the
    audio thread and never allocates. */
class FdnTank
{
public:
    static constexpr int kLines = 8;

    FdnTank();

    void prepare (double sampleRate);
    void reset() noexcept;
    void process (float left, float right, float size, float damping, float& outLeft, float& outRight) noexcept;

    /** Reverberation time (seconds) the network is tuned to for a size in 0..1. */
    static float reverbTimeForSize (float size) noexcept;

    double sampleRate = 44100.0;
    DelayLine lineA, lineB, lineC, lineD;
    DelayLine network[kLines];
    AllpassLine allpasses[4];

    float lineDelay[kLines]{};
    float lineGain[kLines]{};
    float lineHighpass[kLines]{};
    float lineDamp[kLines]{};
    Phasor linePhasor[kLines];
    int allpassDelays[4]{};

    float kHp = 0.0f, kLineHp = 0.0f, modDepth = 0.0f, erScale = 0.0f, preDelay = 0.0f, dampK = 0.5f;
    float inputHighpass[2]{};
    std::uint32_t sampleCounter = 0;
    float sizeCache = -1.0f, dampingCache = -1.0f;
};
} // namespace deze
