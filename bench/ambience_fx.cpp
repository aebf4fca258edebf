// CPU cost of the six effect units of a "Deze Zevir" layer at 48 kHz, in ns per stereo
// frame, beside a reference measured in the same run: one stereo state-variable low-pass
// whose coefficients are refreshed every 16 frames (the building block every unit uses).
//
//   build-*/bench/bench_ambience_fx
//
// Counters: ns_per_frame (the unit, enabled, with its default settings and every optional
// stage switched on, in blocks of 64 frames through processBlock as the audio thread runs
// it), sample_ns_per_frame (the same through process, one frame a call, as a stem render
// runs it), svf_ns_per_frame (reference), ratio_vs_svf (block path / reference) and
// four_layers_core_percent (share of one core for the block path on all four layers).

#include "ambience/engine/CorrodeFx.h"
#include "ambience/engine/FractureFx.h"
#include "ambience/engine/GravityFx.h"
#include "ambience/engine/ResonatorFx.h"
#include "ambience/engine/VoidFx.h"
#include "ambience/engine/VortexFx.h"
#include "bench/BenchTiming.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <functional>
#include <random>
#include <vector>

namespace
{
using namespace deze::ambience;

constexpr double kRate = 48000.0;
constexpr int kFrames = 48000; // one second of audio per iteration
constexpr int kBlock = 64;     // frames per processBlock call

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

/** CPU ns per stereo frame of `block` (left, right, count, all in place) over one second of
    noise in blocks of kBlock frames, best of `state`'s runs. */
double measureBlocks (benchmark::State* state, const std::function<void (float*, float*, int)>& block)
{
    const auto& input = noiseInput();
    std::vector<float> left ((size_t) kFrames), right ((size_t) kFrames);
    double cpu = 0.0;
    std::int64_t processed = 0;
    const auto once = [&]
    {
        for (size_t n = 0; n < (size_t) kFrames; ++n)
        {
            left[n] = input[2 * n];
            right[n] = input[2 * n + 1];
        }
        const double start = threadCpuSeconds();
        for (int n = 0; n < kFrames; n += kBlock)
            block (left.data() + n, right.data() + n, std::min (kBlock, kFrames - n));
        cpu += threadCpuSeconds() - start;
        benchmark::DoNotOptimize (left.data());
        benchmark::DoNotOptimize (right.data());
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

/** measureBlocks of `frame` called once per stereo frame. */
double measure (benchmark::State* state, const std::function<void (float&, float&)>& frame)
{
    return measureBlocks (state,
                          [&frame] (float* left, float* right, int count)
                          {
                              for (int n = 0; n < count; ++n)
                                  frame (left[n], right[n]);
                          });
}

double svfNsPerFrame = 0.0;

void report (benchmark::State& state, double ns, double sampleNs)
{
    state.counters["ns_per_frame"] = ns;
    state.counters["sample_ns_per_frame"] = sampleNs;
    state.counters["svf_ns_per_frame"] = svfNsPerFrame;
    state.counters["ratio_vs_svf"] = ns / svfNsPerFrame;
    state.counters["four_layers_core_percent"] = ns * kRate * 4.0 * 1e-7;
}

void resonator (benchmark::State& state)
{
    std::array<float, kResonatorCount> levels{};
    curvePresetLevels (1, levels.data());
    ResonatorFx fx, sampleFx;
    const double blockNs =
        measureBlocks (&state,
                       [&] (float* l, float* r, int count)
                       {
                           fx.processBlock (l, r, count, nullptr, kRate, true, levels.data(), 2.6f, 1.0f, 3, 0, 0.16f,
                                            0.32f, true, true, 0.35f, 30.0f, 18500.0f, 0.9f, 0.2f, 0.0f);
                       });
    const double sampleNs = measure (nullptr,
                                     [&] (float& l, float& r)
                                     {
                                         sampleFx.process (l, r, kRate, true, levels.data(), 2.6f, 1.0f, 3, 0, 0.16f,
                                                           0.32f, true, true, 0.35f, 30.0f, 18500.0f, 0.9f, 0.2f, 0.0f);
                                     });
    report (state, blockNs, sampleNs);
}

/** A unit prepared by `prepare`, with `params` enabled, through processBlock (`block`) and
    through process (`frame`), each on a unit of its own. */
template <typename Fx, typename Params, typename Prepare, typename Block, typename Frame>
void unit (benchmark::State& state, Params& params, Prepare prepare, Block block, Frame frame)
{
    params.enabled = true;
    Fx fx, sampleFx;
    prepare (fx);
    prepare (sampleFx);
    const double blockNs =
        measureBlocks (&state, [&] (float* l, float* r, int count) { block (fx, l, r, count, params); });
    const double sampleNs = measure (nullptr, [&] (float& l, float& r) { frame (sampleFx, l, r, params); });
    report (state, blockNs, sampleNs);
}

void fracture (benchmark::State& state)
{
    FractureParams p;
    unit<FractureFx> (
        state, p, [] (FractureFx& f) { f.prepare (kRate, 0); },
        [] (FractureFx& f, float* l, float* r, int n, FractureParams& q) { f.processBlock (l, r, n, q, 120.0); },
        [] (FractureFx& f, float& l, float& r, FractureParams& q) { f.process (l, r, q, 120.0); });
}

void corrode (benchmark::State& state)
{
    CorrodeParams p;
    unit<CorrodeFx> (
        state, p, [] (CorrodeFx& f) { f.prepare (kRate, 0); },
        [] (CorrodeFx& f, float* l, float* r, int n, CorrodeParams& q) { f.processBlock (l, r, n, q); },
        [] (CorrodeFx& f, float& l, float& r, CorrodeParams& q) { f.process (l, r, q); });
}

void vortex (benchmark::State& state)
{
    VortexParams p;
    p.stages = 2;
    unit<VortexFx> (
        state, p, [] (VortexFx& f) { f.prepare (kRate); },
        [] (VortexFx& f, float* l, float* r, int n, VortexParams& q) { f.processBlock (l, r, n, q, 120.0); },
        [] (VortexFx& f, float& l, float& r, VortexParams& q) { f.process (l, r, q, 120.0); });
}

void gravity (benchmark::State& state)
{
    GravityParams p;
    p.mode = 2;
    p.shiftHz = 40.0f;
    unit<GravityFx> (
        state, p, [] (GravityFx& f) { f.prepare (kRate); },
        [] (GravityFx& f, float* l, float* r, int n, GravityParams& q) { f.processBlock (l, r, n, q); },
        [] (GravityFx& f, float& l, float& r, GravityParams& q) { f.process (l, r, q); });
}

void voidUnit (benchmark::State& state)
{
    VoidParams p;
    unit<VoidFx> (
        state, p, [] (VoidFx& f) { f.prepare (kRate); },
        [] (VoidFx& f, float* l, float* r, int n, VoidParams& q) { f.processBlock (l, r, n, q, 120.0); },
        [] (VoidFx& f, float& l, float& r, VoidParams& q) { f.process (l, r, q, 120.0); });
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
