#pragma once

// Shared by the state tests of "Deze Sampler": generated WAV files, a saved layer entry, a
// state text and the waits for a restore's job.

#include "sampler/plugin/DezeSamplerAudioProcessor.h"
#include "tests/common/TestTimeouts.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <thread>

namespace deze::sampler::test
{
/** A 16-bit WAV file's bytes: a sine of `hz` lasting `seconds`, on `channels` channels. */
inline juce::MemoryBlock sineWav (double hz, double seconds, double rate = 44100.0, int channels = 2)
{
    const int frames = (int) std::lround (seconds * rate);
    juce::AudioBuffer<float> buffer (channels, frames);
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            buffer.setSample (c, i, 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * hz * i / rate));
    juce::MemoryBlock block;
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (
            new juce::MemoryOutputStream (block, false), rate, (unsigned int) channels, 16, {}, 0));
        writer->writeFromAudioSampleBuffer (buffer, 0, frames);
    }
    return block;
}

/** Writes `bytes` to `file`, creating its folder; the file. */
inline juce::File writeFile (const juce::File& file, const juce::MemoryBlock& bytes)
{
    file.getParentDirectory().createDirectory();
    file.replaceWithData (bytes.getData(), bytes.getSize());
    return file;
}

/** A saved layer entry that names a sound: loaded, with these sound keys. */
inline juce::var savedLayer (const juce::String& soundId, const juce::String& title, const juce::String& localWavPath,
                             const juce::String& audioUrl = {})
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("isLoaded", true);
    object->setProperty ("soundId", soundId);
    object->setProperty ("title", title);
    object->setProperty ("localWavPath", localWavPath);
    object->setProperty ("audioUrl", audioUrl);
    return juce::var (object);
}

/** A state object with `layers` (and nothing else). */
inline juce::var stateWithLayers (const juce::Array<juce::var>& layers)
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("layers", layers);
    return juce::var (object);
}

/** Restores `state` as JSON text with its zero byte, as a host hands a saved state back. */
inline void restore (DezeSamplerAudioProcessor& p, const juce::var& state)
{
    const auto text = juce::JSON::toString (state);
    juce::MemoryBlock block (text.toRawUTF8(), text.getNumBytesAsUTF8() + 1);
    p.setStateInformation (block.getData(), (int) block.getSize());
}

inline bool waitFor (const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds (20))
{
    const auto end = std::chrono::steady_clock::now() + deze::test::scaledWait (timeout);
    while (!done())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
    return true;
}

/** Waits until every restore job the processor started has returned. */
inline bool waitForRestores (DezeSamplerAudioProcessor& p)
{
    return waitFor ([&p] { return p.layerRestoresFinished.load() == p.layerRestoresStarted.load(); });
}

/** The saved state's text (up to its zero byte), parsed. */
inline juce::var parsedState (const juce::MemoryBlock& block)
{
    const auto* text = static_cast<const char*> (block.getData());
    return juce::JSON::parse (juce::String::fromUTF8 (text, (int) ::strnlen (text, block.getSize())));
}

/** The local WAV path and the sound id layer `index` shows. */
inline juce::String layerPath (DezeSamplerAudioProcessor& p, int index)
{
    return p.layerToJson (index, false)["localWavPath"].toString();
}
} // namespace deze::sampler::test
