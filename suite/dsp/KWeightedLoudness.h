#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <functional>

namespace deze
{
/** Biquad coefficients (b0, b1, b2, a0 = 1, a1, a2) of the K-weighting at one sample rate. */
struct KWeightingCoefficients
{
    double shelfB[3]{};
    double shelfA[3]{};
    double highpassB[3]{};
    double highpassA[3]{};
};

/** The shelf and high-pass stages of the K-weighting by the bilinear transform; a rate below
    8000 is taken as 44100. */
KWeightingCoefficients kWeightingCoefficients (double sampleRate) noexcept;

/** Loudness in LUFS of a decoded sound (first two channels), K-weighted. Instead of block
    gating, only samples whose weighted square exceeds 1e-7 count, over at least 80 ms. A
    one-channel sound counts twice. -70 for silence or an empty buffer. `stopped`, when given,
    is asked every 65536 samples: once it answers true the pass ends and the result means
    nothing (a load that has been superseded). Called on a loading thread; allocates nothing
    but is not for the audio thread (one pass over the sound). */
float measureLoudnessBs1770 (const juce::AudioBuffer<float>& buffer, double sampleRate,
                             const std::function<bool()>& stopped = {}) noexcept;
} // namespace deze
