#pragma once

// Generated one-shots of known pitch for the root-note tests and benchmark: a pure sine,
// piano-like decaying harmonics, a Karplus-Strong pluck tuned with an all-pass fractional
// delay, a sine under white noise at a given signal-to-noise ratio, and a stiff string whose
// partials are stretched by the inharmonicity coefficient B.

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace deze::sampler::test
{
enum class PitchedKind
{
    pianoLike,
    plucked,
    noisyTone,
    stiffString
};

inline const char* pitchedKindName (PitchedKind kind)
{
    switch (kind)
    {
        case PitchedKind::pianoLike:
            return "piano-like";
        case PitchedKind::plucked:
            return "plucked";
        case PitchedKind::noisyTone:
            return "tone at 12 dB SNR";
        case PitchedKind::stiffString:
            return "stiff string";
    }
    return "?";
}

inline double midiToHz (double note)
{
    return 440.0 * std::pow (2.0, (note - 69.0) / 12.0);
}

/** Deterministic white noise in -1..1 (a 32-bit linear congruential generator). */
struct TestNoise
{
    uint32_t state = 0x2545F491u;
    float next()
    {
        state = state * 1664525u + 1013904223u;
        return (float) ((double) (state >> 8) / 8388608.0 - 1.0);
    }
};

/** A stereo buffer holding `mono` on both channels. */
inline juce::AudioBuffer<float> stereoOf (const std::vector<float>& mono)
{
    juce::AudioBuffer<float> buffer (2, (int) mono.size());
    for (int channel = 0; channel < 2; ++channel)
        buffer.copyFrom (channel, 0, mono.data(), (int) mono.size());
    return buffer;
}

inline std::vector<float> sineSamples (double hz, double sampleRate, int frames, float amplitude = 0.5f)
{
    std::vector<float> out ((size_t) frames);
    for (int i = 0; i < frames; ++i)
        out[(size_t) i] = amplitude * (float) std::sin (juce::MathConstants<double>::twoPi * hz * i / sampleRate);
    return out;
}

/** Harmonic (or, with `stiffness` above 0, stretched) partials k = 1.. below 0.45 of the rate,
    amplitude 1/k, each decaying faster the higher it is, after a 2 ms attack. */
inline std::vector<float> partialSamples (double hz, double sampleRate, int frames, double stiffness)
{
    std::vector<double> sum ((size_t) frames, 0.0);
    for (int k = 1; k <= 40; ++k)
    {
        const double partialHz = k * hz * std::sqrt (1.0 + stiffness * k * k);
        if (partialHz >= 0.45 * sampleRate)
            break;
        const double decayPerSecond = 1.2 + 0.5 * k;
        const double phaseStep = juce::MathConstants<double>::twoPi * partialHz / sampleRate;
        for (int i = 0; i < frames; ++i)
            sum[(size_t) i] += std::exp (-decayPerSecond * i / sampleRate) / k * std::sin (phaseStep * i);
    }
    std::vector<float> out ((size_t) frames);
    const int attack = (int) (0.002 * sampleRate);
    for (int i = 0; i < frames; ++i)
        out[(size_t) i] = (float) (0.3 * sum[(size_t) i] * std::min (1.0, (double) i / attack));
    return out;
}

/** Karplus-Strong: a noise burst circulating through a delay line, a two-point average and a
    first-order all-pass that supplies the fractional part of the period. */
inline std::vector<float> pluckSamples (double hz, double sampleRate, int frames)
{
    const double period = sampleRate / hz;
    int integerDelay = (int) std::floor (period - 0.5 - 0.1);
    double fraction = period - 0.5 - integerDelay; // 0.1 .. 1.1
    const double allpass = (1.0 - fraction) / (1.0 + fraction);
    std::vector<float> line ((size_t) integerDelay);
    TestNoise noise;
    for (auto& value : line)
        value = 0.6f * noise.next();
    std::vector<float> out ((size_t) frames);
    int index = 0;
    float previous = 0.0f, allpassIn = 0.0f, allpassOut = 0.0f;
    for (int i = 0; i < frames; ++i)
    {
        const float current = line[(size_t) index];
        const float averaged = 0.4985f * (current + previous);
        previous = current;
        const float tuned = (float) (allpass * averaged + allpassIn - allpass * allpassOut);
        allpassIn = averaged;
        allpassOut = tuned;
        line[(size_t) index] = tuned;
        out[(size_t) i] = current;
        index = (index + 1) % integerDelay;
    }
    return out;
}

/** A sine with white noise added at `snrDb` (signal RMS over noise RMS). */
inline std::vector<float> noisyToneSamples (double hz, double sampleRate, int frames, double snrDb)
{
    auto out = sineSamples (hz, sampleRate, frames, 0.5f);
    const double signalRms = 0.5 / std::sqrt (2.0);
    const double noiseRms = signalRms / std::pow (10.0, snrDb / 20.0);
    const float noiseScale = (float) (noiseRms * std::sqrt (3.0)); // uniform noise in -1..1 has RMS 1/sqrt(3)
    TestNoise noise;
    for (auto& value : out)
        value += noiseScale * noise.next();
    return out;
}

/** One untitled one-shot of `kind` at MIDI `note`: the stiff string's B runs from 0.0001 at
    note 28 to 0.0005 at note 93. */
inline std::vector<float> pitchedSamples (PitchedKind kind, int note, double sampleRate, int frames)
{
    const double hz = midiToHz (note);
    switch (kind)
    {
        case PitchedKind::pianoLike:
            return partialSamples (hz, sampleRate, frames, 0.0);
        case PitchedKind::plucked:
            return pluckSamples (hz, sampleRate, frames);
        case PitchedKind::noisyTone:
            return noisyToneSamples (hz, sampleRate, frames, 12.0);
        case PitchedKind::stiffString:
            return partialSamples (hz, sampleRate, frames, 0.0001 + 0.0004 * (note - 28) / 65.0);
    }
    return {};
}
} // namespace deze::sampler::test
