#pragma once

// A sound written at a high rate with a tone above the engine's Nyquist beside an audible one
// (30 kHz and 1 kHz: at 48 kHz the first folds to 18 kHz unless the rate conversion removes
// it), and the level of a tone measured on what a product plays.

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>

namespace deze::test
{
constexpr double foldingToneHz = 30000.0;
constexpr double audibleToneHz = 1000.0;

/** `seconds` of stereo at `rate`: 0.3 sin(1 kHz) + 0.3 sin(30 kHz), written as a 24-bit WAV
    (replacing any file there); whole periods of both tones, so it loops seamlessly when
    `seconds` is a whole number of milliseconds. The file. */
inline juce::File writeFoldingTonesWav (const juce::File& file, double rate, double seconds)
{
    const int length = (int) std::lround (seconds * rate);
    juce::AudioBuffer<float> audio (2, length);
    for (int i = 0; i < length; ++i)
    {
        const double t = i / rate;
        const auto x = (float) (0.3 * std::sin (2.0 * juce::MathConstants<double>::pi * audibleToneHz * t) +
                                0.3 * std::sin (2.0 * juce::MathConstants<double>::pi * foldingToneHz * t));
        audio.setSample (0, i, x);
        audio.setSample (1, i, x);
    }
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    juce::WavAudioFormat format;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        format.createWriterFor (file.createOutputStream().release(), rate, 2, 24, {}, 0));
    if (writer == nullptr || !writer->writeFromAudioSampleBuffer (audio, 0, length))
        return {};
    return file;
}

/** The level of `frequency` in channel `channel` of `audio` (at `rate`) over `length` samples
    from `from`, in dB re full scale: a 4-term Blackman-Harris window, whose side lobes lie
    92 dB down, so a tone 60 dB under another 17 kHz away is read true. */
inline double toneLevelDb (const juce::AudioBuffer<float>& audio, int channel, double rate, double frequency, int from,
                           int length)
{
    double re = 0.0, im = 0.0, weight = 0.0;
    for (int i = 0; i < length && from + i < audio.getNumSamples(); ++i)
    {
        const double t = 2.0 * juce::MathConstants<double>::pi * i / (length - 1);
        const double w = 0.35875 - 0.48829 * std::cos (t) + 0.14128 * std::cos (2 * t) - 0.01168 * std::cos (3 * t);
        const double v = audio.getSample (channel, from + i) * w;
        const double phase = 2.0 * juce::MathConstants<double>::pi * frequency * i / rate;
        re += v * std::cos (phase);
        im -= v * std::sin (phase);
        weight += w;
    }
    return 20.0 * std::log10 (2.0 * std::hypot (re, im) / std::max (weight, 1.0e-30) + 1.0e-30);
}

/** How far the 30 kHz tone's fold (at engine rate `rate`) lies under the 1 kHz tone in
    channel 0 of `audio` over `length` samples from `from`, in dB (negative: under). */
inline double foldedToneDb (const juce::AudioBuffer<float>& audio, double rate, int from, int length)
{
    const double folded = std::abs (rate * std::round (foldingToneHz / rate) - foldingToneHz);
    return toneLevelDb (audio, 0, rate, folded, from, length) -
           toneLevelDb (audio, 0, rate, audibleToneHz, from, length);
}
} // namespace deze::test
