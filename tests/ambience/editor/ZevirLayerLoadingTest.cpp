// "loadLayerSound" and "loadSceneLayersBatch" on the real processor: what is installed in
// the layers, what the page is told, which candidates are fetched from the local catalog
// service, which load wins, and a window closed while a batch is on its way.

#include "tests/ambience/editor/ZevirLoadingTestSupport.h"
#include "tests/common/NativeTestSupport.h"

using namespace deze::test;
using deze::SoundFileCache;

namespace
{
// Lists the property names in the order the object holds them, which is the order in which they
// were first set. Anything that is not an object gives an empty list, so a plain true or false
// reply fails the comparison of names instead of crashing the test.
juce::StringArray keysOf (const juce::var& reply)
{
    juce::StringArray keys;
    if (auto* o = reply.getDynamicObject())
        for (const auto& property : o->getProperties())
            keys.add (property.name.toString());
    return keys;
}

// Builds a load request in the page's form. The title is derived from the id, "101" giving "Title
// 101", so a test can tell from a reply's title which candidate it describes.
juce::var request (int layer, const juce::String& id, const juce::String& audioUrl,
                   std::initializer_list<std::pair<const char*, juce::var>> more = {})
{
    auto r = object ({{"layerIndex", layer}, {"id", id}, {"title", "Title " + id}, {"audioUrl", audioUrl}});
    // The extra properties go into the object that r refers to, so the returned value carries
    // them. A name that is already there has its value replaced.
    for (const auto& [name, value] : more)
        r.getDynamicObject()->setProperty (name, value);
    return r;
}

// The parameter type turns a braced list into an array first, so a list of one request arrives as
// an array with one element and not as the bare request.
juce::var fallbacks (const juce::Array<juce::var>& list)
{
    return juce::var (list);
}
} // namespace

TEST_F (ZevirLoadingTest, RepliesCarryTheirKeysInOrderAndTheLayerHoldsTheSound)
{
    const auto address = servedTone ("four.wav", 4.0);
    auto first = request (1, "101", address,
                          {{"packTitle", "Pack"}, {"labelName", "Label"}, {"role", "drone"}, {"rootMidiNote", 50}});
    const auto reply = call ("loadLayerSound", {first});
    // Joining the names checks their order and also that no further key is present. The role and
    // the root note are sent with the request but do not come back in the reply; they are looked
    // up on the layer further down.
    EXPECT_EQ (keysOf (reply).joinIntoString (","), "ok,layerIndex,duration,id,title,packTitle,labelName,audioUrl,"
                                                    "localWavPath,peaks,peaksMin,peaksMax,peaksRms");
    EXPECT_EQ (reply["ok"], juce::var (true));
    EXPECT_EQ ((int) reply["layerIndex"], 1);
    EXPECT_NEAR ((double) reply["duration"], 4.0, 0.01);
    EXPECT_EQ (reply["id"].toString(), "101");
    EXPECT_EQ (reply["packTitle"].toString(), "Pack");
    EXPECT_EQ (reply["audioUrl"].toString(), address);
    for (const auto* key : {"peaks", "peaksMin", "peaksMax", "peaksRms"})
        EXPECT_EQ (reply[key].size(), 640) << key;
    // Index 320 is the middle of the 640 points, about 2 s into the 4 s tone. A level above 0.5
    // there shows that the curve was measured from the sound, which the array's size alone would
    // not.
    EXPECT_GT ((double) reply["peaks"][320], 0.5);

    auto& layer = processor->layers[1];
    EXPECT_TRUE (layer.isLoaded.load());
    EXPECT_EQ (layer.soundId, "101");
    EXPECT_EQ (layer.role, "drone");
    EXPECT_EQ (layer.rootMidiNote.load(), 50);

    // Nothing installed: no sound keys but the cause, and the layer keeps its sound.
    const auto failed = call ("loadLayerSound", {request (1, "102", url ("missing.wav"))});
    EXPECT_EQ (keysOf (failed).joinIntoString (","), "ok,layerIndex,duration,error");
    EXPECT_EQ (failed["ok"], juce::var (false));
    EXPECT_EQ ((double) failed["duration"], 0.0);
    EXPECT_EQ (layer.soundId, "101");

    // Batch entries lead with the layer index, skip elements that are not objects and keep
    // the array's order.
    const juce::Array<juce::var> batch{request (3, "103", address), "not a request", request (2, "104", address),
                                       juce::var (juce::Array<juce::var>{})};
    const auto entries = call ("loadSceneLayersBatch", {juce::var (batch)});
    ASSERT_TRUE (entries.isArray());
    // Four elements went in and two entries come out, so an entry's position is not its element's
    // position: the request for layer 2 was element 2 and is now entry 1. The layerIndex of an
    // entry is what ties it to a layer.
    ASSERT_EQ (entries.size(), 2);
    EXPECT_EQ (keysOf (entries[0]).joinIntoString (","), "layerIndex,ok,duration,id,title,packTitle,labelName,"
                                                         "audioUrl,localWavPath,peaks,peaksMin,peaksMax,peaksRms");
    // Layer 3 was asked for before layer 2, so an answer sorted by layer would fail here.
    EXPECT_EQ ((int) entries[0]["layerIndex"], 3);
    EXPECT_EQ ((int) entries[1]["layerIndex"], 2);
    EXPECT_EQ (processor->layers[2].soundId, "104");
    EXPECT_EQ (processor->layers[3].soundId, "103");

    // Immediate refusals.
    const auto empty = call ("loadSceneLayersBatch", {juce::var (juce::Array<juce::var>{})});
    EXPECT_TRUE (empty.isArray() && empty.size() == 0);
    // No argument, a text and an array around a valid request: the single load wants the request
    // object itself. Each of these is answered with a plain false, not with an object whose "ok"
    // is false.
    for (const auto& bad : {juce::Array<juce::var>{}, juce::Array<juce::var>{"text"},
                            juce::Array<juce::var>{juce::var (juce::Array<juce::var>{first})}})
        EXPECT_EQ (call ("loadLayerSound", bad, 100), juce::var (false));
    // The batch wants an array as its first argument, so a bare request object is refused here,
    // while the empty array above is valid and gets an empty array back.
    for (const auto& bad : {juce::Array<juce::var>{}, juce::Array<juce::var>{first}})
        EXPECT_EQ (call ("loadSceneLayersBatch", bad, 100), juce::var (false));
}

TEST_F (ZevirLoadingTest, CandidatesFallbacksMinimumAndLastResort)
{
    const auto four = servedTone ("four.wav", 4.0, 22050, 1);
    const auto nine = servedTone ("nine.wav", 9.0, 22050, 1);
    const auto nineToo = servedTone ("nine-too.wav", 9.0, 22050, 1);
    const auto blip = servedTone ("blip.wav", 0.03);
    const auto second = servedTone ("second.wav", 1.0);
    makeTone (samples.getChildFile ("local tone.wav"), 1.5);
    const juce::TemporaryFile outsideHolder (".wav");
    makeTone (outsideHolder.getFile(), 1.5);

    // Eight fallbacks named f1..f8 (and g2..g8) whose bytes no decoder takes, as are the
    // first choices that must fail.
    for (const auto* name : {"f1.wav", "f2.wav", "f3.wav", "f4.wav", "f5.wav", "f6.wav", "f7.wav", "f8.wav", "g2", "g3",
                             "g4", "g5", "g6", "g7", "g8", "e0.wav", "s0.wav", "n0.wav"})
        ASSERT_TRUE (served.getChildFile (name).replaceWithText (juce::String::repeatedString ("no sound ", 40)));
    // In "stringFirst" the first element is the text "f1" and the other seven are the requests g2
    // to g8, which makes it possible to see whether an element that is no object still takes up a
    // place.
    juce::Array<juce::var> eight, stringFirst;
    for (int i = 1; i <= 8; ++i)
    {
        eight.add (request (0, "f" + juce::String (i), url ("f" + juce::String (i) + ".wav")));
        stringFirst.add (i == 1 ? juce::var ("f1") : request (0, "g" + juce::String (i), url ("g" + juce::String (i))));
    }

    // An empty id stands for a failed load: the reply then has no "id" key, which reads as empty
    // text, and the cleared layer has no sound id. In the first case the 4 s, 9 s and 9 s sounds
    // all miss the minimum of 20 s; the longest is taken, and of two equal ones the earlier, so c9
    // is expected and not c9b.
    const struct
    {
        const char* what;
        juce::var request;
        bool ok;
        const char* id; // the candidate reported and installed
        double duration;
    } cases[] = {
        {"4 s, 9 s and 9 s against 20 s: the first 9 s sound as the last resort",
         request (0, "c4", four,
                  {{"minDurationSec", 20.0},
                   {"fallbacks", fallbacks ({request (0, "c9", nine), request (0, "c9b", nineToo)})}}),
         true, "c9", 9.0},
        {"a failed first choice and a fallback that loads",
         request (0, "gone", url ("gone.wav"), {{"fallbacks", fallbacks ({request (0, "c4b", four)})}}), true, "c4b",
         4.0},
        {"of eight fallbacks six are tried", request (0, "e0", url ("e0.wav"), {{"fallbacks", fallbacks (eight)}}),
         false, "", 0.0},
        {"a string first element leaves elements 2 to 6",
         request (0, "s0", url ("s0.wav"), {{"fallbacks", fallbacks (stringFirst)}}), false, "", 0.0},
        {"fallbacks that are not an array add nothing", request (0, "n0", url ("n0.wav"), {{"fallbacks", "c4"}}), false,
         "", 0.0},
        {"a minimum of 0.05 s is no minimum",
         request (0, "blip", blip, {{"minDurationSec", 0.05}, {"fallbacks", fallbacks ({request (0, "two", second)})}}),
         true, "blip", 0.03},
        {"one of 0.06 s is",
         request (0, "blip", blip, {{"minDurationSec", 0.06}, {"fallbacks", fallbacks ({request (0, "two", second)})}}),
         true, "two", 1.0},
        {"a local path inside the samples folder",
         request (0, "local", "", {{"localWavPath", samples.getChildFile ("local tone.wav").getFullPathName()}}), true,
         "local", 1.5},
        {"a local path outside it is not read",
         request (0, "outside", "", {{"localWavPath", outsideHolder.getFile().getFullPathName()}}), false, "", 0.0},
        {"layer 4 fetches its candidate and installs nothing", request (4, "c4c", four), false, "", 0.0},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // A failed load leaves the layer's sound in place, so without this the sound of an earlier
        // case would still be there when a failing case expects an empty id.
        processor->clearLayer (0);
        const auto reply = call ("loadLayerSound", {c.request});
        ASSERT_TRUE (reply.isObject());
        EXPECT_EQ ((bool) reply["ok"], c.ok);
        // The reply repeats the index it was asked for, even in the last case, where 4 is past the
        // layers that can be loaded.
        EXPECT_EQ ((int) reply["layerIndex"], (int) c.request["layerIndex"]);
        EXPECT_NEAR ((double) reply["duration"], c.duration, 0.002);
        EXPECT_EQ (reply["id"].toString(), c.id);
        EXPECT_EQ (processor->layers[0].soundId, c.id);
        if (c.ok)
        {
            // In the cases won by a fallback this shows that the title comes from the candidate
            // that was installed, not from the request's first choice. A failed reply has no
            // title, hence the condition.
            EXPECT_EQ (reply["title"].toString(), "Title " + juce::String (c.id));
        }
    }

    EXPECT_EQ (requests ("nine-too.wav"), 1) << "every candidate is tried before the last resort";
    // The first choice does not count towards the six: e0 and then f1 to f6 are asked for, seven
    // downloads in all, and f7 and f8 are never reached. The single request for f1.wav also shows
    // that the text "f1" in the other list was not turned into a download.
    for (int i = 1; i <= 8; ++i)
        EXPECT_EQ (requests ("f" + juce::String (i) + ".wav"), i <= 6 ? 1 : 0) << i;
    // The text in the first place uses up one of the six, so only the five requests g2 to g6 are
    // fetched. If elements that are no objects were dropped before counting, g7 would be fetched
    // as well.
    for (int i = 2; i <= 8; ++i)
        EXPECT_EQ (requests ("g" + juce::String (i)), i <= 6 ? 1 : 0) << i;
    // The first choice is still fetched when "fallbacks" has the wrong type. The text there, "c4",
    // is also the id of the first case's request, yet it brings in no sound.
    EXPECT_EQ (requests ("n0.wav"), 1);
    EXPECT_FALSE (SoundFileCache::forModule().keys().contains ("local")) << "local files are never cached";
    // The reply to layer 4 says only that nothing was installed. The id in the cache is the
    // evidence that the download took place all the same.
    EXPECT_TRUE (SoundFileCache::forModule().keys().contains ("c4c")) << "layer 4 fetched";
}

TEST_F (ZevirLoadingTest, ABatchStartsEverySlotBeforeAwaitingAny)
{
    const auto slow = servedTone ("slow.wav", 2.0);
    const auto quick = servedTone ("quick.wav", 2.0);
    const auto other = servedTone ("other.wav", 2.0);
    // The hold has to be in place before the batch starts, or the body could be sent before the
    // test looks at the layers.
    hold ("slow.wav");

    const juce::Array<juce::var> batch{request (0, "slow", slow), request (1, "quick", quick),
                                       request (2, "other", other)};
    const auto pending = startNative (editor(), "loadSceneLayersBatch", {juce::var (batch)});

    // The later slots are fetched and installed while the first one's body is still held back.
    ASSERT_TRUE (
        pumpUntil ([&] { return processor->layers[1].isLoaded.load() && processor->layers[2].isLoaded.load(); }));
    EXPECT_FALSE (processor->layers[0].isLoaded.load());
    // The batch gives one answer for all its slots, so two finished layers do not bring a partial
    // reply.
    EXPECT_FALSE (pending->answered);

    release ("slow.wav");
    ASSERT_TRUE (pumpUntil ([&] { return pending->answered; }, 15000));
    ASSERT_EQ (pending->reply.size(), 3);
    // The entries follow the array's order, not the order of finishing: slot 0 was the last to end
    // and is still entry 0.
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ ((int) pending->reply[i]["layerIndex"], i);
        EXPECT_EQ (pending->reply[i]["ok"], juce::var (true));
    }
    EXPECT_EQ (processor->layers[0].soundId, "slow");
}

// The newest load of a layer wins whichever download ends first: each download is held by
// the service until the test lets it go, in one order and then the other.
TEST_F (ZevirLoadingTest, TheNewestRequestForALayerWinsWhicheverEndsLast)
{
    // The three sounds last 2, 3 and 4 s, so the layer's duration shows whose audio it holds,
    // independently of the id stored beside it.
    const auto slow = servedTone ("slow.wav", 2.0);
    const auto quick = servedTone ("quick.wav", 3.0);
    const auto newest = servedTone ("newest.wav", 4.0);

    // The older download ends last, after the newer load has installed its sound.
    hold ("slow.wav");
    const auto older = startNative (editor(), "loadLayerSound", {request (0, "slow", slow)});
    // The newer load may start only once the service has seen the older one's request. Otherwise
    // the test would not show that a download already under way is overtaken.
    ASSERT_TRUE (pumpUntil ([&] { return requests ("slow.wav") == 1; }, 60000));
    const auto newer = call ("loadLayerSound", {request (0, "quick", quick)}, 60000);
    EXPECT_EQ (newer["ok"], juce::var (true));
    release ("slow.wav");
    ASSERT_TRUE (pumpUntil ([&] { return older->answered; }, 60000));
    // The download itself succeeds once it is released; the load is answered with false because
    // the layer has moved on in the meantime.
    EXPECT_EQ (older->reply["ok"], juce::var (false)) << "the older load installs nothing";
    EXPECT_EQ (processor->layers[0].soundId, "quick");
    EXPECT_NEAR (processor->layers[0].durationSec.load(), 3.0, 0.01);

    // The older download ends first, while the newer one is still on its way.
    SoundFileCache::forModule().clear();
    hold ("slow.wav");
    hold ("newest.wav");
    const auto first = startNative (editor(), "loadLayerSound", {request (0, "slow", slow)});
    // The service counts requests over the whole test, so this waits for the second download of
    // slow.wav. It depends on the cache having been cleared: a kept copy could serve the load
    // without any request, and the wait would run out.
    ASSERT_TRUE (pumpUntil ([&] { return requests ("slow.wav") == 2; }, 60000));
    const auto second = startNative (editor(), "loadLayerSound", {request (0, "newest", newest)});
    ASSERT_TRUE (pumpUntil ([&] { return requests ("newest.wav") == 1; }, 60000));
    release ("slow.wav");
    ASSERT_TRUE (pumpUntil ([&] { return first->answered; }, 60000));
    EXPECT_EQ (first->reply["ok"], juce::var (false)) << "a newer load of the layer is on its way";
    // The overtaken load neither installs its own sound nor empties the layer, which keeps the
    // earlier one until the newest arrives.
    EXPECT_EQ (processor->layers[0].soundId, "quick");
    release ("newest.wav");
    ASSERT_TRUE (pumpUntil ([&] { return second->answered; }, 60000));
    EXPECT_EQ (second->reply["ok"], juce::var (true));
    EXPECT_EQ (processor->layers[0].soundId, "newest");
    EXPECT_NEAR (processor->layers[0].durationSec.load(), 4.0, 0.01);

    // A clear of the layer overtakes a load on its way as well.
    SoundFileCache::forModule().clear();
    hold ("slow.wav");
    const auto cleared = startNative (editor(), "loadLayerSound", {request (0, "slow", slow)});
    ASSERT_TRUE (pumpUntil ([&] { return requests ("slow.wav") == 3; }, 60000));
    // The clear happens while the body is held back, so the load finishes after it. If a clear did
    // not outrank loads begun earlier, the emptied layer would fill up again.
    processor->clearLayer (0);
    release ("slow.wav");
    ASSERT_TRUE (pumpUntil ([&] { return cleared->answered; }, 60000));
    EXPECT_EQ (cleared->reply["ok"], juce::var (false));
    EXPECT_FALSE (processor->layers[0].isLoaded.load());
}

// Run under AddressSanitizer too (scripts/sanitize.sh address -R ZevirLoadingTest): the
// workers outlive the editor and must not touch it.
TEST_F (ZevirLoadingTest, AnEditorClosedDuringABatchGetsNoReplyOfItsWorkersWhileTheLayersStillLoad)
{
    const auto a = servedTone ("a.wav", 2.0);
    const auto b = servedTone ("b.wav", 2.0);
    hold ("a.wav");
    hold ("b.wav");

    const juce::Array<juce::var> batch{request (0, "a", a), request (3, "b", b)};
    const auto pending = startNative (editor(), "loadSceneLayersBatch", {juce::var (batch)});
    // A single load runs beside the batch, on another layer and under another id but from the same
    // address, so closing is tested for both natives at once.
    const auto single = startNative (editor(), "loadLayerSound", {request (1, "a1", a)});
    // Both bodies are still held back here, so none of the three loads can have finished before
    // the window closes. Releasing them earlier would let a worker reply to an open editor and the
    // test would prove nothing.
    open->close();
    release ("a.wav");
    release ("b.wav");

    ASSERT_TRUE (pumpUntil (
        [&]
        {
            return processor->layers[0].isLoaded.load() && processor->layers[3].isLoaded.load() &&
                   processor->layers[1].isLoaded.load();
        }));
    pump (300); // the workers' replies would have been posted by now
    EXPECT_TRUE (pending->answeredOnlyByTheClosingBridge()) << juce::JSON::toString (pending->reply);
    EXPECT_TRUE (single->answeredOnlyByTheClosingBridge()) << juce::JSON::toString (single->reply);
    EXPECT_EQ (processor->layers[3].soundId, "b");
    // The workers belong to the processor, not to the editor. A count of zero shows that none of
    // them is left waiting for the closed window.
    EXPECT_EQ (processor->workers.getRunningCount(), 0);
}

// A scene opened with its layers' files missing, or a page, names an address off the
// catalog's media host: no layer load, batch or preview asks that host (a second local
// service stands for it), and nothing is installed.
// A failed load says why, in words: the first candidate's cause.
TEST_F (ZevirLoadingTest, AFailedLoadNamesItsCause)
{
    ASSERT_TRUE (served.getChildFile ("text.wav").replaceWithText (juce::String::repeatedString ("no sound ", 40)));
    // Each cause is a fragment that the error text must contain, so the rest of the wording may
    // change. In the last case the first choice fails with 404 and the fallback with unreadable
    // bytes, and the 404 is the one reported.
    const struct
    {
        const char* what;
        juce::var request;
        const char* cause;
    } cases[] = {
        {"missing on the media host", request (0, "m", url ("missing.wav")), "answered HTTP 404"},
        {"bytes that are no audio", request (0, "t", url ("text.wav")), "is not audio the plug-in can read"},
        {"an address off the media host", request (0, "o", "http://127.0.0.1:9/elsewhere.wav"),
         "not on the catalog's media host"},
        {"neither a file nor an address", request (0, "n", ""), "neither a file nor a download address"},
        {"the first candidate's cause wins",
         request (0, "m", url ("missing.wav"), {{"fallbacks", fallbacks ({request (0, "t", url ("text.wav"))})}}),
         "answered HTTP 404"},
    };
    for (const auto& c : cases)
    {
        const auto reply = call ("loadLayerSound", {c.request});
        EXPECT_EQ (reply["ok"], juce::var (false)) << c.what;
        EXPECT_TRUE (reply["error"].toString().contains (c.cause)) << c.what << ": " << reply["error"].toString();
    }
}

TEST_F (ZevirLoadingTest, AddressesOffTheMediaHostAreNeverFetched)
{
    ServedSoundFiles foreign;
    std::string error;
    ASSERT_TRUE (foreign.start (error)) << error;
    // The second service holds a real, playable tone, so a load that did go there would succeed.
    // That gives the zero request count below its meaning.
    makeTone (foreign.folder.getChildFile ("elsewhere.wav"), 1.0);
    const auto elsewhere = juce::String (foreign.service.baseUrl()) + "/sounds/elsewhere.wav";

    EXPECT_EQ (call ("loadLayerSound", {request (1, "501", elsewhere)})["ok"], juce::var (false));
    // The batch's reply is not looked at; the request count and the empty layer 2 below check this
    // call.
    call ("loadSceneLayersBatch", {juce::var (juce::Array<juce::var>{request (2, "502", elsewhere)})});
    // A failed preview answers with an object that has an "ok" key, whereas a successful one
    // answers with a plain true.
    EXPECT_EQ (call ("playBrowserAudition", {object ({{"id", "503"}, {"audioUrl", elsewhere}})})["ok"],
               juce::var (false));
    EXPECT_EQ (foreign.service.requestCount ("/sounds/elsewhere.wav"), 0);
    EXPECT_FALSE (processor->layers[1].isLoaded.load());
    EXPECT_FALSE (processor->layers[2].isLoaded.load());

    // The same sound on the media host loads.
    EXPECT_EQ (call ("loadLayerSound", {request (1, "504", servedTone ("here.wav", 1.0))})["ok"], juce::var (true));
}

// A sound that once arrived as 60 kB of something that is no audio (status 200) is not kept:
// once the media host serves it right, a new load and a preview ask again and get the sound.
TEST_F (ZevirLoadingTest, ADamagedDownloadIsNeverKeptAndTheFixedSoundComesBack)
{
    const auto damaged = served.getChildFile ("damaged.wav");
    // Twelve characters repeated 5000 times make 60,000 bytes, delivered as an ordinary successful
    // download. Only decoding shows that they are no sound.
    ASSERT_TRUE (damaged.replaceWithText (juce::String::repeatedString ("not a sound ", 5000)));
    EXPECT_EQ (call ("loadLayerSound", {request (0, "601", url ("damaged.wav"))})["ok"], juce::var (false));
    EXPECT_EQ (call ("playBrowserAudition", {object ({{"id", "601"}, {"audioUrl", url ("damaged.wav")}})})["ok"],
               juce::var (false));
    EXPECT_FALSE (SoundFileCache::forModule().keys().contains ("601"));

    makeTone (damaged, 1.0); // the media host fixed
    // The failed attempts are counted here rather than assumed, so the check at the end depends
    // only on what happens after the repair.
    const int before = requests ("damaged.wav");
    EXPECT_EQ (call ("playBrowserAudition", {object ({{"id", "601"}, {"audioUrl", url ("damaged.wav")}})}),
               juce::var (true));
    // The preview just before has fetched the sound under the same id, and this load finds it in
    // the cache. Both natives share that cache, so two uses cost one request.
    EXPECT_EQ (call ("loadLayerSound", {request (0, "601", url ("damaged.wav"))})["ok"], juce::var (true));
    EXPECT_NEAR (processor->layers[0].durationSec.load(), 1.0, 0.01);
    EXPECT_EQ (requests ("damaged.wav"), before + 1) << "asked again once, then kept";
}
