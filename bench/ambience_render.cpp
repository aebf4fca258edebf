// Block time of the ambience processor's processBlock, as a share of the block period,
// against a fixed JUCE dsp chain timed in the same run, at 48 and 96 kHz.
//
// The worst scene (tests/common/AmbienceFixtures.h, enterWorstScene with four granular
// layers: the costliest the page can reach, granular layers costing more than scattering
// ones): every layer granular (density 40, 600 ms grains, full shimmer, half reversed),
// every unit of every chain on at its costliest (resonator with ring and crush, fracture,
// corrode, 12 vortex stages with flutter, gravity mode 2 with its sub, void with full
// smear), tape age 1, a convolution reverb, an orbit and the audition. A second scene has
// the gate closed with nothing ringing: the block only clears, scans MIDI and updates
// meters.
//
// The reference, per layer: 24 band-pass StateVariableTPTFilters under 2x Oversampling, a
// Phaser, a Chorus and a feedback DelayLine; then a Reverb on the mix of the four. It is a
// yardstick of the machine's speed, not a peer doing the same work: the per-unit
// comparisons against plain references doing the same work (a grain loop with the same
// grains, a band-pass bank of the same size) are in bench_ambience_layer_engines.
//
// With DEZE_BENCH_DUMP=<path> set, the worst scene first writes 8 s of its ten output
// channels (raw 32-bit floats, block by block, channel after channel) to
// <path>.<rate>.<block size>, so that two builds can be compared sample by sample before
// their speed is (rendered offline, so that the reverb's worker thread cannot change them).
//
// Blocks are rendered back to back, and only the render is timed. With DEZE_BENCH_PACED set
// they are asked for a block period apart on the wall clock, as a host's audio device asks for
// them: the reverb's long-partition worker then has the wall-clock time a host gives it (back
// to back it has about half of it), and the thread sleeps between blocks as a host's does
// (on this machine class that raised the 99th percentile: its caches are colder). Both are
// the audio thread's own cost per block; the figures on record are back to back.
//
// After the runs a table per rate gives mean and 99th-percentile block time (wall clock) as
// shares of the block period, the mean and 99th percentile in thread CPU time (without the
// waits for a core a busy machine adds), and the ratio of the means, with the machine's load
// average. Targets at 512 samples: at 48 kHz mean at most 3x the reference's and p99 under
// 50 %; closed gate under 1 %. At 96 kHz, 64 and 512 samples: the 99th percentile of thread
// CPU time at most 65 % of the block (a figure the machine's load distorts least; the wall
// clock's is printed beside it).

#include <benchmark/benchmark.h>

#include "ambience/plugin/DezeZevirAudioProcessor.h"
#include "bench/BenchTiming.h"
#include "tests/common/AmbienceFixtures.h"
#include "tests/common/TempHome.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{
constexpr int rates[] = {48000, 96000};
constexpr int blockSizes[] = {64, 512};

/** Seconds of audio per iteration: 4, or DEZE_BENCH_SECONDS when set to a positive number
    (short runs for instruction counts under callgrind). */
double secondsPerIteration()
{
    const auto text = juce::SystemStats::getEnvironmentVariable ("DEZE_BENCH_SECONDS", {});
    const double seconds = text.getDoubleValue();
    return text.isNotEmpty() && seconds > 0.0 ? seconds : 4.0;
}

using Summary = deze::bench::BlockShares;

std::map<std::string, Summary>& summaries()
{
    static std::map<std::string, Summary> table;
    return table;
}

/** Per run, the times the reverb's long-partition worker was late and its work came back to
    the audio thread. */
std::map<std::string, int>& lateHandBacks()
{
    static std::map<std::string, int> table;
    return table;
}

/** The name of a scene's run: "<scene>/<rate>/<block size>". */
std::string runName (const std::string& scene, int rate, int blockSize)
{
    return scene + "/" + std::to_string (rate) + "/" + std::to_string (blockSize);
}

/** Renders one second for every engine to start, then times `render` block by block for
    secondsPerIteration() per iteration (a block period apart when paced) and records the mean,
    the 99th percentile and the CPU-time mean as shares of the block period. */
template <typename RenderBlock>
void timeBlocks (benchmark::State& state, double sampleRate, int blockSize, const std::string& name,
                 RenderBlock&& render)
{
    deze::bench::BlockPacer pacer (blockSize / sampleRate);
    auto* const pacing = std::getenv ("DEZE_BENCH_PACED") != nullptr ? &pacer : nullptr;
    for (int i = 0; i < (int) (sampleRate / blockSize); ++i)
    {
        if (pacing != nullptr)
            pacing->wait();
        render();
    }
    const int blocksPerIteration = (int) (secondsPerIteration() * sampleRate / blockSize);
    if (const auto shares =
            deze::bench::timeBlocks (state, blockSize, sampleRate, blocksPerIteration, 8, render, pacing))
        summaries()[name] = *shares;
}

/** The processor in its worst scene (or with the gate closed and nothing ringing). */
void processorScene (benchmark::State& state, bool worst)
{
    const double sampleRate = (double) state.range (0);
    const int blockSize = (int) state.range (1);
    DezeZevirAudioProcessor processor;
    deze::ambience::fixtures::ManualPlayHead head;
    head.playing = false;
    processor.setPlayHead (&head);
    processor.prepareToPlay (sampleRate, blockSize);
    if (!deze::ambience::fixtures::enterWorstScene (processor, 48000.0, DezeZevirAudioProcessor::numLayers))
    {
        state.SkipWithError ("the scene's sounds did not load");
        return;
    }
    if (!worst)
    {
        processor.stopAudition();
        processor.scenePlaying = false;
        processor.syncToHost = false;
        for (auto& layer : processor.layers)
            layer.voidParams.enabled = false;
        processor.stopAllSounds(); // cuts every tail
    }

    juce::AudioBuffer<float> buffer (10, blockSize);
    juce::MidiBuffer midi;
    auto render = [&]
    {
        processor.processBlock (buffer, midi);
        head.ppq += blockSize / sampleRate * head.bpm / 60.0;
    };
    if (const char* dump = std::getenv ("DEZE_BENCH_DUMP"); dump != nullptr && worst)
    {
        // Offline, the reverb waits for its long partitions' worker instead of taking their
        // work back when it is late: the main pair then depends on the build alone, not on how
        // the worker was scheduled.
        processor.setNonRealtime (true);
        std::FILE* f = std::fopen (
            (std::string (dump) + "." + std::to_string ((int) sampleRate) + "." + std::to_string (blockSize)).c_str(),
            "wb");
        for (int b = 0; b < (int) (8.0 * sampleRate / blockSize); ++b)
        {
            render();
            for (int c = 0; c < buffer.getNumChannels(); ++c)
                std::fwrite (buffer.getReadPointer (c), sizeof (float), (size_t) blockSize, f);
        }
        std::fclose (f);
        processor.setNonRealtime (false);
    }
    timeBlocks (state, sampleRate, blockSize, runName (worst ? "worst" : "closed", (int) sampleRate, blockSize),
                render);
    // The far part of the convolution runs on its worker while the worker keeps up; a late one
    // hands that work back to this thread until it is in time again.
    lateHandBacks()[runName (worst ? "worst" : "closed", (int) sampleRate, blockSize)] =
        processor.masterChain.reverb.getConvolutionSlot (2).getLateHandBacks();
    processor.setPlayHead (nullptr);
}

void worstScene (benchmark::State& state)
{
    processorScene (state, true);
}

void closedGate (benchmark::State& state)
{
    processorScene (state, false);
}

/** One layer of the reference: 24 band-passes at twice the rate, phaser, chorus and a
    feedback delay. */
struct ReferenceLayer
{
    double sampleRate = 48000.0;
    using Oversampler = juce::dsp::Oversampling<float>;
    Oversampler oversampling{2, 1, Oversampler::filterHalfBandPolyphaseIIR, true, false};
    std::array<juce::dsp::StateVariableTPTFilter<float>, 24> bands;
    juce::dsp::Phaser<float> phaser;
    juce::dsp::Chorus<float> chorus;
    juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Linear> delay{96000};
    juce::AudioBuffer<float> input, bandInput, bandSum;
    int position = 0;

    void prepare (double rate, int blockSize, int seed)
    {
        sampleRate = rate;
        const juce::dsp::ProcessSpec spec{sampleRate, (juce::uint32) blockSize, 2};
        oversampling.initProcessing ((size_t) blockSize);
        const juce::dsp::ProcessSpec upSpec{2.0 * sampleRate, (juce::uint32) (2 * blockSize), 2};
        for (size_t i = 0; i < bands.size(); ++i)
        {
            bands[i].prepare (upSpec);
            bands[i].setType (juce::dsp::StateVariableTPTFilterType::bandpass);
            bands[i].setCutoffFrequency ((float) (80.0 * std::pow (2.0, (double) i / 4.0)));
            bands[i].setResonance (4.0f);
        }
        phaser.prepare (spec);
        phaser.setRate (0.4f);
        phaser.setDepth (0.8f);
        phaser.setFeedback (0.5f);
        chorus.prepare (spec);
        chorus.setRate (0.8f);
        chorus.setDepth (0.5f);
        chorus.setMix (0.5f);
        delay.prepare (spec);
        delay.setDelay (0.45f * (float) sampleRate);
        input = deze::ambience::fixtures::noiseBuffer (8.0, sampleRate, 2, 0.3f, 777u + (std::uint32_t) seed);
        bandInput.setSize (2, 2 * blockSize);
        bandSum.setSize (2, 2 * blockSize);
    }

    void process (juce::AudioBuffer<float>& out)
    {
        const int n = out.getNumSamples();
        for (int c = 0; c < 2; ++c)
            out.copyFrom (c, 0, input, c, position, n);
        position = (position + n) % (input.getNumSamples() - n);

        juce::dsp::AudioBlock<float> block (out);
        auto up = oversampling.processSamplesUp (block);
        const int upSamples = (int) up.getNumSamples();
        bandSum.clear();
        for (auto& band : bands)
        {
            for (int c = 0; c < 2; ++c)
                bandInput.copyFrom (c, 0, up.getChannelPointer ((size_t) c), upSamples);
            juce::dsp::AudioBlock<float> bandBlock (bandInput.getArrayOfWritePointers(), 2, (size_t) upSamples);
            band.process (juce::dsp::ProcessContextReplacing<float> (bandBlock));
            for (int c = 0; c < 2; ++c)
                bandSum.addFrom (c, 0, bandInput, c, 0, upSamples, 1.0f / 24.0f);
        }
        for (int c = 0; c < 2; ++c)
            juce::FloatVectorOperations::copy (up.getChannelPointer ((size_t) c), bandSum.getReadPointer (c),
                                               upSamples);
        oversampling.processSamplesDown (block);

        juce::dsp::ProcessContextReplacing<float> context (block);
        phaser.process (context);
        chorus.process (context);
        for (int c = 0; c < 2; ++c)
        {
            float* samples = out.getWritePointer (c);
            for (int i = 0; i < n; ++i)
            {
                const float delayed = delay.popSample (c);
                delay.pushSample (c, samples[i] + 0.55f * delayed);
                samples[i] += 0.4f * delayed;
            }
        }
    }
};

void referenceChain (benchmark::State& state)
{
    const double sampleRate = (double) state.range (0);
    const int blockSize = (int) state.range (1);
    std::array<std::unique_ptr<ReferenceLayer>, 4> layers;
    for (int i = 0; i < 4; ++i)
    {
        layers[(size_t) i] = std::make_unique<ReferenceLayer>();
        layers[(size_t) i]->prepare (sampleRate, blockSize, i);
    }
    juce::dsp::Reverb reverb;
    reverb.prepare ({sampleRate, (juce::uint32) blockSize, 2});
    juce::AudioBuffer<float> layerOut (2, blockSize), mix (2, blockSize);

    auto render = [&]
    {
        mix.clear();
        for (auto& layer : layers)
        {
            layer->process (layerOut);
            for (int c = 0; c < 2; ++c)
                mix.addFrom (c, 0, layerOut, c, 0, blockSize, 0.5f);
        }
        juce::dsp::AudioBlock<float> block (mix);
        reverb.process (juce::dsp::ProcessContextReplacing<float> (block));
        benchmark::DoNotOptimize (mix.getReadPointer (0));
    };
    timeBlocks (state, sampleRate, blockSize, runName ("reference", (int) sampleRate, blockSize), render);
}

void printTable()
{
    std::printf ("\nBlock time as a share of the block period (wall clock mean and 99th percentile; thread CPU "
                 "mean and 99th percentile), load average %s\n",
                 deze::bench::loadAverageText().c_str());
    std::printf ("%-6s %-6s %10s %10s %10s %10s | %10s %10s %10s | %9s | %10s %10s\n", "rate", "block", "worst",
                 "worst p99", "worst cpu", "cpu p99", "ref", "ref p99", "ref cpu", "worst/ref", "closed", "closed p99");
    for (int rate : rates)
        for (int blockSize : blockSizes)
        {
            const auto w = summaries()[runName ("worst", rate, blockSize)];
            const auto r = summaries()[runName ("reference", rate, blockSize)];
            const auto c = summaries()[runName ("closed", rate, blockSize)];
            std::printf (
                "%-6d %-6d %9.2f%% %9.2f%% %9.2f%% %9.2f%% | %9.2f%% %9.2f%% %9.2f%% | %9.3f | %9.3f%% %9.3f%%\n", rate,
                blockSize, 100.0 * w.mean, 100.0 * w.p99, 100.0 * w.cpuMean, 100.0 * w.cpuP99, 100.0 * r.mean,
                100.0 * r.p99, 100.0 * r.cpuMean, r.mean > 0.0 ? w.mean / r.mean : 0.0, 100.0 * c.mean, 100.0 * c.p99);
        }
    std::printf ("Targets at 512: at 48000 worst mean at most 3x the reference's and worst p99 under 50%%; closed gate "
                 "under 1%%.\n");
    // The 96 kHz goal is on thread CPU time: the wall clock's p99 also holds the waits for a
    // core that a loaded machine adds, which no change to the block's work removes.
    for (int blockSize : blockSizes)
    {
        const auto w = summaries()[runName ("worst", 96000, blockSize)];
        std::printf ("96000/%d: worst thread CPU p99 %.2f%% of the block (goal at most 65%%: %s); wall clock p99 "
                     "%.2f%%\n",
                     blockSize, 100.0 * w.cpuP99, w.cpuP99 <= 0.65 ? "met" : "NOT met", 100.0 * w.p99);
    }
    for (const auto& [name, count] : lateHandBacks())
        if (count > 0)
            std::printf ("%s: the reverb's long-partition worker was late %d time(s); its work ran on the audio "
                         "thread until it was in time again\n",
                         name.c_str(), count);
}
} // namespace

int main (int argc, char** argv)
{
    // The processor reads and writes the suite's settings: keep them out of the real home.
    deze::test::TempHome home;
    juce::ScopedJuceInitialiser_GUI juce;

    for (int rate : rates)
        for (int blockSize : blockSizes)
        {
            const std::string suffix = "/" + std::to_string (rate) + "/" + std::to_string (blockSize);
            benchmark::RegisterBenchmark (("worst" + suffix).c_str(), worstScene)
                ->Args ({rate, blockSize})
                ->Iterations (3)
                ->Unit (benchmark::kMillisecond);
            benchmark::RegisterBenchmark (("reference" + suffix).c_str(), referenceChain)
                ->Args ({rate, blockSize})
                ->Iterations (3)
                ->Unit (benchmark::kMillisecond);
            benchmark::RegisterBenchmark (("closed" + suffix).c_str(), closedGate)
                ->Args ({rate, blockSize})
                ->Iterations (3)
                ->Unit (benchmark::kMillisecond);
        }

    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    printTable();
    benchmark::Shutdown();
    return 0;
}
