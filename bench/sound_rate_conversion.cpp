// CPU cost of converting a sound's file rate to the engine's (convertSoundRate), against
// libsamplerate's windowed-sinc converters doing the same conversion in the same run.
//
// Each case converts 20 s of stereo (tones and noise) from its file rate to its engine rate,
// 44.1 -> 48 kHz, 96 -> 48 kHz and 48 -> 192 kHz, in one call. After the runs a table gives
// our thread CPU as a fraction of each reference's, and the figures a conversion must meet,
// measured on each converter's output: a tone just above the new Nyquist (1.01 of it) and one
// at 30 kHz, in dB re a 1 kHz tone (at most -60), and a tone at 0.9 of the lower Nyquist, in dB
// re its level in the file (within 0.1 dB).

#include <benchmark/benchmark.h>

#include "bench/BenchTiming.h"
#include "suite/audio/SoundRateConversion.h"

#include <samplerate.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace
{
constexpr double pi = 3.141592653589793;
constexpr double seconds = 20.0;

struct Conversion
{
    double from, to;
};
constexpr Conversion conversions[] = {{44100.0, 48000.0}, {96000.0, 48000.0}, {48000.0, 192000.0}};

enum Converter
{
    ours,
    srcMedium,
    srcBest,
    converterCount
};
const char* const converterNames[] = {"ours", "libsamplerate SINC_MEDIUM", "libsamplerate SINC_BEST"};

juce::AudioBuffer<float> sound (double rate, std::initializer_list<double> tones, bool noise)
{
    juce::AudioBuffer<float> b (2, (int) (seconds * rate));
    b.clear();
    std::mt19937 generator (7);
    std::uniform_real_distribution<float> white (-0.05f, 0.05f);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < b.getNumSamples(); ++i)
        {
            double x = noise ? white (generator) : 0.0;
            for (const double f : tones)
                if (f < rate / 2.0)
                    x += 0.3 * std::sin (2.0 * pi * f * i / rate);
            b.setSample (ch, i, (float) x);
        }
    return b;
}

bool convert (Converter converter, const juce::AudioBuffer<float>& in, double from, double to,
              juce::AudioBuffer<float>& out)
{
    if (converter == ours)
        return deze::convertSoundRate (in, from, to, out);

    // libsamplerate takes interleaved frames: the interleaving is counted in its time, as a
    // caller holding channels apart would have to do it.
    const int n = in.getNumSamples(), channels = in.getNumChannels();
    const int m = (int) std::ceil (n * to / from);
    std::vector<float> interleaved ((size_t) n * (size_t) channels), result ((size_t) (m + 64) * (size_t) channels);
    for (int i = 0; i < n; ++i)
        for (int ch = 0; ch < channels; ++ch)
            interleaved[(size_t) (i * channels + ch)] = in.getSample (ch, i);
    SRC_DATA data{};
    data.data_in = interleaved.data();
    data.input_frames = n;
    data.data_out = result.data();
    data.output_frames = m + 64;
    data.src_ratio = to / from;
    if (src_simple (&data, converter == srcBest ? SRC_SINC_BEST_QUALITY : SRC_SINC_MEDIUM_QUALITY, channels) != 0)
        return false;
    out.setSize (channels, m);
    out.clear();
    for (int i = 0; i < std::min<long> (m, data.output_frames_gen); ++i)
        for (int ch = 0; ch < channels; ++ch)
            out.setSample (ch, i, result[(size_t) (i * channels + ch)]);
    return true;
}

// The level of `frequency` in channel 0 of `x`, in dB re full scale (a Blackman-Harris window
// over one second from its middle).
double levelDb (const juce::AudioBuffer<float>& x, double rate, double frequency)
{
    const int length = (int) rate, from = x.getNumSamples() / 2 - length / 2;
    double re = 0.0, im = 0.0, weight = 0.0;
    for (int i = 0; i < length; ++i)
    {
        const double t = 2.0 * pi * i / (length - 1);
        const double w = 0.35875 - 0.48829 * std::cos (t) + 0.14128 * std::cos (2 * t) - 0.01168 * std::cos (3 * t);
        const double v = x.getSample (0, from + i) * w;
        re += v * std::cos (2.0 * pi * frequency * i / rate);
        im -= v * std::sin (2.0 * pi * frequency * i / rate);
        weight += w;
    }
    return 20.0 * std::log10 (2.0 * std::hypot (re, im) / weight + 1.0e-30);
}

std::map<std::string, double> cpuPerRun;

void BM_convert (benchmark::State& state)
{
    const auto converter = (Converter) state.range (0);
    const auto c = conversions[state.range (1)];
    const auto in = sound (c.from, {1000.0, 0.45 * std::min (c.from, c.to)}, true);
    juce::AudioBuffer<float> out;
    double cpu = 0.0;
    int runs = 0;
    for (auto _ : state)
    {
        const double before = deze::bench::threadCpuSeconds();
        if (!convert (converter, in, c.from, c.to, out))
            state.SkipWithError ("conversion failed");
        cpu += deze::bench::threadCpuSeconds() - before;
        ++runs;
        benchmark::DoNotOptimize (out.getReadPointer (0));
    }
    const auto key = std::to_string (converter) + "/" + std::to_string (state.range (1));
    cpuPerRun[key] = runs > 0 ? cpu / runs : 0.0;
    state.counters["cpu_s"] = cpuPerRun[key];
    state.SetLabel (std::string (converterNames[converter]) + " " + std::to_string ((int) c.from) + " -> " +
                    std::to_string ((int) c.to));
}
BENCHMARK (BM_convert)
    ->ArgsProduct ({{ours, srcMedium, srcBest}, {0, 1, 2}})
    ->Unit (benchmark::kMillisecond)
    ->Iterations (3)
    ->UseRealTime();

void printFigures()
{
    std::printf ("\nload average: %s\n", deze::bench::loadAverageText().c_str());
    std::printf ("\n%-18s %-28s %10s %10s\n", "conversion", "reference", "ours (s)", "ratio");
    for (int k = 0; k < (int) std::size (conversions); ++k)
        for (const int reference : {srcMedium, srcBest})
        {
            const double mine = cpuPerRun[std::to_string (ours) + "/" + std::to_string (k)];
            const double theirs = cpuPerRun[std::to_string (reference) + "/" + std::to_string (k)];
            std::printf ("%6d -> %-8d %-28s %10.3f %10.3f\n", (int) conversions[k].from, (int) conversions[k].to,
                         converterNames[reference], mine, theirs > 0.0 ? mine / theirs : 0.0);
        }

    std::printf ("\n%-18s %-28s %14s %14s %14s\n", "conversion", "converter", "1.01 Nyq (dB)", "30 kHz (dB)",
                 "0.9 Nyq (dB)");
    for (const auto& c : conversions)
        for (int converter = 0; converter < converterCount; ++converter)
        {
            const double nyquist = std::min (c.from, c.to) / 2.0;
            juce::AudioBuffer<float> out;
            std::string above = "-", far = "-";
            if (c.to < c.from)
            {
                for (const double f : {1.01 * c.to / 2.0, 30000.0})
                {
                    if (f >= c.from / 2.0)
                        continue;
                    convert ((Converter) converter, sound (c.from, {1000.0, f}, false), c.from, c.to, out);
                    const double alias = std::abs (c.to * std::round (f / c.to) - f);
                    char text[32];
                    std::snprintf (text, sizeof text, "%.1f", levelDb (out, c.to, alias) - levelDb (out, c.to, 1000.0));
                    (f < 29000.0 ? above : far) = text;
                }
            }
            convert ((Converter) converter, sound (c.from, {0.9 * nyquist}, false), c.from, c.to, out);
            std::printf ("%6d -> %-8d %-28s %14s %14s %14.3f\n", (int) c.from, (int) c.to, converterNames[converter],
                         above.c_str(), far.c_str(), levelDb (out, c.to, 0.9 * nyquist) - 20.0 * std::log10 (0.3));
        }
}
} // namespace

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printFigures();
    return 0;
}
