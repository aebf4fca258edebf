#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace deze::test
{
/** A processor that does nothing: a base for tests that need one to own parameters or to
    open an editor on. Derived tests add their parameters and buses. */
class SilentTestProcessor : public juce::AudioProcessor
{
public:
    SilentTestProcessor() = default;
    explicit SilentTestProcessor (const BusesProperties& buses)
        : juce::AudioProcessor (buses)
    {
    }

    const juce::String getName() const override { return "Test"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return "Default"; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}
};
} // namespace deze::test
