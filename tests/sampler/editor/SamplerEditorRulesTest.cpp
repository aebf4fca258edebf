// The sampler editor's pure rules: which timer ticks reach the page, and the window size
// for a zoom or a page's request under a given screen.

#include "sampler/editor/SamplerPushRule.h"
#include "sampler/editor/SamplerWindowSize.h"

#include <gtest/gtest.h>

#include <vector>

using deze::StatePush;
using deze::sampler::SamplerEngineState;

namespace
{
// The pusher with a scripted engine, parameter bridge and window; records every event.
struct ScriptedEditor
{
    SamplerEngineState engine;
    juce::var changedParameters; // handed out once, as the bridge does
    bool showing = true, resizing = false;
    std::vector<std::pair<juce::String, juce::var>> events;

    deze::sampler::SamplerStatePusher pusher{{[] { return true; }, [this] { return showing; },
                                              [this] { return resizing; }, [this] { return engine; },
                                              [this]
                                              {
                                                  auto moved = changedParameters;
                                                  changedParameters = juce::var();
                                                  return moved;
                                              },
                                              [this] (const juce::Identifier& id, const juce::var& payload)
                                              { events.emplace_back (id.toString(), payload); }}};

    // One tick; the number of events it sent.
    size_t tick()
    {
        const auto before = events.size();
        pusher.timerTick();
        return events.size() - before;
    }
};
} // namespace

TEST (SamplerPushRule, TicksSendOnlyWhatThePageShows)
{
    ScriptedEditor e;
    e.engine.bpm = 120.0;
    ASSERT_EQ (e.tick(), 1u) << "the first tick pushes the whole state";
    EXPECT_EQ (e.events.back().first, "hostStateChange");
    EXPECT_EQ ((double) e.events.back().second["bpm"], 120.0);
    EXPECT_FALSE (e.events.back().second.hasProperty ("hostParams"));
    EXPECT_EQ (e.tick(), 0u);

    struct Step
    {
        const char* what;
        void (*change) (SamplerEngineState&);
        size_t events;
    };
    const Step steps[] = {
        {"tempo 120.05", [] (SamplerEngineState& s) { s.bpm = 120.05; }, 0},
        {"tempo 120.06", [] (SamplerEngineState& s) { s.bpm = 120.06; }, 1},
        {"same tempo", [] (SamplerEngineState&) {}, 0},
        {"playhead A +0.004", [] (SamplerEngineState& s) { s.playheadA = -0.996f; }, 0},
        {"drifts on to +0.008", [] (SamplerEngineState& s) { s.playheadA = -0.992f; }, 1},
        {"pitch bend 0.01", [] (SamplerEngineState& s) { s.pitchBend = 0.01f; }, 0},
        {"pitch bend 0.02", [] (SamplerEngineState& s) { s.pitchBend = 0.02f; }, 1},
        {"mod wheel 0.5", [] (SamplerEngineState& s) { s.modWheel = 0.5f; }, 1},
        {"transport starts", [] (SamplerEngineState& s) { s.hostIsPlaying = true; }, 1},
        {"a note sounds",
         [] (SamplerEngineState& s)
         {
             s.activeVoices = 1;
             s.notesLow = 1ull << 60;
         },
         1},
        {"held", [] (SamplerEngineState&) {}, 1},
        {"still held", [] (SamplerEngineState&) {}, 1},
        {"voice ends",
         [] (SamplerEngineState& s)
         {
             s.activeVoices = 0;
             s.notesLow = 0;
         },
         1},
        {"silence", [] (SamplerEngineState&) {}, 0},
    };
    for (const auto& step : steps)
    {
        step.change (e.engine);
        EXPECT_EQ (e.tick(), step.events) << step.what;
    }

    e.engine.activeVoices = 2;
    e.engine.notesLow = (1ull << 60) | (1ull << 4);
    e.engine.notesHigh = 1ull << 0;
    ASSERT_EQ (e.tick(), 1u);
    const auto* notes = e.events.back().second["activeNotes"].getArray();
    ASSERT_NE (notes, nullptr);
    EXPECT_EQ (juce::JSON::toString (*notes, true), "[4, 60, 64]");
}

TEST (SamplerPushRule, HostMovesGoOutOnceAndNotWhileHiddenOrResizing)
{
    ScriptedEditor e;
    ASSERT_EQ (e.tick(), 1u);

    e.changedParameters = juce::JSON::parse (R"({"masterGain": 0.25})");
    ASSERT_EQ (e.tick(), 1u);
    EXPECT_EQ (e.events.back().first, "hostStateChange");
    EXPECT_EQ ((double) e.events.back().second["hostParams"]["masterGain"], 0.25);
    EXPECT_TRUE (e.events.back().second.hasProperty ("activeNotes")) << "the whole snapshot goes with it";
    EXPECT_EQ (e.tick(), 0u);

    // Hidden, minimised or being resized: nothing is polled, so the move waits.
    for (auto [showing, resizing] : {std::pair{false, false}, std::pair{true, true}})
    {
        e.showing = showing;
        e.resizing = resizing;
        e.engine.activeVoices = 1;
        e.changedParameters = juce::JSON::parse (R"({"masterGain": 0.5})");
        EXPECT_EQ (e.tick(), 0u);
        EXPECT_EQ (e.tick(), 0u);
        e.showing = true;
        e.resizing = false;
        ASSERT_EQ (e.tick(), 1u);
        EXPECT_EQ ((double) e.events.back().second["hostParams"]["masterGain"], 0.5);
        e.engine.activeVoices = 0;
        e.tick();
    }
}

TEST (SamplerWindowSize, FitsTheRequestToTheMainDisplay)
{
    using deze::sampler::fitEditorToScreen;
    using deze::sampler::zoomedRequestWidth;
    struct Case
    {
        float zoom;
        std::optional<juce::Rectangle<int>> area;
        int width, height;
    };
    const juce::Rectangle<int> hd{0, 0, 1920, 1040};
    const Case cases[] = {
        {1.0f, hd, 1180, 800},
        {1.5f, hd, 1446, 980},
        {2.0f, hd, 1446, 980}, // as 1.5
        {0.5f, hd, 885, 600},  // as 0.75: 885 wide, 600 high at least
        {0.75f, std::nullopt, 885, 600},
        {1.0f, juce::Rectangle<int>{0, 0, 1280, 700}, 944, 640},
        {1.5f, std::nullopt, 1770, 1200},
        {1.5f, juce::Rectangle<int>{0, 0, 640, 480}, 1770, 1200}, // too small to count
        {1.0f, juce::Rectangle<int>{0, 0, 900, 2000}, 885, 600},
    };
    for (const auto& c : cases)
    {
        const auto size = fitEditorToScreen (zoomedRequestWidth (c.zoom), c.area);
        EXPECT_EQ (size.width, c.width) << c.zoom;
        EXPECT_EQ (size.height, c.height) << c.zoom;
    }
    EXPECT_EQ (zoomedRequestWidth (2.0f), zoomedRequestWidth (1.5f));
    EXPECT_EQ (zoomedRequestWidth (0.5f), zoomedRequestWidth (0.75f));
}

TEST (SamplerWindowSize, PageRequestsTakeTheWidthOnly)
{
    const juce::Rectangle<int> large{0, 0, 3840, 2100};
    struct Case
    {
        const char* args;
        int width, height;
    };
    const Case cases[] = {
        {R"([{"width": 2000, "height": 300}])", 1770, 1200},
        {R"([{"width": 1000, "height": 1000}])", 1000, 678},
        {"[1000, 700]", 1180, 800},
        {"[]", 1180, 800},
        {"[1400]", 1180, 800},
        {R"([{"width": "abc"}])", 885, 600},
    };
    for (const auto& c : cases)
    {
        const auto args = juce::JSON::parse (c.args);
        const auto size = deze::sampler::fitEditorToScreen (deze::sampler::requestedWidthOf (*args.getArray()), large);
        EXPECT_EQ (size.width, c.width) << c.args;
        EXPECT_EQ (size.height, c.height) << c.args;
    }
}
