// The same sound written at 8,000 and 8,001 Hz (and at 6,000 and 11,025 Hz), played by the
// built bundle of "Deze Sampler" (JUCE's VST3 hosting, a temporary home) from a restored
// project with the loudness normalisation on: every rate comes out at the same level (before,
// a sound at 8 kHz or below was taken as -18 dB without being measured and played 8.3 dB
// louder than the same sound a hertz above).

#include "suite/state/SuiteState.h"
#include "tests/common/TempHome.h"
#include "tests/sampler/plugin/SamplerHostedRender.h"

#include <gtest/gtest.h>

using namespace deze::sampler::test;

namespace
{
// The state a processor of this build saves with `sound` in layer A at root C4 and no effects.
juce::MemoryBlock stateWith (const juce::File& sound)
{
    DezeSamplerAudioProcessor writer;
    juce::MemoryBlock bytes;
    EXPECT_TRUE (sound.loadFileAsData (bytes));
    EXPECT_TRUE (writer.loadSoundIntoLayer (0, bytes, false, "0", sound.getFileNameWithoutExtension(), "", "", "",
                                            sound.getFullPathName(), "", "", 60))
        << sound.getFileName();
    writer.applyPatchObject (juce::JSON::parse (
        R"({"name": "Sine", "synth": {"reverbMix": 0, "delayMix": 0, "chorusMix": 0, "analogDrift": 0,
            "unisonVoices": 1, "masterDrive": 0, "masterCrush": 0, "ampAttackMs": 0.5, "ampSustain": 1}})"));
    juce::MemoryBlock state;
    writer.getStateInformation (state);
    return state;
}
} // namespace

TEST (SamplerFileRateLoudnessBundle, ASoundPlaysAtTheSameLevelWhateverItsFilesRate)
{
    deze::test::TempHome home;
    const auto folder = deze::SuiteState::instance().getSamplesDirectory();
    constexpr double rate = 48000.0;
    double reference = 0.0;
    for (const double fileRate : {8001.0, 8000.0, 6000.0, 11025.0})
    {
        const auto wav = writeFile (folder.getChildFile ("sine_" + juce::String ((int) fileRate) + ".wav"),
                                    sineWav (220.0, 2.0, fileRate));
        const auto audio = renderHostedC4 (stateWith (wav), 1.0, rate);
        ASSERT_GT (audio.getNumSamples(), (int) (0.9 * rate)) << fileRate;
        const double level = audio.getRMSLevel (0, (int) (0.2 * rate), (int) (0.7 * rate));
        ASSERT_GT (level, 0.01) << fileRate << " Hz is not heard";
        if (reference == 0.0)
            reference = level;
        EXPECT_NEAR (juce::Decibels::gainToDecibels (level / reference), 0.0, 0.5)
            << fileRate << " Hz: RMS " << level << " against " << reference << " at 8001 Hz";
    }
}
