// A host project of "Deze Loops" reopened through the built bundle (JUCE's VST3 hosting) with
// lanes whose loops were streamed from the catalog's media host (a local service), not
// downloaded: with the host down an offline render plays what it has and the saved project
// keeps every lane; with the host back the loops come back on their buses; and an offline
// render started at once after a restore made before the host prepares at 48 kHz equals that
// of an instance that had finished loading.

#include "loops/plugin/LoopsStateBlob.h"
#include "suite/catalog/SoundWavRecord.h"
#include "tests/common/BundleRecall.h"

using deze::test::MediaHost;

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 256;

// The page's instance state with two synced lanes streamed from the media host: lane 1 on
// its own bus (channels 2 and 3), lane 2 on its own bus (4 and 5).
juce::MemoryBlock streamedProject (MediaHost& media, const juce::String& idA, const juce::String& idB)
{
    media.serve (idA, deze::test::toneWav (220.0, 2.0, 44100.0));
    media.serve (idB, deze::test::toneWav (550.0, 2.0, 48000.0));
    juce::String json = "{\"syncEnabled\": true, \"arrangerTracks\": [";
    int lane = 0;
    for (const auto& id : {idA, idB})
        json << (lane++ > 0 ? "," : "") << "{\"id\": \"" << id << "\", \"title\": \"Streamed " << id
             << "\", \"audioUrl\": \"" << media.addressOf (id)
             << "\", \"localWavPath\": \"\", \"bpm\": 120, \"outputBusMode\": 1, \"volume\": 1}";
    json << "]}";
    return deze::loops::writeStateBlob (json, {});
}

bool bothLanesHeard (const juce::AudioBuffer<float>& audio)
{
    return audio.getNumChannels() >= 6 && audio.getRMSLevel (2, 0, audio.getNumSamples()) > 0.01f &&
           audio.getRMSLevel (4, 0, audio.getNumSamples()) > 0.01f;
}

// The lanes of the page's state the host saves with the project.
juce::var savedLanes (juce::AudioPluginInstance& plugin)
{
    const auto state = deze::host::getComponentState (plugin);
    const auto blob = deze::loops::readStateBlob (state.getData(), (int) state.getSize());
    return juce::JSON::parse (blob.instanceStateJson)["arrangerTracks"];
}

const int blocks = (int) (1.0 * rate / block);
} // namespace

TEST (LoopsRecallBundle, StreamedLoopsKeepTheirLanesWhileTheMediaHostIsDownAndComeBackWithIt)
{
    deze::test::TempHome home;
    MediaHost media (home);
    const auto bundle = deze::test::installBundle (home, DEZE_LOOPS_VST3_MODULE);
    const auto project = streamedProject (media, "6101", "6102");
    media.stop();

    auto offline = deze::test::loadBundle (bundle, rate, block);
    ASSERT_NE (offline, nullptr);
    deze::test::prepareOffline (*offline, rate, block);
    deze::host::setComponentState (*offline, project);
    const auto without = deze::host::renderBlocks (*offline, rate, block, 8, {});
    EXPECT_EQ (without.getRMSLevel (2, 0, without.getNumSamples()), 0.0f);
    const auto lanes = savedLanes (*offline);
    ASSERT_EQ (lanes.size(), 2);
    EXPECT_EQ (lanes[0]["id"].toString(), "6101");
    EXPECT_EQ (lanes[1]["audioUrl"].toString(), media.addressOf ("6102"));

    ASSERT_TRUE (media.restart());
    auto reopened = deze::test::loadBundle (bundle, rate, block);
    ASSERT_NE (reopened, nullptr);
    deze::test::prepareOffline (*reopened, rate, block);
    deze::host::setComponentState (*reopened, deze::host::getComponentState (*offline));
    EXPECT_TRUE (bothLanesHeard (deze::host::renderBlocks (*reopened, rate, block, blocks, {})));
    EXPECT_GE (media.requests ("6101"), 1);
}

TEST (LoopsRecallBundle, AnOfflineRenderRightAfterARestoreEqualsOneAfterTheLoopsLoaded)
{
    deze::test::TempHome home;
    MediaHost media (home);
    const auto bundle = deze::test::installBundle (home, DEZE_LOOPS_VST3_MODULE);
    const auto project = streamedProject (media, "6201", "6202");

    // The reference: loaded and heard in real time first, then bounced from the start.
    auto loaded = deze::test::loadBundle (bundle, rate, block);
    ASSERT_NE (loaded, nullptr);
    deze::host::preparePlugin (*loaded, rate, block);
    deze::host::setComponentState (*loaded, project);
    ASSERT_TRUE (deze::test::eventually (
        [&] { return bothLanesHeard (deze::host::renderBlocks (*loaded, rate, block, 40, {})); }));
    deze::test::prepareOffline (*loaded, rate, block);
    const auto reference = deze::host::renderBlocks (*loaded, rate, block, blocks, {});
    EXPECT_TRUE (bothLanesHeard (reference));

    // Restored while prepared at 44.1 kHz, then prepared at 48 kHz for the bounce, as most
    // hosts open a project.
    auto bounced = deze::test::loadBundle (bundle, 44100.0, block);
    ASSERT_NE (bounced, nullptr);
    deze::host::preparePlugin (*bounced, 44100.0, block);
    deze::host::setComponentState (*bounced, project);
    deze::test::prepareOffline (*bounced, rate, block);
    const auto render = deze::host::renderBlocks (*bounced, rate, block, blocks, {});
    EXPECT_TRUE (bothLanesHeard (render));
    EXPECT_EQ (deze::test::differingSamples (render, reference, 1.0e-5f), 0);
}

TEST (LoopsRecallBundle, AnInstanceDeletedWhileItsLoopsDripInFromTheMediaHostGoesAtOnce)
{
    deze::test::TempHome home;
    MediaHost media (home);
    const auto bundle = deze::test::installBundle (home, DEZE_LOOPS_VST3_MODULE);
    const auto project = streamedProject (media, "6301", "6302");
    // 150 bytes a second: fast enough for the stall rule, a whole loop would take an hour.
    deze::tools::ServedFault drip;
    drip.bytesPerSecond = 150;
    media.fault ("6301", drip);
    media.fault ("6302", drip);

    auto plugin = deze::test::loadBundle (bundle, rate, block);
    ASSERT_NE (plugin, nullptr);
    deze::host::preparePlugin (*plugin, rate, block);
    deze::host::setComponentState (*plugin, project);
    ASSERT_TRUE (deze::test::eventually ([&] { return media.bytesSent ("6301") > 0 && media.bytesSent ("6302") > 0; }));
    deze::test::deleteExpectingItReturns (std::move (plugin), "Deze Loops while its loops drip in");
}

namespace
{
// Which of the two tones a lane's bus plays: its own clearly above the other's.
void expectLaneTone (const juce::AudioBuffer<float>& audio, int lane, double own, double other, const char* what)
{
    const int channel = 2 + 2 * lane;
    ASSERT_GE (audio.getNumChannels(), channel + 1) << what;
    const auto ownLevel = deze::test::toneLevel (audio, channel, own, rate);
    const auto otherLevel = deze::test::toneLevel (audio, channel, other, rate);
    EXPECT_GT (ownLevel, 0.05) << what << ": lane " << lane + 1 << " is silent";
    EXPECT_GT (ownLevel, 10.0 * otherLevel) << what << ": lane " << lane + 1 << " plays the other loop";
}
} // namespace

// Two loops of different packs whose titles give one file name. The project was saved before
// each sound had a file of its own: both lanes name the file the first loop's download wrote
// (which the samples folder's record gives to it).
// Reopened, each lane plays its own loop, live, in the project saved then, and in an offline
// render of that project reopened.
TEST (LoopsRecallBundle, TwoLoopsWhoseTitlesGiveOneFileNameEachPlayTheirOwn)
{
    deze::test::TempHome home;
    MediaHost media (home);
    const auto bundle = deze::test::installBundle (home, DEZE_LOOPS_VST3_MODULE);
    const auto first = deze::test::toneWav (220.0, 2.0), second = deze::test::toneWav (550.0, 2.0);
    media.serve ("6301", first);
    media.serve ("6302", second);
    const auto samples = home.documents().getChildFile ("Deze Audio").getChildFile ("Samples");
    ASSERT_TRUE (samples.createDirectory());
    const auto shared = samples.getChildFile ("House_118bpm_Lush_Pad_Loop.wav");
    ASSERT_TRUE (shared.replaceWithData (first.getData(), first.getSize()));
    ASSERT_TRUE (deze::SoundWavRecord::note (shared, "6301"));

    juce::String json = "{\"syncEnabled\": true, \"arrangerTracks\": [";
    for (const int lane : {0, 1})
        json << (lane > 0 ? "," : "") << "{\"id\": \"" << (lane == 0 ? "6301" : "6302")
             << "\", \"title\": \"House 118bpm Lush Pad Loop" << (lane == 1 ? " #" : "") << "\", \"audioUrl\": \""
             << media.addressOf (lane == 0 ? "6301" : "6302") << "\", \"localWavPath\": \"" << shared.getFullPathName()
             << "\", \"bpm\": 120, \"outputBusMode\": 1, \"volume\": 1}";
    json << "]}";
    const auto project = deze::loops::writeStateBlob (json, {});

    auto live = deze::test::loadBundle (bundle, rate, block);
    ASSERT_NE (live, nullptr);
    deze::host::preparePlugin (*live, rate, block);
    deze::host::setComponentState (*live, project);
    ASSERT_TRUE (deze::test::eventually (
        [&] { return bothLanesHeard (deze::host::renderBlocks (*live, rate, block, 40, {})); }));
    const auto heard = deze::host::renderBlocks (*live, rate, block, blocks, {});
    expectLaneTone (heard, 0, 220.0, 550.0, "live");
    expectLaneTone (heard, 1, 550.0, 220.0, "live");

    // The saved project names the shared file for the first loop only.
    const auto saved = deze::host::getComponentState (*live);
    const auto lanes = savedLanes (*live);
    ASSERT_EQ (lanes.size(), 2);
    EXPECT_EQ (lanes[0]["localWavPath"].toString(), shared.getFullPathName());
    EXPECT_NE (lanes[1]["localWavPath"].toString(), shared.getFullPathName());
    juce::MemoryBlock onDisk;
    ASSERT_TRUE (shared.loadFileAsData (onDisk));
    EXPECT_TRUE (onDisk == first) << "the first loop's file is left as it was";

    auto reopened = deze::test::loadBundle (bundle, rate, block);
    ASSERT_NE (reopened, nullptr);
    deze::test::prepareOffline (*reopened, rate, block);
    deze::host::setComponentState (*reopened, saved);
    const auto render = deze::host::renderBlocks (*reopened, rate, block, blocks, {});
    expectLaneTone (render, 0, 220.0, 550.0, "render of the reopened project");
    expectLaneTone (render, 1, 550.0, 220.0, "render of the reopened project");
}

namespace
{
// A synced project of four lanes, each on its own bus, playing the WAV files `files` as the
// sounds `firstId`, `firstId` + 1, ...
juce::MemoryBlock localProject (const juce::Array<juce::File>& files, int firstId)
{
    juce::String json = "{\"syncEnabled\": true, \"arrangerTracks\": [";
    for (int lane = 0; lane < files.size(); ++lane)
        json << (lane > 0 ? "," : "") << "{\"id\": \"" << (firstId + lane) << "\", \"title\": \"Local "
             << (firstId + lane) << "\", \"localWavPath\": " << juce::JSON::toString (files[lane].getFullPathName())
             << ", \"bpm\": 120, \"outputBusMode\": 1, \"volume\": 1}";
    json << "]}";
    return deze::loops::writeStateBlob (json, {});
}

juce::File writtenFile (const juce::File& folder, const juce::String& name, const juce::MemoryBlock& bytes)
{
    const auto file = folder.getChildFile (name);
    return file.replaceWithData (bytes.getData(), bytes.getSize()) ? file : juce::File();
}
} // namespace

// A project naming a three-minute WAV: the host's restore returns before the loop is decoded
// (the real-time block right after it is silent on the lane's bus, where a loop in place plays
// from the host's first sample), and the loop then comes in on its own.
TEST (LoopsRecallBundle, TheRestoreOfALongLocalLoopReturnsBeforeItIsDecoded)
{
    deze::test::TempHome home;
    const auto bundle = deze::test::installBundle (home, DEZE_LOOPS_VST3_MODULE);
    const auto loop = writtenFile (home.home(), "long.wav", deze::test::toneWav (220.0, 180.0, rate));
    ASSERT_TRUE (loop.existsAsFile());

    auto plugin = deze::test::loadBundle (bundle, rate, block);
    ASSERT_NE (plugin, nullptr);
    deze::host::preparePlugin (*plugin, rate, block);
    deze::host::setComponentState (*plugin, localProject ({loop}, 7001));
    const auto first = deze::host::renderBlocks (*plugin, rate, block, 1, {});
    EXPECT_EQ (first.getMagnitude (2, 0, first.getNumSamples()), 0.0f) << "the restore decoded the loop itself";
    EXPECT_TRUE (deze::test::eventually (
        [&]
        {
            const auto audio = deze::host::renderBlocks (*plugin, rate, block, 40, {});
            return audio.getRMSLevel (2, 0, audio.getNumSamples()) > 0.01f;
        }))
        << "the loop never came in";
}

// A restore of four local loops overtaken at once by a restore of four others: an offline
// render right after holds the second project's loops on every lane, whatever became of the
// first one's decodes.
TEST (LoopsRecallBundle, ARestoreOvertakenByAnotherEndsWithTheSecondProjectsLoops)
{
    deze::test::TempHome home;
    const auto bundle = deze::test::installBundle (home, DEZE_LOOPS_VST3_MODULE);
    juce::Array<juce::File> firstFiles, secondFiles;
    for (int lane = 0; lane < 4; ++lane)
    {
        firstFiles.add (
            writtenFile (home.home(), "first" + juce::String (lane) + ".wav", deze::test::toneWav (220.0, 20.0, rate)));
        secondFiles.add (
            writtenFile (home.home(), "second" + juce::String (lane) + ".wav", deze::test::toneWav (550.0, 2.0, rate)));
    }

    auto plugin = deze::test::loadBundle (bundle, rate, block);
    ASSERT_NE (plugin, nullptr);
    deze::test::prepareOffline (*plugin, rate, block);
    deze::host::setComponentState (*plugin, localProject (firstFiles, 7101));
    deze::host::setComponentState (*plugin, localProject (secondFiles, 7201));
    const auto render = deze::host::renderBlocks (*plugin, rate, block, blocks, {});
    for (int lane = 0; lane < 4; ++lane)
        expectLaneTone (render, lane, 550.0, 220.0, "render after the second restore");
}
