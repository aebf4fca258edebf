#include "sampler/engine/RootNoteDetection.h"
#include "tests/sampler/engine/PitchedSampleSignals.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace deze::sampler;
using namespace deze::sampler::test;

namespace
{
juce::AudioBuffer<float> silence (int frames)
{
    juce::AudioBuffer<float> buffer (2, frames);
    buffer.clear();
    return buffer;
}
} // namespace

// A silent second gives no pitch, so the title, then the key text, then middle C decide.
TEST (RootNoteDetection, TitlesAndKeyTextsGiveTheNoteWhenThePitchIsUnclear)
{
    struct Case
    {
        const char* title;
        const char* key;
        int note;
        const char* source;
    };
    const Case cases[] = {
        {"Warm_Pad_F#m_120", "", 66, "Filename"},
        {"Sub Bass Bb", "", 46, "Filename"},
        {"808 Sub Bb", "", 46, "Filename"},
        {"Pluck Eb3 Bright", "", 51, "Filename"},
        {"Lead-Cmin4", "", 60, "Filename"},
        {"Lead (A4)", "", 69, "Filename"},
        {"Tail A", "", 69, "Filename"},
        {"A Dream", "", 60, "Default"},
        {"Keys_Cmaj9", "", 60, "Default"},
        {"Deep bass", "f# minor", 42, "Metadata"},
        {"Deep pad", "  Bb ", 70, "Metadata"},
        {"Keys_Cmaj9", "E", 64, "Metadata"},
        {"Warm_Pad_F#m_120", "C", 66, "Filename"},
    };
    const auto quiet = silence (44100);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.title);
        const auto result = detectRootNote (quiet, 44100.0, c.title, c.key, "");
        EXPECT_EQ (result.rootMidiNote, c.note);
        EXPECT_EQ (result.pitchSource, c.source);
        EXPECT_EQ (result.cents, 0.0f);
        EXPECT_EQ (result.confidence, 0.0f);
        const double expectedHz = result.pitchSource == "Default" ? 261.63 : midiToHz (c.note);
        EXPECT_NEAR (result.detectedHz, expectedHz, 0.01);

        int parsed = -1;
        EXPECT_EQ (parseNoteFromFileName (c.title, parsed), juce::String (c.source) == "Filename");
    }
}

TEST (RootNoteDetection, ShortOrLowRateSamplesKeepTheDefaultWhateverTheirTexts)
{
    const auto shortSample = stereoOf (sineSamples (440.0, 44100.0, 100));
    const auto lowRate = stereoOf (sineSamples (440.0, 8000.0, 8000));
    for (const auto* sample : {&shortSample, &lowRate})
    {
        const double rate = sample == &shortSample ? 44100.0 : 8000.0;
        const auto result = detectRootNote (*sample, rate, "Pluck Eb3 chord", "F#", "chord");
        EXPECT_EQ (result.rootMidiNote, 60);
        EXPECT_EQ (result.pitchSource, "Default");
        EXPECT_FALSE (result.isChordStab);
        EXPECT_FLOAT_EQ (result.loopStart, 0.38f);
        EXPECT_FLOAT_EQ (result.loopEnd, 0.84f);
        EXPECT_FLOAT_EQ (result.loopCrossfade, 0.16f);
    }
}

// One second of sine: low notes come from the quarter-rate pass, A4 from the first pass
// (the quarter-rate pass alone would report A3 at twice the period).
TEST (RootNoteDetection, SinesAreFoundByYinWithFullConfidence)
{
    struct Case
    {
        double hz;
        int note;
    };
    for (const auto& c : {Case{110.0, 45}, Case{261.63, 60}, Case{440.0, 69}, Case{1046.5, 84}})
        for (const double rate : {44100.0, 48000.0})
        {
            SCOPED_TRACE (juce::String (c.hz) + " Hz at " + juce::String (rate));
            const auto sample = stereoOf (sineSamples (c.hz, rate, (int) rate));
            const auto result = detectRootNote (sample, rate, "Pad", "", "");
            EXPECT_EQ (result.rootMidiNote, c.note);
            EXPECT_EQ (result.pitchSource, "YIN");
            EXPECT_GT (result.confidence, 0.97f);
            EXPECT_NEAR (result.detectedHz, c.hz, c.hz * 0.003);
            EXPECT_LT (std::abs (result.cents), 6.0f);
            EXPECT_FALSE (result.isChordStab);
        }
}

TEST (RootNoteDetection, CentsBringASharpSampleBackOntoItsNote)
{
    const double sharpHz = 440.0 * std::pow (2.0, 30.0 / 1200.0); // A4 + 30 cents
    const auto result = detectRootNote (stereoOf (sineSamples (sharpHz, 44100.0, 44100)), 44100.0, "", "", "");
    EXPECT_EQ (result.rootMidiNote, 69);
    EXPECT_NEAR (result.cents, -30.0f, 2.0f);
}

TEST (RootNoteDetection, ChordWordsInTitleOrTagsMakeAChordStab)
{
    const auto sample = stereoOf (sineSamples (220.0, 44100.0, 44100));
    EXPECT_TRUE (detectRootNote (sample, 44100.0, "Bright keys", "", "keys, Chord, warm").isChordStab);
    EXPECT_TRUE (detectRootNote (sample, 44100.0, "Brass STAB 3", "", "").isChordStab);
    EXPECT_TRUE (detectRootNote (sample, 44100.0, "Rhodes Dmin9", "", "").isChordStab);
    EXPECT_FALSE (detectRootNote (sample, 44100.0, "Bright keys", "", "keys, warm").isChordStab);
}

// A minor triad with a seventh over a pitch the title names: the partials at the third and
// the fifth above the named root make it a chord stab.
TEST (RootNoteDetection, ThirdAndFifthPartialsMakeAChordStab)
{
    const double rate = 44100.0;
    const int frames = 44100;
    const double root = midiToHz (57); // A3, named by the title
    std::vector<float> chord ((size_t) frames, 0.0f);
    TestNoise noise;
    for (int i = 0; i < frames; ++i)
    {
        double value = 0.0;
        for (const double ratio : {1.0, 1.1892071, 1.4983071, 1.7817974})
            value += 0.2 * std::sin (juce::MathConstants<double>::twoPi * root * ratio * i / rate);
        chord[(size_t) i] = (float) value + 0.3f * noise.next(); // noise keeps YIN unsure
    }
    const auto result = detectRootNote (stereoOf (chord), rate, "Pad A3", "", "");
    ASSERT_EQ (result.pitchSource, "Filename");
    EXPECT_TRUE (result.isChordStab);

    const auto single = stereoOf (noisyToneSamples (root, rate, frames, -6.0));
    // Under the noise the single tone may be found by YIN or by its title: A3 either way.
    const auto plain = detectRootNote (single, rate, "Pad A3", "", "");
    EXPECT_EQ (plain.rootMidiNote, 57) << plain.pitchSource;
    EXPECT_FALSE (plain.isChordStab);
}

TEST (RootNoteDetection, YinFailsCleanlyOnUnusableInput)
{
    double hz = -1.0;
    float confidence = -1.0f;
    const auto quiet = std::vector<float> (4096, 0.0f);
    detectPitchYin (quiet.data(), 4096, 44100.0, 240.0, 2000.0, hz, confidence); // no value below 1
    EXPECT_EQ (hz, 0.0);
    EXPECT_EQ (confidence, 0.0f);
    const auto tone = sineSamples (440.0, 44100.0, 4096);
    detectPitchYin (tone.data(), 120, 44100.0, 240.0, 2000.0, hz, confidence); // too few frames for the lags
    EXPECT_EQ (hz, 0.0);
    EXPECT_EQ (confidence, 0.0f);
    detectPitchYin (tone.data(), 1024, 44100.0, 240.0, 2000.0, hz, confidence);
    EXPECT_NEAR (hz, 440.0, 0.5);
    EXPECT_GT (confidence, 0.99f);
}

TEST (RootNoteDetection, GoertzelMeasuresOnlyInsideItsRange)
{
    const auto tone = sineSamples (1000.0, 44100.0, 2048, 1.0f);
    const float atTone = goertzelMagnitude (tone.data(), 2048, 1000.0, 44100.0);
    EXPECT_NEAR (atTone, 0.25f, 0.01f); // Hann weighting halves the amplitude, one side of the spectrum another half
    EXPECT_LT (goertzelMagnitude (tone.data(), 2048, 1500.0, 44100.0), 0.001f * atTone);
    EXPECT_EQ (goertzelMagnitude (tone.data(), 15, 1000.0, 44100.0), 0.0f);
    EXPECT_EQ (goertzelMagnitude (tone.data(), 2048, 15.0, 44100.0), 0.0f);
    EXPECT_EQ (goertzelMagnitude (tone.data(), 2048, 0.46 * 44100.0, 44100.0), 0.0f);
}

TEST (RootNoteDetection, LoopPointsSitOnRisingZeroCrossingsOfTheSustain)
{
    float start = 0.0f, end = 0.0f, crossfade = 0.0f;
    suggestLoopPoints (stereoOf (sineSamples (100.0, 44100.0, 511)), start, end, crossfade);
    EXPECT_FLOAT_EQ (start, 0.35f);
    EXPECT_FLOAT_EQ (end, 0.85f);
    EXPECT_FLOAT_EQ (crossfade, 0.15f);

    // A sustained tone: the end near 88 %, the start near 44 % of it, each moved by at most
    // the 1024-frame search radius (0.23 % of ten seconds) onto a rising zero crossing.
    const int frames = 441000;
    const auto tone = sineSamples (100.0, 44100.0, frames);
    suggestLoopPoints (stereoOf (tone), start, end, crossfade);
    EXPECT_NEAR (end, 0.88f, 0.003f);
    EXPECT_NEAR (start, 0.44f * 0.88f, 0.003f);
    EXPECT_NEAR (crossfade, 0.28f * (end - start), 1.0e-5f);
    for (const float fraction : {start, end})
    {
        const int index = (int) std::lround ((double) fraction * frames);
        EXPECT_LE (tone[(size_t) index - 1], 1.0e-3f);
        EXPECT_GE (tone[(size_t) index], -1.0e-3f);
        EXPECT_GT (tone[(size_t) index + 20], 0.0f); // rising
    }

    // A sound that dies away in its first half: no loud block late on, the end stays near 88 %.
    auto decaying = tone;
    for (int i = frames / 2; i < frames; ++i)
        decaying[(size_t) i] = 0.0f;
    suggestLoopPoints (stereoOf (decaying), start, end, crossfade);
    EXPECT_NEAR (end, 0.88f, 0.003f);
    EXPECT_GE (start, 0.2f);
    EXPECT_LE (start, 0.72f);
}

TEST (RootNoteDetection, SmoothZeroCrossingPicksTheGentlestRisingStep)
{
    std::vector<float> x (64, 0.5f);
    x[20] = -0.4f; // rising step 0.9 at 21
    x[30] = -0.1f; // rising step 0.6 at 31
    x[40] = -0.1f; // the same step at 41: the first one wins
    EXPECT_EQ (findSmoothZeroCrossing (x.data(), 64, 30, 20), 31);
    EXPECT_EQ (findSmoothZeroCrossing (x.data(), 64, 22, 2), 21);
    EXPECT_EQ (findSmoothZeroCrossing (x.data(), 64, 25, 3), 25);  // no crossing in range
    EXPECT_EQ (findSmoothZeroCrossing (x.data(), 64, 60, 10), 60); // range empty at the end
}
