// Cost of a 30 s stem of the heaviest scene against rendering the same number of samples
// through processBlock, per sample, in the same run; and the longest time the engine spin
// lock is held by the stem's snapshot, by the layer analysis and by getStateInformation, as a
// probe thread trying the lock sees it (block processing tries it once per block and stays
// silent when it is taken).
//
// Scene at 48 kHz: four layers with 60 s stereo sounds (two granular at full density and
// grain size, a sample player and a bar-synced scatter layer), every effect unit of every
// layer on, the custom orbit, tape, shimmer reverb and the widest stereo.
//
//     cmake --build build --target bench_ambience_stem && build/bench/bench_ambience_stem

#include <benchmark/benchmark.h>

#include "ambience/plugin/DezeZevirAudioProcessor.h"
#include "tests/common/TempHome.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>

using namespace deze::ambience;

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
// What a 30 s stem renders: pre-roll, the loop and its tail.
constexpr int stemSamples = 16800 + 1440000 + 72000;
constexpr double twoPi = 6.283185307179586476925286766559;

std::string loadAverage()
{
    std::ifstream in ("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

std::map<std::string, double>& figures()
{
    static std::map<std::string, double> table;
    return table;
}

// A stereo sound of `seconds` at 48 kHz: a drifting chord over quiet noise.
juce::AudioBuffer<float> makeSound (double seconds, int seed)
{
    const int samples = (int) (seconds * sampleRate);
    juce::AudioBuffer<float> sound (2, samples);
    juce::Random random (seed);
    const double base = 110.0 * (1.0 + 0.25 * seed);
    for (int i = 0; i < samples; ++i)
    {
        const double t = i / sampleRate;
        const double v = 0.3 * std::sin (twoPi * base * t) + 0.2 * std::sin (twoPi * base * 1.5 * t + 0.1 * t);
        sound.setSample (0, i, (float) (v + 0.05 * (random.nextFloat() - 0.5f)));
        sound.setSample (1, i, (float) (v * 0.9 + 0.05 * (random.nextFloat() - 0.5f)));
    }
    return sound;
}

void setHost (DezeZevirAudioProcessor& processor, const juce::String& id, float value)
{
    if (auto* parameter = processor.parameterTree.getParameter (id))
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

// Puts the heaviest scene into the processor, writing the layer fields and host parameters
// directly (as a load and the page's setters would leave them).
void placeHeaviestScene (DezeZevirAudioProcessor& processor, double seconds)
{
    const int modes[] = {1, 0, 2, 1};
    for (int i = 0; i < DezeZevirAudioProcessor::numLayers; ++i)
    {
        auto& layer = processor.layers[(size_t) i];
        SharedSound fresh = std::make_shared<const juce::AudioBuffer<float>> (makeSound (seconds, i));
        SharedSound old;
        {
            const juce::SpinLock::ScopedLockType lock (processor.engineLock);
            old = std::exchange (layer.sampleBuffer, fresh);
            layer.sourceSampleRate = sampleRate;
            layer.loudestSample = (std::int32_t) (seconds * sampleRate / 3);
            layer.engineMode = modes[i];
            layer.barSyncMode = i == 2 ? 1 : 0;
            layer.waveSyncEnabled = true;
            layer.ringModEnabled = true;
            layer.downsampleEnabled = true;
            layer.filterEnabled = true;
            layer.fractureParams.enabled = true;
            layer.corrodeParams.enabled = true;
            layer.vortexParams.enabled = true;
            layer.vortexParams.stages = 2;
            layer.gravityParams.enabled = true;
            layer.voidParams.enabled = true;
            layer.isLoaded = true;
        }
        const auto prefix = layerParameterPrefix (i);
        setHost (processor, prefix + "GrainDensity", 40.0f);
        setHost (processor, prefix + "GrainSize", 600.0f);
        setHost (processor, prefix + "GrainShimmer", 1.0f);
        setHost (processor, prefix + "ScatterMin", 0.15f);
        setHost (processor, prefix + "ScatterMax", 0.2f);
        setHost (processor, prefix + "GravityShiftHz", 35.0f);
    }
    {
        const juce::SpinLock::ScopedLockType lock (processor.engineLock);
        processor.customOrbitPath = {{0.1f, 0.1f}, {0.9f, 0.2f}, {0.8f, 0.9f}, {0.2f, 0.8f}};
    }
    processor.orbitShape = customOrbitShape;
    processor.reverbMode = 3;
    setHost (processor, "tapeAge", 1.0f);
    setHost (processor, "shimmerMix", 1.0f);
    setHost (processor, "stereoWidth", 1.6f);
    setHost (processor, "morphX", 0.5f);
    setHost (processor, "morphY", 0.5f);
}

juce::File outputFolder()
{
    static const auto folder =
        juce::File::getSpecialLocation (juce::File::tempDirectory)
            .getChildFile ("deze-stem-bench-" + juce::String::toHexString (juce::Random().nextInt()));
    folder.createDirectory();
    return folder;
}

void stemRender (benchmark::State& state)
{
    DezeZevirAudioProcessor processor;
    processor.prepareToPlay (sampleRate, blockSize);
    placeHeaviestScene (processor, 20.0);
    const auto file = outputFolder().getChildFile ("stem.wav");

    double seconds = 0.0;
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        if (!processor.renderStemToWav (file, 30))
            state.SkipWithError ("the stem was not written");
        seconds += std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    }
    const double ns = seconds * 1e9 / ((double) stemSamples * (double) state.iterations());
    state.counters["ns_per_sample"] = ns;
    figures()["stem"] = ns;
}

void blockRender (benchmark::State& state)
{
    DezeZevirAudioProcessor processor;
    processor.prepareToPlay (sampleRate, blockSize);
    placeHeaviestScene (processor, 20.0);
    processor.scenePlaying = true;
    juce::AudioBuffer<float> buffer (processor.getTotalNumOutputChannels(), blockSize);
    juce::MidiBuffer midi;

    double seconds = 0.0;
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        for (int done = 0; done < stemSamples; done += blockSize)
            processor.processBlock (buffer, midi);
        seconds += std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        benchmark::DoNotOptimize (buffer.getReadPointer (0)[0]);
    }
    const int blocks = (stemSamples + blockSize - 1) / blockSize;
    const double ns = seconds * 1e9 / ((double) blocks * blockSize * (double) state.iterations());
    state.counters["ns_per_sample"] = ns;
    figures()["processBlock"] = ns;
}

// The longest stretch, in ms, during which a probe thread found `lock` taken while `work` ran.
double longestHoldMs (juce::SpinLock& lock, const std::function<void()>& work)
{
    std::atomic<bool> done{false};
    double longest = 0.0;
    std::thread probe (
        [&]
        {
            using clock = std::chrono::steady_clock;
            bool failing = false;
            auto since = clock::now();
            while (!done.load())
            {
                if (lock.tryEnter())
                {
                    lock.exit();
                    if (failing)
                        longest = std::max (longest,
                                            std::chrono::duration<double, std::milli> (clock::now() - since).count());
                    failing = false;
                }
                else if (!failing)
                {
                    failing = true;
                    since = clock::now();
                }
            }
        });
    work();
    done = true;
    probe.join();
    return longest;
}

void lockHolds (benchmark::State& state)
{
    DezeZevirAudioProcessor processor;
    processor.prepareToPlay (sampleRate, blockSize);
    placeHeaviestScene (processor, 60.0);
    const auto file = outputFolder().getChildFile ("held.wav");

    double stem = 0.0, analysis = 0.0, stateWrite = 0.0;
    for (auto _ : state)
    {
        stem = std::max (stem, longestHoldMs (processor.engineLock, [&] { processor.renderStemToWav (file, 8); }));
        analysis = std::max (analysis, longestHoldMs (processor.engineLock,
                                                      [&]
                                                      {
                                                          for (int i = 0; i < DezeZevirAudioProcessor::numLayers; ++i)
                                                              processor.analyzeLayerSpectrum (i);
                                                      }));
        stateWrite = std::max (stateWrite, longestHoldMs (processor.engineLock,
                                                          [&]
                                                          {
                                                              juce::MemoryBlock data;
                                                              processor.getStateInformation (data);
                                                          }));
    }
    state.counters["stem_snapshot_ms"] = stem;
    state.counters["analysis_ms"] = analysis;
    state.counters["state_ms"] = stateWrite;
    figures()["hold: stem snapshot"] = stem;
    figures()["hold: analysis"] = analysis;
    figures()["hold: getStateInformation"] = stateWrite;
}
} // namespace

int main (int argc, char** argv)
{
    // The processor reads and writes the suite's settings: keep them out of the real home.
    deze::test::TempHome home;
    juce::ScopedJuceInitialiser_GUI juce;

    benchmark::RegisterBenchmark ("stem_30s/heaviest_scene", stemRender)
        ->Iterations (2)
        ->Unit (benchmark::kMillisecond);
    benchmark::RegisterBenchmark ("processBlock_same_samples/heaviest_scene", blockRender)
        ->Iterations (2)
        ->Unit (benchmark::kMillisecond);
    benchmark::RegisterBenchmark ("engine_lock_holds/four_60s_layers", lockHolds)
        ->Iterations (3)
        ->Unit (benchmark::kMillisecond);

    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();

    auto& f = figures();
    std::printf ("\n30 s stem of the heaviest scene at 48 kHz against processBlock over the same %d samples "
                 "(%u cores, load average at the end %s)\n",
                 stemSamples, std::thread::hardware_concurrency(), loadAverage().c_str());
    std::printf ("%-34s %10.1f ns per sample\n", "stem", f["stem"]);
    std::printf ("%-34s %10.1f ns per sample\n", "processBlock (512-sample blocks)", f["processBlock"]);
    std::printf ("%-34s %10.3f (target: at most 1.2)\n", "stem / processBlock",
                 f["processBlock"] > 0.0 ? f["stem"] / f["processBlock"] : 0.0);
    std::printf ("Longest engine lock hold seen by a probe thread (target under 1 ms):\n");
    for (const char* name : {"hold: stem snapshot", "hold: analysis", "hold: getStateInformation"})
        std::printf ("%-34s %10.3f ms\n", name, f[name]);
    outputFolder().deleteRecursively();
    benchmark::Shutdown();
    return 0;
}
