// A layer sound written at a higher rate than the host's, played by the built "Deze Sampler"
// bundle (JUCE's VST3 hosting, a temporary home) from a restored project: its conversion to the
// host's rate removes what lies above the host's Nyquist before it can fold into the band.

#include "suite/state/SuiteState.h"
#include "tests/common/FoldingTones.h"
#include "tests/common/TempHome.h"
#include "tests/sampler/plugin/SamplerHostedRender.h"

#include <gtest/gtest.h>

using namespace deze::sampler::test;

// A 96 kHz sound holding a 30 kHz tone beside a 1 kHz one, held at its root on a 48 kHz host:
// the 30 kHz tone's fold at 18 kHz stays at least 60 dB under the 1 kHz tone (before, 0.5 dB
// under).
TEST (SamplerFileRateBundle, ATonePastTheHostsNyquistDoesNotFoldIntoTheBand)
{
    deze::test::TempHome home;
    const auto sound = deze::test::writeFoldingTonesWav (
        deze::SuiteState::instance().getSamplesDirectory().getChildFile ("folding.wav"), 96000.0, 2.0);
    ASSERT_TRUE (sound.existsAsFile());

    DezeSamplerAudioProcessor writer;
    juce::MemoryBlock bytes;
    ASSERT_TRUE (sound.loadFileAsData (bytes));
    ASSERT_TRUE (writer.loadSoundIntoLayer (0, bytes, false, "0", "Folding tones", "", "", "", sound.getFullPathName(),
                                            "", "", 60));
    writer.applyPatchObject (juce::JSON::parse (
        R"({"name": "Tones", "synth": {"reverbMix": 0, "delayMix": 0, "chorusMix": 0, "analogDrift": 0,
            "unisonVoices": 1, "masterDrive": 0, "masterCrush": 0, "ampAttackMs": 0.5, "ampSustain": 1,
            "ampReleaseMs": 5}})"));
    juce::MemoryBlock state;
    writer.getStateInformation (state);

    constexpr double rate = 48000.0;
    const auto audio = renderHostedC4 (state, 1.2, rate);
    ASSERT_GT (audio.getNumSamples(), (int) rate);
    const int from = (int) (0.2 * rate), length = (int) (0.8 * rate);
    EXPECT_GT (deze::test::toneLevelDb (audio, 0, rate, deze::test::audibleToneHz, from, length), -30.0);
    EXPECT_LT (deze::test::foldedToneDb (audio, rate, from, length), -60.0);
}
