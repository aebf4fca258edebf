#pragma once

#include "loops/engine/EngineSnapshot.h"
#include "loops/engine/Lane.h"
#include "loops/engine/MasterChain.h"
#include "suite/plugin/ParameterBridge.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <mutex>

/** The audio processor of "Deze Loops": output buses, host parameters, the parameter
    bridge, the locks and the plain parameter snapshot the audio thread reads. The engine
    itself lives in loops/engine; this class stays a thin shell around it.

    Threads: the host constructs it and calls prepareToPlay on a thread of its choosing,
    processBlock on its audio thread (which takes no mutex), state calls on any thread; the
    editor and the workers of its native functions call the public members.
*/
class DazoVozovaAudioProcessor : public juce::AudioProcessor
{
public:
    DazoVozovaAudioProcessor();
    ~DazoVozovaAudioProcessor() override;

    const juce::String getName() const override { return "Deze Loops"; }
    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override;
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    /** Copies the host parameters' current values into the plain fields the engine reads.
        A parameter whose pointer is missing keeps its field. Audio thread and renders.
    */
    void readParameterSnapshot();

    /** Sends a lane's current DSP settings to its host parameters (only values that moved). */
    void republishLaneToHost (int laneIndex);

    //==============================================================================
    // Engine snapshot: read-only queries for the editor and the renders. Message thread or
    // a render worker; they take only the metadata mutex, never the engine lock.

    /** Copies the state the page shows into a new record. */
    deze::loops::EngineSnapshot getEngineSnapshot();

    /** A lane's loop length in beats by the loop-beats rule; 4 for an index outside 0..3. */
    double getLaneLoopBeats (int laneIndex) const;

    /** Whether a lane would sound different from its plain file (its region, speed,
        direction, pitch, filters, EQ, drive, punch, pan, gain or tempo differ from neutral).
    */
    bool laneNeedsProcessing (int laneIndex);

    //==============================================================================
    juce::AudioProcessorValueTreeState parameters;
    deze::ParameterBridge parameterBridge;

    std::mutex instanceStateMutex;
    juce::String instanceStateJson;
    int instanceSeed = 1337;

    std::atomic<double> currentSampleRate { 44100.0 };
    std::atomic<int> currentBlockSize { 512 };
    std::atomic<double> hostBpm { 120.0 };
    std::atomic<int> timeSigNumerator { 4 }, timeSigDenominator { 4 };
    std::atomic<double> hostPpq { 0.0 };
    std::atomic<bool> hostIsPlaying { false }, isNonRealtime { false };
    std::atomic<double> lastBlockPpq { -1.0 }, auditionAnchorPpq { -1.0e9 }, auditionQueuedAtPpq { -1.0 };
    std::atomic<bool> syncEnabled { true }, bpmSyncEnabled { true }, smartLoopEnabled { true };
    std::atomic<int> quantizeDivision { 0 };
    std::atomic<bool> auditionQueued { false };
    std::atomic<int> loudnessMode { 0 };

    // Plain master values; written by the snapshot, read by the audio thread.
    std::atomic<float> globalPitchSemitones { 0.0f }, masterGlue { 0.0f }, masterDjFilter { 0.0f },
        masterWidth { 1.0f }, masterOutput { 1.0f }, masterReverb { 0.0f };
    std::atomic<int> masterReverbMode { 0 };

    std::atomic<float> masterMeterLeft { 0.0f }, masterMeterRight { 0.0f }, loudnessEstimateLufs { -70.0f };
    double loudnessMeanSquare = 0.0; // audio thread only

    deze::loops::MasterChain masterChain;
    deze::loops::Lane auditionLane;
    std::array<deze::loops::Lane, 4> lanes;

    juce::AudioBuffer<float> stretcherInputBuffer, stretcherOutputBuffer, mixBuffer, laneBuffer;
    juce::AudioFormatManager formatManager;
    std::mutex decodeMutex;
    std::mutex metadataMutex;
    juce::SpinLock engineSpinLock;
    juce::String hostName { "Bitwig Studio" };

    static constexpr int numLanes = 4;

private:
    void cacheParameterPointers();
    static BusesProperties makeOutputBuses();

    std::array<std::array<std::atomic<float>*, 9>, 4> laneSources {};
    std::array<std::atomic<float>*, 6> masterSources {};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DazoVozovaAudioProcessor)
};
