// Block time of the "Deze Drums" processor's processBlock, as a share of the block period,
// against a plain JUCE rendering of the same voices timed in the same run.
//
//   build/bench/bench_drums_render
//
// The worst scene at 48 kHz (tests/drums/plugin/DrumScenes.h, buildWorstScene): twelve lanes
// of 2 s noise bursts, all 64 steps active with ratchet 4, probabilities and locks, filters
// with per-sample cutoff modulation, drive modes 1 to 4, every master unit on, the reverb in a
// convolution mode, the host playing at 174 BPM.
//
// The reference plays the same twelve sounds at the same hit rate (a sixteenth of a beat at
// 174 BPM per lane, four voices per lane) through one `dsp::StateVariableTPTFilter` per lane,
// then `dsp::Reverb` and `dsp::Compressor` on the mix. It has none of the drive, modulation
// and master units, so no target is set: the table reports both and their ratio.

#include <benchmark/benchmark.h>

#include "bench/BenchTiming.h"
#include "tests/common/TempHome.h"
#include "tests/drums/plugin/DrumScenes.h"

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <cstdio>
#include <map>
#include <string>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr double hostBpm = 174.0;

/** Seconds of audio per iteration: 4, or DEZE_BENCH_SECONDS when set to a positive number. */
double secondsPerIteration()
{
    const auto text = juce::SystemStats::getEnvironmentVariable ("DEZE_BENCH_SECONDS", {});
    const double seconds = text.getDoubleValue();
    return text.isNotEmpty() && seconds > 0.0 ? seconds : 4.0;
}

std::map<std::string, deze::bench::BlockShares>& summaries()
{
    static std::map<std::string, deze::bench::BlockShares> table;
    return table;
}

template <typename RenderBlock>
void timeBlocks (benchmark::State& state, int blockSize, const std::string& name, RenderBlock&& render)
{
    const int blocksPerIteration = (int) (secondsPerIteration() * sampleRate / blockSize);
    if (const auto shares = deze::bench::timeBlocks (state, blockSize, sampleRate, blocksPerIteration, 8,
                                                     std::forward<RenderBlock> (render)))
        summaries()[name] = *shares;
}

void worstScene (benchmark::State& state)
{
    const int blockSize = (int) state.range (0);
    DezeKitsAudioProcessor processor;
    deze::drums::test::FakePlayHead host;
    host.bpm = hostBpm;
    host.playing = true;
    processor.setPlayHead (&host);
    processor.prepareToPlay (sampleRate, blockSize);
    deze::drums::test::buildWorstScene (processor, sampleRate);

    juce::AudioBuffer<float> buffer (processor.getTotalNumOutputChannels(), blockSize);
    juce::MidiBuffer midi;
    auto render = [&]
    {
        processor.processBlock (buffer, midi);
        host.advance (blockSize, sampleRate);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    };
    for (int i = 0; i < (int) (sampleRate / blockSize); ++i) // one second for every voice to start
        render();
    timeBlocks (state, blockSize, "worst/" + std::to_string (blockSize), render);
    processor.setPlayHead (nullptr);
}

/** The reference: the same sounds and hit rate, plain voices, a JUCE filter per lane, then
    JUCE's reverb and compressor on the mix. */
struct ReferenceKit
{
    struct Voice
    {
        bool active = false;
        double position = 0.0;
        float level = 0.0f;
    };

    std::array<juce::AudioBuffer<float>, 12> sounds;
    std::array<std::array<Voice, 4>, 12> voices{};
    std::array<int, 12> nextVoice{};
    std::array<juce::dsp::StateVariableTPTFilter<float>, 12> filters;
    juce::dsp::Reverb reverb;
    juce::dsp::Compressor<float> compressor;
    juce::AudioBuffer<float> lane, mix;
    double samplesToHit = 0.0;
    const double hitSpacing = sampleRate * 60.0 / hostBpm / 16.0; // ratchet 4 on every step
    const float decay = (float) std::exp (-6.9 / (0.3 * sampleRate));

    void prepare (int blockSize)
    {
        std::uint32_t seed = 12345u;
        for (int l = 0; l < 12; ++l)
        {
            auto& sound = sounds[(size_t) l];
            sound.setSize (2, (int) (2.0 * sampleRate));
            for (int i = 0; i < sound.getNumSamples(); ++i)
            {
                seed = seed * 1664525u + 1013904223u;
                const float noise = (float) (seed >> 8) / 8388608.0f - 1.0f;
                const float v = 0.8f * noise * (float) std::exp (-i / (0.5 * sampleRate));
                sound.setSample (0, i, v);
                sound.setSample (1, i, v);
            }
            auto& filter = filters[(size_t) l];
            filter.prepare ({sampleRate, (juce::uint32) blockSize, 2});
            filter.setType ((juce::dsp::StateVariableTPTFilterType) (l % 3));
            filter.setCutoffFrequency (1200.0f + 500.0f * (float) l);
            filter.setResonance (1.0f);
        }
        reverb.prepare ({sampleRate, (juce::uint32) blockSize, 2});
        compressor.prepare ({sampleRate, (juce::uint32) blockSize, 2});
        compressor.setThreshold (-15.0f);
        compressor.setRatio (4.0f);
        compressor.setAttack (10.0f);
        compressor.setRelease (90.0f);
        lane.setSize (2, blockSize);
        mix.setSize (2, blockSize);
    }

    void process()
    {
        const int n = mix.getNumSamples();
        mix.clear();
        // Hits of this block (every lane at once, as the scene's steps are all active).
        int hitAt = -1;
        if (samplesToHit < n)
        {
            hitAt = (int) samplesToHit;
            samplesToHit += hitSpacing;
        }
        samplesToHit -= n;

        for (int l = 0; l < 12; ++l)
        {
            if (hitAt >= 0)
            {
                auto& v = voices[(size_t) l][(size_t) nextVoice[(size_t) l]];
                nextVoice[(size_t) l] = (nextVoice[(size_t) l] + 1) % 4;
                v = {true, 0.0, 0.9f};
            }
            lane.clear();
            const auto& sound = sounds[(size_t) l];
            const int frames = sound.getNumSamples();
            for (auto& v : voices[(size_t) l])
            {
                if (!v.active)
                    continue;
                for (int j = 0; j < n; ++j)
                {
                    const int i = (int) v.position;
                    if (i >= frames - 1)
                    {
                        v.active = false;
                        break;
                    }
                    const auto f = (float) (v.position - i);
                    for (int c = 0; c < 2; ++c)
                    {
                        const float* s = sound.getReadPointer (c);
                        lane.addSample (c, j, (s[i] + (s[i + 1] - s[i]) * f) * v.level * 0.7071f);
                    }
                    v.position += 1.0;
                    v.level *= decay;
                }
            }
            juce::dsp::AudioBlock<float> block (lane);
            filters[(size_t) l].process (juce::dsp::ProcessContextReplacing<float> (block));
            for (int c = 0; c < 2; ++c)
                mix.addFrom (c, 0, lane, c, 0, n);
        }
        juce::dsp::AudioBlock<float> block (mix);
        reverb.process (juce::dsp::ProcessContextReplacing<float> (block));
        compressor.process (juce::dsp::ProcessContextReplacing<float> (block));
        benchmark::DoNotOptimize (mix.getReadPointer (0));
    }
};

void referenceKit (benchmark::State& state)
{
    const int blockSize = (int) state.range (0);
    auto kit = std::make_unique<ReferenceKit>();
    kit->prepare (blockSize);
    auto render = [&] { kit->process(); };
    for (int i = 0; i < (int) (sampleRate / blockSize); ++i)
        render();
    timeBlocks (state, blockSize, "reference/" + std::to_string (blockSize), render);
}

void printTable()
{
    std::printf ("\nBlock time as a share of the block period at 48 kHz (wall clock mean and 99th percentile; thread "
                 "CPU mean); load average %s\n",
                 deze::bench::loadAverageText().c_str());
    std::printf ("%-6s %10s %10s %10s | %10s %10s %10s | %9s\n", "block", "worst", "worst p99", "worst cpu", "ref",
                 "ref p99", "ref cpu", "worst/ref");
    for (int blockSize : {64, 512})
    {
        const auto w = summaries()["worst/" + std::to_string (blockSize)];
        const auto r = summaries()["reference/" + std::to_string (blockSize)];
        std::printf ("%-6d %9.2f%% %9.2f%% %9.2f%% | %9.2f%% %9.2f%% %9.2f%% | %9.3f\n", blockSize, 100.0 * w.mean,
                     100.0 * w.p99, 100.0 * w.cpuMean, 100.0 * r.mean, 100.0 * r.p99, 100.0 * r.cpuMean,
                     r.mean > 0.0 ? w.mean / r.mean : 0.0);
    }
}
} // namespace

int main (int argc, char** argv)
{
    // The processor reads and writes the suite's settings: keep them out of the real home.
    deze::test::TempHome home;
    juce::ScopedJuceInitialiser_GUI juce;

    for (int blockSize : {64, 512})
    {
        const auto size = std::to_string (blockSize);
        benchmark::RegisterBenchmark (("worst/" + size).c_str(), worstScene)
            ->Arg (blockSize)
            ->Unit (benchmark::kMillisecond)
            ->Iterations (2);
        benchmark::RegisterBenchmark (("reference/" + size).c_str(), referenceKit)
            ->Arg (blockSize)
            ->Unit (benchmark::kMillisecond)
            ->Iterations (2);
    }
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printTable();
    return 0;
}
