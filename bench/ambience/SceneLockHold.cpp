// How long a host's save keeps "Deze Zevir" silent: getStateInformation with four loaded
// layers (full overviews, metadata, a custom orbit path) while a second thread plays the
// audio thread's part, trying the engine spin lock once and again as fast as it can. The
// longest run of failed tries is the longest the audio would have stayed silent.
//
// Linked into bench_ambience_stem:
//   build-*/bench/bench_ambience_stem --benchmark_filter=SceneLockHold
//
// Counters: longest_hold_ms (target under 0.5 ms), save_ms (one whole getStateInformation,
// the reference: a save that held the lock for the whole scene build would hold it this
// long) and hold_over_save (the ratio of the two).

#include "ambience/plugin/DezeZevirAudioProcessor.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

namespace
{
using Clock = std::chrono::steady_clock;

void loadFourLayers (DezeZevirAudioProcessor& p)
{
    const juce::SpinLock::ScopedLockType lock (p.engineLock);
    for (int i = 0; i < DezeZevirAudioProcessor::numLayers; ++i)
    {
        auto& layer = p.layers[(size_t) i];
        auto sound = std::make_shared<juce::AudioBuffer<float>> (2, 48000 * 20);
        sound->clear();
        layer.sampleBuffer = sound;
        layer.isLoaded = true;
        layer.soundId = juce::String (1000 + i);
        layer.title = "Layer sound " + juce::String (i) + " with a long title";
        layer.packTitle = "Pack";
        layer.labelName = "Label";
        layer.audioUrl = "https://media.example/sounds/" + juce::String (1000 + i) + ".mp3";
        layer.localWavPath = "/home/user/Deze Audio/Samples/layer" + juce::String (i) + ".wav";
        layer.durationSec = 20.0;
        auto& o = layer.overview;
        o.peaks.resize (deze::ambience::WaveformOverview::numBins);
        o.peaksMin.resize (o.peaks.size());
        o.peaksMax.resize (o.peaks.size());
        o.peaksRms.resize (o.peaks.size());
        for (size_t j = 0; j < o.peaks.size(); ++j)
        {
            const float v = 0.5f + 0.5f * std::sin (static_cast<float> (j) * 0.05f + static_cast<float> (i));
            o.peaks[j] = o.peaksMax[j] = v;
            o.peaksMin[j] = -v;
            o.peaksRms[j] = 0.7f * v;
        }
    }
    p.customOrbitPath.assign (32, deze::ambience::OrbitPoint{0.25f, 0.75f});
}

void SceneLockHold (benchmark::State& state)
{
    DezeZevirAudioProcessor processor;
    processor.prepareToPlay (48000.0, 512);
    loadFourLayers (processor);

    std::atomic<bool> running{true};
    std::atomic<double> longestSeconds{0.0};
    std::thread audio (
        [&]
        {
            double longest = 0.0;
            bool failing = false;
            Clock::time_point firstFailure;
            while (running.load (std::memory_order_relaxed))
            {
                const auto now = Clock::now();
                if (processor.engineLock.tryEnter())
                {
                    processor.engineLock.exit();
                    if (failing)
                        longest = std::max (longest, std::chrono::duration<double> (now - firstFailure).count());
                    failing = false;
                }
                else if (!failing)
                {
                    failing = true;
                    firstFailure = now;
                }
            }
            longestSeconds = longest;
        });

    double saveSeconds = 0.0;
    std::int64_t saves = 0;
    juce::MemoryBlock block;
    for (auto _ : state)
    {
        const auto start = Clock::now();
        processor.getStateInformation (block);
        saveSeconds += std::chrono::duration<double> (Clock::now() - start).count();
        ++saves;
        benchmark::DoNotOptimize (block.getData());
    }
    running = false;
    audio.join();

    const double saveMs = 1000.0 * saveSeconds / static_cast<double> (std::max<std::int64_t> (1, saves));
    state.counters["longest_hold_ms"] = 1000.0 * longestSeconds.load();
    state.counters["save_ms"] = saveMs;
    state.counters["hold_over_save"] = saveMs > 0.0 ? 1000.0 * longestSeconds.load() / saveMs : 0.0;
    state.counters["state_bytes"] = static_cast<double> (block.getSize());
}
} // namespace

BENCHMARK (SceneLockHold)->Unit (benchmark::kMillisecond)->Iterations (200)->UseRealTime();
