#include "loops/plugin/LoopsStateBlob.h"
#include "tests/loops/plugin/RenderTestSupport.h"
#include "tools/testhost/PluginHost.h"

namespace
{
struct HostedRendering : deze::test::LaneProcessorTest
{
};

float energyOf (const juce::AudioBuffer<float>& audio, int ch)
{
    return audio.getRMSLevel (ch, 0, audio.getNumSamples());
}
} // namespace

// Through the real VST3 module: a state with two synced lanes (lane 1 on its own bus only,
// lane 2 in the mix) is restored, and the test host's transport plays from 0 at 120 BPM in an
// offline render, which waits for the restored lanes.
TEST_F (HostedRendering, SyncedLanesStartWithTheHostOnTheirBuses)
{
    const auto own = deze::test::writeWav (scratch(), "hosted_own", deze::test::makeTone (2.0, 48000.0, 0.4f), 48000.0);
    const auto mixed =
        deze::test::writeWav (scratch(), "hosted_mixed", deze::test::makeTone (2.0, 48000.0, 0.2f), 48000.0);
    const juce::String json = "{\"syncEnabled\": true, \"arrangerTracks\": ["
                              "{\"id\": \"1\", \"title\": \"Own\", \"localWavPath\": \"" +
                              own.getFullPathName() +
                              "\", \"bpm\": 120, \"outputBusMode\": 1, \"volume\": 1},"
                              "{\"id\": \"2\", \"title\": \"Mixed\", \"localWavPath\": \"" +
                              mixed.getFullPathName() + "\", \"bpm\": 120, \"outputBusMode\": 0, \"volume\": 1}]}";

    const juce::File module (DEZE_LOOPS_VST3_MODULE);
    const auto bundle = module.getParentDirectory().getParentDirectory().getParentDirectory();
    juce::String error;
    auto plugin = deze::host::loadPlugin (bundle, 48000.0, 64, error);
    ASSERT_NE (plugin, nullptr) << error;
    plugin->setNonRealtime (true);
    deze::host::preparePlugin (*plugin, 48000.0, 64);
    deze::host::setComponentState (*plugin, deze::loops::writeStateBlob (json, {}));

    const auto audio = deze::host::renderBlocks (*plugin, 48000.0, 64, 1500, {}); // 2 s
    ASSERT_EQ (audio.getNumChannels(), 10);

    // Lane 1 is only on its own bus, lane 2 on its bus and the main mix (levels as the
    // loudness mode of the settings leaves them).
    const float laneOne = energyOf (audio, 2), laneTwo = energyOf (audio, 4);
    EXPECT_GT (laneOne, 0.01f);
    EXPECT_GT (laneTwo, 0.01f);
    EXPECT_NEAR (energyOf (audio, 0), laneTwo, 0.05f * laneTwo);
    EXPECT_EQ (energyOf (audio, 6), 0.0f);
    EXPECT_EQ (energyOf (audio, 8), 0.0f);

    // Both started with the host, at its first sample.
    EXPECT_GT (std::abs (audio.getSample (2, 1)), 0.001f);
    EXPECT_GT (std::abs (audio.getSample (4, 1)), 0.001f);
}

// Through the real VST3 module with host automation: an 8-beat click loop plays in sync,
// and half-way between two beats the host moves "Global Pitch" or "Lane 1 Pitch" to +2
// semitones, which takes the lane into its stretcher. Every click after that is still heard
// on its host beat.
TEST_F (HostedRendering, ClicksStayOnTheHostBeatThroughPitchAutomation)
{
    constexpr double rate = 48000.0;
    constexpr int block = 512;
    const auto loop =
        deze::test::writeWav (scratch(), "hosted_clicks", deze::test::makeClickLoop (rate, 120.0, 8.0), rate);
    const juce::String json = "{\"syncEnabled\": true, \"arrangerTracks\": [{\"id\": \"1\", \"title\": \"Clicks\", "
                              "\"localWavPath\": \"" +
                              loop.getFullPathName() + "\", \"bpm\": 120, \"outputBusMode\": 1, \"volume\": 1}]}";
    const juce::File module (DEZE_LOOPS_VST3_MODULE);
    const auto bundle = module.getParentDirectory().getParentDirectory().getParentDirectory();

    for (const juce::String parameterName : {"Global Pitch", "Lane 1 Pitch"})
    {
        juce::String error;
        auto plugin = deze::host::loadPlugin (bundle, rate, block, error);
        ASSERT_NE (plugin, nullptr) << error;
        plugin->setNonRealtime (true); // a bounce: the render waits for the restored loop
        deze::host::preparePlugin (*plugin, rate, block);
        deze::host::setComponentState (*plugin, deze::loops::writeStateBlob (json, {}));

        juce::AudioProcessorParameter* pitch = nullptr;
        for (auto* parameter : plugin->getParameters())
            if (parameter->getName (100) == parameterName)
                pitch = parameter;
        ASSERT_NE (pitch, nullptr) << parameterName;

        const int changeBlock = (int) (4.5 * 24000.0) / block; // beat 4.5 at 120 BPM
        const auto audio = deze::host::renderBlocks (*plugin, rate, block, (int) (10.0 * 24000.0) / block, {}, 0,
                                                     [&] (int b)
                                                     {
                                                         if (b == changeBlock)
                                                             pitch->setValueNotifyingHost ((2.0f + 12.0f) / 24.0f);
                                                     });
        int clicks = 0;
        for (int beat = 5; beat < 10; ++beat)
        {
            const double expected = beat * 24000.0 + deze::test::clickCentre (rate);
            const double heard = deze::test::clickTime (audio, 2, expected, 10000.0);
            EXPECT_NEAR (heard, expected, 48.0) << parameterName << ", beat " << beat; // 1 ms
            ++clicks;
        }
        EXPECT_EQ (clicks, 5);
    }
}
