#pragma once

// A click track for files at the low rates of MPEG-2 and 2.5 MP3s (8 to 24 kHz), written as a
// WAV and encoded with lame with and without its delay header, and where a click is heard.

#include "tests/common/LameEncoding.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>

namespace deze::test
{
/** `beats` beats at 120 BPM with a 4 ms raised-cosine burst of 1 kHz (below the band an
    encoder keeps at 8 kHz) at 0.6 peak on every beat, starting `lead` seconds in. */
inline juce::AudioBuffer<float> lowRateClickLoop (double rate, int beats, double lead = 0.0)
{
    const int samples = (int) std::lround ((beats * 0.5 + lead) * rate);
    const int burst = (int) std::lround (0.004 * rate);
    juce::AudioBuffer<float> audio (2, samples);
    audio.clear();
    for (int beat = 0; beat < beats; ++beat)
        for (int i = 0; i < burst; ++i)
        {
            const double envelope = std::sin (juce::MathConstants<double>::pi * (i + 0.5) / burst);
            const auto x =
                (float) (0.6 * envelope * envelope * std::sin (juce::MathConstants<double>::twoPi * 1000.0 * i / rate));
            for (int ch = 0; ch < 2; ++ch)
                audio.setSample (ch, (int) std::lround ((beat * 0.5 + lead) * rate) + i, x);
        }
    return audio;
}

/** `audio` written as a 16-bit WAV file (replacing any file there); the file. */
inline juce::File writeLowRateWav (const juce::File& file, const juce::AudioBuffer<float>& audio, double rate)
{
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    juce::WavAudioFormat format;
    std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (
        file.createOutputStream().release(), rate, (unsigned int) audio.getNumChannels(), 16, {}, 0));
    if (writer == nullptr || !writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()))
        return {};
    return file;
}

/** The centre of the energy of `channel` of `audio` in samples [from, to) and its peak; a
    centre of -1 when the stretch is silent. */
struct HeardClick
{
    double at = -1.0;
    float peak = 0.0f;
};

inline HeardClick heardClickBetween (const juce::AudioBuffer<float>& audio, int channel, double from, double to)
{
    const int first = std::max (0, (int) std::ceil (from)), last = std::min (audio.getNumSamples(), (int) to);
    HeardClick heard;
    double energy = 0.0, moment = 0.0;
    for (int i = first; i < last; ++i)
    {
        const double x = audio.getSample (channel, i);
        energy += x * x;
        moment += x * x * i;
        heard.peak = std::max (heard.peak, std::abs (audio.getSample (channel, i)));
    }
    if (energy > 1.0e-9)
        heard.at = moment / energy;
    return heard;
}
} // namespace deze::test
