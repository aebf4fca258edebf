// CPU cost of the sampler's DSP primitives at 48 kHz, in ns per stereo frame, beside a
// reference measured in the same run: JUCE's stereo state-variable TPT low-pass whose cutoff
// is refreshed every 16 frames.
//
//   build/bench/bench_sampler_dsp_units
//
// Counters: ns_per_frame (the unit), reference_ns_per_frame (JUCE's filter), ratio_vs_reference
// (unit / reference) and core_percent_at_full_load (share of one core at 48 kHz: the master
// units once, the per-voice units for 16 voices x 2 layers, with 4 unison heads per layer).

#include "bench/BenchTiming.h"
#include "sampler/engine/MasterEffects.h"
#include "sampler/engine/SamplePlayback.h"

#include <juce_dsp/juce_dsp.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <random>
#include <vector>

namespace
{
using namespace deze::sampler;
using deze::bench::threadCpuSeconds;

// Shared by the units and the reference: every prepare call and envelope calculation gets this
// rate, and report uses it to turn a cost per frame into a share of a core.
constexpr double kRate = 48000.0;
constexpr int kFrames = 48000; // one second of audio per iteration

// Interleaved stereo noise, built on the first call and then reused. The fixed seed gives the
// reference and all units the same samples, with frame n at indices 2n and 2n + 1.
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

/** A 3 s stereo sound at 44.1 kHz: two detuned saws, the layer a voice reads. */
struct Sound
{
    std::vector<float> left, right;
    Sound()
    {
        const int length = 3 * 44100;
        left.resize ((size_t) length);
        right.resize ((size_t) length);
        for (int i = 0; i < length; ++i)
        {
            // fmod gives a phase from 0 up to 1, which becomes a saw between -0.4 and 0.4. The
            // right channel runs at 221.3 Hz against 220 Hz on the left, so the two channels
            // differ.
            left[(size_t) i] = 0.4f * (float) (std::fmod (i * 220.0 / 44100.0, 1.0) * 2.0 - 1.0);
            right[(size_t) i] = 0.4f * (float) (std::fmod (i * 221.3 / 44100.0, 1.0) * 2.0 - 1.0);
        }
    }
    int length() const { return (int) left.size(); }
};

/** CPU ns per stereo frame of `frame` over one second of noise; state null: ten fixed runs. */
double measure (benchmark::State* state, const std::function<void (float&, float&)>& frame)
{
    // Fetched before the clock starts, so generating the noise is not charged to the first unit
    // measured.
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
        // The sum depends on each output sample, and handing it to DoNotOptimize keeps the
        // compiler from dropping the processing being timed.
        benchmark::DoNotOptimize (sum);
        cpu += threadCpuSeconds() - start;
        processed += kFrames;
    };
    // The null case lets main time the reference outside the benchmark library, which has no State
    // to offer there. Its ten passes cover 480,000 frames, so 0.0048 CPU seconds would give 10 ns
    // per frame.
    if (state == nullptr)
        for (int i = 0; i < 10; ++i)
            once();
    else
        for (auto _ : *state)
            once();
    return cpu * 1e9 / (double) processed;
}

// Written by main before the benchmarks run, because report divides by it.
double referenceNsPerFrame = 0.0;

void report (benchmark::State& state, double ns, double instances)
{
    state.counters["ns_per_frame"] = ns;
    state.counters["reference_ns_per_frame"] = referenceNsPerFrame;
    state.counters["ratio_vs_reference"] = ns / referenceNsPerFrame;
    // ns * kRate is the nanoseconds spent per audio second; dividing by 1e9 and multiplying by 100
    // gives the 1e-7. For example, 100 ns with 32 instances is 100 * 48000 * 32 * 1e-7 = 15.36
    // percent.
    state.counters["core_percent_at_full_load"] = ns * kRate * instances * 1e-7;
}

/** One voice layer: four unison heads, the filter refreshed every 16 frames, two envelopes. */
void voiceLayer (benchmark::State& state, int pitchMode)
{
    // Static, so both pitch modes and repeated calls by the library read one copy, built outside
    // the timed section.
    static const Sound sound;
    SamplePlayhead heads[4];
    for (int k = 0; k < 4; ++k)
    {
        // The heads start at 100, 180, 260 and 340, so they don't all read the same samples. The
        // grains in each head are staggered by 0, 0.25, 0.5 and 0.75.
        heads[k].position = 100.0 + 80.0 * k;
        for (int g = 0; g < 4; ++g)
            heads[k].grains[g] = {heads[k].position, 0.25 * g, true};
    }
    VoiceFilter filter;
    EnvelopeState amp, filterEnvelope;
    amp.stage = filterEnvelope.stage = stageAttack;
    // With 132,300 frames in the sound, the loop runs from 50,274 to 111,132.
    const double loopStart = 0.38 * sound.length(), loopEnd = 0.84 * sound.length();
    int countdown = 0;
    const double ns =
        measure (&state,
                 [&] (float& l, float& r)
                 {
                     // Starting from 0, the first frame already refreshes, so the envelopes and
                     // filter have coefficients before they are used. Resetting to 15 puts the
                     // next refreshes at frames 16, 32 and so on.
                     if (--countdown < 0)
                     {
                         countdown = 15;
                         computeEnvelopeCoefficients (amp, kRate, 5.0f, 800.0f, 0.7f, 300.0f);
                         computeEnvelopeCoefficients (filterEnvelope, kRate, 3.0f, 680.0f, 0.25f, 350.0f);
                         // Uses the envelope level left by the previous frame, since
                         // filterEnvelope.next() runs further down.
                         filter.update (kRate, filterLowPass24, 400.0f + 6000.0f * filterEnvelope.level, 0.4f, 0.2f);
                     }
                     float sumL = 0.0f, sumR = 0.0f;
                     for (int k = 0; k < 4; ++k)
                     {
                         float hl = 0.0f, hr = 0.0f;
                         heads[k].render (sound.left.data(), sound.right.data(), sound.length(), 44100.0, kRate,
                                          1.26 + 0.003 * k, pitchMode, loopForward, false, 0.0, sound.length() - 1.0,
                                          loopStart, loopEnd, 0.16 * sound.length(), hl, hr);
                         sumL += hl;
                         sumR += hr;
                     }
                     // Runs once on the sum of the four heads, so the filter cost counts per layer
                     // and not per head.
                     filter.process (sumL, sumR);
                     filterEnvelope.next();
                     const float gain = amp.next();
                     // Added to the noise already in l and r, so the layer's output reaches the
                     // sum in measure.
                     l += sumL * gain;
                     r += sumR * gain;
                 });
    // The cost of the four heads is already inside ns, so only voices times layers are multiplied
    // here: 16 * 2 = 32.
    report (state, ns, 32.0);
}

void voiceLayerResampling (benchmark::State& state)
{
    voiceLayer (state, pitchBySpeed);
}

void voiceLayerGrains (benchmark::State& state)
{
    voiceLayer (state, pitchByGrains);
}

void colourStage (benchmark::State& state)
{
    ColourStage stage;
    stage.prepare (kRate);
    // The same 0.6, 0.4 and 1.5 are passed to process on every frame below.
    stage.setCurrentValues (0.6f, 0.4f, 1.5f);
    report (state, measure (&state, [&] (float& l, float& r) { stage.process (l, r, 0.6f, 0.3f, 0.4f, 1.5f); }), 1.0);
}

void chorus (benchmark::State& state)
{
    // Created and prepared outside measure, so setup is not timed and the unit's state carries on
    // from one iteration to the next.
    StereoChorus unit;
    unit.prepare (kRate);
    report (state, measure (&state, [&] (float& l, float& r) { unit.process (l, r, 0.5f, 0.8f, 0.7f); }), 1.0);
}

void syncedDelay (benchmark::State& state)
{
    SyncedDelay unit;
    unit.prepare (kRate);
    report (state, measure (&state, [&] (float& l, float& r) { unit.process (l, r, 124.0, 2, 0.6f, 0.4f); }), 1.0);
}
} // namespace

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);
    getSincTable(); // built once, as the processor's constructor does

    juce::dsp::StateVariableTPTFilter<float> reference;
    // Two channels are needed because processSample is called below with channel indices 0 and 1.
    reference.prepare ({kRate, 512, 2});
    reference.setType (juce::dsp::StateVariableTPTFilterType::lowpass);
    reference.setResonance (0.9f);
    int countdown = 0;
    float cutoff = 400.0f;
    referenceNsPerFrame = measure (nullptr,
                                   [&] (float& l, float& r)
                                   {
                                       if (--countdown < 0)
                                       {
                                           countdown = 15;
                                           // Raises the cutoff by 1 percent per refresh and
                                           // restarts at 400 Hz once it has passed 8000 Hz, about
                                           // 300 refreshes or 0.1 s later. Each refresh therefore
                                           // sets a new value.
                                           cutoff = cutoff > 8000.0f ? 400.0f : cutoff * 1.01f;
                                           reference.setCutoffFrequency (cutoff);
                                       }
                                       l = reference.processSample (0, l);
                                       r = reference.processSample (1, r);
                                   });
    std::printf ("Reference (JUCE stereo TPT low-pass): %.2f ns per stereo frame; load %s\n", referenceNsPerFrame,
                 deze::bench::loadAverageText().c_str());

    for (const auto& [name, fn] :
         {std::pair{"VoiceLayerResampling", voiceLayerResampling}, std::pair{"VoiceLayerGrains", voiceLayerGrains},
          std::pair{"ColourStage", colourStage}, std::pair{"StereoChorus", chorus},
          std::pair{"SyncedDelay", syncedDelay}})
        benchmark::RegisterBenchmark (name, fn)->Unit (benchmark::kMillisecond);
    // The registered functions run here, after the reference figure has been stored.
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
