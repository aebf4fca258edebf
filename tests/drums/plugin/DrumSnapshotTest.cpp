// The page's views of the engine: LaneInfo of a lane (its key order and arrays) and the
// TransportSnapshot (key order, optional learn keys, the inspected lane's playhead, the
// trigger counters).

#include "tests/drums/plugin/DrumTestSupport.h"

#include <thread>

using namespace deze::drums;

namespace
{
// Compares the JSON the processor builds for the page with exact text, key lists and lane fields.
// A sound reaches a lane through loadLaneFromAudio, while trims, voices, learn results and
// counters are written straight into the processor's fields, so each expected value has a known
// source. The playhead is checked along two paths: computed from a lane's voices, and as the last
// processed block left it for the snapshot. gtest builds a new fixture per test, so tests share no
// processor state.
struct DrumSnapshotTest : deze::test::drums::DrumProcessorFixture
{
    juce::TemporaryFile scratch{".wav"};
    DezeKitsAudioProcessor processor;

    // The second argument puts the JSON on one line, so it can be compared with a literal; key
    // order counts as well as values.
    static juce::String json (const juce::var& v) { return juce::JSON::toString (v, true); }

    // Keys in the order the object holds them. The var must hold an object: getDynamicObject()
    // returns null for anything else.
    static juce::StringArray keys (const juce::var& v)
    {
        juce::StringArray names;
        for (const auto& p : v.getDynamicObject()->getProperties())
            names.add (p.name.toString());
        return names;
    }

    // The return type stays void because ASSERT_TRUE needs it.
    void loadLane (int lane)
    {
        // Half a second of a 200 Hz sine, which is where the expected duration of 0.5 comes from.
        const auto bytes =
            deze::test::drums::soxBytes (scratch.getFile(), 44100, 2, {"synth", "0.5", "sine", "200", "vol", "0.5"});
        ASSERT_TRUE (processor.loadLaneFromAudio (lane, bytes, false, "77", "Snare A", "", "", "", 60, false));
    }
};
} // namespace

TEST_F (DrumSnapshotTest, LaneInfoOfBadEmptyAndLoadedLanes)
{
    // Lanes run from 0 to 11, so 12 and -1 are the nearest indices outside; such an answer has no
    // laneIndex.
    EXPECT_EQ (json (processor.buildLaneInfoJson (12)), "{\"ok\": false}");
    EXPECT_EQ (json (processor.buildLaneInfoJson (-1)), "{\"ok\": false}");

    // An empty lane still reports its trim points. 0.25 and 0.75 are exact in binary, so the float
    // fields print without stray digits.
    processor.lanes[4].sampleStart = 0.25f;
    processor.lanes[4].sampleEnd = 0.75f;
    EXPECT_EQ (json (processor.buildLaneInfoJson (4)),
               "{\"ok\": false, \"laneIndex\": 4, \"isLoaded\": false, \"soundId\": \"\", \"title\": \"\", "
               "\"duration\": 0.0, \"sampleStart\": 0.25, \"sampleStartNorm\": 0.25, \"sampleEnd\": 0.75, "
               "\"peaksMin\": [], \"peaksMax\": [], \"peaksRms\": []}");

    loadLane (4);
    const auto info = processor.buildLaneInfoJson (4);
    EXPECT_EQ (keys (info).joinIntoString (","), "ok,laneIndex,isLoaded,soundId,title,duration,sampleStart,"
                                                 "sampleStartNorm,sampleEnd,peaksMin,peaksMax,peaksRms");
    EXPECT_TRUE ((bool) info["ok"]);
    EXPECT_TRUE ((bool) info["isLoaded"]);
    EXPECT_EQ (info["soundId"].toString(), "77");
    EXPECT_EQ (info["title"].toString(), "Snare A");
    EXPECT_DOUBLE_EQ ((double) info["duration"], 0.5);
    EXPECT_EQ ((double) info["sampleStartNorm"], (double) info["sampleStart"]);
    // Compared with the lane's own field, not with the 0.25 set above, so the check holds whatever
    // start the load leaves.
    EXPECT_EQ ((double) info["sampleStart"], (double) processor.lanes[4].sampleStart.load());
    for (const auto* key : {"peaksMin", "peaksMax", "peaksRms"})
        EXPECT_EQ (info[key].size(), 800) << key;
    // Values go out as the stored floats, unrounded.
    EXPECT_EQ ((double) info["peaksMax"][17], (double) processor.lanes[4].peaks.peaksMax[17]);
}

TEST_F (DrumSnapshotTest, TransportSnapshotKeysAndLearnResult)
{
    // Nothing has been learned on a new processor, so learnedLane and learnedNote are missing
    // here.
    auto snapshot = processor.buildTransportSnapshot();
    EXPECT_EQ (keys (snapshot).joinIntoString (","),
               "bpm,hostIsPlaying,seqPlaying,syncToHost,currentStep,patternBars,visibleLanes,midiLearnLane,"
               "chromaticLane,fxPadIndex,fxPadPlayhead,laneTriggers,laneMidiNotes");
    EXPECT_EQ (json (snapshot),
               "{\"bpm\": 120.0, \"hostIsPlaying\": false, \"seqPlaying\": false, \"syncToHost\": true, "
               "\"currentStep\": -1, \"patternBars\": 1, \"visibleLanes\": 8, \"midiLearnLane\": -1, "
               "\"chromaticLane\": -1, \"fxPadIndex\": -1, \"fxPadPlayhead\": -1.0, "
               "\"laneTriggers\": [0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0], "
               "\"laneMidiNotes\": [36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47]}");

    // Both learn keys now appear, between chromaticLane and fxPadIndex. Lane 3's note starts at
    // 39, so reading 50 below proves the change is reported.
    processor.learnedLane = 3;
    processor.learnedNote = 50;
    processor.lanes[3].triggerMidiNote = 50;
    processor.lanes[2].triggerCount = 5;
    snapshot = processor.buildTransportSnapshot();
    EXPECT_EQ (keys (snapshot).joinIntoString (","),
               "bpm,hostIsPlaying,seqPlaying,syncToHost,currentStep,patternBars,visibleLanes,midiLearnLane,"
               "chromaticLane,learnedLane,learnedNote,fxPadIndex,fxPadPlayhead,laneTriggers,laneMidiNotes");
    EXPECT_EQ ((int) snapshot["learnedLane"], 3);
    EXPECT_EQ ((int) snapshot["learnedNote"], 50);
    EXPECT_EQ ((int) snapshot["laneMidiNotes"][3], 50);
    EXPECT_EQ ((int) snapshot["laneTriggers"][2], 5);
}

TEST_F (DrumSnapshotTest, PlayheadOfTheInspectedLane)
{
    loadLane (6);
    auto& lane = processor.lanes[6];
    // Positions below are fractions of frames - 1, the index of the last frame.
    const int frames = lane.sample->getNumSamples();
    auto playhead = [&] { return (double) processor.inspectedLanePlayhead(); };

    processor.fxPadIndex = -1;
    EXPECT_EQ (playhead(), -1.0);
    processor.fxPadIndex = 6;
    EXPECT_EQ (playhead(), -1.0); // no voice sounds

    // The newest voice (before nextVoice) half-way through the sound.
    lane.nextVoice = 2;
    // With nextVoice at 2 the newest voice is index 1. Voice 0 sits at 0.1, so picking the wrong
    // one would show.
    lane.voices[1].active = true;
    lane.voices[1].position = 0.5 * (frames - 1);
    lane.voices[0].active = true;
    lane.voices[0].position = 0.1 * (frames - 1);
    EXPECT_NEAR (playhead(), 0.5, 1e-6);
    lane.voices[1].reverse = true;
    // Played in reverse, 0.25 of the way along the sound reads as 1 - 0.25 = 0.75.
    lane.voices[1].position = 0.25 * (frames - 1);
    EXPECT_NEAR (playhead(), 0.75, 1e-6); // measured from the end
    // A newest voice still waiting for its start: the first sounding voice instead.
    lane.voices[1].startDelay = 10;
    EXPECT_NEAR (playhead(), 0.1, 1e-6);
    // Every voice ended.
    for (auto& v : lane.voices)
        v.active = false;
    EXPECT_EQ (playhead(), -1.0);

    // inspectedLanePlayhead() follows the voice fields directly, but the snapshot reports what a
    // block published, and no block has run in this test.
    EXPECT_EQ ((double) processor.buildTransportSnapshot()["fxPadPlayhead"], -1.0); // nothing published yet
}

TEST_F (DrumSnapshotTest, ThePlayheadOfTheLastBlockIsReportedWhileAnotherThreadHoldsTheEngineLock)
{
    // A push that took the engine lock, even for an instant, could leave a live block silent
    // on a busy machine: the pushes read what the last block published instead.
    loadLane (6);
    processor.prepareToPlay (48000.0, 256);
    processor.fxPadIndex = 6;
    processor.triggerLaneFromUi (6, 1.0f);
    juce::AudioBuffer<float> buffer (processor.getTotalNumOutputChannels(), 256);
    juce::MidiBuffer midi;
    // Eight blocks of 256 are 2048 samples, about 43 ms at 48 kHz, so the half-second sound is
    // still playing when its playhead is read.
    for (int b = 0; b < 8; ++b)
        processor.processBlock (buffer, midi);
    const double heard = processor.inspectedLanePlayhead();
    ASSERT_GT (heard, 0.0);

    // The test's own thread holds the lock around the snapshot call alone; the checks wait until
    // it is released.
    processor.engineLock.enter();
    const auto snapshot = processor.buildTransportSnapshot();
    processor.engineLock.exit();
    // Narrowed to float first, because the published playhead has float precision.
    EXPECT_DOUBLE_EQ ((double) snapshot["fxPadPlayhead"], (double) (float) heard);
    EXPECT_EQ ((int) snapshot["fxPadIndex"], 6);
    EXPECT_EQ (snapshot["laneTriggers"].size(), 12);

    // Stopped sounds report no playhead at once.
    processor.stopAllSounds();
    // No block runs after the stop, so the -1 has to come from stopAllSounds() itself.
    EXPECT_EQ ((double) processor.buildTransportSnapshot()["fxPadPlayhead"], -1.0);
    processor.releaseResources();
}
