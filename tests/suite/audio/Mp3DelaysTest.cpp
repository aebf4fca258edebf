// The lead an MP3 without a delay header loses: its silent start, never more than the 576
// samples LAME puts there, never any of the sound.

#include "suite/audio/Mp3Delays.h"

#include <gtest/gtest.h>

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
// leak, a tenth and more under the attack, goes with the delay, however far it reaches back.
TEST (Mp3Delays, AnAttacksLeakIntoTheDelayGoesWithIt)
{
    for (const int leakFrom : {0, 200, 500})
    {
        juce::AudioBuffer<float> audio (2, 4000);
        audio.clear();
        for (int i = leakFrom; i < 576; ++i)
            audio.setSample (0, i, 0.02f * (float) (i - leakFrom + 1) / (float) (576 - leakFrom)); // -30 dB at most
        for (int i = 576; i < 4000; ++i)
            audio.setSample (0, i, 0.6f);
        deze::trimUnnamedEncoderDelay (audio);
        EXPECT_EQ (audio.getNumSamples(), 4000 - 576) << "leak from " << leakFrom;
        EXPECT_EQ (audio.getSample (0, 0), 0.6f) << "leak from " << leakFrom;
    }
}
