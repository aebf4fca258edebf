#include "tests/loops/plugin/RenderTestSupport.h"

using deze::test::firstSound;
using deze::test::placeSoundingLoop;
using deze::test::RenderRig;
using deze::test::wavBytes;

namespace
{
struct AuditionVoice : deze::test::LaneProcessorTest
{
};

// Two seconds of a 220 Hz cosine at 44.1 kHz (4 beats at the 120 BPM hint); its first
// sample is already loud, so the start is seen to the sample.
juce::MemoryBlock loopBytes()
{
    juce::AudioBuffer<float> tone (2, 88200);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < tone.getNumSamples(); ++i)
            tone.setSample (ch, i, 0.4f * (float) std::cos (2.0 * 3.141592653589793 * 220.0 * i / 44100.0));
    return wavBytes (tone, 44100.0);
}

bool start (DazoVozovaAudioProcessor& p, bool oneShot = false, float volume = 1.0f)
{
    return p.startAudition (loopBytes(), false, "s1", "Tone Loop", !oneShot, volume, 120.0, oneShot);
}

void hostAt (RenderRig& rig, double ppq, bool playing)
{
    rig.head.jumpTo (ppq);
    rig.head.playing = playing;
    rig.processor.hostPpq = ppq;
    rig.processor.hostIsPlaying = playing;
}
} // namespace

TEST_F (AuditionVoice, LoadingClampsVolumeAndStopUnloads)
{
    RenderRig rig (44100.0, 512);
    auto& p = rig.processor;
    EXPECT_FALSE (p.startAudition (juce::MemoryBlock (100), false, "x", "x", true, 1.0f, 120.0, false));
    EXPECT_FALSE (p.auditionLane.isLoaded.load());

    ASSERT_TRUE (start (p, false, 1.3f));
    EXPECT_FLOAT_EQ (p.auditionLane.gain.load(), 1.0f);
    EXPECT_TRUE (p.auditionLane.isPlaying.load());
    EXPECT_NEAR (p.auditionLane.inferredBpm.load(), 120.0, 0.5);
    EXPECT_EQ (p.getEngineSnapshot().auditionSoundId, "s1");

    p.stopAudition();
    EXPECT_FALSE (p.auditionLane.isLoaded.load());
    EXPECT_EQ (p.getEngineSnapshot().auditionSoundId, "");
    EXPECT_GT (p.auditionLane.audio.getNumSamples(), 0); // kept until the next start
    p.resumeAudition();
    EXPECT_FALSE (p.auditionLane.isPlaying.load());
    rig.run();
    EXPECT_EQ (rig.buffer.getMagnitude (0, 512), 0.0f);
}

TEST_F (AuditionVoice, QueuedStartSoundsFromTheNextBarLine)
{
    RenderRig rig (44100.0, 512);
    auto& p = rig.processor;
    hostAt (rig, 1.0, true);
    ASSERT_TRUE (start (p));
    EXPECT_TRUE (p.auditionQueued.load());
    EXPECT_FALSE (p.auditionLane.isPlaying.load());

    // Bar 2 begins at beat 4: 3 beats = 66150 samples after the first block's start.
    const auto main = rig.capture (140);
    EXPECT_EQ (firstSound (main, 0, 1.0e-6f), 66150);
    EXPECT_DOUBLE_EQ (p.auditionAnchorPpq.load(), 4.0);
    EXPECT_TRUE (p.auditionLane.isPlaying.load());

    // The host stopping while synced stops the voice and returns it to the start.
    rig.head.playing = false;
    rig.run();
    EXPECT_FALSE (p.auditionLane.isPlaying.load());
    EXPECT_EQ (p.auditionLane.regionPhase.load(), 0.0);
}

TEST_F (AuditionVoice, StartsAlignedWithTheHostOrThePlayingLane)
{
    // Division 3 with the host at 9.0: beat 1 of the 4-beat loop.
    {
        RenderRig rig (44100.0, 512);
        auto& p = rig.processor;
        p.quantizeDivision = 3;
        hostAt (rig, 9.0, true);
        ASSERT_TRUE (start (p));
        EXPECT_NEAR (p.auditionLane.regionPhase.load(), 22050.0, 1.0);
        EXPECT_DOUBLE_EQ (p.auditionAnchorPpq.load(), 9.0);
    }
    // Sync off, lane 0 at beat 2 of its 8-beat loop: the voice starts at its beat 2; with
    // lane 0 muted at 0.
    for (bool muted : {false, true})
    {
        RenderRig rig (44100.0, 512);
        auto& p = rig.processor;
        p.setSyncEnabled (false);
        placeSoundingLoop (p.lanes[0], 44100.0, 120.0, 8.0, 0.1f);
        p.lanes[0].isPlaying = true;
        p.lanes[0].regionPhase = 2.0 * 22050.0;
        p.lanes[0].muted = muted;
        ASSERT_TRUE (start (p));
        EXPECT_NEAR (p.auditionLane.regionPhase.load(), muted ? 0.0 : 44100.0, 1.0) << muted;
        EXPECT_TRUE (p.auditionLane.isPlaying.load());
    }
}

TEST_F (AuditionVoice, OneShotPlaysOnceWithoutTempo)
{
    RenderRig rig (44100.0, 512);
    auto& p = rig.processor;
    p.bpmSyncEnabled = true;
    rig.head.setBpm (90.0); // a tempo sync would stretch it; a one-shot ignores it
    ASSERT_TRUE (start (p, true));
    EXPECT_EQ (p.auditionLane.inferredBpm.load(), 0.0);
    EXPECT_FALSE (p.auditionQueued.load());

    const auto main = rig.capture (200);
    EXPECT_FALSE (p.auditionLane.isPlaying.load());
    EXPECT_GT (main.getMagnitude (0, 0, 88000), 0.1f);
    EXPECT_EQ (main.getMagnitude (0, 88200, main.getNumSamples() - 88200), 0.0f); // ends at its last sample
}

TEST_F (AuditionVoice, PlaysOverTheMasterAndOnlyThroughTheOutputClip)
{
    RenderRig rig (44100.0, 512);
    auto& p = rig.processor;
    p.setLoudnessMode ("off");
    p.setSyncEnabled (false);
    placeSoundingLoop (p.lanes[0], 44100.0, 120.0, 4.0, 0.5f);
    p.setLanePlaying (0, true, 0.0);
    p.applyMasterValues (0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0); // master output 0, full reverb
    ASSERT_TRUE (start (p));
    {
        // A constant 2.0 in the voice leaves as the clipped 0.955413; a NaN as 0.
        const juce::SpinLock::ScopedLockType lock (p.engineSpinLock);
        auto& audio = p.auditionLane.audio;
        for (int ch = 0; ch < audio.getNumChannels(); ++ch)
            juce::FloatVectorOperations::fill (audio.getWritePointer (ch), 2.0f, audio.getNumSamples());
        audio.setSample (0, 300, std::numeric_limits<float>::quiet_NaN());
        p.auditionLane.needsReset = true;
    }
    const double lanePhase = p.lanes[0].regionPhase.load();
    rig.run();
    EXPECT_NEAR (rig.buffer.getSample (0, 100), 0.955413f, 1e-5f);
    EXPECT_NEAR (rig.buffer.getSample (1, 100), 0.955413f, 1e-5f);
    EXPECT_EQ (rig.buffer.getSample (0, 300), 0.0f);
    EXPECT_NEAR (rig.buffer.getSample (2, 100), 0.85f * 0.5f, 1e-5f); // the lane on its own bus, untouched
    EXPECT_DOUBLE_EQ (p.lanes[0].regionPhase.load(), lanePhase + 512.0);
}

namespace
{
// Clicks of lane 0's bus (channel 2) against those of the channels in `others`, in samples:
// the largest distance between a lane 0 click and the same click elsewhere.
double worstClickDistance (const juce::AudioBuffer<float>& out, std::initializer_list<int> others, double spacing)
{
    int loudest = 0;
    for (int i = 0; i < (int) spacing; ++i)
        if (std::abs (out.getSample (2, i)) > std::abs (out.getSample (2, loudest)))
            loudest = i;
    double worst = 0.0;
    int clicks = 0;
    for (double around = loudest + spacing; around + spacing < out.getNumSamples(); around += spacing)
    {
        const double reference = deze::test::clickTime (out, 2, around, 0.4 * spacing);
        for (int ch : others)
        {
            const double t = deze::test::clickTime (out, ch, around, 0.4 * spacing);
            worst = std::max (worst, std::isnan (t) || std::isnan (reference) ? 1.0e9 : std::abs (t - reference));
        }
        ++clicks;
    }
    return clicks >= 3 ? worst : 1.0e9;
}
} // namespace

TEST_F (AuditionVoice, FreeRunningStartsFallInStepWithWhatAStretchedLaneIsHeardPlaying)
{
    // Lane 0 plays an 8-beat click loop through its stretcher (pitch +2) with sync off. Lane
    // 1, the audition voice (started, later paused and resumed) and lane 0 itself after a
    // region change all follow what lane 0 is heard playing, not its source position, which
    // runs ahead by the stretcher's delay.
    constexpr double rate = 48000.0;
    constexpr double beat = 24000.0;
    RenderRig rig (rate, 256);
    auto& p = rig.processor;
    p.setSyncEnabled (false);
    for (size_t i : {0u, 1u})
    {
        deze::test::placeClickLoop (p.lanes[i], rate, 120.0, 8.0);
        p.lanes[i].outputBusMode = 1; // main bus: the voice alone
    }
    p.setLanePitch (0, 2.0f);
    p.setLanePlaying (0, true, -1.0);
    rig.run (150);

    p.setLanePlaying (1, true, -1.0);
    ASSERT_TRUE (p.startAudition (wavBytes (deze::test::makeClickLoop (rate, 120.0, 8.0), rate), false, "c1",
                                  "Click Loop 120bpm", true, 1.0f, 120.0, false));
    EXPECT_LT (worstClickDistance (rig.capture (500, 0, 6), {0, 4}, beat), 48.0); // within 1 ms

    p.auditionLane.isPlaying = false; // the page's pause
    rig.run (37);
    p.resumeAudition();
    p.setLaneRegion (0, 0.0, 8.0, 0.0, 1.0f, false); // the same 8 beats, re-phased without sync
    EXPECT_LT (worstClickDistance (rig.capture (500, 0, 6), {0, 4}, beat), 48.0);
}
