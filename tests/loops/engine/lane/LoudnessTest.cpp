#include "loops/engine/lane/Loudness.h"

#include <gtest/gtest.h>

#include <cmath>

#if DEZE_HAVE_EBUR128
#include <ebur128.h>
#endif

namespace deze::loops
{
namespace
{
juce::AudioBuffer<float> tone (int channels, double rate, double hz, float amplitude, double seconds)
{
    const int n = (int) std::round (seconds * rate);
    juce::AudioBuffer<float> buffer (channels, n);
    for (int i = 0; i < n; ++i)
        for (int ch = 0; ch < channels; ++ch)
            buffer.setSample (ch, i, amplitude * (float) std::sin (2.0 * 3.141592653589793 * hz * i / rate));
    return buffer;
}
} // namespace

TEST (Loudness, FullScaleSineAndSilence)
{
    // A 997 Hz sine at full scale in both channels of 48 kHz: -3.01 + 3.01 dB, K-weighting
    // adds about 0.7 dB at 1 kHz and the reference offset takes 0.691 off: close to 0 LUFS.
    EXPECT_NEAR (measureLoudnessLufs (tone (2, 48000.0, 997.0, 1.0f, 5.0), 48000.0), 0.0f, 0.1f);
    // Mono counts twice, so a mono sound reads as the same sound on two channels.
    EXPECT_NEAR (measureLoudnessLufs (tone (1, 44100.0, 440.0, 0.25f, 5.0), 44100.0),
                 measureLoudnessLufs (tone (2, 44100.0, 440.0, 0.25f, 5.0), 44100.0), 1e-4f);

    juce::AudioBuffer<float> silence (2, 48000);
    silence.clear();
    EXPECT_EQ (measureLoudnessLufs (silence, 48000.0), -70.0f);
    EXPECT_EQ (measureLoudnessLufs (juce::AudioBuffer<float>(), 48000.0), -70.0f);
    // A rate below 8 kHz is measured with the 44.1 kHz filters instead of failing.
    EXPECT_TRUE (std::isfinite (measureLoudnessLufs (tone (2, 1000.0, 50.0, 0.5f, 2.0), 1000.0)));

    auto peaky = tone (2, 48000.0, 100.0, 0.3f, 1.0);
    peaky.setSample (1, 100, -0.9f);
    EXPECT_FLOAT_EQ (measurePeakLevel (peaky), 0.9f);
}

#if DEZE_HAVE_EBUR128
TEST (Loudness, SteadyTonesMatchLibebur128)
{
    // On steady tones the gates of the integrated measure let everything through, so the
    // ungated estimate must agree with the reference library.
    const struct
    {
        int channels;
        double rate, hz;
        float amplitude;
    } cases[] = {{2, 48000.0, 1000.0, 0.1f},
                 {2, 44100.0, 60.0, 0.5f},
                 {2, 48000.0, 8000.0, 0.05f},
                 {2, 96000.0, 3000.0, 0.3f},
                 {1, 44100.0, 500.0, 0.2f}};
    for (const auto& c : cases)
    {
        const auto buffer = tone (c.channels, c.rate, c.hz, c.amplitude, 10.0);
        auto* state = ebur128_init ((unsigned) c.channels, (unsigned long) c.rate, EBUR128_MODE_I);
        ASSERT_NE (state, nullptr);
        if (c.channels == 1)
            ebur128_set_channel (state, 0, EBUR128_DUAL_MONO);

        std::vector<float> interleaved ((size_t) (buffer.getNumSamples() * c.channels));
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            for (int ch = 0; ch < c.channels; ++ch)
                interleaved[(size_t) (i * c.channels + ch)] = buffer.getSample (ch, i);
        ebur128_add_frames_float (state, interleaved.data(), (size_t) buffer.getNumSamples());
        double reference = 0.0;
        ASSERT_EQ (ebur128_loudness_global (state, &reference), EBUR128_SUCCESS);
        ebur128_destroy (&state);

        EXPECT_NEAR (measureLoudnessLufs (buffer, c.rate), reference, 0.05) << c.hz << " Hz at " << c.rate;
    }
}
#endif

TEST (Loudness, NormalisationGainLimits)
{
    const struct
    {
        int mode;
        float lufs, peak, expectedDb;
    } cases[] = {
        {0, -30.0f, 0.1f, 0.0f},   // off
        {7, -30.0f, 0.1f, 0.0f},   // unknown modes are off
        {1, -20.0f, 0.1f, 6.0f},   // -14 target
        {2, -20.0f, 0.1f, 2.0f},   // -18 target
        {1, -40.0f, 0.01f, 10.0f}, // at most +10 dB
        {2, 10.0f, 0.5f, -24.0f},  // at least -24 dB
        {1, -69.0f, 0.01f, 0.0f},  // too quiet to measure: left alone
        {1, -68.9f, 0.001f, 10.0f},
    };
    for (const auto& c : cases)
        EXPECT_NEAR (20.0f * std::log10 (normalisationGainFor (c.mode, c.lufs, c.peak)), c.expectedDb, 1e-4f)
            << c.mode << " " << c.lufs;

    // The peak ceiling: +6 dB on a peak of 0.8 would clip, so the gain stops at 0.95 / 0.8.
    EXPECT_FLOAT_EQ (normalisationGainFor (1, -20.0f, 0.8f), 0.95f / 0.8f);
    // A gain below 1 is never raised by the ceiling; a huge peak cannot push it under 0.01.
    EXPECT_FLOAT_EQ (normalisationGainFor (1, -10.0f, 200.0f), 0.01f);
}
} // namespace deze::loops
