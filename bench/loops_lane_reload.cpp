// CPU cost of bringing a long loop back into a lane, as a reopened project does: a 44.1 kHz
// 16-bit stereo WAV file (three minutes of a 120 BPM loop) loaded into a lane of an engine
// running at 48 kHz, beside SoX decoding and resampling the same file to 48 kHz in the same
// run (a child process `sox FILE -t f32 /dev/null rate 48000`, its CPU time from wait4). The
// load's stages are also timed on their own: the file's hash, the decode, the rate conversion,
// the loop analysis with its loudness and peak, and the waveform points. First of all, four
// 14-minute lanes load side by side and the process's peak memory growth is reported.
//
//   build-*/bench/bench_loops_lane_reload
//
// Counters: cpu_s (ours, the calling thread's CPU time per load), sox_cpu_s (reference),
// ratio_vs_sox (ours / sox).

#include <benchmark/benchmark.h>

#include "bench/BenchTiming.h"
#include "loops/engine/lane/LoopAnalysis.h"
#include "loops/engine/lane/Loudness.h"
#include "loops/engine/lane/SoundDecoder.h"
#include "loops/engine/lane/WaveformPeaks.h"
#include "loops/plugin/DazoVozovaAudioProcessor.h"
#include "tests/common/TempHome.h"

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace
{
constexpr double fileRate = 44100.0, engineRate = 48000.0;
constexpr double minutes = 3.0;

using deze::bench::threadCpuSeconds;

// The loop: a kick on every beat and a hat between, over a low tone, at 120 BPM.
juce::File loopFile()
{
    static const juce::File file = []
    {
        const auto folder =
            juce::File::getSpecialLocation (juce::File::tempDirectory)
                .getChildFile ("deze-reload-bench-" + juce::String::toHexString (juce::Random().nextInt()));
        folder.createDirectory();
        const auto wav = folder.getChildFile ("Bench loop 120bpm.wav");
        const int frames = (int) (minutes * 60.0 * fileRate);
        const int beat = (int) (fileRate * 0.5);
        juce::WavAudioFormat format;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            format.createWriterFor (new juce::FileOutputStream (wav), fileRate, 2, 16, {}, 0));
        // Written a second at a time: no buffer of the loop's length raises the process's peak.
        juce::AudioBuffer<float> piece (2, (int) fileRate);
        juce::Random random (3);
        for (int first = 0; first < frames; first += piece.getNumSamples())
        {
            const int count = std::min (piece.getNumSamples(), frames - first);
            for (int k = 0; k < count; ++k)
            {
                const int i = first + k;
                const int inBeat = i % beat;
                const double kick = inBeat < 4000 ? std::exp (-inBeat / 900.0) * std::sin (inBeat * 0.012) : 0.0;
                const int inHalf = (i + beat / 2) % beat;
                const double hat = inHalf < 800 ? std::exp (-inHalf / 150.0) * (random.nextFloat() - 0.5) : 0.0;
                const double tone = 0.1 * std::sin (i * 2.0 * 3.141592653589793 * 55.0 / fileRate);
                for (int ch = 0; ch < 2; ++ch)
                    piece.setSample (ch, k, (float) (0.5 * kick + 0.3 * hat + tone));
            }
            writer->writeFromAudioSampleBuffer (piece, 0, count);
        }
        return wav;
    }();
    return file;
}

// A 14-minute 44.1 kHz stereo WAV of a plucked 110 Hz loop, written a second at a time.
juce::File longLoopFile()
{
    static const juce::File file = []
    {
        const auto wav = loopFile().getParentDirectory().getChildFile ("Long loop 120bpm.wav");
        juce::WavAudioFormat format;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            format.createWriterFor (new juce::FileOutputStream (wav), fileRate, 2, 16, {}, 0));
        const int second = (int) fileRate;
        juce::AudioBuffer<float> piece (2, second);
        for (int s = 0; s < 14 * 60; ++s)
        {
            for (int i = 0; i < second; ++i)
            {
                const double t = (double) (s * second + i) / fileRate;
                const float v = (float) (0.3 * std::sin (t * 2.0 * 3.141592653589793 * 110.0) *
                                         std::exp (-std::fmod (t, 0.5) * 8.0));
                piece.setSample (0, i, v);
                piece.setSample (1, i, v);
            }
            writer->writeFromAudioSampleBuffer (piece, 0, second);
        }
        return wav;
    }();
    return file;
}

// The largest resident set of this process so far, in bytes.
double peakResidentBytes()
{
    rusage usage{};
    getrusage (RUSAGE_SELF, &usage);
    return (double) usage.ru_maxrss * 1024.0;
}

// Four lanes of the 14-minute loop loaded side by side into a 48 kHz engine, as a reopened
// project's reload does: the process's peak growth over what it held before, per lane-minute,
// beside what the four sounds take at the engine's rate.
void fourLongLanesPeak (benchmark::State& state)
{
    longLoopFile();
    for (auto _ : state)
    {
        deze::test::TempHome home;
        DazoVozovaAudioProcessor processor;
        processor.prepareToPlay (engineRate, 512);
        const double before = peakResidentBytes();
        std::vector<std::thread> loads;
        for (int lane = 0; lane < 4; ++lane)
            loads.emplace_back (
                [&processor, lane]
                {
                    processor.loadLaneFromFile (lane, longLoopFile().getFullPathName(), juce::String (lane + 1),
                                                "Long loop 120bpm", 1.0f, 120.0, false);
                });
        for (auto& load : loads)
            load.join();
        const double held = 4.0 * 2.0 * 14.0 * 60.0 * engineRate * sizeof (float);
        const double peak = peakResidentBytes() - before;
        state.counters["peak_mb"] = peak / 1048576.0;
        state.counters["held_mb"] = held / 1048576.0;
        state.counters["peak_mb_per_lane_minute"] = peak / 1048576.0 / (4.0 * 14.0);
        int loaded = 0;
        for (int lane = 0; lane < 4; ++lane)
            loaded += processor.lanes[(size_t) lane].isLoaded.load() ? 1 : 0;
        if (loaded != 4)
            state.SkipWithError ("a lane did not load");
    }
}

// CPU seconds of a child sox decoding and resampling the file, or a negative value when sox
// could not run. Best of three.
double soxCpuSeconds()
{
    double best = 1.0e9;
    for (int run = 0; run < 3; ++run)
    {
        std::vector<std::string> args{
            "sox", "-q", loopFile().getFullPathName().toStdString(), "-t", "f32", "/dev/null", "rate", "48000"};
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back (a.data());
        argv.push_back (nullptr);
        pid_t pid = 0;
        if (posix_spawnp (&pid, "sox", nullptr, nullptr, argv.data(), environ) != 0)
            return -1.0;
        int status = 0;
        rusage usage{};
        if (wait4 (pid, &status, 0, &usage) != pid || !WIFEXITED (status) || WEXITSTATUS (status) != 0)
            return -1.0;
        best = std::min (best, (double) usage.ru_utime.tv_sec + usage.ru_utime.tv_usec * 1e-6 +
                                   (double) usage.ru_stime.tv_sec + usage.ru_stime.tv_usec * 1e-6);
    }
    return best;
}

double soxSeconds = -1.0;

void report (benchmark::State& state, double cpu, std::int64_t loads)
{
    const double perLoad = cpu / (double) std::max<std::int64_t> (1, loads);
    state.counters["cpu_s"] = perLoad;
    state.counters["sox_cpu_s"] = soxSeconds;
    if (soxSeconds > 0.0)
        state.counters["ratio_vs_sox"] = perLoad / soxSeconds;
}

// The whole load, as a restore's reload runs it (on the calling thread).
void laneLoad (benchmark::State& state)
{
    deze::test::TempHome home;
    DazoVozovaAudioProcessor processor;
    processor.prepareToPlay (engineRate, 512);
    double cpu = 0.0;
    std::int64_t loads = 0;
    for (auto _ : state)
    {
        const double start = threadCpuSeconds();
        const bool ok =
            processor.loadLaneFromFile (0, loopFile().getFullPathName(), "1", "Bench loop 120bpm", 1.0f, 120.0, false);
        cpu += threadCpuSeconds() - start;
        ++loads;
        if (!ok)
            state.SkipWithError ("the loop did not load");
    }
    report (state, cpu, loads);
}

// One stage at a time, on a sound decoded beforehand where the stage needs one.
template <typename Stage> void stage (benchmark::State& state, Stage&& run)
{
    double cpu = 0.0;
    std::int64_t loads = 0;
    for (auto _ : state)
    {
        cpu += run();
        ++loads;
    }
    report (state, cpu, loads);
}

deze::loops::DecodedSound decoded()
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    deze::loops::DecodedSound sound;
    deze::loops::decodeSoundFile (formats, loopFile().getFullPathName(), deze::loops::maximumSoundFileBytes, sound);
    return sound;
}

juce::AudioBuffer<float> atEngineRate()
{
    auto sound = decoded();
    deze::loops::resampleSound (sound.audio, sound.sampleRate, engineRate, true);
    return std::move (sound.audio);
}
} // namespace

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);
    loopFile();
    soxSeconds = soxCpuSeconds();
    if (soxSeconds < 0.0)
        std::fprintf (stderr, "sox could not be run: no reference figure\n");
    else
        std::printf ("SoX decode and resample of a %.0f-minute 44.1 kHz stereo WAV to 48 kHz: %.2f s CPU\n", minutes,
                     soxSeconds);
    std::printf ("load average: %s\n", deze::bench::loadAverageText().c_str());

    // First, while nothing else has raised the process's peak.
    benchmark::RegisterBenchmark ("PeakMemory/FourLongLanes", fourLongLanesPeak)
        ->Unit (benchmark::kSecond)
        ->Iterations (1);
    benchmark::RegisterBenchmark ("LaneLoad", laneLoad)->Unit (benchmark::kSecond)->Iterations (3);
    benchmark::RegisterBenchmark ("Stage/FileHash",
                                  [] (benchmark::State& s)
                                  {
                                      stage (s,
                                             []
                                             {
                                                 const double start = threadCpuSeconds();
                                                 juce::uint64 hash = 0;
                                                 deze::loops::hashRegularFile (loopFile().getFullPathName(),
                                                                               deze::loops::maximumSoundFileBytes,
                                                                               hash);
                                                 benchmark::DoNotOptimize (hash);
                                                 return threadCpuSeconds() - start;
                                             });
                                  })
        ->Unit (benchmark::kSecond)
        ->Iterations (3);
    benchmark::RegisterBenchmark ("Stage/Decode",
                                  [] (benchmark::State& s)
                                  {
                                      stage (s,
                                             []
                                             {
                                                 const double start = threadCpuSeconds();
                                                 const auto sound = decoded();
                                                 benchmark::DoNotOptimize (sound.audio.getNumSamples());
                                                 return threadCpuSeconds() - start;
                                             });
                                  })
        ->Unit (benchmark::kSecond)
        ->Iterations (3);
    benchmark::RegisterBenchmark ("Stage/RateConversion",
                                  [] (benchmark::State& s)
                                  {
                                      const auto source = decoded();
                                      stage (s,
                                             [&source]
                                             {
                                                 juce::AudioBuffer<float> audio;
                                                 audio.makeCopyOf (source.audio);
                                                 const double start = threadCpuSeconds();
                                                 deze::loops::resampleSound (audio, source.sampleRate, engineRate,
                                                                             true);
                                                 return threadCpuSeconds() - start;
                                             });
                                  })
        ->Unit (benchmark::kSecond)
        ->Iterations (3);
    benchmark::RegisterBenchmark (
        "Stage/AnalysisLoudnessPeak",
        [] (benchmark::State& s)
        {
            const auto audio = atEngineRate();
            stage (s,
                   [&audio]
                   {
                       const double start = threadCpuSeconds();
                       double tagged = 0, bpm = 0, length = 0, beats = 0, taggedBeats = 0;
                       deze::loops::analyseLoopLength (audio, engineRate, 120.0, "Bench loop 120bpm", 120.0, true,
                                                       false, tagged, bpm, length, beats, taggedBeats);
                       benchmark::DoNotOptimize (deze::loops::measureLoudnessLufs (audio, engineRate));
                       benchmark::DoNotOptimize (deze::loops::measurePeakLevel (audio));
                       return threadCpuSeconds() - start;
                   });
        })
        ->Unit (benchmark::kSecond)
        ->Iterations (3);
    benchmark::RegisterBenchmark ("Stage/WaveformPoints",
                                  [] (benchmark::State& s)
                                  {
                                      const auto audio = atEngineRate();
                                      stage (s,
                                             [&audio]
                                             {
                                                 const double start = threadCpuSeconds();
                                                 benchmark::DoNotOptimize (
                                                     deze::loops::computePeakPoints (audio, 500).size());
                                                 return threadCpuSeconds() - start;
                                             });
                                  })
        ->Unit (benchmark::kSecond)
        ->Iterations (3);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    loopFile().getParentDirectory().deleteRecursively();
    return 0;
}
