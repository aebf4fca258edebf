#include "sampler/engine/LayerAnalysis.h"
#include "tests/sampler/engine/PitchedSampleSignals.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace deze::sampler;
using namespace deze::sampler::test;

namespace
{
/** Two channels: `silent` frames of zeros, then a 0.5 sine at 440 Hz up to `frames`. */
juce::AudioBuffer<float> toneAfterSilence (int silent, int frames)
{
    auto tone = sineSamples (440.0, 44100.0, frames - silent);
    std::vector<float> mono ((size_t) silent, 0.0f);
    mono.insert (mono.end(), tone.begin(), tone.end());
    return stereoOf (mono);
}

int firstFrameAbove (const juce::AudioBuffer<float>& sample, float level)
{
    for (int i = 0; i < sample.getNumSamples(); ++i)
        if (std::abs (sample.getSample (0, i)) > level)
            return i;
    return -1;
}
} // namespace

TEST (LayerAnalysis, LeadingSilenceIsCutToFourFramesBeforeTheSound)
{
    struct Case
    {
        int silent;
        int frames;
        int firstLoudAfter; // where the first loud frame lies after the trim
    };
    const Case cases[] = {
        {1000, 44100, 4},    // trimmed
        {10, 44100, 11},     // 6 frames would go: too few to bother
        {2000, 44100, 2001}, // the sound starts after 45 ms: left alone
        {1000, 3000, 1001},  // within 45 ms but past the first quarter: left alone
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.silent);
        auto sample = toneAfterSilence (c.silent, c.frames);
        const int before = firstFrameAbove (sample, 0.0025f);
        trimLeadingSilence (sample, 44100.0);
        EXPECT_EQ (firstFrameAbove (sample, 0.0025f), c.firstLoudAfter);
        EXPECT_EQ (sample.getNumSamples(), c.frames - (before - c.firstLoudAfter));
        EXPECT_EQ (sample.getNumChannels(), 2);
    }
}

TEST (LayerAnalysis, LoudnessGainFollowsTheModeAndNeverPushesThePeakPast098)
{
    struct Case
    {
        int mode;
        float loudnessDb, peak, gain;
    };
    const Case cases[] = {
        {0, -24.0f, 0.5f, 1.0f},     // off
        {1, -24.0f, 0.5f, 1.96f},    // +10 dB limited by the peak
        {1, -24.0f, 0.05f, 3.1623f}, // +10 dB
        {1, -6.0f, 0.9f, 0.3981f},   // -8 dB, a cut is never limited
        {2, -24.0f, 0.05f, 1.9953f}, // towards -18: +6 dB
        {1, -40.0f, 0.01f, 3.1623f}, // +26 dB asked, +10 allowed; a tiny peak counts as 0.05
        {1, -65.0f, 0.5f, 1.0f},     // too quiet to judge
        {1, 0.0f, 1.0f, 0.1995f},    // -14 dB
    };
    for (const auto& c : cases)
        EXPECT_NEAR (computeLoudnessGain (c.mode, c.loudnessDb, c.peak), c.gain, 1.0e-3f)
            << c.mode << " " << c.loudnessDb << " " << c.peak;
}

TEST (LayerAnalysis, LoudnessAndPeakAreMeasuredOnTheWholeSample)
{
    // A full-scale sine has a mean square of 0.5: -3.01 dB, minus 0.691.
    const auto loud = stereoOf (sineSamples (440.0, 44100.0, 44100, 1.0f));
    EXPECT_NEAR (measureLoudnessDb (loud, 44100.0), -3.01f - 0.691f, 0.05f);
    EXPECT_NEAR (measurePeakLevel (loud), 1.0f, 1.0e-4f);
    // Near-silent frames do not count, so a pause does not lower the figure.
    auto paused = toneAfterSilence (22050, 44100);
    EXPECT_NEAR (measureLoudnessDb (paused, 44100.0), -6.02f - 3.01f - 0.691f, 0.05f);
    const auto quiet = stereoOf (std::vector<float> (44100, 0.0f));
    EXPECT_EQ (measureLoudnessDb (quiet, 44100.0), -40.0f);
    EXPECT_EQ (measurePeakLevel (quiet), 0.001f);
    // The rate plays no part: the same samples read the same at 8 kHz and below.
    for (const double rate : {8000.0, 8001.0, 4000.0})
        EXPECT_NEAR (measureLoudnessDb (loud, rate), -3.01f - 0.691f, 0.05f) << rate;
}

TEST (LayerAnalysis, PeaksDrawStereoAsOneWaveNormalisedToTheLoudestBin)
{
    const int frames = 6400; // 10 frames per bin
    juce::AudioBuffer<float> stereo (2, frames);
    for (int i = 0; i < frames; ++i)
    {
        stereo.setSample (0, i, i < frames / 2 ? 0.5f : 0.25f);
        stereo.setSample (1, i, i < frames / 2 ? -0.5f : 0.25f); // opposite halves cancel in the mid
    }
    SamplePeaks peaks;
    EXPECT_NEAR (computeSamplePeaks (stereo, 44100.0, peaks), frames / 44100.0, 1.0e-9);
    ASSERT_EQ (peaks.peaks.size(), 640u);
    ASSERT_EQ (peaks.peaksRms.size(), 640u);
    // First half: mid 0, louder side 0.5: drawn at +0.92 * 0.5, the loudest bin.
    EXPECT_FLOAT_EQ (peaks.peaks[0], 1.0f);
    EXPECT_FLOAT_EQ (peaks.peaksMax[0], 0.92f);
    EXPECT_FLOAT_EQ (peaks.peaksMin[0], 0.92f);
    EXPECT_FLOAT_EQ (peaks.peaksRms[0], 1.0f);
    // Second half: mid 0.25, relative to the 0.5 peak.
    EXPECT_FLOAT_EQ (peaks.peaks[639], 0.5f);
    EXPECT_FLOAT_EQ (peaks.peaksMax[639], 0.5f);
    EXPECT_FLOAT_EQ (peaks.peaksRms[639], 0.5f);

    // A short sound repeats frames across bins; an empty one gives zeros and no duration.
    const auto shortSound = stereoOf (std::vector<float>{0.1f, -0.2f, 0.4f});
    EXPECT_NEAR (computeSamplePeaks (shortSound, 44100.0, peaks), 3.0 / 44100.0, 1.0e-12);
    EXPECT_FLOAT_EQ (peaks.peaks[639], 1.0f);
    EXPECT_EQ (computeSamplePeaks (juce::AudioBuffer<float> (2, 0), 44100.0, peaks), 0.0);
    EXPECT_EQ (peaks.peaks, std::vector<float> (640, 0.0f));
    EXPECT_EQ (computeSamplePeaks (shortSound, 1000.0, peaks), 0.0);
}

TEST (LayerAnalysis, ReducedPeaksKeepTheLargestOfEachStretch)
{
    std::vector<float> peaks (640, 0.0f);
    peaks[7] = 0.3f;   // stretch 1 (frames 6..13)
    peaks[639] = 0.9f; // stretch 95
    const auto reduced = reducePeaks (peaks, 96);
    ASSERT_EQ (reduced.size(), 96u);
    EXPECT_FLOAT_EQ (reduced[1], 0.3f);
    EXPECT_FLOAT_EQ (reduced[95], 0.9f);
    EXPECT_FLOAT_EQ (reduced[0], 0.0f);
    EXPECT_TRUE (reducePeaks ({}, 96).empty());
    const auto fromFew = reducePeaks ({0.2f, 0.4f}, 96); // fewer peaks than values: repeated
    EXPECT_FLOAT_EQ (fromFew[0], 0.2f);
    EXPECT_FLOAT_EQ (fromFew[95], 0.4f);
}

TEST (LayerAnalysis, RootNoteNamesCallMiddleCC3)
{
    EXPECT_EQ (layerRootNoteName (60), "C3");
    EXPECT_EQ (layerRootNoteName (0), "C-2");
    EXPECT_EQ (layerRootNoteName (127), "G8");
    EXPECT_EQ (layerRootNoteName (69), "A3");
    EXPECT_EQ (layerRootNoteName (46), "A#1");
    EXPECT_EQ (layerRootNoteName (-5), "C-2");
}
