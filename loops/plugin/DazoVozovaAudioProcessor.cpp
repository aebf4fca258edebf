#include "loops/plugin/DazoVozovaAudioProcessor.h"

#include "loops/editor/DazoVozovaAudioProcessorEditor.h"
#include "loops/plugin/LoopsParameters.h"
#include "suite/plugin/InstrumentBuses.h"
#include "suite/state/SuiteState.h"

#include "loops/engine/stretch/TimeStretcher.h"

juce::AudioProcessor::BusesProperties DazoVozovaAudioProcessor::makeOutputBuses()
{
    auto buses = BusesProperties().withOutput ("Main Mix", juce::AudioChannelSet::stereo(), true);
    for (int lane = 1; lane <= numLanes; ++lane)
        buses = buses.withOutput ("Lane " + juce::String (lane) + " Out", juce::AudioChannelSet::stereo(), true);
    return buses;
}

juce::AudioProcessorValueTreeState::ParameterLayout DazoVozovaAudioProcessor::createParameterLayout()
{
    return deze::loops::createLoopsParameterLayout();
}

DazoVozovaAudioProcessor::DazoVozovaAudioProcessor()
    : AudioProcessor (makeOutputBuses())
    , parameters (*this, nullptr, "DezeLoopsParams", createParameterLayout())
    , parameterBridge (parameters)
{
    cacheParameterPointers();
    parameterBridge.rebuild();
    readParameterSnapshot();

    formatManager.registerBasicFormats();

    const auto description = juce::String (juce::PluginHostType().getHostDescription());
    hostName = description.isNotEmpty() ? description : juce::String ("Bitwig Studio");

    // One generator per thread, seeded randomly on its first use in that thread.
    thread_local juce::Random seedGenerator;
    instanceSeed = seedGenerator.nextInt (1000000) + 1;

    // An offline render that gives up on loads that stopped moving says which lanes it
    // renders without.
    loadGate.onStall = [this] { reportLanesMissingFromRender(); };

    auto& suite = deze::SuiteState::instance();
    suite.initialise();
    setLoudnessMode (suite.getSettingsSnapshot().luftsMode);
}

DazoVozovaAudioProcessor::~DazoVozovaAudioProcessor()
{
    // A restore's reload in flight is superseded first: its downloads end and its decodes stop
    // at their next block, so the workers below return promptly.
    supersedeLaneReloads();
    // Workers use the lanes, the locks and the format manager: they go first.
    workers.stopAndWait();
    stopRateWorker(); // before the lanes it works on go
    formatManager.clearFormats();
}

const juce::String DazoVozovaAudioProcessor::getProgramName (int)
{
    // Hosts and validators expect every program to have a name.
    return "Default";
}

void DazoVozovaAudioProcessor::cacheParameterPointers()
{
    const auto& suffixes = deze::loops::laneParameterSuffixes();
    for (int lane = 0; lane < numLanes; ++lane)
        for (int i = 0; i < suffixes.size(); ++i)
            laneSources[(size_t) lane][(size_t) i] =
                parameters.getRawParameterValue (deze::loops::laneParameterId (lane, suffixes[i]));

    const auto& masterIds = deze::loops::masterParameterIds();
    for (int i = 0; i < masterIds.size(); ++i)
        masterSources[(size_t) i] = parameters.getRawParameterValue (masterIds[i]);
}

void DazoVozovaAudioProcessor::readParameterSnapshot()
{
    // While clearLane moves lanes, the lanes already hold their new settings and the host
    // parameters do not yet: the lane fields keep what the move gave them.
    if (!laneParametersMoving.load())
        for (size_t lane = 0; lane < (size_t) numLanes; ++lane)
            for (int i = 0; i < deze::loops::LaneSlot::count; ++i)
                if (auto* source = laneSources[lane][(size_t) i])
                    lanes[lane].dspField (i)->store (source->load (std::memory_order_relaxed),
                                                     std::memory_order_relaxed);

    std::atomic<float>* masterFields[] = {&globalPitchSemitones, &masterGlue,  &masterDjFilter,
                                          &masterReverb,         &masterWidth, &masterOutput};
    for (size_t i = 0; i < masterSources.size(); ++i)
        if (auto* source = masterSources[i])
            masterFields[i]->store (source->load (std::memory_order_relaxed), std::memory_order_relaxed);
}

void DazoVozovaAudioProcessor::republishLaneToHost (int laneIndex)
{
    if (laneIndex < 0 || laneIndex >= numLanes)
        return;

    auto& lane = lanes[(size_t) laneIndex];
    const auto& suffixes = deze::loops::laneParameterSuffixes();
    for (int i = 0; i < suffixes.size(); ++i)
        parameterBridge.setParameterValueIfChanged (deze::loops::laneParameterId (laneIndex, suffixes[i]),
                                                    lane.dspField (i)->load());
}

void DazoVozovaAudioProcessor::prepareToPlay (double sampleRate, int maximumBlockSize)
{
    // A host prepares before it bounces: an offline render that follows may wait for sounds
    // still loading with a whole budget, whatever an earlier render spent.
    loadGate.renderStarts();

    const double rate = sampleRate > 1000.0 ? sampleRate : 44100.0;
    currentBlockSize = std::max (256, maximumBlockSize);

    // Work buffers are sized from the block size the host passed; they keep their
    // allocation when the size is unchanged, and are never resized on the audio thread.
    const int n = std::max (4096, 2 * std::max (0, maximumBlockSize));
    auto ensure = [] (juce::AudioBuffer<float>& buffer, int samples)
    {
        if (buffer.getNumChannels() != 2 || buffer.getNumSamples() != samples)
            buffer.setSize (2, samples);
    };

    // Stretcher block and hop: 120 ms and 30 ms of the rate, in single precision.
    const float r = static_cast<float> (rate);
    const int analysis = static_cast<int> (r * 0.12f);
    const int hop = static_cast<int> (r * 0.03f);

    // Loaders may be using the lanes' stretchers, strips and buffers: reconfigure under the
    // decode mutex and then the engine spin lock, the same order loaders take them in.
    // The rate changes under both locks: a load decodes and installs its sound at one rate.
    bool anyAtOtherRate = false;
    {
        const std::lock_guard<std::mutex> decodeLock (decodeMutex);
        const juce::SpinLock::ScopedLockType engineLock (engineSpinLock);

        // A playing stretched lane is re-primed where it is heard, measured in its geometry
        // at the rate it has been playing at, so the new stretchers do not skip ahead.
        auto foldLead = [&] (deze::loops::Lane& lane)
        { lane.resetAtHeardPosition (geometryOf (lane, &lane != &auditionLane).regionLength); };
        foldLead (auditionLane);
        for (auto& lane : lanes)
            foldLead (lane);
        currentSampleRate = rate;

        auto prepareLane = [&] (deze::loops::Lane& lane)
        {
            lane.stretcher->configure (analysis, hop, true);
            lane.stretcherRate = r;
            lane.stretcherReady = true;
            lane.needsReset.store (true);
            lane.strip.reset();
        };
        prepareLane (auditionLane);
        auditionLane.smoothedGain = 0.0f;
        auditionLane.smoothedGainReady = false;
        for (auto& lane : lanes)
            prepareLane (lane);

        masterChain.prepare (rate);
        masterChain.reset();

        ensure (stretcherInputBuffer, std::max (32768, 4 * n));
        ensure (stretcherOutputBuffer, std::max (16384, 2 * n));
        ensure (mixBuffer, std::max (16384, n));
        ensure (laneBuffer, std::max (16384, n));
        loudnessMeanSquare = 0.0;

        for (int i = -1; i < numLanes; ++i)
        {
            const auto& lane = i < 0 ? auditionLane : lanes[(size_t) i];
            anyAtOtherRate = anyAtOtherRate || (lane.isLoaded.load() && !soundAtEngineRate (lane));
        }
    }
    if (!anyAtOtherRate)
        return;

    // Sounds decoded for another rate stay silent until they are decoded again. An offline
    // render starts as soon as this returns, so it waits for them; a real-time host gets
    // them from the rate worker while it plays.
    if (juce::AudioProcessor::isNonRealtime() || !requestRateConversion())
        bringSoundsToEngineRate (false);
}

bool DazoVozovaAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    return deze::isInstrumentLayoutSupported (layouts);
}

juce::AudioProcessorEditor* DazoVozovaAudioProcessor::createEditor()
{
    return new DazoVozovaAudioProcessorEditor (*this);
}
