/*
 * Drives a LayerScatterEngine one sample at a time and checks when its events start, what each
 * voice was given and what is heard. A test fills a ScatterSettings, calls reset with a number
 * that fixes the random stream, then passes both to run, which moves the beat on and gathers the
 * summed output and the event starts. The engine belongs to the test, so voices, period counter
 * and random stream carry on from one run to the next until reset. Timing tests measure peaks or
 * onsets in the output, while the others read the recorded events or the engine's public fields.
 */
#include <gtest/gtest.h>

#include "ambience/engine/LayerScatterEngine.h"
#include "tests/ambience/engine/LayerEngineTestSignals.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <vector>

using namespace deze::ambience;
using namespace deze::ambience::test;

namespace
{
// One set of arguments for the engine, so a test states just what it changes. The defaults give
// free timing over the whole sound at 120 BPM, where one beat lasts 0.5 s.
struct ScatterSettings
{
    double sourceRate = 48000.0;
    double hostRate = 48000.0;
    // An index in the source sound, at the source rate: 1.5 s at 48 kHz is 72000. The tests set it
    // by hand, and it need not match the audio.
    int loudestSample = 0;
    // 0 is free timing between minSec and maxSec, 1 syncs to 16-beat periods and 2 to 32-beat
    // periods.
    int barSyncMode = 0;
    double minSec = 0.65;
    double maxSec = 2.8;
    double pitchRange = 2.0;
    double panWidth = 0.65;
    double trimStart = 0.0;
    double trimEnd = 1.0;
    double pitch = 0.0;
    bool reverse = false;
    double bpm = 120.0;
};

// What a voice held right after its first sample. run and the golden table fill this by position,
// so reordering the fields means reordering both.
struct EventStart
{
    int sample;
    double segmentStart;
    double segmentEnd;
    // The source position of the event's first sample, which can lie after segmentStart when an
    // event is entered partway.
    double start;
    double step;
    float panLeft;
    float gain;
};

struct Run
{
    std::vector<float> mono; // left + right
    std::vector<EventStart> events;
};

// Runs `count` samples with the beat advancing from startBeat at the tempo (standing still
// when `stopped`), collecting the output and every event start.
Run run (LayerScatterEngine& engine, const juce::AudioBuffer<float>& buffer, const ScatterSettings& s, int count,
         double startBeat = 0.0, bool stopped = false)
{
    Run result;
    result.mono.reserve ((size_t) count);
    // At 120 BPM and 48 kHz this is 1/24000 of a beat per sample. Each beat is computed from the
    // sample index instead of a running sum, so rounding errors do not build up over long runs.
    const double beatsPerSample = stopped ? 0.0 : s.bpm / 60.0 / s.hostRate;
    for (int i = 0; i < count; ++i)
    {
        float l = 0.0f, r = 0.0f;
        engine.process (buffer, s.sourceRate, s.hostRate, s.loudestSample, s.barSyncMode, s.minSec, s.maxSec,
                        s.pitchRange, s.panWidth, s.trimStart, s.trimEnd, s.pitch, s.reverse,
                        startBeat + i * beatsPerSample, s.bpm, l, r);
        result.mono.push_back (l + r);
        // An age of exactly 1 marks a voice that has played one sample, so a voice is recorded
        // once, at the sample where it started. The position has already moved by one step, which
        // is why the step is taken off again.
        for (const auto& v : engine.voices)
            if (v.active && v.age == 1.0)
                result.events.push_back (
                    {i, v.segmentStart, v.segmentEnd, v.position - v.step, v.step, v.panLeft, v.gain});
    }
    return result;
}

void manualTrigger (LayerScatterEngine& engine, const juce::AudioBuffer<float>& buffer, const ScatterSettings& s)
{
    // Starts an event directly, outside the engine's own timing, so the interval, sync and tempo
    // settings play no part. The new voice is first heard in the next run.
    engine.triggerScatter (buffer, s.sourceRate, s.hostRate, s.trimStart, s.trimEnd, s.pitch, s.pitchRange, s.panWidth,
                           s.reverse, 0.0, false, false);
}

// A quiet 300 Hz tone with a loud 4 ms burst centred at `loudestSec`.
juce::AudioBuffer<float> makeToneWithBurst (double seconds, double loudestSec, double rate = 48000.0)
{
    auto buffer = makeSine ((int) (seconds * rate), 300.0, rate, 2, 0.05f);
    const int centre = (int) std::lround (loudestSec * rate);
    // 96 samples at 48 kHz, so the burst covers 193. It must fit inside the buffer on both sides
    // of the centre, as the writes below are not range-checked here.
    const int half = (int) (0.002 * rate);
    for (int c = 0; c < 2; ++c)
        for (int i = -half; i <= half; ++i)
        {
            // A raised cosine: 1 at the centre, 0 at both ends, so the burst has no hard edges.
            // The sine is zero at the centre itself, so the loudest samples lie about 6 samples
            // (0.125 ms) to either side at 48 kHz, well inside the 2 ms the tests allow.
            const double w = 0.5 + 0.5 * std::cos (twoPi * 0.5 * i / half);
            // Replaces the tone instead of adding to it, so the burst's level does not depend on
            // the tone's phase.
            buffer.setSample (c, centre + i, (float) (w * std::sin (twoPi * 2000.0 * i / rate)));
        }
    return buffer;
}

// Times (samples) of the loudest sample of each group of samples above `threshold`.
std::vector<int> findPeaks (const std::vector<float>& signal, float threshold)
{
    std::vector<int> peaks;
    // Starts huge so that the first loud sample opens a group; otherwise peaks.back() would be
    // called on an empty vector.
    int gap = 1 << 30;
    for (size_t i = 0; i < signal.size(); ++i)
    {
        const float a = std::abs (signal[i]);
        if (a > threshold)
        {
            // A new group needs more than 4800 quiet samples (0.1 s at 48 kHz) since the last loud
            // one. The zero crossings inside a burst are far shorter, so they do not split it.
            if (gap > 4800)
                peaks.push_back ((int) i);
            else if (a > std::abs (signal[(size_t) peaks.back()]))
                peaks.back() = (int) i;
            gap = 0;
        }
        else
        {
            ++gap;
        }
    }
    return peaks;
}
} // namespace

TEST (ScatterEngine, FreeTimingDrawsIntervalsBetweenItsLimits)
{
    // At an 8 kHz host: interval limits taken in either order and held within 0.15..8 s.
    const auto noise = makeNoise (32000);
    struct Case
    {
        // The limits as given, then the range the intervals must really keep to.
        double minSec, maxSec, lowest, highest;
        int seconds;
    };
    // The first row gives its limits in swapped order, the second lies wholly below 0.15 s and the
    // third wholly above 8 s. In the last two both limits meet in one value, so the interval is
    // constant.
    const Case cases[] = {{4.0, 1.0, 1.0, 4.0, 90}, {0.05, 0.1, 0.15, 0.15, 5}, {20.0, 30.0, 8.0, 8.0, 40}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "min " << c.minSec << " s, max " << c.maxSec << " s");
        ScatterSettings s;
        // 32000 samples at 16 kHz make a 2 s sound, played at two source samples per host sample
        // before any transposition.
        s.sourceRate = 16000.0;
        s.hostRate = 8000.0;
        s.minSec = c.minSec;
        s.maxSec = c.maxSec;
        LayerScatterEngine engine;
        engine.reset (1);
        const auto r = run (engine, noise, s, c.seconds * 8000);
        ASSERT_GE (r.events.size(), 4u);
        // The first event waits 1024 samples whatever the interval limits; the golden table shows
        // the same count at 48 kHz.
        EXPECT_EQ (r.events.front().sample, 1024);
        double shortest = 1e9, longest = 0.0;
        for (size_t i = 1; i < r.events.size(); ++i)
        {
            const double seconds = (r.events[i].sample - r.events[i - 1].sample) / 8000.0;
            shortest = std::min (shortest, seconds);
            longest = std::max (longest, seconds);
        }
        EXPECT_GE (shortest, c.lowest - 1e-9);
        // Events start on whole samples, so a gap may exceed the drawn interval by up to one
        // sample.
        EXPECT_LE (longest, c.highest + 1.0 / 8000.0);
        if (c.highest > c.lowest) // the draws reach across the range
        {
            // For limits of 1 and 4 s the shortest gap must be below 1.6 s and the longest above
            // 3.4 s. The seed is fixed, so the result does not vary between runs.
            EXPECT_LT (shortest, c.lowest + 0.2 * (c.highest - c.lowest));
            EXPECT_GT (longest, c.highest - 0.2 * (c.highest - c.lowest));
        }
    }
}

TEST (ScatterEngine, BarSyncLandsTheLoudestMomentOnEveryPeriodBoundary)
{
    // 120 BPM, 16-beat periods (8 s). The burst is the sound's loudest moment; the output's
    // peaks must fall on the boundaries, measured on what is heard.
    struct Case
    {
        const char* name;
        double loudestSec, pitch, startBeat;
        bool reverse;
        int mode;
        std::vector<double> boundariesSec; // output times of the boundaries
    };
    // One beat is 0.5 s, so starting at beat 13.5 leaves 1.25 s to the boundary at beat 16, and
    // the event enters 0.25 s into the sound. An octave up, the last 0.5 s before a boundary
    // covers 1 s of source, so playback enters at 0.5 s. Reversed, a burst at 2.5 s of a 4 s sound
    // is again 1.5 s from where playback begins.
    const Case cases[] = {
        {"1.5 s lead from the start of the transport", 1.5, 0.0, 0.0, false, 1, {8.0, 16.0, 24.0}},
        {"started 1.25 s before a boundary: the event starts inside the sound", 1.5, 0.0, 13.5, false, 1, {1.25, 9.25}},
        {"transposed an octave up, started 0.5 s before a boundary", 1.5, 12.0, 15.0, false, 1, {0.5, 8.5}},
        {"reversed: the lead is measured from the region's end", 2.5, 0.0, 0.0, true, 1, {8.0, 16.0}},
        {"32-beat periods", 1.5, 0.0, 0.0, false, 2, {16.0}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto sound = makeToneWithBurst (4.0, c.loudestSec);
        ScatterSettings s;
        s.barSyncMode = c.mode;
        s.loudestSample = (int) std::lround (c.loudestSec * 48000.0);
        s.pitch = c.pitch;
        s.reverse = c.reverse;
        // Keeps every event centred, so a random pan cannot change the level of the burst in the
        // left + right sum.
        s.panWidth = 0.0;
        LayerScatterEngine engine;
        engine.reset (1);
        // Half a second past the last boundary lets its burst be heard and stops long before the
        // next, so the number of peaks can be checked exactly.
        const int count = (int) ((c.boundariesSec.back() + 0.5) * 48000.0);
        const auto r = run (engine, sound, s, count, c.startBeat);
        // The 0.05 tone stays far below 0.4, which leaves the bursts as the peaks.
        const auto peaks = findPeaks (r.mono, 0.4f);
        ASSERT_EQ (peaks.size(), c.boundariesSec.size());
        for (size_t i = 0; i < peaks.size(); ++i)
            EXPECT_NEAR (peaks[i] / 48000.0, c.boundariesSec[i], 0.002) << "boundary " << i;
    }

    // The event itself starts the lead (1.5 s) before the boundary: its quiet beginning is heard
    // from 6.5 s on.
    const auto sound = makeToneWithBurst (4.0, 1.5);
    ScatterSettings s;
    s.barSyncMode = 1;
    s.loudestSample = 72000;
    LayerScatterEngine engine;
    engine.reset (1);
    const auto r = run (engine, sound, s, 48000 * 9);
    const auto onsets = findOnsets (r.mono, 0.005f, 48000);
    ASSERT_FALSE (onsets.empty());
    // The boundary at 8 s less the 1.5 s lead gives 6.5 s. An onset is found once the level has
    // passed the threshold, a little after the event begins, so 6.498 to 6.514 s is accepted.
    EXPECT_NEAR (onsets.front() / 48000.0, 6.5 + 0.006, 0.008);
}

TEST (ScatterEngine, BarSyncStartsEachEventInTime)
{
    // First sound heard after the transport starts at startBeat (120 BPM, 16-beat periods).
    struct Case
    {
        const char* name;
        double loudestSec, startBeat, firstSoundSec;
    };
    // Starting at beat 0.3 misses the first quarter beat, so the sound waits for beat 16, 7.85 s
    // later. A 1.5 s lead is 3 beats, so the event for the boundary at beat 32 starts at beat 29.
    // The last two rows place the shortest usable remainder between 15 and 25 ms.
    const Case cases[] = {
        // A loudest moment within 0.1 s of the start: the event starts with the period,
        // within its first quarter beat (0.125 s).
        {"quick sound, transport starts in the first quarter beat", 0.05, 0.1, 0.0},
        {"quick sound, transport starts later in the period", 0.05, 0.3, (16.0 - 0.3) * 0.5},
        {"quick sound, just before a boundary", 0.05, 15.9, 0.05},
        // A 1.5 s lead with 15 ms left before the boundary: no event for it; the next one
        // starts 1.5 s before the following boundary.
        {"15 ms before a boundary", 1.5, 16.0 - 0.03, (29.0 - (16.0 - 0.03)) * 0.5},
        {"25 ms before a boundary", 1.5, 16.0 - 0.05, 0.0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A steady tone, so the first sound of an event is heard at once.
        auto sound = makeSine (48000 * 4, 300.0, 48000.0, 2, 0.5f);
        ScatterSettings s;
        s.barSyncMode = 1;
        // The tone has no loudest moment of its own; this index alone sets the lead.
        s.loudestSample = (int) std::lround (c.loudestSec * 48000.0);
        LayerScatterEngine engine;
        engine.reset (2);
        const auto r = run (engine, sound, s, (int) ((c.firstSoundSec + 1.0) * 48000.0), c.startBeat);
        const auto onsets = findOnsets (r.mono, 0.01f, 4800);
        ASSERT_FALSE (onsets.empty());
        EXPECT_GE (onsets.front() / 48000.0, c.firstSoundSec - 0.001);
        EXPECT_LE (onsets.front() / 48000.0, c.firstSoundSec + 0.02);
        if (c.loudestSec < 0.1) // fast attack: heard within 3 ms
        {
            // The tighter limit applies to the quick sounds; a 1.5 s lead is allowed 20 ms.
            EXPECT_LE (onsets.front() / 48000.0, c.firstSoundSec + 0.004);
        }
    }
}

TEST (ScatterEngine, EventTakingTheLastFreeVoiceFadesTheLongestRunningOne)
{
    const auto noise = makeNoise (48000 * 10);
    for (const double rate : {48000.0, 8000.0})
    {
        SCOPED_TRACE (rate);
        ScatterSettings s;
        s.sourceRate = rate;
        s.hostRate = rate;
        s.barSyncMode = 1; // the transport stands at beat 5: no event of its own
        LayerScatterEngine engine;
        engine.reset (1);
        // Seven events, one after another: voice 0 runs longest.
        for (int i = 0; i < 7; ++i)
        {
            // Each event is followed by 100 samples, so after the loop voice 0 has run for 700
            // samples and the seventh voice for 100.
            manualTrigger (engine, noise, s);
            (void) run (engine, noise, s, 100, 5.0, true);
        }
        // Seven running events must not have started a fade yet; otherwise the check after the
        // eighth would prove nothing.
        for (const auto& v : engine.voices)
            ASSERT_FALSE (v.releasing);
        manualTrigger (engine, noise, s);
        // The eighth event itself still gets a free voice. The fade of voice 0 begins at that
        // moment, before a further event needs room.
        for (int i = 0; i < LayerScatterEngine::maxVoices; ++i)
            EXPECT_EQ (engine.voices[(size_t) i].releasing, i == 0) << i;
        // The fade lasts 22 ms (at least 64 samples): 1056 samples at 48 kHz, 176 at 8 kHz.
        const int expectedFade = (int) std::lround (std::max (0.022 * rate, 64.0));
        int samples = 0;
        // Runs single samples to count the fade exactly. The cap ends the loop if the voice stays
        // active, and the check below then fails instead of the test hanging.
        while (engine.voices[0].active && samples < 100000)
        {
            (void) run (engine, noise, s, 1, 5.0, true);
            ++samples;
        }
        EXPECT_NEAR (samples, expectedFade, 1);
    }
}

TEST (ScatterEngine, RegionsOf3SecondsOrLessPlayFromTheirStart)
{
    // Free timing picks loud stretches of longer regions; a region of 3 s or less always
    // plays whole, from its start.
    struct Case
    {
        double soundSec, trimStart;
        bool fromStart;
    };
    // The trimmed length decides, not the sound's: 3.3 s with the first tenth cut leaves 2.97 s
    // and plays whole, while 8 s leaves 7.2 s and gets chosen segments.
    const Case cases[] = {{3.0, 0.0, true}, {3.3, 0.1, true}, {8.0, 0.1, false}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.soundSec);
        const auto noise = makeNoise ((int) (c.soundSec * 48000.0));
        // Trims are fractions of the last sample's index, not of the sample count, so 1.0 lands on
        // a sample that exists.
        const double last = c.soundSec * 48000.0 - 1.0;
        ScatterSettings s;
        s.trimStart = c.trimStart;
        // With at most 0.6 s between events, 8 s holds at least 13, enough for the minimum of 10
        // below.
        s.minSec = 0.3;
        s.maxSec = 0.6;
        LayerScatterEngine engine;
        engine.reset (1);
        const auto r = run (engine, noise, s, 48000 * 8);
        ASSERT_GE (r.events.size(), 10u);
        int atStart = 0;
        for (const auto& e : r.events)
        {
            EXPECT_GE (e.segmentStart, last * c.trimStart - 1e-6);
            EXPECT_LE (e.segmentEnd, last + 1e-6);
            // Counts an event when its segment begins at the region's start and its playback
            // begins at the segment's start; either one alone is not enough.
            atStart +=
                (std::abs (e.segmentStart - last * c.trimStart) < 1e-6 && std::abs (e.start - e.segmentStart) < 1e-6)
                    ? 1
                    : 0;
        }
        if (c.fromStart)
            EXPECT_EQ (atStart, (int) r.events.size());
        else
            EXPECT_EQ (atStart, 0);
    }
}

TEST (ScatterEngine, ManualTriggerWithTheTransportStoppedSoundsAtOnce)
{
    const auto sound = makeSine (48000 * 2, 300.0, 48000.0, 2, 0.5f);
    ScatterSettings s;
    s.barSyncMode = 1;
    s.loudestSample = 0;
    LayerScatterEngine engine;
    engine.reset (1);
    // Through a boundary (one event, period 1), then stopped at beat 20 until it is quiet.
    (void) run (engine, sound, s, 4800, 15.9);
    // 4800 samples are 0.2 beats, so the run goes from beat 15.9 to about 16.1 and crosses into
    // period 1.
    ASSERT_EQ (engine.lastBar, 1);
    // Beat 20 lies in the same period, so no new event is due, and 3 s outlast the 2 s sound.
    // Without this silence the old event could pass for the manual one.
    const auto quiet = run (engine, sound, s, 48000 * 3, 20.0, true);
    ASSERT_EQ (quiet.mono.back(), 0.0f);

    manualTrigger (engine, sound, s);
    const auto r = run (engine, sound, s, 96, 20.0, true);
    double energy = 0.0;
    for (const float v : r.mono)
        energy += (double) v * v;
    EXPECT_GT (energy, 0.0);
    // The third sample is already non-zero, so the event does not wait for a boundary or for the
    // beat to move.
    EXPECT_NE (r.mono[2], 0.0f);
    // A manual event leaves the period counter as it was, so it does not count as the period's own
    // event.
    EXPECT_EQ (engine.lastBar, 1);
}

TEST (ScatterEngine, AJumpBackFiresAgainOnceTheBarDiffers)
{
    struct Segment
    {
        // A stretch of transport; the jump is the step from one stretch's end to the next one's
        // fromBeat.
        double fromBeat, toBeat;
        int expectedEvents;
    };
    struct Case
    {
        const char* name;
        double loudestSec;
        std::vector<Segment> segments;
    };
    // The engine is not reset between segments, so each result depends on the period that fired
    // last. With the quick sound, 16.1 is still period 1 and stays silent, while going back to
    // 0.05 enters period 0 and fires. With the 1.5 s lead, events start at beats 13 and 29;
    // repeating 12 to 16.5 at once gives none, but after the event for beat 32 it fires again.
    const Case cases[] = {
        {"quick sound",
         0.05,
         {{0.0, 0.5, 1}, {16.0, 16.5, 1}, {16.1, 16.4, 0}, {0.05, 0.2, 1}, {0.1, 0.2, 0}, {16.0, 16.2, 1}}},
        {"1.5 s lead", 1.5, {{12.0, 16.5, 1}, {12.0, 16.5, 0}, {28.0, 33.0, 1}, {12.0, 16.5, 1}}},
    };
    const auto sound = makeSine (48000 * 4, 300.0, 48000.0, 2, 0.5f);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ScatterSettings s;
        s.barSyncMode = 1;
        s.loudestSample = (int) std::lround (c.loudestSec * 48000.0);
        LayerScatterEngine engine;
        engine.reset (1);
        for (const auto& seg : c.segments)
        {
            // Beats to samples at 120 BPM: 12.0 to 16.5 is 4.5 beats, 2.25 s or 108000 samples.
            const int count = (int) ((seg.toBeat - seg.fromBeat) * 0.5 * 48000.0);
            const auto r = run (engine, sound, s, count, seg.fromBeat);
            EXPECT_EQ ((int) r.events.size(), seg.expectedEvents) << "from beat " << seg.fromBeat;
        }
    }

    // Host positions beyond the bar counter's range or not finite keep the output finite.
    ScatterSettings s;
    s.barSyncMode = 1;
    LayerScatterEngine engine;
    engine.reset (1);
    // One engine takes all four positions in turn, so anything a bad beat left in its state would
    // show in the runs after it. 1.0e12 is finite, but divided into 16-beat periods it still
    // exceeds a 32-bit integer.
    for (const double beat : {1.0e300, std::numeric_limits<double>::quiet_NaN(), -1.0e300, 1.0e12})
    {
        const auto r = run (engine, sound, s, 2000, beat);
        for (const float v : r.mono)
            ASSERT_TRUE (std::isfinite (v)) << beat;
    }
}

TEST (ScatterEngine, FirstEventDrawsFollowTheirOrder)
{
    // A 6 s region with loud segments: length, six candidate starts, pitch, pan, level and
    // stereo offset, then the next interval, all from the layer's generator stream.
    const auto noise = makeNoise (48000 * 6);
    ScatterSettings s;
    s.minSec = 1.0;
    s.maxSec = 3.0;
    s.pitchRange = 5.0;
    s.panWidth = 0.8;
    LayerScatterEngine engine;
    engine.reset (3);
    // Repeats the seed that reset(3) is expected to use, so the test can draw the same numbers
    // beside the engine. A change to the engine's seeding must be made here too.
    XorShift32 stream (3u * 104729u + 1554480640u);
    const double last = 48000.0 * 6 - 1.0;
    // The length is 0.45 to 2.4 s, at most 85 % of the region and at least 128 samples. With 6 s
    // the cap is about 5.1 s and does not apply.
    const double g = std::max (std::min (0.45 + 1.95 * stream.uniform(), 0.85 * last / 48000.0) * 48000.0, 128.0);
    std::vector<double> candidates;
    // Scaling by last - g keeps the whole segment inside the region. All six draws are taken even
    // though one start is used, so the later draws keep their places in the stream.
    for (int i = 0; i < 6; ++i)
        candidates.push_back (stream.uniform() * (last - g));
    // Declarators are initialised from left to right, so each name gets its own place in the
    // stream. Reordering them would assign the wrong draws.
    const double uPitch = stream.uniform(), uPan = stream.uniform(), uLevel = stream.uniform();
    const double uOffset = stream.uniform(), uInterval = stream.uniform();

    // The event starts at index 1024, so 1025 samples stop right after its first one, with the
    // voice's values still fresh.
    const auto r = run (engine, noise, s, 1025);
    ASSERT_EQ (r.events.size(), 1u);
    const auto& v = engine.voices[0];
    // Which candidate wins depends on the noise, so any of the six will do. The comparison is
    // exact, so the formula above must round just as the engine's does.
    EXPECT_NE (std::find (candidates.begin(), candidates.end(), v.segmentStart), candidates.end());
    EXPECT_NEAR (v.segmentEnd - v.segmentStart, g, 1e-6);
    EXPECT_NEAR (v.step, std::pow (2.0, (2.0 * uPitch - 1.0) * 5.0 / 12.0), 1e-12);
    // A draw of 0.5 is the centre, cos(pi/4) or about 0.707. Width 0.8 limits the angle to between
    // 0.1 and 0.9 of a quarter turn.
    EXPECT_NEAR (v.panLeft, std::cos (((2.0 * uPan - 1.0) * 0.8 + 1.0) * juce::MathConstants<double>::pi / 4.0), 1e-6);
    EXPECT_NEAR (v.gain, 0.42 + 0.58 * uLevel, 1e-6);
    // The level draw is used a second time: a louder event also gets a higher cutoff, from 3500 to
    // 16000 Hz. A separate draw here would shift the offset and the interval.
    EXPECT_NEAR (v.smoothCoef, 1.0 - std::exp (-twoPi * (3500.0 + 12500.0 * uLevel) / 48000.0), 1e-6);
    // At most 1.5 ms either way, which is 72 samples at 48 kHz.
    EXPECT_NEAR (v.stereoOffset, (2.0 * uOffset - 1.0) * 0.0015 * 48000.0, 1e-9);
    // The interval is 1 to 3 s. The sample that started the event has already been counted off,
    // hence the -1.
    EXPECT_NEAR (engine.samplesToNextEvent, (1.0 + 2.0 * uInterval) * 48000.0 - 1.0, 1e-6);
}

// Golden event starts for fixed seeds: a changed draw order (or a changed seed) fails here.
// When a change is meant to alter the sequence, run
//     DEZE_PRINT_GOLDEN=1 ./ambience_engine_tests --gtest_filter='ScatterEngine.Golden*'
// and paste the printed rows over the table below.
TEST (ScatterEngine, GoldenEventStartsForFixedSeeds)
{
    // A 6 s sound whose level rises and falls, so the loud-segment search has a winner.
    auto sound = makeNoise (48000 * 6);
    // The factor swings between -0.6 and 1.0 about every 2.86 s. Negative values just flip the
    // noise, so the level has alternating peaks of 1.0 and 0.6.
    for (int i = 0; i < sound.getNumSamples(); ++i)
        for (int c = 0; c < 2; ++c)
            sound.setSample (c, i, sound.getSample (c, i) * (float) (0.2 + 0.8 * std::sin (twoPi * i / 96000.0 * 0.7)));
    ScatterSettings s;
    s.minSec = 0.4;
    s.maxSec = 1.2;
    s.pitchRange = 3.0;
    s.trimStart = 0.05;
    s.trimEnd = 0.95;
    const std::vector<EventStart> expected = {
        {1024, 45719.7862, 71364.1334, 45719.7862, 0.92010918309636935, 0.934594214f, 0.429473728f},
        {32972, 144938.448, 199889.271, 144938.448, 0.93064144067401999, 0.956525028f, 0.952553034f},
        {63483, 24527.1921, 54357.5929, 24527.1921, 0.84331652446846295, 0.785965145f, 0.956647515f},
        {110558, 41400.3499, 83351.8031, 41400.3499, 0.95003252777718961, 0.882585645f, 0.528029561f},
        {156191, 14695.3159, 48811.891, 14695.3159, 1.1094642980137845, 0.674210966f, 0.61113137f},
        {181592, 136388.533, 170643.546, 136388.533, 0.96455298259887812, 0.524730921f, 0.731964946f},
        {206360, 78347.7191, 174631.54, 78347.7191, 0.94773382703496978, 0.607457578f, 0.439752251f},
        {241174, 111807.027, 211710.562, 111807.027, 0.9524250602131118, 0.874615252f, 0.604881048f},
    };

    LayerScatterEngine engine;
    // The same engine is reset for each run, so the third run also shows that reset clears what
    // the second left behind.
    engine.reset (1);
    const auto layerA = run (engine, sound, s, 48000 * 6).events;
    engine.reset (2);
    const auto layerB = run (engine, sound, s, 48000 * 6).events;
    engine.reset (1);
    const auto layerAAgain = run (engine, sound, s, 48000 * 6).events;

    if (std::getenv ("DEZE_PRINT_GOLDEN") != nullptr)
    {
        for (const auto& e : layerA)
            std::printf ("{%d, %.9g, %.9g, %.9g, %.17g, %.9gf, %.9gf},\n", e.sample, e.segmentStart, e.segmentEnd,
                         e.start, e.step, (double) e.panLeft, (double) e.gain);
        // Printing skips every comparison, so the test passes whatever the sequence is while the
        // variable is set.
        return;
    }
    ASSERT_EQ (layerA.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_EQ (layerA[i].sample, expected[i].sample) << i;
        // The table holds nine significant digits, about 0.0005 samples of rounding for positions
        // above 100000, so 1e-3 is as tight as it can usefully be.
        EXPECT_NEAR (layerA[i].segmentStart, expected[i].segmentStart, 1e-3) << i;
        EXPECT_NEAR (layerA[i].segmentEnd, expected[i].segmentEnd, 1e-3) << i;
        EXPECT_NEAR (layerA[i].start, expected[i].start, 1e-3) << i;
        EXPECT_NEAR (layerA[i].step, expected[i].step, 1e-9) << i;
        EXPECT_NEAR (layerA[i].panLeft, expected[i].panLeft, 1e-6f) << i;
        EXPECT_NEAR (layerA[i].gain, expected[i].gain, 1e-6f) << i;
    }
    ASSERT_EQ (layerAAgain.size(), layerA.size());
    for (size_t i = 0; i < layerA.size(); ++i)
    {
        // Exact equality is right here: both runs do the same arithmetic in the same process,
        // without the table's rounding.
        EXPECT_EQ (layerAAgain[i].sample, layerA[i].sample);
        EXPECT_EQ (layerAAgain[i].segmentStart, layerA[i].segmentStart);
        EXPECT_EQ (layerAAgain[i].step, layerA[i].step);
        EXPECT_EQ (layerAAgain[i].panLeft, layerA[i].panLeft);
    }
    int differing = 0;
    for (size_t i = 0; i < std::min (layerA.size(), layerB.size()); ++i)
        differing += layerA[i].segmentStart != layerB[i].segmentStart ? 1 : 0;
    // The layers may produce different numbers of events, so the shared length is compared, and
    // one matching start is tolerated as chance.
    EXPECT_GE (differing, (int) std::min (layerA.size(), layerB.size()) - 1);
}
