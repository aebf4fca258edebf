// CPU cost of the six effect units of a "Deze Zevir" layer at 48 kHz, in ns per stereo
// frame, beside a reference measured in the same run: one stereo state-variable low-pass
// whose coefficients are refreshed every 16 frames (the building block every unit uses).
//
//   build-*/bench/bench_ambience_fx
//
// Counters: ns_per_frame (the unit, enabled, with its default settings and every optional
// stage switched on), svf_ns_per_frame (reference), ratio_vs_svf (unit / reference) and
// four_layers_core_percent (share of one core for the unit on all four layers).

#include "ambience/engine/CorrodeFx.h"
#include "ambience/engine/FractureFx.h"
#include "ambience/engine/GravityFx.h"
#include "ambience/engine/ResonatorFx.h"
#include "ambience/engine/VoidFx.h"
#include "ambience/engine/VortexFx.h"
#include "bench/BenchTiming.h"

#include <benchmark/benchmark.h>

#include <ctime>
#include <functional>
#include <random>
#include <vector>

namespace
{
using namespace deze::ambience;

constexpr double kRate = 48000.0;
constexpr int kFrames = 48000; // one second of audio per iteration

using deze::bench::threadCpuSeconds;

const std::vector<float>& noiseInput()
{
    static const std::vector<float> input = []
    {
        std::mt19937 rng (1);
        std::uniform_real_distribution<float> noise (-0.5f, 0.5f);
        std::vector<float> v (2 * (size_t) kFrames);
        for (auto& x : v)
            x = noise (rng);
        return v;
    }();
    return input;
}

/** CPU ns per stereo frame of `frame` over one second of noise, best of `state`'s runs. */
double measure (benchmark::State* state, const std::function<void (float&, float&)>& frame)
{
    const auto& input = noiseInput();
    double cpu = 0.0;
    std::int64_t processed = 0;
    const auto once = [&]
    {
        const double start = threadCpuSeconds();
        float sum = 0.0f;
        for (int n = 0; n < kFrames; ++n)
        {
            float l = input[2 * (size_t) n], r = input[2 * (size_t) n + 1];
            frame (l, r);
            sum += l + r;
        }
        benchmark::DoNotOptimize (sum);
        cpu += threadCpuSeconds() - start;
        processed += kFrames;
    };
    if (state == nullptr)
        for (int i = 0; i < 10; ++i)
            once();
    else
        for (auto _ : *state)
            once();
    return cpu * 1e9 / (double) processed;
}

double svfNsPerFrame = 0.0;

void report (benchmark::State& state, double ns)
{
    state.counters["ns_per_frame"] = ns;
    state.counters["svf_ns_per_frame"] = svfNsPerFrame;
    state.counters["ratio_vs_svf"] = ns / svfNsPerFrame;
    state.counters["four_layers_core_percent"] = ns * kRate * 4.0 * 1e-7;
}

void resonator (benchmark::State& state)
{
    ResonatorFx fx;
    std::array<float, kResonatorCount> levels{};
    curvePresetLevels (1, levels.data());
    report (state, measure (&state,
                            [&] (float& l, float& r)
                            {
                                fx.process (l, r, kRate, true, levels.data(), 2.6f, 1.0f, 3, 0, 0.16f, 0.32f, true,
                                            true, 0.35f, 30.0f, 18500.0f, 0.9f, 0.2f, 0.0f);
                            }));
}

template <typename Fx, typename Params, typename Call>
void unit (benchmark::State& state, Fx& fx, Params& params, Call call)
{
    params.enabled = true;
    report (state, measure (&state, [&] (float& l, float& r) { call (fx, l, r, params); }));
}

void fracture (benchmark::State& state)
{
    FractureFx fx;
    fx.prepare (kRate, 0);
    FractureParams p;
    unit (state, fx, p, [] (FractureFx& f, float& l, float& r, FractureParams& q) { f.process (l, r, q, 120.0); });
}

void corrode (benchmark::State& state)
{
    CorrodeFx fx;
    fx.prepare (kRate, 0);
    CorrodeParams p;
    unit (state, fx, p, [] (CorrodeFx& f, float& l, float& r, CorrodeParams& q) { f.process (l, r, q); });
}

void vortex (benchmark::State& state)
{
    VortexFx fx;
    fx.prepare (kRate);
    VortexParams p;
    p.stages = 2;
    unit (state, fx, p, [] (VortexFx& f, float& l, float& r, VortexParams& q) { f.process (l, r, q, 120.0); });
}

void gravity (benchmark::State& state)
{
    GravityFx fx;
    fx.prepare (kRate);
    GravityParams p;
    p.mode = 2;
    p.shiftHz = 40.0f;
    unit (state, fx, p, [] (GravityFx& f, float& l, float& r, GravityParams& q) { f.process (l, r, q); });
}

void voidUnit (benchmark::State& state)
{
    VoidFx fx;
    fx.prepare (kRate);
    VoidParams p;
    unit (state, fx, p, [] (VoidFx& f, float& l, float& r, VoidParams& q) { f.process (l, r, q, 120.0); });
}
} // namespace

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);

    SvfCoefficients svf;
    int countdown = 0;
    svfNsPerFrame = measure (nullptr,
                             [&] (float& l, float& r)
                             {
                                 if (--countdown < 0)
                                 {
                                     countdown = 15;
                                     svf.set (SvfCoefficients::lowpass, kRate, 4000.0, 0.72, 0.0);
                                 }
                                 svf.processStereo (l, r);
                             });
    std::printf ("Reference stereo SVF: %.2f ns per stereo frame\n", svfNsPerFrame);

    for (const auto& [name, fn] :
         {std::pair{"ResonatorFx", resonator}, std::pair{"FractureFx", fracture}, std::pair{"CorrodeFx", corrode},
          std::pair{"VortexFx", vortex}, std::pair{"GravityFx", gravity}, std::pair{"VoidFx", voidUnit}})
        benchmark::RegisterBenchmark (name, fn)->Unit (benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
