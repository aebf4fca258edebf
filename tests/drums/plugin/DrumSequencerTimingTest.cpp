// Ten minutes of "Deze Drums" behind a fake host transport at 48 kHz in 64-sample blocks, with
// tempo changes (120, 133, 90, 174 BPM), bars 3 and 4 looped and a jump back to beat 0: every
// step of a lane holding a one-sample click must come out on the sample nearest its exact host
// time (one sample earlier where a hit that rounds onto the next block's first sample is held
// in its own block), with no hit lost or doubled. The internal clock is held to the same rule.

#include "tests/common/TempHome.h"
#include "tests/drums/plugin/DrumScenes.h"

#include <gtest/gtest.h>

#include <vector>

using namespace deze::drums;

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 64;
constexpr int blocksPerSegment = 150 * 48000 / blockSize; // 150 s per tempo
constexpr double tempos[] = {120.0, 133.0, 90.0, 174.0};
constexpr int clickLane = 9;

bool onNearestSample (double actual, double exact)
{
    if (std::abs (actual - exact) <= 0.5 + 1.0e-6)
        return true;
    const double nearest = std::round (exact);
    return actual == nearest - 1.0 && std::fmod (nearest, (double) blockSize) == 0.0;
}

/** Step times (quarter beats) in [start, end), as exact output sample positions of a block
    that starts at `blockStart` at `start` beats. */
void addExpectedHits (std::vector<double>& expected, double blockStart, double start, double end, double bpm)
{
    const double samplesPerBeat = rate * 60.0 / bpm;
    for (auto i = (std::int64_t) std::ceil (4.0 * start - 1.0e-9); (double) i / 4.0 < end; ++i)
        if ((double) i / 4.0 >= start)
            expected.push_back (blockStart + ((double) i / 4.0 - start) * samplesPerBeat);
}

struct TimingRig
{
    deze::test::TempHome home;
    std::unique_ptr<DezeKitsAudioProcessor> processor = std::make_unique<DezeKitsAudioProcessor>();
    test::FakePlayHead host;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    std::vector<double> heard;

    TimingRig()
    {
        processor->setPlayHead (&host);
        processor->prepareToPlay (rate, blockSize);
        test::putClick (*processor, clickLane, rate);
        test::makeLaneClean (*processor, clickLane);
        for (auto& step : processor->lanes[clickLane].steps)
            step.active = true;
        test::setMasterParameter (*processor, paramSwing, 0.0f);
        test::setMasterParameter (*processor, paramDelayReturn, 0.0f);
        test::setMasterParameter (*processor, paramReverbReturn, 0.0f);
        test::setMasterParameter (*processor, paramMasterOutput, 1.0f);
        buffer.setSize (processor->getTotalNumOutputChannels(), blockSize);
    }

    void render (std::int64_t blockIndex)
    {
        processor->processBlock (buffer, midi);
        const float* out = buffer.getReadPointer (0);
        for (int i = 0; i < blockSize; ++i)
            if (std::abs (out[i]) > 0.01f)
                heard.push_back ((double) (blockIndex * blockSize + i));
    }
};

void expectSameHits (const std::vector<double>& heard, const std::vector<double>& expected)
{
    ASSERT_GT (expected.size(), 4000u); // about 5200 steps in ten minutes
    EXPECT_EQ (heard.size(), expected.size());
    int misplaced = 0;
    for (size_t i = 0; i < std::min (heard.size(), expected.size()); ++i)
        if (!onNearestSample (heard[i], expected[i]) && ++misplaced <= 5)
            ADD_FAILURE() << "hit " << i << " at sample " << heard[i] << ", exact time " << expected[i];
    EXPECT_EQ (misplaced, 0);
}

TEST (DrumSequencerTiming, TenMinutesBehindAHostWithTempoChangesLoopsAndJumps)
{
    TimingRig rig;
    rig.processor->syncToHost = true;
    rig.host.playing = true;
    rig.host.ppq = 0.0;

    std::vector<double> expected;
    bool looping = false;
    bool jumpedToTop = false;
    for (std::int64_t b = 0; b < 4 * (std::int64_t) blocksPerSegment; ++b)
    {
        const double seconds = (double) (b * blockSize) / rate;
        rig.host.bpm = tempos[b / blocksPerSegment];

        // Bars 3 and 4 (beats 8 to 16) looped from 30 s to 90 s and from 330 s to 400 s, the host
        // jumping back at the first block that starts past the loop end.
        const bool loopWanted = (seconds >= 30.0 && seconds < 90.0) || (seconds >= 330.0 && seconds < 400.0);
        if (loopWanted && !looping)
            rig.host.ppq = 8.0;
        looping = loopWanted;
        if (looping && rig.host.ppq >= 16.0)
            rig.host.ppq -= 8.0;

        // A jump back to beat 0 at about 300 s, from inside a bar.
        const double inBar = std::fmod (rig.host.ppq, 4.0);
        if (!jumpedToTop && seconds >= 300.0 && inBar > 0.1 && inBar < 3.7)
        {
            rig.host.ppq = 0.0;
            jumpedToTop = true;
        }

        const double blockBeats = blockSize / rate * rig.host.bpm / 60.0;
        addExpectedHits (expected, (double) (b * blockSize), rig.host.ppq, rig.host.ppq + blockBeats, rig.host.bpm);
        rig.render (b);
        rig.host.advance (blockSize, rate);
    }
    EXPECT_TRUE (jumpedToTop);
    expectSameHits (rig.heard, expected);
}

TEST (DrumSequencerTiming, TenMinutesOfTheInternalClockWithTempoChanges)
{
    TimingRig rig;
    rig.processor->syncToHost = false;
    rig.processor->seqPlaying = true;
    rig.host.bpm = 0.0; // no host tempo: the page's tempo rules
    rig.host.hasPpq = false;

    // Exact internal time: each tempo segment starts where the previous one ended.
    std::vector<double> expected;
    double segmentStartBeat = 0.0;
    for (int segment = 0; segment < 4; ++segment)
    {
        const double bpm = tempos[segment];
        const double firstSample = (double) segment * blocksPerSegment * blockSize;
        const double segmentBeats = blocksPerSegment * blockSize / rate * bpm / 60.0;
        // Blocks start at whole multiples of 64 samples; a hit belongs to the block its time falls in.
        for (std::int64_t b = 0; b < blocksPerSegment; ++b)
        {
            const double start = segmentStartBeat + segmentBeats * (double) b / blocksPerSegment;
            const double end = segmentStartBeat + segmentBeats * (double) (b + 1) / blocksPerSegment;
            addExpectedHits (expected, firstSample + (double) (b * blockSize), start, end, bpm);
        }
        segmentStartBeat += segmentBeats;
    }

    for (std::int64_t b = 0; b < 4 * (std::int64_t) blocksPerSegment; ++b)
    {
        rig.processor->bpm = tempos[b / blocksPerSegment];
        rig.render (b);
    }
    expectSameHits (rig.heard, expected);
}
} // namespace
