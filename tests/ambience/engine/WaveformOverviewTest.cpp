#include "ambience/engine/WaveformOverview.h"

#include "LayerEngineTestSignals.h"

#include <gtest/gtest.h>

namespace deze::ambience
{
namespace
{
void expectAllBins (const WaveformOverview& overview)
{
    for (const auto* vector : {&overview.peaks, &overview.peaksMin, &overview.peaksMax, &overview.peaksRms})
        ASSERT_EQ (vector->size(), (size_t) WaveformOverview::numBins);
}

TEST (WaveformOverview, SineFillsBinsNormalisedWithDuration)
{
    const auto sine = test::makeSine (48000, 50.0, 48000.0, 2, 0.4f);
    WaveformOverview overview;
    EXPECT_DOUBLE_EQ (computeWaveformOverview (sine, 48000.0, overview), 1.0);
    expectAllBins (overview);
    float largest = 0.0f;
    for (int k = 0; k < WaveformOverview::numBins; ++k)
    {
        largest = std::max (largest, overview.peaks[(size_t) k]);
        EXPECT_LE (overview.peaksRms[(size_t) k], overview.peaks[(size_t) k] + 1e-6f);
        EXPECT_LE (overview.peaksMin[(size_t) k], 0.0f);
        EXPECT_GE (overview.peaksMax[(size_t) k], 0.0f);
    }
    EXPECT_FLOAT_EQ (largest, 1.0f); // scaled to the loudest bin
    // A full 50 Hz cycle spans 960 samples: a bin of 75 samples around a crest has its RMS
    // close to its peak, one around a zero crossing well below.
    EXPECT_NEAR (overview.peaksRms[3], std::sqrt (0.5f), 0.3f);
}

TEST (WaveformOverview, ShortSilentPositiveAndLowRateSounds)
{
    // Fewer than 640 samples: every bin holds one sample at floor(k N / 640), so bins repeat.
    juce::AudioBuffer<float> ramp (1, 320);
    for (int i = 0; i < 320; ++i)
        ramp.setSample (0, i, (float) (i + 1) / 320.0f);
    WaveformOverview overview;
    computeWaveformOverview (ramp, 44100.0, overview);
    for (int k = 0; k < WaveformOverview::numBins; ++k)
    {
        const float expected = (float) (k * 320 / 640 + 1) / 320.0f;
        EXPECT_NEAR (overview.peaks[(size_t) k], expected, 1e-6f) << k;
        EXPECT_EQ (overview.peaksMin[(size_t) k], 0.0f) << k; // every sample positive
    }
    EXPECT_EQ (overview.peaks[0], overview.peaks[1]);

    juce::AudioBuffer<float> silence (2, 5000);
    silence.clear();
    EXPECT_NEAR (computeWaveformOverview (silence, 48000.0, overview), 5000.0 / 48000.0, 1e-12);
    expectAllBins (overview);
    for (const auto* vector : {&overview.peaks, &overview.peaksMin, &overview.peaksMax, &overview.peaksRms})
        for (float v : *vector)
            ASSERT_EQ (v, 0.0f);

    EXPECT_EQ (computeWaveformOverview (ramp, 1000.0, overview), 0.0); // rate too low: no duration
    EXPECT_GT (overview.peaks[639], 0.0f);                             // bins computed anyway

    juce::AudioBuffer<float> empty;
    EXPECT_EQ (computeWaveformOverview (empty, 48000.0, overview), 0.0);
    expectAllBins (overview);
}

TEST (WaveformOverview, ChannelsMixIntoEachBin)
{
    // Left holds 1, right holds -0.5: peak 1, min -0.5, max 1, RMS over both channels'
    // samples counted separately: sqrt((1 + 0.25) / 2).
    juce::AudioBuffer<float> buffer (2, 6400);
    buffer.clear();
    for (int i = 0; i < 6400; ++i)
    {
        buffer.setSample (0, i, 1.0f);
        buffer.setSample (1, i, -0.5f);
    }
    WaveformOverview overview;
    computeWaveformOverview (buffer, 48000.0, overview);
    EXPECT_FLOAT_EQ (overview.peaks[100], 1.0f);
    EXPECT_FLOAT_EQ (overview.peaksMin[100], -0.5f);
    EXPECT_FLOAT_EQ (overview.peaksMax[100], 1.0f);
    EXPECT_NEAR (overview.peaksRms[100], std::sqrt (0.625f), 1e-6f);
}
} // namespace
} // namespace deze::ambience
