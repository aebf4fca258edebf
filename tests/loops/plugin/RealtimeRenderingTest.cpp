#include "tests/loops/plugin/RenderTestSupport.h"

#include "loops/engine/lane/TransportSync.h"
#include "loops/engine/stretch/TimeStretcher.h"
#include "tests/common/AllocationCounter.h"

#include <algorithm>
#include <array>
#include <functional>
#include <vector>

using deze::test::firstSound;
using deze::test::placeSoundingLoop;
using deze::test::RenderRig;

namespace
{
struct RealtimeRendering : deze::test::LaneProcessorTest
{
};

// The lane's phase the host position asks for: anchored at 0, no offset, speed 1.
double hostPhase (double ppq, double regionBeats, double regionLength)
{
    const double beats = std::fmod (ppq, regionBeats);
    return beats / regionBeats * regionLength;
}

double wrappedDifference (double a, double b, double length)
{
    double d = std::fmod (a - b, length);
    if (d > length / 2)
        d -= length;
    if (d < -length / 2)
        d += length;
    return d;
}

} // namespace

TEST_F (RealtimeRendering, HostStartAndStopMoveTheLanesWhileSynced)
{
    RenderRig rig (44100.0, 512);
    auto& p = rig.processor;
    placeSoundingLoop (p.lanes[0], 44100.0, 120.0, 4.0, 0.5f);
    placeSoundingLoop (p.lanes[1], 44100.0, 120.0, 4.0, 0.5f);
    p.lanes[0].phaseOffsetBeats = 1.0;
    p.lanes[1].muted = true;

    rig.head.jumpTo (13.5);
    rig.head.playing = true;
    rig.run();
    EXPECT_TRUE (p.lanes[0].isPlaying.load());
    EXPECT_DOUBLE_EQ (p.lanes[0].anchorPpq.load(), 13.5);
    EXPECT_DOUBLE_EQ (p.lanes[0].regionPhase.load(), 22050.0 + 512.0); // the offset, then one block
    EXPECT_FALSE (p.lanes[1].isPlaying.load());
    EXPECT_GT (p.lanes[0].meterLeft.load(), 0.4f);

    rig.head.playing = false;
    rig.run();
    for (const auto& lane : p.lanes)
    {
        EXPECT_FALSE (lane.isPlaying.load());
        EXPECT_EQ (lane.regionPhase.load(), 0.0);
        EXPECT_EQ (lane.readPosition.load(), 0.0);
    }
    EXPECT_EQ (p.lastBlockPpq.load(), -1.0);

    // Without sync the host's transport leaves the lanes alone.
    p.setSyncEnabled (false);
    p.setLanePlaying (0, true, -1.0);
    rig.head.playing = true;
    rig.run (2);
    rig.head.playing = false;
    rig.run();
    EXPECT_TRUE (p.lanes[0].isPlaying.load());
    EXPECT_GT (rig.buffer.getMagnitude (0, 0, 512), 0.3f);
}

TEST_F (RealtimeRendering, QueuedLaneSoundsFromTheBarLineSample)
{
    RenderRig rig (44100.0, 512);
    auto& p = rig.processor;
    placeSoundingLoop (p.lanes[0], 44100.0, 120.0, 4.0, 0.5f);

    // The host is already playing at 2.3 when the lane is started: it waits for bar 2.
    rig.head.jumpTo (2.3);
    rig.head.playing = true;
    p.hostIsPlaying = true;
    p.hostPpq = 2.3;
    p.setLanePlaying (0, true, -1.0);
    ASSERT_TRUE (p.lanes[0].isQueued.load());

    int blockOfBoundary = -1;
    double ppqAtThatBlock = 0.0;
    for (int b = 0; b < 200 && blockOfBoundary < 0; ++b)
    {
        const double ppq = 2.3 + b * 512 / 22050.0;
        if (ppq + 512 / 22050.0 > 4.0)
        {
            blockOfBoundary = b;
            ppqAtThatBlock = ppq;
        }
    }
    const auto laneBus = rig.capture (blockOfBoundary + 2, 2, 2);
    const int expected = blockOfBoundary * 512 + (int) std::lround (22050.0 * (4.0 - ppqAtThatBlock));
    EXPECT_EQ (firstSound (laneBus, 0), expected);
    EXPECT_DOUBLE_EQ (p.lanes[0].anchorPpq.load(), 4.0);
    EXPECT_FALSE (p.lanes[0].isQueued.load());
}

TEST_F (RealtimeRendering, LanesStaySampleExactWithTheHostForTenMinutes)
{
    // 48 kHz, 64-sample blocks, a 4-beat ramp at the host's tempo (the direct path): after
    // ten minutes of host time the lane still plays the sample the host position names.
    constexpr double rate = 48000.0;
    RenderRig rig (rate, 64);
    auto& p = rig.processor;
    auto& lane = p.lanes[0];
    placeSoundingLoop (lane, rate, 120.0, 4.0, 0.0f);
    const int length = lane.audio.getNumSamples();
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < length; ++i)
            lane.audio.setSample (ch, i, 0.5f * (float) i / (float) length);

    rig.head.playing = true;
    const int blocks = (int) (600.0 * rate / 64.0);
    double worst = 0.0;
    for (int b = 0; b < blocks; ++b)
    {
        rig.run();
        if (b % 997 == 0 || b == blocks - 1)
            worst = std::max (worst, std::abs (wrappedDifference (lane.regionPhase.load(),
                                                                  hostPhase (rig.head.ppq(), 4.0, length), length)));
    }
    EXPECT_LT (worst, 1.0e-3);
    EXPECT_TRUE (lane.isPlaying.load());

    // The audio of the next block is the loop from the host's position on (lane gain 0.85),
    // as the lane reads it (near the wrap the ramp's seam is crossfaded).
    const auto index = (int) std::lround (hostPhase (rig.head.ppq(), 4.0, length));
    ASSERT_LT (index + 64, length - 100);
    const auto bus = rig.capture (1, 2, 1);
    for (int i = 0; i < 64; i += 9)
    {
        float l = 0.0f, r = 0.0f;
        lane.readLoopFrame (0, length, index + i, true, false, l, r);
        EXPECT_NEAR (bus.getSample (0, i), 0.85f * l, 1.0e-5f) << i;
    }
}

namespace
{
// A change to the playing loop, made between two blocks once the host reaches `atPpq`.
struct Change
{
    double atPpq;
    std::function<void (RenderRig&)> apply;
};

struct DelayScenario
{
    const char* name;
    double loopBpm;
    float pitch; // of the lane or the voice before the changes
    bool audition;
    std::vector<Change> changes;
};

struct ClickReport
{
    int measured = 0;          // clicks timed away from the changes
    int measuredAfterLast = 0; // of those, after the last change
    double worstMs = 0.0;
    juce::String worstAt;
};

// An 8-beat click loop at 48 kHz in 256-sample blocks, on lane 0 (timed on its bus) or on
// the audition voice (timed on the main bus), started with the host at beat 0. Where each
// click should be heard follows from the host alone: the loop's beat position advances by the
// host's beats times the lane's speed (tempo sync keeps loop beats on host beats), and every
// whole loop beat is a click.
ClickReport timeClicks (const DelayScenario& scenario)
{
    constexpr double rate = 48000.0;
    constexpr int block = 256;
    RenderRig rig (rate, block);
    auto& p = rig.processor;
    auto& lane = scenario.audition ? p.auditionLane : p.lanes[0];
    deze::test::placeClickLoop (lane, rate, scenario.loopBpm, 8.0);
    if (scenario.audition)
    {
        lane.pitchSemitones = scenario.pitch;
        p.auditionQueued = true; // fires at the host start, beat 0
        p.auditionQueuedAtPpq = 0.0;
    }
    else
    {
        p.setLanePitch (0, scenario.pitch);
    }

    const double endPpq = scenario.changes.back().atPpq + 5.0;
    const int channel = scenario.audition ? 0 : 2;
    juce::AudioBuffer<float> heard (1, (int) (30.0 * rate));
    std::vector<double> expected;
    std::vector<int> changeSamples;
    double loopBeat = 0.0;
    size_t next = 0;
    int samples = 0;
    rig.head.playing = true;
    while (rig.head.ppq() < endPpq && samples + block <= heard.getNumSamples())
    {
        if (next < scenario.changes.size() && rig.head.ppq() >= scenario.changes[next].atPpq)
        {
            scenario.changes[next++].apply (rig);
            changeSamples.push_back (samples);
        }
        const double speed = scenario.audition ? 1.0 : lane.speedMultiplier.load();
        const double beatsPerSample = rig.head.bpm() / 60.0 / rate * speed;
        for (double k = std::ceil (loopBeat); k < loopBeat + beatsPerSample * block; k += 1.0)
            expected.push_back (samples + (k - loopBeat) / beatsPerSample + deze::test::clickCentre (rate));
        loopBeat += beatsPerSample * block;

        p.processBlock (rig.buffer, rig.midi);
        heard.copyFrom (0, samples, rig.buffer, channel, 0, block);
        rig.head.advance (block);
        samples += block;
    }
    heard.setSize (1, samples, true);

    ClickReport report;
    for (size_t k = 1; k + 1 < expected.size(); ++k)
    {
        const double halfWindow = 0.45 * std::min (expected[k] - expected[k - 1], expected[k + 1] - expected[k]);
        const bool nearChange = std::any_of (changeSamples.begin(), changeSamples.end(),
                                             [&] (int c) { return std::abs (c - expected[k]) < halfWindow; });
        if (nearChange)
            continue;
        const double at = deze::test::clickTime (heard, 0, expected[k], halfWindow);
        if (std::isnan (at))
            continue;
        const double errorMs = (at - expected[k]) / rate * 1000.0;
        ++report.measured;
        if (expected[k] > changeSamples.back())
            ++report.measuredAfterLast;
        if (std::abs (errorMs) > std::abs (report.worstMs))
        {
            report.worstMs = errorMs;
            report.worstAt = "click " + juce::String ((int) k) + " at " + juce::String (expected[k] / rate, 3) + " s";
        }
    }
    return report;
}

Change lanePitch (double atPpq, float semitones)
{
    return {atPpq, [semitones] (RenderRig& rig) { rig.processor.setLanePitch (0, semitones); }};
}

Change laneSpeed (double atPpq, float speed)
{
    return {atPpq, [speed] (RenderRig& rig) { rig.processor.setLaneRegion (0, 0.0, 0.0, 0.0, speed, false); }};
}

Change hostTempo (double atPpq, double bpm)
{
    return {atPpq, [bpm] (RenderRig& rig) { rig.head.setBpm (bpm); }};
}
} // namespace

TEST_F (RealtimeRendering, ClicksStayOnTheHostBeatWhenTheStretcherDelayChanges)
{
    // Changes land half-way between clicks. Pitch, speed and tempo move a lane between the
    // direct path and the stretcher, or change the stretcher's delay; each click must still be
    // heard on its host beat, from the first one after the change.
    const std::vector<DelayScenario> scenarios{
        {"lane pitch 0 -> +2 (into the stretcher)", 120.0, 0.0f, false, {lanePitch (4.5, 2.0f)}},
        {"lane pitch +2 -> 0 (out of the stretcher)", 120.0, 2.0f, false, {lanePitch (4.5, 0.0f)}},
        {"global pitch 0 -> +2",
         120.0,
         0.0f,
         false,
         {{4.5, [] (RenderRig& rig) { rig.processor.setGlobalPitch (2.0f, false); }}}},
        {"host tempo 120 -> 121", 120.0, 0.0f, false, {hostTempo (4.5, 121.0)}},
        {"stretched lane, host tempo 120 -> 120.5 (steered, not primed)", 110.0, 2.0f, false, {hostTempo (4.5, 120.5)}},
        {"speed 1 -> 2", 120.0, 0.0f, false, {laneSpeed (4.5, 2.0f)}},
        {"stretched lane speed 1 -> 2 -> 1", 120.0, 2.0f, false, {laneSpeed (4.5, 2.0f), laneSpeed (6.5, 1.0f)}},
        {"100 BPM loop, host 120 -> 133 -> 90", 100.0, 0.0f, false, {hostTempo (4.5, 133.0), hostTempo (8.5, 90.0)}},
        {"stretched lane, the host prepares again mid-play",
         120.0,
         2.0f,
         false,
         {{4.5, [] (RenderRig& rig) { rig.processor.prepareToPlay (48000.0, 256); }}}},
        {"audition pitch 0 -> +2",
         120.0,
         0.0f,
         true,
         {{4.5, [] (RenderRig& rig) { rig.processor.auditionLane.pitchSemitones = 2.0f; }}}},
        {"audition pitch +2 -> 0",
         120.0,
         2.0f,
         true,
         {{4.5, [] (RenderRig& rig) { rig.processor.auditionLane.pitchSemitones = 0.0f; }}}},
    };
    for (const auto& scenario : scenarios)
    {
        const auto report = timeClicks (scenario);
        EXPECT_GE (report.measured, 8) << scenario.name;
        EXPECT_GE (report.measuredAfterLast, 4) << scenario.name;
        EXPECT_LT (std::abs (report.worstMs), 1.0) << scenario.name << ": " << report.worstAt;
    }
}

namespace
{
// Four lanes of 8-beat click loops at 48 kHz in 256-sample blocks, each on its own bus,
// started with the host at beat 0. `perBlock` may change the host or the lanes before each
// block from host beat 4 on; the clicks of all four buses are timed against the host's beats
// after beat 4, and the stretcher primes of those blocks are counted.
struct LanesReport
{
    int measured = 0;
    double worstMs = 0.0;
    juce::String worstAt;
    juce::uint32 primes = 0;       // primes of all lanes in the blocks from beat 4 on
    juce::uint32 mostInABlock = 0; // the most lanes primed in one block
};

LanesReport timeFourLanes (const std::array<double, 4>& loopBpm, const std::array<float, 4>& pitch, double endPpq,
                           const std::function<void (RenderRig&)>& perBlock)
{
    constexpr double rate = 48000.0;
    constexpr int block = 256;
    RenderRig rig (rate, block);
    auto& p = rig.processor;
    for (int i = 0; i < 4; ++i)
    {
        deze::test::placeClickLoop (p.lanes[(size_t) i], rate, loopBpm[(size_t) i], 8.0, 0.25f);
        p.setLanePitch (i, pitch[(size_t) i]);
    }
    auto primesOfAllLanes = [&p]
    {
        juce::uint32 total = 0;
        for (const auto& lane : p.lanes)
            total += lane.stretcherPrimes.load();
        return total;
    };

    const int capacity = (int) (40.0 * rate);
    juce::AudioBuffer<float> heard (4, capacity);
    std::vector<double> expected;
    double loopBeat = 0.0;
    int samples = 0;
    LanesReport report;
    rig.head.playing = true;
    while (rig.head.ppq() < endPpq && samples + block <= capacity)
    {
        const bool changing = rig.head.ppq() >= 4.0;
        if (changing)
            perBlock (rig);
        const double beatsPerSample = rig.head.bpm() / 60.0 / rate;
        for (double k = std::ceil (loopBeat); k < loopBeat + beatsPerSample * block; k += 1.0)
            expected.push_back (samples + (k - loopBeat) / beatsPerSample + deze::test::clickCentre (rate));
        loopBeat += beatsPerSample * block;

        const auto primesBefore = primesOfAllLanes();
        p.processBlock (rig.buffer, rig.midi);
        const auto primed = primesOfAllLanes() - primesBefore;
        if (changing)
        {
            report.primes += primed;
            report.mostInABlock = std::max (report.mostInABlock, primed);
        }
        for (int lane = 0; lane < 4; ++lane)
            heard.copyFrom (lane, samples, rig.buffer, 2 + 2 * lane, 0, block);
        rig.head.advance (block);
        samples += block;
    }
    heard.setSize (4, samples, true);

    for (size_t k = 5; k + 1 < expected.size(); ++k)
    {
        const double halfWindow = 0.45 * std::min (expected[k] - expected[k - 1], expected[k + 1] - expected[k]);
        for (int lane = 0; lane < 4; ++lane)
        {
            const double at = deze::test::clickTime (heard, lane, expected[k], halfWindow);
            if (std::isnan (at))
                continue;
            const double errorMs = (at - expected[k]) / rate * 1000.0;
            ++report.measured;
            if (std::abs (errorMs) > std::abs (report.worstMs))
            {
                report.worstMs = errorMs;
                report.worstAt = "lane " + juce::String (lane + 1) + ", click " + juce::String ((int) k) + " at " +
                                 juce::String (expected[k] / rate, 3) + " s";
            }
        }
    }
    return report;
}
} // namespace

TEST_F (RealtimeRendering, FourStretchedLanesFollowAHostTempoRampWithoutRepriming)
{
    // 120 -> 140 BPM over 8 bars from beat 4, then 4 beats at 140: every stretched lane's
    // delay drifts a little in every block. The lanes stay on the host's beats by steering
    // their stretchers, not by priming them again and again. (The loop tempos keep every
    // lane stretched and within half an octave of the host over the whole ramp.)
    const auto report = timeFourLanes ({100.0, 110.0, 125.0, 105.0}, {2.0f, -3.0f, -2.0f, 5.0f}, 40.0,
                                       [] (RenderRig& rig)
                                       {
                                           const double ramp = std::clamp ((rig.head.ppq() - 4.0) / 32.0, 0.0, 1.0);
                                           rig.head.setBpm (120.0 + 20.0 * ramp);
                                       });
    EXPECT_GE (report.measured, 4 * 30);
    EXPECT_LT (std::abs (report.worstMs), 1.0) << report.worstAt;
    EXPECT_LE (report.primes, 0u);
}

TEST_F (RealtimeRendering, AStepForEveryLaneInOneBlockPrimesOneLanePerBlock)
{
    // Global pitch 0 -> +2 at beat 4.5 moves four direct lanes into their stretchers at once:
    // they prime in turn, one per block, and each is heard on the host's beats from the first
    // click after the change.
    bool changed = false;
    const auto report = timeFourLanes ({120.0, 120.0, 120.0, 120.0}, {0.0f, 0.0f, 0.0f, 0.0f}, 10.0,
                                       [&changed] (RenderRig& rig)
                                       {
                                           if (!changed && rig.head.ppq() >= 4.5)
                                           {
                                               rig.processor.setGlobalPitch (2.0f, false);
                                               changed = true;
                                           }
                                       });
    EXPECT_GE (report.measured, 4 * 4);
    EXPECT_LT (std::abs (report.worstMs), 1.0) << report.worstAt;
    EXPECT_EQ (report.primes, 4u);
    EXPECT_EQ (report.mostInABlock, 1u);
}

TEST_F (RealtimeRendering, MovingIntoOrOutOfTheStretcherLeavesNoGap)
{
    // A steady tone: after a move between the paths (or a re-prime for another stretcher
    // delay) the lane bus never falls below half its level for longer than the 5 ms crossfade.
    constexpr double rate = 48000.0;
    struct Move
    {
        const char* name;
        float pitch;
        std::function<void (DazoVozovaAudioProcessor&, deze::test::TestPlayHead&)> apply;
    };
    const Move moves[] = {
        {"into by pitch", 0.0f, [] (auto& p, auto&) { p.setLanePitch (0, 2.0f); }},
        {"out of by pitch", 2.0f, [] (auto& p, auto&) { p.setLanePitch (0, 0.0f); }},
        {"into by tempo", 0.0f, [] (auto&, auto& head) { head.setBpm (121.0); }},
        {"within by speed", 2.0f, [] (auto& p, auto&) { p.setLaneRegion (0, 0.0, 0.0, 0.0, 2.0f, false); }},
    };
    for (const auto& move : moves)
    {
        RenderRig rig (rate, 256);
        auto& p = rig.processor;
        placeSoundingLoop (p.lanes[0], rate, 120.0, 8.0, 0.5f, 440.0);
        p.setLanePitch (0, move.pitch);
        rig.head.playing = true;
        rig.run (200);
        move.apply (p, rig.head);
        const auto bus = rig.capture (60, 2, 1);

        const float steady = 0.85f * 0.5f / std::sqrt (2.0f);
        int longestQuiet = 0, quiet = 0;
        for (int i = 0; i + 48 <= bus.getNumSamples(); i += 48)
        {
            quiet = bus.getRMSLevel (0, i, 48) < 0.5f * steady ? quiet + 48 : 0;
            longestQuiet = std::max (longestQuiet, quiet);
        }
        EXPECT_LE (longestQuiet, 240) << move.name;
    }
}

TEST_F (RealtimeRendering, HostJumpsMoveTheAnchorAndReseekOnlyWhenFarOff)
{
    RenderRig rig (44100.0, 512);
    auto& p = rig.processor;
    auto& direct = p.lanes[0];
    auto& stretched = p.lanes[1];
    placeSoundingLoop (direct, 44100.0, 120.0, 4.0, 0.3f, 220.0);
    placeSoundingLoop (stretched, 44100.0, 110.0, 4.0, 0.3f, 220.0);
    const double directLength = direct.audio.getNumSamples();
    const double stretchedLength = stretched.audio.getNumSamples();

    rig.head.playing = true;
    rig.run (800); // past beat 16, so the host loop below stays at positive positions
    const double stretchedLead = wrappedDifference (stretched.regionPhase.load(),
                                                    hostPhase (rig.head.ppq(), 4.0, stretchedLength), stretchedLength);

    // A 16-beat host loop wraps back: anchors move by 16 beats, nothing re-seeks (the
    // stretched lane is compared by what is heard, not by its source position).
    const double before = direct.regionPhase.load();
    rig.head.jumpTo (rig.head.ppq() - 16.0);
    rig.run();
    EXPECT_DOUBLE_EQ (direct.anchorPpq.load(), -16.0);
    EXPECT_DOUBLE_EQ (stretched.anchorPpq.load(), -16.0);
    ASSERT_GT (rig.head.ppq(), 0.0);
    EXPECT_NEAR (direct.regionPhase.load(), std::fmod (before + 512.0, directLength), 1e-6);
    EXPECT_NEAR (wrappedDifference (stretched.regionPhase.load(),
                                    hostPhase (rig.head.ppq() + 16.0, 4.0, stretchedLength), stretchedLength),
                 stretchedLead, 0.01);

    // 2.5 beats forward: the anchor moves by 3 beats and the lanes re-seek half a beat away.
    const double ppq = rig.head.ppq() + 2.5;
    rig.head.jumpTo (ppq);
    rig.run();
    EXPECT_DOUBLE_EQ (direct.anchorPpq.load(), -13.0);
    const double expected = hostPhase (ppq + 13.0, 4.0, directLength);
    EXPECT_NEAR (direct.regionPhase.load(), expected + 512.0, 1e-6);
}

TEST_F (RealtimeRendering, SkippedBlockIsMadeUpInTheNextOne)
{
    RenderRig rig (44100.0, 512);
    auto& p = rig.processor;
    auto& lane = p.lanes[0];
    placeSoundingLoop (lane, 44100.0, 120.0, 4.0, 0.5f);
    const double length = lane.audio.getNumSamples();
    rig.head.playing = true;
    rig.run (10);

    {
        // A loader holds the engine lock for one block: that block is silent.
        const juce::SpinLock::ScopedLockType held (p.engineSpinLock);
        rig.run();
        EXPECT_EQ (rig.buffer.getMagnitude (0, 512), 0.0f);
    }
    EXPECT_EQ (p.lockedOutBlocks.load(), 1);

    rig.run();
    EXPECT_NEAR (lane.regionPhase.load(), hostPhase (rig.head.ppq(), 4.0, length), 1e-6);
    EXPECT_GT (rig.buffer.getMagnitude (0, 0, 512), 0.3f);
}

TEST_F (RealtimeRendering, HostStartInASkippedBlockIsAnchoredWhereTheHostStarted)
{
    RenderRig rig (44100.0, 512);
    auto& p = rig.processor;
    auto& lane = p.lanes[0];
    placeSoundingLoop (lane, 44100.0, 120.0, 4.0, 0.5f);
    lane.phaseOffsetBeats = 1.0;

    rig.head.jumpTo (13.5);
    rig.head.playing = true;
    {
        const juce::SpinLock::ScopedLockType held (p.engineSpinLock);
        rig.run (2);
    }
    EXPECT_TRUE (lane.isPlaying.load()); // the start itself is not lost
    rig.run();
    EXPECT_DOUBLE_EQ (lane.anchorPpq.load(), 13.5);
    EXPECT_DOUBLE_EQ (lane.regionPhase.load(), 22050.0 + 3 * 512.0); // offset, two skipped blocks, this one
    EXPECT_GT (rig.buffer.getMagnitude (0, 0, 512), 0.3f);
}

TEST_F (RealtimeRendering, BusesMetersAndLoudness)
{
    RenderRig rig (44100.0, 512);
    auto& p = rig.processor;
    placeSoundingLoop (p.lanes[0], 44100.0, 120.0, 4.0, 0.3f); // own bus only
    placeSoundingLoop (p.lanes[1], 44100.0, 120.0, 4.0, 0.2f); // mix and its bus
    placeSoundingLoop (p.lanes[2], 44100.0, 120.0, 4.0, 0.1f); // mix and its bus
    p.lanes[0].outputBusMode = 1;
    p.setLaneMix (0, 1.0f, false, false, false);
    p.setLaneMix (1, 1.0f, false, false, false);
    p.setLaneMix (2, 1.0f, false, false, false);
    rig.head.playing = true;
    rig.run (300); // the loudness estimate settles over a few seconds

    const auto& out = rig.buffer;
    EXPECT_NEAR (out.getSample (2, 100), 0.3f, 1e-5f); // lane 1 out
    EXPECT_NEAR (out.getSample (4, 100), 0.2f, 1e-5f); // lane 2 out
    EXPECT_NEAR (out.getSample (6, 100), 0.1f, 1e-5f); // lane 3 out
    EXPECT_EQ (out.getMagnitude (8, 0, 512), 0.0f);    // lane 4 out: empty lane
    EXPECT_NEAR (out.getSample (0, 100), 0.3f, 2e-3f); // main: lanes 2 and 3 through the master
    EXPECT_NEAR (p.masterMeterLeft.load(), 0.3f, 5e-3f);
    EXPECT_NEAR (p.loudnessEstimateLufs.load(), 10.0f * std::log10 (2.0f * 0.09f) - 0.691f, 0.3f);

    // Soloing lane 3: the others fade out over the gain smoother, keep their positions
    // moving, and leave the mix.
    const double positionBefore = p.lanes[1].regionPhase.load();
    p.setLaneMix (2, 1.0f, false, true, false);
    rig.run (20);
    EXPECT_NEAR (out.getSample (0, 100), 0.1f, 2e-3f);
    EXPECT_EQ (out.getMagnitude (4, 0, 512), 0.0f);
    EXPECT_NEAR (p.lanes[1].regionPhase.load(), std::fmod (positionBefore + 20 * 512.0, 88200.0), 1e-6);

    // Every playing lane on its own bus: the master chain rests and its meters decay.
    p.setLaneMix (2, 1.0f, false, false, false);
    for (int i = 0; i < 3; ++i)
        p.lanes[(size_t) i].outputBusMode = 1;
    rig.run (4);
    const float meter = p.masterMeterLeft.load();
    const float loudness = p.loudnessEstimateLufs.load();
    rig.run();
    EXPECT_EQ (rig.buffer.getMagnitude (0, 0, 512), 0.0f);
    EXPECT_NEAR (p.masterMeterLeft.load(), meter * 0.65f, 1e-6f);
    EXPECT_LT (p.loudnessEstimateLufs.load(), loudness);
    EXPECT_NEAR (out.getSample (2, 100), 0.3f, 1e-3f); // lane 1 back from its fade
}

TEST_F (RealtimeRendering, OutputSoftClipAndNonFiniteSamples)
{
    RenderRig rig (44100.0, 512);
    auto& p = rig.processor;
    placeSoundingLoop (p.lanes[0], 44100.0, 120.0, 4.0, 2.0f);
    p.lanes[0].audio.setSample (0, 700, std::numeric_limits<float>::quiet_NaN());
    p.setLaneMix (0, 1.0f, false, false, false);
    p.setSyncEnabled (false);
    p.setLanePlaying (0, true, 0.0);
    rig.run();
    // Lane bus: 2.0 leaves as 0.85 + 0.11605 * 1.15 / 1.26605.
    EXPECT_NEAR (rig.buffer.getSample (2, 10), 0.955413f, 1e-5f);
    rig.run();
    EXPECT_EQ (rig.buffer.getSample (2, 700 - 512), 0.0f);
    for (int ch = 0; ch < 10; ++ch)
        for (int i = 0; i < 512; ++i)
            ASSERT_TRUE (std::isfinite (rig.buffer.getSample (ch, i)));
    EXPECT_LT (rig.buffer.getMagnitude (0, 0, 512), 0.96605f);
}

TEST_F (RealtimeRendering, ProcessBlockNeverAllocatesWithEveryStageBusy)
{
    for (int blockSize : {64, 512})
    {
        RenderRig rig (48000.0, blockSize);
        auto& p = rig.processor;
        for (size_t i = 0; i < 4; ++i)
        {
            placeSoundingLoop (p.lanes[i], 48000.0, 100.0 + 5.0 * (double) i, 4.0, 0.2f, 200.0 + 50.0 * (double) i);
            p.applyLaneDsp ((int) i, 120.0f, 6000.0f, 3.0f, -3.0f, 0.5f, 0.4f, 0.3f, 0.9f, 2.0f, true);
        }
        p.lanes[3].outputBusMode = 1;
        p.applyMasterValues (0.6f, 0.3f, 1.4f, 0.9f, 0.4f, 3);
        placeSoundingLoop (p.auditionLane, 48000.0, 95.0, 4.0, 0.2f, 440.0);
        p.auditionLane.pitchSemitones = -3.0f;
        p.auditionLane.isPlaying = true;
        rig.head.playing = true;
        rig.run (4); // host start, stretcher priming

        // Only the audio thread's calls are counted; the controls in between run on the
        // message thread and may allocate.
        std::int64_t allocations = 0;
        auto render = [&] (int blocks)
        {
            deze::test::AllocationCounter counter;
            rig.run (blocks);
            allocations += counter.allocations();
        };
        render (200);
        rig.head.jumpTo (rig.head.ppq() + 2.5); // re-seek and re-prime
        render (10);
        {
            const juce::SpinLock::ScopedLockType held (p.engineSpinLock);
            render (1);
        }
        render (10);
        p.setGlobalPitch (2.0f, false); // every lane re-primed with a crossfade
        render (10);
        rig.head.setBpm (127.0); // another stretcher delay
        render (10);
        p.setLaneRegion (1, 0.0, 0.0, 0.0, 2.0f, false);
        render (10);
        p.setGlobalPitch (0.0f, false);
        p.setLaneRegion (1, 0.0, 0.0, 0.0, 1.0f, false);
        render (10);
        p.setLaneMix (0, 0.9f, true, false, false); // fade-out path
        render (40);
        p.setLaneMix (0, 0.9f, false, false, false); // muted lane primed again where it is heard
        render (10);
        p.lanes[2].audioSampleRate = 44100.0; // decoded for another rate: silent, position running
        render (10);
        p.lanes[2].audioSampleRate = 48000.0;
        rig.head.playing = false; // stop, then the idle path
        render (10);
        EXPECT_EQ (allocations, 0) << blockSize;
        EXPECT_EQ (p.lockedOutBlocks.load(), 1);
    }
}
