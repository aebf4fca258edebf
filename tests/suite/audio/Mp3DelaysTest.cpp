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
