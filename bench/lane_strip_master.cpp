// CPU cost of one lane strip with every stage engaged and of the master chain with the
// reverb in each of its six modes, at 48 kHz, in ns per stereo frame. The reference, run
// in the same process on the same noise, is a comparable chain of JUCE's own dsp
// processors in blocks of 512 frames:
//   strip:  state-variable high-pass and low-pass, low and high shelf biquads, 2x
//           polyphase IIR oversampling around tanh, two ballistics envelope followers,
//           panner and gain;
//   master: compressor, state-variable low-pass, juce::dsp::Reverb, mid/side width,
//           gain and tanh clip.
//
//   build-*/bench/bench_lane_strip_master
//
// Counters: ns_per_frame (measured chain), and for ours ratio_vs_juce (ours / reference).

#include "bench/BenchTiming.h"
#include "loops/engine/strip/LaneStrip.h"
#include "loops/engine/strip/MasterChain.h"

#include <juce_dsp/juce_dsp.h>

#include <benchmark/benchmark.h>

#include <ctime>
#include <memory>
#include <random>
#include <vector>

namespace
{
constexpr double kRate = 48000.0;
// 48000 is not a multiple of 512: the reference chains run 93 full blocks and a last one of 384
// frames, so their block code must accept a short block.
constexpr int kFrames = 48000; // one second of audio per iteration
constexpr int kBlock = 512;

using deze::bench::threadCpuSeconds;

// Interleaved stereo, left at 2n and right at 2n + 1, filled on the first call and shared by every
// benchmark afterwards. Callers fetch it before `measure`, which keeps the filling out of the
// timed region.
const std::vector<float>& noise()
{
    static const std::vector<float> samples = []
    {
        // The fixed seed repeats the same samples on each run of a build, so runs are compared on
        // equal input.
        std::mt19937 rng (1);
        std::uniform_real_distribution<float> dist (-0.5f, 0.5f);
        std::vector<float> v (2 * (size_t) kFrames);
        for (auto& x : v)
            x = dist (rng);
        return v;
    }();
    return samples;
}

// Nanoseconds per frame of each reference, written when it runs and read by the benchmarks after
// it. Zero means it has not run, for example because a filter left it out. If the library calls a
// reference more than once to settle its iteration count, the last call's figure stays.
double referenceStripNs = 0.0;
double referenceMasterNs = 0.0;

/** Runs body (one second of audio) per iteration and reports CPU ns per frame. */
template <typename Body> double measure (benchmark::State& state, Body&& body)
{
    double cpu = 0.0;
    std::int64_t processed = 0;
    for (auto _ : state)
    {
        // The clock is read right around the body, so the benchmark loop's own bookkeeping is not
        // counted.
        const double start = threadCpuSeconds();
        // Using the returned sum stops the compiler from dropping the processing as dead code;
        // each body must therefore return something that depends on its output.
        benchmark::DoNotOptimize (body());
        cpu += threadCpuSeconds() - start;
        processed += kFrames;
    }
    state.SetItemsProcessed (processed);
    // One iteration that takes 4.8 ms of CPU gives 0.0048 * 1e9 / 48000 = 100 ns per frame.
    const double ns = cpu * 1e9 / (double) processed;
    state.counters["ns_per_frame"] = ns;
    return ns;
}

//==============================================================================
struct JuceStrip
{
    juce::dsp::StateVariableTPTFilter<float> highpass, lowpass;
    using Biquad = juce::dsp::ProcessorDuplicator<juce::dsp::IIR::Filter<float>, juce::dsp::IIR::Coefficients<float>>;
    // The duplicator keeps one mono filter per channel, all reading one shared `state`, so
    // assigning the coefficients once sets both channels. The shelf gains are linear: 1.4125 is +3
    // dB and 0.7079 is -3 dB.
    Biquad lowShelf, highShelf;
    // Two channels, and a factor given as a power of two: 1 means 2x.
    juce::dsp::Oversampling<float> oversampling{2, 1, juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR};
    juce::dsp::BallisticsFilter<float> fast, slow;
    juce::dsp::Panner<float> panner;
    juce::dsp::Gain<float> gain;
    juce::AudioBuffer<float> buffer{2, kBlock};

    JuceStrip()
    {
        // 512 is the largest block the processors are prepared for; `run` never passes more.
        const juce::dsp::ProcessSpec processSetup{kRate, (juce::uint32) kBlock, 2};
        highpass.setType (juce::dsp::StateVariableTPTFilterType::highpass);
        highpass.setCutoffFrequency (80.0f);
        lowpass.setType (juce::dsp::StateVariableTPTFilterType::lowpass);
        lowpass.setCutoffFrequency (12000.0f);
        *lowShelf.state = *juce::dsp::IIR::Coefficients<float>::makeLowShelf (kRate, 110.0, 0.7071f, 1.4125f);
        *highShelf.state = *juce::dsp::IIR::Coefficients<float>::makeHighShelf (kRate, 6500.0, 0.7071f, 0.7079f);
        fast.setAttackTime (0.5f);
        fast.setReleaseTime (2.0f);
        slow.setAttackTime (10.0f);
        slow.setReleaseTime (45.0f);
        panner.setRule (juce::dsp::PannerRule::sin3dB);
        panner.setPan (0.3f);
        gain.setGainLinear (0.9f);
        // Preparing after the settings makes the filters and followers work out their coefficients
        // for 48 kHz instead of JUCE's default rate.
        highpass.prepare (processSetup);
        lowpass.prepare (processSetup);
        lowShelf.prepare (processSetup);
        highShelf.prepare (processSetup);
        oversampling.initProcessing ((size_t) kBlock);
        fast.prepare (processSetup);
        slow.prepare (processSetup);
        panner.prepare (processSetup);
        gain.prepare (processSetup);
    }

    // Processes the whole second in place, block by block. Filter and envelope states are not
    // reset, so they carry over from one iteration to the next.
    float run (const std::vector<float>& input)
    {
        float sum = 0.0f;
        for (int start = 0; start < kFrames; start += kBlock)
        {
            const int n = std::min (kBlock, kFrames - start);
            for (int i = 0; i < n; ++i)
            {
                // Splits the interleaved input into channels: frame 515 comes from indices 1030
                // and 1031. This copy is part of the reference's measured time.
                buffer.setSample (0, i, input[2 * (size_t) (start + i)]);
                buffer.setSample (1, i, input[2 * (size_t) (start + i) + 1]);
            }
            // The block only points into `buffer` and is cut to n frames, so every stage below
            // changes the same samples and a short last block leaves the stale tail alone.
            juce::dsp::AudioBlock<float> block (buffer.getArrayOfWritePointers(), 2, (size_t) n);
            juce::dsp::ProcessContextReplacing<float> context (block);
            highpass.process (context);
            lowpass.process (context);
            lowShelf.process (context);
            highShelf.process (context);
            // `up` refers to the oversampler's own memory and holds 2n samples per channel, 1024
            // for a full block. The shaping has to happen there before `processSamplesDown` writes
            // the result back into `block`.
            auto up = oversampling.processSamplesUp (block);
            for (size_t ch = 0; ch < up.getNumChannels(); ++ch)
            {
                auto* d = up.getChannelPointer (ch);
                for (size_t i = 0; i < up.getNumSamples(); ++i)
                    d[i] = std::tanh (4.75f * d[i] + 0.03f);
            }
            oversampling.processSamplesDown (block);
            for (int i = 0; i < n; ++i)
            {
                // The louder channel drives both followers, and both channels get the same gain,
                // which keeps the stereo balance. One follower channel is therefore enough.
                const float level = std::max (std::fabs (block.getSample (0, i)), std::fabs (block.getSample (1, i)));
                // Positive while the fast follower is ahead of the slow one, as on an attack. With
                // 0.6 and 0.2, t is 0.4 and the gain 1.2; a negative t is clamped, so the gain
                // never falls below 1.
                const float t = fast.processSample (0, level) - slow.processSample (0, level);
                const float g = 1.0f + 0.5f * std::max (0.0f, t);
                block.setSample (0, i, block.getSample (0, i) * g);
                block.setSample (1, i, block.getSample (1, i) * g);
            }
            panner.process (context);
            gain.process (context);
            sum += block.getSample (0, n - 1);
        }
        return sum;
    }
};

struct JuceMaster
{
    juce::dsp::Compressor<float> compressor;
    juce::dsp::StateVariableTPTFilter<float> djFilter;
    juce::dsp::Reverb reverb;
    juce::AudioBuffer<float> buffer{2, kBlock};

    JuceMaster()
    {
        const juce::dsp::ProcessSpec processSetup{kRate, (juce::uint32) kBlock, 2};
        // In decibels: a steady level of -3 dB is 10 dB over the threshold, comes out 4 dB over it
        // at 2.5:1, and so lands at -9 dB.
        compressor.setThreshold (-13.0f);
        compressor.setRatio (2.5f);
        compressor.setAttack (10.0f);
        compressor.setRelease (120.0f);
        djFilter.setType (juce::dsp::StateVariableTPTFilterType::lowpass);
        djFilter.setCutoffFrequency (5000.0f);
        juce::Reverb::Parameters parameters;
        parameters.roomSize = 0.56f;
        parameters.damping = 0.38f;
        parameters.wetLevel = 0.35f;
        parameters.dryLevel = 1.0f;
        reverb.setParameters (parameters);
        compressor.prepare (processSetup);
        djFilter.prepare (processSetup);
        reverb.prepare (processSetup);
    }

    float run (const std::vector<float>& input)
    {
        float sum = 0.0f;
        for (int start = 0; start < kFrames; start += kBlock)
        {
            const int n = std::min (kBlock, kFrames - start);
            for (int i = 0; i < n; ++i)
            {
                buffer.setSample (0, i, input[2 * (size_t) (start + i)]);
                buffer.setSample (1, i, input[2 * (size_t) (start + i) + 1]);
            }
            juce::dsp::AudioBlock<float> block (buffer.getArrayOfWritePointers(), 2, (size_t) n);
            juce::dsp::ProcessContextReplacing<float> context (block);
            compressor.process (context);
            djFilter.process (context);
            reverb.process (context);
            auto* l = block.getChannelPointer (0);
            auto* r = block.getChannelPointer (1);
            for (int i = 0; i < n; ++i)
            {
                // 0.65 is half of a width of 1.3. For l = 1 and r = 0, mid is 0.5 and side 0.65,
                // giving 1.15 and -0.15 before the 0.9 gain and tanh. Both are computed before
                // l[i] is overwritten, since the right channel needs the old value too.
                const float mid = 0.5f * (l[i] + r[i]), side = 0.65f * (l[i] - r[i]);
                l[i] = std::tanh (0.9f * (mid + side));
                r[i] = std::tanh (0.9f * (mid - side));
            }
            sum += l[n - 1];
        }
        return sum;
    }
};

//==============================================================================
void juceStripReference (benchmark::State& state)
{
    JuceStrip strip;
    const auto& input = noise();
    // The strip is built and prepared above, outside the timed body.
    referenceStripNs = measure (state, [&] { return strip.run (input); });
}

void juceMasterReference (benchmark::State& state)
{
    auto master = std::make_unique<JuceMaster>();
    const auto& input = noise();
    referenceMasterNs = measure (state, [&] { return master->run (input); });
}

void laneStripAllStages (benchmark::State& state)
{
    deze::loops::LaneStrip strip;
    const auto& input = noise();
    const double ns =
        measure (state,
                 [&]
                 {
                     // Our strip is called once per frame, not per block, so the call overhead
                     // belongs to its figure. The cutoffs 80 and 12000 and the values 0.3 and 0.9
                     // are the ones `JuceStrip` is set up with.
                     float sum = 0.0f;
                     for (int n = 0; n < kFrames; ++n)
                     {
                         float l = input[2 * (size_t) n], r = input[2 * (size_t) n + 1];
                         strip.process (l, r, kRate, 80.0f, 12000.0f, 3.0f, -3.0f, 0.5f, 0.5f, 0.3f, 0.9f);
                         sum += l + r;
                     }
                     return sum;
                 });
    // Without a reference figure the counter is left out, which also avoids dividing by zero.
    // Below 1 ours is cheaper: 60 ns against 120 ns gives 0.5.
    if (referenceStripNs > 0.0)
        state.counters["ratio_vs_juce"] = ns / referenceStripNs;
}

void masterChainMode (benchmark::State& state)
{
    // The argument comes from `DenseRange` in main. Each call builds and prepares a new chain, so
    // no reverb tail from one mode reaches the next.
    const int mode = (int) state.range (0);
    auto chain = std::make_unique<deze::loops::MasterChain>();
    chain->prepare (kRate);
    const auto& input = noise();
    const double ns = measure (state,
                               [&]
                               {
                                   float sum = 0.0f;
                                   for (int n = 0; n < kFrames; ++n)
                                   {
                                       float l = input[2 * (size_t) n], r = input[2 * (size_t) n + 1];
                                       chain->process (l, r, 0.5f, -0.3f, 1.3f, 0.9f, 0.35f, mode);
                                       sum += l + r;
                                   }
                                   return sum;
                               });
    if (referenceMasterNs > 0.0)
        state.counters["ratio_vs_juce"] = ns / referenceMasterNs;
}
} // namespace

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);
    // References first: the ratios of the later benchmarks use their figures.
    benchmark::RegisterBenchmark ("JuceStripReference", juceStripReference)->Unit (benchmark::kMillisecond);
    benchmark::RegisterBenchmark ("LaneStripAllStages", laneStripAllStages)->Unit (benchmark::kMillisecond);
    benchmark::RegisterBenchmark ("JuceMasterReference", juceMasterReference)->Unit (benchmark::kMillisecond);
    // The range includes both ends, so this registers six benchmarks, modes 0 to 5, all compared
    // with the same master reference.
    benchmark::RegisterBenchmark ("MasterChain/mode", masterChainMode)
        ->DenseRange (0, 5)
        ->Unit (benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
