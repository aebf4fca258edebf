#pragma once

#include "loops/plugin/DazoVozovaAudioProcessor.h"
#include "tests/common/GatedSoundFormat.h"
#include "tests/common/LameEncoding.h"
#include "tests/common/TempHome.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

namespace deze::test
{
/** A processor in a sandboxed home, prepared at `rate`, for the lane tests. */
struct LaneProcessorTest : ::testing::Test
{
    static void SetUpTestSuite() { home = new TempHome(); }
    static void TearDownTestSuite()
    {
        delete home;
        home = nullptr;
    }
    static inline TempHome* home = nullptr;

    juce::File scratch() const
    {
        auto dir = home->home().getChildFile ("lane-fixtures");
        dir.createDirectory();
        return dir;
    }

    /** A file the test's GatedSoundFormat reads (its decode held where the test says). */
    juce::File gatedSoundFile() const
    {
        const auto file = scratch().getChildFile ("held.gate");
        const auto bytes = SoundGate::fileBytes();
        file.replaceWithData (bytes.getData(), bytes.getSize());
        return file;
    }
};

/** A state as the plug-in saves it with its page state only: version 2, the JSON text and
    its closing zero. */
inline juce::MemoryBlock pageStateBlob (const juce::String& json)
{
    juce::MemoryOutputStream out;
    out.writeInt (2);
    out.write (json.toRawUTF8(), json.getNumBytesAsUTF8());
    out.writeByte (0);
    return out.getMemoryBlock();
}

/** Waits until the sounds a restore brings back in the background have landed or failed
    (at most a minute: a bound on a hang, no timing goal). */
inline bool waitForRestoredSounds (DazoVozovaAudioProcessor& p)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (60);
    while (p.loadGate.busy())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
    return true;
}

/** A stereo 220 Hz tone at `level` lasting `seconds`, optionally followed by a tail. */
inline juce::AudioBuffer<float> makeTone (double seconds, double rate, float level = 0.5f, int channels = 2)
{
    const int n = (int) std::lround (seconds * rate);
    juce::AudioBuffer<float> buffer (channels, n);
    for (int i = 0; i < n; ++i)
        for (int ch = 0; ch < channels; ++ch)
            buffer.setSample (ch, i, level * (float) std::sin (2.0 * 3.141592653589793 * 220.0 * i / rate));
    return buffer;
}

/** 16-bit WAV bytes of a buffer, written by JUCE's WAV writer. */
inline juce::MemoryBlock wavBytes (const juce::AudioBuffer<float>& buffer, double rate)
{
    juce::MemoryBlock block;
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (
            new juce::MemoryOutputStream (block, false), rate, (unsigned) buffer.getNumChannels(), 16, {}, 0));
        writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
    }
    return block;
}

inline juce::File writeWav (const juce::File& dir, const juce::String& name, const juce::AudioBuffer<float>& buffer,
                            double rate)
{
    const auto file = dir.getChildFile (name + ".wav");
    const auto bytes = wavBytes (buffer, rate);
    file.replaceWithData (bytes.getData(), bytes.getSize());
    return file;
}

/** Converts a WAV file to another format ("flac", "ogg", "mp3") with sox. */
inline juce::File convertWithSox (const juce::File& wav, const juce::String& extension)
{
    const auto out = wav.withFileExtension (extension);
    out.deleteFile();
    juce::ChildProcess sox;
    if (!sox.start (juce::StringArray{"sox", wav.getFullPathName(), out.getFullPathName()}))
        return {};
    sox.waitForProcessToFinish (60000);
    return sox.getExitCode() == 0 && out.existsAsFile() ? out : juce::File();
}

/** Encodes a WAV file to MP3 with the lame encoder (Debian package "lame"), with its
    "Info" header naming the encoder delay unless `withoutHeader`.
*/
inline juce::File convertWithLame (const juce::File& wav, bool withoutHeader)
{
    return encodeWithLame (wav, withoutHeader, 192);
}

/** Index of the first sample of channel 0 whose magnitude reaches `threshold`, or -1. */
inline int firstHit (const juce::AudioBuffer<float>& buffer, float threshold)
{
    for (int i = 0; i < buffer.getNumSamples(); ++i)
        if (std::abs (buffer.getSample (0, i)) >= threshold)
            return i;
    return -1;
}

/** Number of sign changes in channel 0: a 220 Hz tone gives 440 a second. */
inline int zeroCrossings (const juce::AudioBuffer<float>& buffer, int from, int to)
{
    int count = 0;
    for (int i = from + 1; i < to; ++i)
        if ((buffer.getSample (0, i - 1) < 0.0f) != (buffer.getSample (0, i) < 0.0f))
            ++count;
    return count;
}

/** Puts a silent loop straight into a lane, analysed as `beats` beats at `bpm`, without
    decoding (for control tests that need only positions).
*/
inline void placeLoop (deze::loops::Lane& lane, int samples, double bpm, double beats, double rate = 44100.0)
{
    lane.audio.setSize (2, samples);
    lane.audio.clear();
    lane.audioSampleRate = rate;
    lane.isLoop = true;
    lane.isOneShot = false;
    lane.inferredBpm = bpm;
    lane.taggedBpm = bpm;
    lane.loopBeats = beats;
    lane.taggedBeats = beats;
    lane.loopLengthSamples = samples;
    lane.playableLength = samples;
    lane.isLoaded = true;
}

inline float hostValue (DazoVozovaAudioProcessor& processor, const juce::String& id)
{
    return processor.parameters.getRawParameterValue (id)->load();
}
} // namespace deze::test
