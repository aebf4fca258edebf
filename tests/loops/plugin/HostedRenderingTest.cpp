#include "loops/plugin/LoopsStateBlob.h"
#include "tests/loops/plugin/LaneTestSupport.h"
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
// lane 2 in the mix) is restored, and the test host's transport plays from 0 at 120 BPM.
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
