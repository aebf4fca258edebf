// MP3s at the rates of MPEG-2 and 2.5 (8 to 24 kHz), with and without the header naming their
// encoder delay, played by the built bundle of "Deze Zevir" (JUCE's VST3 hosting, a temporary
// home) from a restored scene, as their WAVs play: audible at the WAV's level, and every click
// of the sound heard within 1 ms of where the WAV's render puts it (before, the decoder's and
// encoder's delays, 46 to 140 ms at these rates, made every sound late against its WAV).

#include "tests/ambience/plugin/ZevirHostedScene.h"
#include "tests/common/BundleRecall.h"
#include "tests/common/LowRateClicks.h"
#include "tests/common/TempHome.h"
#include "tools/testhost/PluginHost.h"

#include <gtest/gtest.h>

namespace
{
using deze::ambience::test::renderScene;
using deze::ambience::test::sceneWith;

constexpr double rate = 48000.0;
constexpr int clicks = 4;
constexpr double lead = 0.35; // seconds before the first click; the player starts a quarter second in

// Where each click is heard in the main mix's left channel: the energy centres within 0.2 s
// of where the player puts the clicks (a quarter second into the sound at the first sample).
std::vector<deze::test::HeardClick> heardClicks (const juce::AudioBuffer<float>& audio, double soundLead = lead)
{
    std::vector<deze::test::HeardClick> heard;
    for (int k = 0; k < clicks; ++k)
    {
        const double at = (soundLead - 0.25 + 0.5 * k + 0.002) * rate;
        heard.push_back (deze::test::heardClickBetween (audio, 0, at - 0.2 * rate, at + 0.2 * rate));
    }
    return heard;
}
} // namespace

TEST (ZevirLowRateMp3Bundle, Mpeg2And25FilesPlayAudibleAndOnTimeLikeTheirWavs)
{
    deze::test::TempHome home;
    const auto bundle = deze::test::installBundle (home, DEZE_ZEVIR_VST3_MODULE);
    const auto folder = home.home().getChildFile ("sounds");
    for (const double fileRate : {8000.0, 11025.0, 12000.0, 16000.0, 22050.0, 24000.0})
    {
        const auto wav =
            deze::test::writeLowRateWav (folder.getChildFile ("clicks_" + juce::String ((int) fileRate) + ".wav"),
                                         deze::test::lowRateClickLoop (fileRate, clicks, lead), fileRate);
        ASSERT_TRUE (wav.existsAsFile());
        const auto reference = heardClicks (renderScene (bundle, sceneWith (wav), 2.0));
        for (int k = 0; k < clicks; ++k)
            ASSERT_GT (reference[(size_t) k].peak, 0.02f) << wav.getFileName() << ": click " << k << " not heard";
        for (const bool withHeader : {true, false})
        {
            const auto mp3 = deze::test::encodeWithLame (wav, !withHeader, 32, fileRate);
            ASSERT_TRUE (mp3.existsAsFile()) << "lame could not encode " << wav.getFullPathName();
            const auto heard = heardClicks (renderScene (bundle, sceneWith (mp3), 2.0));
            for (int k = 0; k < clicks; ++k)
            {
                const auto label = mp3.getFileName() + ", click " + juce::String (k);
                const auto& h = heard[(size_t) k];
                const auto& r = reference[(size_t) k];
                EXPECT_GT (h.peak, 0.5f * r.peak) << label << " is not heard as loud as the WAV's";
                EXPECT_NEAR ((h.at - r.at) / rate * 1000.0, 0.0, 1.0) << label << " against the WAV's (ms)";
            }
        }
    }
}

// MP3s without the header that names their encoder delay, made by lame at 8 and 44.1 kHz from
// click tracks that start at once and 0.3 s in: every click the player reaches is heard within
// 1 ms of where the WAV's render puts it. Before, a sound that starts at once leaked its first
// click's pre-echo over the whole delay, nothing of it was cut and the MP3 played LAME's 576
// samples late (72 ms at 8 kHz, 13 ms at 44.1 kHz).
TEST (ZevirLowRateMp3Bundle, AnMp3WithoutItsDelayHeaderStartsWhereItsWavDoes)
{
    deze::test::TempHome home;
    const auto bundle = deze::test::installBundle (home, DEZE_ZEVIR_VST3_MODULE);
    const auto folder = home.home().getChildFile ("sounds");
    for (const double fileRate : {8000.0, 44100.0})
        for (const double soundLead : {0.0, 0.3})
        {
            const auto name = "bare_" + juce::String ((int) fileRate) + "_" + juce::String ((int) (soundLead * 1000));
            const auto wav =
                deze::test::writeLowRateWav (folder.getChildFile (name + ".wav"),
                                             deze::test::lowRateClickLoop (fileRate, clicks, soundLead), fileRate);
            ASSERT_TRUE (wav.existsAsFile());
            const auto reference = heardClicks (renderScene (bundle, sceneWith (wav), 2.0), soundLead);
            const auto mp3 = deze::test::encodeWithLame (wav, true, fileRate > 24000.0 ? 128 : 32, fileRate);
            ASSERT_TRUE (mp3.existsAsFile()) << "lame could not encode " << wav.getFullPathName();
            const auto heard = heardClicks (renderScene (bundle, sceneWith (mp3), 2.0), soundLead);
            for (int k = soundLead < 0.25 ? 1 : 0; k < clicks; ++k)
            {
                const auto label = mp3.getFileName() + ", click " + juce::String (k);
                ASSERT_GT (reference[(size_t) k].peak, 0.02f) << wav.getFileName() << ": click " << k << " not heard";
                EXPECT_GT (heard[(size_t) k].peak, 0.5f * reference[(size_t) k].peak) << label;
                EXPECT_NEAR ((heard[(size_t) k].at - reference[(size_t) k].at) / rate * 1000.0, 0.0, 1.0)
                    << label << " against the WAV's (ms)";
            }
        }
}
