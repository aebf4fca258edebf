// The editor timer's choice between a full push, a realtime tick and nothing, played through
// sequences of engine states as the page would see them tick by tick.
#include "loops/editor/LoopPushRule.h"
#include "platform/bridge/EventStream.h"

#include <gtest/gtest.h>

#include <functional>
#include <utility>

using namespace deze::loops;

namespace
{
// The editor around the pusher: an engine whose snapshot a step edits, host parameters
// that move, a window that may be hidden or resized, a browser that may drop events, and,
// when set, the bridge's event stream its events go out through to the page's connections.
struct FakeEditor
{
    EngineSnapshot engine;
    juce::var movedParameters; // void: nothing moved
    bool showing = true, resizing = false, hasBrowser = true, browserVisible = true;
    deze::platform::EventStream* stream = nullptr;
    int snapshotsTaken = 0, parameterPolls = 0;
    std::vector<std::pair<juce::Identifier, juce::var>> delivered;

    HostStatePusher pusher{
        HostStatePusher::Links{[this] { return hasBrowser; }, [this] { return showing; }, [this] { return resizing; },
                               [this]
                               {
                                   ++snapshotsTaken;
                                   return engine;
                               },
                               [this]
                               {
                                   ++parameterPolls;
                                   return std::exchange (movedParameters, juce::var());
                               },
                               [this] (const juce::Identifier& id, const juce::var& payload)
                               {
                                   if (!browserVisible)
                                       return;
                                   delivered.emplace_back (id, payload);
                                   if (stream != nullptr)
                                       stream->publish (id.toString().toStdString());
                               },
                               [this] { return stream != nullptr ? stream->getSubscriptionCount() : size_t{0}; }}};

    void moveParameter (const char* id, double value)
    {
        auto* o = new juce::DynamicObject();
        o->setProperty (id, value);
        movedParameters = juce::var (o);
    }
};

struct Step
{
    const char* what;
    std::function<void (FakeEditor&)> change;
    StatePush expected;
    bool carriesHostParams = false;
};

const auto same = [] (FakeEditor&) {};

void play (const char* scenario, const std::vector<Step>& steps)
{
    FakeEditor editor;
    int tickNumber = 0;
    for (const auto& step : steps)
    {
        SCOPED_TRACE (juce::String (scenario) + ", tick " + juce::String (++tickNumber) + ": " + step.what);
        editor.delivered.clear();
        step.change (editor);
        const int snapshotsBefore = editor.snapshotsTaken, pollsBefore = editor.parameterPolls;

        const auto outcome = editor.pusher.timerTick();
        EXPECT_EQ ((int) outcome, (int) step.expected);

        switch (step.expected)
        {
            case StatePush::skipped:
                EXPECT_EQ (editor.snapshotsTaken, snapshotsBefore) << "polled while it must not";
                EXPECT_EQ (editor.parameterPolls, pollsBefore) << "polled while it must not";
                EXPECT_TRUE (editor.delivered.empty());
                break;
            case StatePush::nothing:
                EXPECT_TRUE (editor.delivered.empty());
                break;
            case StatePush::fullState:
            case StatePush::realtimeTick:
            {
                ASSERT_EQ (editor.delivered.size(), 1u);
                const auto& [id, payload] = editor.delivered.front();
                EXPECT_EQ (id, step.expected == StatePush::fullState ? HostStateEventIds::hostStateChange
                                                                     : HostStateEventIds::hostRealtimeTick);
                EXPECT_EQ (payload.hasProperty ("hostParams"), step.carriesHostParams);
                break;
            }
        }
    }
}

void startLane (FakeEditor& e, int lane, float peak)
{
    e.engine.tracks[(size_t) lane].isLoaded = true;
    e.engine.tracks[(size_t) lane].isPlaying = true;
    e.engine.tracks[(size_t) lane].peakL = e.engine.tracks[(size_t) lane].peakR = peak;
}
} // namespace

TEST (HostStatePusher, FirstTickPushesEverythingThenAnIdleEngineSendsNothing)
{
    play ("idle",
          {{"window opened", same, StatePush::fullState},
           {"idle", same, StatePush::nothing},
           {"idle", same, StatePush::nothing},
           {"meters at the threshold", [] (FakeEditor& e) { e.engine.masterPeakL = e.engine.tracks[2].peakR = 0.002f; },
            StatePush::nothing},
           {"host transport runs, nothing sounds", [] (FakeEditor& e) { e.engine.isPlaying = true; },
            StatePush::fullState},
           {"host still running", same, StatePush::nothing}});
}

TEST (HostStatePusher, LaneStartTicksWhilePlayingAndStopSendsOneMoreTickAfterTheMeters)
{
    play ("lane",
          {{"window opened", same, StatePush::fullState},
           {"lane 0 starts", [] (FakeEditor& e) { startLane (e, 0, 0.3f); }, StatePush::fullState},
           {"playing", [] (FakeEditor& e) { e.engine.tracks[0].progress = 0.1; }, StatePush::realtimeTick},
           {"playing", [] (FakeEditor& e) { e.engine.tracks[0].progress = 0.2; }, StatePush::realtimeTick},
           {"lane 0 stops, meters still ringing",
            [] (FakeEditor& e)
            {
                e.engine.tracks[0].isPlaying = false;
                e.engine.tracks[0].peakL = 0.1f;
            },
            StatePush::fullState},
           {"meters decaying", [] (FakeEditor& e) { e.engine.tracks[0].peakL = 0.01f; }, StatePush::realtimeTick},
           {"meters fallen", [] (FakeEditor& e) { e.engine.tracks[0].peakL = e.engine.tracks[0].peakR = 0.001f; },
            StatePush::realtimeTick},
           {"silent", same, StatePush::nothing},
           {"silent", same, StatePush::nothing}});

    play ("silent stop",
          {{"window opened", same, StatePush::fullState},
           {"lane 2 starts", [] (FakeEditor& e) { startLane (e, 2, 0.0f); }, StatePush::fullState},
           {"lane 2 stops silent", [] (FakeEditor& e) { e.engine.tracks[2].isPlaying = false; }, StatePush::fullState},
           {"idle", same, StatePush::nothing}});
}

TEST (HostStatePusher, QueuedFlagsAndAuditionChangesPushEverything)
{
    play ("queue", {{"window opened", same, StatePush::fullState},
                    {"lane 3 queued", [] (FakeEditor& e) { e.engine.tracks[3].isQueued = true; }, StatePush::fullState},
                    {"waiting for the bar", same, StatePush::realtimeTick},
                    {"queued lane starts",
                     [] (FakeEditor& e)
                     {
                         e.engine.tracks[3].isQueued = false;
                         e.engine.tracks[3].isPlaying = true;
                     },
                     StatePush::fullState},
                    {"preview queued", [] (FakeEditor& e) { e.engine.auditionQueued = true; }, StatePush::fullState},
                    {"preview plays",
                     [] (FakeEditor& e)
                     {
                         e.engine.auditionQueued = false;
                         e.engine.auditionPlaying = true;
                     },
                     StatePush::fullState},
                    {"both play", same, StatePush::realtimeTick}});
}

TEST (HostStatePusher, TempoMovesBeyondFiveHundredthsOfABpmPushEverything)
{
    play ("tempo",
          {{"window opened", same, StatePush::fullState},
           {"120.04 BPM", [] (FakeEditor& e) { e.engine.bpm = 120.04; }, StatePush::nothing},
           {"120.06 BPM", [] (FakeEditor& e) { e.engine.bpm = 120.06; }, StatePush::fullState},
           {"120.02 BPM (0.04 from the last push)", [] (FakeEditor& e) { e.engine.bpm = 120.02; }, StatePush::nothing},
           {"119.99 BPM (0.07 from the last push)", [] (FakeEditor& e) { e.engine.bpm = 119.99; },
            StatePush::fullState}});
}

TEST (HostStatePusher, MovedHostParametersAlwaysReachThePage)
{
    play ("automation", {{"window opened", same, StatePush::fullState},
                         {"host automates while idle", [] (FakeEditor& e) { e.moveParameter ("masterGlue", 0.5); },
                          StatePush::realtimeTick, true},
                         {"idle again", same, StatePush::nothing},
                         {"automation with a lane start",
                          [] (FakeEditor& e)
                          {
                              e.moveParameter ("lane1Gain", 1.0);
                              startLane (e, 0, 0.5f);
                          },
                          StatePush::fullState, true},
                         {"playing", same, StatePush::realtimeTick, false}});
}

TEST (HostStatePusher, NothingIsPolledWhileHiddenOrResizing)
{
    play ("hidden", {{"window opened", same, StatePush::fullState},
                     {"minimised; a lane starts and the host automates",
                      [] (FakeEditor& e)
                      {
                          e.showing = false;
                          startLane (e, 1, 0.4f);
                          e.moveParameter ("masterOutput", 1.2);
                      },
                      StatePush::skipped},
                     {"still hidden", same, StatePush::skipped},
                     {"shown, being resized",
                      [] (FakeEditor& e)
                      {
                          e.showing = true;
                          e.resizing = true;
                      },
                      StatePush::skipped},
                     {"resize over: the held changes go out", [] (FakeEditor& e) { e.resizing = false; },
                      StatePush::fullState, true},
                     {"playing", same, StatePush::realtimeTick}});

    play ("no browser", {{"no browser", [] (FakeEditor& e) { e.hasBrowser = false; }, StatePush::skipped},
                         {"browser", [] (FakeEditor& e) { e.hasBrowser = true; }, StatePush::fullState}});
}

TEST (HostStatePusher, DirectFullPushesRefreshTheRecordEvenWhenTheBrowserDropsThem)
{
    FakeEditor editor;
    ASSERT_EQ (editor.pusher.timerTick(), StatePush::fullState);
    editor.delivered.clear();

    // A native function starts a lane and pushes at once while the browser is hidden: the
    // page gets nothing, but the timer does not repeat the push for the same change.
    editor.browserVisible = false;
    startLane (editor, 0, 0.0f);
    editor.pusher.pushHostState ({});
    EXPECT_TRUE (editor.delivered.empty());
    EXPECT_TRUE (editor.pusher.getLastPushedState().laneIsPlaying[0]);
    editor.browserVisible = true;
    EXPECT_EQ (editor.pusher.timerTick(), StatePush::realtimeTick);

    // The page's own request always answers with a full push without "hostParams".
    editor.delivered.clear();
    editor.pusher.pushHostState ({});
    ASSERT_EQ (editor.delivered.size(), 1u);
    EXPECT_EQ (editor.delivered[0].first, HostStateEventIds::hostStateChange);
    EXPECT_FALSE (editor.delivered[0].second.hasProperty ("hostParams"));

    // Without a browser a push records nothing.
    editor.hasBrowser = false;
    editor.engine.tracks[0].isPlaying = false;
    editor.pusher.pushHostState ({});
    EXPECT_TRUE (editor.pusher.getLastPushedState().laneIsPlaying[0]);
}

// A page's event connection can drop and open again (the server closes a stream that does not
// take its writes, a newer page's stream evicts it, the browser holds a new one back while
// its connections to the host are all busy with calls). Pushes sent meanwhile are lost, and a
// full push goes out only on a change, so the page would show a lane stopped that plays.
TEST (HostStatePusher, APageThatConnectsAgainGetsTheFullStateItMissed)
{
    using namespace std::chrono_literals;
    deze::platform::EventStream stream;
    FakeEditor editor;
    editor.stream = &stream;
    const auto lastDeliveredPlaysLane0 = [&editor]
    { return (bool) editor.delivered.back().second["tracks"][0]["isPlaying"]; };

    ASSERT_EQ (editor.pusher.timerTick(), StatePush::fullState); // no page yet
    ASSERT_EQ (editor.pusher.timerTick(), StatePush::nothing);

    // The page connects: the next tick sends it the whole state unasked.
    auto first = stream.subscribe();
    EXPECT_EQ (editor.pusher.timerTick(), StatePush::fullState);
    EXPECT_EQ (first->next (0ms), "hostStateChange");
    EXPECT_EQ (editor.pusher.timerTick(), StatePush::nothing);

    // Its connection drops; a lane starts and the play call's push finds nobody listening.
    stream.unsubscribe (first);
    startLane (editor, 0, 0.0f);
    editor.pusher.pushHostState ({});
    EXPECT_EQ (stream.getSubscriberCount(), 0u);

    // The page connects again: it is told the lane plays without asking.
    auto second = stream.subscribe();
    EXPECT_EQ (editor.pusher.timerTick(), StatePush::fullState);
    EXPECT_EQ (second->next (0ms), "hostStateChange");
    EXPECT_TRUE (lastDeliveredPlaysLane0());
    EXPECT_EQ (editor.pusher.timerTick(), StatePush::realtimeTick);
    EXPECT_EQ (second->next (0ms), "hostRealtimeTick");

    // A connection that opens while the window is hidden gets the state once it shows.
    stream.unsubscribe (second);
    editor.showing = false;
    auto third = stream.subscribe();
    EXPECT_EQ (editor.pusher.timerTick(), StatePush::skipped);
    editor.showing = true;
    EXPECT_EQ (editor.pusher.timerTick(), StatePush::fullState);
    EXPECT_EQ (third->next (0ms), "hostStateChange");
    EXPECT_TRUE (lastDeliveredPlaysLane0());
}
