// CPU cost of the convolution reverb modes (ConvolutionSlot, stereo, 48 kHz) at sizes 0,
// 0.56 and 1, beside the same impulse response through zita-convolver with uniform
// 256-sample partitions (its first level runs in the calling thread, so all of its work is
// measured), in the same run.
//
//   build-*/bench/bench_reverb_convolution
//
// Counters: cpu_ms_per_audio_s (CPU milliseconds per second of stereo audio),
// zita_ms_per_audio_s (the reference, the faster of zita's scalar and vector modes) and
// ratio_vs_zita (ours / reference; below 1 means cheaper).

#include "suite/dsp/ConvolutionSlot.h"
#include "suite/dsp/ImpulseResponses.h"

#include <benchmark/benchmark.h>
#include <zita-convolver.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <random>
#include <vector>

namespace
{
constexpr double kRate = 48000.0;
constexpr int kVariant = 2; // the longest of the three responses

struct Response
{
    std::vector<float> left, right;
    std::shared_ptr<const deze::PreparedIr> prepared;
};

const Response& response()
{
    static const Response r = []
    {
        Response made;
        deze::synthesiseImpulseResponse (kVariant, kRate, made.left, made.right);
        deze::normaliseImpulseResponse (made.left, made.right, deze::impulseResponseTarget (kVariant));
        auto ir = std::make_shared<deze::PreparedIr>();
        deze::buildPartitions (*ir, made.left, made.right);
        ir->variant = kVariant;
        ir->sampleRate = kRate;
        made.prepared = ir;
        return made;
    }();
    return r;
}

const std::vector<float>& noise()
{
    static const std::vector<float> n = []
    {
        std::mt19937 rng (1);
        std::uniform_real_distribution<float> dist (-0.5f, 0.5f);
        std::vector<float> v (2 * (size_t) kRate);
        for (auto& x : v)
            x = dist (rng);
        return v;
    }();
    return n;
}

double processCpuSeconds()
{
    timespec ts{};
    clock_gettime (CLOCK_PROCESS_CPUTIME_ID, &ts);
    return (double) ts.tv_sec + ts.tv_nsec * 1e-9;
}

// zita-convolver, two independent channels, uniform 256-sample partitions: CPU ms per
// second of audio, best of three 10-second runs.
double measureZita (unsigned options)
{
    const auto& r = response();
    Convproc proc;
    proc.set_options (options);
    if (proc.configure (2, 2, (uint32_t) r.left.size(), 256, 256, 256, 0.0f) != 0)
        return -1.0;
    proc.impdata_create (0, 0, 1, const_cast<float*> (r.left.data()), 0, (int32_t) r.left.size());
    proc.impdata_create (1, 1, 1, const_cast<float*> (r.right.data()), 0, (int32_t) r.right.size());
    if (proc.start_process (0, 0) != 0)
        return -1.0;

    const auto& in = noise();
    const int blocks = (int) (10 * kRate / 256);
    double best = 1e9;
    float sink = 0.0f;
    for (int run = 0; run < 3; ++run)
    {
        const double start = processCpuSeconds();
        for (int b = 0; b < blocks; ++b)
        {
            const size_t base = (size_t) (b % 180) * 512;
            float* inL = proc.inpdata (0);
            float* inR = proc.inpdata (1);
            for (int n = 0; n < 256; ++n)
            {
                inL[n] = in[base + 2 * (size_t) n];
                inR[n] = in[base + 2 * (size_t) n + 1];
            }
            proc.process (false);
            sink += proc.outdata (0)[17] + proc.outdata (1)[99];
        }
        best = std::min (best, (processCpuSeconds() - start) * 1000.0 / (blocks * 256 / kRate));
    }
    benchmark::DoNotOptimize (sink);
    proc.stop_process();
    proc.cleanup();
    return best;
}

double zitaReference = -1.0;

void runSlot (benchmark::State& state, float size)
{
    deze::ConvolutionSlot slot;
    slot.prepareWith (kRate, kVariant, response().prepared);
    const auto& in = noise();
    const int frames = (int) kRate;
    double cpu = 0.0;
    std::int64_t processed = 0;
    for (auto _ : state)
    {
        const double start = processCpuSeconds();
        float sum = 0.0f;
        for (int n = 0; n < frames; ++n)
        {
            float l, r;
            slot.process (in[2 * (size_t) n], in[2 * (size_t) n + 1], size, 0.38f, l, r);
            sum += l + r;
        }
        benchmark::DoNotOptimize (sum);
        cpu += processCpuSeconds() - start;
        processed += frames;
    }
    const double msPerSecond = cpu * 1000.0 / ((double) processed / kRate);
    state.counters["cpu_ms_per_audio_s"] = msPerSecond;
    state.counters["partitions"] = slot.activePartitions;
    state.counters["zita_ms_per_audio_s"] = zitaReference;
    if (zitaReference > 0.0)
        state.counters["ratio_vs_zita"] = msPerSecond / zitaReference;
}
} // namespace

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);
    const auto& r = response();
    const double scalar = measureZita (0);
    const double vector = measureZita (Convproc::OPT_VECTOR_MODE);
    zitaReference = std::min (scalar, vector);
    std::printf ("Impulse response: variant %d, %zu samples at 48 kHz (%d partitions after the head)\n", kVariant,
                 r.left.size(), (int) r.prepared->partitionCount);
    std::printf ("zita-convolver, uniform 256: %.2f ms CPU per audio second (scalar), %.2f (vector mode)\n", scalar,
                 vector);

    for (const float size : {0.0f, 0.56f, 1.0f})
    {
        const std::string name = "ConvolutionSlot/size:" + std::to_string (size).substr (0, 4);
        benchmark::RegisterBenchmark (name.c_str(), [size] (benchmark::State& s) { runSlot (s, size); })
            ->Unit (benchmark::kMillisecond);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
