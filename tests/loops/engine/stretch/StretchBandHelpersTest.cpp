#include <gtest/gtest.h>

#include "loops/engine/stretch/FrequencyMap.h"
#include "loops/engine/stretch/StftFramer.h"
#include "loops/engine/stretch/StretchWindow.h"

#include <cmath>
#include <random>
#include <vector>

using namespace deze::loops;

TEST (StretchWindow, OverlappingSquaresSumToOneAndPeakIsFound)
{
    struct Case
    {
        int blockLength, hopLength, peak;
    };
    // 22050 Hz real-time sizes: normalisation moves the largest value one sample up.
    const Case cases[] = {{5292, 1323, 2646}, {1764, 441, 882}, {2646, 661, 1324}, {1920, 480, 960}};
    for (const auto& c : cases)
    {
        std::vector<float> window;
        EXPECT_EQ (designStretchWindow (window, c.blockLength, c.hopLength), c.peak) << c.blockLength;
        ASSERT_EQ ((int) window.size(), c.blockLength);
        for (int r = 0; r < c.hopLength; ++r)
        {
            double sum = 0.0;
            for (int j = r; j < c.blockLength; j += c.hopLength)
                sum += (double) window[(std::size_t) j] * window[(std::size_t) j];
            ASSERT_NEAR (sum, 1.0, 1e-5) << c.blockLength << " residue " << r;
        }
        // A Kaiser bell: small at the edges, symmetric about the middle before normalisation.
        EXPECT_LT (window.front(), 0.05f * window[(std::size_t) c.peak]);
    }
}

TEST (FrequencyMap, PitchMapScalesBelowTheLimitAndShiftsAbove)
{
    EXPECT_FLOAT_EQ (mapPitch (0.01f, 2.0f, 0.1f), 0.02f);
    EXPECT_FLOAT_EQ (mapPitch (0.1f, 2.0f, 0.1f), 0.2f);
    EXPECT_FLOAT_EQ (mapPitch (0.3f, 2.0f, 0.1f), 0.4f); // 0.3 + 0.1 x (2 - 1)
    EXPECT_FLOAT_EQ (mapPitch (0.3f, 0.5f, 0.1f), 0.25f);
}

TEST (FrequencyMap, PeaksAreRunCentroidsAndTheScanSkipsPastEachRun)
{
    const int bands = 16;
    std::vector<float> energy (bands, 1.0f), smoothed (bands, 2.0f);
    // Run 3..4 (centroid 3.75) ended by band 5; single-band peaks at 6 (right after the
    // ending band), 8 and 15 (the top edge).
    energy[3] = 3.0f;
    energy[4] = 9.0f;
    energy[6] = 5.0f;
    energy[8] = 4.0f;
    energy[15] = 7.0f;
    std::vector<SpectralPeak> peaks;
    peaks.reserve (bands / 2);
    findSpectralPeaks (energy.data(), smoothed.data(), bands, 32, 2.0f, 0.25f, peaks);
    ASSERT_EQ (peaks.size(), 4u);
    EXPECT_FLOAT_EQ (peaks[0].sourceBin, 3.75f);
    EXPECT_FLOAT_EQ (peaks[0].targetBin, 2.0f * (3.75f + 0.5f) - 0.5f);
    EXPECT_FLOAT_EQ (peaks[1].sourceBin, 6.0f);
    EXPECT_FLOAT_EQ (peaks[2].sourceBin, 8.0f);
    EXPECT_FLOAT_EQ (peaks[3].sourceBin, 15.0f);
    // Above the limit (0.25 cycles per sample, band 7.5 of 32) the shift is a constant
    // limit x (ratio - 1) x length bands.
    EXPECT_FLOAT_EQ (peaks[3].targetBin, 15.0f + 0.25f * 32.0f * (2.0f - 1.0f));

    // Partials a few bands apart: a local maximum of at least a quarter of the smoothed
    // energy is a peak of its own (band 2), and a run ends at a local minimum (band 7 splits
    // 5..8), where flat stretches and the edges give none.
    std::vector<float> close (bands, 0.1f);
    close[2] = 1.0f;
    close[5] = 4.0f;
    close[6] = 3.0f;
    close[7] = 2.5f;
    close[8] = 5.0f;
    findSpectralPeaks (close.data(), smoothed.data(), bands, 32, 2.0f, 0.25f, peaks);
    ASSERT_EQ (peaks.size(), 3u);
    EXPECT_FLOAT_EQ (peaks[0].sourceBin, 2.0f);
    EXPECT_FLOAT_EQ (peaks[1].sourceBin, (5.0f * 4.0f + 6.0f * 3.0f) / 7.0f);
    EXPECT_FLOAT_EQ (peaks[2].sourceBin, 8.0f);

    // At most bands / 2 peaks fit, and the search never grows the list.
    std::vector<float> alternating (bands);
    for (int b = 0; b < bands; ++b)
        alternating[(std::size_t) b] = b % 2 == 0 ? 3.0f : 0.0f;
    const auto capacity = peaks.capacity();
    findSpectralPeaks (alternating.data(), smoothed.data(), bands, 32, 2.0f, 1.0f, peaks);
    EXPECT_EQ (peaks.size(), (std::size_t) bands / 2);
    EXPECT_EQ (peaks.capacity(), capacity);
}

TEST (FrequencyMap, SmoothingKeepsAFlatSpectrumAndSpreadsAPeak)
{
    std::vector<float> flat (64, 2.0f);
    float state = 2.0f;
    smoothEnergy (flat.data(), 64, 0.3f, state);
    for (float v : flat)
        EXPECT_NEAR (v, 2.0f, 1e-5f);

    std::vector<float> spike (64, 0.0f);
    spike[32] = 1.0f;
    state = 0.0f;
    smoothEnergy (spike.data(), 64, 0.3f, state);
    EXPECT_LT (spike[32], 1.0f);
    EXPECT_GT (spike[31], 0.0f);
    EXPECT_GT (spike[33], 0.0f);
}

TEST (FrequencyMap, FrequencyMapMovesEveryPeakToItsTarget)
{
    const int bands = 64;
    std::vector<FrequencyMapPoint> map (bands);

    buildFrequencyMap ({}, map.data(), bands);
    for (int b = 0; b < bands; ++b)
    {
        EXPECT_EQ (map[(std::size_t) b].sourceBin, (float) b);
        EXPECT_EQ (map[(std::size_t) b].gradient, 1.0f);
    }

    // Peaks at 10 -> 20 and 20 -> 40: a shift of -10 below, -20 above, blended between.
    const std::vector<SpectralPeak> peaks{{10.0f, 20.0f}, {20.0f, 40.0f}};
    buildFrequencyMap (peaks, map.data(), bands);
    EXPECT_FLOAT_EQ (map[0].sourceBin, -10.0f);
    EXPECT_FLOAT_EQ (map[19].sourceBin, 9.0f);
    EXPECT_FLOAT_EQ (map[20].sourceBin, 10.0f);
    EXPECT_FLOAT_EQ (map[30].sourceBin, 15.0f); // halfway: the blend is symmetric
    EXPECT_FLOAT_EQ (map[30].gradient, 0.25f);  // 1 + 6 x 0.25 x (-10) / 20
    EXPECT_FLOAT_EQ (map[40].sourceBin, 20.0f);
    EXPECT_FLOAT_EQ (map[63].sourceBin, 43.0f);
    for (int b = 21; b < bands; ++b)
        EXPECT_GT (map[(std::size_t) b].sourceBin, map[(std::size_t) b - 1].sourceBin) << b;

    // Holding three bands: each peak's lobe keeps its own shift, the blend is steeper.
    buildFrequencyMap (peaks, map.data(), bands, 3.0f);
    for (int b : {20, 21, 22, 23})
    {
        EXPECT_FLOAT_EQ (map[(std::size_t) b].sourceBin, (float) b - 10.0f) << b;
        EXPECT_FLOAT_EQ (map[(std::size_t) b].gradient, 1.0f) << b;
    }
    for (int b : {37, 38, 39})
    {
        EXPECT_FLOAT_EQ (map[(std::size_t) b].sourceBin, (float) b - 20.0f) << b;
        EXPECT_FLOAT_EQ (map[(std::size_t) b].gradient, 1.0f) << b;
    }
    EXPECT_FLOAT_EQ (map[30].sourceBin, 15.0f);
    EXPECT_FLOAT_EQ (map[30].gradient, 1.0f - 15.0f / 14.0f);
    // Close peaks hold at most a third of their distance.
    buildFrequencyMap ({{10.0f, 20.0f}, {13.0f, 26.0f}}, map.data(), bands, 3.0f);
    EXPECT_FLOAT_EQ (map[22].sourceBin, 12.0f);
    EXPECT_FLOAT_EQ (map[23].sourceBin, 11.5f); // halfway of the middle third

    // Targets far beyond the bands clip without touching memory outside the map.
    buildFrequencyMap ({{5.0f, 1e9f}}, map.data(), bands);
    EXPECT_FLOAT_EQ (map[63].sourceBin, 63.0f + 5.0f - 1e9f);
}

TEST (StftFramer, AnalysisThenSynthesisReconstructsTheInput)
{
    // Each hop: write a hop of input, analyse it, synthesise the unchanged spectrum and read
    // a hop of output. Once the pre-filled start has passed, the output is the input
    // delayed by the window length.
    for (auto [block, hop] : {std::pair{1764, 441}, std::pair{5292, 1323}})
    {
        StftFramer framer;
        framer.configure (block, hop, 4 * (int) fastSize ((std::size_t) ((block + 1) / 2 + 1) / 2));
        framer.reset (0.1f);

        std::mt19937 generator (3);
        std::normal_distribution<float> gauss;
        const int hops = 24;
        std::vector<float> input ((std::size_t) (hops * hop)), output[2];
        for (auto& v : input)
            v = gauss (generator);
        output[0].resize (input.size());
        output[1].resize (input.size());

        std::vector<float> negated (input.size());
        for (std::size_t i = 0; i < input.size(); ++i)
            negated[i] = -input[i];

        for (int h = 0; h < hops; ++h)
        {
            framer.writeInput (0, hop, input.data() + h * hop);
            framer.writeInput (1, hop, negated.data() + h * hop);
            framer.advanceInput (hop);
            for (int c = 0; c < 2; ++c)
                framer.analyse (c, 0, framer.input);
            for (int c = 0; c < 2; ++c)
                framer.synthesise (c);
            for (int i = 0; i < hop; ++i)
            {
                output[0][(std::size_t) (h * hop + i)] = framer.readOutput (framer.output, 0);
                output[1][(std::size_t) (h * hop + i)] = framer.readOutput (framer.output, 1);
                framer.advanceOutput (framer.output, 1);
            }
        }

        const int delay = block - hop;
        for (std::size_t i = (std::size_t) (2 * block); i < input.size(); ++i)
        {
            ASSERT_NEAR (output[0][i], input[i - (std::size_t) delay], 1e-3f) << block << " sample " << i;
            ASSERT_NEAR (output[1][i], -input[i - (std::size_t) delay], 1e-3f) << block << " sample " << i;
        }
    }
}
