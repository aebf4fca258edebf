// CPU cost of the three algorithmic reverb tanks at 48 kHz, in ns per stereo frame,
// beside SoX's reverb effect as a reference measured in the same run: sox renders the
// same duration of stereo white noise with and without its reverb as a child process,
// and the CPU time of the difference (user + system, from wait4) is its reverb cost.
//
//   build-*/bench/bench_reverb_tanks
//
// Counters: ns_per_frame (ours), sox_ns_per_frame (reference), ratio_vs_sox (ours / sox).

#include "bench/BenchTiming.h"
#include "suite/dsp/DriveTank.h"
#include "suite/dsp/FdnTank.h"
#include "suite/dsp/PlateTank.h"

#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <random>
#include <string>
#include <vector>

extern char** environ;

namespace
{
constexpr double kRate = 48000.0;
constexpr int kSoxSeconds = 60;

// CPU seconds a child sox run took, or a negative value when sox could not run.
double soxCpuSeconds (bool withReverb)
{
    std::vector<std::string> args{
        "sox", "-q", "-r", "48000", "-c", "2", "-n", "-n", "synth", std::to_string (kSoxSeconds), "whitenoise"};
    if (withReverb)
        for (const char* a : {"reverb", "50", "50", "100"})
            args.emplace_back (a);
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back (a.data());
    argv.push_back (nullptr);

    pid_t pid = 0;
    if (posix_spawnp (&pid, "sox", nullptr, nullptr, argv.data(), environ) != 0)
        return -1.0;
    int status = 0;
    rusage usage{};
    if (wait4 (pid, &status, 0, &usage) != pid || !WIFEXITED (status) || WEXITSTATUS (status) != 0)
        return -1.0;
    return (double) usage.ru_utime.tv_sec + usage.ru_utime.tv_usec * 1e-6 + (double) usage.ru_stime.tv_sec +
           usage.ru_stime.tv_usec * 1e-6;
}

// SoX reverb cost in ns per stereo frame: best of five runs each way.
double measureSoxNsPerFrame()
{
    double with = 1e9, without = 1e9;
    for (int run = 0; run < 5; ++run)
    {
        const double a = soxCpuSeconds (true);
        const double b = soxCpuSeconds (false);
        if (a < 0.0 || b < 0.0)
            return -1.0;
        with = std::min (with, a);
        without = std::min (without, b);
    }
    return std::max (0.0, with - without) * 1e9 / (kSoxSeconds * kRate);
}

double soxNsPerFrame = -1.0;

using deze::bench::threadCpuSeconds;

template <typename Tank> void runTank (benchmark::State& state)
{
    Tank tank;
    tank.prepare (kRate);
    std::mt19937 rng (1);
    std::uniform_real_distribution<float> noise (-0.5f, 0.5f);
    std::vector<float> input (2 * (size_t) kRate);
    for (auto& v : input)
        v = noise (rng);

    const int frames = (int) kRate; // one second of audio per iteration
    double cpu = 0.0;
    std::int64_t processed = 0;
    for (auto _ : state)
    {
        const double start = threadCpuSeconds();
        float sum = 0.0f;
        for (int n = 0; n < frames; ++n)
        {
            float l, r;
            tank.process (input[2 * (size_t) n], input[2 * (size_t) n + 1], 0.56f, 0.38f, l, r);
            sum += l + r;
        }
        benchmark::DoNotOptimize (sum);
        cpu += threadCpuSeconds() - start;
        processed += frames;
    }
    const double ns = cpu * 1e9 / (double) processed;
    state.counters["ns_per_frame"] = ns;
    state.counters["cpu_ms_per_audio_s"] = ns * kRate * 1e-6;
    state.counters["sox_ns_per_frame"] = soxNsPerFrame;
    if (soxNsPerFrame > 0.0)
        state.counters["ratio_vs_sox"] = ns / soxNsPerFrame;
    state.SetItemsProcessed (processed);
}
} // namespace

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);
    soxNsPerFrame = measureSoxNsPerFrame();
    if (soxNsPerFrame < 0.0)
        std::fprintf (stderr, "sox could not be run: no reference figure\n");
    else
        std::printf ("SoX reverb reference: %.1f ns per stereo frame (%.2f ms CPU per audio second)\n", soxNsPerFrame,
                     soxNsPerFrame * kRate * 1e-6);

    benchmark::RegisterBenchmark ("PlateTank", runTank<deze::PlateTank>)->Unit (benchmark::kMillisecond);
    benchmark::RegisterBenchmark ("FdnTank", runTank<deze::FdnTank>)->Unit (benchmark::kMillisecond);
    benchmark::RegisterBenchmark ("DriveTank", runTank<deze::DriveTank>)->Unit (benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
