// The page's layer loads, batch loads and browser previews of "Deze Sampler" on a real
// processor: the samples-folder rules, the cache and downloads from 127.0.0.1, the replies,
// and what the next note and the preview sound like on the output.

#include "tests/sampler/editor/SamplerNativesFixture.h"

using namespace deze::sampler::test;
using deze::test::crossingFrequency;
using deze::test::pageObject;

namespace
{
using SamplerLoading = SamplerNativesFixture;

juce::var loadRequest (int layerIndex, const juce::String& id, const juce::String& title,
                       const juce::String& audioUrl = {}, const juce::String& localWavPath = {})
{
    return pageObject ({{"layerIndex", layerIndex},
                        {"id", id},
                        {"title", title},
                        {"audioUrl", audioUrl},
                        {"localWavPath", localWavPath}});
}

// A request played at its own pitch: the root note given by hand as 60.
juce::var atRoot60 (juce::var request)
{
    request.getDynamicObject()->setProperty ("manualRootOverride", true);
    request.getDynamicObject()->setProperty ("rootMidiNote", 60);
    return request;
}
} // namespace

TEST_F (SamplerLoading, MalformedCallsAnswerFalseAndLoadNothing)
{
    for (const auto& args : {juce::Array<juce::var>(), juce::Array<juce::var> ({5}),
                             juce::Array<juce::var> ({juce::var (juce::Array<juce::var> ({1}))})})
    {
        EXPECT_EQ (call ("loadLayerSound", args), juce::var (false));
        EXPECT_EQ (call ("playBrowserAudition", args), juce::var (false));
    }
    EXPECT_EQ (call ("loadPatchLayersBatch", {loadRequest (0, "1", "x")}), juce::var (false));
    EXPECT_EQ (call ("loadPatchLayersBatch"), juce::var (false));
    const auto empty = call ("loadPatchLayersBatch", {juce::var (juce::Array<juce::var>())});
    ASSERT_TRUE (empty.isArray());
    EXPECT_EQ (empty.size(), 0);
    EXPECT_FALSE (processor.layers[0].isLoaded.load());
    EXPECT_FALSE (processor.layers[1].isLoaded.load());
}

TEST_F (SamplerLoading, LayerIndexIsClampedAndRepliedClamped)
{
    const auto file = writeFile (samples.getChildFile ("Tone.wav"), toneWav (330.0, 0.5));
    const struct
    {
        juce::var index;
        int layer;
    } cases[] = {{5, 1}, {-3, 0}, {juce::var(), 0}, {1, 1}};
    for (const auto& c : cases)
    {
        processor.clearLayer (0);
        processor.clearLayer (1);
        auto request = loadRequest (0, "", "Tone");
        if (c.index.isVoid())
            request.getDynamicObject()->removeProperty ("layerIndex");
        else
            request.getDynamicObject()->setProperty ("layerIndex", c.index);
        const auto reply = call ("loadLayerSound", {request});
        ASSERT_TRUE ((bool) reply["ok"]) << c.index.toString();
        EXPECT_EQ ((int) reply["layerIndex"], c.layer);
        EXPECT_EQ ((int) reply["layer"]["layerIndex"], c.layer);
        EXPECT_TRUE (processor.layers[(size_t) c.layer].isLoaded.load());
        EXPECT_FALSE (processor.layers[(size_t) (1 - c.layer)].isLoaded.load());
        // The reply's keys in their order, with the full overview.
        const auto& props = reply.getDynamicObject()->getProperties();
        EXPECT_EQ (props.getName (0).toString() + props.getName (1).toString() + props.getName (2).toString(),
                   "oklayerIndexlayer");
        EXPECT_TRUE (reply["layer"].hasProperty ("peaksRms"));
    }
}

TEST_F (SamplerLoading, LocalFilesAreFoundOnlyInsideTheSamplesFolderByPathOrTitle)
{
    const auto tone = toneWav (330.0, 0.3);
    const auto far = writeFile (outside.getChildFile ("far.wav"), tone);
    const auto deep = writeFile (samples.getChildFile ("sub/deep.wav"), tone);
    const auto softKeys = writeFile (samples.getChildFile ("Soft_Keys_C3.wav"), tone);
    const auto veri = writeFile (samples.getChildFile ("Veri_Razoz_120.wav"), tone);
    writeFile (samples.getChildFile ("Small_512.wav"), junk (512));
    writeFile (samples.getChildFile ("Veri_Razoz_0.wav"), tone);

    const struct
    {
        const char* what;
        juce::var request;
        juce::String found; // the layer's local path; empty: nothing local, and no address
    } cases[] = {
        {"outside the samples folder", loadRequest (0, "", "", {}, far.getFullPathName()), {}},
        {"in a subfolder", loadRequest (0, "", "", {}, deep.getFullPathName()), deep.getFullPathName()},
        {"a path outside gives way to the title", loadRequest (0, "120", " Soft Keys: C3 ", {}, far.getFullPathName()),
         softKeys.getFullPathName()},
        {"a title of dropped characters", loadRequest (0, "120", "???"), veri.getFullPathName()},
        {"no positive id", loadRequest (0, "0", "???"), {}},
        {"an id that is no number", loadRequest (0, "abc", "???"), {}},
        {"an empty title", loadRequest (0, "120", ""), {}},
        {"a file of 512 bytes", loadRequest (0, "", "Small 512"), {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        processor.clearLayer (0);
        const auto reply = call ("loadLayerSound", {c.request});
        EXPECT_EQ ((bool) reply["ok"], c.found.isNotEmpty());
        if (c.found.isNotEmpty())
            EXPECT_EQ (reply["layer"]["localWavPath"].toString(), c.found);
        else
            EXPECT_TRUE (reply["layer"].isVoid());
    }
}

TEST_F (SamplerLoading, ADownloadedSoundPlaysOnTheNextNoteAndAFailedOneLeavesTheOldSound)
{
    processor.clearLayer (0);
    auto first = atRoot60 (loadRequest (0, "501", "Not Here", served.serve ("a.wav", toneWav (440.0, 2.0))));
    const auto reply = call ("loadLayerSound", {first});
    ASSERT_TRUE ((bool) reply["ok"]);
    EXPECT_EQ (reply["layer"]["localWavPath"].toString(), "") << "a downloaded sound has no local file";
    EXPECT_EQ (reply["layer"]["soundId"].toString(), "501");
    EXPECT_NEAR (crossingFrequency (playPageNote (60, 0.5), 48000.0, 4800), 440.0, 2.0);

    // The cache serves the same id again without a request.
    ASSERT_TRUE ((bool) call ("loadLayerSound", {first})["ok"]);
    EXPECT_EQ (served.service.requestCount ("/sounds/a.wav"), 1);

    // Nothing local, an error page for the address: the layer keeps sounding as before.
    served.serve ("gone.wav", toneWav (880.0, 1.0));
    deze::tools::ServedFault notFound;
    notFound.status = 404;
    notFound.statusWithContent = true;
    served.service.setFault ("/sounds/gone.wav", notFound);
    const auto failed = call ("loadLayerSound", {atRoot60 (loadRequest (0, "502", "Gone", url ("gone.wav")))});
    EXPECT_FALSE ((bool) failed["ok"]);
    EXPECT_EQ ((int) failed["layerIndex"], 0);
    EXPECT_TRUE (failed["layer"].isVoid());
    EXPECT_TRUE (failed["error"].toString().endsWith ("answered HTTP 404")) << failed["error"].toString();
    EXPECT_EQ (processor.layerToJson (0, false)["soundId"].toString(), "501");
    EXPECT_NEAR (crossingFrequency (playPageNote (60, 0.5), 48000.0, 4800), 440.0, 2.0);

    // A new sound replaces it for the next note.
    const auto next = atRoot60 (loadRequest (0, "503", "", served.serve ("b.wav", toneWav (660.0, 2.0))));
    ASSERT_TRUE ((bool) call ("loadLayerSound", {next})["ok"]);
    EXPECT_NEAR (crossingFrequency (playPageNote (60, 0.5), 48000.0, 4800), 660.0, 3.0);
}

TEST_F (SamplerLoading, ABatchAnswersInRequestOrderWhenTheLaterLoadFinishesFirst)
{
    const auto slow = served.serve ("slow.wav", toneWav (220.0, 1.0), 800);
    const auto fast = served.serve ("fast.wav", toneWav (330.0, 1.0));
    const juce::Array<juce::var> batch{loadRequest (0, "601", "", slow), 7, loadRequest (1, "602", "", fast),
                                       loadRequest (1, "603", "", url ("missing.wav"))};

    const auto reply = call ("loadPatchLayersBatch", {juce::var (batch)});
    ASSERT_TRUE (reply.isArray());
    ASSERT_EQ (reply.size(), 3);
    EXPECT_EQ (juce::JSON::toString (reply[2], true),
               R"({"layerIndex": 1, "ok": false, "layer": null, "error": "the media host )" +
                   url ("").fromFirstOccurrenceOf ("//", false, false).upToFirstOccurrenceOf ("/", false, false) +
                   R"( answered HTTP 404"})");
    EXPECT_EQ ((int) reply[0]["layerIndex"], 0);
    EXPECT_TRUE ((bool) reply[0]["ok"]);
    EXPECT_EQ (reply[0]["layer"]["soundId"].toString(), "601");
    EXPECT_EQ ((int) reply[1]["layerIndex"], 1);
    EXPECT_TRUE ((bool) reply[1]["ok"]);
    EXPECT_EQ (reply[1]["layer"]["soundId"].toString(), "602");
    const auto& keys = reply[0].getDynamicObject()->getProperties();
    EXPECT_EQ (keys.getName (0).toString() + keys.getName (1).toString() + keys.getName (2).toString(),
               "layerIndexoklayer");
}

TEST_F (SamplerLoading, AWholeBatchLoadsEverySoundOrNone)
{
    ASSERT_TRUE ((bool) call ("loadLayerSound",
                              {loadRequest (0, "701", "", served.serve ("old.wav", toneWav (220.0, 1.0)))})["ok"]);
    processor.clearLayer (1);
    const auto good = loadRequest (0, "702", "", served.serve ("new.wav", toneWav (330.0, 1.0)));
    const auto gone = loadRequest (1, "703", "", url ("down.wav"));
    const auto whole = pageObject ({{"whole", true}});

    // One sound cannot be had: neither layer changes.
    const auto refused = call ("loadPatchLayersBatch", {juce::var (juce::Array<juce::var>{good, gone}), whole});
    ASSERT_EQ (refused.size(), 2);
    EXPECT_FALSE ((bool) refused[0]["ok"]);
    EXPECT_FALSE ((bool) refused[1]["ok"]);
    EXPECT_EQ (processor.layerToJson (0, false)["soundId"].toString(), "701");
    EXPECT_FALSE (processor.layers[1].isLoaded.load());

    // Both at hand: both load.
    const auto second = loadRequest (1, "704", "", served.serve ("b.wav", toneWav (440.0, 1.0)));
    const auto loaded = call ("loadPatchLayersBatch", {juce::var (juce::Array<juce::var>{good, second}), whole});
    EXPECT_TRUE ((bool) loaded[0]["ok"]);
    EXPECT_TRUE ((bool) loaded[1]["ok"]);
    EXPECT_EQ (processor.layerToJson (0, false)["soundId"].toString(), "702");
    EXPECT_EQ (processor.layerToJson (1, false)["soundId"].toString(), "704");
}

TEST_F (SamplerLoading, TheBatchsDownloadsAreAllUnderWayBeforeTheFirstEnds)
{
    // Each response is held back 3 s; loaded one after another, the second request would
    // come only after the first response.
    juce::Array<juce::var> batch;
    for (int i = 0; i < 3; ++i)
        batch.add (loadRequest (i % 2, juce::String (700 + i), "",
                                served.serve ("p" + juce::String (i) + ".wav", toneWav (220.0, 0.5), 3000)));
    const auto& load = *std::find_if (options.getNativeFunctions().begin(), options.getNativeFunctions().end(),
                                      [] (const auto& f) { return f.name == "loadPatchLayersBatch"; });
    auto reply = std::make_shared<juce::var>();
    auto answered = std::make_shared<bool> (false);
    load.function ({juce::var (batch)},
                   [reply, answered] (juce::var r)
                   {
                       *reply = r;
                       *answered = true;
                   });

    const auto requested = [this]
    {
        int n = 0;
        for (int i = 0; i < 3; ++i)
            n += served.service.requestCount ("/sounds/p" + std::to_string (i) + ".wav");
        return n;
    };
    for (int waited = 0; waited < 2500 && requested() < 3; waited += 5)
        deze::test::pumpMessages (5);
    EXPECT_EQ (requested(), 3);
    EXPECT_FALSE (*answered) << "every download was asked for while the first was still held back";

    for (int waited = 0; waited < 20000 && !*answered; waited += 5)
        deze::test::pumpMessages (5);
    ASSERT_TRUE (*answered);
    ASSERT_EQ (reply->size(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE ((bool) (*reply)[i]["ok"]) << i;
}

TEST_F (SamplerLoading, APreviewPlaysItsFirst18SecondsAtTheRequestedVolume)
{
    // 40 s of a quiet tone, mono at 22050 Hz, in the samples folder.
    const auto file = writeFile (samples.getChildFile ("long.wav"), toneWav (200.0, 40.0, 22050.0, 1));
    const struct
    {
        juce::var volume;
        float gain;
    } cases[] = {{2, 1.5f}, {-1, 0.0f}, {juce::var(), 0.85f}, {0.5, 0.5f}};
    for (const auto& c : cases)
    {
        auto request = pageObject ({{"id", ""}, {"localWavPath", file.getFullPathName()}});
        if (!c.volume.isVoid())
            request.getDynamicObject()->setProperty ("volume", c.volume);
        EXPECT_EQ (call ("playBrowserAudition", {request}), juce::var (true));
        EXPECT_FLOAT_EQ (processor.auditionVoice.gain, c.gain) << c.volume.toString();
    }

    // Rendered as the host does: the preview sounds for 18 s, then stops.
    const auto request = pageObject ({{"localWavPath", file.getFullPathName()}, {"volume", 1.0}});
    ASSERT_EQ (call ("playBrowserAudition", {request}), juce::var (true));
    EXPECT_EQ (processor.auditionVoice.buffer.getNumChannels(), 2);
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    int lastLoudBlock = -1;
    for (int b = 0; b < (int) (25.0 * 48000.0 / 512.0); ++b)
    {
        processor.processBlock (buffer, midi);
        if (buffer.getMagnitude (1, 0, 512) > 0.01f)
            lastLoudBlock = b;
    }
    const double heardSeconds = (lastLoudBlock + 1) * 512.0 / 48000.0;
    EXPECT_NEAR (heardSeconds, 18.0, 0.05);
}

TEST_F (SamplerLoading, APreviewReadsOnlyTheSamplesFolderAndNeedsARealSound)
{
    const auto tone = toneWav (300.0, 0.5);
    const auto far = writeFile (outside.getChildFile ("far.wav"), tone);
    const auto inside = writeFile (samples.getChildFile ("in.wav"), tone);
    writeFile (samples.getChildFile ("b128.wav"), junk (128));
    const struct
    {
        const char* what;
        juce::var request;
        bool ok;
    } cases[] = {
        {"a file outside the samples folder", pageObject ({{"localWavPath", far.getFullPathName()}}), false},
        {"a file inside", pageObject ({{"localWavPath", inside.getFullPathName()}}), true},
        {"128 bytes give way to a short download",
         pageObject ({{"id", "801"},
                      {"localWavPath", samples.getChildFile ("b128.wav").getFullPathName()},
                      {"audioUrl", served.serve ("short.wav", junk (255))}}),
         false},
        {"bytes that are no sound", pageObject ({{"audioUrl", served.serve ("junk.wav", junk (4000))}}), false},
        {"a download", pageObject ({{"id", "802"}, {"audioUrl", served.serve ("ok.wav", tone)}}), true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        processor.auditionVoice.position.store (-1.0);
        EXPECT_EQ (call ("playBrowserAudition", {c.request}), juce::var (c.ok));
        EXPECT_EQ (processor.auditionVoice.position.load() == 0.0, c.ok);
    }
}

TEST_F (SamplerLoading, ALoadOutlivesItsWindowAndTheInstanceEndsAStalledOne)
{
    // The window closes while the sound is on its way: the layer still loads, the reply
    // is dropped.
    const auto slow = served.serve ("late.wav", toneWav (220.0, 0.5), 600);
    auto window = std::make_unique<juce::Component>();
    const auto windowOptions = deze::sampler::withSamplerLoadingNatives ({}, processor, *window);
    auto answers = std::make_shared<int> (0);
    windowOptions.getNativeFunctions()[0].function ({loadRequest (1, "901", "", slow)},
                                                    [answers] (juce::var) { ++*answers; });
    window.reset();
    for (int waited = 0; waited < 20000 && !processor.layers[1].isLoaded.load(); waited += 5)
        deze::test::pumpMessages (5);
    deze::test::pumpMessages (50);
    EXPECT_TRUE (processor.layers[1].isLoaded.load());
    EXPECT_EQ (*answers, 0);

    // An instance closed while its download waits a minute for an answer is gone at once.
    auto instance = std::make_unique<DezeSamplerAudioProcessor>();
    juce::Component instanceWindow;
    const auto instanceOptions = deze::sampler::withSamplerLoadingNatives ({}, *instance, instanceWindow);
    const auto stalled = served.serve ("stalled.wav", toneWav (220.0, 0.5), 60000);
    instanceOptions.getNativeFunctions()[0].function ({loadRequest (0, "902", "", stalled)}, [] (juce::var) {});
    for (int waited = 0; waited < 5000 && served.service.requestCount ("/sounds/stalled.wav") == 0; waited += 5)
        deze::test::pumpMessages (5);
    ASSERT_EQ (served.service.requestCount ("/sounds/stalled.wav"), 1);
    const auto closing = juce::Time::getMillisecondCounterHiRes();
    instance.reset();
    // Left alone, the transfer would give up only after its 12 s of silence.
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - closing, 5000.0 * deze::test::testWaitScale())
        << "the download was ended, not awaited";
    deze::test::pumpMessages (20);
}

// A patch opened with its layers' files missing, or a page, names an address off the
// catalog's media host: no layer load, batch or preview asks that host (a second local
// service stands for it), and the layer keeps nothing of it.
TEST_F (SamplerLoading, AddressesOffTheMediaHostAreNeverFetched)
{
    processor.clearLayer (0);
    deze::test::ServedSoundFiles foreign;
    std::string error;
    ASSERT_TRUE (foreign.start (error)) << error;
    const auto elsewhere = foreign.serve ("elsewhere.wav", toneWav (440.0, 1.0));

    const auto refused = call ("loadLayerSound", {loadRequest (0, "801", "Not Here", elsewhere)});
    EXPECT_FALSE ((bool) refused["ok"]);
    EXPECT_TRUE (refused["error"].toString().endsWith ("is not the catalog's media host"))
        << refused["error"].toString();
    call ("loadPatchLayersBatch", {juce::var (juce::Array<juce::var>{loadRequest (1, "802", "Not Here", elsewhere)})});
    EXPECT_EQ (call ("playBrowserAudition", {pageObject ({{"id", "803"}, {"audioUrl", elsewhere}})}),
               juce::var (false));
    EXPECT_EQ (foreign.service.requestCount ("/sounds/elsewhere.wav"), 0);

    // The same sound on the media host loads.
    EXPECT_TRUE ((bool) call ("loadLayerSound",
                              {loadRequest (0, "804", "Here", served.serve ("here.wav", toneWav (440.0, 1.0)))})["ok"]);
}
