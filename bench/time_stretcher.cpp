// CPU cost of the time stretcher per second of stereo output at 48 kHz, against Rubber Band
// (R2 "faster" and R3 "finer" engines, real-time mode) doing the same work in the same run.
//
// Cases: stretch 0.8 and 1.25 (output length / source length), transposition 0 and +-7
// semitones, and stretch 2.0 an octave up and down (the costliest); our real-time (0.12 s window, spread computation)
// and offline (0.04 s for a pure stretch, 0.12 s when transposed, no spreading) configurations. Every case renders one
// second of output per iteration in calls of 512 output samples from a synthesised drum loop with a pad. After the runs
// a table gives each of our cases as a fraction of Rubber Band's CPU time; a second gives ours
// (real time) over R2 with the two rendering in turns of about 50 ms each (thread CPU), which
// a loaded machine distorts least.
//
// The run also writes an A/B file for listening: the drum loop stretched x1.25 through our
// real-time configuration, then Rubber Band R2, then R3, with half a second of silence
// between them. It goes to time_stretcher_ab.wav in the working folder, or to the path
// given with --ab_wav=<path> (--ab_wav= alone skips it).

#include <benchmark/benchmark.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include "bench/BenchTiming.h"
#include "loops/engine/lane/OfflineLaneRender.h"
#include "loops/engine/stretch/TimeStretcher.h"

#if DEZE_HAVE_RUBBERBAND
#include <rubberband/RubberBandStretcher.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int callLength = 512;
constexpr int outputPerIteration = 48000;
constexpr double twoPi = 6.283185307179586476925286766559;

struct Stereo
{
    std::vector<float> left, right;
};

/** Two bars at 120 BPM: kick, snare, closed hats on eighths, and a quiet minor-seventh pad
    so the material has steady partials as well as transients. */
Stereo makeDrumLoop()
{
    const int length = (int) (4.0 * sampleRate);
    Stereo loop{std::vector<float> ((std::size_t) length), std::vector<float> ((std::size_t) length)};
    std::mt19937 generator (1234);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    const int beat = (int) (0.5 * sampleRate);

    auto add = [&] (int start, int duration, float pan, auto&& voice)
    {
        for (int i = 0; i < duration && start + i < length; ++i)
        {
            const float v = voice ((double) i / sampleRate);
            loop.left[(std::size_t) (start + i)] += v * (1.0f - pan);
            loop.right[(std::size_t) (start + i)] += v * (1.0f + pan);
        }
    };

    for (int b = 0; b < 8; ++b)
    {
        const int start = b * beat;
        if (b % 2 == 0 || b == 5)
        {
            double phase = 0.0;
            add (start, (int) (0.4 * sampleRate), 0.0f,
                 [&] (double t)
                 {
                     phase += twoPi * (50.0 + 90.0 * std::exp (-t * 30.0)) / sampleRate;
                     return (float) (0.8 * std::sin (phase) * std::exp (-t * 7.0));
                 });
        }
        if (b % 2 == 1)
            add (start, (int) (0.25 * sampleRate), 0.1f,
                 [&] (double t)
                 {
                     const double body = 0.3 * std::sin (twoPi * 185.0 * t) * std::exp (-t * 25.0);
                     return (float) (body + 0.45 * noise (generator) * std::exp (-t * 18.0));
                 });
        for (int half = 0; half < 2; ++half)
        {
            float previous = 0.0f;
            add (start + half * beat / 2, (int) (0.06 * sampleRate), -0.3f,
                 [&] (double t)
                 {
                     const float white = noise (generator);
                     const float high = white - previous; // crude high-pass
                     previous = white;
                     return (float) (0.18 * high * std::exp (-t * 70.0));
                 });
        }
    }

    for (double frequency : {220.0, 261.63, 329.63, 392.0})
        for (int i = 0; i < length; ++i)
        {
            const auto v = (float) (0.04 * std::sin (twoPi * frequency * i / sampleRate));
            loop.left[(std::size_t) i] += v;
            loop.right[(std::size_t) i] += 0.9f * v;
        }

    // Peak at half scale, leaving room for the stretchers' overshoot on transients.
    float peak = 0.0f;
    for (const auto* channel : {&loop.left, &loop.right})
        for (float v : *channel)
            peak = std::max (peak, std::abs (v));
    for (auto* channel : {&loop.left, &loop.right})
        for (auto& v : *channel)
            v *= 0.5f / peak;
    return loop;
}

const Stereo& drumLoop()
{
    static const Stereo loop = makeDrumLoop();
    return loop;
}

/** Reads the loop cyclically into contiguous buffers, as a lane's reader does. */
class LoopReader
{
public:
    explicit LoopReader (const Stereo& loopToRead)
        : loop (loopToRead)
        , left (1 << 16)
        , right (1 << 16)
    {
    }

    const float* const* read (int count)
    {
        const auto length = loop.left.size();
        for (int i = 0; i < count; ++i)
        {
            left[(std::size_t) i] = loop.left[position];
            right[(std::size_t) i] = loop.right[position];
            if (++position == length)
                position = 0;
        }
        pointers[0] = left.data();
        pointers[1] = right.data();
        return pointers;
    }

private:
    const Stereo& loop;
    std::size_t position = 0;
    std::vector<float> left, right;
    const float* pointers[2]{};
};

struct Case
{
    double stretch;
    int semitones;
};

const Case cases[] = {{0.8, 0}, {0.8, 7}, {0.8, -7}, {1.25, 0}, {1.25, 7}, {1.25, -7}, {2.0, 12}, {2.0, -12}};

std::string caseName (const Case& c)
{
    char text[64];
    std::snprintf (text, sizeof (text), "stretch:%.2f/semitones:%+d", c.stretch, c.semitones);
    return text;
}

//==============================================================================
/** Our stretcher as the lane renderer drives it: output blocks of 512 samples, each with the
    source samples its playback speed consumes. */
class OursRenderer
{
public:
    OursRenderer (bool realTime, const Case& c)
        : reader (drumLoop())
    {
        stretcher = std::make_unique<deze::loops::TimeStretcher>();
        if (realTime)
        {
            stretcher->configure ((int) (0.12 * sampleRate), (int) (0.12 * 0.25 * sampleRate), true);
        }
        else
        {
            // The sizes an offline lane render chooses: the short window for a pure stretch.
            const auto sizes = deze::loops::offlineStretcherSizes (sampleRate, (float) c.semitones);
            stretcher->configure (sizes.blockLength, sizes.hopLength, false);
        }
        if (c.semitones != 0)
            stretcher->setPitchSemitones ((float) c.semitones, (float) (8000.0 / sampleRate));
        stretcher->reset();
        speed = 1.0 / c.stretch;

        // Prime with the end of the loop and drop the latency, so output starts aligned.
        const int history = stretcher->blockLength() + stretcher->hopLength();
        std::vector<float> left ((std::size_t) history), right ((std::size_t) history);
        const auto& loop = drumLoop();
        for (int i = 0; i < history; ++i)
        {
            left[(std::size_t) i] = loop.left[loop.left.size() - (std::size_t) (history - i)];
            right[(std::size_t) i] = loop.right[loop.right.size() - (std::size_t) (history - i)];
        }
        const float* primer[] = {left.data(), right.data()};
        stretcher->prime (primer, history, speed);
        const int latency = stretcher->outputLatency() + (int) std::lround (stretcher->inputLatency() / speed);
        std::vector<float> discard ((std::size_t) latency + callLength);
        for (int done = 0; done < latency; done += callLength)
            render (discard.data(), discard.data(), std::min (callLength, latency - done));
    }

    void render (float* left, float* right, int count)
    {
        const auto end = (long long) std::llround ((double) (produced + count) * speed);
        const int inputCount = (int) (end - consumed);
        float* outputs[] = {left, right};
        stretcher->process (reader.read (inputCount), inputCount, outputs, count);
        consumed = end;
        produced += count;
    }

private:
    LoopReader reader;
    std::unique_ptr<deze::loops::TimeStretcher> stretcher;
    double speed = 1.0;
    long long consumed = 0, produced = 0;
};

#if DEZE_HAVE_RUBBERBAND
/** Rubber Band in real-time mode, fed until it can hand out each 512-sample block. */
class RubberBandRenderer
{
public:
    RubberBandRenderer (bool finer, const Case& c)
        : reader (drumLoop())
    {
        using RB = RubberBand::RubberBandStretcher;
        const auto options = RB::OptionProcessRealTime | (finer ? RB::OptionEngineFiner : RB::OptionEngineFaster);
        stretcher =
            std::make_unique<RB> ((std::size_t) sampleRate, 2, options, c.stretch, std::pow (2.0, c.semitones / 12.0));
        stretcher->setMaxProcessSize (8192);

        // Start as its documentation recommends: pad, then drop the start delay.
        std::vector<float> zeros (1024, 0.0f);
        const float* pad[] = {zeros.data(), zeros.data()};
        for (auto remaining = stretcher->getPreferredStartPad(); remaining > 0;)
        {
            const auto chunk = std::min<std::size_t> (remaining, zeros.size());
            stretcher->process (pad, chunk, false);
            remaining -= chunk;
        }
        std::vector<float> discard ((std::size_t) callLength);
        for (auto delay = (int) stretcher->getStartDelay(); delay > 0; delay -= callLength)
            render (discard.data(), discard.data(), std::min (callLength, delay));
    }

    void render (float* left, float* right, int count)
    {
        while (stretcher->available() < count)
        {
            const auto required = std::max<std::size_t> (stretcher->getSamplesRequired(), 64);
            const auto chunk = (int) std::min<std::size_t> (required, 8192);
            stretcher->process (reader.read (chunk), (std::size_t) chunk, false);
        }
        float* outputs[] = {left, right};
        stretcher->retrieve (outputs, (std::size_t) count);
    }

private:
    LoopReader reader;
    std::unique_ptr<RubberBand::RubberBandStretcher> stretcher;
};
#endif

template <typename Renderer> void runSecondsOfOutput (benchmark::State& state, Renderer& renderer)
{
    std::vector<float> left ((std::size_t) callLength), right ((std::size_t) callLength);
    for (auto _ : state)
    {
        for (int done = 0; done < outputPerIteration; done += callLength)
            renderer.render (left.data(), right.data(), callLength);
        benchmark::DoNotOptimize (left.data());
        benchmark::ClobberMemory();
    }
}

#if DEZE_HAVE_RUBBERBAND
/** Thread CPU of ours (real-time configuration) over Rubber Band R2's for one case, the two
    rendering in turns of about 50 ms of output each, so both meet the same load on a shared
    machine. */
std::map<std::string, double>& pairedRatios()
{
    static std::map<std::string, double> ratios;
    return ratios;
}

void runPaired (benchmark::State& state, const Case& c)
{
    OursRenderer ours (true, c);
    RubberBandRenderer r2 (false, c);
    std::vector<float> left ((std::size_t) callLength), right ((std::size_t) callLength);
    constexpr int callsPerTurn = 5;
    double oursSeconds = 0.0, r2Seconds = 0.0;
    const auto turn = [&] (auto& renderer, double& seconds)
    {
        const double start = deze::bench::threadCpuSeconds();
        for (int k = 0; k < callsPerTurn; ++k)
            renderer.render (left.data(), right.data(), callLength);
        seconds += deze::bench::threadCpuSeconds() - start;
        benchmark::DoNotOptimize (left.data());
    };
    for (auto _ : state)
        for (int done = 0; done < outputPerIteration; done += callsPerTurn * callLength)
        {
            turn (ours, oursSeconds);
            turn (r2, r2Seconds);
        }
    const double ratio = r2Seconds > 0.0 ? oursSeconds / r2Seconds : 0.0;
    state.counters["ours_over_r2"] = ratio;
    pairedRatios()[caseName (c)] = ratio;
}
#endif

//==============================================================================
/** Console output as usual, plus each run's CPU time per second of output by name. */
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns (const std::vector<Run>& runs) override
    {
        for (const auto& run : runs)
            if (run.run_type == Run::RT_Iteration && run.iterations > 0)
            {
                auto name = run.benchmark_name();
                const std::string suffix = "/process_time";
                if (name.size() > suffix.size() &&
                    name.compare (name.size() - suffix.size(), suffix.size(), suffix) == 0)
                    name.resize (name.size() - suffix.size());
                cpuSeconds[name] = run.GetAdjustedCPUTime() / 1e3; // reported in ms
            }
        ConsoleReporter::ReportRuns (runs);
    }

    void printRatios() const
    {
        std::printf ("\nCPU per second of stereo output at 48 kHz (%% of one core) and ratio to Rubber Band\n");
        std::printf ("%-28s %10s %10s %10s %10s %10s %10s %10s\n", "case", "ours RT", "ours off", "RB R2", "RB R3",
                     "RT/R2", "off/R2", "RT/R3");
        for (const auto& c : cases)
        {
            const auto name = caseName (c);
            const double rt = find ("ours_realtime/" + name), off = find ("ours_offline/" + name);
            const double r2 = find ("rubberband_r2/" + name), r3 = find ("rubberband_r3/" + name);
            std::printf ("%-28s %9.2f%% %9.2f%% %9.2f%% %9.2f%% %10.3f %10.3f %10.3f\n", name.c_str(), 100.0 * rt,
                         100.0 * off, 100.0 * r2, 100.0 * r3, ratio (rt, r2), ratio (off, r2), ratio (rt, r3));
        }
#if DEZE_HAVE_RUBBERBAND
        std::printf ("\nOurs (real time) over Rubber Band R2 rendering in turns, thread CPU (goal at most 0.33), load "
                     "average %s\n",
                     deze::bench::loadAverageText().c_str());
        for (const auto& [name, value] : pairedRatios())
            std::printf ("%-28s %10.3f\n", name.c_str(), value);
#endif
    }

private:
    double find (const std::string& name) const
    {
        const auto it = cpuSeconds.find (name);
        return it == cpuSeconds.end() ? 0.0 : it->second;
    }

    static double ratio (double a, double b)
    {
        return b > 0.0 ? a / b : 0.0;
    }

    std::map<std::string, double> cpuSeconds;
};

//==============================================================================
void writeAbFile (const std::string& path)
{
    const Case stretched{1.25, 0};
    const int length = (int) (8.0 * sampleRate), gap = (int) (0.5 * sampleRate);
    juce::AudioBuffer<float> buffer (2, 3 * length + 2 * gap);
    buffer.clear();

    auto renderInto = [&] (auto& renderer, int offset)
    {
        for (int done = 0; done < length; done += callLength)
        {
            const int n = std::min (callLength, length - done);
            renderer.render (buffer.getWritePointer (0, offset + done), buffer.getWritePointer (1, offset + done), n);
        }
    };

    OursRenderer ours (true, stretched);
    renderInto (ours, 0);
#if DEZE_HAVE_RUBBERBAND
    RubberBandRenderer r2 (false, stretched), r3 (true, stretched);
    renderInto (r2, length + gap);
    renderInto (r3, 2 * (length + gap));
#endif

    const juce::File file = juce::File::getCurrentWorkingDirectory().getChildFile (path);
    file.deleteFile();
    std::unique_ptr<juce::OutputStream> stream = file.createOutputStream();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        stream != nullptr ? wav.createWriterFor (stream.get(), sampleRate, 2, 24, {}, 0) : nullptr);
    if (writer == nullptr)
    {
        std::fprintf (stderr, "could not write %s\n", file.getFullPathName().toRawUTF8());
        return;
    }
    stream.release(); // the writer owns the stream now
    writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
    std::printf ("A/B file (ours, Rubber Band R2, R3; drum loop stretched x1.25): %s\n",
                 file.getFullPathName().toRawUTF8());
}
} // namespace

int main (int argc, char** argv)
{
    std::string abPath = "time_stretcher_ab.wav";
    std::vector<char*> arguments;
    for (int i = 0; i < argc; ++i)
    {
        if (std::strncmp (argv[i], "--ab_wav=", 9) == 0)
            abPath = argv[i] + 9;
        else
            arguments.push_back (argv[i]);
    }
    int count = (int) arguments.size();

    for (const auto& c : cases)
    {
        for (bool realTime : {true, false})
            benchmark::RegisterBenchmark (
                (std::string (realTime ? "ours_realtime/" : "ours_offline/") + caseName (c)).c_str(),
                [c, realTime] (benchmark::State& state)
                {
                    OursRenderer renderer (realTime, c);
                    runSecondsOfOutput (state, renderer);
                })
                ->Unit (benchmark::kMillisecond)
                ->MeasureProcessCPUTime();
#if DEZE_HAVE_RUBBERBAND
        for (bool finer : {false, true})
            benchmark::RegisterBenchmark (
                (std::string (finer ? "rubberband_r3/" : "rubberband_r2/") + caseName (c)).c_str(),
                [c, finer] (benchmark::State& state)
                {
                    RubberBandRenderer renderer (finer, c);
                    runSecondsOfOutput (state, renderer);
                })
                ->Unit (benchmark::kMillisecond)
                ->MeasureProcessCPUTime();
        benchmark::RegisterBenchmark (("paired_realtime_r2/" + caseName (c)).c_str(),
                                      [c] (benchmark::State& state) { runPaired (state, c); })
            ->Iterations (2)
            ->Unit (benchmark::kMillisecond);
#endif
    }

    benchmark::Initialize (&count, arguments.data());
    if (benchmark::ReportUnrecognizedArguments (count, arguments.data()))
        return 1;

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);
    reporter.printRatios();

    if (!abPath.empty())
        writeAbFile (abPath);
    benchmark::Shutdown();
    return 0;
}
