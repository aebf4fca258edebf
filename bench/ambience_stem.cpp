// Cost of a 30 s stem of the heaviest scene against rendering the same number of samples
// through processBlock, per sample, in the same run; and the longest time the engine spin
// lock is held by the stem's snapshot, by the layer analysis and by getStateInformation, as a
// probe thread trying the lock sees it (block processing tries it once per block and stays
// silent when it is taken).
//
// Scene at 48 kHz, 512-sample blocks: the block benchmark's worst scene (four 8 s noise
// layers, two granular at full density and grain size, two scattering every 0.15..0.2 s,
// every unit of every chain on at its costliest, tape age 1, a convolution reverb, an orbit;
// the live blocks also play its 30 s browser audition, which a stem leaves out). The lock
// holds are measured with the four layers reloaded with 60 s sounds.
//
//     cmake --build build --target bench_ambience_stem && build/bench/bench_ambience_stem

#include <benchmark/benchmark.h>

#include "ambience/plugin/DezeZevirAudioProcessor.h"
#include "bench/BenchTiming.h"
#include "tests/common/AmbienceFixtures.h"
#include "tests/common/TempHome.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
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

using deze::bench::loadAverageText;

std::map<std::string, double>& figures()
{
    static std::map<std::string, double> table;
    return table;
}

// Loads `seconds` of noise into every layer and enters the block benchmark's worst scene.
void enterScene (DezeZevirAudioProcessor& processor, double seconds)
{
    processor.prepareToPlay (sampleRate, blockSize);
    if (!deze::ambience::fixtures::enterWorstScene (processor))
        std::fprintf (stderr, "the worst scene did not load\n");
    if (seconds > 8.0 && !deze::ambience::fixtures::loadNoiseIntoAllLayers (processor, seconds))
        std::fprintf (stderr, "the %.0f s sounds did not load\n", seconds);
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
    enterScene (processor, 8.0);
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
    enterScene (processor, 8.0);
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
    enterScene (processor, 60.0);
    const auto file = outputFolder().getChildFile ("held.wav");

    double stem = 0.0, analysis = 0.0, stateWrite = 0.0, saveMs = 0.0;
    int saves = 0;
    size_t stateBytes = 0;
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
                                                              const auto start = std::chrono::steady_clock::now();
                                                              processor.getStateInformation (data);
                                                              saveMs += std::chrono::duration<double, std::milli> (
                                                                            std::chrono::steady_clock::now() - start)
                                                                            .count();
                                                              ++saves;
                                                              stateBytes = data.getSize();
                                                          }));
    }
    // A save that held the lock for its whole scene build would hold it this long.
    figures()["state save"] = saves > 0 ? saveMs / saves : 0.0;
    figures()["state bytes"] = (double) stateBytes;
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
                 stemSamples, std::thread::hardware_concurrency(), loadAverageText().c_str());
    std::printf ("%-34s %10.1f ns per sample\n", "stem", f["stem"]);
    std::printf ("%-34s %10.1f ns per sample\n", "processBlock (512-sample blocks)", f["processBlock"]);
    std::printf ("%-34s %10.3f (target: at most 1.2)\n", "stem / processBlock",
                 f["processBlock"] > 0.0 ? f["stem"] / f["processBlock"] : 0.0);
    std::printf ("Longest engine lock hold seen by a probe thread (target under 1 ms):\n");
    for (const char* name : {"hold: stem snapshot", "hold: analysis", "hold: getStateInformation"})
        std::printf ("%-34s %10.4f ms\n", name, f[name]);
    std::printf ("%-34s %10.4f ms for %.0f bytes (target for its hold: under 0.5 ms)\n", "whole getStateInformation",
                 f["state save"], f["state bytes"]);
    outputFolder().deleteRecursively();
    benchmark::Shutdown();
    return 0;
}
