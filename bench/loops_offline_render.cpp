// Render speed of a 30 s four-lane mix to a 24-bit WAV file, as a factor over real time,
// beside plain 24-bit WAV writing of the same length in the same run.
//
// Scenes at 48 kHz: "neutral" (four lanes at the host tempo, no transposition, neutral
// strips: the direct path) and "stretched" (four 100..115 BPM loops under a 120 BPM host,
// transposed, every strip stage on, glue, DJ filter and convolution reverb on the master).
// Each lane's pass is 30 s of output. The files go to a temporary folder.

#include <benchmark/benchmark.h>

#include "loops/plugin/DazoVozovaAudioProcessor.h"
#include "tests/common/TempHome.h"

#include <chrono>
#include <cmath>
#include <map>
#include <string>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr double hostBpm = 120.0;
constexpr double mixSeconds = 30.0;
constexpr double twoPi = 6.283185307179586476925286766559;

std::map<std::string, double>& factors()
{
    static std::map<std::string, double> table;
    return table;
}

/** A loop whose pass at the host tempo lasts `mixSeconds`: beats = mixSeconds at the host
    tempo, played at its own tempo `bpm`. */
void placeLane (deze::loops::Lane& lane, double bpm, int seed)
{
    const double beats = mixSeconds * hostBpm / 60.0;
    const int samples = (int) std::lround (beats * 60.0 / bpm * sampleRate);
    lane.audio.setSize (2, samples);
    for (int i = 0; i < samples; ++i)
    {
        const double t = i / sampleRate;
        const double beatPhase = std::fmod (t * bpm / 60.0, 1.0);
        const double kick = 0.5 * std::sin (twoPi * 55.0 * beatPhase * 60.0 / bpm) * std::exp (-beatPhase * 12.0);
        const double pad = 0.1 * std::sin (twoPi * (220.0 + 30.0 * seed) * t);
        lane.audio.setSample (0, i, (float) (kick + pad));
        lane.audio.setSample (1, i, (float) (kick + 0.8 * pad));
    }
    lane.audioSampleRate = sampleRate;
    lane.isLoop = true;
    lane.isOneShot = false;
    lane.inferredBpm = bpm;
    lane.taggedBpm = bpm;
    lane.loopBeats = beats;
    lane.taggedBeats = beats;
    lane.loopLengthSamples = samples;
    lane.playableLength = samples;
    lane.isLoaded = true;
}

void renderMix (benchmark::State& state, bool stretched)
{
    DazoVozovaAudioProcessor processor;
    processor.prepareToPlay (sampleRate, 512);
    processor.hostBpm = hostBpm;
    for (int i = 0; i < 4; ++i)
    {
        placeLane (processor.lanes[(size_t) i], stretched ? 100.0 + 5.0 * i : hostBpm, i);
        if (stretched)
            processor.applyLaneDsp (i, 90.0f, 9000.0f, 2.5f, -2.0f, 0.4f, 0.5f, 0.2f, 0.7f, (float) (i - 2), true);
        else
            processor.applyLaneDsp (i, 20.0f, 20000.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.7f, 0.0f, true);
    }
    if (stretched)
        processor.applyMasterValues (0.6f, -0.35f, 1.3f, 0.9f, 0.35f, 3);

    const auto file = juce::File::getSpecialLocation (juce::File::tempDirectory)
                          .getChildFile ("deze-offline-bench")
                          .getChildFile (stretched ? "stretched.wav" : "neutral.wav");
    double seconds = 0.0;
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        juce::String error;
        if (!processor.renderMixToWav (file, &error))
            state.SkipWithError (error.toRawUTF8());
        seconds += std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    }
    const double factor = mixSeconds * (double) state.iterations() / seconds;
    state.counters["realtime_factor"] = factor;
    factors()[stretched ? "mix, stretched" : "mix, neutral"] = factor;
    file.getParentDirectory().deleteRecursively();
}

void writeOnly (benchmark::State& state)
{
    juce::AudioBuffer<float> buffer (2, (int) (mixSeconds * sampleRate));
    for (int i = 0; i < buffer.getNumSamples(); ++i)
        for (int ch = 0; ch < 2; ++ch)
            buffer.setSample (ch, i, 0.5f * (float) std::sin (twoPi * 220.0 * i / sampleRate + ch));
    const auto file =
        juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("deze-offline-bench-write.wav");

    double seconds = 0.0;
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        file.deleteFile();
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (new juce::FileOutputStream (file, 32768), sampleRate, 2, 24, {}, 0));
        writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
        writer.reset();
        seconds += std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    }
    const double factor = mixSeconds * (double) state.iterations() / seconds;
    state.counters["realtime_factor"] = factor;
    factors()["24-bit write only"] = factor;
    file.deleteFile();
}
} // namespace

int main (int argc, char** argv)
{
    // The processor reads and writes the suite's settings: keep them out of the real home.
    deze::test::TempHome home;
    juce::ScopedJuceInitialiser_GUI juce;

    benchmark::RegisterBenchmark ("mix_30s/neutral", [] (benchmark::State& s) { renderMix (s, false); })
        ->Iterations (3)
        ->Unit (benchmark::kMillisecond);
    benchmark::RegisterBenchmark ("mix_30s/stretched", [] (benchmark::State& s) { renderMix (s, true); })
        ->Iterations (3)
        ->Unit (benchmark::kMillisecond);
    benchmark::RegisterBenchmark ("write_30s_24bit", writeOnly)->Iterations (3)->Unit (benchmark::kMillisecond);

    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();

    std::printf ("\nRender speed of a 30 s four-lane mix at 48 kHz, as a factor over real time\n");
    const double writing = factors()["24-bit write only"];
    for (const auto& [name, factor] : factors())
        std::printf ("%-20s %10.1f x real time %10.3f of the write-only speed\n", name.c_str(), factor,
                     writing > 0.0 ? factor / writing : 0.0);
    benchmark::Shutdown();
    return 0;
}
