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
    // 25 to 82 Hz tones of ten partials (a low tone's partials sum to pulses a period apart,
    // which must be transposed as a tone, not moved as transients), stretched by 0.5 .. 2 and
    // shifted by -12 .. +12 semitones: each of the first five partials within 5 cents of its
    // target, measured from 0.5 s to 2 s of output, live and through the offline lane render.
    // The partials of a tone below 40 Hz stand only three to five of the stretcher's bands
    // apart. Before, the quieter of them got no peak of their own (a 25 Hz tone's fourth and
    // fifth, 40 to 200 cents off), some blocks of a 25 Hz tone passed for one transient (up to
    // 120 cents; offline the output buzzed at the hop rate), and the longer the stretch, the
    // further the phase links read into the neighbouring partial (30 Hz down 3 semitones, 9
    // cents off at a stretch of 2), and the far phase links joined neighbouring partials (30
    // Hz an octave up, 7 cents off). Moved below about 20 Hz, the partials stand only one and
    // a half to two and a half bands apart, where every band holds two of them: with one phase
    // per band they came out 7 to 210 cents off.
    const double tones[] = {25.0, 27.5, 30.0, 32.5, 35.0, 40.0, 55.0, 82.0};
    const double stretches[] = {0.5, 0.8, 1.25, 1.5, 2.0};
    const float shifts[] = {-12.0f, -7.0f, -3.0f, 4.0f, 7.0f, 12.0f};
    for (const double f0 : tones)
    {
        const auto tone = harmonicTone (f0, 10, sampleRate, start + 2 * outputLength + 4096);
        for (const double stretch : stretches)
        {
            for (const float shift : shifts)
            {
                // Moved down to 12.5 Hz the partials stand closer than the measurement's
                // default window resolves: it is told their spacing.
                const double spacing = f0 * std::pow (2.0, shift / 12.0);
                for (const bool live : {true, false})
                {
                    const auto out = live ? renderLive (tone, stretch, shift) : renderOffline (tone, stretch, shift);
                    for (int k = 1; k <= 5; ++k)
                    {
                        const double expected = f0 * k * std::pow (2.0, shift / 12.0);
                        const double measured =
                            measurePartial (out, 24000, (std::size_t) outputLength, expected, sampleRate, spacing);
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

TEST (TimeStretcherLowTones, CrowdedPartialsKeepPitchAndLevelInChannelsOfOppositePhase)
{
    // A 25 Hz tone an octave down, its partials crowded one and a half bands apart, with the
    // right channel the left's negative (where the channels' sum cancels): both channels'
    // partials stay in tune and at the level of the same tone played at 12.5 Hz.
    auto tone = harmonicTone (25.0, 10, sampleRate, start + 2 * outputLength + 4096);
    for (std::size_t i = 0; i < tone.size(); ++i)
        tone.right[i] = -tone.left[i];
    const auto reference = harmonicTone (12.5, 10, sampleRate, (std::size_t) outputLength);
    TimeStretcher stretcher;
    stretcher.seedRandom (5);
    stretcher.configure ((int) (0.12f * (float) sampleRate), (int) (0.03f * (float) sampleRate), true);
    stretcher.setPitchSemitones (-12.0f, (float) (8000.0 / sampleRate));
    resetAndPrime (stretcher, tone, start, 0.8);
    const auto out = render (stretcher, tone, start, 0.8, outputLength);
    for (const auto* channel : {&out.left, &out.right})
        for (int k = 1; k <= 5; ++k)
        {
            const char* name = channel == &out.left ? "left" : "right";
            const double expected = 12.5 * k;
            const double measured =
                measurePartial (*channel, 24000, (std::size_t) outputLength, expected, sampleRate, 12.5);
            EXPECT_NEAR (cents (measured, expected), 0.0, 5.0)
                << name << " partial " << k << ": measured " << measured << " Hz";
            const double level = std::abs (windowedDft (*channel, 24000, 65536, expected, sampleRate)) /
                                 std::abs (windowedDft (reference.left, 24000, 65536, expected, sampleRate));
            EXPECT_NEAR (20.0 * std::log10 (level), 0.0, 1.0) << name << " partial " << k;
        }
}
