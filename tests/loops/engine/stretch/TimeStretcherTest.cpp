#include <gtest/gtest.h>

#include "loops/engine/lane/OfflineLaneRender.h"
#include "loops/engine/stretch/TimeStretcher.h"
#include "tests/common/AllocationCounter.h"
#include "tests/loops/engine/stretch/StretchTestSupport.h"

#include <cmath>
#include <complex>
#include <limits>
#include <memory>
#include <random>
#include <vector>

using namespace deze::loops;
using namespace deze::test::stretch;

namespace
{
Stereo sine (double frequency, double sampleRate, std::size_t length, float amplitude = 0.5f)
{
    Stereo s;
    s.left.resize (length);
    s.right.resize (length);
    for (std::size_t i = 0; i < length; ++i)
    {
        const auto v = (float) (amplitude * std::sin (twoPi * frequency * (double) i / sampleRate));
        s.left[i] = v;
        s.right[i] = 0.8f * v;
    }
    return s;
}

/** Frequency from rising zero crossings (linearly interpolated) of samples [from, to). */
double measureFrequency (const std::vector<float>& x, std::size_t from, std::size_t to, double sampleRate)
{
    double first = -1.0, last = -1.0;
    int crossings = 0;
    for (std::size_t i = from + 1; i < to; ++i)
    {
        if (x[i - 1] < 0.0f && x[i] >= 0.0f)
        {
            const double t = (double) (i - 1) + x[i - 1] / (double) (x[i - 1] - x[i]);
            if (first < 0.0)
                first = t;
            last = t;
            ++crossings;
        }
    }
    return crossings > 1 ? (crossings - 1) * sampleRate / (last - first) : 0.0;
}

double rms (const std::vector<float>& x, std::size_t from, std::size_t to)
{
    double sum = 0.0;
    for (std::size_t i = from; i < to; ++i)
        sum += (double) x[i] * x[i];
    return std::sqrt (sum / (double) (to - from));
}

struct StretchSetup
{
    const char* name;
    int blockLength, hopLength;
    bool spread;
};

// The real-time (0.12 s / 0.03 s, spread) and offline (0.04 s / 0.01 s) sizes at 44.1 kHz.
const StretchSetup setups[] = {{"real-time", 5292, 1323, true}, {"offline", 1764, 441, false}};
} // namespace

TEST (TimeStretcher, ConfigureSizesAndLatencies)
{
    struct Case
    {
        int blockLength, hopLength;
        bool spread;
        int fftLength, bands, longStep, inputLatency, outputLatency;
    };
    const Case cases[] = {
        {5292, 1323, true, 6144, 3072, 5, 2646, 3969},      // 44.1 kHz real-time
        {5760, 1440, true, 6144, 3072, 4, 2880, 4320},      // 48 kHz real-time
        {11520, 2880, true, 12288, 6144, 4, 5760, 8640},    // 96 kHz real-time
        {1764, 441, false, 2048, 1024, 5, 882, 882},        // 44.1 kHz offline
        {1920, 480, false, 2048, 1024, 4, 960, 960},        // 48 kHz offline
        {1280, 320, false, 1280, 640, 4, 640, 640},         // 32 kHz offline (640 = 128 x 5)
        {2646, 661, true, 3072, 1536, 5, 1322, 661 + 1324}, // 22.05 kHz: the window peak is 1324
    };
    auto stretcher = std::make_unique<TimeStretcher>();
    for (const auto& c : cases)
    {
        stretcher->configure (c.blockLength, c.hopLength, c.spread);
        EXPECT_EQ (stretcher->blockLength(), c.blockLength);
        EXPECT_EQ (stretcher->hopLength(), c.hopLength);
        EXPECT_EQ (stretcher->fftLength(), c.fftLength) << c.blockLength;
        EXPECT_EQ (stretcher->bands(), c.bands) << c.blockLength;
        EXPECT_EQ (stretcher->longStep(), c.longStep) << c.blockLength;
        EXPECT_EQ (stretcher->inputLatency(), c.inputLatency) << c.blockLength;
        EXPECT_EQ (stretcher->outputLatency(), c.outputLatency) << c.blockLength;
    }
}

TEST (TimeStretcher, PitchSettersStoreRatioAndScaledLimit)
{
    TimeStretcher stretcher;
    EXPECT_EQ (stretcher.pitchRatio(), 1.0f);
    EXPECT_EQ (stretcher.toneLimit(), 0.5f);

    stretcher.setPitchRatio (1.0f, 0.0f);
    EXPECT_EQ (stretcher.pitchRatio(), 1.0f);
    EXPECT_EQ (stretcher.toneLimit(), 1.0f);

    stretcher.setPitchSemitones (12.0f, 0.1814f);
    EXPECT_FLOAT_EQ (stretcher.pitchRatio(), 2.0f);
    EXPECT_FLOAT_EQ (stretcher.toneLimit(), 0.1814f / std::sqrt (2.0f));

    stretcher.setPitchSemitones (-7.0f, 0.2f);
    EXPECT_FLOAT_EQ (stretcher.pitchRatio(), (float) std::pow (2.0, -7.0 / 12.0));

    // Ratios that are no pitch leave the sound untransposed instead of poisoning the map.
    for (float bad : {0.0f, -2.0f, std::numeric_limits<float>::quiet_NaN()})
    {
        stretcher.setPitchRatio (bad, 0.2f);
        EXPECT_EQ (stretcher.pitchRatio(), 1.0f);
        EXPECT_FLOAT_EQ (stretcher.toneLimit(), 0.2f);
    }
}

TEST (TimeStretcher, StretchKeepsPitchAndTranspositionScalesIt)
{
    const double rate = 44100.0, frequency = 440.0;
    const auto source = sine (frequency, rate, 200000);
    struct Case
    {
        double stretch, semitones;
    };
    const Case cases[] = {{1.25, 0.0}, {0.8, 0.0}, {1.0, 12.0}, {1.25, 12.0}, {1.0, -7.0}};

    for (const auto& setup : setups)
    {
        for (const auto& c : cases)
        {
            TimeStretcher stretcher;
            stretcher.seedRandom (7);
            stretcher.configure (setup.blockLength, setup.hopLength, setup.spread);
            if (c.semitones != 0.0)
                stretcher.setPitchSemitones ((float) c.semitones, (float) (8000.0 / rate));
            resetAndPrime (stretcher, source, 20000, 1.0 / c.stretch);
            const int length = 88200;
            const auto out = render (stretcher, source, 20000, 1.0 / c.stretch, length);

            // Stretching alone keeps the frequency exactly; a transposed partial lands within
            // a fraction of a band of its target, since its position comes from the energy
            // centroid of a few bands and is read through interpolated spectra.
            const double expected = frequency * std::pow (2.0, c.semitones / 12.0);
            const double tolerance = c.semitones == 0.0 ? expected * 0.002 : 0.2 * rate / stretcher.fftLength();
            const double measured = measureFrequency (out.left, 20000, (std::size_t) length, rate);
            EXPECT_NEAR (measured, expected, tolerance)
                << setup.name << " stretch " << c.stretch << " semitones " << c.semitones;
            // The level of a steady tone survives (0.5 peak, 0.354 RMS on the left).
            EXPECT_NEAR (rms (out.left, 20000, (std::size_t) length), 0.3536, 0.04)
                << setup.name << " stretch " << c.stretch << " semitones " << c.semitones;
            EXPECT_NEAR (measureFrequency (out.right, 20000, (std::size_t) length, rate), expected, tolerance);
        }
    }
}

TEST (TimeStretcher, TransposedPartialsLandOnTheirTargets)
{
    // Steady partials from 40 Hz up, shifted by -12 .. +12 semitones at 48 kHz in the
    // real-time (0.12 s, spread) configuration and in the one an offline render of a
    // transposed lane chooses, measured on the steady part of the output: each lands within
    // 5 cents of f x 2^(semitones / 12), harmonic tones 55 Hz apart included.
    const double rate = 48000.0;
    struct Setup
    {
        const char* name;
        bool offline; // sizes from offlineStretcherSizes, no spreading
    };
    const Setup realTime{"real-time", false}, offline{"offline", true};
    struct Tone
    {
        const Setup& setup;
        double f0;
        int partials;             // 1: a sine; more: a harmonic tone with amplitudes 1 / k
        std::vector<int> measure; // the partials measured
        double stretch;
    };
    const Tone tones[] = {{realTime, 40.0, 1, {1}, 1.0},        {offline, 40.0, 1, {1}, 1.0},
                          {realTime, 55.0, 1, {1}, 1.0},        {offline, 55.0, 1, {1}, 1.0},
                          {realTime, 220.0, 1, {1}, 1.0},       {offline, 220.0, 1, {1}, 1.0},
                          {realTime, 1000.0, 1, {1}, 1.25},     {offline, 1000.0, 1, {1}, 0.8},
                          {realTime, 3100.0, 1, {1}, 1.0},      {offline, 3100.0, 1, {1}, 1.0},
                          {realTime, 55.0, 10, {1, 2, 5}, 1.0}, {realTime, 110.0, 10, {1, 3, 7}, 0.8},
                          {offline, 55.0, 10, {1, 2, 5}, 1.0},  {offline, 110.0, 10, {1, 3, 7}, 0.8},
                          {offline, 220.0, 10, {1, 2, 5}, 1.25}};
    const int shifts[] = {-12, -7, -1, 3, 7, 12};

    for (const auto& tone : tones)
    {
        const auto source =
            tone.partials == 1 ? sine (tone.f0, rate, 200000) : harmonicTone (tone.f0, tone.partials, rate, 200000);
        for (const int shift : shifts)
        {
            TimeStretcher stretcher;
            stretcher.seedRandom (5);
            if (tone.setup.offline)
            {
                const auto sizes = offlineStretcherSizes (rate, (float) shift);
                stretcher.configure (sizes.blockLength, sizes.hopLength, false);
            }
            else
            {
                stretcher.configure (5760, 1440, true);
            }
            stretcher.setPitchSemitones ((float) shift, (float) (8000.0 / rate));
            resetAndPrime (stretcher, source, 20000, 1.0 / tone.stretch);
            const int length = 96000;
            const auto out = render (stretcher, source, 20000, 1.0 / tone.stretch, length);

            for (const int k : tone.measure)
            {
                const double expected = tone.f0 * k * std::pow (2.0, shift / 12.0);
                for (const auto* channel : {&out.left, &out.right})
                {
                    const double measured = measurePartial (*channel, 24000, (std::size_t) length, expected, rate);
                    EXPECT_NEAR (cents (measured, expected), 0.0, 5.0)
                        << tone.setup.name << " f0 " << tone.f0 << " partial " << k << " shift " << shift
                        << ": measured " << measured << " Hz, expected " << expected << " Hz";
                }
            }
        }
    }
}

TEST (TimeStretcher, OfflineLaneRenderLandsTransposedHarmonics)
{
    // Through the offline lane render (priming, flush, strip) at 48 kHz: a 10-harmonic 55 Hz
    // tone at +3 and a 110 Hz one at -7 keep their partials within 5 cents. A pure time
    // stretch keeps the short window.
    const double rate = 48000.0;
    const struct
    {
        double f0;
        float pitch;
    } cases[] = {{55.0, 3.0f}, {110.0, -7.0f}};
    for (const auto& c : cases)
    {
        const auto tone = harmonicTone (c.f0, 10, rate, 192000);
        LaneRenderCopy copy;
        copy.audio.setSize (2, (int) tone.left.size());
        copy.audio.copyFrom (0, 0, tone.left.data(), copy.audio.getNumSamples());
        copy.audio.copyFrom (1, 0, tone.right.data(), copy.audio.getNumSamples());
        PlaybackGeometry g;
        g.endSample = copy.audio.getNumSamples();
        g.regionLength = g.sourceLength = (double) g.endSample;
        g.pitch = c.pitch;
        const int length = 96000;
        juce::AudioBuffer<float> out (2, length);
        out.clear();
        renderLaneCopy (copy, g, rate, out, length);

        const std::vector<float> left (out.getReadPointer (0), out.getReadPointer (0) + length);
        for (const int k : {1, 2, 5})
        {
            const double expected = c.f0 * k * std::pow (2.0, c.pitch / 12.0);
            const double measured = measurePartial (left, 24000, (std::size_t) length, expected, rate);
            EXPECT_NEAR (cents (measured, expected), 0.0, 5.0)
                << "f0 " << c.f0 << " pitch " << c.pitch << " partial " << k << ": measured " << measured << " Hz";
        }
    }
    EXPECT_EQ (offlineStretcherSizes (rate, 0.0f).blockLength, 1920);
    EXPECT_EQ (offlineStretcherSizes (rate, 0.0f).hopLength, 480);
}

TEST (TimeStretcher, PrimedAndLatencyCompensatedOutputFollowsTheSource)
{
    // At unit speed and pitch a primed stretcher, whose first inputLatency + outputLatency
    // samples are discarded, reproduces the source in time.
    const double rate = 44100.0;
    const auto source = sine (331.0, rate, 100000);
    for (const auto& setup : setups)
    {
        TimeStretcher stretcher;
        stretcher.configure (setup.blockLength, setup.hopLength, setup.spread);
        const std::size_t start = 20000;
        resetAndPrime (stretcher, source, start, 1.0);
        const int latency = stretcher.outputLatency() + stretcher.inputLatency();
        const auto out = render (stretcher, source, start, 1.0, 30000);

        double error = 0.0, level = 0.0;
        for (std::size_t i = (std::size_t) latency; i < out.size(); ++i)
        {
            const float expected = source.left[start + i - (std::size_t) latency];
            error += (double) (out.left[i] - expected) * (out.left[i] - expected);
            level += (double) expected * expected;
        }
        EXPECT_LT (std::sqrt (error / level), 0.05) << setup.name;
    }
}

TEST (TimeStretcher, SpreadingDelaysTheOutputByOneHop)
{
    const double rate = 44100.0;
    auto source = sine (250.0, rate, 100000);
    for (std::size_t i = 0; i < source.size(); ++i) // a second partial and a click per beat
    {
        source.left[i] += 0.2f * (float) std::sin (twoPi * 1370.0 * (double) i / rate) + (i % 11025 == 0 ? 0.7f : 0.0f);
        source.right[i] += (i % 11025 == 100 ? 0.5f : 0.0f);
    }

    for (const double stretch : {1.25, 0.8, 2.0})
    {
        for (const float semitones : {0.0f, 5.0f})
        {
            TimeStretcher plain, spread;
            for (auto* s : {&plain, &spread})
            {
                s->seedRandom (11);
                s->configure (1764, 441, s == &spread);
                s->setPitchSemitones (semitones, 0.18f);
                s->reset();
            }
            // Call lengths that do not divide the hop, so spread blocks straddle calls.
            const auto a = render (plain, source, 0, 1.0 / stretch, 40000, 300);
            const auto b = render (spread, source, 0, 1.0 / stretch, 40000, 300);
            for (std::size_t i = 1764; i + 441 < a.size(); ++i)
            {
                ASSERT_NEAR (b.left[i + 441], a.left[i], 1e-6f) << "stretch " << stretch << " sample " << i;
                ASSERT_NEAR (b.right[i + 441], a.right[i], 1e-6f) << "stretch " << stretch << " sample " << i;
            }
        }
    }
}

TEST (TimeStretcher, RandomOffsetsOnlyAboveStretchTwoAndRepeatForASeed)
{
    const double rate = 44100.0;
    const auto source = sine (500.0, rate, 60000);
    auto run = [&] (double stretch, std::uint32_t seed)
    {
        TimeStretcher stretcher;
        stretcher.seedRandom (seed);
        stretcher.configure (1764, 441, false);
        resetAndPrime (stretcher, source, 10000, 1.0 / stretch);
        return render (stretcher, source, 10000, 1.0 / stretch, 20000).left;
    };
    EXPECT_EQ (run (1.25, 1), run (1.25, 2));
    EXPECT_EQ (run (1.9, 1), run (1.9, 2));
    EXPECT_EQ (run (3.0, 1), run (3.0, 1));
    EXPECT_NE (run (3.0, 1), run (3.0, 2));
}

TEST (TimeStretcher, SilentInputIsBypassedOnceSourceAndOutputWereSilentForTwoWindows)
{
    TimeStretcher stretcher;
    stretcher.configure (1764, 441, false);
    stretcher.reset();

    std::vector<float> zeros (512, 0.0f), out[2] = {std::vector<float> (600), std::vector<float> (600)};
    const float* silent[] = {zeros.data(), zeros.data()};
    float* outputs[] = {out[0].data(), out[1].data()};

    // Quiet but not zero: energy far below the threshold, values easy to recognise.
    std::vector<float> left (512), right (512);
    for (int i = 0; i < 512; ++i)
    {
        left[(std::size_t) i] = (float) (i + 1) * 1e-12f;
        right[(std::size_t) i] = -(float) (i + 1) * 1e-12f;
    }
    const float* quiet[] = {left.data(), right.data()};
    auto bypassed = [&]
    {
        for (int i = 0; i < 600; ++i)
            if (out[0][(std::size_t) i] != left[(std::size_t) (i % 512)])
                return false;
        return true;
    };

    // Two window lengths of silent source at four times speed leave only 896 samples of
    // silent output: what the stretcher last analysed may still be sounding, so no bypass.
    for (int fed = 0; fed < 2 * 1764; fed += 512)
        stretcher.process (silent, 512, outputs, 128);
    stretcher.process (quiet, 512, outputs, 600);
    EXPECT_FALSE (bypassed());

    // Once the output has been silent for two windows and hops as well, silence passes.
    for (int produced = 896 + 600; produced < 2 * (1764 + 441); produced += 512)
        stretcher.process (silent, 512, outputs, 512);
    stretcher.process (quiet, 512, outputs, 600);
    for (int i = 0; i < 600; ++i)
    {
        ASSERT_EQ (out[0][(std::size_t) i], left[(std::size_t) (i % 512)]) << i;
        ASSERT_EQ (out[1][(std::size_t) i], right[(std::size_t) (i % 512)]) << i;
    }

    stretcher.process (quiet, 0, outputs, 600);
    for (int i = 0; i < 600; ++i)
        ASSERT_EQ (out[0][(std::size_t) i], 0.0f) << i;
}

TEST (TimeStretcher, SoundAfterABypassDoesNotDependOnWhatCameBefore)
{
    // Two stretchers with different material before a long near-silence produce the same
    // output once sound resumes: nothing of the earlier material survives the bypass.
    const double rate = 44100.0;
    const auto toneA = sine (300.0, rate, 30000), toneB = sine (1234.0, rate, 30000, 0.9f);
    Stereo silence; // noise around 1e-9: its energy stays below the silence threshold
    std::mt19937 generator (4);
    std::uniform_real_distribution<float> tiny (-1e-9f, 1e-9f);
    for (int i = 0; i < 30000; ++i)
    {
        silence.left.push_back (tiny (generator));
        silence.right.push_back (tiny (generator));
    }
    const auto resume = sine (700.0, rate, 30000);

    auto run = [&] (const Stereo& before)
    {
        TimeStretcher stretcher;
        stretcher.seedRandom (5);
        stretcher.configure (1764, 441, false);
        stretcher.reset();
        render (stretcher, before, 0, 0.8, 9000);
        render (stretcher, silence, 0, 0.8, 6000);
        return render (stretcher, resume, 0, 0.8, 8000).left;
    };
    const auto a = run (toneA), b = run (toneB);
    EXPECT_EQ (a, b);
    EXPECT_GT (rms (a, 4000, 8000), 0.2);
}

TEST (TimeStretcher, ShortPrimingPadsTheHistoryWithZeros)
{
    const double rate = 44100.0;
    const auto source = sine (440.0, rate, 20000);
    const int history = 1764 + 441;

    // Priming with 1000 samples equals priming with the same samples after 1205 zeros.
    Stereo padded;
    padded.left.assign ((std::size_t) history, 0.0f);
    padded.right.assign ((std::size_t) history, 0.0f);
    std::copy (source.left.begin(), source.left.begin() + 1000, padded.left.begin() + (history - 1000));
    std::copy (source.right.begin(), source.right.begin() + 1000, padded.right.begin() + (history - 1000));

    auto run = [&] (const Stereo& primer, int count)
    {
        TimeStretcher stretcher;
        stretcher.seedRandom (9);
        stretcher.configure (1764, 441, false);
        stretcher.reset();
        const float* in[] = {primer.left.data(), primer.right.data()};
        stretcher.prime (in, count, 0.8);
        return render (stretcher, source, 1000, 0.8, 6000).left;
    };
    EXPECT_EQ (run (source, 1000), run (padded, history));
}

TEST (TimeStretcher, ProcessAllocatesNothingAfterConfigure)
{
    const double rate = 48000.0;
    const auto source = sine (440.0, rate, 400000);
    for (const auto& setup : {StretchSetup{"real-time", 5760, 1440, true}, StretchSetup{"offline", 1920, 480, false}})
    {
        auto stretcher = std::make_unique<TimeStretcher>();
        stretcher->configure (setup.blockLength, setup.hopLength, setup.spread);
        std::vector<float> left (4096), right (4096);
        float* outputs[] = {left.data(), right.data()};

        deze::test::AllocationCounter counter;
        std::size_t position = 0;
        const double speeds[] = {0.8, 1.25, 0.3, 1.0};
        const float pitches[] = {0.0f, 7.0f, -7.0f, 12.0f};
        for (int round = 0; round < 16; ++round)
        {
            if (round % 4 == 0)
            {
                stretcher->reset();
                const float* in[] = {source.left.data() + position, source.right.data() + position};
                stretcher->prime (in, 7200, speeds[round % 4]);
                position += 7200;
            }
            stretcher->setPitchSemitones (pitches[round % 4], (float) (8000.0 / rate));
            for (int call = 0; call < 20; ++call)
            {
                const int outputCount = 256 + 64 * (call % 3);
                const int inputCount = (int) std::lround (outputCount * speeds[(round + call) % 4]);
                const float* in[] = {source.left.data() + position, source.right.data() + position};
                stretcher->process (in, inputCount, outputs, outputCount);
                position += (std::size_t) inputCount;
            }
            stretcher->process (outputs, 0, outputs, 512); // no input: holds the last sound
        }
        EXPECT_EQ (counter.allocations(), 0) << setup.name;
        for (float v : left)
            ASSERT_TRUE (std::isfinite (v));
    }
}

TEST (TimeStretcher, PrimingAtRateZeroRandomisesTheFirstBlock)
{
    // The first block after priming takes 1 / rate as its stretch factor, or the hop when
    // the rate is (nearly) zero, which is far above 2 and so draws random time offsets.
    const double rate = 44100.0;
    const auto source = sine (523.0, rate, 20000);
    auto firstHop = [&] (double playbackRate, std::uint32_t seed)
    {
        TimeStretcher stretcher;
        stretcher.seedRandom (seed);
        stretcher.configure (1764, 441, false);
        stretcher.reset();
        const float* in[] = {source.left.data(), source.right.data()};
        stretcher.prime (in, 1764 + 441, playbackRate);
        std::vector<float> left (441), right (441);
        float* out[] = {left.data(), right.data()};
        stretcher.process (in, 0, out, 441);
        return left;
    };
    EXPECT_EQ (firstHop (1.0, 1), firstHop (1.0, 2));
    EXPECT_NE (firstHop (0.0, 1), firstHop (0.0, 2));
}

TEST (TimeStretcher, WithoutInputTheLastSoundHolds)
{
    const double rate = 44100.0;
    const auto source = sine (440.0, rate, 40000);
    TimeStretcher stretcher;
    stretcher.configure (1764, 441, false);
    resetAndPrime (stretcher, source, 20000, 1.0);
    render (stretcher, source, 20000, 1.0, 8000);

    std::vector<float> left (44100), right (44100);
    for (int i = 0; i < 44100; i += 441)
    {
        float* o[] = {left.data() + i, right.data() + i};
        stretcher.process (o, 0, o, 441);
    }
    // Blocks keep the magnitudes of the last analysis (their phases are re-predicted with
    // random offsets, so the level is below the tone's 0.354 RMS but never dies away).
    EXPECT_GT (rms (left, 4410, 8820), 0.05);
    EXPECT_GT (rms (left, 39690, left.size()), 0.05);
    EXPECT_LT (rms (left, 4410, left.size()), 0.5);
    for (float v : left)
        ASSERT_TRUE (std::isfinite (v));
}

TEST (TimeStretcher, ProcessBeforeConfigureGivesSilence)
{
    TimeStretcher stretcher;
    std::vector<float> in (64, 0.5f), left (64, 1.0f), right (64, 1.0f);
    const float* inputs[] = {in.data(), in.data()};
    float* outputs[] = {left.data(), right.data()};
    stretcher.process (inputs, 64, outputs, 64);
    EXPECT_EQ (left, std::vector<float> (64, 0.0f));
    EXPECT_EQ (right, std::vector<float> (64, 0.0f));
}

TEST (TimeStretcher, ResetRecoversFromNonFiniteInput)
{
    const double rate = 44100.0;
    auto source = sine (440.0, rate, 60000);
    auto broken = source;
    broken.left[1000] = std::numeric_limits<float>::infinity();
    broken.right[1200] = std::numeric_limits<float>::quiet_NaN();

    TimeStretcher stretcher;
    stretcher.configure (1764, 441, false);
    stretcher.setPitchSemitones (5.0f, 0.18f);
    stretcher.reset();
    render (stretcher, broken, 0, 0.8, 6000);

    resetAndPrime (stretcher, source, 20000, 0.8);
    const auto out = render (stretcher, source, 20000, 0.8, 10000);
    for (float v : out.left)
        ASSERT_TRUE (std::isfinite (v));
    EXPECT_GT (rms (out.left, 4000, out.size()), 0.2);
}

TEST (TimeStretcher, TransientsLandOnTheStretchedTimeline)
{
    // Decaying clicks every quarter second over a faint noise floor: after priming and
    // dropping outputLatency + inputLatency / speed samples, the energy of each click sits
    // where source time x stretch puts it, within a few samples.
    Stereo source;
    std::mt19937 generator (1);
    std::uniform_real_distribution<float> floorNoise (-1e-3f, 1e-3f);
    for (int i = 0; i < 300000; ++i)
    {
        source.left.push_back (floorNoise (generator));
        source.right.push_back (floorNoise (generator));
    }
    const std::size_t start = 20000, firstClick = 30000, spacing = 11025;
    for (std::size_t c = firstClick; c + 40 < source.size(); c += spacing)
        for (std::size_t k = 0; k < 40; ++k)
        {
            const auto v = (float) std::exp (-(double) k / 8.0) * (k % 2 == 1 ? -1.0f : 1.0f);
            source.left[c + k] += v;
            source.right[c + k] += 0.7f * v;
        }

    for (const auto& setup : setups)
    {
        for (const double stretch : {1.25, 0.8})
        {
            TimeStretcher stretcher;
            stretcher.seedRandom (1);
            stretcher.configure (setup.blockLength, setup.hopLength, setup.spread);
            const double speed = 1.0 / stretch;
            resetAndPrime (stretcher, source, start, speed);
            const int latency = stretcher.outputLatency() + (int) std::lround (stretcher.inputLatency() / speed);
            const auto out = render (stretcher, source, start, speed, 150000 + latency);

            for (std::size_t c = firstClick; (double) c < (double) start + 100000.0 * speed; c += spacing)
            {
                const double expected = (double) (c - start) * stretch + latency;
                double energy = 0.0, moment = 0.0;
                for (auto i = (std::size_t) expected - 4000; i < (std::size_t) expected + 4000; ++i)
                {
                    energy += (double) out.left[i] * out.left[i];
                    moment += (double) out.left[i] * out.left[i] * (double) i;
                }
                EXPECT_NEAR (moment / energy, expected, 40.0)
                    << setup.name << " stretch " << stretch << " click at " << c;
            }
        }
    }
}

namespace
{
/** A configuration and a drive of the stretcher for comparing two ways of computing its output. */
struct ConfiguredCase
{
    int blockLength, hopLength;
    bool spread;
    double speed;
    float semitones;
};

/** Seeds, configures and transposes `stretcher` as `c` says (at 48 kHz), primes it at source
    sample 8000 and renders `length` samples from there. */
Stereo renderConfigured (TimeStretcher& stretcher, const ConfiguredCase& c, const Stereo& source, int length)
{
    stretcher.seedRandom (7);
    stretcher.configure (c.blockLength, c.hopLength, c.spread);
    if (c.semitones != 0.0f)
        stretcher.setPitchSemitones (c.semitones, (float) (8000.0 / 48000.0));
    resetAndPrime (stretcher, source, 8000, c.speed);
    return render (stretcher, source, 8000, c.speed, length);
}
} // namespace

TEST (TimeStretcher, WidePathsGiveExactlyTheScalarOutput)
{
    // Two channels that take turns at being the louder one in each band, transposed and
    // stretched in the real-time and the offline configuration; the eight-band passes must
    // reproduce the scalar ones sample for sample.
    const double rate = 48000.0;
    Stereo source;
    source.left.resize (90000);
    source.right.resize (90000);
    std::uint32_t noise = 12345;
    for (std::size_t i = 0; i < source.size(); ++i)
    {
        noise = noise * 1664525u + 1013904223u;
        const double t = (double) i / rate;
        const float hiss = 0.02f * ((float) (noise >> 8) * 5.9604645e-8f - 0.5f);
        source.left[i] = (float) (0.3 * std::sin (twoPi * 110.0 * t) + 0.2 * std::sin (twoPi * 1234.5 * t)) + hiss;
        source.right[i] =
            (float) (0.35 * std::sin (twoPi * 220.0 * t + 1.0) + 0.1 * std::sin (twoPi * 987.0 * t)) - hiss;
    }

    // An octave down at half speed: the top of the map reads past the spectrum, and every
    // block's previous analysis is a copy of an older one.
    const ConfiguredCase cases[] = {{5760, 1440, true, 1.2, 2.0f},  {5760, 1440, true, 0.95, -3.0f},
                                    {5760, 1440, true, 1.0, 0.0f},  {5760, 1440, true, 0.5, -12.0f},
                                    {1764, 441, false, 1.25, 5.0f}, {1764, 441, false, 0.8, -7.0f},
                                    {1764, 441, false, 0.3, 4.0f}};
    for (const auto& c : cases)
    {
        auto run = [&] (bool wide)
        {
            TimeStretcher stretcher;
            stretcher.useWidePaths (wide);
            EXPECT_EQ (wide, stretcher.usesWidePaths()) << "this processor has no AVX2 to compare with";
            return renderConfigured (stretcher, c, source, 40000);
        };
        const auto scalar = run (false), wide = run (true);
        double energy = 0.0;
        for (std::size_t i = 0; i < scalar.size(); ++i)
        {
            ASSERT_EQ (scalar.left[i], wide.left[i]) << c.blockLength << " " << c.speed << " " << i;
            ASSERT_EQ (scalar.right[i], wide.right[i]) << c.blockLength << " " << c.speed << " " << i;
            energy += scalar.left[i] * scalar.left[i];
        }
        EXPECT_GT (energy, 100.0);
    }
}

TEST (TimeStretcher, ReusedAnalysesGiveExactlyTheFreshOutput)
{
    // Slowed to half speed (and near it, where the distances between analyses wobble by a
    // sample and two of them rarely make a hop), an octave up and down, in the real-time and the offline configuration,
    // across a silent gap long enough for the bypass and a new prime: copying the analysis before the last as a block's
    // previous spectra must give the output of analysing it afresh.
    const double rate = 48000.0;
    Stereo source;
    source.left.resize (120000);
    source.right.resize (120000);
    for (std::size_t i = 0; i < source.size(); ++i)
    {
        const double t = (double) i / rate;
        const bool gap = i >= 30000 && i < 50000;
        source.left[i] =
            gap ? 0.0f : (float) (0.3 * std::sin (twoPi * 110.0 * t) + 0.2 * std::sin (twoPi * 1234.5 * t));
        source.right[i] = gap ? 0.0f : (float) (0.35 * std::sin (twoPi * 220.0 * t + 1.0));
    }

    const ConfiguredCase cases[] = {{5760, 1440, true, 0.5, 12.0f},
                                    {5760, 1440, true, 0.5, -12.0f},
                                    {5760, 1440, true, 0.4997, 0.0f},
                                    {1764, 441, false, 0.5, 12.0f},
                                    {5760, 1440, false, 0.5, -12.0f}};
    for (const auto& c : cases)
    {
        auto run = [&] (bool reuse)
        {
            TimeStretcher stretcher;
            stretcher.useAnalysisReuse (reuse);
            return renderConfigured (stretcher, c, source, 200000);
        };
        const auto fresh = run (false), reused = run (true);
        double early = 0.0, late = 0.0;
        for (std::size_t i = 0; i < fresh.size(); ++i)
        {
            ASSERT_EQ (fresh.left[i], reused.left[i]) << c.blockLength << " " << c.semitones << " " << i;
            ASSERT_EQ (fresh.right[i], reused.right[i]) << c.blockLength << " " << c.semitones << " " << i;
            (i < 40000 ? early : late) += fresh.left[i] * fresh.left[i];
        }
        // Sound before the gap and after it (the second half plays source 108000 on).
        EXPECT_GT (early, 100.0);
        EXPECT_GT (late, 100.0);
    }
}
