/*
 * Runs the audio block together with a real voice engine and checks what whole blocks produce:
 * event timing, arpeggiator steps, the audition player, the output ceiling and the hand-over from
 * other threads. BlockRig owns the parameter values and sample data that engine and block reach
 * through raw pointers. A test sets parameters, queues MIDI or notes, and calls run, which passes
 * on the host position first and then processes one block. Results are read from the output, the
 * engine's voices or the arpeggiator state. Requests and notes from another thread are picked up
 * when a block runs.
 */
#include "sampler/engine/SamplerAudioBlock.h"
#include "tests/common/AllocationCounter.h"
#include "tests/sampler/engine/LockCallCounter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

using namespace deze::sampler;

namespace
{
/** A voice engine and its audio block at 48 kHz with every parameter behind an atomic (at its
    default), layers loaded with generated constant samples. */
struct BlockRig
{
    SamplerVoiceEngine engine;
    SamplerAudioBlock block{engine};
    // Engine and block keep pointers to these atomics, and the layers point into the sample
    // vectors below, so a rig has to stay at one address while they are in use.
    std::atomic<float> layerValues[2][static_cast<int> (LayerValue::count)];
    std::atomic<float> voiceValues[static_cast<int> (VoiceValue::count)];
    std::atomic<float> masterValues[static_cast<int> (MasterValue::count)];
    std::vector<float> samples[2];
    std::vector<float> left, right;
    juce::MidiBuffer midi;

    explicit BlockRig (double rate = 48000.0)
    {
        for (int L = 0; L < 2; ++L)
            for (int p = 0; p < static_cast<int> (LayerValue::count); ++p)
            {
                layerValues[L][p].store (layerParameterDefault (static_cast<LayerValue> (p)));
                engine.params.layer[L][p] = &layerValues[L][p];
            }
        for (int p = 0; p < static_cast<int> (VoiceValue::count); ++p)
        {
            voiceValues[p].store (voiceParameterDefault (static_cast<VoiceValue> (p)));
            engine.params.voice[p] = &voiceValues[p];
        }
        for (int p = 0; p < static_cast<int> (MasterValue::count); ++p)
        {
            masterValues[p].store (masterParameterDefault (static_cast<MasterValue> (p)));
            block.master[p] = &masterValues[p];
        }
        set (MasterValue::arpSwing, 0.0f);
        prepare (rate);
    }

    void prepare (double rate)
    {
        engine.prepare (rate);
        block.prepare (rate);
    }

    void set (MasterValue p, float v) { masterValues[static_cast<int> (p)].store (v); }
    void set (int L, LayerValue p, float v) { layerValues[L][static_cast<int> (p)].store (v); }

    ArpState& arp() { return *engine.arp; }

    void load (int L, int frames, float value)
    {
        load (L, frames, [value] (int) { return value; });
    }

    void load (int L, int frames, const std::function<float (int)>& wave)
    {
        // Loading a layer again may move the vector's memory, so the layer's pointers are taken
        // after the fill. The source rate is the engine's current one, so load belongs after
        // prepare, and source and host rate are then equal.
        samples[L].resize (static_cast<size_t> (frames));
        for (int i = 0; i < frames; ++i)
            samples[L][static_cast<size_t> (i)] = wave (i);
        auto& in = engine.layers[L];
        in.loaded = true;
        in.left = in.right = samples[L].data();
        in.length = frames;
        in.sourceRate = engine.sampleRate;
    }

    /** One block, synced to the host at `ppq` when given. */
    const std::vector<float>& run (int n, double ppq = -1.0, double bpm = 120.0,
                                   const juce::MidiBuffer* events = nullptr)
    {
        SamplerHostPosition position;
        position.hasTempo = true;
        position.bpm = bpm;
        // A negative ppq stands for a stopped host: the tempo is still given, but no beat
        // position, and the arpeggiator then has to count on by itself.
        position.isPlaying = ppq >= 0.0;
        position.hasPpq = ppq >= 0.0;
        position.ppq = ppq;
        block.takeHostPosition (position);
        left.assign (static_cast<size_t> (n), 0.0f);
        right.assign (static_cast<size_t> (n), 0.0f);
        block.process (left.data(), right.data(), n, events != nullptr ? *events : midi);
        midi.clear();
        return left;
    }

    void arpeggiate (int mode, int octaves, int division)
    {
        engine.settings->arpEnabled = true;
        engine.settings->arpMode = mode;
        engine.settings->arpOctaves = octaves;
        // As the tests use it, division 0 is one beat per step, 4 a quarter of a beat and 8 a
        // twelfth: 24000, 6000 and 2000 samples at 120 BPM and 48 kHz.
        engine.settings->arpDivision = division;
    }

    /** The note of the most recently started voice. */
    int newestNote() const
    {
        const SamplerVoice* newest = &engine.voices[0];
        for (const auto& v : engine.voices)
            if (v.startSerial > newest->startSerial)
                newest = &v;
        return newest->note;
    }
};

std::unique_ptr<BlockRig> makeRig (double rate = 48000.0)
{
    return std::make_unique<BlockRig> (rate);
}

int firstNonZero (const std::vector<float>& x)
{
    for (size_t i = 0; i < x.size(); ++i)
        if (x[i] != 0.0f)
            return static_cast<int> (i);
    return -1;
}
} // namespace

TEST (SamplerAudioBlock, MidiIsSampleAccurate)
{
    auto rig = makeRig();
    rig->load (0, 48000, 0.5f);
    rig->midi.addEvent (juce::MidiMessage::noteOn (1, 60, 1.0f), 100);
    EXPECT_EQ (firstNonZero (rig->run (512)), 100);
}

TEST (SamplerAudioBlock, ArpeggiatorStepIsSampleAccurate)
{
    // Note 60 plays only layer A (not loaded: silent), note 64 only layer B.
    auto rig = makeRig();
    rig->load (1, 96000, 0.5f);
    rig->engine.settings->splitMode = 2;
    rig->engine.settings->splitMidiNote = 62;
    rig->arpeggiate (arpUp, 1, 4); // sixteenths: 6000 samples at 120 BPM
    rig->engine.noteOn (60, 1.0f);
    rig->engine.noteOn (64, 1.0f);
    // A beat is 24000 samples, so the second call below starts 299.5 samples before its step. The
    // first whole sample after that is 300, and the half keeps rounding errors from deciding
    // between two samples.
    EXPECT_EQ (firstNonZero (rig->run (512, 0.0)), -1); // step 0 plays the silent note
    // The second step is due 300 samples into a block that starts 300 samples before beat 0.25.
    EXPECT_EQ (firstNonZero (rig->run (512, 0.25 - 299.5 / 24000.0)), 300);
}

TEST (SamplerAudioBlock, TempoRangeGateAndSwing)
{
    auto rig = makeRig();
    rig->load (0, 480000, 0.5f);
    rig->arpeggiate (arpUp, 1, 0); // one beat per step
    rig->set (MasterValue::arpGate, 1.0f);
    rig->engine.noteOn (60, 1.0f);

    struct Case
    {
        double hostBpm, storedBpm;
        int gateSamples;
    };
    // The gate is one whole beat, 60 / bpm * 48000 with the fraction cut off. 10 BPM is replaced
    // by 122, giving 23606. 300 BPM is stored as given but stepped at 260, giving 11076, and 30
    // BPM is likewise stepped at 40, giving 72000.
    for (const Case c : {Case{10.0, 122.0, 23606}, Case{300.0, 300.0, 11076}, Case{30.0, 30.0, 72000}})
    {
        SCOPED_TRACE (c.hostBpm);
        rig->arp().lastStepIndex = -1; // fire at the next sample
        rig->run (1, -1.0, c.hostBpm);
        EXPECT_EQ (rig->block.hostBpm->load(), c.storedBpm);
        EXPECT_EQ (rig->arp().gateSamples, c.gateSamples);
    }

    // Gate 0.1 at 1/12 beat, 120 BPM: 200 samples; very short gates keep 64.
    auto gateRig = makeRig();
    gateRig->load (0, 480000, 0.5f);
    gateRig->arpeggiate (arpUp, 1, 8);
    gateRig->set (MasterValue::arpGate, 0.1f);
    gateRig->engine.noteOn (60, 1.0f);
    // One step is 2000 samples and a tenth of it 200: the note still sounds after the first 200
    // samples and is released by the next one.
    gateRig->run (200, -1.0, 120.0);
    EXPECT_NE (gateRig->engine.voices[0].ampEnvelope[0].stage, stageRelease);
    gateRig->run (1, -1.0, 120.0);
    EXPECT_EQ (gateRig->engine.voices[0].ampEnvelope[0].stage, stageRelease);

    auto shortRig = makeRig (22050.0);
    shortRig->load (0, 480000, 0.5f);
    shortRig->arpeggiate (arpUp, 1, 8);
    shortRig->set (MasterValue::arpGate, 0.1f);
    shortRig->engine.noteOn (60, 1.0f);
    shortRig->run (1, -1.0, 260.0);
    EXPECT_EQ (shortRig->arp().gateSamples, 64);

    // Swing 0.65: every second step is 0.455 of a step late.
    auto swingRig = makeRig();
    swingRig->load (0, 480000, 0.5f);
    swingRig->arpeggiate (arpUp, 1, 4);
    swingRig->set (MasterValue::arpSwing, 0.65f);
    swingRig->engine.noteOn (60, 1.0f);
    std::vector<int> fired;
    std::int64_t last = -1;
    // One-sample blocks make t the exact sample at which a step fires. The delay is 0.455 * 6000 =
    // 2730 samples, so the second and fourth steps fall near 8730 and 20730, inside the 25000
    // samples run here.
    for (int t = 0; t < 25000; ++t)
    {
        swingRig->run (1, -1.0, 120.0);
        if (swingRig->arp().lastStepIndex != last)
        {
            last = swingRig->arp().lastStepIndex;
            fired.push_back (t);
        }
    }
    ASSERT_GE (fired.size(), 4u);
    EXPECT_EQ (fired[0], 0);
    EXPECT_NEAR (fired[1], 6000 + 0.455 * 6000, 1.0);
    EXPECT_NEAR (fired[2], 12000, 1.0);
    EXPECT_NEAR (fired[3], 18000 + 0.455 * 6000, 1.0);
}

TEST (SamplerAudioBlock, HostJumpsAndJitter)
{
    auto rig = makeRig();
    rig->load (0, 480000, 0.5f);
    rig->arpeggiate (arpUp, 1, 4);
    rig->engine.noteOn (60, 1.0f);
    rig->run (512, 8.0);
    const auto after = rig->engine.voiceStartCounter;
    // A step is 0.25 beat, so beat 8.0 is step 32. This block begins near beat 7.981, in step 31,
    // and crosses into step 32 again. Neither may start a note, or timing noise would double a
    // step.
    rig->run (512, 8.0 + 512.0 / 24000.0 - 0.04); // jitter backwards: nothing fires
    EXPECT_EQ (rig->engine.voiceStartCounter, after);
    // Four beats back is far more than jitter, so the step count follows the host: beat 4.0 is
    // step 16.
    rig->run (512, 4.0); // the host looped back a bar: a step at once
    EXPECT_EQ (rig->engine.voiceStartCounter, after + 1);
    EXPECT_EQ (rig->arp().lastStepIndex, 16);
}

TEST (SamplerAudioBlock, ArpeggiatorPatterns)
{
    struct Case
    {
        int mode;
        std::vector<int> notes;
    };
    const int C = 60, E = 64, G = 67;
    for (const Case& c : {Case{arpUp, {C, E, G, C + 12, E + 12, G + 12, C, E}},
                          Case{arpUpDown, {C, E, G, C + 12, E + 12, G + 12, E + 12, C + 12, G, E, C, E}}})
    {
        SCOPED_TRACE (c.mode);
        auto rig = makeRig();
        rig->load (0, 480000, 0.5f);
        rig->arpeggiate (c.mode, 2, 8); // 2000 samples per step
        // The keys go down out of order, so the patterns show that held notes are sorted by pitch.
        // Up-down plays its top and bottom notes once per turn: two octaves of three notes make a
        // cycle of 10 steps, not 12.
        for (int note : {G, C, E})
            rig->engine.noteOn (note, 1.0f);
        // Blocks end between steps, so each holds exactly one.
        std::vector<int> played;
        rig->run (1000, -1.0, 120.0);
        played.push_back (rig->newestNote());
        while (played.size() < c.notes.size())
        {
            rig->run (2000, -1.0, 120.0);
            played.push_back (rig->newestNote());
        }
        EXPECT_EQ (played, c.notes);
    }
}

TEST (SamplerAudioBlock, RequestsAndAllNotesOff)
{
    auto rig = makeRig();
    rig->load (0, 480000, 0.5f);
    rig->arpeggiate (arpUp, 1, 4);
    rig->engine.settings->arpLatch = true;
    rig->engine.noteOn (60, 1.0f);
    rig->engine.noteOn (64, 1.0f);
    rig->engine.noteOff (60);
    rig->run (512);
    EXPECT_EQ (rig->arp().heldCount, 2);

    // Latch off: keys no longer down leave the held list.
    rig->engine.settings->arpLatch = false;
    rig->block.arpUnlatchRequest->store (true);
    rig->run (64);
    ASSERT_EQ (rig->arp().heldCount, 1);
    EXPECT_EQ (rig->arp().heldNotes[0], 64);

    // Arpeggiator off: every amp envelope releases in the next block.
    rig->engine.settings->arpEnabled = false;
    // The setting is changed before the request is raised, so the block that takes up the request
    // already finds the new setting.
    rig->block.arpResetRequest->store (true);
    rig->run (64);
    EXPECT_EQ (rig->arp().heldCount, 0);
    for (const auto& v : rig->engine.voices)
    {
        if (v.active)
        {
            EXPECT_EQ (v.ampEnvelope[0].stage, stageRelease);
        }
    }

    // Controller 123 clears the arpeggiator and the mono stack.
    rig->engine.settings->arpEnabled = true;
    rig->engine.noteOn (62, 1.0f);
    rig->engine.monoNoteCount = 2;
    rig->midi.addEvent (juce::MidiMessage::allNotesOff (1), 10);
    rig->run (64);
    EXPECT_EQ (rig->arp().heldCount, 0);
    EXPECT_EQ (rig->engine.monoNoteCount, 0);
}

TEST (SamplerAudioBlock, AuditionPlaysToOneFrameBeforeItsEnd)
{
    for (const int frames : {100, 4})
    {
        SCOPED_TRACE (frames);
        auto rig = makeRig();
        auto& audition = *rig->block.audition;
        audition.buffer.setSize (2, frames);
        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::fill (audition.buffer.getWritePointer (ch), 0.5f, frames);
        audition.sampleRate = 48000.0;
        audition.position = 0.0;
        // No layer is loaded, so the output is the audition alone. Of 100 frames the last one is
        // not played: frame 98 sounds, frame 99 is silent, and the position then goes to -1, which
        // means stopped.
        const auto& out = rig->run (128);
        const float expected = 0.5f * audition.gain; // mixed in after the master volume
        if (frames > 4)
        {
            EXPECT_NEAR (out[98], expected, 1e-4f);
            EXPECT_NEAR (out[99], 0.0f, 1e-6f);
            EXPECT_EQ (audition.position.load(), -1.0);
        }
        else
        {
            EXPECT_EQ (out[0], 0.0f);
            EXPECT_EQ (audition.position.load(), 0.0); // never played, left where it was
        }
    }
}

TEST (SamplerAudioBlock, AuditionStopDuringABlockWins)
{
    auto rig = makeRig();
    auto& audition = *rig->block.audition;
    audition.buffer.setSize (2, 48000);
    audition.buffer.clear();
    audition.position = 0.0;
    // Stop the audition from another thread while blocks run; once it is stopped and a block
    // has finished after that, it stays stopped.
    std::atomic<bool> stopped{false};
    std::thread stopper (
        [&]
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
            // The audio thread also moves the position as it plays. Its update for a block must
            // not replace a -1 stored during that block, or the audition would go on playing after
            // the stop.
            audition.position.store (-1.0);
            stopped = true;
        });
    while (!stopped)
        rig->run (64);
    stopper.join();
    rig->run (64);
    EXPECT_EQ (audition.position.load(), -1.0);
}

TEST (SamplerAudioBlock, NothingLeavesAboveTheCeiling)
{
    auto rig = makeRig();
    const auto square = [] (int i) { return (i / 50) % 2 == 0 ? 1.0f : -1.0f; };
    rig->load (0, 96000, square);
    rig->load (1, 96000, square);
    for (int L = 0; L < 2; ++L)
        rig->set (L, LayerValue::gain, 1.25f);
    rig->set (MasterValue::masterVolume, 1.25f);
    rig->prepare (48000.0);
    // Sixteen notes on two layers with raised gains push the mix far over full scale. The lower
    // bound on the peak shows that the output really got close to the ceiling; 0.96605 is -0.3 dB.
    for (int n = 0; n < 16; ++n)
        rig->engine.noteOn (40 + n, 1.0f);
    float peak = 0.0f;
    for (int b = 0; b < 40; ++b)
    {
        rig->run (512);
        for (size_t i = 0; i < rig->left.size(); ++i)
            peak = std::max ({peak, std::abs (rig->left[i]), std::abs (rig->right[i])});
    }
    EXPECT_GT (peak, 0.9f);
    EXPECT_LE (peak, 0.96605f);
}

TEST (SamplerAudioBlock, MidiOfALockedBlockIsAppliedNext)
{
    auto rig = makeRig();
    rig->load (0, 480000, 0.5f);
    rig->midi.addEvent (juce::MidiMessage::noteOn (1, 60, 1.0f), 0);
    rig->midi.addEvent (juce::MidiMessage::controllerEvent (1, 64, 127), 1);
    rig->run (512);
    // The next block finds the lock held: its note-off and pedal lift are kept ...
    juce::MidiBuffer locked;
    locked.addEvent (juce::MidiMessage::noteOff (1, 60), 5);
    locked.addEvent (juce::MidiMessage::controllerEvent (1, 64, 0), 6);
    // While the pedal is down, the note-off alone would not release the note, so the release
    // checked below needs both kept events, applied in their order.
    rig->block.keepBlockMidi (locked);
    // ... and end the note in the next block that gets it.
    rig->run (512);
    EXPECT_EQ (rig->engine.voices[0].ampEnvelope[0].stage, stageRelease);
    EXPECT_FALSE (rig->engine.settings->sustainPedal.load());
}

TEST (SamplerAudioBlock, UiNoteQueueHoldsAtMost127)
{
    UiNoteQueue queue;
    initUiNoteQueue (queue);
    int pushed = 0;
    // A full queue refuses the push and returns false instead of overwriting unread notes.
    // Draining makes room again, which the last push confirms.
    while (queue.push (0, 60, 0.5f))
        ++pushed;
    EXPECT_EQ (pushed, 127);
    int drained = 0;
    queue.drain ([&] (const UiNoteEvent&) { ++drained; });
    EXPECT_EQ (drained, 127);
    EXPECT_TRUE (queue.push (1, 61, 0.0f));
}

TEST (SamplerAudioBlock, NoAllocationInABusyBlock)
{
    for (const int blockSize : {64, 512})
    {
        SCOPED_TRACE (blockSize);
        auto rig = makeRig();
        rig->load (0, 96000, 0.3f);
        rig->load (1, 96000, 0.3f);
        rig->engine.settings->unisonVoices = 4;
        rig->set (MasterValue::chorusMix, 0.5f);
        rig->set (MasterValue::delayMix, 0.5f);
        rig->set (MasterValue::reverbMix, 0.5f);
        rig->set (MasterValue::masterCrush, 0.5f);
        auto& audition = *rig->block.audition;
        audition.buffer.setSize (2, 4800);
        audition.buffer.clear();
        audition.position = 0.0;
        // Twelve bytes are more than a juce::MidiMessage stores in itself, so turning this event
        // into one would allocate. The block has to get by without that.
        const std::uint8_t sysex[12] = {0xf0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0xf7};
        std::vector<juce::MidiBuffer> messages (40);
        for (int b = 0; b < 40; ++b)
        {
            messages[static_cast<size_t> (b)].addEvent (juce::MidiMessage::noteOn (1, 40 + b % 30, 0.8f),
                                                        b % blockSize);
            messages[static_cast<size_t> (b)].addEvent (sysex, 12, 3);
        }
        // This run also sizes the output vectors, so later runs of the same length reuse their
        // memory.
        rig->run (blockSize); // first touches outside the measurement

        const long locksBefore = deze::sampler::test::lockCallsOnThisThread();
        deze::test::AllocationCounter counter;
        for (int b = 0; b < 40; ++b)
        {
            // The arpeggiator joins halfway, so both direct and stepped notes are measured. The
            // position moves 0.05 beat, or 1200 samples, per block, more than either block size,
            // so the host appears to jump ahead.
            if (b == 20)
                rig->arpeggiate (arpUp, 2, 8);
            rig->block.uiNotes.push (0, 70, 0.5f);
            rig->run (blockSize, b * 0.05, 120.0, &messages[static_cast<size_t> (b)]);
        }
        const auto allocations = counter.allocations();
        const long locks = deze::sampler::test::lockCallsOnThisThread() - locksBefore;
        EXPECT_EQ (allocations, 0);
        EXPECT_EQ (locks, 0);
    }
}

TEST (SamplerAudioBlock, PageNotesAndRequestsFromAnotherThread)
{
    // The page thread queues 1000 note pairs (waiting while the ring is full) and raises the
    // requests now and then while the audio thread runs blocks: every note arrives, in order.
    auto rig = makeRig();
    rig->load (0, 48000, 0.3f);
    std::atomic<bool> done{false};
    std::thread page (
        [&]
        {
            for (int i = 0; i < 2000; ++i)
            {
                // i / 2 gives both events of a pair the same note: 0 and 1 use 60, 2 and 3 use 61.
                // The first value of push is 0 for the start of a note and 1 for its end.
                const int note = 60 + (i / 2) % 12;
                while (!rig->block.uiNotes.push (i % 2, note, 0.7f))
                    std::this_thread::yield();
                if (i % 100 == 0)
                    rig->block.arpUnlatchRequest->store (true);
            }
            done = true;
        });
    // done is read first: once it is true no more pushes come, so equal indices then mean that the
    // queue is empty for good. Blocks have to keep running until then, because the page thread
    // waits for room in the queue.
    while (!done.load() || rig->block.uiNotes.readIndex.load() != rig->block.uiNotes.writeIndex.load())
        rig->run (64);
    page.join();
    EXPECT_EQ (rig->engine.voiceStartCounter, 1000u);
    for (const auto& v : rig->engine.voices)
        EXPECT_TRUE (!v.active || v.ampEnvelope[0].stage == stageRelease);
}
