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
    //
    // Each case below stands for one of those: every tone, every stretch (0.5, 0.8, 1.25, 1.5,
    // 2) and every shift (-12, -7, -3, +4, +7, +12) comes at least once, each crowded spacing
    // below 20 Hz, and the settings named above. (Every combination, 480 renders, took
    // minutes on a loaded machine.)
    const struct
    {
        double f0, stretch;
        float shift;
    } cases[] = {
        {25.0, 0.8, -12.0f}, // partials 12.5 Hz apart, one and a half bands
        {25.0, 2.0, -7.0f},  // 16.7 Hz apart, the longest stretch
        {25.0, 1.25, 4.0f},  // the quiet fourth and fifth partials, pulses a period apart
        {25.0, 0.5, 12.0f},  // the shortest stretch, an octave up
        {27.5, 1.5, -12.0f}, // 13.75 Hz apart
        {30.0, 2.0, -3.0f},  // phase links reaching the neighbour at a stretch of 2
        {30.0, 0.8, 12.0f},  // far phase links an octave up
        {32.5, 0.5, -12.0f}, // 16.25 Hz apart at the shortest stretch
        {35.0, 1.25, -7.0f}, // 23.4 Hz apart, just above the crowded range
        {40.0, 1.5, 7.0f},   // three to five bands apart before the shift
        {55.0, 2.0, -12.0f}, // a bass an octave down at the longest stretch
        {82.0, 0.5, 12.0f},  // the highest tone at both extremes
        {82.0, 2.0, -3.0f},
    };
    for (const auto& c : cases)
    {
        const auto tone = harmonicTone (c.f0, 10, sampleRate, start + 2 * outputLength + 4096);
        // Moved down to 12.5 Hz the partials stand closer than the measurement's default
        // window resolves: it is told their spacing.
        const double spacing = c.f0 * std::pow (2.0, c.shift / 12.0);
        for (const bool live : {true, false})
        {
            const auto out = live ? renderLive (tone, c.stretch, c.shift) : renderOffline (tone, c.stretch, c.shift);
            for (int k = 1; k <= 5; ++k)
            {
                const double expected = k * spacing;
                const double measured =
                    measurePartial (out, 24000, (std::size_t) outputLength, expected, sampleRate, spacing);
                EXPECT_NEAR (cents (measured, expected), 0.0, 5.0)
                    << (live ? "live" : "offline") << " f0 " << c.f0 << " stretch " << c.stretch << " shift " << c.shift
                    << " partial " << k << ": measured " << measured << " Hz, expected " << expected << " Hz";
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
