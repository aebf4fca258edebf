// The drum page's lane, step and sequencer functions, called by name through the editor's
// registry with no window (the same bodies and table the editor registers): the argument
// forms the page uses, their defaults and clamps, one reply each before the call returns,
// and what is heard on the output afterwards (clicks of a lane, their level and place).

#include "drums/editor/DrumLaneNatives.h"
#include "drums/editor/DrumInstanceNatives.h"
#include "drums/editor/DrumSequencerNatives.h"
#include "platform/bridge/NativeDispatcher.h"
#include "tests/drums/plugin/DrumScenes.h"
#include "tests/drums/plugin/DrumTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

using namespace deze::drums;
using deze::test::drums::object;

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 480;

juce::var list (std::initializer_list<juce::var> values)
{
    return juce::Array<juce::var> (values);
}

/** The page's registry over a prepared processor whose lanes the test fills with clicks;
    the host transport stands still without a tempo, so the internal clock runs. */
struct LaneNatives : deze::test::drums::DrumProcessorFixture
{
    LaneNatives()
    {
        host.bpm = 0.0;
        host.hasPpq = false;
        processor.setPlayHead (&host);
        processor.prepareToPlay (rate, block);
        test::setMasterParameter (processor, paramMasterOutput, 1.0f);
        test::setMasterParameter (processor, paramDelayReturn, 0.0f);
        test::setMasterParameter (processor, paramReverbReturn, 0.0f);
        test::setMasterParameter (processor, paramSwing, 0.0f);

        NativeBodies bodies;
        addInstanceNatives (bodies, processor);
        addLaneNatives (bodies, processor);
        addSequencerNatives (bodies, processor);
        dispatcher = std::make_unique<deze::platform::NativeDispatcher> (withDrumNativeFunctions ({}, bodies));
    }

    ~LaneNatives() override
    {
        dispatcher->close();
        processor.setPlayHead (nullptr);
    }

    void putClickLane (int lane)
    {
        test::putClick (processor, lane, rate);
        test::makeLaneClean (processor, lane);
    }

    /** Calls a function and returns its one reply, which must come before the call returns. */
    juce::var call (const juce::String& name, const juce::Array<juce::var>& args = {})
    {
        int replies = 0;
        juce::var reply;
        dispatcher->call (name, args,
                          [&] (const juce::var& r)
                          {
                              ++replies;
                              reply = r;
                          });
        EXPECT_EQ (replies, 1) << name << " did not answer exactly once at once";
        return reply;
    }

    /** Renders `samples` samples and returns the main left channel. */
    std::vector<float> render (int samples)
    {
        std::vector<float> out;
        juce::AudioBuffer<float> buffer (processor.getTotalNumOutputChannels(), block);
        for (int done = 0; done < samples; done += block)
        {
            juce::MidiBuffer midi;
            processor.processBlock (buffer, midi);
            out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + block);
        }
        out.resize ((size_t) samples);
        return out;
    }

    const DrumStep& step (int lane, int index) const { return processor.lanes[(size_t) lane].steps[(size_t) index]; }

    test::FakePlayHead host;
    DezeKitsAudioProcessor processor;
    std::unique_ptr<deze::platform::NativeDispatcher> dispatcher;
};

/** Samples of the clicks heard: each hit of a click lane is one sample above 0.02. */
std::vector<int> clicksIn (const std::vector<float>& out)
{
    std::vector<int> clicks;
    for (size_t i = 0; i < out.size(); ++i)
        if (std::abs (out[i]) > 0.02f)
            clicks.push_back ((int) i);
    return clicks;
}

float peakOf (const std::vector<float>& out)
{
    float peak = 0.0f;
    for (const float x : out)
        peak = std::max (peak, std::abs (x));
    return peak;
}

/** Whether the host saw a change of the parameter since the last poll. */
bool reportedToPage (DezeKitsAudioProcessor& processor, const char* id)
{
    const auto changed = processor.parameterBridge.collectChangedValues();
    return changed.getDynamicObject() != nullptr && changed.getDynamicObject()->hasProperty (id);
}
} // namespace

TEST_F (LaneNatives, TriggerLaneFiresTheLaneOfEachFormAtItsVelocity)
{
    putClickLane (0);
    putClickLane (3);
    const struct
    {
        const char* what;
        juce::Array<juce::var> args;
        int lane; // -1: nothing fires
        float velocity;
    } cases[] = {
        {"bare lane", {3}, 3, 0.9f},
        {"object", {object ({{"laneIndex", 3}})}, 3, 0.9f},
        {"object with velocity", {object ({{"laneIndex", 3}, {"velocity", 0.5}})}, 3, 0.5f},
        {"lane as text", {"3"}, 3, 0.9f},
        {"second positional value not read", {3, 0.3}, 3, 0.9f},
        {"no argument", {}, -1, 0.0f},
        {"lane past the end", {12}, -1, 0.0f},
        {"negative lane", {-1}, -1, 0.0f},
    };

    // The level of a click at velocity 1, from the first case.
    float unit = 0.0f;
    for (const auto& c : cases)
    {
        const int before0 = processor.lanes[0].triggerCount, before3 = processor.lanes[3].triggerCount;
        EXPECT_EQ (call ("triggerLane", c.args), juce::var (true)) << c.what;
        const auto out = render (block);
        const int fired3 = processor.lanes[3].triggerCount - before3;
        EXPECT_EQ (processor.lanes[0].triggerCount - before0, 0) << c.what;
        if (c.lane < 0)
        {
            EXPECT_EQ (fired3, 0) << c.what;
            EXPECT_TRUE (clicksIn (out).empty()) << c.what;
            continue;
        }
        EXPECT_EQ (fired3, 1) << c.what;
        ASSERT_EQ (clicksIn (out), std::vector<int> ({0})) << c.what;
        if (unit == 0.0f)
            unit = peakOf (out) / c.velocity;
        EXPECT_NEAR (peakOf (out), unit * c.velocity, 1.0e-3f * unit) << c.what;
    }
    EXPECT_GT (unit, 0.1f);
}

TEST_F (LaneNatives, ClearLaneTakesTheLaneOfAnObjectAndClearsNothingWithoutOne)
{
    for (const int lane : {0, 4, 5})
        putClickLane (lane);
    auto loaded = [this]
    {
        std::vector<int> lanes;
        for (int i = 0; i < numLanes; ++i)
            if (processor.lanes[(size_t) i].isLoaded)
                lanes.push_back (i);
        return lanes;
    };

    EXPECT_EQ (call ("clearLane", {object ({{"laneIndex", 5}})}), juce::var (true));
    EXPECT_EQ (loaded(), std::vector<int> ({0, 4}));
    EXPECT_EQ (call ("clearLane", {object ({{"title", "x"}})}), juce::var (true));
    EXPECT_EQ (call ("clearLane", {}), juce::var (true));
    EXPECT_EQ (call ("clearLane", {99}), juce::var (true));
    EXPECT_EQ (loaded(), std::vector<int> ({0, 4}));
    EXPECT_EQ (call ("clearLane", {4}), juce::var (true));
    EXPECT_EQ (loaded(), std::vector<int> ({0}));

    // A cleared lane is silent: a trigger finds nothing to play.
    call ("triggerLane", {5});
    call ("triggerLane", {0});
    EXPECT_EQ (clicksIn (render (block)), std::vector<int> ({0}));
    EXPECT_EQ (processor.lanes[5].triggerCount.load(), 0);
}

TEST_F (LaneNatives, StepAndLockFormsReachTheirSteps)
{
    // "laneIdx" wins over "laneIndex"; pitch (param 0) locked at +3.
    EXPECT_EQ (call ("setStepPLock", {object ({{"laneIdx", 2},
                                               {"laneIndex", 7},
                                               {"stepIndex", 4},
                                               {"paramIdx", 0},
                                               {"locked", true},
                                               {"value", 3}})}),
               juce::var (true));
    EXPECT_EQ (step (2, 4).lockMask.load(), 1u);
    EXPECT_EQ (step (2, 4).pLocks[0].load(), 3.0f);
    EXPECT_EQ (step (7, 4).lockMask.load(), 0u);
    // Unlocking clears only the bit; the value stays.
    call ("setStepPLock",
          {object ({{"laneIdx", 2}, {"stepIdx", 4}, {"stepIndex", 9}, {"paramIdx", 0}, {"locked", false}})});
    EXPECT_EQ (step (2, 4).lockMask.load(), 0u);
    EXPECT_EQ (step (2, 4).pLocks[0].load(), 3.0f);
    // Five positional values act alike; the value is clamped to the parameter's range.
    call ("setStepPLock", {2, 4, 0, true, 30});
    EXPECT_EQ (step (2, 4).lockMask.load(), 1u);
    EXPECT_EQ (step (2, 4).pLocks[0].load(), 24.0f);
    call ("setStepPLock", {2, 4, 0, false, 5});
    EXPECT_EQ (step (2, 4).lockMask.load(), 0u);
    EXPECT_EQ (step (2, 4).pLocks[0].load(), 24.0f);
    // Without "value" a lock is 0; a lane outside 0..11 or fewer positional values do nothing.
    call ("setStepPLock", {object ({{"laneIndex", 2}, {"stepIndex", 5}, {"paramIdx", 2}, {"locked", true}})});
    EXPECT_EQ (step (2, 5).lockMask.load(), 4u);
    EXPECT_EQ (step (2, 5).pLocks[2].load(), 0.0f);
    EXPECT_EQ (call ("setStepPLock", {2, 6, 0, true}), juce::var (true));
    EXPECT_EQ (call ("setStepPLock", {}), juce::var (true));
    EXPECT_EQ (step (2, 6).lockMask.load(), 0u);

    // "clearLanePLock": a bare lane clears every lock, two values only that parameter
    // (7 = "start"), a parameter past 11 nothing.
    auto lockLane4 = [this]
    {
        for (int s : {0, 17, 63})
            for (int param : {0, 7, 11})
                call ("setStepPLock", {4, s, param, true, 0.5});
    };
    const std::uint32_t all = 1u | (1u << 7) | (1u << 11);
    const struct
    {
        const char* what;
        juce::Array<juce::var> args;
        std::uint32_t maskAfter;
    } clears[] = {
        {"bare lane", {4}, 0u},
        {"lane and parameter", {4, 7}, all & ~(1u << 7)},
        {"object, parameter past 11", {object ({{"laneIndex", 4}, {"paramIdx", 12}})}, all},
        {"object without parameter", {object ({{"laneIndex", 4}})}, 0u},
        {"object with laneIdx", {object ({{"laneIdx", 4}, {"laneIndex", 1}, {"paramIdx", 11}})}, all & ~(1u << 11)},
        {"no argument", {}, all},
    };
    for (const auto& c : clears)
    {
        lockLane4();
        EXPECT_EQ (call ("clearLanePLock", c.args), juce::var (true)) << c.what;
        for (int s : {0, 17, 63})
            EXPECT_EQ (step (4, s).lockMask.load(), c.maskAfter) << c.what << ", step " << s;
    }

    // Patterns: positional lane and list, or the object of "setLaneStepsBulk".
    for (int s = 0; s < numSteps; s += 3)
        call ("updateLaneStep", {object ({{"laneIndex", 2}, {"stepIndex", s}, {"active", true}})});
    EXPECT_TRUE (step (2, 63).active.load());
    EXPECT_EQ (call ("setLanePattern", {2, list ({})}), juce::var (true));
    for (int s = 0; s < numSteps; ++s)
        ASSERT_FALSE (step (2, s).active.load()) << s;
    EXPECT_EQ (step (2, 4).lockMask.load(), 0u);

    call ("setLaneStepsBulk",
          {object (
              {{"laneIndex", 6},
               {"steps", list ({object ({{"active", true}}), 0, object ({{"active", true}, {"velocity", 0.3}})})}})});
    EXPECT_TRUE (step (6, 0).active.load());
    EXPECT_FALSE (step (6, 1).active.load());
    EXPECT_TRUE (step (6, 2).active.load());
    EXPECT_FLOAT_EQ (step (6, 2).velocity.load(), 0.3f);
    call ("setLanePattern", {object ({{"laneIndex", 6}, {"steps", list ({0, object ({{"active", true}})})}})});
    EXPECT_FALSE (step (6, 0).active.load());
    EXPECT_TRUE (step (6, 1).active.load());
    EXPECT_FALSE (step (6, 2).active.load());
    call ("setLanePattern", {6, "not a list"}); // neither form: nothing
    EXPECT_TRUE (step (6, 1).active.load());

    // Single steps: positional lane, step and object, or one object; values clamped.
    call ("setStepData", {1, 9, object ({{"active", true}, {"ratchet", 9}, {"pitchOffset", -20}})});
    EXPECT_TRUE (step (1, 9).active.load());
    EXPECT_EQ (step (1, 9).ratchet.load(), 4);
    EXPECT_EQ (step (1, 9).pitchOffset.load(), -12);
    call ("setStepData", {object ({{"laneIndex", 1}, {"stepIndex", 10}, {"nudge", 0.2}, {"probability", 0.5}})});
    EXPECT_FLOAT_EQ (step (1, 10).nudge.load(), 0.2f);
    EXPECT_FLOAT_EQ (step (1, 10).probability.load(), 0.5f);
    call ("updateLaneStep", {object ({{"laneIndex", 1}, {"stepIndex", 64}, {"active", true}})});
    call ("updateLaneStep", {1, 11, object ({{"active", true}})}); // not the object form: nothing
    EXPECT_FALSE (step (1, 11).active.load());

    EXPECT_EQ (call ("clearAllSteps"), juce::var (true));
    EXPECT_FALSE (step (1, 9).active.load());
    EXPECT_FALSE (step (6, 1).active.load());
}

TEST_F (LaneNatives, LaneAndMasterEditsKeepTheirPresetFlag)
{
    // A page edit inside a page gesture always reaches the host, even with the value it
    // already has; a preset edit only when the value moves. So an unchanged value tells the
    // two apart.
    struct Watcher : juce::AudioProcessorParameter::Listener
    {
        void parameterValueChanged (int, float) override { ++changes; }
        void parameterGestureChanged (int, bool) override {}
        int changes = 0;
    } gain, volume;
    auto* padGainParameter = processor.parameterTree.getParameter ("pad1Gain");
    auto* outputParameter = processor.parameterTree.getParameter ("masterOutput");
    padGainParameter->addListener (&gain);
    outputParameter->addListener (&volume);
    call ("updateLaneParams", {0, object ({{"volume", 0.5}})});
    call ("updateMasterParams", {object ({{"masterVolume", 0.8}})});
    call ("beginParamGesture", {"pad1Gain"});
    call ("beginParamGesture", {"masterOutput"});

    const struct
    {
        const char* what;
        juce::Array<juce::var> args;
        int heard;
    } laneCases[] = {
        {"object", {object ({{"laneIndex", 0}, {"volume", 0.5}})}, 1},
        {"object from a preset", {object ({{"laneIndex", 0}, {"volume", 0.5}, {"_fromPreset", true}})}, 0},
        {"positional", {0, object ({{"volume", 0.5}})}, 1},
        {"positional from a preset", {0, object ({{"volume", 0.5}}), true}, 0},
        {"positional, the object's flag not read", {0, object ({{"volume", 0.5}, {"_fromPreset", true}})}, 1},
        {"no object", {0}, 0},
        {"nothing", {}, 0},
    };
    for (const auto& c : laneCases)
    {
        gain.changes = 0;
        EXPECT_EQ (call ("updateLaneParams", c.args), juce::var (true)) << c.what;
        EXPECT_EQ (gain.changes, c.heard) << c.what;
    }
    for (const char* name : {"updateMasterParams", "setMasterBusParams", "updateMasterFx"})
    {
        volume.changes = 0;
        EXPECT_EQ (call (name, {object ({{"masterVolume", 0.8}})}), juce::var (true)) << name;
        EXPECT_EQ (volume.changes, 1) << name;
        call (name, {object ({{"masterVolume", 0.8}, {"_fromPreset", true}})});
        EXPECT_EQ (volume.changes, 1) << name << " from a preset";
        call (name, {object ({{"patternBars", 9}})});
        EXPECT_EQ (processor.patternBars.load(), 4) << name;
        call (name, {object ({{"patternBars", 2}})});
        EXPECT_EQ (call (name, {}), juce::var (true)) << name;
        EXPECT_EQ (call (name, {3}), juce::var (true)) << name;
        EXPECT_EQ (processor.patternBars.load(), 2) << name;
    }
    call ("endParamGesture", {"pad1Gain"});
    call ("endParamGesture", {"masterOutput"});

    // The object's lane keys land clamped, on the lane it names (9 has no host parameters).
    call ("updateLaneParams", {object ({{"laneIndex", 9}, {"pitchSemitones", 30}, {"stepCount", 0}})});
    EXPECT_EQ (padField (processor.lanes[9], padPitch).load(), 24.0f);
    EXPECT_EQ (processor.lanes[9].stepCount.load(), 1);
    padGainParameter->removeListener (&gain);
    outputParameter->removeListener (&volume);
}

TEST_F (LaneNatives, PageGesturesOpenOnceAndHideTheParameterFromHostParams)
{
    struct Watcher : juce::AudioProcessorParameter::Listener
    {
        void parameterValueChanged (int, float) override {}
        void parameterGestureChanged (int, bool starting) override { (starting ? begun : ended)++; }
        int begun = 0, ended = 0;
    } watcher;
    auto* swing = processor.parameterTree.getParameter ("swing");
    swing->addListener (&watcher);
    processor.parameterBridge.collectChangedValues();

    EXPECT_EQ (call ("beginParamGesture", {"swing"}), juce::var (true));
    EXPECT_EQ (call ("beginParamGesture", {"swing"}), juce::var (true));
    for (const auto& odd : {juce::Array<juce::var>(), juce::Array<juce::var> ({object ({{"paramId", "swing"}})}),
                            juce::Array<juce::var> ({"noSuchParameter"})})
        EXPECT_EQ (call ("beginParamGesture", odd), juce::var (true));
    EXPECT_EQ (watcher.begun, 1);
    EXPECT_TRUE (processor.parameterBridge.isGestureOpen ("swing"));

    // The host moves it while the page holds it: left out of "hostParams".
    swing->setValueNotifyingHost (0.9f);
    EXPECT_FALSE (reportedToPage (processor, "swing"));

    EXPECT_EQ (call ("endParamGesture", {"swing"}), juce::var (true));
    EXPECT_EQ (call ("endParamGesture", {"swing"}), juce::var (true));
    EXPECT_EQ (call ("endParamGesture", {}), juce::var (true));
    EXPECT_EQ (watcher.begun, 1);
    EXPECT_EQ (watcher.ended, 1);
    EXPECT_FALSE (processor.parameterBridge.isGestureOpen ("swing"));
    // The value the page let go of is not echoed back; a later host move is.
    EXPECT_FALSE (reportedToPage (processor, "swing"));
    swing->setValueNotifyingHost (0.2f);
    EXPECT_TRUE (reportedToPage (processor, "swing"));
    swing->removeListener (&watcher);
}

TEST_F (LaneNatives, SequencerStartsAtTheTopOnceAndStopsWithStepMinusOne)
{
    putClickLane (3);
    call ("setLanePattern", {3, list ({object ({{"active", true}, {"velocity", 1.0}})})}); // step 0 only
    call ("updateMasterParams", {object ({{"bpm", 120.0}, {"patternBars", 1}})});
    const int samplesPerBeat = (int) (rate / 2.0);
    auto currentStep = [this] { return (int) processor.buildTransportSnapshot()["currentStep"]; };

    EXPECT_EQ (call ("setSequencerPlaying", {}), juce::var (false));
    EXPECT_EQ (call ("setSequencerPlaying", {true}), juce::var (true));
    EXPECT_EQ (currentStep(), 0);
    EXPECT_EQ (clicksIn (render (3 * samplesPerBeat / 2)), std::vector<int> ({0}));

    // Stopped halfway through the bar, started again: the pattern starts from its first
    // step in the next block, not where the clock stopped.
    EXPECT_EQ (call ("setSequencerPlaying", {false}), juce::var (false));
    EXPECT_EQ (currentStep(), -1);
    render (block);
    EXPECT_EQ (call ("setSequencerPlaying", {false}), juce::var (false));
    EXPECT_EQ (currentStep(), -1);
    EXPECT_EQ (call ("setSequencerPlaying", {true}), juce::var (true));
    EXPECT_EQ (currentStep(), 0);
    EXPECT_EQ (clicksIn (render (samplesPerBeat)), std::vector<int> ({0}));

    // A second start while it runs leaves the clock alone: the next hit comes at the top of
    // the next bar, three beats on.
    EXPECT_EQ (call ("setSequencerPlaying", {true}), juce::var (true));
    const auto later = clicksIn (render (4 * samplesPerBeat));
    ASSERT_EQ (later.size(), 1u);
    EXPECT_NEAR (later[0], 3 * samplesPerBeat, 1) << "a hit's place is rounded in its block";
    EXPECT_EQ (call ("setSequencerPlaying", {}), juce::var (true));
    EXPECT_EQ (call ("stopAllSounds"), juce::var (true));
    EXPECT_EQ (call ("setSequencerPlaying", {}), juce::var (false));
}

TEST_F (LaneNatives, LaneSelectorsClampAndReplyTheStoredLane)
{
    processor.learnedLane = 4;
    processor.learnedNote = 50;
    const struct
    {
        const char* name;
        juce::Array<juce::var> args;
        int reply;
    } cases[] = {
        {"startMidiLearn", {40}, 11},
        {"startMidiLearn", {}, 11},
        {"startMidiLearn", {-5}, -1},
        {"startMidiLearn", {"3"}, 3},
        {"startMidiLearn", {object ({{"laneIndex", 7}})}, 0},
        {"setChromaticLane", {40}, 11},
        {"setChromaticLane", {-5}, -1},
        {"setChromaticLane", {2.7}, 2},
        {"setChromaticLane", {}, 2},
        {"setInspectedFxLane", {5}, 5},
        {"setInspectedFxLane", {99}, 11},
        {"setInspectedFxLane", {}, -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ (call (c.name, c.args), juce::var (c.reply)) << c.name << " " << c.args.size();
    const auto snapshot = processor.buildTransportSnapshot();
    EXPECT_EQ ((int) snapshot["midiLearnLane"], 0);
    EXPECT_EQ ((int) snapshot["chromaticLane"], 2);
    EXPECT_EQ ((int) snapshot["fxPadIndex"], -1);
    EXPECT_EQ (processor.learnedLane.load(), 4) << "arming keeps the last learned lane";
    EXPECT_EQ (processor.learnedNote.load(), 50);
}

TEST_F (LaneNatives, LaneWaveformAnswersTheLaneInfoOfEachForm)
{
    const juce::TemporaryFile scratch (".wav");
    const auto wav = deze::test::drums::soxBytes (scratch.getFile(), rate, 2, {"synth", "0.3", "sine", "440"});
    ASSERT_GT (wav.getSize(), 1000u) << "sox made no sound";
    ASSERT_TRUE (processor.loadLaneFromAudio (3, wav, false, "id-3", "Wave", "perc", "", "", 60, false));

    const auto lane0 = call ("getLaneWaveform");
    EXPECT_EQ ((int) lane0["laneIndex"], 0);
    EXPECT_FALSE ((bool) lane0["isLoaded"]);
    for (const auto& args : {juce::Array<juce::var> ({3}), juce::Array<juce::var> ({object ({{"laneIndex", 3}})})})
    {
        const auto info = call ("getLaneWaveform", args);
        EXPECT_TRUE ((bool) info["ok"]);
        EXPECT_EQ (info["title"].toString(), "Wave");
        EXPECT_EQ (info["peaksMax"].size(), 800);
    }
    EXPECT_EQ ((int) call ("getLaneWaveform", {object ({{"title", "x"}})})["laneIndex"], 0);
    for (const auto& outside : {12, -1})
    {
        const auto info = call ("getLaneWaveform", {outside});
        ASSERT_NE (info.getDynamicObject(), nullptr);
        EXPECT_EQ (juce::JSON::toString (info, true), "{\"ok\": false}");
    }
}

TEST_F (LaneNatives, SequencerStartsAtTheTopWhileTheAudioThreadRuns)
{
    // The audio thread renders paced blocks and notes the block in which the click lane was
    // last heard; the page's calls come meanwhile from this (the message) thread. Under
    // ThreadSanitizer this is also the race check of the calls against the blocks.
    putClickLane (3);
    putClickLane (5);
    call ("setLanePattern", {3, list ({object ({{"active", true}})})}); // step 0 only
    call ("updateMasterParams", {object ({{"bpm", 120.0}, {"patternBars", 1}})});
    const int blocksPerBeat = (int) (rate / 2.0) / block;

    std::atomic<bool> running{true};
    std::atomic<int> blocks{0}, lastHitBlock{-1};
    std::thread audio (
        [&]
        {
            juce::AudioBuffer<float> buffer (processor.getTotalNumOutputChannels(), block);
            juce::MidiBuffer midi;
            int seen = processor.lanes[3].triggerCount;
            while (running)
            {
                processor.processBlock (buffer, midi);
                const int now = processor.lanes[3].triggerCount;
                if (now != seen)
                    lastHitBlock = blocks.load();
                seen = now;
                ++blocks;
                std::this_thread::sleep_for (std::chrono::microseconds (100));
            }
        });
    auto waitBlocks = [&] (int count)
    {
        const int until = blocks + count;
        while (blocks < until)
            std::this_thread::sleep_for (std::chrono::microseconds (200));
    };

    for (int round = 0; round < 4; ++round)
    {
        // Stopped a beat and a half into the bar; the start must be heard at once, not at the
        // top of the next bar two and a half beats on.
        call ("setSequencerPlaying", {true});
        waitBlocks (3 * blocksPerBeat / 2);
        EXPECT_EQ (call ("setSequencerPlaying", {false}), juce::var (false));
        waitBlocks (3);
        // The blocks rendered before and after the call bound the block that applies it
        // (this thread may be held up between the two).
        const int before = blocks;
        EXPECT_EQ (call ("setSequencerPlaying", {true}), juce::var (true));
        const int after = blocks;
        waitBlocks (blocksPerBeat);
        EXPECT_GE (lastHitBlock.load(), before) << "round " << round;
        EXPECT_LE (lastHitBlock.load(), after + 1) << "round " << round;
        call ("setSequencerPlaying", {false});
    }

    // The page's edits of the running kit, in a storm.
    for (int i = 0; i < 300; ++i)
    {
        call ("setSequencerPlaying", {i % 3 != 0});
        call ("triggerLane", {object ({{"laneIndex", 5}, {"velocity", 0.7}})});
        call ("setStepData", {5, i % 64, object ({{"active", i % 2 == 0}, {"ratchet", 1 + i % 4}})});
        call ("setStepPLock", {5, i % 64, i % 12, true, 0.3 * i});
        call ("clearLanePLock", {5, i % 12});
        call ("updateLaneParams", {5, object ({{"volume", 0.5 + 0.001 * i}, {"pan", -0.5}})});
        call ("updateMasterParams", {object ({{"bpm", 90 + i % 60}, {"globalSwing", 0.001 * i}})});
        call ("setChromaticLane", {i % 13 - 1});
        call ("startMidiLearn", {i % 13 - 1});
        call ("setInspectedFxLane", {5});
        processor.buildTransportSnapshot();
        if (i % 50 == 0)
        {
            call ("getLaneWaveform", {5});
            call ("stopAllSounds");
        }
    }
    call ("clearAllSteps");
    call ("setSequencerPlaying", {false});
    running = false;
    audio.join();
    EXPECT_GT (processor.lanes[5].triggerCount.load(), 0);
    EXPECT_EQ ((int) processor.buildTransportSnapshot()["currentStep"], -1);
}
