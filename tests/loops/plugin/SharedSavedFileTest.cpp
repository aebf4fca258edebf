// A project saved before the samples folder kept its record, whose two lanes name one WAV
// (two sounds whose titles gave one file name), here lying outside the samples folder: which
// sound the file holds cannot be told, so neither lane plays it; each comes back by its id
// from the media host, in every one of 50 restores.

#include "suite/state/SuiteState.h"
#include "tests/loops/plugin/LaneTestSupport.h"
#include "tools/catalog_service/CatalogService.h"

namespace
{
using namespace deze::test;

struct SharedSavedFile : LaneProcessorTest
{
};

double laneSeconds (DazoVozovaAudioProcessor& p, int lane)
{
    return p.lanes[(size_t) lane].durationSeconds.load();
}
} // namespace

TEST_F (SharedSavedFile, NeitherLanePlaysAFileTheProjectNamesForTwoSounds)
{
    const auto served = scratch().getChildFile ("shared-served");
    served.createDirectory();
    writeWav (served, "c", makeTone (1.0, 48000.0), 48000.0);
    writeWav (served, "c-sharp", makeTone (0.6, 48000.0), 48000.0);
    const auto elsewhere = scratch().getChildFile ("shared-elsewhere");
    elsewhere.createDirectory();
    const auto shared = writeWav (elsewhere, "Lush_Pluck_20_C", makeTone (1.0, 48000.0), 48000.0);

    deze::tools::CatalogService media;
    media.setSoundsFolder (served.getFullPathName().toStdString());
    std::string error;
    ASSERT_TRUE (media.start ("127.0.0.1", 0, &error)) << error;
    deze::SuiteState::instance().setMediaEndpoint (media.baseUrl());

    juce::String tracks;
    const char* names[] = {"c", "c-sharp"};
    const char* titles[] = {"Lush Pluck 20 C", "Lush Pluck 20 C#"};
    for (int lane = 0; lane < 2; ++lane)
        tracks << (lane > 0 ? "," : "") << "{\"id\": \"" << (9301 + lane) << "\", \"title\": \"" << titles[lane]
               << "\", \"localWavPath\": " << juce::JSON::toString (shared.getFullPathName()) << ", \"audioUrl\": \""
               << media.baseUrl() << "/sounds/" << names[lane] << ".wav\", \"volume\": 1}";
    const auto state = pageStateBlob ("{\"arrangerTracks\": [" + tracks + "]}");

    for (int round = 0; round < 50; ++round)
    {
        SCOPED_TRACE ("restore " + std::to_string (round + 1));
        DazoVozovaAudioProcessor p;
        p.prepareToPlay (48000.0, 512);
        p.setStateInformation (state.getData(), (int) state.getSize());
        ASSERT_TRUE (waitForRestoredSounds (p));
        EXPECT_NEAR (laneSeconds (p, 0), 1.0, 0.02);
        EXPECT_NEAR (laneSeconds (p, 1), 0.6, 0.02) << "the second lane plays its own sound";
        const std::lock_guard<std::mutex> lock (p.metadataMutex);
        for (int lane = 0; lane < 2; ++lane)
            EXPECT_NE (p.lanes[(size_t) lane].localWavPath, shared.getFullPathName()) << "lane " << lane;
    }
    media.stop();
}
