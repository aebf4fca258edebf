// Time to a ready 30 s four-lane mix file (24-bit WAV), as a factor over real time: the
// lanes rendered one after another on the calling thread (the reference) and side by side
// on up to four threads, in the same run, beside plain 24-bit WAV writing of the same length.
//
// Scenes at 48 kHz: "neutral" (four lanes at the host tempo, no transposition, neutral
// strips: the direct path) and "stretched" (four 100..115 BPM loops under a 120 BPM host,
// each transposed, every strip stage on, glue, DJ filter and convolution reverb on the
// master). Each lane's pass is 30 s of output. The files go to a temporary folder. The
// stretched scene's phases are also timed on their own (lane copies, lanes, master chain).

#include <benchmark/benchmark.h>

#include "bench/BenchTiming.h"
#include "loops/engine/lane/OfflineRenderThreads.h"
#include "loops/plugin/DazoVozovaAudioProcessor.h"
#include "tests/common/TempHome.h"

#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <map>
#include <string>
#include <thread>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr double hostBpm = 120.0;
constexpr double mixSeconds = 30.0;
constexpr double twoPi = 6.283185307179586476925286766559;

using deze::bench::loadAverageText;

// Where the mixes are written; kept until the serial and threaded files have been compared.
juce::File outputFolder()
{
    static const auto folder =
        juce::File::getSpecialLocation (juce::File::tempDirectory)
            .getChildFile ("deze-offline-bench-" + juce::String::toHexString (juce::Random().nextInt()));
    folder.createDirectory();
    return folder;
}

std::map<std::string, double>& factors()
{
    static std::map<std::string, double> table;
    return table;
}

struct Phases
{
    double copies = 0.0, lanes = 0.0, master = 0.0;
};

Phases& phases()
{
    static Phases measured;
    return measured;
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

// Transpositions of the stretched scene's lanes, in semitones.
constexpr float semitones[] = {-3.0f, -1.0f, 2.0f, 4.0f};

void setUpScene (DazoVozovaAudioProcessor& processor, bool stretched, int threads)
{
    processor.prepareToPlay (sampleRate, 512);
    processor.hostBpm = hostBpm;
    processor.setMixRenderThreads (threads);
    for (int i = 0; i < 4; ++i)
    {
        placeLane (processor.lanes[(size_t) i], stretched ? 100.0 + 5.0 * i : hostBpm, i);
        if (stretched)
            processor.applyLaneDsp (i, 90.0f, 9000.0f, 2.5f, -2.0f, 0.4f, 0.5f, 0.2f, 0.7f, semitones[i], true);
        else
            processor.applyLaneDsp (i, 20.0f, 20000.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.7f, 0.0f, true);
    }
    if (stretched)
        processor.applyMasterValues (0.6f, -0.35f, 1.3f, 0.9f, 0.35f, 3);
}

void renderMix (benchmark::State& state, bool stretched, int threads)
{
    DazoVozovaAudioProcessor processor;
    setUpScene (processor, stretched, threads);

    const juce::String scene = stretched ? "stretched" : "neutral";
    const juce::String name = "mix, " + scene + (threads == 1 ? ", serial" : ", 4 threads");
    const auto file = outputFolder().getChildFile (scene + juce::String (threads) + ".wav");
    double seconds = 0.0;
    const auto cpuStart = std::clock();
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
    // CPU time of every thread of the process per mix: the work, whatever the machine's load.
    state.counters["cpu_s_per_mix"] =
        (double) (std::clock() - cpuStart) / CLOCKS_PER_SEC / (double) std::max<std::int64_t> (1, state.iterations());
    factors()[name.toStdString()] = factor;
}

double secondsSince (std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
}

// The stretched mix's phases, each on its own, in seconds per mix: the lane copies and the
// four lanes on four threads (as the render runs them), and the master chain over the 30 s
// sum on one thread. The render overlaps the chain with the lanes, so its time to a file
// approaches the slower of the two instead of their sum.
void stretchedPhases (benchmark::State& state)
{
    DazoVozovaAudioProcessor processor;
    setUpScene (processor, true, 4);
    const auto file = outputFolder().getChildFile ("phases.wav");
    if (!processor.renderMixToWav (file, nullptr)) // takes the parameter snapshot
        state.SkipWithError ("the mix did not render");

    std::array<deze::loops::PlaybackGeometry, 4> geometries;
    for (size_t i = 0; i < 4; ++i)
        geometries[i] = deze::loops::computePlaybackGeometry (processor.lanes[i], processor.smartLoopEnabled.load(),
                                                              processor.bpmSyncEnabled.load(), processor.hostBpm.load(),
                                                              sampleRate, processor.globalPitchSemitones.load());
    const int length = (int) (mixSeconds * sampleRate);

    double copies = 0.0, lanes = 0.0, master = 0.0;
    for (auto _ : state)
    {
        std::array<deze::loops::OfflineSampleMemory, 4> copyMemory, laneMemory;
        std::array<deze::loops::LaneRenderCopy, 4> copy;
        std::array<juce::AudioBuffer<float>, 4> out;

        auto start = std::chrono::steady_clock::now();
        deze::loops::runOfflineJobs (4, 4,
                                     [&] (int j) {
                                         deze::loops::copyLaneForRender (processor.lanes[(size_t) j], copy[(size_t) j],
                                                                         &copyMemory[(size_t) j]);
                                     });
        copies += secondsSince (start);

        start = std::chrono::steady_clock::now();
        deze::loops::runOfflineJobs (4, 4,
                                     [&] (int j)
                                     {
                                         const auto lane = (size_t) j;
                                         laneMemory[lane].attach (out[lane], 2, length);
                                         out[lane].clear();
                                         deze::loops::renderLaneCopy (copy[lane], geometries[lane], sampleRate,
                                                                      out[lane], length);
                                     });
        lanes += secondsSince (start);

        start = std::chrono::steady_clock::now();
        deze::loops::MasterChain chain;
        chain.prepare (sampleRate);
        chain.reset();
        auto* left = out[0].getWritePointer (0);
        auto* right = out[0].getWritePointer (1);
        for (int i = 0; i < length; ++i)
            chain.process (left[i], right[i], processor.masterGlue.load(), processor.masterDjFilter.load(),
                           processor.masterWidth.load(), processor.masterOutput.load(), processor.masterReverb.load(),
                           processor.masterReverbMode.load());
        master += secondsSince (start);
    }
    const double mixes = (double) std::max<std::int64_t> (1, state.iterations());
    state.counters["copies_s"] = copies / mixes;
    state.counters["lanes_4_threads_s"] = lanes / mixes;
    state.counters["master_chain_s"] = master / mixes;
    phases() = {copies / mixes, lanes / mixes, master / mixes};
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

    for (const bool stretched : {false, true})
        for (const int threads : {1, 4})
        {
            const auto name = std::string ("mix_30s/") + (stretched ? "stretched" : "neutral") +
                              (threads == 1 ? "/serial" : "/threads_4");
            benchmark::RegisterBenchmark (name.c_str(), [stretched, threads] (benchmark::State& s)
                                          { renderMix (s, stretched, threads); })
                ->Iterations (3)
                ->Unit (benchmark::kMillisecond);
        }
    benchmark::RegisterBenchmark ("mix_30s/stretched/phases", stretchedPhases)
        ->Iterations (3)
        ->Unit (benchmark::kMillisecond);
    benchmark::RegisterBenchmark ("write_30s_24bit", writeOnly)->Iterations (3)->Unit (benchmark::kMillisecond);

    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();

    std::printf ("\nTime to a ready 30 s four-lane mix file at 48 kHz, as a factor over real time "
                 "(%u cores, load average at the end %s)\n",
                 std::thread::hardware_concurrency(), loadAverageText().c_str());
    // Benchmarks left out by --benchmark_filter have no figure.
    auto factorOf = [] (const std::string& name)
    {
        const auto found = factors().find (name);
        return found == factors().end() ? 0.0 : found->second;
    };
    const double writing = factorOf ("24-bit write only");
    for (const auto& [name, factor] : factors())
        std::printf ("%-28s %10.1f x real time %10.3f of the write-only speed\n", name.c_str(), factor,
                     writing > 0.0 ? factor / writing : 0.0);
    for (const char* scene : {"neutral", "stretched"})
    {
        const double serial = factorOf (std::string ("mix, ") + scene + ", serial");
        const double parallel = factorOf (std::string ("mix, ") + scene + ", 4 threads");
        if (serial <= 0.0 || parallel <= 0.0)
            continue; // left out by a filter
        juce::MemoryBlock one, four;
        outputFolder().getChildFile (juce::String (scene) + "1.wav").loadFileAsData (one);
        outputFolder().getChildFile (juce::String (scene) + "4.wav").loadFileAsData (four);
        std::printf ("%-28s %10.2f x the serial speed, file %s the serial one\n",
                     (std::string ("mix, ") + scene + ", 4 threads").c_str(), parallel / serial,
                     one.getSize() > 44 && one == four ? "identical to" : "DIFFERENT from");
    }
    if (phases().lanes > 0.0)
        std::printf ("stretched phases, each alone:  lane copies %.3f s, lanes on 4 threads %.3f s, master chain "
                     "%.3f s (the render overlaps the last two)\n",
                     phases().copies, phases().lanes, phases().master);
    outputFolder().deleteRecursively();
    benchmark::Shutdown();
    return 0;
}
