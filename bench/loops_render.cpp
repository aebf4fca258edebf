// Block time of the loop player's processBlock in its worst scene, as a share of the block
// period, against Rubber Band R2 doing the same five stretches in the same run.
//
// The scene at 48 kHz: four lanes of 100..115 BPM loops under a 120 BPM host and the
// audition voice (95 BPM), all five stretched and transposed; every strip stage on (high-
// and low-pass, both shelves, drive, punch, pan); the master with glue, DJ filter, width
// and the reverb in its costliest mode, 5 (the convolution with the longest impulse response). Blocks of 64 and 512
// samples; each block is timed on its own. The reference feeds Rubber Band R2 (real-time
// mode, "faster" engine) with the same five time ratios and pitch scales, block by block.
//
// After the runs a table gives mean and 99th-percentile block time (wall clock) as a share
// of the block period, and a second the mean in thread CPU time, which leaves out the time
// the thread waits for a core on a loaded machine; a third the ratio of thread CPU times with
// the scene and Rubber Band rendering in turns of about 50 ms, so that both meet the same load. Targets: mean under 10
// % of one core at 512 samples and at most a 0.30 of Rubber Band's mean in thread CPU time in the same run; 99th
// percentile under 25 %.

#include <benchmark/benchmark.h>

#include "bench/BenchTiming.h"
#include "bench/LoopBenchVoices.h"
#include "loops/engine/stretch/TimeStretcher.h"
#include "loops/plugin/DazoVozovaAudioProcessor.h"
#include "tests/common/TempHome.h"

#if DEZE_HAVE_RUBBERBAND
#include <rubberband/RubberBandStretcher.h>
#endif

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr double hostBpm = 120.0;
constexpr double secondsPerIteration = 4.0;
constexpr double twoPi = 6.283185307179586476925286766559;

// The five voices: loop tempo and transposition (lanes 0..3, then the audition voice).
using deze::bench::Voice;
constexpr Voice voices[5] = {{100.0, 2.0f}, {105.0, -3.0f}, {110.0, 5.0f}, {115.0, -1.0f}, {95.0, -3.0f}};

/** Four beats at `bpm`: a kick and hats over a chord, different per voice. */
juce::AudioBuffer<float> makeLoop (double bpm, int seed)
{
    const int beat = (int) std::lround (60.0 / bpm * sampleRate);
    juce::AudioBuffer<float> loop (2, 4 * beat);
    loop.clear();
    std::mt19937 generator ((unsigned) seed);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    for (int b = 0; b < 4; ++b)
        for (int i = 0; i < beat; ++i)
        {
            const double t = i / sampleRate;
            const float kick = (float) (0.6 * std::sin (twoPi * 55.0 * t) * std::exp (-t * 9.0));
            const float hat = 0.15f * noise (generator) * (float) std::exp (-t * 60.0);
            loop.addSample (0, b * beat + i, kick + hat);
            loop.addSample (1, b * beat + i, kick + 0.8f * hat);
        }
    for (double f : {220.0 + 20.0 * seed, 277.0, 330.0})
        for (int i = 0; i < loop.getNumSamples(); ++i)
            for (int ch = 0; ch < 2; ++ch)
                loop.addSample (ch, i, (float) (0.05 * std::sin (twoPi * f * i / sampleRate + ch)));
    return loop;
}

void placeVoice (deze::loops::Lane& lane, const Voice& v, int seed)
{
    deze::bench::placeLoop (lane, makeLoop (v.bpm, seed), v.bpm, sampleRate);
}

std::map<std::string, std::pair<double, double>>& summaries()
{
    static std::map<std::string, std::pair<double, double>> table;
    return table;
}

std::map<std::string, double>& cpuMeans()
{
    static std::map<std::string, double> table;
    return table;
}

/** Times `render` block by block for secondsPerIteration per iteration and records the mean
    and 99th percentile (wall clock) and the CPU-time mean as shares of the block period. */
template <typename RenderBlock>
void timeBlocks (benchmark::State& state, int blockSize, const std::string& name, RenderBlock&& render)
{
    const int blocksPerIteration = (int) (secondsPerIteration * sampleRate / blockSize);
    if (const auto shares = deze::bench::timeBlocks (state, blockSize, sampleRate, blocksPerIteration, 64,
                                                     std::forward<RenderBlock> (render)))
    {
        summaries()[name] = {shares->mean, shares->p99};
        cpuMeans()[name] = shares->cpuMean;
    }
}

/** Times the reverb's long-partition worker was late and handed its work back to the audio
    thread, per block size, summed over the scenes run (a loaded machine makes it likelier). */
std::map<int, int>& lateHandBacks()
{
    static std::map<int, int> counts;
    return counts;
}

/** The worst scene: the processor with its four lanes, the audition and the master chain. */
struct LoopScene
{
    DazoVozovaAudioProcessor processor;
    deze::bench::HostPlayHead head{sampleRate};
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    int blockSize;

    explicit LoopScene (int size)
        : blockSize (size)
    {
        processor.setPlayHead (&head);
        processor.prepareToPlay (sampleRate, blockSize);
        for (int i = 0; i < 4; ++i)
        {
            placeVoice (processor.lanes[(size_t) i], voices[i], i);
            processor.applyLaneDsp (i, 90.0f, 9000.0f, 2.5f, -2.0f, 0.4f, 0.5f, -0.3f + 0.2f * (float) i, 0.8f,
                                    voices[i].semitones, true);
        }
        processor.applyMasterValues (0.6f, -0.35f, 1.3f, 0.9f, 0.35f, 5);
        placeVoice (processor.auditionLane, voices[4], 4);
        processor.auditionLane.pitchSemitones = voices[4].semitones;
        processor.auditionLane.gain = 0.7f;
        processor.auditionLane.isPlaying = true;
        buffer.setSize (10, blockSize);
        for (int i = 0; i < (int) (sampleRate / blockSize); ++i) // one second to start every voice
            render();
    }

    ~LoopScene()
    {
        lateHandBacks()[blockSize] += processor.masterChain.getReverb().getConvolutionSlot (2).getLateHandBacks();
        processor.setPlayHead (nullptr);
    }

    void render()
    {
        processor.processBlock (buffer, midi);
        head.advance (blockSize);
    }
};

void processorScene (benchmark::State& state)
{
    const int blockSize = (int) state.range (0);
    auto scene = std::make_unique<LoopScene> (blockSize);
    timeBlocks (state, blockSize, "processor/" + std::to_string (blockSize), [&] { scene->render(); });
}

#if DEZE_HAVE_RUBBERBAND
/** Rubber Band R2 (real-time, "faster") doing the scene's five stretches, block by block. */
struct RubberBandFive
{
    using RB = RubberBand::RubberBandStretcher;

    struct Stretch
    {
        std::unique_ptr<RB> stretcher;
        juce::AudioBuffer<float> loop;
        int position = 0;
        std::vector<float> inLeft, inRight, outLeft, outRight;
    };
    std::vector<Stretch> stretches;
    int blockSize;

    explicit RubberBandFive (int size)
        : stretches (5)
        , blockSize (size)
    {
        for (int i = 0; i < 5; ++i)
        {
            auto& s = stretches[(size_t) i];
            const double rate = hostBpm / voices[i].bpm; // source samples per output sample
            s.stretcher =
                std::make_unique<RB> ((size_t) sampleRate, 2, RB::OptionProcessRealTime | RB::OptionEngineFaster,
                                      1.0 / rate, std::pow (2.0, voices[i].semitones / 12.0));
            s.stretcher->setMaxProcessSize (8192);
            s.loop = makeLoop (voices[i].bpm, i);
            s.inLeft.resize (8192);
            s.inRight.resize (8192);
            s.outLeft.resize ((size_t) blockSize);
            s.outRight.resize ((size_t) blockSize);
        }
        for (int i = 0; i < (int) (sampleRate / blockSize); ++i)
            render();
    }

    void render()
    {
        for (auto& s : stretches)
        {
            while ((int) s.stretcher->available() < blockSize)
            {
                const int chunk =
                    (int) std::min<size_t> (std::max<size_t> (s.stretcher->getSamplesRequired(), 64), 8192);
                for (int i = 0; i < chunk; ++i)
                {
                    s.inLeft[(size_t) i] = s.loop.getSample (0, s.position);
                    s.inRight[(size_t) i] = s.loop.getSample (1, s.position);
                    s.position = (s.position + 1) % s.loop.getNumSamples();
                }
                const float* in[] = {s.inLeft.data(), s.inRight.data()};
                s.stretcher->process (in, (size_t) chunk, false);
            }
            float* out[] = {s.outLeft.data(), s.outRight.data()};
            s.stretcher->retrieve (out, (size_t) blockSize);
        }
    }
};

void rubberBandReference (benchmark::State& state)
{
    const int blockSize = (int) state.range (0);
    RubberBandFive reference (blockSize);
    timeBlocks (state, blockSize, "rubberband_r2_x5/" + std::to_string (blockSize), [&] { reference.render(); });
}

std::map<int, double>& pairedRatios()
{
    static std::map<int, double> ratios;
    return ratios;
}

/** The scene and Rubber Band's five stretches rendering in turns of about 50 ms each, so both
    meet the same load on a shared machine: the ratio of their thread CPU times. */
void pairedScene (benchmark::State& state)
{
    const int blockSize = (int) state.range (0);
    auto scene = std::make_unique<LoopScene> (blockSize);
    RubberBandFive reference (blockSize);
    const int turn = std::max (1, (int) (0.05 * sampleRate / blockSize));
    const int blocksPerIteration = (int) (secondsPerIteration * sampleRate / blockSize);
    double oursSeconds = 0.0, referenceSeconds = 0.0;
    const auto run = [turn] (auto& renderer, double& seconds)
    {
        const double start = deze::bench::threadCpuSeconds();
        for (int i = 0; i < turn; ++i)
            renderer.render();
        seconds += deze::bench::threadCpuSeconds() - start;
    };
    for (auto _ : state)
        for (int b = 0; b < blocksPerIteration; b += turn)
        {
            run (*scene, oursSeconds);
            run (reference, referenceSeconds);
        }
    const double ratio = referenceSeconds > 0.0 ? oursSeconds / referenceSeconds : 0.0;
    state.counters["ours_over_rb"] = ratio;
    pairedRatios()[blockSize] = ratio;
}
#endif

void printTable()
{
    std::printf ("\nBlock time as a share of the block period at 48 kHz (mean, 99th percentile)\n");
    std::printf ("%-8s %12s %12s %14s %14s %10s\n", "block", "ours mean", "ours p99", "RB R2 x5 mean", "RB R2 x5 p99",
                 "mean/RB");
    for (int blockSize : {64, 512})
    {
        const auto ours = summaries()["processor/" + std::to_string (blockSize)];
        const auto rb = summaries()["rubberband_r2_x5/" + std::to_string (blockSize)];
        std::printf ("%-8d %11.2f%% %11.2f%% %13.2f%% %13.2f%% %10.3f\n", blockSize, 100.0 * ours.first,
                     100.0 * ours.second, 100.0 * rb.first, 100.0 * rb.second,
                     rb.first > 0.0 ? ours.first / rb.first : 0.0);
    }
    std::printf ("Thread CPU time, mean share of the block period (what a loaded machine does not distort):\n");
    std::printf ("%-8s %12s %14s %10s\n", "block", "ours", "RB R2 x5", "ours/RB");
    for (int blockSize : {64, 512})
    {
        const double ours = cpuMeans()["processor/" + std::to_string (blockSize)];
        const double rb = cpuMeans()["rubberband_r2_x5/" + std::to_string (blockSize)];
        std::printf ("%-8d %11.2f%% %13.2f%% %10.3f\n", blockSize, 100.0 * ours, 100.0 * rb,
                     rb > 0.0 ? ours / rb : 0.0);
    }
#if DEZE_HAVE_RUBBERBAND
    std::printf ("Rendering in turns of about 50 ms (thread CPU), load average %s:\n",
                 deze::bench::loadAverageText().c_str());
    for (const auto& [blockSize, ratio] : pairedRatios())
        std::printf ("%-8d ours/RB %.3f\n", blockSize, ratio);
#endif
    for (const auto& [blockSize, count] : lateHandBacks())
        std::printf ("%-8d reverb worker late %d time(s)\n", blockSize, count);
    std::printf (
        "Targets: mean under 10%% at 512 samples and mean/RB at most 0.30 (thread CPU); 99th percentile under 25%% of "
        "the block period.\n");
}
} // namespace

int main (int argc, char** argv)
{
    // The processor reads and writes the suite's settings: keep them out of the real home.
    deze::test::TempHome home;
    juce::ScopedJuceInitialiser_GUI juce;

    for (int blockSize : {64, 512})
    {
        benchmark::RegisterBenchmark (("processor/" + std::to_string (blockSize)).c_str(), processorScene)
            ->Arg (blockSize)
            ->Iterations (3)
            ->Unit (benchmark::kMillisecond);
#if DEZE_HAVE_RUBBERBAND
        benchmark::RegisterBenchmark (("rubberband_r2_x5/" + std::to_string (blockSize)).c_str(), rubberBandReference)
            ->Arg (blockSize)
            ->Iterations (3)
            ->Unit (benchmark::kMillisecond);
        benchmark::RegisterBenchmark (("paired/" + std::to_string (blockSize)).c_str(), pairedScene)
            ->Arg (blockSize)
            ->Iterations (2)
            ->Unit (benchmark::kMillisecond);
#endif
    }

    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    printTable();
    benchmark::Shutdown();
    return 0;
}
