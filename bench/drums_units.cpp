// CPU cost of the drum voice units and master bus units at 48 kHz, in ns per stereo sample,
// beside two JUCE references measured in the same run: `dsp::StateVariableTPTFilter` with its
// cutoff set on every sample (as a drum voice modulates its filter) and `dsp::Compressor`.
//
//   build/bench/bench_drums_units
//
// Counters: ns_per_sample (the unit at busy settings over one second of noise, CPU time of
// the thread), juce_svf_ns / juce_comp_ns (the references) and ratio_vs_juce_svf /
// ratio_vs_juce_comp (unit / reference). The voice filter should cost at most twice JUCE's.

#include "bench/BenchTiming.h"
#include "drums/engine/DrumBusUnits.h"

#include <juce_dsp/juce_dsp.h>

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace
{
using namespace deze::drums;
using deze::bench::threadCpuSeconds;

constexpr double kRate = 48000.0;
constexpr int kSamples = 48000; // one second of audio per iteration

// Stereo noise stored interleaved: sample n has its left value at 2n and its right value at 2n +
// 1, so the vector holds 96,000 floats. The static is filled on the first call and shared by every
// later one.
const std::vector<float>& noiseInput()
{
    static const std::vector<float> input = []
    {
        // The fixed seed gives every unit and both references the same input, so their figures
        // differ by the work done and not by the signal.
        std::mt19937 rng (1);
        std::uniform_real_distribution<float> noise (-0.5f, 0.5f);
        std::vector<float> v (2 * (size_t) kSamples);
        for (auto& x : v)
            x = noise (rng);
        return v;
    }();
    return input;
}

/** Cutoff of sample `n`: a sweep between 200 Hz and about 8 kHz, new on every sample. */
inline float sweptCutoff (int n) noexcept
{
    // The ramp repeats every 480 samples, 100 times a second at 48 kHz: n = 0 gives 200 Hz, n =
    // 240 gives 4100 Hz, n = 479 gives 7983.75 Hz, and n = 480 drops back to 200 Hz.
    return 200.0f + 7800.0f * (float) (n % 480) / 480.0f;
}

/** CPU ns per stereo sample of `step (n, left, right)` over one second of noise; `state` runs
    it as often as Google Benchmark asks, null runs it ten times (a reference). */
template <typename Step> double measure (benchmark::State* state, Step&& step)
{
    // Fetched before any clock is read, so generating the noise is not counted in the first
    // measurement.
    const auto& input = noiseInput();
    double cpu = 0.0;
    std::int64_t processed = 0;
    const auto once = [&]
    {
        const double start = threadCpuSeconds();
        float sum = 0.0f;
        for (int n = 0; n < kSamples; ++n)
        {
            // Copies, because the step changes its samples in place and the shared noise must stay
            // intact for the next pass.
            float l = input[2 * (size_t) n], r = input[2 * (size_t) n + 1];
            step (n, l, r);
            sum += l + r;
        }
        // Every output goes into the sum, and this keeps the sum alive; without it the compiler
        // could drop the step's work as unused.
        benchmark::DoNotOptimize (sum);
        cpu += threadCpuSeconds() - start;
        processed += kSamples;
    };
    // Ten passes make 480,000 samples for a reference. With a state, the framework picks the
    // number of passes, and the totals grow across all of them.
    if (state == nullptr)
        for (int i = 0; i < 10; ++i)
            once();
    else
        for (auto _ : *state)
            once();
    // An average over all passes, not a median: 0.00048 s of CPU for 48,000 samples gives 10 ns.
    // The loop, the copies and the sum are included for units and references alike.
    return cpu * 1e9 / (double) processed;
}

double juceSvfReference()
{
    juce::dsp::StateVariableTPTFilter<float> filter;
    // Two channels are declared because the step below processes channels 0 and 1, each with its
    // own filter memory.
    filter.prepare ({kRate, (juce::uint32) kSamples, 2});
    filter.setType (juce::dsp::StateVariableTPTFilterType::lowpass);
    filter.setResonance (1.5f);
    return measure (nullptr,
                    [&] (int n, float& l, float& r)
                    {
                        filter.setCutoffFrequency (sweptCutoff (n));
                        l = filter.processSample (0, l);
                        r = filter.processSample (1, r);
                    });
}

double juceCompressorReference()
{
    juce::dsp::Compressor<float> comp;
    comp.prepare ({kRate, (juce::uint32) kSamples, 2});
    // The noise peaks near -6 dB, well above this threshold, so the compressor computes gain
    // reduction instead of idling at unity.
    comp.setThreshold (-24.0f);
    comp.setRatio (4.0f);
    comp.setAttack (10.0f);
    comp.setRelease (90.0f);
    return measure (nullptr,
                    [&] (int, float& l, float& r)
                    {
                        l = comp.processSample (0, l);
                        r = comp.processSample (1, r);
                    });
}

// Zero means not measured yet; the first report fills both values.
double juceSvfNs = 0.0;
double juceCompNs = 0.0;

// The caller's measurement is an argument, so it has finished before this body starts, and the
// references run outside the framework's timed loop.
void report (benchmark::State& state, double ns)
{
    // Measured once per process, so all ratios divide by the same two figures.
    if (juceSvfNs == 0.0)
    {
        juceSvfNs = juceSvfReference();
        juceCompNs = juceCompressorReference();
    }
    state.counters["ns_per_sample"] = ns;
    state.counters["juce_svf_ns"] = juceSvfNs;
    state.counters["juce_comp_ns"] = juceCompNs;
    state.counters["ratio_vs_juce_svf"] = ns / juceSvfNs;
    state.counters["ratio_vs_juce_comp"] = ns / juceCompNs;
    state.SetLabel ("load " + deze::bench::loadAverageText());
}

void StereoSvfSwept (benchmark::State& state)
{
    StereoSvf svf;
    report (state, measure (&state, [&] (int n, float& l, float& r)
                            { svf.process (l, r, kRate, StereoSvf::lowPass, sweptCutoff (n), 0.5f); }));
}

void JuceTptSwept (benchmark::State& state)
{
    juce::dsp::StateVariableTPTFilter<float> filter;
    filter.prepare ({kRate, (juce::uint32) kSamples, 2});
    // The type is left at JUCE's default, low pass, which matches the reference. The ratio to the
    // filter reference should therefore be near 1, and its distance from 1 shows the measurement
    // noise.
    filter.setResonance (1.5f);
    report (state, measure (&state,
                            [&] (int n, float& l, float& r)
                            {
                                filter.setCutoffFrequency (sweptCutoff (n));
                                l = filter.processSample (0, l);
                                r = filter.processSample (1, r);
                            }));
}

void VoiceDriveMode (benchmark::State& state)
{
    VoiceDrive drive;
    const int mode = (int) state.range (0);
    report (state, measure (&state, [&] (int, float& l, float& r) { drive.process (l, r, mode, 0.7f, 0.8f); }));
}

void ModLfoShape (benchmark::State& state)
{
    ModLfo lfo;
    const int shape = (int) state.range (0);
    // The last argument is the mean absolute level of both channels: l = 0.4 and r = -0.2 give
    // 0.3. Scaling the left sample carries the result into the sum, so the call cannot be dropped.
    report (state, measure (&state, [&] (int, float& l, float& r)
                            { l *= lfo.next (kRate, shape, 5.0f, 0.5f * (std::abs (l) + std::abs (r))); }));
}

void AhdEnvelopeRun (benchmark::State& state)
{
    AhdEnvelope env;
    report (state, measure (&state,
                            [&] (int n, float& l, float& r)
                            {
                                // Restarts the envelope every 100 ms, ten times a pass. The
                                // trigger at n = 0 comes before the first call to next.
                                if (n % 4800 == 0)
                                    env.trigger (kRate, 2.0f, 5.0f, 80.0f);
                                // Called once per stereo sample, since each call advances the
                                // envelope; both channels share the level.
                                const float level = env.next();
                                l *= level;
                                r *= level;
                            }));
}

void TempoDelayRun (benchmark::State& state)
{
    TempoDelay delay;
    delay.prepare (kRate);
    report (state, measure (&state,
                            [&] (int, float& l, float& r)
                            {
                                const auto wet = delay.process (l, r, 2, 0.6f, 0.5f, 128.0);
                                // The unit returns the wet signal separately, so it is added to
                                // the dry input here.
                                l += wet.left;
                                r += wet.right;
                            }));
}

void PunchShaperRun (benchmark::State& state)
{
    PunchShaper punch;
    punch.prepare (kRate);
    report (state, measure (&state, [&] (int, float& l, float& r) { punch.process (l, r, 0.6f, -0.4f, 1.0f); }));
}

void BusEqRun (benchmark::State& state)
{
    BusEq eq;
    eq.prepare (kRate);
    // The settings stay constant through the run, so the figure does not show the cost of moving
    // the controls.
    report (state, measure (&state, [&] (int, float& l, float& r) { eq.process (l, r, 4.0f, -3.0f, 2.0f, true); }));
}

void LofiCrusherRun (benchmark::State& state)
{
    LofiCrusher lofi;
    lofi.prepare (kRate);
    report (state,
            measure (&state, [&] (int, float& l, float& r) { lofi.process (l, r, true, 8.0f, 0.4f, 0.5f, 0.8f); }));
}

void SaturateStereoMode (benchmark::State& state)
{
    const int mode = (int) state.range (0);
    report (state, measure (&state, [&] (int, float& l, float& r) { saturateStereo (l, r, mode, 0.6f, 0.9f); }));
}

void GlueCompressorRun (benchmark::State& state)
{
    GlueCompressor glue;
    glue.prepare (kRate);
    report (state, measure (&state, [&] (int, float& l, float& r) { glue.process (l, r, 0.7f, 1.0f); }));
}

void JuceCompressor (benchmark::State& state)
{
    // Set up like the compressor reference, so its ratio to that reference should also be near 1.
    juce::dsp::Compressor<float> comp;
    comp.prepare ({kRate, (juce::uint32) kSamples, 2});
    comp.setThreshold (-24.0f);
    comp.setRatio (4.0f);
    comp.setAttack (10.0f);
    comp.setRelease (90.0f);
    report (state, measure (&state,
                            [&] (int, float& l, float& r)
                            {
                                l = comp.processSample (0, l);
                                r = comp.processSample (1, r);
                            }));
}
} // namespace

BENCHMARK (StereoSvfSwept)->Unit (benchmark::kMillisecond);
BENCHMARK (JuceTptSwept)->Unit (benchmark::kMillisecond);
// DenseRange includes both ends and registers one benchmark per value, here modes 1, 2, 3 and 4,
// which the function reads through range (0).
BENCHMARK (VoiceDriveMode)->DenseRange (1, 4)->Unit (benchmark::kMillisecond);
BENCHMARK (ModLfoShape)->DenseRange (0, 4)->Unit (benchmark::kMillisecond);
BENCHMARK (AhdEnvelopeRun)->Unit (benchmark::kMillisecond);
BENCHMARK (TempoDelayRun)->Unit (benchmark::kMillisecond);
BENCHMARK (PunchShaperRun)->Unit (benchmark::kMillisecond);
BENCHMARK (BusEqRun)->Unit (benchmark::kMillisecond);
BENCHMARK (LofiCrusherRun)->Unit (benchmark::kMillisecond);
BENCHMARK (SaturateStereoMode)->DenseRange (1, 3)->Unit (benchmark::kMillisecond);
BENCHMARK (GlueCompressorRun)->Unit (benchmark::kMillisecond);
BENCHMARK (JuceCompressor)->Unit (benchmark::kMillisecond);

BENCHMARK_MAIN();
