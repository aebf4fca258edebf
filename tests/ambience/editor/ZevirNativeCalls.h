#pragma once

// The natives of the "Deze Zevir" page called as the page bridge calls them, straight from
// the registered options (no window): each call must answer before it returns.

#include "platform/bridge/BridgeOptions.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <initializer_list>
#include <memory>
#include <utility>

namespace deze::test
{
struct RegisteredNatives
{
    platform::BridgeOptions options;

    /** The reply of native `name`; a failure when it is missing or does not answer at once. */
    juce::var operator() (const juce::String& name, const juce::Array<juce::var>& args = {}) const
    {
        for (const auto& f : options.getNativeFunctions())
        {
            if (f.name != name)
                continue;
            juce::var reply;
            bool answered = false;
            f.function (args,
                        [&] (juce::var r)
                        {
                            reply = std::move (r);
                            answered = true;
                        });
            EXPECT_TRUE (answered) << name << " answers at once";
            return reply;
        }
        ADD_FAILURE() << "no native " << name;
        return {};
    }
};

/** A page argument object with the properties in the order given. */
inline juce::var object (std::initializer_list<std::pair<const char*, juce::var>> properties)
{
    auto* o = new juce::DynamicObject();
    for (const auto& [key, value] : properties)
        o->setProperty (key, value);
    return juce::var (o);
}

inline juce::var array (std::initializer_list<juce::var> elements)
{
    return juce::Array<juce::var> (elements);
}

/** A stereo 24-bit WAV file's bytes: a sine at `frequency` and half level. */
inline juce::MemoryBlock sineWav (double seconds, double rate, double frequency)
{
    juce::AudioBuffer<float> buffer (2, (int) (seconds * rate));
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (c, i,
                              (float) (0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * frequency * i / rate)));
    juce::MemoryBlock block;
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (new juce::MemoryOutputStream (block, false), rate, 2, 24, {}, 0));
        writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
    }
    return block;
}
} // namespace deze::test
