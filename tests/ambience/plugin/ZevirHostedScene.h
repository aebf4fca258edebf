#pragma once

// A scene of "Deze Zevir" with one sound in layer A played as it stands, saved by a processor
// of this build, and the built bundle (JUCE's VST3 hosting) rendering it once the sound has
// been reloaded: shared by the bundle tests that measure what a sound sounds like.

#include "tests/common/AmbienceFixtures.h"
#include "tests/common/BundleRecall.h"
#include "tools/testhost/PluginHost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

namespace deze::ambience::test
{
// A playing scene with `sound` in layer A played as it stands through the sample player (the
// whole sound, centred, untransposed, no filter) and the master's colour off.
inline juce::MemoryBlock sceneWith (const juce::File& sound)
{
    DezeZevirAudioProcessor writer;
    EXPECT_TRUE (writer.loadLayerFromFile (0, sound, "s0", sound.getFileNameWithoutExtension(), {}, 60, false, nullptr,
                                           nullptr, {}, {}, {}))
        << sound.getFileName();
    fixtures::setParameter (writer, "tapeAge", 0.0f);
    fixtures::setParameter (writer, "shimmerMix", 0.0f);
    writer.syncToHost = false;
    writer.midiGateMode = false;
    writer.orbitShape = 0;
    {
        const juce::SpinLock::ScopedLockType lock (writer.engineLock);
        auto& layer = writer.layers[0];
        layer.engineMode = 0;
        layer.trimStart = 0.0f;
        layer.trimEnd = 1.0f;
        layer.filterEnabled = false;
        layer.midiPitchTrack = false;
        layer.mute = false;
    }
    for (const auto& [suffix, value] :
         std::vector<std::pair<const char*, float>>{{"Cutoff", 1.0f}, {"Pan", 0.0f}, {"Pitch", 0.0f}, {"Fine", 0.0f}})
        fixtures::setLayerParameter (writer, 0, suffix, value);
    writer.scenePlaying = true;
    juce::MemoryBlock state;
    writer.getStateInformation (state);
    return state;
}

// The main mix of the bundle with `state` restored and its sound reloaded.
inline juce::AudioBuffer<float> renderScene (const juce::File& bundle, const juce::MemoryBlock& state, double seconds,
                                             double rate = 48000.0, int block = 512)
{
    juce::String error;
    auto plugin = deze::host::loadPlugin (bundle, rate, block, error);
    if (plugin == nullptr)
    {
        ADD_FAILURE() << error;
        return {};
    }
    deze::host::preparePlugin (*plugin, rate, block);
    deze::host::setComponentState (*plugin, state);
    EXPECT_TRUE (deze::test::eventually (
        [&] {
            return deze::test::parseStateJson (deze::host::getComponentState (*plugin))["layers"][0].hasProperty (
                "peaks");
        }))
        << "layer A was not reloaded";
    return deze::host::renderBlocks (*plugin, rate, block, (int) std::ceil (seconds * rate / block), {});
}

} // namespace deze::ambience::test
