/*
 * Checks how a reverb response is made ready for convolution: synthesised or read from a file,
 * resampled, levelled, split into a head and spectra, and shared through a cache. The first tests
 * call the steps one at a time and compare them with lengths and gains worked out by hand. The
 * next ones run the whole preparation on small files, where clamping, normalising and cutting work
 * together. The last ones cover the cache, including two threads that build the same key at once.
 * Partition counts follow from a 256-sample head and 256 samples for each partition after it.
 */
#include "suite/dsp/ImpulseResponses.h"
#include "suite/dsp/ConvolutionFft.h"
#include "suite/dsp/ImpulseResponseFiles.h"
#include "tests/suite/dsp/WavFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

namespace deze
{
namespace
{
using test::TempFolder;
using test::WavSpec;

double energyOf (const std::vector<float>& a, const std::vector<float>& b)
{
    // The sum is kept in double because a response has up to 84360 samples per channel, and a
    // float total would lose the small squares of the tail.
    double e = 0.0;
    for (float v : a)
        e += (double) v * v;
    for (float v : b)
        e += (double) v * v;
    return e;
}

TEST (SynthesisedImpulseResponse, LengthsAndLevel)
{
    struct Case
    {
        int variant;
        double rate;
        size_t length;
    };
    // The lengths are fixed times multiplied by the rate: 0.9025 s, 1.4725 s and 1.7575 s for
    // variants 0, 1 and 2. At 44.1 kHz variant 0 gives 39800.25, rounded to 39800. At 4 kHz it
    // would give 3610, which is raised to the minimum of 4096.
    const Case cases[] = {{0, 48000.0, 43320}, {1, 48000.0, 70680}, {2, 48000.0, 84360},
                          {2, 16000.0, 28120}, {0, 44100.0, 39800}, {0, 4000.0, 4096}};
    for (const auto& c : cases)
    {
        std::vector<float> left, right;
        synthesiseImpulseResponse (c.variant, c.rate, left, right);
        EXPECT_EQ (left.size(), c.length) << c.variant << " @ " << c.rate;
        EXPECT_EQ (right.size(), c.length);
        // The level is the root of the mean energy of the two channels, so left and right may
        // differ a little while their average stays fixed.
        EXPECT_NEAR (std::sqrt (0.5 * energyOf (left, right)), 0.85, 1.0e-4);
        EXPECT_NE (left, right); // independent noise per channel
        // Fades in from near zero and decays by about 60 dB over the variant's time.
        EXPECT_LT (std::fabs (left[0]), 0.05f);
    }

    std::vector<float> a1, a2, b1, b2;
    synthesiseImpulseResponse (1, 48000.0, a1, a2);
    synthesiseImpulseResponse (1, 48000.0, b1, b2);
    EXPECT_EQ (a1, b1); // fixed seed
    EXPECT_EQ (a2, b2);
}

TEST (ImpulseResponseResampling, LengthRulesAndGain)
{
    struct Case
    {
        size_t frames;
        double from, to;
        size_t expected;
    };
    // 300 / 1.0884 = 275.6 rounds to 276, and 100 / 2 = 50 is raised to the minimum of 256.
    const Case cases[] = {
        {48000, 48000.0, 44100.0, 44100},  // round(frames / 1.0884)
        {480000, 48000.0, 44100.0, 94815}, // 10 s: limited to 2.15 s first
        {300, 48000.0, 44100.0, 276},
        {100, 96000.0, 48000.0, 256}, // never shorter than 256
    };
    for (const auto& c : cases)
    {
        std::vector<float> left (c.frames, 1.0f), right (c.frames, -0.5f);
        resampleImpulseResponse (left, right, c.from, c.to);
        ASSERT_EQ (left.size(), c.expected) << c.frames << " " << c.from;
        ASSERT_EQ (right.size(), c.expected);
        // Constant input: 1 / sqrt(ratio) inside the input's span.
        const float gain = (float) (1.0 / std::sqrt (c.from / c.to));
        // Index 10 lies inside the input in each case. With 100 frames and a ratio of 2 it reads
        // position 20, where the gain is 1 / sqrt(2) = 0.7071.
        EXPECT_NEAR (left[10], gain, 1.0e-5f);
        EXPECT_NEAR (right[10], -0.5f * gain, 1.0e-5f);
        for (size_t i = 0; i < left.size(); ++i)
            ASSERT_TRUE (std::fabs (left[i]) <= gain + 1.0e-5f) << i; // nothing extrapolated past the end
    }
    // Past the end of a short input the output is silent.
    std::vector<float> left (100, 1.0f), right (100, 1.0f);
    // 256 outputs at a ratio of 2 reach input position 510, but the input ends at 100. Output 200
    // asks for position 400 and must be zero.
    resampleImpulseResponse (left, right, 96000.0, 48000.0);
    EXPECT_EQ (left[200], 0.0f);
    EXPECT_EQ (left[255], 0.0f);
}

TEST (ImpulseResponsePartitions, CountsAndSpectra)
{
    struct Case
    {
        size_t samples;
        int partitions;
    };
    // The count is the samples after the first 256 divided by 256, rounded up: 257 samples need 1
    // partition and 513 need 2. The last case would need far more and is cut at 840.
    const Case cases[] = {{256, 0}, {100, 0}, {257, 1}, {300, 1}, {512, 1}, {513, 2}, {480000, 840}};
    for (const auto& c : cases)
    {
        std::vector<float> left (c.samples), right (c.samples);
        for (size_t i = 0; i < c.samples; ++i)
        {
            // The channels carry different signals, so swapped left and right data would show.
            left[i] = (float) std::sin (0.01 * (double) i);
            right[i] = (float) (i % 7) * 0.1f;
        }
        PreparedIr ir;
        buildPartitions (ir, left, right);
        EXPECT_EQ (ir.partitionCount, c.partitions) << c.samples;
        EXPECT_EQ (ir.spectrumImRight.size(), (size_t) c.partitions * 257);
        EXPECT_EQ (ir.headLeft[255], left[0]); // time-reversed head
        // Sample i sits at index 255 - i. Sample 99 is the last one the shortest case, with 100
        // samples, still has.
        EXPECT_EQ (ir.headRight[255 - 99], right[99]);
        // The head's short partitions: samples 64..255 in 64-sample parts, back to samples.
        EXPECT_EQ (ir.shortPartitionCount, std::min (3, ((int) c.samples - 1) / 64)) << c.samples;
        // With 100 samples 99 / 64 leaves just one short partition in use, yet the loop checks all
        // the slots, so the unused ones must hold zeros.
        for (int s = 0; s < kIrShortPartitions; ++s)
        {
            float a[128], b[128];
            const size_t o = (size_t) s * kIrShortHalfSpectrum;
            // One call turns two half spectra back into two real blocks of 2^7 = 128 samples.
            convolutionfft::inversePair (7, ir.shortReLeft + o, ir.shortImLeft + o, ir.shortReRight + o,
                                         ir.shortImRight + o, a, b);
            for (int i = 0; i < 128; ++i)
            {
                // Part s starts at sample 64 + 64 * s, so part 2 ends at sample 255, the last of
                // the head. Outputs 64 to 127 are the zero padding.
                const size_t source = 64 + 64 * (size_t) s + (size_t) i;
                ASSERT_NEAR (b[i], i < 64 && source < c.samples ? right[source] : 0.0f, 1.0e-5f) << c.samples;
            }
        }
        if (c.partitions == 0)
            continue;
        // The last partition transforms back to its samples, zero-padded.
        const int p = c.partitions - 1;
        float a[512], b[512];
        // A real block of 512 samples has 512 / 2 + 1 = 257 bins, so partition p starts at p *
        // 257.
        const size_t o = (size_t) p * 257;
        convolutionfft::inversePair (9, ir.spectrumReLeft.data() + o, ir.spectrumImLeft.data() + o,
                                     ir.spectrumReRight.data() + o, ir.spectrumImRight.data() + o, a, b);
        for (int i = 0; i < 512; ++i)
        {
            const size_t source = 256 + 256 * (size_t) p + (size_t) i;
            // 215296 = 256 + 840 * 256 is the longest response that is kept. With 300 samples just
            // the first 44 outputs hold data and the rest are zero.
            const float expectedLeft = i < 256 && source < std::min (c.samples, (size_t) 215296) ? left[source] : 0.0f;
            ASSERT_NEAR (a[i], expectedLeft, 1.0e-5f) << c.samples << " " << i;
        }
    }
}

// A 300-frame file with a single impulse at frame 5, at 48 kHz.
void writeImpulseFile (const std::filesystem::path& folder, int variant)
{
    WavSpec spec;
    spec.frames = 300;
    spec.bitsPerSample = 24;
    spec.value = [] (int channel, int frame) { return frame == 5 ? (channel == 0 ? 0.5 : 0.25) : 0.0; };
    test::writeWav (folder / kImpulseResponseFileNames[variant], spec);
}

TEST (PrepareImpulseResponse, ResamplesOnlyWhenRatesDifferByOneHertz)
{
    TempFolder folder ("ir_prepare");
    writeImpulseFile (folder.path, 1);
    // Normalised: both channels scaled so that sqrt(E / 2) = 0.78 * 0.85.
    const double scale = 0.78 * 0.85 / std::sqrt (0.5 * (0.25 + 0.0625));

    // The file's energy gives sqrt(0.5 * 0.3125) = 0.3953, so the scale is 0.663 / 0.3953 = 1.677
    // and the impulse reads about 0.839 left and 0.419 right. The two odd rates are 0.5 Hz and 0.8
    // Hz away from the file's.
    for (const double rate : {48000.0, 48000.5, 47999.2})
    {
        const auto ir = prepareImpulseResponseFrom (1, rate, folder.path);
        EXPECT_EQ (ir->variant, 1);
        EXPECT_EQ (ir->partitionCount, 1) << rate;
        EXPECT_NEAR (ir->headLeft[255 - 5], 0.5 * scale, 1.0e-5) << rate;
        EXPECT_NEAR (ir->headRight[255 - 5], 0.25 * scale, 1.0e-5) << rate;
        EXPECT_EQ (ir->headLeft[255 - 4], 0.0f) << rate; // not interpolated
    }
    // 1 Hz away: resampled, so the impulse spreads over its neighbours.
    const auto resampled = prepareImpulseResponseFrom (1, 47000.0, folder.path);
    // Output 4 reads input position 4 * 48000 / 47000 = 4.085, between frames 4 and 5, so it picks
    // up part of the impulse.
    EXPECT_NE (resampled->headLeft[255 - 4], 0.0f);
    EXPECT_EQ (resampled->sampleRate, 47000.0);

    // Rates are clamped; variants too.
    EXPECT_EQ (prepareImpulseResponseFrom (7, 500000.0, {})->sampleRate, 192000.0);
    EXPECT_EQ (prepareImpulseResponseFrom (7, 500000.0, {})->variant, 2);
}

TEST (PrepareImpulseResponse, SilentFileIsUsedUnchanged)
{
    TempFolder folder ("ir_silent");
    WavSpec spec;
    spec.frames = 2000;
    spec.value = [] (int, int) { return 0.0; };
    test::writeWav (folder.path / kImpulseResponseFileNames[0], spec);
    const auto ir = prepareImpulseResponseFrom (0, 48000.0, folder.path);
    // 2000 samples give 7 partitions, so the file was used and not replaced by the synthesis. Its
    // energy is zero, so there is no level to scale from and the samples must stay zero.
    EXPECT_EQ (ir->partitionCount, 7);
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ (ir->headLeft[i], 0.0f);
    for (float v : ir->spectrumReLeft)
        ASSERT_EQ (v, 0.0f);
}

TEST (PrepareImpulseResponse, LongFilesAreCut)
{
    TempFolder folder ("ir_long");
    WavSpec spec;
    spec.frames = 480000; // 10 s at 48 kHz
    spec.channels = 1;
    spec.value = [] (int, int frame) { return 0.3 * std::sin (0.001 * frame); };
    test::writeWav (folder.path / kImpulseResponseFileNames[2], spec);
    // At the file's own rate only the limit of 840 partitions applies. The resampled response
    // below is shorter, with 94814 / 256 = 370 partitions.
    EXPECT_EQ (prepareImpulseResponseFrom (2, 48000.0, folder.path)->partitionCount, 840);
    // Resampled to 44.1 kHz it is first limited to 2.15 s (94815 samples).
    EXPECT_EQ (prepareImpulseResponseFrom (2, 44100.0, folder.path)->partitionCount, (94815 - 256 + 255) / 256);
}

TEST (PreparedIrCache, SharesOneResponsePerKey)
{
    const auto a = getPreparedIr (0, 48000.0);
    ASSERT_NE (a, nullptr);
    EXPECT_EQ (a, getPreparedIr (0, 48000.0));
    EXPECT_EQ (a, getPreparedIr (0, 48000.3)); // keyed by the rounded rate
    // Variant -3 is clamped to 0 and 47999.6 rounds to 48000, so this is the same key again.
    EXPECT_EQ (a, getPreparedIr (-3, 47999.6));
    EXPECT_NE (a, getPreparedIr (1, 48000.0));
    // The rate is raised to 16000 before the key is made, so both calls share one entry.
    EXPECT_EQ (getPreparedIr (2, 15000.0), getPreparedIr (2, 16000.0));
    EXPECT_EQ (getPreparedIr (2, 15000.0)->sampleRate, 16000.0);
    // The variant fills the upper 32 bits and the rate the lower ones, so different pairs cannot
    // collide.
    EXPECT_EQ (PreparedIrCache::keyFor (2, 48000), (2ull << 32) | 48000ull);
}

TEST (PreparedIrCache, ConcurrentBuildersOfOneKeyEndWithOneEntry)
{
    PreparedIrCache cache;
    std::atomic<int> builds{0};
    auto builder = [&builds] (int variant, double rate)
    {
        // Hold every builder until both threads are inside, so both really build.
        ++builds;
        // The deadline keeps the test from hanging if the cache lets just one builder run at a
        // time; the build count below then fails instead.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (5);
        while (builds.load() < 2 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        auto ir = std::make_shared<PreparedIr>();
        ir->variant = variant;
        ir->sampleRate = rate;
        return ir;
    };
    std::shared_ptr<const PreparedIr> first, second;
    // Each thread writes its own pointer, and both are read only after the joins, so they need no
    // lock.
    std::thread t1 ([&] { first = cache.get (1, 44100, builder); });
    std::thread t2 ([&] { second = cache.get (1, 44100, builder); });
    t1.join();
    t2.join();
    EXPECT_EQ (builds.load(), 2);
    // Both threads built a response, but only one is stored, and both callers receive that one.
    EXPECT_EQ (first, second);
    EXPECT_EQ (cache.size(), 1u);
    EXPECT_EQ (cache.get (1, 44100, builder), first); // later requests are lookups
    EXPECT_EQ (builds.load(), 2);

    // The same through the process-wide cache with the real preparation.
    std::shared_ptr<const PreparedIr> x, y;
    // Here nothing forces both threads to build, so the test checks only that they end with the
    // same response.
    std::thread t3 ([&] { x = getPreparedIr (2, 22050.0); });
    std::thread t4 ([&] { y = getPreparedIr (2, 22050.0); });
    t3.join();
    t4.join();
    EXPECT_EQ (x, y);
    EXPECT_EQ (x->sampleRate, 22050.0);
}
} // namespace
} // namespace deze
