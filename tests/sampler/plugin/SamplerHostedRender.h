#pragma once

// The built bundle of "Deze Sampler" loaded by JUCE's VST3 hosting with a saved state, its
// layer A sound reloaded, and C4 held: shared by the bundle tests.

#include "tests/sampler/plugin/SamplerStateTestUtil.h"
#include "tools/testhost/PluginHost.h"

#include <gtest/gtest.h>

#include <cmath>

namespace deze::sampler::test
{
inline juce::File samplerBundle()
{
    const juce::File module (DEZE_SAMPLER_VST3_MODULE);
    return module.getParentDirectory().getParentDirectory().getParentDirectory();
}

/** The bundle at `rate` with `state` restored and its layer A sound reloaded; renders
    `seconds` of C4 held from the first sample (released on the last). */
inline juce::AudioBuffer<float> renderHostedC4 (const juce::MemoryBlock& state, double seconds, double rate = 48000.0,
                                                int blockSize = 512)
{
    juce::String error;
    auto plugin = deze::host::loadPlugin (samplerBundle(), rate, blockSize, error);
    if (plugin == nullptr)
    {
        ADD_FAILURE() << error;
        return {};
    }
    deze::host::preparePlugin (*plugin, rate, blockSize);
    deze::host::setComponentState (*plugin, state);
    EXPECT_TRUE (waitFor (
        [&]
        {
            // Only a loaded sound has its 96 peaks: a reload under way saves the keys alone.
            const auto layer = parsedState (deze::host::getComponentState (*plugin))["layers"][0];
            return (bool) layer["isLoaded"] && layer["peaks"].size() == 96;
        }))
        << "layer A was not reloaded";
    juce::MidiBuffer notes;
    const int blocks = (int) std::ceil (seconds * rate / blockSize);
    notes.addEvent (juce::MidiMessage::noteOn (1, 60, 0.9f), 0);
    notes.addEvent (juce::MidiMessage::noteOff (1, 60), blocks * blockSize - 1);
    return deze::host::renderBlocks (*plugin, rate, blockSize, blocks, notes);
}
} // namespace deze::sampler::test
