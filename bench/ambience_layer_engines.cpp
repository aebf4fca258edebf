// CPU cost of the three sound engines of an ambience layer at 48 kHz, in ns per stereo
// output sample and in percent of one core, beside a reference measured in the same run: a
// bare Catmull-Rom stereo read moving one sample per output sample (one voice's reads with
// no envelope, pan or bookkeeping). The ratio says how many such voices an engine costs.
//
// Then, at 48 and 96 kHz, the two units of the worst scene with the most work per sample
// against plain references doing the same work in the same run:
//   - the granular engine with the scene's settings (density 40, 600 ms grains, full spray
//     and shimmer, half reversed: about 24 grains sounding) against a plain grain loop with
//     the same number of grains, the same steps and the same reads (a Catmull-Rom stereo
//     read, a windowed table look-up, gain and pan per grain and sample; a finished grain
//     starts again elsewhere);
//   - the resonator unit (24 band-passes at twice the rate, crush and ring on) against a
//     bank of 24 stereo band-pass StateVariableTPTFilters at twice the rate under JUCE's 2x
//     polyphase Oversampling (up, bank, down), block by block.
//
//   build/bench/bench_ambience_layer_engines
//
// Counters: ns_per_sample, core_percent (at the run's rate), ratio_vs_read (ours / the
// stereo read) or ratio_vs_reference (ours / the plain reference at the same rate).

#include "ambience/engine/LayerGranularEngine.h"
#include "ambience/engine/LayerSamplePlayer.h"
#include "ambience/engine/LayerScatterEngine.h"
#include "bench/BenchTiming.h"

#include "ambience/engine/ResonatorFx.h"

#include <benchmark/benchmark.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <cmath>
#include <ctime>
#include <map>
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

//==============================================================================
// Per-unit references at the scene's rates.

/** ns per sample of each plain reference, by "<unit>/<rate>". */
std::map<std::string, double>& referenceCosts()
{
    static std::map<std::string, double> costs;
    return costs;
}

std::string costKey (const char* unit, benchmark::State& state)
{
    return std::string (unit) + "/" + std::to_string (state.range (0));
}

/** Runs `renderBlock` (which renders `blockSize` samples and returns a value to keep) over one
    second of audio at `rate` per iteration and reports ns per sample and the share of one
    core; with a reference cost given, also the ratio to it. Returns ns per sample. */
template <typename RenderBlock>
double measureBlocks (benchmark::State& state, double rate, int blockSize, RenderBlock&& renderBlock, double reference)
{
    float sink = 0.0f;
    double cpu = 0.0;
    std::int64_t samples = 0;
    const int blocks = (int) rate / blockSize;
    for (auto _ : state)
    {
        const double t0 = threadCpuSeconds();
        for (int b = 0; b < blocks; ++b)
            sink += renderBlock();
        cpu += threadCpuSeconds() - t0;
        samples += (std::int64_t) blocks * blockSize;
    }
    benchmark::DoNotOptimize (sink);
    const double ns = cpu * 1e9 / (double) samples;
    state.counters["ns_per_sample"] = ns;
    state.counters["core_percent"] = ns * rate * 1e-7;
    if (reference > 0.0)
        state.counters["ratio_vs_reference"] = ns / reference;
    return ns;
}

constexpr int kSceneBlock = 512;

/** A grain of the plain loop: a read position, a step, its age and life, gain and pans. */
struct PlainGrain
{
    double position = 0.0, step = 1.0, age = 0.0, length = 1.0;
    float gainLeft = 0.7f, gainRight = 0.7f;
};

// The plain grain loop: the scene's 24 grains of 600 ms with the engine's mix of steps
// (unison, octave and fifth up, octave down, half of them reversed), each read, windowed,
// panned and summed per sample; a grain that ends starts again at another place.
void BM_GrainLoopReference (benchmark::State& state)
{
    const double rate = (double) state.range (0);
    const auto& buffer = sound();
    const auto& table = LayerGranularEngine::windowTable();
    const double sourceRate = 44100.0;
    const double length = 0.6 * rate;
    const double steps[] = {1.0, 2.0, 1.4983, 0.5, -1.0, -2.0, -1.4983, -0.5};
    std::array<PlainGrain, 24> grains{};
    XorShift32 rng (5u);
    const double last = (double) buffer.getNumSamples() - 4.0;
    auto restart = [&] (PlainGrain& grain, size_t index, double age)
    {
        grain.step = steps[index % 8] * sourceRate / rate;
        grain.length = length;
        grain.age = age;
        grain.position = std::clamp (length * 2.0 + rng.uniform() * (last - 4.0 * length), 1.0, last);
        const double angle = rng.uniform() * juce::MathConstants<double>::halfPi;
        grain.gainLeft = (float) std::cos (angle);
        grain.gainRight = (float) std::sin (angle);
    };
    for (size_t g = 0; g < grains.size(); ++g) // staggered, as a steady cloud is
        restart (grains[g], g, length * (double) g / (double) grains.size());
    size_t restarts = grains.size();

    const double ns = measureBlocks (
        state, rate, kSceneBlock,
        [&]
        {
            float sum = 0.0f;
            for (int i = 0; i < kSceneBlock; ++i)
            {
                float outLeft = 0.0f, outRight = 0.0f;
                for (auto& grain : grains)
                {
                    const double tablePos = grain.age / grain.length * 1024.0;
                    const int k = (int) tablePos;
                    const float a = table[(size_t) k], b = table[(size_t) std::min (k + 1, 1024)];
                    const float window = a + (float) (tablePos - k) * (b - a);
                    float left = 0.0f, right = 0.0f;
                    readCatmullRomStereo (buffer, grain.position, left, right);
                    outLeft += window * grain.gainLeft * left;
                    outRight += window * grain.gainRight * right;
                    grain.position += grain.step;
                    grain.age += 1.0;
                    if (grain.age >= grain.length)
                        restart (grain, restarts++, 0.0);
                }
                sum += outLeft + outRight;
            }
            return sum;
        },
        -1.0);
    referenceCosts()[costKey ("grains", state)] = ns;
}

// The granular engine with the worst scene's grain settings at the same rate, rendering
// each chunk as block processing does.
void BM_GranularEngineScene (benchmark::State& state)
{
    const double rate = (double) state.range (0);
    const auto& buffer = sound();
    auto engine = std::make_unique<LayerGranularEngine>();
    engine->reset (1);
    measureBlocks (
        state, rate, kSceneBlock,
        [&]
        {
            // The block in the processor's chunks of 256, each rendered grain by grain.
            std::array<float, kSceneBlock> left{}, right{};
            for (int start = 0; start < kSceneBlock; start += 256)
                engine->renderBlock (buffer, 44100.0, rate, 0.45, 1.0, 600.0, 40.0, 1.0, 0.5, false, 0.05, 0.95, 0.0,
                                     left.data() + start, right.data() + start, std::min (256, kSceneBlock - start));
            float sum = 0.0f;
            for (int i = 0; i < kSceneBlock; ++i)
                sum += left[(size_t) i] + right[(size_t) i];
            return sum;
        },
        referenceCosts()[costKey ("grains", state)]);
}

/** One stereo channel pair of noise for the bank benchmarks, a block long. */
const juce::AudioBuffer<float>& bankInput()
{
    static const auto input = []
    {
        juce::AudioBuffer<float> block (2, kSceneBlock);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < kSceneBlock; ++i)
                block.setSample (c, i, sound().getSample (c, i * 7));
        return block;
    }();
    return input;
}

// 24 stereo band-passes at twice the rate between JUCE's polyphase half-band up and down
// filters, their outputs summed with fixed gains.
void BM_BandPassBankReference (benchmark::State& state)
{
    const double rate = (double) state.range (0);
    using Oversampler = juce::dsp::Oversampling<float>;
    Oversampler oversampling{2, 1, Oversampler::filterHalfBandPolyphaseIIR, true, false};
    oversampling.initProcessing ((size_t) kSceneBlock);
    std::array<juce::dsp::StateVariableTPTFilter<float>, kResonatorCount> bands;
    const juce::dsp::ProcessSpec upSpec{2.0 * rate, (juce::uint32) (2 * kSceneBlock), 2};
    for (size_t i = 0; i < bands.size(); ++i)
    {
        bands[i].prepare (upSpec);
        bands[i].setType (juce::dsp::StateVariableTPTFilterType::bandpass);
        bands[i].setCutoffFrequency ((float) (55.0 * std::pow (2.0, (double) i / 3.0)));
        bands[i].setResonance (2.6f);
    }
    juce::AudioBuffer<float> block (2, kSceneBlock);
    const double ns = measureBlocks (
        state, rate, kSceneBlock,
        [&]
        {
            block.makeCopyOf (bankInput(), true);
            juce::dsp::AudioBlock<float> audio (block);
            auto up = oversampling.processSamplesUp (audio);
            for (size_t c = 0; c < 2; ++c)
            {
                float* samples = up.getChannelPointer (c);
                for (size_t i = 0; i < up.getNumSamples(); ++i)
                {
                    float sum = 0.0f;
                    for (auto& band : bands)
                        sum += 0.3f * band.processSample ((int) c, samples[i]);
                    samples[i] = sum;
                }
            }
            oversampling.processSamplesDown (audio);
            return block.getSample (0, kSceneBlock - 1);
        },
        -1.0);
    referenceCosts()[costKey ("bank", state)] = ns;
}

// The resonator unit as the worst scene runs it (every level 0.8, full mix, wave, crush and
// ring modulation on) at the same rate.
void BM_ResonatorScene (benchmark::State& state)
{
    const double rate = (double) state.range (0);
    auto resonator = std::make_unique<ResonatorFx>();
    std::array<float, kResonatorCount> levels{};
    levels.fill (0.8f);
    measureBlocks (
        state, rate, kSceneBlock,
        [&]
        {
            const auto& input = bankInput();
            float sum = 0.0f;
            for (int i = 0; i < kSceneBlock; ++i)
            {
                float l = input.getSample (0, i), r = input.getSample (1, i);
                resonator->process (l, r, rate, true, levels.data(), 2.6f, 1.0f, 0, 0, 1.0f, 0.32f, true, true, 1.0f,
                                    30.0f, 18500.0f, 0.9f, 0.0f, 0.0f);
                sum += l + r;
            }
            return sum;
        },
        referenceCosts()[costKey ("bank", state)]);
}
} // namespace

BENCHMARK (BM_ReferenceStereoRead)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_SamplePlayer)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_GranularEngine)->Arg (14)->Arg (40)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_ScatterEngine)->Unit (benchmark::kMillisecond);
// Each reference runs before the unit it is compared with, at the same rate.
BENCHMARK (BM_GrainLoopReference)->Arg (48000)->Arg (96000)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_GranularEngineScene)->Arg (48000)->Arg (96000)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_BandPassBankReference)->Arg (48000)->Arg (96000)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_ResonatorScene)->Arg (48000)->Arg (96000)->Unit (benchmark::kMillisecond);
BENCHMARK_MAIN();
