// States whose numbers are not finite ("nan", "inf", "-inf", 1e39), one key at a time: such a
// value changes nothing, so the output stays finite, and a clean state restored afterwards
// plays finite audio at once (no delay line or filter keeps a NaN).

#include "sampler/plugin/DezeSamplerAudioProcessor.h"
#include "tests/common/NonFiniteStates.h"
#include "tests/common/TempHome.h"
#include "tests/sampler/engine/PitchedSampleSignals.h"
#include "tools/testhost/PluginHost.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

namespace
{
// A state's JSON text with its zero byte, as the processor writes it.
juce::MemoryBlock withZeroByte (const juce::String& text)
{
    juce::MemoryBlock state (text.toRawUTF8(), text.getNumBytesAsUTF8());
    state.append ("", 1);
    return state;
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

// Through the built bundle, as a host restores a project: every number with each value.
TEST (SamplerNonFiniteState, BundleRendersFiniteOutputForEveryNumber)
{
    deze::test::TempHome home;
    deze::test::expectFiniteRendersForEveryJsonNumber (DEZE_SAMPLER_VST3_MODULE, true);
}

// With both layers loaded every voice path runs (filters, drive, unison, the LFO): the same
// check on the processor itself, whose layers' sounds a state names no file for here (they
// stay loaded through every restore).
TEST (SamplerNonFiniteState, BothLayersLoadedRenderFiniteOutputForEveryNumber)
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
    const auto failures = deze::test::findNonFiniteRenders (
        processor, deze::test::damageEachJsonNumber (deze::test::jsonOfState (clean)), withZeroByte, clean,
        [&] (const juce::MemoryBlock& state)
        { processor.setStateInformation (state.getData(), (int) state.getSize()); });
    EXPECT_TRUE (failures.empty()) << failures.size() << " states:\n" << deze::test::listed (failures);
}
