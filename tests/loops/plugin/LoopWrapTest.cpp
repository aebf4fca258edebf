// What a lane's loop sounds like through its wrap and at host tempos a hair from its own:
// heard on the lane's bus and compared with the ideal.

#include "tests/loops/plugin/RenderTestSupport.h"

#include <algorithm>
#include <cmath>
#include <vector>

using deze::test::RenderRig;

namespace
{
struct LoopWrap : deze::test::LaneProcessorTest
{
};

constexpr double pi = 3.141592653589793;

// `seconds` of a steady sine of whole periods, or of white noise, at 44.1 kHz, repeated
// `copies` times.
juce::AudioBuffer<float> loopMaterial (bool noise, double seconds, int copies, double toneHz = 441.0)
{
    const int n = (int) std::lround (seconds * 44100.0);
    juce::AudioBuffer<float> audio (2, n * copies);
    juce::Random random (99);
    for (int i = 0; i < n; ++i)
    {
        const float left = noise ? 0.4f * (2.0f * random.nextFloat() - 1.0f)
                                 : 0.5f * (float) std::sin (2.0 * pi * toneHz * i / 44100.0);
        const float right = noise ? 0.4f * (2.0f * random.nextFloat() - 1.0f) : left;
        for (int c = 0; c < copies; ++c)
        {
            audio.setSample (0, c * n + i, left);
            audio.setSample (1, c * n + i, right);
        }
    }
    return audio;
}

// The lane bus of lane 1 while the host plays from bar 1 at `bpm`, with `sound` (a WAV
// named for its 120 BPM tempo) loaded in lane 1.
juce::AudioBuffer<float> laneBus (const juce::AudioBuffer<float>& sound, double hostRate, double bpm, double seconds)
{
    RenderRig rig (hostRate, 512);
    auto& p = rig.processor;
    EXPECT_TRUE (p.loadLaneFromBytes (0, deze::test::wavBytes (sound, 44100.0), false, "1", "Loop 120bpm", 1.0f, true,
                                      0.0, false, nullptr, nullptr));
    rig.head.setBpm (bpm);
    rig.head.playing = true;
    return rig.capture ((int) std::ceil (seconds * hostRate / 512.0), 2, 2);
}

double rms (const std::vector<double>& x, int from, int count)
{
    double sum = 0.0;
    for (int i = from; i < from + count; ++i)
        sum += x[(size_t) i] * x[(size_t) i];
    return std::sqrt (sum / count);
}

// Least-squares fit of a sine of `hz` to channel 0 over [from, from + count); returns the
// RMS of what is left and the RMS of the fitted sine.
std::pair<double, double> sineResidual (const juce::AudioBuffer<float>& audio, double rate, double hz, int from,
                                        int count)
{
    double ss = 0, sc = 0, cc = 0, xs = 0, xc = 0;
    for (int i = from; i < from + count; ++i)
    {
        const double s = std::sin (2.0 * pi * hz * i / rate), c = std::cos (2.0 * pi * hz * i / rate);
        const double x = audio.getSample (0, i);
        ss += s * s, sc += s * c, cc += c * c, xs += x * s, xc += x * c;
    }
    const double det = ss * cc - sc * sc;
    const double a = (xs * cc - xc * sc) / det, b = (xc * ss - xs * sc) / det;
    double residual = 0.0;
    for (int i = from; i < from + count; ++i)
    {
        const double e =
            audio.getSample (0, i) - a * std::sin (2.0 * pi * hz * i / rate) - b * std::cos (2.0 * pi * hz * i / rate);
        residual += e * e;
    }
    return {std::sqrt (residual / count), std::sqrt ((a * a + b * b) / 2.0)};
}
} // namespace

// A whole-file loop whose end runs into its start (a sine of whole periods, noise) plays
// through its wrap as the same material twice over plays through its middle: the residual
// against that around the wrap is no louder than away from it, at the file's rate, resampled
// for another host rate, read between samples at a tempo a hair off, and stretched.
TEST_F (LoopWrap, LoopThatMeetsPlaysThroughItsWrapAsThroughItsMiddle)
{
    const struct
    {
        bool noise;
        double hostRate, bpm;
    } cases[] = {
        {false, 44100.0, 120.0}, {true, 44100.0, 120.0},   {false, 48000.0, 120.0},
        {true, 48000.0, 120.0},  {false, 44100.0, 120.06}, {false, 44100.0, 130.0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << (c.noise ? "noise" : "sine") << " at " << c.hostRate << " Hz, " << c.bpm
                                         << " BPM");
        const auto once = laneBus (loopMaterial (c.noise, 2.0, 1), c.hostRate, c.bpm, 3.0);
        const auto twice = laneBus (loopMaterial (c.noise, 2.0, 2), c.hostRate, c.bpm, 3.0);

        std::vector<double> residual ((size_t) once.getNumSamples());
        for (int i = 0; i < once.getNumSamples(); ++i)
            residual[(size_t) i] = (double) once.getSample (0, i) - twice.getSample (0, i);

        // The wrap is heard about 2 s in (a little later through the stretcher's delay).
        const int window = (int) (0.01 * c.hostRate);
        const int wrap = (int) (2.0 * 120.0 / c.bpm * c.hostRate);
        double wrapResidual = 0.0;
        for (int at = wrap - 2 * window; at < wrap + 0.3 * c.hostRate; at += window / 2)
            wrapResidual = std::max (wrapResidual, rms (residual, at, window));
        double awayResidual = 0.0;
        for (const double s : {0.6, 0.9, 1.2, 1.5})
            awayResidual = std::max (awayResidual, rms (residual, (int) (s * c.hostRate), window));

        EXPECT_LE (wrapResidual, std::max (awayResidual * 1.05, 1.0e-6)) << "away: " << awayResidual;
    }
}

// At a host tempo within 0.1 % of the loop's the lane is read between its samples, not at
// the nearest one: a sine loop comes out as a clean sine at the new speed, with no sample
// repeated or dropped, at the file's rate and resampled.
TEST_F (LoopWrap, TempoAHairOffReadsBetweenSamples)
{
    for (const double hostRate : {44100.0, 48000.0})
        for (const double bpm : {120.03, 120.06, 119.9})
        {
            SCOPED_TRACE (testing::Message() << hostRate << " Hz, " << bpm << " BPM");
            // 1 kHz: 2000 whole periods in the 2 s loop, which wraps inside the measured span.
            const auto bus = laneBus (loopMaterial (false, 2.0, 1, 1000.0), hostRate, bpm, 3.0);
            const auto [residual, level] =
                sineResidual (bus, hostRate, 1000.0 * bpm / 120.0, (int) (0.25 * hostRate), (int) (2.5 * hostRate));
            EXPECT_GT (level, 0.2);
            EXPECT_LT (20.0 * std::log10 (residual / level), -80.0);
        }
}
