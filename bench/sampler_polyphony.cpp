// Block time of the sampler's audio block (voices and master chain), as a share of the block
// period at 48 kHz, against a plain 8-tap reader timed in the same run.
//
// Worst scene: 16 held voices and 8 busy tails (a new note every 32 samples steals a voice),
// unison 4, both layers loaded (10 s stereo at 48 kHz and at 44.1 kHz), grain mode, ping-pong
// loops, filter mode 0 with drive and resonance, the LFO on pitch, drift, the mod wheel, glide,
// every master effect on and the reverb in a convolution mode with shimmer. It reads
// (16 + 8) voices x 2 layers x 4 unison slots x 4 grain heads = 768 eight-tap stereo samples
// a frame. Plain scene: 8 held voices, unison 1, pitch by speed, effects on.
//
// Reference: a plain reader doing the same 768 eight-tap stereo reads a frame from the
// same sinc table over the same two sources, and nothing else, compiled as the engine's reads
// are (AVX2 with FMA where the processor has them); its blocks and the worst
// scene's are rendered in turn, so both see the same load. Target: the worst scene's mean
// at most 1.2 times the reader's (by thread CPU time, which a loaded machine distorts least).
//
// After the runs a table gives mean and 99th-percentile block time (wall clock) as shares of
// the block period, the means in thread CPU time, the ratios and the machine's load average.

#include <benchmark/benchmark.h>

#include "bench/BenchTiming.h"
#include "sampler/engine/SamplerAudioBlock.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace deze::sampler;

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int readsPerFrame = 768;

using Summary = deze::bench::BlockShares;

std::map<std::string, Summary>& summaries()
{
    static std::map<std::string, Summary> table;
    return table;
}

template <typename RenderBlock>
void timeBlocks (benchmark::State& state, int blockSize, double seconds, const std::string& name, RenderBlock&& render)
{
    const int blocksPerIteration = (int) (seconds * sampleRate / blockSize);
    if (const auto shares = deze::bench::timeBlocks (state, blockSize, sampleRate, blocksPerIteration, 4,
                                                     std::forward<RenderBlock> (render)))
        summaries()[name] = *shares;
}

/** Shares of the block period from per-block wall-clock and CPU seconds. */
Summary summarise (std::vector<double> seconds, std::vector<double> cpuSeconds, double period)
{
    Summary s;
    if (seconds.empty())
        return s;
    const auto percentile99 = [] (std::vector<double>& v)
    {
        std::sort (v.begin(), v.end());
        return v[(size_t) std::min<double> ((double) v.size() - 1, 0.99 * (double) v.size())];
    };
    for (double v : seconds)
        s.mean += v;
    for (double v : cpuSeconds)
        s.cpuMean += v;
    s.mean /= (double) seconds.size() * period;
    s.cpuMean /= (double) cpuSeconds.size() * period;
    s.p99 = percentile99 (seconds) / period;
    s.cpuP99 = percentile99 (cpuSeconds) / period;
    return s;
}

/** Renders blocks of two renderers in turns, each block timed on its own, so both see the
    same load on this shared machine: a fair ratio in one run. */
template <typename RenderA, typename RenderB>
void timeAlternating (benchmark::State& state, int blockSize, double seconds, const std::string& nameA,
                      RenderA&& renderA, const std::string& nameB, RenderB&& renderB)
{
    const int blocksPerIteration = (int) (seconds * sampleRate / blockSize);
    std::vector<double> wall[2], cpu[2];
    for (int i = 0; i < 2; ++i)
    {
        wall[i].reserve ((size_t) blocksPerIteration * 4);
        cpu[i].reserve ((size_t) blocksPerIteration * 4);
    }
    const auto timeOne = [&] (int which, auto& render)
    {
        const double cpuStart = deze::bench::threadCpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        render();
        const auto end = std::chrono::steady_clock::now();
        cpu[which].push_back (deze::bench::threadCpuSeconds() - cpuStart);
        wall[which].push_back (std::chrono::duration<double> (end - start).count());
    };
    // Turns of about 50 ms each: long enough for each renderer to find its data in the caches
    // again, short enough that both meet the same load.
    const int turn = std::max (1, (int) (0.05 * sampleRate / blockSize));
    for (auto _ : state)
        for (int b = 0; b < blocksPerIteration; b += turn)
        {
            for (int i = 0; i < turn; ++i)
                timeOne (0, renderA);
            for (int i = 0; i < turn; ++i)
                timeOne (1, renderB);
        }
    const double period = blockSize / sampleRate;
    summaries()[nameA] = summarise (wall[0], cpu[0], period);
    summaries()[nameB] = summarise (wall[1], cpu[1], period);
    state.counters["ratio_cpu"] = summaries()[nameA].cpuMean / std::max (summaries()[nameB].cpuMean, 1.0e-12);
}

/** A stereo test tone: a few partials with a slow swell, so loops and grains read real audio. */
std::vector<float> toneChannel (double seconds, double rate, double baseHz, int channel)
{
    std::vector<float> out ((size_t) (seconds * rate));
    for (size_t i = 0; i < out.size(); ++i)
    {
        const double t = (double) i / rate;
        double v = 0.0;
        for (int h = 1; h <= 4; ++h)
            v += std::sin (2.0 * M_PI * baseHz * h * t + channel * 0.3 * h) / h;
        out[i] = (float) (0.3 * v * (0.6 + 0.4 * std::sin (2.0 * M_PI * 0.5 * t)));
    }
    return out;
}

/** The voice engine and block with every parameter behind an atomic. */
struct Scene
{
    SamplerVoiceEngine engine;
    SamplerAudioBlock block{engine};
    std::atomic<float> layerValues[2][(int) LayerValue::count];
    std::atomic<float> voiceValues[(int) VoiceValue::count];
    std::atomic<float> masterValues[(int) MasterValue::count];
    std::vector<float> channels[2][2];
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    int nextNote = 0;
    bool stealEveryBlock = false;

    Scene (bool worst, int blockSize)
    {
        for (int L = 0; L < 2; ++L)
            for (int p = 0; p < (int) LayerValue::count; ++p)
            {
                layerValues[L][p] = layerParameterDefault ((LayerValue) p);
                engine.params.layer[L][p] = &layerValues[L][p];
            }
        for (int p = 0; p < (int) VoiceValue::count; ++p)
        {
            voiceValues[p] = voiceParameterDefault ((VoiceValue) p);
            engine.params.voice[p] = &voiceValues[p];
        }
        for (int p = 0; p < (int) MasterValue::count; ++p)
        {
            masterValues[p] = masterParameterDefault ((MasterValue) p);
            block.master[p] = &masterValues[p];
        }

        const double rates[2] = {48000.0, 44100.0};
        for (int L = 0; L < 2; ++L)
        {
            for (int c = 0; c < 2; ++c)
                channels[L][c] = toneChannel (10.0, rates[L], L == 0 ? 110.0 : 164.8, c);
            auto& in = engine.layers[L];
            in.loaded = true;
            in.left = channels[L][0].data();
            in.right = channels[L][1].data();
            in.length = (int) channels[L][0].size();
            in.sourceRate = rates[L];
            in.rootMidiNote = 48;
            in.pitchMode = worst ? 1 : 0;
            in.loopMode = worst ? 2 : 0;
        }

        auto& settings = *engine.settings;
        masterValues[(int) MasterValue::chorusMix] = 0.4f;
        masterValues[(int) MasterValue::delayMix] = 0.3f;
        masterValues[(int) MasterValue::delayFeedback] = 0.5f;
        masterValues[(int) MasterValue::reverbMix] = 0.4f;
        masterValues[(int) MasterValue::masterDrive] = 0.5f;
        masterValues[(int) MasterValue::masterCrush] = 0.3f;
        masterValues[(int) MasterValue::masterTone] = 0.3f;
        masterValues[(int) MasterValue::stereoWidth] = 1.4f;
        if (worst)
        {
            settings.unisonVoices = 4;
            settings.lfoTarget = 1;
            settings.reverbMode = 3;
            masterValues[(int) MasterValue::reverbShimmer] = 0.6f;
            voiceValues[(int) VoiceValue::lfoDepth] = 0.3f;
            voiceValues[(int) VoiceValue::analogDrift] = 0.6f;
            voiceValues[(int) VoiceValue::glideTime] = 120.0f;
            voiceValues[(int) VoiceValue::unisonDetune] = 0.4f;
            settings.modWheelValue = 0.5f;
            for (int L = 0; L < 2; ++L)
            {
                layerValues[L][(int) LayerValue::filterCutoff] = 2500.0f;
                layerValues[L][(int) LayerValue::filterResonance] = 0.6f;
                layerValues[L][(int) LayerValue::filterDrive] = 0.5f;
                layerValues[L][(int) LayerValue::filterEnvAmt] = 0.4f;
            }
        }
        engine.prepare (sampleRate);
        block.prepare (sampleRate);
        buffer.setSize (2, blockSize);
        midi.ensureSize (4096);

        const int held = worst ? 16 : 8;
        for (int i = 0; i < held; ++i)
            engine.noteOn (36 + 3 * i, 0.8f);
        stealEveryBlock = worst;
    }

    void render()
    {
        const int n = buffer.getNumSamples();
        buffer.clear();
        if (stealEveryBlock)
        {
            // Another key every 32 samples: each steals the oldest voice, whose sound moves into
            // a tail; a tail fades over 6 ms (288 samples), so all 8 stay busy.
            midi.clear();
            for (int t = 0; t < n; t += 32)
                midi.addEvent (juce::MidiMessage::noteOn (1, 84 + (nextNote++ % 24), (juce::uint8) 100), t);
        }
        block.process (buffer.getWritePointer (0), buffer.getWritePointer (1), n, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
};

void runScene (benchmark::State& state, bool worst)
{
    const int blockSize = (int) state.range (0);
    auto scene = std::make_unique<Scene> (worst, blockSize);
    for (int i = 0; i < (int) (sampleRate / blockSize); ++i) // one second: tails fill, grains run
        scene->render();
    timeBlocks (state, blockSize, 2.0, (worst ? "worst/" : "plain/") + std::to_string (blockSize),
                [&] { scene->render(); });
}

void plainScene (benchmark::State& state)
{
    runScene (state, false);
}

/** The plain reference: 768 heads, each an 8-tap read of the same sinc table a frame, half over
    each of the worst scene's two sources, 7 semitones up with a small detune per head and a
    gain of its own, mixed into a stereo block. The obvious loop (head by head over the block),
    compiled as the engine's reads are (the same optimisation level, and AVX2 with FMA where
    the processor has them, which the compiler uses for the eight taps); it wraps back to the
    sample's start near its end. */
struct PlainReader
{
    struct Head
    {
        const float* left = nullptr;
        const float* right = nullptr;
        int length = 0;
        double position = 0.0, increment = 1.0;
        float gainLeft = 0.0f, gainRight = 0.0f;
    };

    std::vector<float> channels[2][2];
    std::vector<Head> heads;
    std::vector<float> outLeft, outRight;

    explicit PlainReader (int blockSize)
        : outLeft ((size_t) blockSize)
        , outRight ((size_t) blockSize)
    {
        const double rates[2] = {48000.0, 44100.0};
        for (int L = 0; L < 2; ++L)
            for (int c = 0; c < 2; ++c)
                channels[L][c] = toneChannel (10.0, rates[L], L == 0 ? 110.0 : 164.8, c);
        for (int i = 0; i < readsPerFrame; ++i)
        {
            const int L = i & 1;
            Head h;
            h.left = channels[L][0].data();
            h.right = channels[L][1].data();
            h.length = (int) channels[L][0].size();
            h.position = 8.0 + (double) ((i * 997) % (h.length - 16));
            h.increment = rates[L] / sampleRate * std::pow (2.0, (7.0 + 0.01 * (i % 9 - 4)) / 12.0);
            h.gainLeft = 0.02f + 0.001f * (float) (i % 7);
            h.gainRight = 0.03f - 0.001f * (float) (i % 5);
            heads.push_back (h);
        }
    }

    void render()
    {
        std::fill (outLeft.begin(), outLeft.end(), 0.0f);
        std::fill (outRight.begin(), outRight.end(), 0.0f);
        if (wide)
            readWide (heads, outLeft, outRight);
        else
            readPortable (heads, outLeft, outRight);
        benchmark::DoNotOptimize (outLeft.data());
        benchmark::DoNotOptimize (outRight.data());
    }

    /** The engine's grain reads run in AVX2 with FMA where the processor has them, so the
        reader is compiled for the same instruction set and picked the same way. */
    static bool hasAvx2Fma() noexcept
    {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_cpu_init();
        return __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma");
#else
        return false;
#endif
    }

    const bool wide = hasAvx2Fma();

private:
    [[gnu::always_inline]] static inline void readHeads (std::vector<Head>& heads, std::vector<float>& outLeft,
                                                         std::vector<float>& outRight) noexcept
    {
        const int n = (int) outLeft.size();
        const float* table = getSincTable();
        for (auto& h : heads)
            for (int t = 0; t < n; ++t)
            {
                const int i = (int) h.position;
                const float* row = table + (int) ((h.position - i) * sincPhases) * sincTaps;
                const float* l = h.left + (i - 3);
                const float* r = h.right + (i - 3);
                float sumLeft = 0.0f, sumRight = 0.0f;
                for (int k = 0; k < sincTaps; ++k)
                {
                    sumLeft += row[k] * l[k];
                    sumRight += row[k] * r[k];
                }
                outLeft[(size_t) t] += h.gainLeft * sumLeft;
                outRight[(size_t) t] += h.gainRight * sumRight;
                h.position += h.increment;
                if (h.position >= (double) (h.length - 8))
                    h.position -= (double) (h.length - 16);
            }
    }

    static void readPortable (std::vector<Head>& heads, std::vector<float>& outLeft, std::vector<float>& outRight)
    {
        readHeads (heads, outLeft, outRight);
    }

#if defined(__x86_64__) || defined(__i386__)
    __attribute__ ((target ("avx2,fma"))) static void readWide (std::vector<Head>& heads, std::vector<float>& outLeft,
                                                                std::vector<float>& outRight)
    {
        readHeads (heads, outLeft, outRight);
    }
#else
    static void readWide (std::vector<Head>& heads, std::vector<float>& outLeft, std::vector<float>& outRight)
    {
        readHeads (heads, outLeft, outRight);
    }
#endif
};

/** The worst scene and the plain reader, block by block in turn. */
void worstAgainstReader (benchmark::State& state)
{
    const int blockSize = (int) state.range (0);
    auto scene = std::make_unique<Scene> (true, blockSize);
    PlainReader reader (blockSize);
    for (int i = 0; i < (int) (sampleRate / blockSize); ++i) // one second: tails fill, grains run
    {
        scene->render();
        reader.render();
    }
    const auto size = std::to_string (blockSize);
    timeAlternating (
        state, blockSize, 2.0, "worst/" + size, [&] { scene->render(); }, "reader/" + size, [&] { reader.render(); });
}

void printTable()
{
    std::printf ("\nBlock time as a share of the block period at 48 kHz (wall clock mean and 99th percentile; "
                 "thread CPU mean). Load average: %s\n",
                 deze::bench::loadAverageText().c_str());
    std::printf ("%-6s %9s %9s %9s | %9s %9s | %11s %11s | %9s %9s\n", "block", "worst", "worst p99", "worst cpu",
                 "reader", "reader cpu", "worst/read", "(cpu)", "plain", "plain p99");
    for (int blockSize : {64, 512})
    {
        const auto w = summaries()["worst/" + std::to_string (blockSize)];
        const auto p = summaries()["plain/" + std::to_string (blockSize)];
        const auto r = summaries()["reader/" + std::to_string (blockSize)];
        std::printf ("%-6d %8.2f%% %8.2f%% %8.2f%% | %8.2f%% %9.2f%% | %11.3f %11.3f | %8.2f%% %8.2f%%\n", blockSize,
                     100.0 * w.mean, 100.0 * w.p99, 100.0 * w.cpuMean, 100.0 * r.mean, 100.0 * r.cpuMean,
                     r.mean > 0.0 ? w.mean / r.mean : 0.0, r.cpuMean > 0.0 ? w.cpuMean / r.cpuMean : 0.0,
                     100.0 * p.mean, 100.0 * p.p99);
    }
    std::printf ("Target: worst mean at most 1.2 times the plain reader's (thread CPU time).\n");
}
} // namespace

int main (int argc, char** argv)
{
    for (int blockSize : {64, 512})
    {
        const auto size = std::to_string (blockSize);
        benchmark::RegisterBenchmark (("worst+reader/" + size).c_str(), worstAgainstReader)
            ->Arg (blockSize)
            ->Iterations (2)
            ->Unit (benchmark::kMillisecond);
        benchmark::RegisterBenchmark (("plain/" + size).c_str(), plainScene)
            ->Arg (blockSize)
            ->Iterations (2)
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
