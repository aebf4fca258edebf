// MP3s at the rates of MPEG-2 and 2.5 (8 to 24 kHz), with and without the header naming their
// encoder delay, played by the built bundle of "Deze Sampler" (JUCE's VST3 hosting, a
// temporary home) from a restored project, as their WAVs play: audible, and every click of the
// sound heard within 1 ms of where the WAV puts it (before, the decoder's and encoder's delays,
// 46 to 140 ms at these rates, made every note late).

#include "suite/state/SuiteState.h"
#include "tests/common/LowRateClicks.h"
#include "tests/common/TempHome.h"
#include "tests/sampler/plugin/SamplerHostedRender.h"

#include <gtest/gtest.h>

using namespace deze::sampler::test;

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;
constexpr double lead = 0.25; // seconds of silence before the first click

// The state a processor of this build saves with `sound` in layer A at root C4 and no effects.
juce::MemoryBlock stateWith (const juce::File& sound)
{
    DezeSamplerAudioProcessor writer;
    juce::MemoryBlock bytes;
    EXPECT_TRUE (sound.loadFileAsData (bytes));
    EXPECT_TRUE (writer.loadSoundIntoLayer (0, bytes, sound.hasFileExtension ("mp3"), "0",
                                            sound.getFileNameWithoutExtension(), "", "", "", sound.getFullPathName(),
                                            "", "", 60))
        << sound.getFileName();
    writer.applyPatchObject (juce::JSON::parse (
        R"({"name": "Clicks", "synth": {"reverbMix": 0, "delayMix": 0, "chorusMix": 0, "analogDrift": 0,
            "unisonVoices": 1, "masterDrive": 0, "masterCrush": 0, "ampAttackMs": 0.5, "ampSustain": 1,
            "ampReleaseMs": 5}})"));
    juce::MemoryBlock state;
    writer.getStateInformation (state);
    return state;
}

} // namespace

TEST (SamplerLowRateMp3Bundle, Mpeg2And25FilesPlayAudibleAndOnTimeLikeTheirWavs)
{
    deze::test::TempHome home;
    const auto folder = deze::SuiteState::instance().getSamplesDirectory();
    for (const double fileRate : {8000.0, 11025.0, 12000.0, 16000.0, 22050.0, 24000.0})
    {
        const auto wav =
            deze::test::writeLowRateWav (folder.getChildFile ("clicks_" + juce::String ((int) fileRate) + ".wav"),
                                         deze::test::lowRateClickLoop (fileRate, 3, lead), fileRate);
        ASSERT_TRUE (wav.existsAsFile());
        for (const bool withHeader : {true, false})
        {
            const auto mp3 = deze::test::encodeWithLame (wav, !withHeader, 32, fileRate);
            ASSERT_TRUE (mp3.existsAsFile()) << "lame could not encode " << wav.getFullPathName();
            for (const auto& file : {wav, mp3})
            {
                const auto label = file.getFileName() + " at " + juce::String (rate) + " Hz";
                const auto audio = renderHostedC4 (stateWith (file), 1.4, rate, blockSize);
                ASSERT_GT (audio.getNumSamples(), 0) << label;
                for (int beat = 0; beat < 3; ++beat)
                {
                    const double expected = (lead + beat * 0.5 + 0.002) * rate;
                    const auto heard =
                        deze::test::heardClickBetween (audio, 0, expected - 0.1 * rate, expected + 0.1 * rate);
                    ASSERT_GT (heard.peak, 0.05f) << label << ", click " << beat << " not heard";
                    EXPECT_NEAR ((heard.at - expected) / rate * 1000.0, 0.0, 1.0)
                        << label << ", click " << beat << " (ms)";
                }
            }
        }
    }
}
