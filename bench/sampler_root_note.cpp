// CPU cost of root-note detection on a loaded sample: detectRootNote on 30 s of stereo at
// 48 kHz (a piano-like A3, the longest sample a layer keeps), beside a reference measured in
// the same run: aubio's YIN (Debian's libaubio) on one 4096-frame buffer of the same sample,
// the amount of audio the detection's pitch passes look at.
//
//   build/bench/bench_sampler_root_note
//
// Counters: detect_ms (CPU ms per detectRootNote call), aubio_yin_ms (CPU ms per aubio YIN
// call on 4096 frames), ratio_vs_aubio_yin (detect_ms / aubio_yin_ms). The label holds the
// machine's load average.

#include "bench/BenchTiming.h"
#include "sampler/engine/RootNoteDetection.h"
#include "tests/sampler/engine/PitchedSampleSignals.h"

#include <aubio/aubio.h>
#include <benchmark/benchmark.h>

#include <algorithm>

namespace
{
using deze::bench::threadCpuSeconds;

constexpr double kRate = 48000.0;
constexpr int kFrames = 30 * 48000;
constexpr int kYinFrames = 4096;

const juce::AudioBuffer<float>& thirtySeconds()
{
    static const juce::AudioBuffer<float> sample = deze::sampler::test::stereoOf (
        deze::sampler::test::pitchedSamples (deze::sampler::test::PitchedKind::pianoLike, 57, kRate, kFrames));
    return sample;
}

/** CPU milliseconds per aubio YIN call on the 4096 frames after the attack skip. */
double aubioYinMs (benchmark::State* state)
{
    aubio_pitch_t* pitch = new_aubio_pitch ("yin", kYinFrames, kYinFrames, (uint_t) kRate);
    fvec_t* in = new_fvec (kYinFrames);
    fvec_t* out = new_fvec (1);
    aubio_pitch_set_unit (pitch, "Hz");
    const float* source = thirtySeconds().getReadPointer (0) + (int) (0.015 * kRate);
    std::copy (source, source + kYinFrames, in->data);

    double cpu = 0.0;
    long calls = 0;
    const auto once = [&]
    {
        const double start = threadCpuSeconds();
        aubio_pitch_do (pitch, in, out);
        benchmark::DoNotOptimize (out->data[0]);
        cpu += threadCpuSeconds() - start;
        ++calls;
    };
    if (state == nullptr)
        for (int i = 0; i < 50; ++i)
            once();
    else
        for (auto _ : *state)
            once();
    del_fvec (out);
    del_fvec (in);
    del_aubio_pitch (pitch);
    return 1000.0 * cpu / (double) calls;
}

double referenceMs = 0.0;

void BM_AubioYin4096 (benchmark::State& state)
{
    const double ms = aubioYinMs (&state);
    state.counters["aubio_yin_ms"] = ms;
    state.SetLabel ("load " + deze::bench::loadAverageText());
}

void BM_DetectRootNote30sStereo48k (benchmark::State& state)
{
    if (referenceMs <= 0.0)
        referenceMs = aubioYinMs (nullptr);
    const auto& sample = thirtySeconds();
    double cpu = 0.0;
    long calls = 0;
    for (auto _ : state)
    {
        const double start = threadCpuSeconds();
        const auto result = deze::sampler::detectRootNote (sample, kRate, "", "", "");
        benchmark::DoNotOptimize (result.rootMidiNote);
        cpu += threadCpuSeconds() - start;
        ++calls;
    }
    const double ms = 1000.0 * cpu / (double) calls;
    state.counters["detect_ms"] = ms;
    state.counters["aubio_yin_ms"] = referenceMs;
    state.counters["ratio_vs_aubio_yin"] = ms / referenceMs;
    state.SetLabel ("load " + deze::bench::loadAverageText());
}
} // namespace

BENCHMARK (BM_AubioYin4096)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_DetectRootNote30sStereo48k)->Unit (benchmark::kMillisecond);
BENCHMARK_MAIN();
