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
// The reference does the same work plainly: the same twelve sounds at the same hit rate (a
// sixteenth of a beat at 174 BPM per lane, four voices per lane), each lane through a JUCE
// `StateVariableTPTFilter` whose cutoff an LFO moves every sample, tanh drive and a pan, with
// reverb and delay sends; on the mix a JUCE `DelayLine` with feedback, JUCE's `Convolution`
// with the scene's impulse response, a transient shaper, a JUCE `IIR` EQ with a mono sub, a
// bit and rate crusher, saturation, JUCE's `Compressor` and `Gain` (see ReferenceKit). The
// table reports both and their ratio. JUCE's convolution runs uniform partitions of the
// block size, so its latency is zero at any block size, like the scene's.

#include <benchmark/benchmark.h>

#include "bench/BenchTiming.h"
#include "suite/dsp/ImpulseResponses.h"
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

int referenceIrSize = 0; // samples of impulse response the reference's convolution holds

/** The reference: the same sounds, hit rate and units done plainly, with JUCE's dsp units where
    JUCE has one. Per lane: the voices, a `StateVariableTPTFilter` whose cutoff a sine LFO
    moves on every sample, tanh drive with a dry/wet mix, constant-power pan, reverb and delay
    sends. On the mix: a `DelayLine` with feedback, `Convolution` with the same impulse
    response as the scene's convolution mode, a two-envelope transient shaper, a three-band
    `IIR` EQ with the side channel high-passed under 120 Hz, a bit and rate crusher with a
    tone low-pass, tanh saturation, `Compressor` and `Gain`. */
struct ReferenceKit
{
    struct Voice
    {
        bool active = false;
        double position = 0.0;
        float level = 0.0f;
    };
    using StereoIir =
        juce::dsp::ProcessorDuplicator<juce::dsp::IIR::Filter<float>, juce::dsp::IIR::Coefficients<float>>;

    std::array<juce::AudioBuffer<float>, 12> sounds;
    std::array<std::array<Voice, 4>, 12> voices{};
    std::array<int, 12> nextVoice{};
    std::array<juce::dsp::StateVariableTPTFilter<float>, 12> filters;
    std::array<double, 12> lfoPhase{}, lfoStep{};
    std::array<float, 12> baseCutoff{}, panLeft{}, panRight{};
    juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Linear> delay{96000};
    juce::dsp::Convolution convolution;
    StereoIir lowShelf, peak, highShelf;
    juce::dsp::IIR::Filter<float> sideHighpass;
    juce::dsp::Compressor<float> compressor;
    juce::dsp::Gain<float> output;
    juce::AudioBuffer<float> lane, mix, reverbSend, delaySend;
    float punchFast = 0.0f, punchSlow = 0.0f, punchFastK = 0.0f, punchSlowK = 0.0f;
    float heldLeft = 0.0f, heldRight = 0.0f, holdPhase = 0.0f, toneLeft = 0.0f, toneRight = 0.0f;
    double samplesToHit = 0.0;
    const double hitSpacing = sampleRate * 60.0 / hostBpm / 16.0; // ratchet 4 on every step
    const float decay = (float) std::exp (-6.9 / (0.3 * sampleRate));
    const float delaySamples = (float) (sampleRate * 60.0 / hostBpm * 0.75);

    void prepare (int blockSize)
    {
        const juce::dsp::ProcessSpec spec{sampleRate, (juce::uint32) blockSize, 2};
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
            filter.prepare (spec);
            filter.setType ((juce::dsp::StateVariableTPTFilterType) (l % 3));
            filter.setResonance (1.0f);
            baseCutoff[(size_t) l] = 1200.0f + 500.0f * (float) l;
            lfoStep[(size_t) l] = juce::MathConstants<double>::twoPi * (3.0 + l) / sampleRate;
            const float pan = (float) (l % 7) / 3.0f - 1.0f;
            panLeft[(size_t) l] = std::cos ((pan + 1.0f) * juce::MathConstants<float>::pi / 4.0f);
            panRight[(size_t) l] = std::sin ((pan + 1.0f) * juce::MathConstants<float>::pi / 4.0f);
        }

        delay.prepare (spec);
        // The impulse response the scene's convolution mode uses, head and tail put together.
        const auto ir = deze::getPreparedIr (0, sampleRate);
        const int irLength = deze::kIrPartitionSize * (1 + (int) ir->partitionCount);
        juce::AudioBuffer<float> response (2, irLength);
        for (int i = 0; i < deze::kIrPartitionSize; ++i)
        {
            response.setSample (0, i, ir->headLeft[deze::kIrPartitionSize - 1 - i]);
            response.setSample (1, i, ir->headRight[deze::kIrPartitionSize - 1 - i]);
        }
        for (int i = deze::kIrPartitionSize; i < irLength; ++i)
        {
            response.setSample (0, i, ir->tailLeft[(size_t) (i - deze::kIrPartitionSize)]);
            response.setSample (1, i, ir->tailRight[(size_t) (i - deze::kIrPartitionSize)]);
        }
        convolution.loadImpulseResponse (std::move (response), sampleRate, juce::dsp::Convolution::Stereo::yes,
                                         juce::dsp::Convolution::Trim::no, juce::dsp::Convolution::Normalise::no);
        convolution.prepare (spec);
        referenceIrSize = convolution.getCurrentIRSize();

        using Coefficients = juce::dsp::IIR::Coefficients<float>;
        *lowShelf.state =
            *Coefficients::makeLowShelf (sampleRate, 120.0f, 0.707f, juce::Decibels::decibelsToGain (3.0f));
        *peak.state = *Coefficients::makePeakFilter (sampleRate, 1000.0f, 0.8f, juce::Decibels::decibelsToGain (-2.0f));
        *highShelf.state =
            *Coefficients::makeHighShelf (sampleRate, 8000.0f, 0.707f, juce::Decibels::decibelsToGain (2.0f));
        sideHighpass.coefficients = Coefficients::makeHighPass (sampleRate, 120.0f);
        for (auto* f : {&lowShelf, &peak, &highShelf})
            f->prepare (spec);
        sideHighpass.prepare ({sampleRate, (juce::uint32) blockSize, 1});
        punchFastK = (float) (1.0 - std::exp (-1.0 / (0.001 * sampleRate)));
        punchSlowK = (float) (1.0 - std::exp (-1.0 / (0.02 * sampleRate)));

        compressor.prepare (spec);
        compressor.setThreshold (-15.0f);
        compressor.setRatio (4.0f);
        compressor.setAttack (10.0f);
        compressor.setRelease (90.0f);
        output.prepare (spec);
        output.setGainLinear (0.8f);
        for (auto* b : {&lane, &mix, &reverbSend, &delaySend})
            b->setSize (2, blockSize);
    }

    /** The voices of one lane into `lane` (cleared first). */
    void renderVoices (int l, int n)
    {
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
    }

    void process()
    {
        const int n = mix.getNumSamples();
        for (auto* b : {&mix, &reverbSend, &delaySend})
            b->clear();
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
            renderVoices (l, n);
            auto& filter = filters[(size_t) l];
            auto* left = lane.getWritePointer (0);
            auto* right = lane.getWritePointer (1);
            for (int j = 0; j < n; ++j)
            {
                // Modulation: two octaves of cutoff swing at depth 0.6.
                const double phase = lfoPhase[(size_t) l];
                lfoPhase[(size_t) l] = phase + lfoStep[(size_t) l] >= juce::MathConstants<double>::twoPi
                                           ? phase + lfoStep[(size_t) l] - juce::MathConstants<double>::twoPi
                                           : phase + lfoStep[(size_t) l];
                filter.setCutoffFrequency (juce::jlimit (
                    20.0f, 20000.0f, baseCutoff[(size_t) l] * std::exp2 (1.2f * (float) std::sin (phase))));
                const float x0 = filter.processSample (0, left[j]);
                const float x1 = filter.processSample (1, right[j]);
                // Drive: tanh at drive 0.5, mixed 0.8 wet.
                const float d0 = x0 + 0.8f * (std::tanh (3.0f * x0) - x0);
                const float d1 = x1 + 0.8f * (std::tanh (3.0f * x1) - x1);
                const float outL = d0 * panLeft[(size_t) l], outR = d1 * panRight[(size_t) l];
                mix.addSample (0, j, outL);
                mix.addSample (1, j, outR);
                reverbSend.addSample (0, j, 0.3f * outL);
                reverbSend.addSample (1, j, 0.3f * outR);
                delaySend.addSample (0, j, 0.2f * outL);
                delaySend.addSample (1, j, 0.2f * outR);
            }
        }

        // Delay with feedback, returned at 0.4.
        for (int c = 0; c < 2; ++c)
            for (int j = 0; j < n; ++j)
            {
                const float echo = delay.popSample (c, delaySamples);
                delay.pushSample (c, delaySend.getSample (c, j) + 0.5f * echo);
                mix.addSample (c, j, 0.4f * echo);
            }
        // Convolution reverb, returned at 0.5.
        juce::dsp::AudioBlock<float> sendBlock (reverbSend);
        convolution.process (juce::dsp::ProcessContextReplacing<float> (sendBlock));
        for (int c = 0; c < 2; ++c)
            mix.addFrom (c, 0, reverbSend, c, 0, n, 0.5f);

        auto* left = mix.getWritePointer (0);
        auto* right = mix.getWritePointer (1);
        // Transient shaper: the gap between a fast and a slow envelope lifts attacks.
        for (int j = 0; j < n; ++j)
        {
            const float level = std::fabs (left[j]) + std::fabs (right[j]);
            punchFast += punchFastK * (level - punchFast);
            punchSlow += punchSlowK * (level - punchSlow);
            const float gain =
                juce::jlimit (0.25f, 4.0f, 1.0f + 0.5f * (punchFast - punchSlow) / (punchSlow + 1.0e-4f));
            left[j] *= gain;
            right[j] *= gain;
        }
        // EQ, then the side channel high-passed (mono sub).
        juce::dsp::AudioBlock<float> block (mix);
        for (auto* f : {&lowShelf, &peak, &highShelf})
            f->process (juce::dsp::ProcessContextReplacing<float> (block));
        for (int j = 0; j < n; ++j)
        {
            const float mid = 0.5f * (left[j] + right[j]);
            const float side = sideHighpass.processSample (0.5f * (left[j] - right[j]));
            left[j] = mid + side;
            right[j] = mid - side;
        }
        // Lo-fi: 10 bits, sample and hold at 0.3 of the rate, a tone low-pass, half wet.
        for (int j = 0; j < n; ++j)
        {
            holdPhase += 0.3f;
            if (holdPhase >= 1.0f)
            {
                holdPhase -= 1.0f;
                heldLeft = std::round (left[j] * 512.0f) / 512.0f;
                heldRight = std::round (right[j] * 512.0f) / 512.0f;
            }
            toneLeft += 0.6f * (heldLeft - toneLeft);
            toneRight += 0.6f * (heldRight - toneRight);
            left[j] += 0.5f * (toneLeft - left[j]);
            right[j] += 0.5f * (toneRight - right[j]);
        }
        // Saturation, then the glue compressor and the output gain.
        for (int j = 0; j < n; ++j)
        {
            left[j] += 0.8f * (std::tanh (2.0f * left[j]) - left[j]);
            right[j] += 0.8f * (std::tanh (2.0f * right[j]) - right[j]);
        }
        compressor.process (juce::dsp::ProcessContextReplacing<float> (block));
        output.process (juce::dsp::ProcessContextReplacing<float> (block));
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
    std::printf ("Reference convolution: %d samples of impulse response\n", referenceIrSize);
    std::printf ("%-6s %10s %10s %10s | %10s %10s %10s | %9s %9s\n", "block", "worst", "worst p99", "worst cpu", "ref",
                 "ref p99", "ref cpu", "worst/ref", "cpu ratio");
    for (int blockSize : {64, 512})
    {
        const auto w = summaries()["worst/" + std::to_string (blockSize)];
        const auto r = summaries()["reference/" + std::to_string (blockSize)];
        std::printf ("%-6d %9.2f%% %9.2f%% %9.2f%% | %9.2f%% %9.2f%% %9.2f%% | %9.3f %9.3f\n", blockSize,
                     100.0 * w.mean, 100.0 * w.p99, 100.0 * w.cpuMean, 100.0 * r.mean, 100.0 * r.p99, 100.0 * r.cpuMean,
                     r.mean > 0.0 ? w.mean / r.mean : 0.0, r.cpuMean > 0.0 ? w.cpuMean / r.cpuMean : 0.0);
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
