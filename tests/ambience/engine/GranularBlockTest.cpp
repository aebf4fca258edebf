// The granular engine renders a block grain by grain, and reads each grain's stretch several
// samples at a time with SSE2 or AVX. Both must give exactly the samples of the
// sample-by-sample engine and of the scalar Catmull-Rom read: nothing a person hears may
// change with the block size or the processor.

#include <gtest/gtest.h>

#include "ambience/engine/AmbienceDsp.h"
#include "ambience/engine/GrainReads.h"
#include "ambience/engine/LayerGranularEngine.h"
#include "tests/ambience/engine/LayerEngineTestSignals.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

using namespace deze::ambience;
using namespace deze::ambience::test;

namespace
{
struct BlockCase
{
    std::string name;
    int sourceSamples = 96000;
    int channels = 2;
    double sourceRate = 44100.0;
    double hostRate = 48000.0;
    double position = 0.45, spray = 0.18, sizeMs = 180.0, density = 14.0;
    double shimmer = 0.15, reverseProb = 0.12;
    bool freeze = false;
    double trimStart = 0.05, trimEnd = 0.95, pitch = 0.0;
};

std::vector<BlockCase> blockCases()
{
    std::vector<BlockCase> cases (8);
    cases[0].name = "defaults";
    cases[1].name = "worst scene at 96 kHz"; // dense, long, every grain shimmering, half reversed
    cases[1].hostRate = 96000.0;
    cases[1].density = 40.0;
    cases[1].sizeMs = 600.0;
    cases[1].spray = 1.0;
    cases[1].shimmer = 1.0;
    cases[1].reverseProb = 0.5;
    cases[2].name = "narrow trim: grains meet the region's ends and fade";
    cases[2].trimStart = 0.4;
    cases[2].trimEnd = 0.41;
    cases[2].density = 40.0;
    cases[2].sizeMs = 300.0;
    cases[3].name = "short mono sound: reads at the sound's ends";
    cases[3].sourceSamples = 300;
    cases[3].channels = 1;
    cases[3].trimStart = 0.0;
    cases[3].trimEnd = 1.0;
    cases[3].spray = 1.0;
    cases[3].density = 40.0;
    cases[3].reverseProb = 0.5;
    cases[4].name = "frozen";
    cases[4].freeze = true;
    cases[4].density = 30.0;
    cases[5].name = "two octaves up and down";
    cases[5].pitch = 24.0;
    cases[5].shimmer = 1.0;
    cases[6].name = "three octaves down";
    cases[6].pitch = -36.0;
    cases[6].density = 40.0;
    cases[7].name = "too short to play";
    cases[7].sourceSamples = 60;
    return cases;
}

std::vector<float> renderPerSample (const BlockCase& c, const juce::AudioBuffer<float>& sound, int numSamples)
{
    auto engine = std::make_unique<LayerGranularEngine>();
    engine->reset (2);
    std::vector<float> out ((size_t) numSamples * 2);
    for (int i = 0; i < numSamples; ++i)
        engine->process (sound, c.sourceRate, c.hostRate, c.position, c.spray, c.sizeMs, c.density, c.shimmer,
                         c.reverseProb, c.freeze, c.trimStart, c.trimEnd, c.pitch, out[(size_t) i],
                         out[(size_t) (numSamples + i)]);
    return out;
}

std::vector<float> renderInBlocks (const BlockCase& c, const juce::AudioBuffer<float>& sound, int numSamples,
                                   int blockSize)
{
    auto engine = std::make_unique<LayerGranularEngine>();
    engine->reset (2);
    std::vector<float> out ((size_t) numSamples * 2);
    for (int start = 0; start < numSamples; start += blockSize)
        engine->renderBlock (sound, c.sourceRate, c.hostRate, c.position, c.spray, c.sizeMs, c.density, c.shimmer,
                             c.reverseProb, c.freeze, c.trimStart, c.trimEnd, c.pitch, out.data() + start,
                             out.data() + numSamples + start, std::min (blockSize, numSamples - start));
    return out;
}
} // namespace

TEST (GranularBlock, BlocksOfAnySizeGiveTheSamplesOfTheSampleBySampleEngine)
{
    for (const auto& c : blockCases())
    {
        SCOPED_TRACE (c.name);
        const auto sound = makeNoise (c.sourceSamples, c.channels);
        const int numSamples = (int) (1.5 * c.hostRate);
        const auto expected = renderPerSample (c, sound, numSamples);

        double energy = 0.0;
        for (const float v : expected)
            energy += (double) v * v;
        if (c.sourceSamples > 63)
        {
            EXPECT_GT (energy, 1.0e-4) << "the case must sound";
        }

        // 1000 runs past the engine's 256-sample stretch; 7 splits stretches off the grid.
        for (const int blockSize : {1000, 256, 64, 7})
        {
            SCOPED_TRACE (blockSize);
            const auto got = renderInBlocks (c, sound, numSamples, blockSize);
            ASSERT_EQ (0, std::memcmp (expected.data(), got.data(), expected.size() * sizeof (float)));
        }
    }
}

TEST (GranularBlock, VectorReadsGiveTheScalarReadsBits)
{
    const auto sound = makeNoise (4096, 1, 0.9f, 777u);
    const float* values = sound.getReadPointer (0);
    const int size = sound.getNumSamples();

    // Runs that a grain walks (forwards, backwards, slow, fast, across both ends) and
    // positions no grain produces but the read must still survive.
    std::vector<double> positions;
    for (const double step : {1.0, -1.0, 0.917, 2.37, -4.1, 0.125, 8.0})
        for (const double from : {0.0, 1.0, 2.5, 2000.3, 4093.2, 4094.9, -3.0})
            for (int i = 0; i < 37; ++i)
                positions.push_back (from + step * i);
    for (const double odd : {std::numeric_limits<double>::quiet_NaN(), -1.0e9, 1.0e9, 4094.0, 4095.0, 0.999999})
        positions.push_back (odd);

    std::vector<float> expected (positions.size());
    for (size_t i = 0; i < positions.size(); ++i)
        expected[i] = readCatmullRom (values, size, positions[i]);

    std::vector<float> got (positions.size());
    detail::readCatmullRomRunSse2 (values, size, positions.data(), got.data(), (int) positions.size());
    EXPECT_EQ (0, std::memcmp (expected.data(), got.data(), expected.size() * sizeof (float))) << "SSE2";

    // This machine must have AVX: a run without it would leave that path unchecked.
    ASSERT_TRUE (grainReadsUseAvx());
    std::fill (got.begin(), got.end(), 0.0f);
    detail::readCatmullRomRunAvx (values, size, positions.data(), got.data(), (int) positions.size());
    EXPECT_EQ (0, std::memcmp (expected.data(), got.data(), expected.size() * sizeof (float))) << "AVX";

    std::fill (got.begin(), got.end(), 1.0f);
    readCatmullRomRun (nullptr, size, positions.data(), got.data(), 5);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ (0.0f, got[(size_t) i]);
}

// The units' tanh and the antiderivative of their anti-aliased tanh take e^x from expNear
// instead of the library: it must stay within a few double ulps of std::exp, and the float
// tanh built on it must stay the correctly rounded float nearly always, never an ulp further.
TEST (FastMath, ExpNearAndFloatTanhMatchTheLibrary)
{
    double worstExp = 0.0;
    for (double x = -60.0; x <= 60.0; x += 0.000731)
    {
        const double expected = std::exp (x);
        worstExp = std::max (worstExp, std::abs (expNear (x) - expected) / expected);
    }
    EXPECT_LT (worstExp, 4.0 * std::numeric_limits<double>::epsilon());
    EXPECT_EQ (std::exp (80.0), expNear (80.0)) << "beyond 60 it is the library's";
    EXPECT_TRUE (std::isnan (expNear (std::numeric_limits<double>::quiet_NaN())));

    int differing = 0, tried = 0;
    for (float x = -11.0f; x <= 11.0f; x += 0.0000917f, ++tried)
    {
        const float expected = (float) std::tanh ((double) x);
        const float got = floatTanh (x);
        if (got != expected)
        {
            ++differing;
            ASSERT_EQ (std::nextafter (expected, got), got) << "x = " << x;
        }
    }
    EXPECT_LT (differing, tried / 100000 + 1) << differing << " of " << tried;
    EXPECT_TRUE (std::isnan (floatTanh (std::numeric_limits<float>::quiet_NaN())));
}

TEST (GranularBlock, WindowRunGivesTheScalarLookUp)
{
    const auto& table = LayerGranularEngine::windowTable();
    for (const double length : {96.0, 1000.5, 28800.0, 57600.37})
        for (const double age : {0.0, 17.0, std::max (0.0, std::floor (length) - 300.0)})
        {
            const int count = (int) std::min (256.0, std::ceil (length - age));
            std::vector<float> got ((size_t) count);
            grainWindowRun (table.data(), age, length, got.data(), count);
            for (int i = 0; i < count; ++i)
            {
                const double tablePos = (age + i) / length * 1024.0;
                const int k = (int) tablePos;
                const float a = table[(size_t) k], b = table[(size_t) std::min (k + 1, 1024)];
                ASSERT_EQ (a + (float) (tablePos - k) * (b - a), got[(size_t) i])
                    << "length " << length << " age " << age << " sample " << i;
            }
        }
}
