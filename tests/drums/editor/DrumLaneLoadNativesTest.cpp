// "loadLaneSound" and "loadKitLanesBatch" through the page's native table over a real
// processor: argument shapes, the reply keys and values, local files that need no request,
// the trim a load keeps, the lane fired after a load, the batch order, newer loads of a lane
// winning over older slower ones, and a batch that outlives its editor.

#include "tests/common/NativeTestSupport.h"
#include "tests/drums/editor/DrumSoundNativesSupport.h"

using namespace deze;
using namespace deze::test;
using deze::test::drums::object;

namespace
{
// Builds one var that holds an array. A native's argument list is itself a juce::Array, so a batch
// has to be wrapped like this to arrive as a single argument instead of being spread over several.
juce::var array (std::initializer_list<juce::var> values)
{
    return juce::Array<juce::var> (values);
}

// The tests compare this list with keysOf, so the order of the keys counts as well as their names.
// A refused load has "error" in the place of "wave"; the other keys stay where they are.
const juce::StringArray laneReplyKeys{"ok",          "laneIndex",       "duration",  "autoStartNorm", "localWavPath",
                                      "sampleStart", "sampleStartNorm", "sampleEnd", "wave",          "peaks"};
// An entry of a batch reply starts with "laneIndex" instead of "ok" and carries no "wave", so the
// two lists cannot be shared.
const juce::StringArray batchKeys{"laneIndex",       "ok",        "duration",     "autoStartNorm", "sampleStart",
                                  "sampleStartNorm", "sampleEnd", "localWavPath", "peaks"};

// Sets nothing but the delay, so the sound is still served, only later. The tests use it to decide
// which of two loads finishes last.
tools::ServedFault delayed (int ms)
{
    tools::ServedFault f;
    f.delayMs = ms;
    return f;
}

using LaneLoadNativesTest = DrumSoundNativesTest;
} // namespace

// Uses start, which hands back the pending answer without waiting for it. If a refusal went
// through a worker or a posted message, "answered" would still be false at the check.
TEST_F (LaneLoadNativesTest, ArgumentsOfTheWrongShapeAnswerFalseAtOnce)
{
    struct Case
    {
        const char* name;
        juce::Array<juce::var> args;
    };
    // The cases cover both a missing argument and one of the wrong kind: a number or text where an
    // object is expected, and a bare object where the batch expects an array. An empty array
    // counts as a wrong shape for "downloadUnlockedKitWavs", but not for "loadKitLanesBatch".
    const Case cases[] = {
        {"loadLaneSound", {}},
        {"loadLaneSound", {5}},
        {"loadKitLanesBatch", {object ({{"laneIndex", 1}})}},
        {"loadKitLanesBatch", {}},
        {"playBrowserAudition", {}},
        {"playBrowserAudition", {"a.wav"}},
        {"downloadUnlockedKitWavs", {array ({})}},
    };
    for (const auto& c : cases)
    {
        const auto made = start (c.name, c.args);
        EXPECT_TRUE (made->answered) << c.name << " answers inside the call";
        // The type is checked before the value, because an empty var or a 0 would also convert to
        // false.
        EXPECT_TRUE (made->reply.isBool() && !(bool) made->reply) << c.name;
    }
    EXPECT_EQ (processor->workers.getStartedCount(), 0) << "no worker was started";
}

TEST_F (LaneLoadNativesTest, ALoadFillsTheLaneAndRepliesInTheKeyOrderLaneZeroByDefault)
{
    const auto address = servedSound ("tone.wav", {"synth", "0.3", "sine", "440"});
    const auto reply = call (
        "loadLaneSound",
        {object ({{"id", 11}, {"title", "Tone"}, {"audioUrl", address}, {"role", "snare"}, {"rootMidiNote", 64}})});
    EXPECT_EQ (keysOf (reply), laneReplyKeys);
    EXPECT_TRUE ((bool) reply["ok"]);
    EXPECT_EQ ((int) reply["laneIndex"], 0);
    EXPECT_NEAR ((double) reply["duration"], 0.3, 0.001);
    // The sound came from its address, so there is no local file to name.
    EXPECT_EQ (reply["localWavPath"].toString(), "");
    EXPECT_EQ (reply["peaks"].size(), 64);
    // Without "preserveTrim" a load puts the trim start on the detected attack, so both keys carry
    // the same number and can be compared exactly.
    EXPECT_EQ ((double) reply["sampleStart"], (double) reply["autoStartNorm"]);
    EXPECT_EQ ((double) reply["sampleEnd"], 1.0);
    EXPECT_EQ (reply["wave"]["title"].toString(), "Tone");
    EXPECT_EQ (reply["wave"]["peaksMax"].size() > 0, true);
    const auto& lane = processor->lanes[0];
    EXPECT_TRUE (lane.isLoaded);
    // The page sent the id as the number 11; the lane keeps it as text.
    EXPECT_EQ (lane.getTexts().soundId, "11");
    EXPECT_EQ (lane.getRole(), "snare");
    EXPECT_EQ (lane.rootMidiNote.load(), 64);
    EXPECT_EQ (requests ("tone.wav"), 1);

    // Lane 12: the sound is fetched, nothing is loaded.
    const auto other = servedSound ("other.wav", {"synth", "0.2", "sine", "220"});
    // Lanes run from 0 to 11, so 12 is the first index past the end. The message counts from 1 and
    // therefore says 13, while "laneIndex" returns the 12 that was sent.
    const auto refused = call ("loadLaneSound", {object ({{"laneIndex", 12}, {"id", 12}, {"audioUrl", other}})});
    EXPECT_EQ (keysOf (refused), juce::StringArray ({"ok", "laneIndex", "duration", "autoStartNorm", "localWavPath",
                                                     "sampleStart", "sampleStartNorm", "sampleEnd", "error", "peaks"}));
    EXPECT_FALSE ((bool) refused["ok"]);
    EXPECT_EQ (refused["error"].toString(), "there is no lane 13");
    EXPECT_EQ ((int) refused["laneIndex"], 12);
    EXPECT_EQ ((double) refused["duration"], 0.0);
    EXPECT_EQ ((double) refused["sampleStart"], 0.0);
    EXPECT_EQ ((double) refused["sampleEnd"], 1.0);
    EXPECT_EQ (refused["peaks"].size(), 0);
    EXPECT_EQ (requests ("other.wav"), 1);
    // Indices beyond the int range (as a page's number or text) saturate and are refused alike,
    // the lane named by its number counted from 1 without overflowing.
    const struct
    {
        // 3.0e9 saturates to 2147483647, and adding 1 for the message gives 2147483648, which no
        // longer fits an int. -3.0e9 saturates to -2147483648 and is shown as -2147483647.
        juce::var laneIndex;
        const char* error;
    } far[] = {{3.0e9, "there is no lane 2147483648"},
               {"3000000000", "there is no lane 2147483648"},
               {-3.0e9, "there is no lane -2147483647"}};
    for (const auto& c : far)
    {
        const auto reply =
            call ("loadLaneSound", {object ({{"laneIndex", c.laneIndex}, {"id", 12}, {"audioUrl", other}})});
        EXPECT_FALSE ((bool) reply["ok"]) << c.laneIndex.toString();
        EXPECT_EQ (reply["error"].toString(), c.error) << c.laneIndex.toString();
    }

    // A failed download leaves the lane as it was.
    tools::ServedFault missing;
    missing.status = 404;
    // This address loaded well above. The 404 shows only because a repeated load asks the host
    // again instead of reusing the first download.
    fault ("tone.wav", missing);
    const auto failed = call ("loadLaneSound", {object ({{"id", 13}, {"audioUrl", address}})});
    EXPECT_FALSE ((bool) failed["ok"]);
    EXPECT_EQ (processor->lanes[0].getTexts().soundId, "11");

    // Each failure says its cause in words a musician reads.
    const auto text = servedBytes ("words.wav", 4096);
    // The port is read from the served address, so the expected message follows whichever port the
    // test service is using.
    const auto host = "127.0.0.1:" + juce::String (juce::URL (address).getPort());
    // The order matters, since the preview check below picks entries 0 and 3 by index. Entry 0
    // also relies on the 404 still being set for "tone.wav".
    const std::pair<juce::var, juce::String> causes[] = {
        {object ({{"id", 13}, {"audioUrl", address}}), "the media host " + host + " answered HTTP 404"},
        {object ({{"id", 14}, {"localWavPath", "/nowhere/Gone Kick.wav"}}), "the file Gone Kick.wav is missing"},
        {object ({{"id", 15}}), "the sound has no file on this computer and no address to download it from"},
        {object ({{"id", 16}, {"audioUrl", text}}), "the file is not a sound file the plug-in can read"},
    };
    for (const auto& [request, cause] : causes)
        EXPECT_EQ (call ("loadLaneSound", {request})["error"].toString(), cause) << juce::JSON::toString (request);
    // None of the four failures touched lane 0, which still holds the first sound.
    EXPECT_EQ (processor->lanes[0].getTexts().soundId, "11");

    // A preview that does not play says why as well.
    for (const auto& [request, cause] : {causes[0], causes[3]})
    {
        const auto reply = call ("playBrowserAudition", {request});
        // Compared as a var, not cast to bool, so a reply that lacks the "ok" key fails here
        // instead of passing as false.
        EXPECT_EQ (reply["ok"], juce::var (false)) << juce::JSON::toString (request);
        EXPECT_EQ (reply["error"].toString(), cause) << juce::JSON::toString (request);
    }
}

TEST_F (LaneLoadNativesTest, LocalWavFilesLoadWithoutARequestAndAreReplied)
{
    // The remote sound lasts 0.2 s and the local one 0.5 s, so the replied duration tells which of
    // them was loaded.
    const auto address = servedSound ("remote.wav", {"synth", "0.2", "sine", "440"});
    const auto local = sound (samples.getChildFile ("Local Hit.wav"), {"synth", "0.5", "sine", "300"});
    auto reply = call (
        "loadLaneSound",
        {object ({{"laneIndex", 1}, {"id", 21}, {"audioUrl", address}, {"localWavPath", local.getFullPathName()}})});
    EXPECT_TRUE ((bool) reply["ok"]);
    EXPECT_EQ (reply["localWavPath"].toString(), local.getFullPathName());
    EXPECT_NEAR ((double) reply["duration"], 0.5, 0.001);

    // No path from the page: the title's file in the samples folder.
    const auto titled = sound (samples.getChildFile ("Titled_Hit.wav"), {"synth", "0.4", "sine", "300"});
    // The title "Titled Hit" is matched to Titled_Hit.wav, with the space written as an
    // underscore. An address is given too, but the local file is preferred.
    reply = call ("loadLaneSound",
                  {object ({{"laneIndex", 2}, {"id", 22}, {"title", "Titled Hit"}, {"audioUrl", address}})});
    EXPECT_TRUE ((bool) reply["ok"]);
    EXPECT_EQ (reply["localWavPath"].toString(), titled.getFullPathName());
    EXPECT_EQ (processor->lanes[2].getTexts().localWavPath, titled.getFullPathName());
    // Both loads above named this address, so a count of 0 covers the given path and the one found
    // by title.
    EXPECT_EQ (requests ("remote.wav"), 0);
}

TEST_F (LaneLoadNativesTest, PreserveTrimKeepsTheLanesTrimAndStillReportsTheNewAttackStart)
{
    // Half a second of silence before the hit: its attack start is well past 0.
    const auto address = servedSound ("late.wav", {"synth", "1", "sine", "300", "pad", "0.5", "0", "trim", "0", "1"});
    ASSERT_TRUE ((bool) call ("loadLaneSound", {object ({{"laneIndex", 3}, {"id", 31}, {"audioUrl", address}})})["ok"]);
    // Neither value is what a plain load would set (the attack start and 1.0), so a reload that
    // overwrote the trim would be noticed.
    processor->lanes[3].sampleStart = 0.2f;
    processor->lanes[3].sampleEnd = 0.8f;

    const auto kept = call ("loadLaneSound",
                            {object ({{"laneIndex", 3}, {"id", 31}, {"audioUrl", address}, {"preserveTrim", true}})});
    ASSERT_TRUE ((bool) kept["ok"]);
    // The lane's 32-bit values widened (JSON text keeps 16 digits of them).
    EXPECT_NEAR ((double) kept["sampleStart"], (double) 0.2f, 1.0e-15);
    EXPECT_NEAR ((double) kept["sampleStartNorm"], (double) 0.2f, 1.0e-15);
    EXPECT_NEAR ((double) kept["sampleEnd"], (double) 0.8f, 1.0e-15);
    // 0.2f widened to double is about 0.200000003, roughly 3e-9 away from 0.2. The check fails if
    // the reply were rounded to a short decimal.
    EXPECT_GT (std::abs ((double) kept["sampleStart"] - 0.2), 1.0e-9);
    // The file is cut to 1 s and its first 0.5 s is silence, so the hit begins near 0.5 of the
    // length. The limit of 0.3 leaves the detection some room.
    EXPECT_GT ((double) kept["autoStartNorm"], 0.3);

    // The same request without the flag drops the hand-set trim, which shows that the flag alone
    // kept it.
    const auto fresh = call ("loadLaneSound", {object ({{"laneIndex", 3}, {"id", 31}, {"audioUrl", address}})});
    EXPECT_EQ ((double) fresh["sampleStart"], (double) fresh["autoStartNorm"]);
    EXPECT_EQ ((double) fresh["sampleEnd"], 1.0);
}

TEST_F (LaneLoadNativesTest, AutoAuditionFiresTheLaneOnceAtPointNineOnlyAfterASuccessfulLoad)
{
    const auto address = servedSound ("hit.wav", {"synth", "0.3", "sine", "300"});
    auto& lane = processor->lanes[4];
    const int before = lane.triggerCount.load();
    ASSERT_TRUE (
        (bool) call ("loadLaneSound",
                     {object ({{"laneIndex", 4}, {"id", 41}, {"audioUrl", address}, {"autoAudition", true}})})["ok"]);
    EXPECT_EQ (lane.triggerCount.load(), before + 1);
    EXPECT_FLOAT_EQ (lane.lastVelocity.load(), 0.9f);
    EXPECT_GT (render (2048).getMagnitude (0, 0, 2048), 0.01f) << "the lane is heard";

    // No sound is served under this name, so the download fails.
    call ("loadLaneSound",
          {object ({{"laneIndex", 4}, {"id", 42}, {"audioUrl", url ("none.wav")}, {"autoAudition", true}})});
    EXPECT_EQ (lane.triggerCount.load(), before + 1) << "a failed load fires nothing";
    call ("loadLaneSound", {object ({{"laneIndex", 4}, {"id", 41}, {"audioUrl", address}})});
    EXPECT_EQ (lane.triggerCount.load(), before + 1) << "without autoAudition";
}

TEST_F (LaneLoadNativesTest, ABatchAnswersItsObjectsInRequestOrder)
{
    const auto slow = servedSound ("slow.wav", {"synth", "0.3", "sine", "300"});
    const auto quick = servedSound ("quick.wav", {"synth", "0.2", "sine", "600"});
    // The first sound is held back so that the second can finish before it. A reply built in order
    // of completion would then list lane 1 first.
    fault ("slow.wav", delayed (600));
    // The bare 5 between the objects gets no entry of its own: three elements go in and two come
    // back, so entry i belongs to lane i.
    const auto reply =
        call ("loadKitLanesBatch", {array ({object ({{"laneIndex", 0}, {"id", 1}, {"audioUrl", slow}}), 5,
                                            object ({{"laneIndex", 1}, {"id", 2}, {"audioUrl", quick}})})});
    ASSERT_EQ (reply.size(), 2);
    for (int i = 0; i < 2; ++i)
    {
        EXPECT_EQ (keysOf (reply[i]), batchKeys);
        EXPECT_EQ ((int) reply[i]["laneIndex"], i);
        EXPECT_TRUE ((bool) reply[i]["ok"]);
        EXPECT_EQ (reply[i]["peaks"].size(), 64);
    }
    EXPECT_NEAR ((double) reply[0]["duration"], 0.3, 0.001);
    EXPECT_NEAR ((double) reply[1]["duration"], 0.2, 0.001);
    EXPECT_TRUE (processor->lanes[0].isLoaded && processor->lanes[1].isLoaded);

    // An empty batch is still well formed and gets an empty array, unlike the false given for a
    // missing or non-array argument.
    const auto empty = call ("loadKitLanesBatch", {array ({})});
    EXPECT_TRUE (empty.isArray());
    EXPECT_EQ (empty.size(), 0);
}

// Loads of one lane asked for one after another: the newest one owns the lane, whichever
// finishes last; the older one answers "ok" false.
TEST_F (LaneLoadNativesTest, ANewerLoadOfALaneWinsOverAnOlderSlowerOne)
{
    const auto slow = servedSound ("slow.wav", {"synth", "0.3", "sine", "300"});
    const auto quick = servedSound ("quick.wav", {"synth", "0.2", "sine", "600"});
    fault ("slow.wav", delayed (800));
    // Both loads go through start, because call would wait for the first answer and the two would
    // not overlap.
    const auto older =
        start ("loadLaneSound", {object ({{"laneIndex", 2}, {"id", 1}, {"title", "Slow"}, {"audioUrl", slow}})});
    const auto newer =
        start ("loadLaneSound", {object ({{"laneIndex", 2}, {"id", 2}, {"title", "Quick"}, {"audioUrl", quick}})});
    pumpUntilAnswered ({older, newer}, 20000);
    ASSERT_TRUE (older->answered && newer->answered);
    EXPECT_TRUE ((bool) newer->reply["ok"]);
    EXPECT_FALSE ((bool) older->reply["ok"]);
    // The overtaken load did fetch its sound, but it answers like a refused one, without peaks.
    EXPECT_EQ (older->reply["peaks"].size(), 0);
    EXPECT_EQ (processor->lanes[2].getTexts().title, "Quick");

    // Two objects of one batch for one lane: the later one is the newer load.
    fault ("quick.wav", delayed (800));
    // Clears the earlier delay, so the roles are swapped: "quick.wav" is now the late one. It
    // stands first in the batch, so without the rule it would finish last and take lane 5.
    fault ("slow.wav", {});
    const auto batch = call ("loadKitLanesBatch",
                             {array ({object ({{"laneIndex", 5}, {"id", 2}, {"title", "Quick"}, {"audioUrl", quick}}),
                                      object ({{"laneIndex", 5}, {"id", 1}, {"title", "Slow"}, {"audioUrl", slow}})})});
    ASSERT_EQ (batch.size(), 2);
    EXPECT_FALSE ((bool) batch[0]["ok"]);
    EXPECT_TRUE ((bool) batch[1]["ok"]);
    EXPECT_EQ (processor->lanes[5].getTexts().title, "Slow");
}

TEST_F (LaneLoadNativesTest, ClosingTheEditorMidBatchStillLoadsTheLanesAndDropsTheReply)
{
    const auto a = servedSound ("a.wav", {"synth", "0.3", "sine", "300"});
    const auto b = servedSound ("b.wav", {"synth", "0.2", "sine", "600"});
    // Both downloads are delayed so that the editor closes while they are still under way.
    fault ("a.wav", delayed (500));
    fault ("b.wav", delayed (500));
    const auto pending =
        start ("loadKitLanesBatch", {array ({object ({{"laneIndex", 6}, {"id", 1}, {"audioUrl", a}}),
                                             object ({{"laneIndex", 7}, {"id", 2}, {"audioUrl", b}})})});
    closeEditor();
    const auto loaded = [this] { return processor->lanes[6].isLoaded && processor->lanes[7].isLoaded; };
    // Runs the message loop in steps of 10 ms instead of sleeping, so work posted to this thread
    // can still be done. It gives up after about 20 s, and the check below then reports the
    // failure.
    for (int waited = 0; waited < 20000 && !(loaded() && processor->workers.getRunningCount() == 0); waited += 10)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    // Gives a late reply from the finished batch time to arrive before the answer is checked.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
    EXPECT_TRUE (loaded());
    EXPECT_EQ (pending->reply["error"].toString(), "Editor closed")
        << "only the closing bridge answered: no reply reaches a closed page";
}

// A kit opened with its lanes' files missing, or a page, names an address off the catalog's
// media host: no lane load, batch or preview asks that host (a second local service stands
// for it), and the lane stays empty.
TEST_F (LaneLoadNativesTest, AddressesOffTheMediaHostAreNeverFetched)
{
    ServedSoundFiles foreign;
    std::string error;
    ASSERT_TRUE (foreign.start (error)) << error;
    // The sound really exists on the second service, so a count of 0 cannot come from a missing
    // file.
    sound (foreign.folder.getChildFile ("elsewhere.wav"), {"synth", "0.3", "sine", "440"});
    const auto elsewhere = juce::String (foreign.service.baseUrl()) + "/sounds/elsewhere.wav";

    const auto lane = [&] (int index, const char* id) {
        // This test puts no file of that title in the samples folder, so the address is the only
        // source the load could use.
        return object ({{"laneIndex", index}, {"id", id}, {"title", "Not Here"}, {"audioUrl", elsewhere}});
    };
    EXPECT_FALSE ((bool) call ("loadLaneSound", {lane (2, "901")})["ok"]);
    call ("loadKitLanesBatch", {juce::var (juce::Array<juce::var>{lane (3, "902")})});
    call ("playBrowserAudition", {object ({{"id", "903"}, {"audioUrl", elsewhere}})});
    // One count covers the three calls above. The batch and preview replies are not read, because
    // the requests and the lanes decide the result.
    EXPECT_EQ (foreign.service.requestCount ("/sounds/elsewhere.wav"), 0);
    EXPECT_FALSE (processor->lanes[2].isLoaded);
    EXPECT_FALSE (processor->lanes[3].isLoaded);

    // The same sound on the media host loads.
    const auto here = servedSound ("here.wav", {"synth", "0.3", "sine", "440"});
    // Lane 2 refused the foreign address and accepts this one with the same sound settings, so the
    // host made the difference, not the lane or the sound.
    EXPECT_TRUE ((bool) call ("loadLaneSound", {object ({{"laneIndex", 2}, {"id", "904"}, {"audioUrl", here}})})["ok"]);
}
