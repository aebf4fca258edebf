#pragma once

// Shared pieces of the export tests: a processor with tones in its layers, WAV files read
// back by JUCE, and outside tools (soxi, Debian's python3 with mido) run on exported files.

#include "sampler/plugin/DezeSamplerAudioProcessor.h"
#include "tests/common/TempHome.h"
#include "tests/sampler/SamplerProcessorTest.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace deze::sampler::test
{
/** A stereo sine of `hz` at `level`, `seconds` long, as 24-bit WAV bytes at `rate`. */
inline juce::MemoryBlock sineWavBytes (double hz, double seconds, double rate = 44100.0, float level = 0.5f)
{
    const int frames = (int) std::lround (seconds * rate);
    juce::AudioBuffer<float> buffer (2, frames);
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < 2; ++c)
            buffer.setSample (c, i, level * (float) std::sin (juce::MathConstants<double>::twoPi * hz * i / rate));
    juce::MemoryBlock block;
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (new juce::MemoryOutputStream (block, false), rate, 2, 24, {}, 0));
        writer->writeFromAudioSampleBuffer (buffer, 0, frames);
    }
    return block;
}

/** Loads a sine of `hz` into a layer with `rootNote` given by hand. */
inline bool loadSine (DezeSamplerAudioProcessor& p, int layer, double hz, int rootNote, double seconds = 3.0,
                      float level = 0.5f)
{
    return p.loadSoundIntoLayer (layer, sineWavBytes (hz, seconds, 44100.0, level), false, "", "Sine", "", "", "", "",
                                 "", "", rootNote);
}

/** A WAV file as JUCE's reader gives it. */
struct ReadBackWav
{
    bool opened = false;
    double rate = 0.0;
    int channels = 0;
    int bits = 0;
    juce::AudioBuffer<float> audio;

    float peak() const
    {
        float p = 0.0f;
        for (int c = 0; c < audio.getNumChannels(); ++c)
            p = std::max (p, audio.getMagnitude (c, 0, audio.getNumSamples()));
        return p;
    }
};

inline ReadBackWav readWav (const juce::File& file)
{
    ReadBackWav result;
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    if (reader == nullptr)
        return result;
    result.opened = true;
    result.rate = reader->sampleRate;
    result.channels = (int) reader->numChannels;
    result.bits = (int) reader->bitsPerSample;
    result.audio.setSize (result.channels, (int) reader->lengthInSamples);
    reader->read (&result.audio, 0, (int) reader->lengthInSamples, 0, true, true);
    return result;
}

/** Runs a program (argument vector) and returns its standard output; fails the test when it
    cannot start or does not end with status 0. */
inline juce::String runTool (const juce::StringArray& command)
{
    juce::ChildProcess process;
    if (!process.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
    {
        ADD_FAILURE() << "could not start " << command[0];
        return {};
    }
    const auto output = process.readAllProcessOutput();
    process.waitForProcessToFinish (30000);
    EXPECT_EQ (process.getExitCode(), 0u) << command.joinIntoString (" ") << "\n" << output;
    return output;
}

/** Onsets of notes in a mono signal: frames of 64 samples whose RMS rises above `threshold`
    after at least 4 quiet frames (below a quarter of it; frames in between neither count as
    quiet nor end the quiet). Sample positions. */
inline std::vector<int> findOnsets (const float* x, int length, float threshold)
{
    std::vector<int> onsets;
    int quiet = 4;
    for (int f = 0; f + 64 <= length; f += 64)
    {
        double sum = 0.0;
        for (int i = 0; i < 64; ++i)
            sum += (double) x[f + i] * x[f + i];
        const auto rms = (float) std::sqrt (sum / 64.0);
        if (rms > threshold)
        {
            if (quiet >= 4)
                onsets.push_back (f);
            quiet = 0;
        }
        else if (rms < 0.25f * threshold)
            ++quiet;
    }
    return onsets;
}
} // namespace deze::sampler::test
