// The lead an MP3 without a delay header loses: its silent start, never more than the 576
// samples LAME puts there, never any of the sound.

#include "suite/audio/Mp3Delays.h"
#include "tests/common/LameEncoding.h"
#include "tests/common/LowRateClicks.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <memory>
#include <string>

TEST (Mp3Delays, AnUnnamedDelayLosesOnlyItsSilentLeadUpToLamesDelay)
{
    const struct
    {
        int silent;   // samples of silence (below -60 dB) before the first sound
        int expected; // samples cut
    } cases[] = {
        {0, 0},      // the sound starts at once: nothing cut
        {100, 100},  // a short lead: cut to the sound
        {576, 576},  // exactly LAME's delay
        {2000, 576}, // the source's own silence after the delay stays
    };
    for (const auto& c : cases)
    {
        juce::AudioBuffer<float> audio (2, 4000);
        audio.clear();
        for (int i = 0; i < c.silent; ++i)
            audio.setSample (1, i, 5.0e-4f); // under -60 dB
        for (int i = c.silent; i < 4000; ++i)
            audio.setSample (1, i, 0.5f);
        deze::trimUnnamedEncoderDelay (audio);
        EXPECT_EQ (audio.getNumSamples(), 4000 - c.expected) << c.silent << " silent samples";
        EXPECT_EQ (audio.getSample (1, c.silent - c.expected), 0.5f) << c.silent << " silent samples";
    }
}

// A sound that starts at once leaks its attack's pre-echo over the whole of LAME's delay: the
// leak, a tenth and more under the attack, goes with the delay, however far it reaches back. At
// low bit rates the leak reaches 0.4 of the attack: a delay under half of the attack after it
// goes whole (before, it was cut only up to the leak's first loud sample and the sound played
// up to 51 ms late at 8 kHz); sound in the delay at half the attack and more is the source's own.
TEST (Mp3Delays, AnAttacksLeakIntoTheDelayGoesWithIt)
{
    const struct
    {
        int leakFrom;
        float leakPeak; // the leak's loudest, just before the attack of 0.6
        bool rising;    // rising to it (a leak), else steady (sound of its own)
        int expected;   // samples cut
    } cases[] = {
        {0, 0.02f, true, 576},   {200, 0.02f, true, 576}, {500, 0.02f, true, 576}, // -30 dB at most
        {300, 0.25f, true, 576}, {100, 0.29f, true, 576},                          // as at 8 to 16 kb/s
        {100, 0.3f, false, 100}, {0, 0.45f, false, 0},                             // the source's own
    };
    for (const auto& c : cases)
    {
        juce::AudioBuffer<float> audio (2, 4000);
        audio.clear();
        for (int i = c.leakFrom; i < 576; ++i)
            audio.setSample (
                0, i, c.rising ? c.leakPeak * (float) (i - c.leakFrom + 1) / (float) (576 - c.leakFrom) : c.leakPeak);
        for (int i = 576; i < 4000; ++i)
            audio.setSample (0, i, 0.6f);
        deze::trimUnnamedEncoderDelay (audio);
        const auto label = "leak of " + std::to_string (c.leakPeak) + " from " + std::to_string (c.leakFrom);
        EXPECT_EQ (audio.getNumSamples(), 4000 - c.expected) << label;
        if (c.expected == 576)
        {
            EXPECT_EQ (audio.getSample (0, 0), 0.6f) << label;
        }
    }
}

// Files lame makes at 8 kHz and 8 or 16 kb/s without the delay header, of one-sample clicks and
// 30 ms noise bursts every half second, from their first sample or after a silent lead of 4 to
// 60 ms: decoded and cut, each lines up with its source exactly. Before, the pre-echo of the
// first hit passed a tenth of it within the delay, which was cut only up to there, and the sound
// played 7 to 51 ms late; a sound from its first sample smeared its hit ahead of itself past
// half of it, and played up to 67 ms late.
TEST (Mp3Delays, AnUnnamedDelayBeforeALoudLeakGoesWholeAtLowBitRates)
{
    juce::AudioFormatManager formats;
    formats.registerFormat (new juce::MP3AudioFormat(), false);
    const juce::TemporaryFile folder;
    ASSERT_TRUE (folder.getFile().createDirectory());
    constexpr double rate = 8000.0;
    for (const int kbps : {8, 16})
        for (const bool noise : {false, true})
            for (const double lead : {0.0, 0.004, 0.01, 0.06})
            {
                juce::AudioBuffer<float> source (2, (int) ((lead + 2.0) * rate));
                source.clear();
                juce::Random random (3);
                for (int beat = 0; beat < 4; ++beat)
                {
                    const int at = (int) std::lround ((lead + 0.5 * beat) * rate);
                    const int length = noise ? (int) (0.03 * rate) : 1;
                    for (int i = 0; i < length; ++i)
                    {
                        const float v =
                            noise ? 0.6f * (random.nextFloat() - 0.5f) * std::exp (-(float) i / (0.008f * (float) rate))
                                  : 0.8f;
                        for (int ch = 0; ch < 2; ++ch)
                            source.setSample (ch, at + i, v);
                    }
                }
                const auto label = std::to_string (kbps) + " kb/s, " + (noise ? "noise" : "clicks") + ", lead " +
                                   std::to_string (lead);
                const auto wav = deze::test::writeLowRateWav (
                    folder.getFile().getChildFile (juce::String (kbps) + (noise ? "n" : "c") + juce::String (lead) +
                                                   ".wav"),
                    source, rate);
                const auto mp3 = deze::test::encodeWithLame (wav, true, kbps, rate);
                ASSERT_TRUE (mp3.existsAsFile()) << "lame could not encode " << label;
                juce::MemoryBlock bytes;
                ASSERT_TRUE (mp3.loadFileAsData (bytes));
                std::unique_ptr<juce::AudioFormatReader> reader (
                    formats.createReaderFor (std::make_unique<juce::MemoryInputStream> (bytes, false)));
                ASSERT_NE (reader, nullptr) << label;
                juce::AudioBuffer<float> audio ((int) reader->numChannels, (int) reader->lengthInSamples);
                reader->read (&audio, 0, audio.getNumSamples(), 0, true, true); // false past the frames it finds
                deze::removeMp3DelaysOrLead (bytes.getData(), bytes.getSize(), audio);

                // The lag at which the decoded sound best matches its source.
                int best = 0;
                double bestSum = -1.0e30;
                for (int lag = -100; lag <= 600; ++lag)
                {
                    double sum = 0.0;
                    for (int i = std::max (0, -lag); i < source.getNumSamples() && i + lag < audio.getNumSamples(); ++i)
                        sum += (double) source.getSample (0, i) * audio.getSample (0, i + lag);
                    if (sum > bestSum)
                    {
                        bestSum = sum;
                        best = lag;
                    }
                }
                EXPECT_EQ (best, 0) << label << ": samples late";
            }
}
