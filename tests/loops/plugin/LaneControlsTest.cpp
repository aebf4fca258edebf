/*
 * Drives the processor's control calls directly, without rendering audio, and reads the outcome
 * from the engine's atomics and the host parameters. The first tests cover values: clamping, keys
 * that are absent, and whether a value survives the copy from the host parameters. The later ones
 * cover position: how region, start, seek, sync and smart loop calls set a lane's phase, read
 * position, queue state and anchor. Several tests write transport fields such as hostIsPlaying and
 * hostPpq by hand before a call, since the result depends on them.
 */
#include "tests/loops/plugin/LaneTestSupport.h"

#include <atomic>
#include <thread>

using deze::test::hostValue;
using deze::test::LaneProcessorTest;
using deze::test::placeLoop;

namespace
{
struct LaneControls : LaneProcessorTest
{
};

// Text that is not valid JSON gives a void var and no error, so a typing mistake in a test's
// literal would look like a call without values.
juce::var object (const juce::String& json)
{
    return juce::JSON::parse (json);
}

// One beat is therefore 22050 samples, the factor in the phase and position expectations below.
constexpr int kLoop = 176400; // 8 beats at 120 BPM, 44.1 kHz
} // namespace

TEST_F (LaneControls, DspValuesGoToTheHostParameterAndTheEngine)
{
    DazoVozovaAudioProcessor processor;
    // Three calls on the same lane show that values add up: each call changes the keys it carries
    // and leaves the rest. Pan is given twice, and the later 9 wins after being limited to 1.
    processor.setLaneDsp (1, object (R"({"hpfHz": 400, "lowGainDb": 3.5, "volume": 1.2})"), false);
    processor.setLaneDsp (1, object (R"({"pan": -0.5})"), false);
    processor.setLaneDsp (1, object (R"({"pan": 9, "lpfHz": 5})"), true); // clamped
    processor.setLaneDsp (1, juce::var ("pan"), false);                   // not an object: nothing

    const auto& lane = processor.lanes[1];
    EXPECT_FLOAT_EQ (lane.pan.load(), 1.0f);
    EXPECT_FLOAT_EQ (lane.lpfHz.load(), 200.0f);
    EXPECT_FLOAT_EQ (lane.hpfHz.load(), 400.0f); // untouched by the later calls
    EXPECT_FLOAT_EQ (lane.lowGainDb.load(), 3.5f);
    EXPECT_FLOAT_EQ (lane.gain.load(), 1.2f);
    // Drive was in none of the objects, so it still has its default.
    EXPECT_EQ (lane.driveAmt.load(), 0.0f);

    // The audio thread's copy from the host parameters keeps them: they were written too.
    processor.readParameterSnapshot();
    EXPECT_FLOAT_EQ (lane.pan.load(), 1.0f);
    EXPECT_FLOAT_EQ (lane.hpfHz.load(), 400.0f);
    EXPECT_FLOAT_EQ (lane.gain.load(), 1.2f);
    EXPECT_FLOAT_EQ (hostValue (processor, "lane2Low"), 3.5f);
    EXPECT_FLOAT_EQ (hostValue (processor, "lane2Lpf"), 200.0f);
    EXPECT_EQ (hostValue (processor, "lane1Pan"), 0.0f); // other lanes stay

    // Both values lie above their range: pitch 20 is held at 12 semitones and gain 2 at 1.5. The
    // snapshot that follows shows that the limited values reached the host parameters.
    processor.setLanePitch (0, 20.0f);
    processor.setLaneMix (0, 2.0f, true, true, false);
    processor.readParameterSnapshot();
    EXPECT_FLOAT_EQ (processor.lanes[0].pitchSemitones.load(), 12.0f);
    EXPECT_FLOAT_EQ (processor.lanes[0].gain.load(), 1.5f);
    EXPECT_TRUE (processor.lanes[0].muted.load());
    EXPECT_TRUE (processor.lanes[0].solo.load());

    // applyLaneDsp takes the values in its own argument order; without mirroring the host
    // parameters stay as they were.
    processor.applyLaneDsp (2, 100.0f, 8000.0f, -3.0f, 2.0f, 0.4f, -0.2f, 0.25f, 0.5f, -5.0f, false);
    const auto& third = processor.lanes[2];
    EXPECT_FLOAT_EQ (third.pan.load(), 0.25f);
    EXPECT_FLOAT_EQ (third.gain.load(), 0.5f);
    EXPECT_FLOAT_EQ (third.pitchSemitones.load(), -5.0f);
    EXPECT_FLOAT_EQ (hostValue (processor, "lane3Hpf"), 20.0f);
    processor.applyLaneDsp (2, 100.0f, 8000.0f, -3.0f, 2.0f, 0.4f, -0.2f, 0.25f, 0.5f, -5.0f, true);
    // Each value is different, so two swapped arguments would fail here. The table lists pitch
    // before pan and gain, unlike the call.
    const std::pair<const char*, float> mirrored[] = {{"Hpf", 100.0f},  {"Lpf", 8000.0f}, {"Low", -3.0f},
                                                      {"High", 2.0f},   {"Drive", 0.4f},  {"Punch", -0.2f},
                                                      {"Pitch", -5.0f}, {"Pan", 0.25f},   {"Gain", 0.5f}};
    for (const auto& [suffix, value] : mirrored)
        EXPECT_NEAR (hostValue (processor, juce::String ("lane3") + suffix), value, 1e-4f) << suffix;

    processor.setLanePitch (4, 3.0f); // out of range: nothing
    processor.setLaneDsp (-1, object (R"({"pan": 0.5})"), false);
}

TEST_F (LaneControls, GlobalAndMasterValues)
{
    DazoVozovaAudioProcessor processor;
    // Global pitch is kept in whole semitones: 2.6 rounds to 3, and -40 is held at -12.
    processor.setGlobalPitch (2.6f, false);
    EXPECT_EQ (processor.globalPitchSemitones.load(), 3.0f);
    EXPECT_EQ (hostValue (processor, "globalPitch"), 3.0f);
    processor.setGlobalPitch (-40.0f, true);
    EXPECT_EQ (processor.globalPitchSemitones.load(), -12.0f);

    // The key "gain" sets the master output, where 2 is held at 1.5, and reverb mode 9 falls back
    // to 5, the highest. The filter is not in the object and stays at 0.
    processor.setMasterDsp (object (R"({"glue": 0.5, "gain": 2, "width": 1.25, "reverbMode": 9})"), false);
    EXPECT_FLOAT_EQ (processor.masterGlue.load(), 0.5f);
    EXPECT_FLOAT_EQ (processor.masterOutput.load(), 1.5f);
    EXPECT_FLOAT_EQ (processor.masterWidth.load(), 1.25f);
    EXPECT_EQ (processor.masterReverbMode.load(), 5);
    EXPECT_FLOAT_EQ (hostValue (processor, "masterOutput"), 1.5f);
    EXPECT_FLOAT_EQ (hostValue (processor, "masterWidth"), 1.25f);
    EXPECT_EQ (hostValue (processor, "masterDjFilter"), 0.0f); // absent keys stay

    // The order is glue, filter, width, output, reverb, reverb mode. The filter's -2 becomes -1
    // and mode -1 becomes 0. This call has no mirror flag, yet the values outlast a snapshot, so
    // it writes the host parameters as well.
    processor.applyMasterValues (0.1f, -2.0f, 0.5f, 0.75f, 0.3f, -1);
    processor.readParameterSnapshot();
    EXPECT_FLOAT_EQ (processor.masterGlue.load(), 0.1f);
    EXPECT_FLOAT_EQ (processor.masterDjFilter.load(), -1.0f);
    EXPECT_FLOAT_EQ (processor.masterWidth.load(), 0.5f);
    EXPECT_FLOAT_EQ (processor.masterOutput.load(), 0.75f);
    EXPECT_FLOAT_EQ (processor.masterReverb.load(), 0.3f);
    EXPECT_EQ (processor.masterReverbMode.load(), 0);
}

TEST_F (LaneControls, LoudnessModeTextsMatchExactly)
{
    DazoVozovaAudioProcessor processor;
    // The gain is the target minus the measured loudness. For -14 that is +6 dB for the lane at
    // -20 and -6 dB for the audition lane at -8, factors of about 2.0 and 0.5. The lane's peak of
    // 0.1 rises to about 0.2, well under full scale.
    processor.lanes[0].loudnessLufs = -20.0f;
    processor.lanes[0].peakLevel = 0.1f;
    processor.auditionLane.loudnessLufs = -8.0f;
    processor.auditionLane.peakLevel = 0.5f;

    // Case and trailing spaces count. The text "-14 lufs" comes right after one that selects mode
    // 2, so its expected 0 shows that an unknown text switches the mode off and does not keep the
    // previous one.
    const std::pair<const char*, int> cases[] = {{"-14 LUFS", 1}, {"-14", 1},   {"-14dB", 1},    {"-18 LUFS", 2},
                                                 {"-18", 2},      {"-18dB", 2}, {"-14 lufs", 0}, {"-14 LUFS ", 0},
                                                 {"off", 0},      {"", 0},      {"-14db", 0}};
    for (const auto& [text, mode] : cases)
    {
        processor.setLoudnessMode (text);
        EXPECT_EQ (processor.loudnessMode.load(), mode) << text;
    }

    processor.setLoudnessMode ("-14 LUFS");
    EXPECT_NEAR (processor.lanes[0].loudnessGain.load(), std::pow (10.0f, 6.0f / 20.0f), 1e-5f);
    EXPECT_NEAR (processor.auditionLane.loudnessGain.load(), std::pow (10.0f, -6.0f / 20.0f), 1e-5f);
    // Leaving the mode also has to bring the gains already computed back to 1, for the audition
    // lane as well.
    processor.setLoudnessMode ("-14 lufs");
    EXPECT_EQ (processor.lanes[0].loudnessGain.load(), 1.0f);
    EXPECT_EQ (processor.auditionLane.loudnessGain.load(), 1.0f);
}

TEST_F (LaneControls, MetadataKeepsPathAndPeaksWhenNoneAreGiven)
{
    DazoVozovaAudioProcessor processor;
    const juce::Array<float> peaks{0.5f, 1.0f};
    processor.setLaneMetadata (0, "p1", "Pack", "Label", "Am", "art.png", "https://x/a.mp3", "/s/a.wav", &peaks);
    // An empty peaks array and a null pointer both mean that no peaks are given. The empty path
    // likewise keeps the old one, while an empty label does replace "Label".
    const juce::Array<float> none;
    processor.setLaneMetadata (0, "p2", "Pack 2", "", "C", "", "", "", &none);
    processor.setLaneMetadata (0, "p3", "Pack 3", "", "C", "", "", "", nullptr);

    std::lock_guard<std::mutex> lock (processor.metadataMutex);
    const auto& lane = processor.lanes[0];
    EXPECT_EQ (lane.productId, "p3");
    EXPECT_EQ (lane.packTitle, "Pack 3");
    EXPECT_EQ (lane.labelName, "");
    EXPECT_EQ (lane.localWavPath, "/s/a.wav");
    EXPECT_EQ (lane.peaks, peaks);
}

TEST_F (LaneControls, RegionClampsAndRephasing)
{
    DazoVozovaAudioProcessor processor;
    auto& lane = processor.lanes[0];

    // Speed snaps to a step: 0.69 gives 0.5 and 1.41 gives 2, while 1.4 still gives 1. A length of
    // 0.0005 counts as 0, which stands for the whole loop, but 0.1 is raised to 0.25. Start stops
    // at 1023.75, a quarter beat below the largest length of 1024, and the offset is limited to
    // -1024.
    const struct
    {
        double start, length, offset;
        float speed;
        double expectedStart, expectedLength, expectedOffset;
        float expectedSpeed;
    } cases[] = {
        {0.0, 0.0, 0.0, 0.69f, 0.0, 0.0, 0.0, 0.5f},         {0.0, 0.0, 0.0, 1.41f, 0.0, 0.0, 0.0, 2.0f},
        {0.0, 0.0, 0.0, 1.4f, 0.0, 0.0, 0.0, 1.0f},          {0.0, 0.0005, 0.0, 1.0f, 0.0, 0.0, 0.0, 1.0f},
        {0.0, 0.1, 0.0, 1.0f, 0.0, 0.25, 0.0, 1.0f},         {2000.0, 5000.0, 0.0, 1.0f, 1023.75, 1024.0, 0.0, 1.0f},
        {-3.0, 2.0, -5000.0, 1.0f, 0.0, 2.0, -1024.0, 1.0f},
    };
    for (const auto& c : cases) // on an empty lane the fields are only stored
    {
        processor.setLaneRegion (0, c.start, c.length, c.offset, c.speed, false);
        EXPECT_DOUBLE_EQ (lane.loopStartBeats.load(), c.expectedStart);
        EXPECT_DOUBLE_EQ (lane.loopLengthBeats.load(), c.expectedLength);
        EXPECT_DOUBLE_EQ (lane.phaseOffsetBeats.load(), c.expectedOffset);
        EXPECT_FLOAT_EQ (lane.speedMultiplier.load(), c.expectedSpeed);
    }

    // A loaded 8-beat loop playing in free run at beat 3.
    processor.syncEnabled = false;
    placeLoop (lane, kLoop, 120.0, 8.0);
    processor.setLaneRegion (0, 0.0, 0.0, 0.0, 1.0f, false);
    // The last argument is a fraction of the loop: 3/8 of 176400 is 66150 samples, which is beat
    // 3.
    processor.setLanePlaying (0, true, 3.0 / 8.0);
    ASSERT_DOUBLE_EQ (lane.regionPhase.load(), 3.0 * 22050.0);

    // A speed change alone does not move the lane.
    lane.needsReset = false;
    // needsReset was cleared just before, so finding it still false shows that this call did not
    // ask for a reset.
    processor.setLaneRegion (0, 0.0, 0.0, 0.0, 2.0f, false);
    EXPECT_FALSE (lane.needsReset.load());
    EXPECT_DOUBLE_EQ (lane.regionPhase.load(), 3.0 * 22050.0);

    // A region of beats 2..6 keeps the phase, wrapped into the region, and reads from its start.
    processor.setLaneRegion (0, 2.0, 4.0, 0.0, 1.0f, false);
    // The phase counts from the region's start and the read position from the start of the file.
    // Phase 3 fits into the 4 beats and stays, and the lane reads at 2 + 3 = beat 5.
    EXPECT_TRUE (lane.needsReset.load());
    EXPECT_DOUBLE_EQ (lane.regionPhase.load(), 3.0 * 22050.0);
    EXPECT_DOUBLE_EQ (lane.readPosition.load(), 5.0 * 22050.0);
    // With only 2 beats left, phase 3 wraps to 1.
    processor.setLaneRegion (0, 2.0, 2.0, 0.0, 1.0f, false);
    EXPECT_DOUBLE_EQ (lane.regionPhase.load(), 1.0 * 22050.0);

    // Reverse reads backwards from the region's end.
    processor.setLaneRegion (0, 2.0, 2.0, 0.0, 1.0f, true);
    // The region ends at beat 4 and the phase is 1 beat, so the lane reads at beat 3.
    EXPECT_DOUBLE_EQ (lane.readPosition.load(), 4.0 * 22050.0 - 22050.0);

    // Synced with the host playing: the phase follows the host from the lane's anchor.
    processor.syncEnabled = true;
    processor.hostIsPlaying = true;
    processor.hostPpq = 13.5;
    lane.anchorPpq = 12.0;
    // The host is 13.5 - 12 = 1.5 quarter notes past the anchor, which lies inside the 4 beats and
    // needs no wrap.
    processor.setLaneRegion (0, 0.0, 4.0, 0.0, 1.0f, false);
    EXPECT_DOUBLE_EQ (lane.regionPhase.load(), 1.5 * 22050.0);
    // A stopped lane given a phase offset while the host is stopped starts from that offset.
    processor.hostIsPlaying = false;
    processor.setLanePlaying (0, false, -1.0);
    processor.setLaneRegion (0, 0.0, 4.0, 1.5, 1.0f, false);
    EXPECT_DOUBLE_EQ (lane.regionPhase.load(), 1.5 * 22050.0);
}

TEST_F (LaneControls, StartingAndSeeking)
{
    DazoVozovaAudioProcessor processor;
    processor.prepareToPlay (44100.0, 512);
    auto& first = processor.lanes[0];
    auto& second = processor.lanes[1];
    // Each loop is 2 s long, 4 beats of 22050 samples. The third lane stays empty for the check
    // that follows.
    placeLoop (first, 88200, 120.0, 4.0);
    placeLoop (second, 88200, 120.0, 4.0);

    processor.setLanePlaying (2, true, -1.0); // not loaded: nothing
    EXPECT_FALSE (processor.lanes[2].isPlaying.load());

    // A seek plays at once, also when synced with the host playing.
    processor.hostIsPlaying = true;
    processor.hostPpq = 7.0;
    // A position of 0 or more is a seek to that fraction of the loop, here sample 44100, and the
    // host's position becomes the anchor. The -1 used further down means no seek, and the start
    // then follows sync, quantising and the other lanes.
    processor.setLanePlaying (0, true, 0.5);
    EXPECT_TRUE (first.isPlaying.load());
    EXPECT_FALSE (first.isQueued.load());
    EXPECT_DOUBLE_EQ (first.readPosition.load(), 44100.0);
    EXPECT_DOUBLE_EQ (first.anchorPpq.load(), 7.0);
    processor.setLanePlaying (0, true, 4.0); // above 1 counts as 1: the last sample
    EXPECT_DOUBLE_EQ (first.readPosition.load(), 88199.0);

    // Division 0 (bar): queued for the next boundary.
    processor.setLanePlaying (1, true, -1.0);
    EXPECT_TRUE (second.isQueued.load());
    EXPECT_FALSE (second.isPlaying.load());
    // This is the host position at the time of the request, not the boundary the lane is waiting
    // for.
    EXPECT_DOUBLE_EQ (second.queuedAtPpq.load(), 7.0);

    // Division 3: in step with the host at once; 10.5 quarter notes is beat 2.5 of the loop.
    processor.quantizeDivision = 3;
    processor.hostPpq = 10.5;
    // The lane is still queued from the call before. Starting it again under the new division
    // replaces the queue entry; 10.5 wraps by the 4-beat loop to 2.5.
    processor.setLanePlaying (1, true, -1.0);
    EXPECT_TRUE (second.isPlaying.load());
    EXPECT_FALSE (second.isQueued.load());
    EXPECT_DOUBLE_EQ (second.regionPhase.load(), 2.5 * 22050.0);
    EXPECT_DOUBLE_EQ (second.anchorPpq.load(), 10.5);

    // Host stopped: lane 1 falls in step with lane 0 playing beat 3 of its loop.
    processor.hostIsPlaying = false;
    first.regionPhase = 3.0 * 22050.0;
    // Stopping returns the phase to 0, so the 3 beats found after the restart can only have come
    // from the other lane.
    processor.setLanePlaying (1, false, -1.0);
    EXPECT_FALSE (second.isPlaying.load());
    EXPECT_EQ (second.regionPhase.load(), 0.0);
    processor.setLanePlaying (1, true, -1.0);
    EXPECT_DOUBLE_EQ (second.regionPhase.load(), 3.0 * 22050.0);
    EXPECT_DOUBLE_EQ (second.anchorPpq.load(), -1.0e9);

    // ... at its own speed: at double speed beat 3 of the other lane is beat 6 = 2 of 4.
    processor.setLaneRegion (1, 0.0, 0.0, 0.0, 2.0f, false);
    // The lane is already playing, and a start without a seek still works out its phase afresh: 3
    // beats at double speed are 6, and 6 wraps by 4 to 2.
    processor.setLanePlaying (1, true, -1.0);
    EXPECT_DOUBLE_EQ (second.regionPhase.load(), 2.0 * 22050.0);

    // A seek while the host is stopped anchors at -1.
    processor.setLanePlaying (1, true, 0.25);
    EXPECT_DOUBLE_EQ (second.anchorPpq.load(), -1.0);

    processor.stopAllLanes();
    EXPECT_FALSE (first.isPlaying.load());
    EXPECT_FALSE (second.isPlaying.load());
    EXPECT_EQ (first.readPosition.load(), 0.0);
}

TEST_F (LaneControls, StartingUnmutesAndEndsThePreviewOfTheSameSound)
{
    DazoVozovaAudioProcessor processor;
    // With sync off a start takes effect at once and is not queued, so the results can be read
    // right after the call.
    processor.syncEnabled = false;
    auto& lane = processor.lanes[0];
    placeLoop (lane, 88200, 120.0, 4.0);
    placeLoop (processor.auditionLane, 88200, 120.0, 4.0);
    {
        std::lock_guard<std::mutex> lock (processor.metadataMutex);
        lane.soundId = "42";
        processor.auditionLane.soundId = "41";
    }
    processor.auditionLane.isPlaying = true;
    lane.muted = true;

    // The preview is matched by soundId. Both lanes hold the same kind of loop, but "41" differs
    // from "42", so the preview goes on.
    processor.setLanePlaying (0, true, -1.0);
    EXPECT_TRUE (lane.isPlaying.load());
    EXPECT_FALSE (lane.muted.load());
    EXPECT_TRUE (processor.auditionLane.isPlaying.load()); // another sound: it keeps playing

    {
        // The lock is released before the next processor call. std::mutex is not recursive, so a
        // call that takes it as well would deadlock.
        std::lock_guard<std::mutex> lock (processor.metadataMutex);
        processor.auditionLane.soundId = "42";
    }
    // The preview is now playing and queued at once. The start has to end both, or a queued
    // preview could still come in later; -1 means that nothing is queued.
    processor.auditionQueued = true;
    processor.auditionQueuedAtPpq = 3.0;
    processor.setLanePlaying (0, true, -1.0);
    EXPECT_FALSE (processor.auditionLane.isPlaying.load());
    EXPECT_FALSE (processor.auditionQueued.load());
    EXPECT_EQ (processor.auditionQueuedAtPpq.load(), -1.0);
}

TEST_F (LaneControls, TurningSyncOffStartsQueuedLanesAndAudition)
{
    DazoVozovaAudioProcessor processor;
    processor.hostIsPlaying = true;
    // A synced start with the host playing queues the lane under the default bar division. The
    // assertion makes sure there is something for the switch to release.
    for (int i = 0; i < 2; ++i)
    {
        placeLoop (processor.lanes[(size_t) i], 88200, 120.0, 4.0);
        processor.setLanePlaying (i, true, -1.0);
        ASSERT_TRUE (processor.lanes[(size_t) i].isQueued.load());
    }
    placeLoop (processor.auditionLane, 88200, 120.0, 4.0);
    processor.auditionQueued = true;
    processor.auditionQueuedAtPpq = 2.0;

    processor.setSyncEnabled (true); // turning it on changes nothing
    EXPECT_TRUE (processor.lanes[0].isQueued.load());

    processor.setSyncEnabled (false);
    for (int i = 0; i < 2; ++i)
    {
        EXPECT_TRUE (processor.lanes[(size_t) i].isPlaying.load());
        EXPECT_FALSE (processor.lanes[(size_t) i].isQueued.load());
        EXPECT_EQ (processor.lanes[(size_t) i].queuedAtPpq.load(), -1.0);
    }
    EXPECT_TRUE (processor.auditionLane.isPlaying.load());
    EXPECT_FALSE (processor.auditionQueued.load());
    // This lane had neither sound nor queue entry, so switching sync off must not start it.
    EXPECT_FALSE (processor.lanes[2].isPlaying.load());
}

TEST_F (LaneControls, SmartLoopRefitsPositionsUnderTheEngineLock)
{
    DazoVozovaAudioProcessor processor;
    processor.syncEnabled = false;
    auto& lane = processor.lanes[0];
    // 4.25 s of sound whose analysed loop is the first 4 s (8 beats at 120 BPM).
    placeLoop (lane, 187425, 120.0, 8.0);
    // The file has 4.25 x 44100 = 187425 samples and the analysed loop 176400. Smart loop chooses
    // which of the two is the playable length.
    lane.loopLengthSamples = kLoop;
    processor.smartLoopEnabled = false;
    // Smart loop is off here, so the fraction refers to the full 187425 samples. It puts the lane
    // at 180000, beyond the end of the analysed loop.
    processor.setLanePlaying (0, true, 180000.0 / 187425.0);
    ASSERT_DOUBLE_EQ (lane.regionPhase.load(), 180000.0);
    EXPECT_DOUBLE_EQ (lane.playableLength.load(), 187425.0);

    processor.setSmartLoopEnabled (true);
    EXPECT_DOUBLE_EQ (lane.playableLength.load(), (double) kLoop);
    // 180000 wraps by 176400 to 3600, and the read position follows so that the two stay in step.
    EXPECT_DOUBLE_EQ (lane.regionPhase.load(), 180000.0 - kLoop);
    EXPECT_DOUBLE_EQ (lane.readPosition.load(), 180000.0 - kLoop);

    // Unchanged value: nothing happens, not even the lock.
    lane.regionPhase = 1.0e6;
    // The lock is held by this very thread, so a call that tried to take it would spin forever.
    // The phase of 1.0e6 lies far outside the loop and would be wrapped by a refit, so finding it
    // unchanged shows that none took place.
    processor.engineSpinLock.enter();
    processor.setSmartLoopEnabled (true);
    EXPECT_EQ (lane.regionPhase.load(), 1.0e6);

    // A change waits for the block that holds the engine lock, then refits.
    std::atomic<bool> done{false};
    std::thread control (
        [&]
        {
            processor.setSmartLoopEnabled (false);
            done = true;
        });
    juce::Thread::sleep (50);
    EXPECT_FALSE (done.load());
    // The length must not change while the lock is held, or a block being rendered would see it
    // move midway.
    EXPECT_EQ (lane.playableLength.load(), (double) kLoop);
    // Released before the join, since the control thread cannot finish without it.
    processor.engineSpinLock.exit();
    control.join();
    EXPECT_DOUBLE_EQ (lane.playableLength.load(), 187425.0);
    // 1000000 less five times 187425 is 62875. Wrapping by the old length of 176400 would give
    // 118000, so this also shows that the new length is in place before the phase is refitted.
    EXPECT_DOUBLE_EQ (lane.regionPhase.load(), std::fmod (1.0e6, 187425.0));
}
