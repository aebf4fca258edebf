// The state push of the "Deze Zevir" editor, tick by tick: table-driven sequences of
// processor states through the pusher, with the browser, the window and the host
// parameters replaced by plain values.

#include "ambience/editor/ZevirPushRule.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using deze::ambience::ZevirPushInputs;
using deze::ambience::ZevirStatePusher;

namespace
{
// What the pusher sees; each tick of a sequence changes it, then ticks once.
struct World
{
    // The tempo starts at 120 by default, and the tempo steps below count from there.
    ZevirPushInputs in;
    juce::var movedParams; // void: nothing moved since the last poll
    // These defaults let a tick through; changing one of the three is enough to stop it.
    bool showing = true, resizing = false, browser = true;
    // Counted apart from the pushes, so a test can tell a tick that looked and stayed quiet from
    // one that never looked.
    int reads = 0, polls = 0;
    std::vector<juce::var> pushes; // the hostParams of each push
};

// The callbacks hold w by reference, so the World must outlive the pusher; the tests declare it
// first for that reason.
ZevirStatePusher makePusher (World& w)
{
    return ZevirStatePusher (
        {[&w] { return w.browser; }, [&w] { return w.showing; }, [&w] { return w.resizing; },
         [&w]
         {
             ++w.reads;
             // The payload is the hostParams of the push, so each push
             // shows what it carried.
             return deze::ambience::ZevirPushSnapshot{w.in, [] (const juce::var& hostParams) { return hostParams; }};
         },
         [&w]
         {
             ++w.polls;
             auto moved = w.movedParams;
             w.movedParams = juce::var(); // reported once, as the bridge does
             return moved;
         },
         [&w] (const juce::Identifier& eventId, const juce::var& payload)
         {
             EXPECT_EQ (eventId.toString(), "hostStateChange");
             w.pushes.push_back (payload);
         }});
}

// Both kinds of push count alike, so a test using this checks that something went out, not which
// kind.
bool pushed (deze::StatePush p)
{
    return p == deze::StatePush::fullState || p == deze::StatePush::realtimeTick;
}

struct Step
{
    const char* what;
    // Runs before the tick, so the expectation beside it is about the state after the change.
    std::function<void (World&)> change;
    bool pushes;
};

// The var takes shared ownership of the object, so nothing has to delete it.
juce::var moved (const char* id, double value)
{
    auto* o = new juce::DynamicObject();
    o->setProperty (id, value);
    return juce::var (o);
}

// Loads the first `count` layers and leaves the others as they are; count must not exceed the size
// of the layers array.
void loadLayers (World& w, int count)
{
    for (int i = 0; i < count; ++i)
        w.in.layers[(size_t) i].loaded = true;
}

// One pusher lives through the whole sequence, so each step is judged against what earlier steps
// pushed, and reordering steps changes their meaning. A failed step is reported with its index and
// the run goes on.
void runSequence (const char* name, const std::function<void (World&)>& setUp, const std::vector<Step>& steps)
{
    World w;
    setUp (w);
    auto pusher = makePusher (w);
    for (size_t i = 0; i < steps.size(); ++i)
    {
        const auto before = w.pushes.size();
        steps[i].change (w);
        pusher.timerTick();
        EXPECT_EQ (w.pushes.size() > before, steps[i].pushes) << name << ", step " << i << ": " << steps[i].what;
    }
}

const auto nothing = [] (World&) {};
} // namespace

TEST (ZevirPushRule, SequencesOfProcessorStates)
{
    // The first tick pushes even an idle scene, as there is no earlier push to compare with; after
    // that, an unchanged state stays quiet.
    runSequence ("idle scene", nothing,
                 {{"first tick", nothing, true}, {"idle", nothing, false}, {"still idle", nothing, false}});

    // With a loaded layer, a playing scene pushes on each tick without any change. The stop gets
    // one last push, so the page does not stay on the playing state.
    runSequence ("scene plays, then stops", [] (World& w) { loadLayers (w, 1); },
                 {{"first tick", nothing, true},
                  {"scene starts", [] (World& w) { w.in.scenePlaying = true; }, true},
                  {"playing", nothing, true},
                  {"still playing", nothing, true},
                  {"scene stops", [] (World& w) { w.in.scenePlaying = false; }, true},
                  {"stopped", nothing, false}});

    // No layer is loaded here: a running host transport alone keeps the pushes going.
    runSequence ("host transport", nothing,
                 {{"first tick", nothing, true},
                  {"host plays", [] (World& w) { w.in.hostIsPlaying = true; }, true},
                  {"host playing", nothing, true},
                  {"host stops", [] (World& w) { w.in.hostIsPlaying = false; }, true},
                  {"stopped", nothing, false}});

    // The difference is taken from the last pushed tempo, not from the last tick. 120.05 is 0.05
    // off 120 and stays quiet; 120.06 is 0.06 off and goes out. From there 120.10 is 0.04 off and
    // quiet, and 120.14 is 0.08 off and goes out, so slow drift cannot go unseen.
    runSequence ("tempo moves", nothing,
                 {{"first tick", nothing, true},
                  {"+0.05", [] (World& w) { w.in.bpm += 0.05; }, false},
                  {"+0.06 from the pushed tempo", [] (World& w) { w.in.bpm = 120.06; }, true},
                  {"same tempo", nothing, false},
                  {"two steps of 0.04 add up past the pushed tempo", [] (World& w) { w.in.bpm += 0.04; }, false},
                  {"second 0.04", [] (World& w) { w.in.bpm += 0.04; }, true}});

    // A held note counts through the layers it makes sound. With both loaded layers muted it
    // causes no push; unmuting one starts a push on each tick, and the last release brings a
    // closing push before the quiet.
    runSequence ("MIDI gate",
                 [] (World& w)
                 {
                     w.in.midiGateMode = true;
                     loadLayers (w, 2);
                     w.in.layers[0].mute = w.in.layers[1].mute = true;
                 },
                 {{"first tick", nothing, true},
                  {"note held, every loaded layer muted", [] (World& w) { w.in.heldNoteCount = 1; }, false},
                  {"still held", nothing, false},
                  {"unmute a loaded layer", [] (World& w) { w.in.layers[1].mute = false; }, true},
                  {"gate open and sounding", nothing, true},
                  {"second note", [] (World& w) { w.in.heldNoteCount = 2; }, true},
                  {"release one", [] (World& w) { w.in.heldNoteCount = 1; }, true},
                  {"release the last note", [] (World& w) { w.in.heldNoteCount = 0; }, true},
                  {"gate closed", nothing, false}});

    // Layers without a sound cannot sound even when unmuted, so the held note changes nothing
    // worth pushing.
    runSequence ("MIDI gate, empty layers", [] (World& w) { w.in.midiGateMode = true; },
                 {{"first tick", nothing, true},
                  {"note held over empty layers", [] (World& w) { w.in.heldNoteCount = 1; }, false},
                  {"held", nothing, false}});

    // A new connection count forces a push though the scene is the same, because a page that has
    // just loaded knows nothing of the earlier ones.
    runSequence ("a page connects while idle", nothing,
                 {{"first tick, no page listening yet", nothing, true},
                  {"idle", nothing, false},
                  {"the page connects", [] (World& w) { w.in.pageConnections = 1; }, true},
                  {"idle", nothing, false},
                  {"the page reloads", [] (World& w) { w.in.pageConnections = 2; }, true},
                  {"idle", nothing, false}});

    // A moved host parameter is enough for a push by itself. The poll hands it over and clears it,
    // so the next tick is quiet again.
    runSequence ("host automation while idle", nothing,
                 {{"first tick", nothing, true},
                  {"a host move", [] (World& w) { w.movedParams = moved ("morphX", 0.25); }, true},
                  {"nothing moved since", nothing, false}});
}

TEST (ZevirPushRule, SoloTurnsTheOtherLayersSoundingFlagsOffWhileThePushesGoOn)
{
    ZevirPushInputs in;
    in.midiGateMode = true;
    in.heldNoteCount = 1;
    for (auto& layer : in.layers)
        layer.loaded = true;
    // The starting point without solo: gate mode, one held note and four loaded, unmuted layers
    // make all four sound.
    EXPECT_EQ (deze::ambience::zevirSoundingLayers (in), (std::array<bool, 4>{true, true, true, true}));

    World w;
    w.in = in;
    auto pusher = makePusher (w);
    EXPECT_TRUE (pushed (pusher.timerTick()));
    w.in.layers[2].solo = true;
    EXPECT_TRUE (pushed (pusher.timerTick()));
    // One solo silences the layers that are not soloed, though they are still loaded and unmuted.
    EXPECT_EQ (pusher.getLastPushedState().layerActive, (std::array<bool, 4>{false, false, true, false}));
    EXPECT_TRUE (pushed (pusher.timerTick())) << "the soloed layer sounds: the pushes go on";

    // A muted solo layer leaves nothing sounding: one push for the change, then quiet.
    w.in.layers[2].mute = true;
    EXPECT_TRUE (pushed (pusher.timerTick()));
    EXPECT_EQ (pusher.getLastPushedState().layerActive, (std::array<bool, 4>{}));
    // The note is still held and three layers are unmuted, but the solo keeps those silent and the
    // mute silences the third, so there is nothing left to follow.
    EXPECT_FALSE (pushed (pusher.timerTick()));
}

TEST (ZevirPushRule, HostParametersGoOutOnceWithTheirPush)
{
    World w;
    auto pusher = makePusher (w);
    // Uses up the first push, which goes out in any case; it becomes pushes[0] below.
    pusher.timerTick();
    w.movedParams = moved ("masterVolume", 0.5);
    ASSERT_TRUE (pushed (pusher.timerTick()));
    // Must hold before the two entries are indexed.
    ASSERT_EQ (w.pushes.size(), 2u);
    EXPECT_TRUE (w.pushes[0].isVoid()) << "no hostParams when nothing moved";
    EXPECT_EQ ((double) w.pushes[1]["masterVolume"], 0.5);
    EXPECT_FALSE (pushed (pusher.timerTick()));
}

TEST (ZevirPushRule, LastPushedValuesChangeOnlyWhenAPushGoesOut)
{
    World w;
    auto pusher = makePusher (w);
    pusher.timerTick();
    EXPECT_EQ (pusher.getLastPushedState().bpm, 120.0);

    w.in.bpm = 120.04; // no push: the record keeps 120
    EXPECT_FALSE (pushed (pusher.timerTick()));
    EXPECT_EQ (pusher.getLastPushedState().bpm, 120.0);

    // 0.1 above the recorded tempo would be enough for a push, so the refusal below is due to the
    // hidden window.
    w.in.bpm = 120.1;
    w.showing = false; // hidden: nothing read, nothing recorded
    EXPECT_FALSE (pushed (pusher.timerTick()));
    EXPECT_EQ (pusher.getLastPushedState().bpm, 120.0);
}

TEST (ZevirPushRule, NothingIsPolledWhileHiddenMinimisedResizingOrWithoutBrowser)
{
    const struct
    {
        const char* what;
        std::function<void (World&)> set;
    } cases[] = {{"hidden or minimised", [] (World& w) { w.showing = false; }},
                 {"live resize", [] (World& w) { w.resizing = true; }},
                 {"no browser", [] (World& w) { w.browser = false; }}};
    for (const auto& c : cases)
    {
        World w;
        // Not ticked before the case is set, so its first push is still due and reads and polls
        // start from zero.
        auto pusher = makePusher (w);
        c.set (w);
        // Together with the move below, this gives the pusher reasons to push, so quiet ticks can
        // only come from the blocked state.
        w.in.scenePlaying = true;
        w.movedParams = moved ("morphY", 0.75);
        for (int i = 0; i < 5; ++i)
            EXPECT_FALSE (pushed (pusher.timerTick())) << c.what;
        EXPECT_EQ (w.reads, 0) << c.what;
        // Polling clears the reported move, so a poll made while blocked would lose it before any
        // page could get it.
        EXPECT_EQ (w.polls, 0) << c.what;

        // Back on screen, the host move waiting in the bridge goes out with the next push.
        w.showing = true;
        // All three flags are put back whichever one the case changed, so the same lines serve
        // each case.
        w.resizing = false;
        w.browser = true;
        EXPECT_TRUE (pushed (pusher.timerTick())) << c.what;
        EXPECT_EQ ((double) w.pushes.back()["morphY"], 0.75) << c.what;
    }
}
