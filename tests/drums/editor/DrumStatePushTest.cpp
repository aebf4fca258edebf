// The drum editor's 41 ms push to its page, played through sequences of transport snapshots
// tick by tick as the page would receive them.
#include "drums/editor/DrumStatePush.h"

#include <gtest/gtest.h>

#include <functional>
#include <utility>

using namespace deze::drums;

namespace
{
// A TransportSnapshot object as the processor builds it, with fields a step may change.
struct FakeTransport
{
    int currentStep = -1;
    bool seqPlaying = false, hostIsPlaying = false;
    double bpm = 120.0, fxPadPlayhead = -1.0;
    int patternBars = 1, midiLearnLane = -1, chromaticLane = -1;
    bool syncToHost = true;
    std::array<int, 12> triggers{};

    juce::var build() const
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("bpm", bpm);
        o->setProperty ("hostIsPlaying", hostIsPlaying);
        o->setProperty ("seqPlaying", seqPlaying);
        o->setProperty ("syncToHost", syncToHost);
        o->setProperty ("currentStep", currentStep);
        o->setProperty ("patternBars", patternBars);
        o->setProperty ("midiLearnLane", midiLearnLane);
        o->setProperty ("chromaticLane", chromaticLane);
        o->setProperty ("fxPadIndex", fxPadPlayhead >= 0.0 ? 3 : -1);
        o->setProperty ("fxPadPlayhead", fxPadPlayhead);
        juce::Array<juce::var> t;
        for (auto count : triggers)
            t.add (count);
        o->setProperty ("laneTriggers", t);
        return juce::var (o);
    }
};

// The editor around the pusher: a transport a step edits, host parameters that move, a
// window that may be hidden or resized.
struct FakeEditor
{
    FakeTransport transport;
    juce::var movedParameters; // void: nothing moved
    bool showing = true, resizing = false;
    size_t pages = 1; // pages listening to the editor's events
    int snapshotsTaken = 0, parameterPolls = 0;
    std::vector<juce::var> delivered;

    DrumStatePusher pusher{DrumStatePusher::Links{
        [] { return true; }, [this] { return showing; }, [this] { return resizing; },
        [this]
        {
            ++snapshotsTaken;
            return transport.build();
        },
        [this]
        {
            ++parameterPolls;
            return std::exchange (movedParameters, juce::var());
        },
        [this] (const juce::var& payload) { delivered.push_back (payload); }, [this] { return pages; }}};
};

using Tick = DrumStatePusher::Tick;

struct Step
{
    const char* what;
    std::function<void (FakeEditor&)> change;
    Tick expected;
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
        EXPECT_EQ ((int) editor.pusher.timerTick(), (int) step.expected);
        if (step.expected == Tick::skipped)
        {
            EXPECT_EQ (editor.snapshotsTaken, snapshotsBefore) << "read the engine while skipped";
            EXPECT_EQ (editor.parameterPolls, pollsBefore) << "polled the parameters while skipped";
        }
        EXPECT_EQ (editor.delivered.size(), step.expected == Tick::pushed ? 1u : 0u);
        for (const auto& payload : editor.delivered)
            EXPECT_FALSE (payload.hasProperty ("hostParams"));
    }
}
} // namespace

TEST (DrumStatePush, SequencesOfTicks)
{
    play ("idle",
          {{"window opened", same, Tick::pushed}, {"idle", same, Tick::nothing}, {"idle", same, Tick::nothing}});

    play ("sequencer", {{"window opened", same, Tick::pushed},
                        {"sequencer starts on step 0",
                         [] (FakeEditor& e)
                         {
                             e.transport.seqPlaying = true;
                             e.transport.currentStep = 0;
                         },
                         Tick::pushed},
                        {"still on step 0", same, Tick::pushed},
                        {"step 1", [] (FakeEditor& e) { e.transport.currentStep = 1; }, Tick::pushed},
                        {"stops",
                         [] (FakeEditor& e)
                         {
                             e.transport.seqPlaying = false;
                             e.transport.currentStep = -1;
                         },
                         Tick::pushed},
                        {"stopped", same, Tick::nothing}});

    play ("host transport", {{"window opened", same, Tick::pushed},
                             {"host plays", [] (FakeEditor& e) { e.transport.hostIsPlaying = true; }, Tick::pushed},
                             {"host still plays", same, Tick::pushed},
                             {"host stops", [] (FakeEditor& e) { e.transport.hostIsPlaying = false; }, Tick::pushed},
                             {"stopped", same, Tick::nothing}});

    play ("inspected lane",
          {{"window opened", same, Tick::pushed},
           {"its voice sounds", [] (FakeEditor& e) { e.transport.fxPadPlayhead = 0.1; }, Tick::pushed},
           {"still sounding", [] (FakeEditor& e) { e.transport.fxPadPlayhead = 0.6; }, Tick::pushed},
           {"voice ends", [] (FakeEditor& e) { e.transport.fxPadPlayhead = -1.0; }, Tick::pushed},
           {"silent", same, Tick::nothing}});

    // Moves are measured from the last push, so small moves add up until one goes out.
    play ("tempo", {{"window opened", same, Tick::pushed},
                    {"+0.05 BPM", [] (FakeEditor& e) { e.transport.bpm = 120.05; }, Tick::nothing},
                    {"-0.05 BPM from the last push", [] (FakeEditor& e) { e.transport.bpm = 119.95; }, Tick::nothing},
                    {"+0.06 BPM from the last push", [] (FakeEditor& e) { e.transport.bpm = 120.06; }, Tick::pushed},
                    {"unchanged", same, Tick::nothing},
                    {"+0.04 twice", [] (FakeEditor& e) { e.transport.bpm = 120.10; }, Tick::nothing},
                    {"+0.08 in all", [] (FakeEditor& e) { e.transport.bpm = 120.14; }, Tick::pushed}});

    // Edits of the sequencer's settings while nothing plays: each shows in the next push.
    play ("settings while stopped",
          {{"window opened", same, Tick::pushed},
           {"bars 3", [] (FakeEditor& e) { e.transport.patternBars = 3; }, Tick::pushed},
           {"nothing more", same, Tick::nothing},
           {"host sync off", [] (FakeEditor& e) { e.transport.syncToHost = false; }, Tick::pushed},
           {"MIDI learn on lane 2", [] (FakeEditor& e) { e.transport.midiLearnLane = 2; }, Tick::pushed},
           {"chromatic lane 4", [] (FakeEditor& e) { e.transport.chromaticLane = 4; }, Tick::pushed},
           {"nothing more", same, Tick::nothing}});

    play ("triggers while idle",
          {{"window opened", same, Tick::pushed},
           {"lane 5 fires", [] (FakeEditor& e) { e.transport.triggers[5] = 1; }, Tick::pushed},
           {"nothing more", same, Tick::nothing},
           {"lane 11 fires twice", [] (FakeEditor& e) { e.transport.triggers[11] = 2; }, Tick::pushed},
           {"nothing more", same, Tick::nothing}});
}

TEST (DrumStatePush, HiddenOrResizingReadsNothingAndTheNextTickCatchesUp)
{
    play ("hidden", {{"window opened", same, Tick::pushed},
                     {"hidden while lane 2 fires",
                      [] (FakeEditor& e)
                      {
                          e.showing = false;
                          e.transport.triggers[2] = 1;
                      },
                      Tick::skipped},
                     {"shown again", [] (FakeEditor& e) { e.showing = true; }, Tick::pushed},
                     {"idle", same, Tick::nothing}});

    play ("resizing", {{"window opened", same, Tick::pushed},
                       {"resizing while the sequencer runs",
                        [] (FakeEditor& e)
                        {
                            e.resizing = true;
                            e.transport.seqPlaying = true;
                            e.transport.currentStep = 4;
                        },
                        Tick::skipped},
                       {"still resizing", same, Tick::skipped},
                       {"released", [] (FakeEditor& e) { e.resizing = false; }, Tick::pushed}});
}

// A page loads well after the editor's first tick: it gets its first push when it starts
// listening, and so does a second page (a reload, another browser).
TEST (DrumStatePush, APageThatStartsListeningGetsThePushANewEditorsPageGets)
{
    play ("pages", {{"window opened, page still loading", [] (FakeEditor& e) { e.pages = 0; }, Tick::skipped},
                    {"still loading", same, Tick::skipped},
                    {"page listens", [] (FakeEditor& e) { e.pages = 1; }, Tick::pushed},
                    {"idle", same, Tick::nothing},
                    {"a second page", [] (FakeEditor& e) { e.pages = 2; }, Tick::pushed},
                    {"idle", same, Tick::nothing},
                    {"one page goes", [] (FakeEditor& e) { e.pages = 1; }, Tick::nothing},
                    {"reloaded: gone", [] (FakeEditor& e) { e.pages = 0; }, Tick::skipped},
                    {"reloaded: back", [] (FakeEditor& e) { e.pages = 1; }, Tick::pushed}});
}

TEST (DrumStatePush, HostAutomationWhileIdlePushesOnceWithOnlyTheMovedParameters)
{
    FakeEditor editor;
    EXPECT_EQ (editor.pusher.timerTick(), Tick::pushed);
    EXPECT_EQ (editor.pusher.timerTick(), Tick::nothing);

    auto* moved = new juce::DynamicObject();
    moved->setProperty ("pad3Gain", 0.5);
    editor.movedParameters = juce::var (moved);
    editor.delivered.clear();
    EXPECT_EQ (editor.pusher.timerTick(), Tick::pushed);
    ASSERT_EQ (editor.delivered.size(), 1u);
    const auto params = editor.delivered[0]["hostParams"];
    ASSERT_TRUE (params.isObject());
    EXPECT_EQ (params.getDynamicObject()->getProperties().size(), 1);
    EXPECT_EQ ((double) params["pad3Gain"], 0.5);
    // The rest of the payload is the whole snapshot.
    EXPECT_TRUE (editor.delivered[0].hasProperty ("laneTriggers"));
    EXPECT_TRUE (editor.delivered[0].hasProperty ("currentStep"));

    editor.delivered.clear();
    EXPECT_EQ (editor.pusher.timerTick(), Tick::nothing);
    EXPECT_TRUE (editor.delivered.empty());
}

// A snapshot shorter than twelve lanes or with missing keys reads as stopped and idle.
TEST (DrumStatePush, ShortOrEmptySnapshotsReadAsStopped)
{
    const auto empty = PushSnapshot::fromTransportSnapshot (juce::var());
    EXPECT_EQ (empty.currentStep, -1);
    EXPECT_FALSE (empty.seqPlaying || empty.hostIsPlaying || empty.fxActive);
    EXPECT_EQ (empty.laneTriggerCount, 0);

    auto* o = new juce::DynamicObject();
    o->setProperty ("laneTriggers", juce::Array<juce::var>{7, 8});
    o->setProperty ("fxPadPlayhead", 0.0);
    const auto two = PushSnapshot::fromTransportSnapshot (juce::var (o));
    EXPECT_EQ (two.laneTriggerCount, 2);
    EXPECT_EQ (two.laneTriggers[1], 8);
    EXPECT_TRUE (two.fxActive) << "a playhead at 0 is a sounding voice";

    PushMemory memory;
    memory.lastPushedStep = -1;
    memory.lastBpm = 0.0;
    memory.lastFxSounding = true;
    EXPECT_TRUE (decidePush (memory, two, false)) << "a sounding inspected lane pushes";
    EXPECT_EQ (memory.lastLaneTriggers[0], 7);
    EXPECT_EQ (memory.lastLaneTriggers[2], 0);
}
