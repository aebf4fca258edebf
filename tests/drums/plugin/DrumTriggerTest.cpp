// Hits of "Deze Drums" as heard on the output: every hit the sequencer or MIDI schedules
// sounds at its own sample whatever the host's block size (clicks counted and placed on the
// output), and a trigger for a lane that is not heard is dropped rather than held.

#include "tests/drums/plugin/DrumScenes.h"
#include "tests/drums/plugin/DrumTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace deze::drums;
using deze::drums::test::FakePlayHead;

namespace
{
constexpr double rate = 44100.0;
constexpr int clickLane = 3;

/** A processor prepared for `blockSize` with a click on `clickLane` and the colouring master
    units off, and the host transport the test moves. */
struct Rig
{
    explicit Rig (int blockSize)
        : block (blockSize)
    {
        host.bpm = 0.0; // no host tempo unless a case sets one
        host.hasPpq = false;
        processor->setPlayHead (&host);
        processor->prepareToPlay (rate, blockSize);
        test::setMasterParameter (*processor, paramMasterOutput, 1.0f);
        test::setMasterParameter (*processor, paramDelayReturn, 0.0f);
        test::setMasterParameter (*processor, paramReverbReturn, 0.0f);
        test::putClick (*processor, clickLane, rate);
        test::makeLaneClean (*processor, clickLane);
    }

    ~Rig() { processor->setPlayHead (nullptr); }

    /** Renders `samples` samples in host blocks, with note-ons of `note` at the given
        absolute sample positions; returns the main left channel. */
    std::vector<float> render (int samples, const std::vector<int>& noteSamples = {}, int note = -1)
    {
        std::vector<float> out;
        juce::AudioBuffer<float> buffer (processor->getTotalNumOutputChannels(), block);
        for (int start = 0; start < samples; start += block)
        {
            juce::MidiBuffer midi;
            for (const int at : noteSamples)
                if (at >= start && at < start + block)
                    midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 127), at - start);
            processor->processBlock (buffer, midi);
            out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + block);
            host.advance (block, rate);
        }
        out.resize ((size_t) samples);
        return out;
    }

    int block;
    FakePlayHead host;
    std::unique_ptr<DezeKitsAudioProcessor> processor = std::make_unique<DezeKitsAudioProcessor>();
};

/** Samples where a click sounds: each hit of the click lane is one sample above 0.05. */
std::vector<int> clicksIn (const std::vector<float>& out)
{
    std::vector<int> clicks;
    for (size_t i = 0; i < out.size(); ++i)
        if (std::abs (out[i]) > 0.05f)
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

/** Every expected click heard within one sample of its place (a hit's offset is rounded in
    its block), and nothing else. */
void expectClicksAt (const std::vector<int>& heard, const std::vector<double>& expected)
{
    ASSERT_EQ (heard.size(), expected.size());
    for (size_t k = 0; k < heard.size(); ++k)
        EXPECT_NEAR ((double) heard[k], expected[k], 1.0) << "hit " << k;
}

/** One step of the pattern: its index, ratchet and nudge. */
struct PatternStep
{
    int index = 0;
    int ratchet = 1;
    float nudge = 0.0f;
};

/** Samples of the pattern's hits in [0, seconds) from beat 0, computed from the step
    timing (a quarter beat per step, swing on odd steps, nudge, ratchets evenly inside the
    step), one bar of 16 steps repeating. */
std::vector<double> patternHits (const std::vector<PatternStep>& steps, double bpm, float swing, double seconds)
{
    const double samplesPerBeat = rate * 60.0 / bpm;
    const double endBeat = seconds * bpm / 60.0;
    std::vector<double> hits;
    for (int bar = 0; bar * 4.0 < endBeat + 1.0; ++bar)
        for (const auto& s : steps)
        {
            const double t0 = 4.0 * bar + s.index / 4.0 + (s.index % 2 != 0 ? 0.165 * swing : 0.0) + s.nudge / 4.0;
            for (int j = 0; j < s.ratchet; ++j)
            {
                const double t = t0 + j * 0.25 / s.ratchet;
                if (t >= 0.0 && t < endBeat)
                    hits.push_back (t * samplesPerBeat);
            }
        }
    std::sort (hits.begin(), hits.end());
    return hits;
}

void setPattern (DezeKitsAudioProcessor& processor, const std::vector<PatternStep>& steps)
{
    auto& lane = processor.lanes[(size_t) clickLane];
    for (const auto& s : steps)
    {
        auto& step = lane.steps[(size_t) s.index];
        step.active = true;
        step.ratchet = s.ratchet;
        step.nudge = s.nudge;
        step.velocity = 1.0f;
        step.probability = 1.0f;
    }
    processor.patternBars = 1;
}
} // namespace

struct DrumTriggerTest : deze::test::drums::DrumProcessorFixture
{
};

// Steps 0 and 1 with four ratchets each are eight hits in half a beat: at every block size
// the host may use, all eight sound each bar, where they belong (before, a block holding
// more than four of them lost the rest: a fifth hit took a voice whose hit had not started).
TEST_F (DrumTriggerTest, RatchetsSoundEveryHitAtEveryBlockSize)
{
    const std::vector<PatternStep> steps{{0, 4}, {1, 4}};
    for (const int blockSize : {32, 64, 100, 512, 1000, 4096, 10000, 16384})
    {
        SCOPED_TRACE (blockSize);
        Rig rig (blockSize);
        setPattern (*rig.processor, steps);
        test::setMasterParameter (*rig.processor, paramSwing, 0.0f);
        rig.processor->bpm = 120.0;
        rig.processor->syncToHost = false;
        rig.processor->seqPlaying = true;
        const double seconds = 4.0; // two bars
        expectClicksAt (clicksIn (rig.render ((int) (seconds * rate))), patternHits (steps, 120.0, 0.0f, seconds));
    }
}

// Following a playing host at 174 to 259 BPM with swing, nudges and ratchets of 2 to 4: no
// hit is lost with the host's 10,000-sample blocks, nor with smaller or larger ones.
TEST_F (DrumTriggerTest, HostSyncedRatchetsAtHighTemposLoseNoHit)
{
    const std::vector<PatternStep> steps{{0, 4}, {1, 3}, {2, 2, -0.2f}, {3, 4, 0.25f},
                                         {6, 4}, {7, 2}, {10, 3},       {11, 4, -0.25f}};
    struct Case
    {
        double bpm;
        int blockSize;
    };
    for (const auto& c : {Case{174.0, 10000}, Case{200.0, 10000}, Case{259.0, 10000}, Case{259.0, 16384},
                          Case{259.0, 37}, Case{174.0, 4410}})
    {
        SCOPED_TRACE (juce::String (c.bpm) + " BPM, blocks of " + juce::String (c.blockSize));
        Rig rig (c.blockSize);
        setPattern (*rig.processor, steps);
        test::setMasterParameter (*rig.processor, paramSwing, 0.5f);
        rig.processor->syncToHost = true;
        rig.host.bpm = c.bpm;
        rig.host.playing = true;
        rig.host.hasPpq = true;
        const double seconds = 3.0;
        const auto expected = patternHits (steps, c.bpm, 0.5f, seconds);
        ASSERT_GT (expected.size(), 40u);
        expectClicksAt (clicksIn (rig.render ((int) (seconds * rate))), expected);
    }
}

// Six notes for one lane inside one block are six hits, at every block size.
TEST_F (DrumTriggerTest, SixMidiNotesInOneBlockAllSound)
{
    for (const int blockSize : {64, 1024, 4096, 16384})
    {
        SCOPED_TRACE (blockSize);
        Rig rig (blockSize);
        std::vector<int> notes;
        std::vector<double> expected;
        for (int k = 0; k < 6; ++k)
        {
            notes.push_back (blockSize + k * (blockSize / 6)); // all in the second block
            expected.push_back (notes.back());
        }
        const int note = rig.processor->lanes[(size_t) clickLane].triggerMidiNote.load();
        expectClicksAt (clicksIn (rig.render (3 * blockSize, notes, note)), expected);
        EXPECT_EQ (rig.processor->lanes[(size_t) clickLane].triggerCount.load(), 6);
    }
}

// A note or page trigger for a muted or solo-silenced lane is dropped: after the lane is
// heard again nothing of it sounds until the next real trigger (before, it was held and
// sounded at its sample of the first block after the unmute, however much later). Muting
// also ends what was sounding, so it does not resume either.
TEST_F (DrumTriggerTest, TriggersOnSilencedLanesAreDroppedNotHeld)
{
    enum class Silence
    {
        mute,
        soloElsewhere
    };
    enum class Trigger
    {
        midi,
        page,
        soundingBefore
    };
    for (const auto silence : {Silence::mute, Silence::soloElsewhere})
        for (const auto trigger : {Trigger::midi, Trigger::page, Trigger::soundingBefore})
        {
            SCOPED_TRACE ((silence == Silence::mute ? "muted, " : "solo elsewhere, ") +
                          juce::String (trigger == Trigger::midi   ? "note"
                                        : trigger == Trigger::page ? "page"
                                                                   : "sounding"));
            Rig rig (512);
            auto& p = *rig.processor;
            // A steady sound of 2 s shows anything that sounds, whenever it starts.
            test::putLaneSound (p, clickLane, (int) (2.0 * rate), rate, [] (int) { return 0.5f; });
            test::putLaneSound (p, 7, 4800, rate, [] (int) { return 0.0f; }); // the soloed lane
            const int note = p.lanes[(size_t) clickLane].triggerMidiNote.load();
            auto& lane = p.lanes[(size_t) clickLane];
            const auto setSilenced = [&] (bool silenced)
            {
                if (silence == Silence::mute)
                    lane.mute = silenced;
                else
                    p.lanes[7].solo = silenced;
            };

            if (trigger == Trigger::soundingBefore)
            {
                const auto playing = rig.render (512, {300}, note);
                ASSERT_GT (std::abs (playing[400]), 0.3f);
            }
            setSilenced (true);
            if (trigger == Trigger::page)
                p.triggerLaneFromUi (clickLane, 1.0f);
            const auto silent =
                rig.render (512, trigger == Trigger::midi ? std::vector<int>{300} : std::vector<int>{}, note);
            EXPECT_EQ (peakOf (silent), 0.0f);
            rig.render (4 * 512);

            setSilenced (false);
            const auto after = rig.render (20 * 512);
            EXPECT_EQ (peakOf (after), 0.0f);
            const auto next = rig.render (512, {100}, note);
            EXPECT_EQ (next[99], 0.0f);
            EXPECT_GT (std::abs (next[100]), 0.3f);
        }
}
