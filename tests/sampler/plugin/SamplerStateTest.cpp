// The plug-in state of "Deze Sampler": the saved block (the preset and the page's state as
// JSON text and one zero byte), what a restore leaves alone, and the background reload of
// the layers' sounds: found in the samples folder, then in the module's cache, then
// downloaded from a local catalog service on 127.0.0.1 acting as the media host.

#include "suite/catalog/SoundWavRecord.h"
#include "suite/net/SoundFetch.h"
#include "suite/state/SuiteState.h"
#include "tests/common/TempHome.h"
#include "tests/sampler/plugin/SamplerStateTestUtil.h"
#include "tools/catalog_service/CatalogService.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

using namespace deze::sampler::test;

namespace
{
struct SamplerState : ::testing::Test
{
    static void SetUpTestSuite() { home = new deze::test::TempHome(); }
    static void TearDownTestSuite()
    {
        delete home;
        home = nullptr;
    }
    static deze::test::TempHome* home;

    juce::File samples;
    juce::TemporaryFile outsideHolder{"sampler-state-outside"};
    juce::File outside = outsideHolder.getFile();
    juce::File served = outside.getChildFile ("served");
    deze::tools::CatalogService service;

    void SetUp() override
    {
        samples = deze::SuiteState::instance().getSamplesDirectory();
        ASSERT_TRUE (samples.isDirectory());
        ASSERT_TRUE (served.createDirectory());
        service.setSoundsFolder (served.getFullPathName().toStdString());
        std::string error;
        ASSERT_TRUE (service.start ("127.0.0.1", 0, &error)) << error;
        deze::SuiteState::instance().setMediaEndpoint (service.baseUrl());
    }
    void TearDown() override
    {
        service.stop();
        outside.deleteRecursively();
        samples.deleteRecursively();
    }

    juce::String url (const juce::String& name) const { return juce::String (service.baseUrl()) + "/sounds/" + name; }
    int requests (const juce::String& name) const { return service.requestCount ("/sounds/" + name.toStdString()); }
};
deze::test::TempHome* SamplerState::home = nullptr;

using Clock = std::chrono::steady_clock;
} // namespace

TEST_F (SamplerState, SavedStateIsJsonWithOneZeroByteReducedPeaksAndThePageStateLast)
{
    DezeSamplerAudioProcessor p;
    ASSERT_TRUE (p.loadSoundIntoLayer (0, sineWav (220.0, 1.0), false, "", "Tone", "", "", "", "", "", "", -1));
    ASSERT_TRUE (p.loadSoundIntoLayer (1, sineWav (330.0, 0.5), false, "", "Tone", "", "", "", "", "", "", -1));
    p.setEditorUiState ("{\"tab\": 3}");

    juce::MemoryBlock block;
    block.append ("stale bytes of the host", 23);
    p.getStateInformation (block);
    const auto* bytes = static_cast<const char*> (block.getData());
    ASSERT_GT (block.getSize(), 2u);
    EXPECT_EQ (bytes[block.getSize() - 1], 0);
    EXPECT_EQ (::strnlen (bytes, block.getSize()), block.getSize() - 1) << "exactly one zero byte, at the end";
    EXPECT_EQ (bytes[0], '{');

    const auto state = parsedState (block);
    ASSERT_TRUE (state.isObject());
    const auto& properties = state.getDynamicObject()->getProperties();
    EXPECT_EQ (properties.getName (properties.size() - 1).toString(), "editorUiState");
    EXPECT_EQ (state["editorUiState"].toString(), "{\"tab\": 3}");
    EXPECT_EQ (state["format"].toString(), "DezeSamplerPreset");
    for (int layer = 0; layer < 2; ++layer)
    {
        EXPECT_EQ (state["layers"][layer]["peaks"].size(), 96) << layer;
        EXPECT_FALSE (state["layers"][layer].hasProperty ("peaksRms")) << layer;
    }
}

TEST_F (SamplerState, BlocksThatAreNotAnObjectChangeNothingAndAMissingPageStateIsKept)
{
    DezeSamplerAudioProcessor p;
    restore (p, juce::JSON::parse ("{\"name\": \"Before\", \"editorUiState\": \"kept\", \"synth\": {\"abMix\": 0.2}}"));
    juce::MemoryBlock before;
    p.getStateInformation (before);
    ASSERT_EQ (parsedState (before)["name"].toString(), "Before");

    const juce::String texts[] = {"", "not json", "[{\"name\": \"x\"}]", "\"text\"", "42", "null", "{\"name\": "};
    p.setStateInformation (nullptr, 10);
    p.setStateInformation ("{}", 0);
    for (const auto& text : texts)
        p.setStateInformation (text.toRawUTF8(), (int) text.getNumBytesAsUTF8() + 1);
    juce::MemoryBlock after;
    p.getStateInformation (after);
    EXPECT_TRUE (after == before);

    // Without "editorUiState" the settings change and the page's state stays.
    restore (p, juce::JSON::parse ("{\"name\": \"After\", \"synth\": {\"abMix\": 0.7}}"));
    EXPECT_EQ (p.getPresetName(), "After");
    EXPECT_EQ (p.getEditorUiState(), "kept");
    EXPECT_NEAR (p.globalParameterValue (deze::sampler::GlobalParam::abMix, 0.0f), 0.7f, 1.0e-6f);
    EXPECT_EQ (p.layerRestoresStarted.load(), 0);
}

TEST_F (SamplerState, ARestoreReloadsBothLayersThenTheirSavedLoopPoints)
{
    const auto low = writeFile (samples.getChildFile ("low.wav"), sineWav (220.0, 1.0));
    const auto high = writeFile (samples.getChildFile ("deeper/high.wav"), sineWav (330.0, 0.6, 48000.0, 1));

    // The loop the loader detects for the low tone, to tell a moved end from a kept one.
    DezeSamplerAudioProcessor reference;
    juce::MemoryBlock lowBytes;
    ASSERT_TRUE (low.loadFileAsData (lowBytes));
    ASSERT_TRUE (reference.loadSoundIntoLayer (0, lowBytes, false, "", "low", "", "", "", "", "", "", -1));
    const float detectedEnd = reference.layers[0].loopEndNorm.load();
    ASSERT_LT (detectedEnd, 0.93f) << "a start of 0.9 would move this end if starts moved ends";

    auto a = savedLayer ("0", "low", low.getFullPathName());
    a.getDynamicObject()->setProperty ("loopStartNorm", 0.9);
    auto b = savedLayer ("0", "high", high.getFullPathName());
    b.getDynamicObject()->setProperty ("loopStartNorm", 0.2);
    b.getDynamicObject()->setProperty ("loopEndNorm", 0.1);
    b.getDynamicObject()->setProperty ("loopXfadeNorm", 0.9);

    DezeSamplerAudioProcessor p;
    restore (p, stateWithLayers ({a, b}));
    EXPECT_EQ (p.layerRestoresStarted.load(), 1) << "one job for both layers";
    ASSERT_TRUE (waitForRestores (p));

    for (int layer = 0; layer < 2; ++layer)
        EXPECT_TRUE (p.layers[(size_t) layer].isLoaded.load()) << layer;
    EXPECT_EQ (layerPath (p, 0), low.getFullPathName());
    EXPECT_EQ (layerPath (p, 1), high.getFullPathName());
    EXPECT_NEAR (p.layerToJson (1, false)["duration"], 0.6, 0.05);

    EXPECT_FLOAT_EQ (p.layers[0].loopStartNorm.load(), 0.9f);
    EXPECT_FLOAT_EQ (p.layers[0].loopEndNorm.load(), detectedEnd) << "a new start does not move the end";
    EXPECT_FLOAT_EQ (p.layers[1].loopStartNorm.load(), 0.2f);
    EXPECT_FLOAT_EQ (p.layers[1].loopEndNorm.load(), 0.23f);
    EXPECT_FLOAT_EQ (p.layers[1].loopXfadeNorm.load(), 0.45f);
}

TEST_F (SamplerState, ASoundComesFromTheSamplesFolderThenTheCacheThenTheMediaHost)
{
    // 16-bit mono WAVs of exactly 512 and 514 bytes.
    const auto header = (int) sineWav (440.0, 0.0, 44100.0, 1).getSize();
    const auto sized = [&] (int bytes) { return sineWav (440.0, (bytes - header) / 2 / 44100.0, 44100.0, 1); };
    ASSERT_EQ (sized (512).getSize(), 512u);
    ASSERT_EQ (sized (514).getSize(), 514u);

    const auto farFile = writeFile (outside.getChildFile ("far.wav"), sineWav (220.0, 1.0));
    const auto warm = writeFile (samples.getChildFile ("Warm_Keys_C3.wav"), sineWav (261.6, 0.5));
    const auto veri = writeFile (samples.getChildFile ("Veri_Razoz_812.wav"), sineWav (261.6, 0.5));
    writeFile (samples.getChildFile ("Veri_Razoz_813.wav"), sineWav (261.6, 0.5));
    const auto tiny = writeFile (samples.getChildFile ("tiny.wav"), sized (512));
    const auto small = writeFile (samples.getChildFile ("small.wav"), sized (514));
    writeFile (served.getChildFile ("d.wav"), sineWav (440.0, 0.75));

    // Sound 900 is in the module's cache already, fetched as the editor would.
    {
        juce::MemoryBlock bytes;
        bool tryMp3 = false;
        deze::SoundFetchLimits limits;
        limits.samplesFolder = samples;
        ASSERT_TRUE (deze::fetchSoundFile ("900", url ("d.wav"), {}, bytes, tryMp3, limits));
    }
    const auto d = [this] { return requests ("d.wav"); };
    const juce::String otherHost = "http://localhost:" + juce::String (service.port()) + "/sounds/d.wav";

    const struct
    {
        const char* what;
        juce::var entry;
        bool loaded;
        juce::String path; // the local WAV path the layer shows
        int downloads;     // of d.wav by the restore
    } cases[] = {
        {"id 0 with no path reloads nothing", savedLayer ("0", "Warm Keys C3", "", url ("d.wav")), false, {}, 0},
        {"a path outside the samples folder gives way to the title's file",
         savedLayer ("5", "Warm Keys C3", farFile.getFullPathName(), url ("d.wav")), true, warm.getFullPathName(), 0},
        {"a title of illegal characters gives the id's name", savedLayer ("812", "<>|?*", "", url ("d.wav")), true,
         veri.getFullPathName(), 0},
        {"an empty title skips the samples folder", savedLayer ("813", "", "", url ("d.wav")), true, {}, 1},
        {"a file of 512 bytes is passed over",
         savedLayer ("814", "", tiny.getFullPathName(), url ("d.wav")),
         true,
         {},
         1},
        {"one of 514 bytes is used", savedLayer ("815", "", small.getFullPathName(), url ("d.wav")), true,
         small.getFullPathName(), 0},
        {"the cache comes before the download", savedLayer ("900", "", "", url ("missing.wav")), true, {}, 0},
        {"an address off the media host is not downloaded", savedLayer ("816", "", "", otherHost), false, {}, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const int downloadsBefore = d();
        DezeSamplerAudioProcessor p;
        restore (p, stateWithLayers ({c.entry}));
        ASSERT_TRUE (waitForRestores (p));
        EXPECT_EQ (p.layers[0].isLoaded.load(), c.loaded);
        if (c.loaded)
        {
            EXPECT_EQ (layerPath (p, 0), c.path);
            EXPECT_EQ (p.layerToJson (0, false)["soundId"].toString(), c.entry["soundId"].toString());
        }
        EXPECT_EQ (d() - downloadsBefore, c.downloads);
    }
    EXPECT_EQ (requests ("missing.wav"), 0);
    EXPECT_EQ (service.requestCount ("/sounds/d.wav"), 1 + 2);

    // A saved root override comes back as the layer's root.
    auto rooted = savedLayer ("0", "", small.getFullPathName());
    rooted.getDynamicObject()->setProperty ("manualRootOverride", true);
    rooted.getDynamicObject()->setProperty ("rootMidiNote", 50);
    DezeSamplerAudioProcessor p;
    restore (p, stateWithLayers ({juce::var(), rooted}));
    ASSERT_TRUE (waitForRestores (p));
    ASSERT_TRUE (p.layers[1].isLoaded.load());
    EXPECT_EQ (p.layers[1].rootMidiNote.load(), 50);
    EXPECT_TRUE (p.layers[1].manualRootOverride.load());
    EXPECT_FALSE (p.layers[0].isLoaded.load());
}

TEST_F (SamplerState, ANewerRestoreDropsTheSoundsOfTheOneBefore)
{
    // Half a minute of 96 kHz stereo: the first restore's job is still reading or decoding it
    // when the second restore, which names no sound for layer A, comes in.
    const auto longFile = writeFile (samples.getChildFile ("long.wav"), sineWav (110.0, 30.0, 96000.0));
    const auto shortFile = writeFile (samples.getChildFile ("short.wav"), sineWav (660.0, 0.5));
    auto emptyA = savedLayer ("0", "", "");
    emptyA.getDynamicObject()->setProperty ("isLoaded", false);

    DezeSamplerAudioProcessor p;
    restore (p, stateWithLayers ({savedLayer ("0", "", longFile.getFullPathName())}));
    restore (p, stateWithLayers ({emptyA, savedLayer ("0", "", shortFile.getFullPathName())}));
    ASSERT_TRUE (waitForRestores (p));
    EXPECT_EQ (p.layerRestoresStarted.load(), 2);

    EXPECT_FALSE (p.layers[0].isLoaded.load()) << "the older restore's sound landed after the newer restore";
    EXPECT_EQ (layerPath (p, 1), shortFile.getFullPathName());
}

TEST_F (SamplerState, DestroyingTheProcessorDuringAStalledDownloadReturnsPromptly)
{
    writeFile (served.getChildFile ("stall.wav"), sineWav (440.0, 2.0));
    deze::tools::ServedFault stall;
    stall.stallAfterBytes = 1000;
    stall.stallMs = 60000;
    service.setFault ("/sounds/stall.wav", stall);

    auto p = std::make_unique<DezeSamplerAudioProcessor>();
    restore (*p, stateWithLayers ({savedLayer ("950", "", "", url ("stall.wav"))}));
    ASSERT_TRUE (waitFor ([&] { return service.bytesSent ("/sounds/stall.wav") >= 1000; }));
    const auto token = p->aliveToken;

    // The download gives up within a slice of its wait on the network; without that the
    // destructor would wait out the transfer's 12 s low-speed limit.
    const auto start = Clock::now();
    p.reset();
    const auto destroyMs = std::chrono::duration<double, std::milli> (Clock::now() - start).count();
    EXPECT_LT (destroyMs, 1000.0 * deze::test::testWaitScale());
    EXPECT_FALSE (token->load());
    EXPECT_TRUE (waitFor ([&] { return service.stallsCutShort ("/sounds/stall.wav") == 1; }));
}

TEST_F (SamplerState, AStateSavedBeforeTheReloadEndsNamesTheRestoredSounds)
{
    writeFile (served.getChildFile ("late.wav"), sineWav (440.0, 0.5));
    deze::tools::ServedFault late;
    late.delayMs = 1500;
    service.setFault ("/sounds/late.wav", late);
    auto entry = savedLayer ("960", "Late", "", url ("late.wav"));
    entry.getDynamicObject()->setProperty ("loopStartNorm", 0.5);

    DezeSamplerAudioProcessor p;
    restore (p, stateWithLayers ({entry}));
    juce::MemoryBlock early;
    p.getStateInformation (early);
    ASSERT_FALSE (p.layers[0].isLoaded.load()) << "the download was to be under way";
    const auto saved = parsedState (early)["layers"][0];
    EXPECT_TRUE (static_cast<bool> (saved["isLoaded"]));
    EXPECT_EQ (saved["soundId"].toString(), "960");
    EXPECT_EQ (saved["audioUrl"].toString(), url ("late.wav"));
    EXPECT_EQ (static_cast<double> (saved["loopStartNorm"]), 0.5);
    EXPECT_EQ (saved["peaks"].size(), 0);

    ASSERT_TRUE (waitForRestores (p));
    ASSERT_TRUE (p.layers[0].isLoaded.load());
    juce::MemoryBlock later;
    p.getStateInformation (later);
    EXPECT_EQ (parsedState (later)["layers"][0]["soundId"].toString(), "960");
    EXPECT_EQ (parsedState (later)["layers"][0]["peaks"].size(), 96);

    // A newer restore that names no sound takes the pending entry with it.
    DezeSamplerAudioProcessor q;
    restore (q, stateWithLayers ({savedLayer ("961", "Late", "", url ("late.wav"))}));
    restore (q, juce::JSON::parse ("{\"name\": \"Plain\"}"));
    juce::MemoryBlock plain;
    q.getStateInformation (plain);
    EXPECT_FALSE (static_cast<bool> (parsedState (plain)["layers"][0]["isLoaded"]));
    EXPECT_EQ (parsedState (plain)["layers"][0]["soundId"].toString(), "");
    ASSERT_TRUE (waitForRestores (q));
    EXPECT_FALSE (q.layers[0].isLoaded.load());
}

TEST_F (SamplerState, ASoundTheUserLoadsDuringTheReloadKeepsTheLayerAndItsLoopRegion)
{
    writeFile (served.getChildFile ("slow.wav"), sineWav (440.0, 0.5));
    deze::tools::ServedFault slow;
    slow.delayMs = 1500;
    service.setFault ("/sounds/slow.wav", slow);
    auto entry = savedLayer ("970", "Slow", "", url ("slow.wav"));
    entry.getDynamicObject()->setProperty ("loopStartNorm", 0.5);

    DezeSamplerAudioProcessor p;
    restore (p, stateWithLayers ({entry}));
    ASSERT_FALSE (p.layers[0].isLoaded.load()) << "the download was to be under way";
    ASSERT_TRUE (p.loadSoundIntoLayer (0, sineWav (660.0, 0.5), false, "971", "Mine", "", "", "", "", "", "", -1));
    const float ownLoopStart = p.layers[0].loopStartNorm.load();
    ASSERT_NE (ownLoopStart, 0.5f);

    ASSERT_TRUE (waitForRestores (p));
    EXPECT_GE (requests ("slow.wav"), 1);
    EXPECT_EQ (p.layers[0].soundId, "971") << "the restore's late download replaced the user's sound";
    EXPECT_EQ (p.layers[0].loopStartNorm.load(), ownLoopStart) << "the saved loop region went over the user's sound";
}

// A project saved before the samples folder kept its record names one file for both layers'
// sounds (two titles that give one file name). Which of them the file holds cannot be told:
// neither layer takes it, each comes back by its id from the media host, whatever order the
// restore's work runs in; once the record gives the file to one of them, that one takes it.
TEST_F (SamplerState, AFileAProjectNamesForTwoSoundsIsNeitherLayersUnlessTheRecordGivesItToOne)
{
    const auto shared = writeFile (samples.getChildFile ("Lush_Pluck_20_C.wav"), sineWav (220.0, 1.0));
    writeFile (served.getChildFile ("c.wav"), sineWav (220.0, 1.0));
    writeFile (served.getChildFile ("c-sharp.wav"), sineWav (550.0, 0.6));
    const auto state =
        stateWithLayers ({savedLayer ("7601", "Lush Pluck 20 C", shared.getFullPathName(), url ("c.wav")),
                          savedLayer ("7602", "Lush Pluck 20 C#", shared.getFullPathName(), url ("c-sharp.wav"))});
    const auto durationOf = [] (DezeSamplerAudioProcessor& p, int layer)
    { return (double) p.layerToJson (layer, false)["duration"]; };

    for (int run = 0; run < 50; ++run)
    {
        SCOPED_TRACE ("restore " + std::to_string (run + 1));
        DezeSamplerAudioProcessor p;
        restore (p, state);
        ASSERT_TRUE (waitForRestores (p));
        ASSERT_TRUE (p.layers[0].isLoaded.load() && p.layers[1].isLoaded.load());
        EXPECT_NEAR (durationOf (p, 0), 1.0, 0.05);
        EXPECT_NEAR (durationOf (p, 1), 0.6, 0.05) << "layer B plays its own sound";
        EXPECT_NE (layerPath (p, 1), shared.getFullPathName());
        EXPECT_EQ (deze::SoundWavRecord::holderOf (shared), "") << "no layer claimed the file";
    }

    ASSERT_TRUE (deze::SoundWavRecord::note (shared, "7601"));
    DezeSamplerAudioProcessor p;
    restore (p, state);
    ASSERT_TRUE (waitForRestores (p));
    EXPECT_EQ (layerPath (p, 0), shared.getFullPathName());
    EXPECT_NEAR (durationOf (p, 1), 0.6, 0.05);
    EXPECT_NE (layerPath (p, 1), shared.getFullPathName());
}
