// Low harmonic tones stretched and transposed at once: once shifted down, their partials
// stand only a few of the stretcher's bands apart, and each must still sound at its own
// transposed frequency, live (the real-time configuration) and through an offline lane render.

#include <gtest/gtest.h>

#include "loops/engine/lane/OfflineLaneRender.h"
#include "loops/engine/stretch/TimeStretcher.h"
#include "tests/loops/engine/stretch/StretchTestSupport.h"

#include <cmath>
#include <string>
#include <vector>

using namespace deze::loops;
using namespace deze::test::stretch;

namespace
{
constexpr double sampleRate = 48000.0;
constexpr std::size_t start = 20000;
constexpr int outputLength = 96000;

std::vector<float> renderLive (const Stereo& tone, double stretch, float semitones)
{
    TimeStretcher stretcher;
    stretcher.seedRandom (5);
    stretcher.configure ((int) (0.12f * (float) sampleRate), (int) (0.03f * (float) sampleRate), true);
    stretcher.setPitchSemitones (semitones, (float) (8000.0 / sampleRate));
    resetAndPrime (stretcher, tone, start, 1.0 / stretch);
    return render (stretcher, tone, start, 1.0 / stretch, outputLength).left;
}

std::vector<float> renderOffline (const Stereo& tone, double stretch, float semitones)
{
    LaneRenderCopy copy;
    copy.audio.setSize (2, (int) tone.size());
    copy.audio.copyFrom (0, 0, tone.left.data(), copy.audio.getNumSamples());
    copy.audio.copyFrom (1, 0, tone.right.data(), copy.audio.getNumSamples());
    PlaybackGeometry g;
    g.endSample = copy.audio.getNumSamples();
    g.regionLength = g.sourceLength = (double) g.endSample;
    g.rate = 1.0 / stretch;
    g.pitch = semitones;
    juce::AudioBuffer<float> out (2, outputLength);
    out.clear();
    renderLaneCopy (copy, g, sampleRate, out, outputLength);
    return {out.getReadPointer (0), out.getReadPointer (0) + outputLength};
}
} // namespace

TEST (TimeStretcherLowTones, PartialsOfStretchedAndTransposedBassStayInTune)
{
    // 35, 40, 55 and 82 Hz tones of ten partials (a low tone's partials sum to pulses a period
    // apart, which must be transposed as a tone, not moved as transients), stretched by 0.5 .. 2 and shifted by -12 ..
    // +12 semitones (partials 26.7 to 164 Hz apart after the shift): the first three partials and the fifth each within
    // 5 cents of its target, measured from 0.5 s to 2 s of output.
    const double tones[] = {35.0, 40.0, 55.0, 82.0};
    const double stretches[] = {0.5, 0.8, 1.25, 1.5, 2.0};
    const float shifts[] = {-12.0f, -7.0f, -3.0f, 4.0f, 12.0f};
    for (const double f0 : tones)
    {
        const auto tone = harmonicTone (f0, 10, sampleRate, start + 2 * outputLength + 4096);
        for (const double stretch : stretches)
        {
            for (const float shift : shifts)
            {
                // Partials closer than about 26 Hz (40 Hz an octave down) are more than a
                // 0.12 s window can keep apart once they are moved.
                if (f0 * std::pow (2.0, shift / 12.0) < 26.0)
                    continue;
                for (const bool live : {true, false})
                {
                    const auto out = live ? renderLive (tone, stretch, shift) : renderOffline (tone, stretch, shift);
                    for (const int k : {1, 2, 3, 5})
                    {
                        const double expected = f0 * k * std::pow (2.0, shift / 12.0);
                        const double measured =
                            measurePartial (out, 24000, (std::size_t) outputLength, expected, sampleRate);
                        EXPECT_NEAR (cents (measured, expected), 0.0, 5.0)
                            << (live ? "live" : "offline") << " f0 " << f0 << " stretch " << stretch << " shift "
                            << shift << " partial " << k << ": measured " << measured << " Hz, expected " << expected
                            << " Hz";
                    }
                }
            }
        }
    }
}

TEST (TimeStretcherLowTones, EveryPartialOfA25HzToneKeepsItsOwnShift)
{
    // A 25 Hz tone's partials stand 3.2 of the stretcher's bands apart: the smoothed energy
    // that picks the peaks spread the loud first three over the fourth and fifth, which had no
    // peak of their own and were moved by the blend between their neighbours' shifts (40 to
    // 200 cents off), and its pulse train, a period apart, passed in some blocks for one
    // transient moved as a whole (up to 120 cents off; offline the output buzzed at the hop
    // rate, 33.3 Hz). Each of the first five partials now lands within 5 cents, live and
    // through the offline lane render.
    const struct
    {
        double stretch;
        float shift;
    } cases[] = {{0.5, 4.0f}, {0.8, 4.0f}, {1.25, 4.0f}, {1.5, 4.0f}, {0.5, 7.0f}, {0.8, 7.0f}};
    const auto tone = harmonicTone (25.0, 10, sampleRate, start + 2 * outputLength + 4096);
    for (const auto& c : cases)
        for (const bool live : {true, false})
        {
            const auto out = live ? renderLive (tone, c.stretch, c.shift) : renderOffline (tone, c.stretch, c.shift);
            for (int k = 1; k <= 5; ++k)
            {
                const double expected = 25.0 * k * std::pow (2.0, c.shift / 12.0);
                const double measured = measurePartial (out, 24000, (std::size_t) outputLength, expected, sampleRate);
                EXPECT_NEAR (cents (measured, expected), 0.0, 5.0)
                    << (live ? "live" : "offline") << " stretch " << c.stretch << " shift " << c.shift << " partial "
                    << k << ": measured " << measured << " Hz, expected " << expected << " Hz";
            }
        }
}
