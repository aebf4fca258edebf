// The loop player's worst block during a host tempo ramp, against its mean block in a steady
// scene measured in the same run.
//
// The scene at 48 kHz: four lanes of 100..115 BPM loops, all stretched and transposed, with
// plain strips and master. "steady" holds the host at 120 BPM; "ramp" moves it from 120 to
// 140 BPM over 8 bars in every block (as a host's tempo automation does); "steps" switches
// the host between 120 and 130 BPM every two beats, a step too large to steer, so every
// lane's stretcher is re-primed (one lane per block).
// Blocks of 64 and 128 samples, each timed on its own in CPU time of the rendering thread
// (so that other processes taking the core do not count as block time).
//
// After the runs a table gives, per scene, the mean and the worst block time as shares of
// the block period and the worst block against the steady scene's mean. Target: the ramp's
// worst block no higher than the steady scene's (a ramp adds no priming); the steps scene
// shows what one prime per block adds.

#include <benchmark/benchmark.h>

#include "bench/BenchTiming.h"
#include "bench/LoopBenchVoices.h"
#include "loops/plugin/DazoVozovaAudioProcessor.h"
#include "tests/common/TempHome.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <map>
#include <string>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr double twoPi = 6.283185307179586476925286766559;
constexpr double rampBeats = 32.0;

using deze::bench::Voice;
constexpr Voice voices[4] = {{100.0, 2.0f}, {105.0, -3.0f}, {110.0, 5.0f}, {115.0, -1.0f}};

/** Four beats at `bpm`: a decaying low tone on every beat over a held chord. */
juce::AudioBuffer<float> makeLoop (double bpm, int seed)
{
    const int beat = (int) std::lround (60.0 / bpm * sampleRate);
    juce::AudioBuffer<float> loop (2, 4 * beat);
    for (int i = 0; i < loop.getNumSamples(); ++i)
    {
        const double t = (i % beat) / sampleRate;
        const double kick = 0.5 * std::sin (twoPi * 55.0 * t) * std::exp (-t * 9.0);
        const double chord = 0.05 * (std::sin (twoPi * (220.0 + 20.0 * seed) * i / sampleRate) +
                                     std::sin (twoPi * 330.0 * i / sampleRate));
        loop.setSample (0, i, (float) (kick + chord));
        loop.setSample (1, i, (float) (kick - chord));
    }
    return loop;
}

void placeVoice (deze::loops::Lane& lane, const Voice& v, int seed)
{
    deze::bench::placeLoop (lane, makeLoop (v.bpm, seed), v.bpm, sampleRate);
}

using deze::bench::threadCpuSeconds;

enum class Scene
{
    steady,
    ramp,
    steps
};

struct Summary
{
    double mean = 0.0, worst = 0.0; // shares of the block period
};

std::map<std::string, Summary>& summaries()
{
    static std::map<std::string, Summary> table;
    return table;
}

std::string nameOf (Scene scene, int blockSize)
{
    const char* names[] = {"steady", "ramp", "steps"};
    return std::string (names[(int) scene]) + "/" + std::to_string (blockSize);
}

void runScene (benchmark::State& state, Scene scene)
{
    const int blockSize = (int) state.range (0);
    DazoVozovaAudioProcessor processor;
    deze::bench::HostPlayHead head (sampleRate);
    processor.setPlayHead (&head);
    processor.prepareToPlay (sampleRate, blockSize);
    for (int i = 0; i < 4; ++i)
    {
        placeVoice (processor.lanes[(size_t) i], voices[i], i);
        processor.setLanePitch (i, voices[i].semitones);
    }

    juce::AudioBuffer<float> buffer (10, blockSize);
    juce::MidiBuffer midi;
    auto render = [&]
    {
        processor.processBlock (buffer, midi);
        head.advance (blockSize);
    };
    for (int i = 0; i < (int) (sampleRate / blockSize); ++i) // one second to start every lane
        render();

    double sum = 0.0, worst = 0.0;
    juce::int64 blocks = 0;
    for (auto _ : state)
    {
        // One pass: the 8 bars of the ramp (timed the same way in every scene).
        const double passStart = head.ppq;
        while (head.ppq - passStart < rampBeats)
        {
            const double beats = head.ppq - passStart;
            if (scene == Scene::ramp)
                head.bpm = 120.0 + 20.0 * beats / rampBeats;
            else if (scene == Scene::steps)
                head.bpm = (int) (beats / 2.0) % 2 == 0 ? 120.0 : 130.0;

            const double start = threadCpuSeconds();
            render();
            const double seconds = threadCpuSeconds() - start;
            sum += seconds;
            worst = std::max (worst, seconds);
            ++blocks;
        }
        head.bpm = 120.0;
    }

    const double period = blockSize / sampleRate;
    Summary summary;
    summary.mean = blocks > 0 ? sum / (double) blocks / period : 0.0;
    summary.worst = worst / period;
    state.counters["mean_share"] = summary.mean;
    state.counters["worst_share"] = summary.worst;
    summaries()[nameOf (scene, blockSize)] = summary;
    processor.setPlayHead (nullptr);
}

void printTable()
{
    std::printf ("\nBlock time as a share of the block period at 48 kHz, four stretched lanes\n");
    std::printf ("%-8s %-8s %10s %10s %22s\n", "block", "scene", "mean", "worst", "worst / steady mean");
    for (int blockSize : {64, 128})
    {
        const double steadyMean = summaries()[nameOf (Scene::steady, blockSize)].mean;
        for (Scene scene : {Scene::steady, Scene::ramp, Scene::steps})
        {
            const auto s = summaries()[nameOf (scene, blockSize)];
            std::printf ("%-8d %-8s %9.2f%% %9.2f%% %22.2f\n", blockSize, nameOf (scene, blockSize).c_str(),
                         100.0 * s.mean, 100.0 * s.worst, steadyMean > 0.0 ? s.worst / steadyMean : 0.0);
        }
    }
    std::printf ("Target: the ramp's worst block no higher than the steady scene's.\n");
}
} // namespace

int main (int argc, char** argv)
{
    // The processor reads and writes the suite's settings: keep them out of the real home.
    deze::test::TempHome home;
    juce::ScopedJuceInitialiser_GUI juce;

    for (int blockSize : {64, 128})
        for (Scene scene : {Scene::steady, Scene::ramp, Scene::steps})
            benchmark::RegisterBenchmark (nameOf (scene, blockSize).c_str(),
                                          [scene] (benchmark::State& state) { runScene (state, scene); })
                ->Arg (blockSize)
                ->Iterations (1)
                ->Unit (benchmark::kMillisecond);

    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    printTable();
    benchmark::Shutdown();
    return 0;
}
