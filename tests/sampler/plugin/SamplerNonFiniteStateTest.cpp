// States whose parameter values are not finite numbers ("nan", "inf", "-inf", 1e39): each
// value takes its parameter's default, so the output stays finite, and a clean state restored
// afterwards plays finite audio at once (no delay line or filter keeps a NaN).

#include "sampler/plugin/DezeSamplerAudioProcessor.h"
#include "tests/common/NonFiniteStates.h"
#include "tests/common/TempHome.h"
#include "tests/sampler/engine/PitchedSampleSignals.h"
#include "tools/testhost/PluginHost.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

namespace
{
juce::MemoryBlock wrapped (const juce::String& xmlText)
{
    juce::MemoryBlock state;
    if (auto xml = juce::parseXML (xmlText))
        juce::AudioProcessor::copyXmlToBinary (*xml, state);
    return state;
}

std::vector<deze::test::DamagedState> damagedCopiesOf (const juce::MemoryBlock& clean)
{
    const auto xml = juce::AudioProcessor::getXmlFromBinary (clean.getData(), (int) clean.getSize());
    return xml != nullptr ? deze::test::damageEachXmlParameter (xml->toString())
                          : std::vector<deze::test::DamagedState>{};
}

// A stereo tone as a 16-bit WAV file's bytes.
juce::MemoryBlock toneWav (double hz)
{
    const auto tone = deze::sampler::test::sineSamples (hz, 48000.0, 48000);
    juce::AudioBuffer<float> buffer (2, (int) tone.size());
    for (int channel = 0; channel < 2; ++channel)
        buffer.copyFrom (channel, 0, tone.data(), (int) tone.size());
    juce::MemoryBlock block;
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (new juce::MemoryOutputStream (block, false), 48000.0, 2, 16, {}, 0));
        writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
    }
    return block;
}
} // namespace

// Through the built bundle, as a host restores a project: every parameter with each value.
TEST (SamplerNonFiniteState, BundleRendersFiniteOutputForEveryParameter)
{
    deze::test::TempHome home;
    juce::String error;
    const auto plugin = deze::test::loadPreparedBundle (DEZE_SAMPLER_VST3_MODULE, error);
    ASSERT_NE (plugin, nullptr) << error;

    const auto clean = deze::host::getComponentState (*plugin);
    const auto damaged = damagedCopiesOf (clean);
    ASSERT_EQ (damaged.size(), (size_t) deze::sampler::kSamplerParameterCount * 5);

    const auto failures = deze::test::findNonFiniteRenders (*plugin, damaged, wrapped, clean,
                                                            [&] (const juce::MemoryBlock& state)
                                                            { deze::host::setComponentState (*plugin, state); });
    EXPECT_TRUE (failures.empty()) << failures.size() << " states:\n" << deze::test::listed (failures);
}

// With both layers loaded every voice path runs (filters, drive, unison, the LFO): the same
// check on the processor itself, whose layers a host state does not carry.
TEST (SamplerNonFiniteState, BothLayersLoadedRenderFiniteOutputForEveryParameter)
{
    deze::test::TempHome home;
    DezeSamplerAudioProcessor processor;
    processor.prepareToPlay (48000.0, 512);
    for (int layer = 0; layer < 2; ++layer)
        ASSERT_TRUE (processor.loadSoundIntoLayer (layer, toneWav (layer == 0 ? 220.0 : 330.0), false, "", "Tone", "",
                                                   "", "", "", "", "", 57));

    juce::AudioBuffer<float> heard (2, 4096);
    heard.clear();
    auto notes = deze::test::heldNotes (9); // released after this block
    processor.processBlock (heard, notes);
    ASSERT_GT (heard.getMagnitude (0, heard.getNumSamples()), 0.01f);

    juce::MemoryBlock clean;
    processor.getStateInformation (clean);
    const auto failures =
        deze::test::findNonFiniteRenders (processor, damagedCopiesOf (clean), wrapped, clean,
                                          [&] (const juce::MemoryBlock& state)
                                          { processor.setStateInformation (state.getData(), (int) state.getSize()); });
    EXPECT_TRUE (failures.empty()) << failures.size() << " states:\n" << deze::test::listed (failures);
}
