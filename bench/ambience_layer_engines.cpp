// CPU cost of the three sound engines of an ambience layer at 48 kHz, in ns per stereo
// output sample and in percent of one core, beside a reference measured in the same run: a
// bare Catmull-Rom stereo read moving one sample per output sample (one voice's reads with
// no envelope, pan or bookkeeping). The ratio says how many such voices an engine costs.
//
//   build/bench/bench_ambience_layer_engines
//
// Counters: ns_per_sample, core_percent (at 48 kHz), ratio_vs_read (ours / reference).

#include "ambience/engine/LayerGranularEngine.h"
#include "ambience/engine/LayerSamplePlayer.h"
#include "ambience/engine/LayerScatterEngine.h"
#include "bench/BenchTiming.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <ctime>
#include <memory>

using namespace deze::ambience;

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 48000;

juce::AudioBuffer<float> makeSound()
{
    juce::AudioBuffer<float> buffer (2, 48000 * 20);
    std::uint32_t x = 99u;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            x = x * 1664525u + 1013904223u;
            buffer.setSample (c, i, 0.5f * ((float) (x >> 8) / 8388608.0f - 1.0f));
        }
    return buffer;
}

const juce::AudioBuffer<float>& sound()
{
    static const auto buffer = makeSound();
    return buffer;
}

using deze::bench::threadCpuSeconds;

// Runs `perSample` kBlock times per iteration and reports the counters against the
// reference cost (ns per sample) when it is given.
template <typename Fn> double measure (benchmark::State& state, Fn&& perSample, double referenceNs)
{
    float sink = 0.0f;
    double cpu = 0.0;
    std::int64_t samples = 0;
    for (auto _ : state)
    {
        const double t0 = threadCpuSeconds();
        for (int i = 0; i < kBlock; ++i)
            sink += perSample (i);
        cpu += threadCpuSeconds() - t0;
        samples += kBlock;
    }
    benchmark::DoNotOptimize (sink);
    const double ns = cpu * 1e9 / (double) samples;
    state.counters["ns_per_sample"] = ns;
    state.counters["core_percent"] = ns * kRate * 1e-7;
    if (referenceNs > 0.0)
        state.counters["ratio_vs_read"] = ns / referenceNs;
    return ns;
}

double referenceNs = -1.0;

void BM_ReferenceStereoRead (benchmark::State& state)
{
    const auto& buffer = sound();
    double position = 0.0;
    referenceNs = measure (
        state,
        [&] (int)
        {
            float l = 0.0f, r = 0.0f;
            readCatmullRomStereo (buffer, position, l, r);
            position += 1.0001;
            if (position >= 900000.0)
                position = 0.0;
            return l + r;
        },
        -1.0);
}

void BM_SamplePlayer (benchmark::State& state)
{
    const auto& buffer = sound();
    LayerSamplePlayer player;
    measure (
        state,
        [&] (int)
        {
            float l = 0.0f, r = 0.0f;
            player.process (buffer, 44100.0, kRate, 0.05, 0.95, 3.0, false, l, r);
            return l + r;
        },
        referenceNs);
}

// Arg: grain density (grains per second) with 600 ms grains: 40 keeps about 24 sounding.
void BM_GranularEngine (benchmark::State& state)
{
    const auto& buffer = sound();
    auto engine = std::make_unique<LayerGranularEngine>();
    engine->reset (1);
    const double density = (double) state.range (0);
    measure (
        state,
        [&] (int)
        {
            float l = 0.0f, r = 0.0f;
            engine->process (buffer, 44100.0, kRate, 0.45, 0.3, 600.0, density, 0.4, 0.2, false, 0.05, 0.95, 0.0, l, r);
            return l + r;
        },
        referenceNs);
}

// Free timing with short intervals, so several voices sound at once.
void BM_ScatterEngine (benchmark::State& state)
{
    const auto& buffer = sound();
    LayerScatterEngine engine;
    engine.reset (1);
    measure (
        state,
        [&] (int)
        {
            float l = 0.0f, r = 0.0f;
            engine.process (buffer, 44100.0, kRate, 0, 0, 0.2, 0.4, 3.0, 0.7, 0.05, 0.95, 0.0, false, 0.0, 120.0, l, r);
            return l + r;
        },
        referenceNs);
}
} // namespace

BENCHMARK (BM_ReferenceStereoRead)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_SamplePlayer)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_GranularEngine)->Arg (14)->Arg (40)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_ScatterEngine)->Unit (benchmark::kMillisecond);
BENCHMARK_MAIN();
