/*
 * Pins down the pitches and levels behind the resonator bands: the frequencies given by scale
 * mode, root and transpose, the level sets and Q of the chord and curve presets, the formant
 * filter bands, and the analysis that turns a sound into band levels. The tuning links the first
 * and last of these, as the analysis tests play a tone at a tuned frequency and expect that band
 * back as the peak. Results go into storage owned by the caller, so several tests fill it
 * beforehand to see whether a call wrote to it or left it alone.
 */
#include "ambience/engine/ResonatorTuning.h"
#include "ambience/engine/ZevirLayer.h"
#include "tests/ambience/engine/FxTestSignals.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>

namespace deze::ambience
{
namespace
{
using Frequencies = std::array<float, kResonatorCount>;

// Returns a whole table by value, so tables for different settings can be compared. The array must
// have kResonatorCount entries, as the function gets only a pointer.
Frequencies tuning (int mode, int root, double transpose, double sampleRate = 48000.0)
{
    Frequencies f{};
    resonatorFrequencies (mode, root, transpose, sampleRate, f.data());
    return f;
}

// Fractional note number with 440 Hz at 69, so 220 Hz gives 57. The frequency must be above zero
// for the logarithm.
double midiNote (double hz)
{
    return 12.0 * std::log2 (hz / 440.0) + 69.0;
}

TEST (ResonatorTuning, HarmonicSeriesFromRootWithBaseLimitedTo440Hz)
{
    // Root 9 is A counted from C, with its base at 55 Hz; band 5 is then 6 * 55 = 330 Hz.
    const auto a = tuning (7, 9, 0.0);
    for (int i = 0; i < kResonatorCount; ++i)
        EXPECT_NEAR (a[(size_t) i], 55.0 * (i + 1), 1e-3) << i;

    // B three octaves up would be 494 Hz: the base stops at 440 Hz.
    for (int root : {9, 11})
    {
        // Root 9 reaches 55 * 8 = 440 Hz exactly, while root 11 is cut back to it. The harmonics
        // are multiples of the limited base, so both roots give the same series.
        const auto high = tuning (7, root, 36.0);
        EXPECT_NEAR (high[0], 440.0, 1e-3);
        EXPECT_NEAR (high[23], 24 * 440.0, 1e-2);
    }
}

TEST (ResonatorTuning, RootAndFifthSnapsEveryGridPointToNearestCOrG)
{
    // With these transposes the snapped notes stay inside the frequency limits, which would
    // otherwise pull them off pitch. At +5 the top grid note 134 snaps to C 132, 16744 Hz, just
    // under the 16800 Hz ceiling; at -7.5 the lowest, 25.5, snaps to C 24, about 32.7 Hz.
    for (double transpose : {0.0, 5.0, -7.5})
    {
        const auto f = tuning (5, 0, transpose);
        for (int i = 0; i < kResonatorCount; ++i)
        {
            // The grid is worked out here independently: eight octaves from 55 Hz in 23 equal
            // steps, with the transpose added before snapping.
            const double gridNote = midiNote (55.0 * std::pow (2.0, 8.0 * i / 23.0)) + transpose;
            const double chosen = midiNote (f[(size_t) i]);
            const long rounded = std::lround (chosen);
            ASSERT_NEAR (chosen, (double) rounded, 1e-3) << i;
            // The remainder keeps the sign of the note in C++, so 12 is added to bring a negative
            // one into 0..11: -5 becomes 7.
            const int pitchClass = (int) (((rounded % 12) + 12) % 12);
            EXPECT_TRUE (pitchClass == 0 || pitchClass == 7) << i << " pitch class " << pitchClass;

            // No C or G lies closer; on a tie the lower note was taken.
            for (long j = std::lround (gridNote) - 8; j <= std::lround (gridNote) + 8; ++j)
            {
                // C and G lie 5 or 7 semitones apart, so the nearest is at most 3.5 away and a
                // search of 8 to either side cannot miss it.
                const int pc = (int) (((j % 12) + 12) % 12);
                if (pc != 0 && pc != 7)
                    continue;
                const double other = std::abs ((double) j - gridNote), mine = std::abs ((double) rounded - gridNote);
                EXPECT_TRUE (other > mine - 1e-9 || (std::abs (other - mine) < 1e-9 && rounded < j)) << i;
            }
        }
    }
}

TEST (ResonatorTuning, EveryFrequencyStaysWithin28HzAndTheCeiling)
{
    // The ranges include odd arguments such as mode -1 and root -3, because the limits must hold
    // whatever is passed in.
    for (double rate : {8000.0, 22050.0, 44100.0, 96000.0})
        for (int mode = -1; mode <= 8; ++mode)
            for (int root : {-3, 0, 5, 11, 14})
                for (double transpose : {-60.0, -36.0, 0.0, 36.0, 60.0})
                {
                    // The ceiling keeps bands below half the sample rate: 3720 Hz at a rate of
                    // 8000. From 44100 up the fixed 16800 Hz is the lower of the two.
                    const double ceiling = std::min (0.465 * rate, 16800.0);
                    const auto f = tuning (mode, root, transpose, rate);
                    for (float hz : f)
                    {
                        ASSERT_GE (hz, 28.0f - 1e-3f) << mode << " " << rate;
                        ASSERT_LE (hz, ceiling + 1e-2) << mode << " " << rate;
                    }
                }

    // The untuned grid runs 55 Hz .. 14080 Hz; an octave up doubles it below the ceiling.
    const auto grid = tuning (0, 0, 0.0);
    EXPECT_NEAR (grid[0], 55.0, 1e-3);
    EXPECT_NEAR (grid[23], 14080.0, 0.05);
    EXPECT_NEAR (tuning (0, 0, 12.0)[10], 2.0 * grid[10], 0.01);
}

TEST (ResonatorTuning, ChordPresetsImplyQAndScaleMode)
{
    const std::array<FilterBand, 4> bands{};
    struct Case
    {
        int preset;
        float q;
        int mode;
    };
    for (const auto& c : {Case{1, 5.8f, 2}, Case{2, 5.8f, 5}, Case{3, 5.8f, 0}, Case{4, 5.8f, 0}, Case{5, 5.8f, 0}})
    {
        std::array<float, kResonatorCount> levels{};
        // Neither start value is an expected result, so an output that was not written fails the
        // checks.
        float q = 0.0f;
        int mode = -1;
        chordPresetLevels (20.0f, 20000.0f, c.preset, bands.data(), levels.data(), q, mode);
        EXPECT_FLOAT_EQ (q, c.q) << c.preset;
        EXPECT_EQ (mode, c.mode) << c.preset;
    }

    // Chord 1 (220 Hz minor with a ninth) lifts the grid points near 220 Hz above the flat level.
    std::array<float, kResonatorCount> levels{};
    float q = 0.0f;
    int mode = 0;
    chordPresetLevels (20.0f, 20000.0f, 1, bands.data(), levels.data(), q, mode);
    EXPECT_GT (levels[8], 0.8f); // grid point 8 is 224 Hz
    // The top grid point is far above the chord and stays at the flat level.
    EXPECT_NEAR (levels[23], 0.75f, 0.01f);
}

TEST (ResonatorTuning, ChordLevelsWithoutBandsAreFlatAndCornersCut)
{
    std::array<FilterBand, 4> bands{};
    for (auto& b : bands)
        b.enabled = false;
    std::array<float, kResonatorCount> levels{};
    float q = 0.0f;
    int mode = -1;
    chordPresetLevels (20.0f, 20000.0f, 0, bands.data(), levels.data(), q, mode);
    // 0.75 is the flat level, the one that the resonator weighs as unity gain.
    for (float level : levels)
        EXPECT_FLOAT_EQ (level, 0.75f);
    EXPECT_FLOAT_EQ (q, 2.2f);
    EXPECT_EQ (mode, 0);

    // A 2 kHz high-pass silences the low grid points and leaves the top ones flat; an enabled
    // band with q 20 asks for Q 11.
    bands[0] = FilterBand{1000.0f, 6.0f, 20.0f, true};
    chordPresetLevels (2000.0f, 20000.0f, 0, bands.data(), levels.data(), q, mode);
    EXPECT_EQ (levels[0], 0.0f);
    EXPECT_NEAR (levels[23], 0.75f, 1e-3f);
    EXPECT_FLOAT_EQ (q, 11.0f);
}

TEST (ResonatorTuning, CurvePresetsFillTheirTablesAndOthersChangeNothing)
{
    std::array<float, kResonatorCount> levels{};
    curvePresetLevels (1, levels.data());
    for (float level : levels)
        EXPECT_FLOAT_EQ (level, 0.75f);

    // The shapes are checked at their edges and peaks, where a table shifted by one band would
    // show: here band 13 is silent beside 0.14 at band 14.
    curvePresetLevels (3, levels.data());
    EXPECT_FLOAT_EQ (levels[13], 0.0f);
    EXPECT_FLOAT_EQ (levels[14], 0.14f);
    EXPECT_FLOAT_EQ (levels[17], 0.94f);
    EXPECT_FLOAT_EQ (levels[21], 0.28f);
    EXPECT_FLOAT_EQ (levels[22], 0.0f);

    curvePresetLevels (4, levels.data());
    EXPECT_FLOAT_EQ (levels[11], 0.92f);
    EXPECT_FLOAT_EQ (levels[12], 0.0f);

    curvePresetLevels (5, levels.data());
    EXPECT_FLOAT_EQ (levels[1], 0.92f);
    EXPECT_FLOAT_EQ (levels[10], 0.0f);
    EXPECT_FLOAT_EQ (levels[23], 0.74f);

    curvePresetLevels (6, levels.data());
    EXPECT_FLOAT_EQ (levels[0], 0.9f);
    EXPECT_FLOAT_EQ (levels[1], 0.0f);
    EXPECT_FLOAT_EQ (levels[22], 0.504f);

    // The array still holds values from the preset before, such as 0.504 at band 22, so zeros
    // throughout show that the whole table is written.
    curvePresetLevels (2, levels.data());
    for (float level : levels)
        EXPECT_EQ (level, 0.0f);

    for (int preset : {0, 7, -1})
    {
        std::array<float, kResonatorCount> kept{};
        // 0.33 serves as a marker for levels that were not touched.
        kept.fill (0.33f);
        curvePresetLevels (preset, kept.data());
        for (float level : kept)
            EXPECT_EQ (level, 0.33f) << preset;
    }
}

TEST (ResonatorTuning, FormantBandsFollowTheirTranspose)
{
    std::array<FilterBand, 4> bands{};
    formantBands (1, 0.0, bands.data());
    // Three semitones above 220 Hz, about 261.6 Hz.
    EXPECT_NEAR (bands[1].freqHz, 220.0 * std::pow (2.0, 3.0 / 12.0), 0.01);
    EXPECT_FLOAT_EQ (bands[0].q, 14.0f);

    formantBands (4, 24.0, bands.data()); // a half-rate transpose: one octave for 24 semitones
    EXPECT_NEAR (bands[0].freqHz, 1460.0, 0.01);
    EXPECT_FLOAT_EQ (bands[3].gainDb, 7.5f);

    formantBands (1, -60.0, bands.data()); // limited to -36 semitones, then to 45 Hz
    // 36 semitones down divides a frequency by 8, so a band that starts below 360 Hz ends at the
    // 45 Hz floor.
    EXPECT_NEAR (bands[0].freqHz, 45.0, 1e-3);

    // The bands hold the result of the call before, which an unknown preset must leave as it is.
    const auto before = bands;
    formantBands (0, 0.0, bands.data());
    EXPECT_EQ (bands[2].freqHz, before[2].freqHz);
}

// The tone fills samples from up to but not including to, with silence around it; a negative to
// means the end of the buffer. Both channels carry the same signal, so a mono mix keeps its level.
juce::AudioBuffer<float> toneBuffer (int samples, double hz, double sampleRate, int from = 0, int to = -1)
{
    juce::AudioBuffer<float> buffer (2, samples);
    buffer.clear();
    if (to < 0)
        to = samples;
    for (int n = from; n < to; ++n)
    {
        const auto v = 0.4f * (float) std::sin (2.0 * test::testPi * hz * n / sampleRate);
        buffer.setSample (0, n, v);
        buffer.setSample (1, n, v);
    }
    return buffer;
}

TEST (ResonatorBandAnalysis, TooShortOrChannelLessBuffersFail)
{
    std::array<float, kResonatorCount> levels{};
    levels.fill (0.5f);
    int peak = -1;
    float peakHz = -1.0f;
    // One sample short of the 256 that the silence test below gets accepted.
    juce::AudioBuffer<float> shortBuffer (2, 255);
    shortBuffer.clear();
    EXPECT_FALSE (analyseBandLevels (shortBuffer, 48000.0, 0.5, 0.0, 1.0, 0, 0, 0.0, levels.data(), peak, peakHz));
    // Long enough on its own, so the lack of channels must be what makes this call fail.
    juce::AudioBuffer<float> noChannels (0, 4096);
    EXPECT_FALSE (analyseBandLevels (noChannels, 48000.0, 0.5, 0.0, 1.0, 0, 0, 0.0, levels.data(), peak, peakHz));
    EXPECT_EQ (levels[0], 0.5f);
    EXPECT_EQ (peak, -1);
}

// With nothing to measure, the analysis still succeeds and falls back to a fixed curve. Band 17 is
// where that curve has its 0.94, and the peak frequency comes from the tuning at the buffer's own
// sample rate.
TEST (ResonatorBandAnalysis, SilenceGivesCurvePresetThreeWithPeakBand17)
{
    juce::AudioBuffer<float> silent (1, 256);
    silent.clear();
    std::array<float, kResonatorCount> levels{}, expected{};
    curvePresetLevels (3, expected.data());
    int peak = -1;
    float peakHz = 0.0f;
    ASSERT_TRUE (analyseBandLevels (silent, 44100.0, 0.5, 0.05, 0.95, 0, 0, 0.0, levels.data(), peak, peakHz));
    EXPECT_EQ (levels, expected);
    EXPECT_EQ (peak, 17);
    EXPECT_FLOAT_EQ (peakHz, tuning (0, 0, 0.0, 44100.0)[17]);
}

TEST (ResonatorBandAnalysis, ToneAtABandFrequencyMakesItThePeakBand)
{
    constexpr double rate = 48000.0;
    struct Case
    {
        int mode, root, band;
    };
    for (const auto& c : {Case{0, 0, 4}, Case{0, 0, 15}, Case{7, 9, 5}, Case{4, 2, 11}})
    {
        // The analysis has to measure at the frequencies of the mode in use. Band 5 is 330 Hz in
        // mode 7 with root 9 but about 184 Hz on the plain grid.
        const auto freqs = tuning (c.mode, c.root, 0.0, rate);
        const auto buffer = toneBuffer (48000, freqs[(size_t) c.band], rate);
        std::array<float, kResonatorCount> levels{};
        int peak = -1;
        float peakHz = 0.0f;
        ASSERT_TRUE (
            analyseBandLevels (buffer, rate, 0.5, 0.05, 0.95, c.mode, c.root, 0.0, levels.data(), peak, peakHz));
        EXPECT_EQ (peak, c.band) << c.mode;
        EXPECT_FLOAT_EQ (peakHz, freqs[(size_t) c.band]);
        EXPECT_FLOAT_EQ (levels[(size_t) c.band], *std::max_element (levels.begin(), levels.end()));
        EXPECT_GT (levels[(size_t) c.band], 0.9f);
    }
}

TEST (ResonatorBandAnalysis, SilentWindowAtPlayPositionSearchesTheRegion)
{
    constexpr double rate = 48000.0;
    const auto freqs = tuning (0, 0, 0.0, rate);
    // Four seconds; only the last second (inside the trim region) sounds.
    const auto buffer = toneBuffer (4 * 48000, freqs[12], rate, 3 * 48000, 4 * 48000);
    std::array<float, kResonatorCount> levels{};
    int peak = -1;
    float peakHz = 0.0f;
    // Position 0.1 of four seconds is sample 19200, long before the tone starts at 144000, so the
    // peak can be found only by looking elsewhere in the region.
    ASSERT_TRUE (analyseBandLevels (buffer, rate, 0.1, 0.0, 1.0, 0, 0, 0.0, levels.data(), peak, peakHz));
    EXPECT_EQ (peak, 12);

    // The same sound with the play position inside the tone needs no search.
    ASSERT_TRUE (analyseBandLevels (buffer, rate, 0.9, 0.0, 1.0, 0, 0, 0.0, levels.data(), peak, peakHz));
    EXPECT_EQ (peak, 12);
}

TEST (ResonatorBandAnalysis, WindowEnergyMixesTheChannelsToMono)
{
    juce::AudioBuffer<float> buffer (2, 8);
    buffer.clear();
    buffer.setSample (0, 2, 1.0f);
    buffer.setSample (1, 2, 1.0f);
    buffer.setSample (0, 5, 1.0f);
    buffer.setSample (1, 5, -1.0f);
    buffer.setSample (0, 7, 0.5f);
    // The channels are averaged before squaring: sample 2 gives 1, the opposite values at sample 5
    // cancel, and sample 7 gives 0.25 squared, 0.0625.
    EXPECT_DOUBLE_EQ (windowEnergy (buffer, 0, 8), 1.0 + 0.0625);
    // Starting at 3 leaves sample 2 out, and a window reaching past the 8 samples is cut off at
    // the buffer's end.
    EXPECT_DOUBLE_EQ (windowEnergy (buffer, 3, 100), 0.0625);
}
} // namespace
} // namespace deze::ambience
