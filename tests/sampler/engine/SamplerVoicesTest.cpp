/*
 * Drives a SamplerVoiceEngine with notes, raw MIDI bytes and block renders, then checks voice
 * state, envelope levels, published values and the audio itself. A test builds a Rig, loads
 * generated samples into layer A (index 0) and sometimes layer B (index 1), adjusts settings,
 * starts notes and renders. Sound moves on only while frames are rendered, so the frame counts
 * between steps are part of each scenario. The engine reads parameters, settings and sample data
 * through pointers into the Rig, so both share one lifetime. Smoothed parameters need a prepare
 * after they are set when a check depends on their final value at once.
 */
#include "sampler/engine/SamplerVoices.h"
#include "sampler/engine/Arpeggiator.h"
#include "tests/common/AllocationCounter.h"
#include "tests/sampler/engine/LockCallCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <mutex>
#include <vector>

using namespace deze::sampler;

namespace
{
// At this rate one millisecond is 48 samples, which is where figures such as 288 samples for 6 ms
// come from.
constexpr double rate = 48000.0;

// The wave starts at phase 0 on frame 0, and the frame count is seconds times sourceRate, cut to a
// whole number. sourceRate may differ from the engine's rate, which the resampling check uses.
std::vector<float> sine (double hz, double sourceRate, double seconds, float amplitude = 0.5f)
{
    std::vector<float> out (static_cast<size_t> (seconds * sourceRate));
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = amplitude * static_cast<float> (std::sin (2.0 * 3.14159265358979 * hz * i / sourceRate));
    return out;
}

// With a flat input the output is the input times the gain, so envelopes, fades and pans can be
// read straight from the rendered samples.
std::vector<float> constant (int frames, float value)
{
    return std::vector<float> (static_cast<size_t> (frames), value);
}

/** An engine with every parameter behind its own atomic (starting at its default), both
    layers loaded with generated mono samples, prepared at 48 kHz. */
struct Rig
{
    SamplerVoiceEngine engine;
    SamplerEngineSettings settings;
    ArpState arp;
    // The engine keeps the addresses of these atomics, so a Rig must stay where it was built.
    // Atomics can be neither copied nor moved, which rules out copying a Rig as well.
    std::atomic<float> layerValues[2][static_cast<int> (LayerValue::count)];
    std::atomic<float> voiceValues[static_cast<int> (VoiceValue::count)];
    // Owns the audio that the layers point at. A buffer has to live as long as a voice may still
    // read it.
    std::vector<float> samples[2];
    // Reused by each call of render, so a result lasts only until the next one.
    std::vector<float> left, right;

    Rig()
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
        // All pointers are in place before prepare runs, because prepare settles the smoothed
        // values from the current parameters.
        engine.settings = &settings;
        engine.arp = &arp;
        engine.prepare (rate);
    }

    void set (int L, LayerValue p, float v) { layerValues[L][static_cast<int> (p)].store (v); }
    void set (VoiceValue p, float v) { voiceValues[static_cast<int> (p)].store (v); }

    // Root 60 and the engine's own rate are the defaults, so note 60 plays the data at its
    // original pitch. The call changes neither the reverse, muted and loop settings of the layer
    // nor the smoothed values.
    void load (int L, std::vector<float> data, double sourceRate = rate, int root = 60)
    {
        // Replacing the vector's contents can release the old buffer, so the layer's pointers and
        // length are renewed right after it, before anything renders.
        samples[L] = std::move (data);
        auto& in = engine.layers[L];
        in.loaded = true;
        // Both channels read the same mono buffer, so a left and right difference in the output
        // comes from the engine's panning and not from the sample.
        in.left = in.right = samples[L].data();
        in.length = static_cast<int> (samples[L].size());
        in.sourceRate = sourceRate;
        in.rootMidiNote = root;
    }

    /** Plain settings for level checks: layer A only through the key split, no velocity
        scaling, filter fully open (passes the dry signal), the smoothed values settled. */
    void plainLayerA (std::vector<float> data)
    {
        load (0, std::move (data));
        settings.splitMode = 2;
        settings.splitMidiNote = 128; // every note lies below the split: layer A only
        set (0, LayerValue::velToVol, 0.0f);
        // Runs last so that the smoothed values settle on the settings made above. Without it the
        // first rendered samples would still be moving towards them.
        engine.prepare (rate);
    }

    // Returns a reference to the left buffer, which the next call overwrites. A caller that needs
    // two results at once must copy the first, as the envelope test does.
    const std::vector<float>& render (int n)
    {
        left.assign (static_cast<size_t> (n), 0.0f);
        right.assign (static_cast<size_t> (n), 0.0f);
        engine.render (n, left.data(), right.data(), true);
        return left;
    }

    // Counts by the active flag alone, so a voice in its release stage still counts until the
    // engine ends it.
    int activeVoices() const
    {
        int n = 0;
        for (const auto& v : engine.voices)
            n += v.active ? 1 : 0;
        return n;
    }

    int activeTails() const
    {
        int n = 0;
        for (const auto& v : engine.tailVoices)
            n += v.active ? 1 : 0;
        return n;
    }

    // Sends the message through the engine's byte parser, so status, controller and value decoding
    // are tested along with the effect. The bytes sit on the stack, which keeps this helper free
    // of allocations.
    void midi (std::uint8_t a, std::uint8_t b, std::uint8_t c)
    {
        const std::uint8_t bytes[3] = {a, b, c};
        engine.handleMidiBytes (bytes, 3);
    }
};

// The heap block gives the Rig a fixed address for the pointers that the engine holds into it.
std::unique_ptr<Rig> makeRig()
{
    return std::make_unique<Rig>();
}

/** Frequency from the mean spacing of rising zero crossings (interpolated). */
double measureFrequency (const std::vector<float>& x, int from, int to)
{
    // A negative first means that no crossing has been found yet. That first crossing only sets
    // the start, so crossings counts the periods between first and last.
    double first = -1.0, last = -1.0;
    int crossings = 0;
    for (int i = from + 1; i < to; ++i)
        if (x[i - 1] < 0.0f && x[i] >= 0.0f)
        {
            // Places the crossing on the straight line between two samples. With x[i - 1] = -0.1
            // and x[i] = 0.3 the offset is -0.1 / -0.4 = 0.25, so t is i - 0.75.
            const double t = (i - 1) + x[i - 1] / (x[i - 1] - x[i]);
            if (first < 0.0)
                first = t;
            else
                ++crossings;
            last = t;
        }
    // Fewer than two crossings give no period, and the result is then 0 instead of a division by
    // zero. For 880 Hz the mean spacing is about 54.55 samples, and 48000 / 54.55 gives 880.
    return crossings > 0 ? rate * crossings / (last - first) : 0.0;
}
} // namespace

//==============================================================================
TEST (SamplerVoices, PolyStealRetriggerAndTails)
{
    auto rig = makeRig();
    rig->load (0, sine (440.0, rate, 2.0));
    for (int n = 0; n < 16; ++n)
    {
        rig->engine.noteOn (40 + n, 0.8f);
        // Rendering between the notes raises each voice's amp level above 0, which a stolen voice
        // needs to leave a tail, and gives the voices different ages.
        rig->render (64);
    }
    EXPECT_EQ (rig->activeVoices(), 16);
    const auto firstIndex = 0; // note 40 started longest ago, in voice 0
    rig->engine.noteOn (90, 0.8f);
    EXPECT_EQ (rig->engine.voices[firstIndex].note, 90);
    ASSERT_EQ (rig->activeTails(), 1);
    EXPECT_EQ (rig->engine.tailVoices[0].note, 40);
    // The fade takes 6 ms, or 0.006 * 48000 = 288 samples, so each sample takes 1/288 off the fade
    // level.
    EXPECT_FLOAT_EQ (rig->engine.tailVoices[0].fadeStep, 1.0f / 288.0f);

    // The tail lasts 6 ms: alive after 287 samples, gone on the 288th.
    rig->render (287);
    EXPECT_TRUE (rig->engine.tailVoices[0].active);
    rig->render (1);
    EXPECT_FALSE (rig->engine.tailVoices[0].active);

    // The same key again restarts its own voice; the old sound goes to a tail.
    const int voiceOf41 = 1;
    rig->engine.noteOn (41, 0.8f);
    EXPECT_EQ (rig->engine.voices[voiceOf41].note, 41);
    EXPECT_EQ (rig->activeVoices(), 16);
    EXPECT_EQ (rig->activeTails(), 1);
    // Slot 0 became free when the tail of note 40 ended, so the old sound of note 41 lands there
    // again.
    EXPECT_EQ (rig->engine.tailVoices[0].note, 41);
}

TEST (SamplerVoices, StealWithoutTailAndTailReplacement)
{
    auto rig = makeRig();
    rig->load (0, sine (440.0, rate, 2.0));

    // Started but never rendered: both amp levels are 0, so a retrigger leaves no tail.
    rig->engine.noteOn (60, 0.8f);
    rig->engine.noteOn (60, 0.8f);
    EXPECT_EQ (rig->activeTails(), 0);

    // Eight busy tails with different fade levels: a ninth replaces the lowest.
    for (int i = 0; i < numTailVoices; ++i)
    {
        auto& t = rig->engine.tailVoices[i];
        t.active = true;
        // Slot 5 gets 0.1 while the others get 0.50 to 0.57, so there is one clear lowest level.
        t.fadeLevel = i == 5 ? 0.1f : 0.5f + 0.01f * i;
        t.note = 100 + i;
    }
    // These samples also lift the amp level of the voice on note 60 above 0. Without them the last
    // note-on would have no sound to move into a tail.
    rig->render (64);
    for (auto& t : rig->engine.tailVoices) // rendering moved the fades; pin them again
        t.fadeLevel = 0.5f, t.active = true;
    rig->engine.tailVoices[5].fadeLevel = 0.1f;
    rig->engine.noteOn (60, 0.8f);
    EXPECT_EQ (rig->engine.tailVoices[5].note, 60);
    // The replaced slot starts its fade from the top and does not inherit the 0.1 that got it
    // chosen.
    EXPECT_FLOAT_EQ (rig->engine.tailVoices[5].fadeLevel, 1.0f);
}

TEST (SamplerVoices, MonoLegatoAndParallelChord)
{
    struct Case
    {
        const char* name;
        int voiceMode;
        bool parallel;
        // True where releasing E must bring back C, which is still held. In the other two cases
        // the same release ends the voice.
        bool returnsToC;
    };
    for (const Case c :
         {Case{"legato", 2, false, true}, Case{"mono", 1, false, false}, Case{"parallel chord", 2, true, false}})
    {
        SCOPED_TRACE (c.name);
        auto rig = makeRig();
        rig->load (0, sine (440.0, rate, 4.0));
        rig->settings.voiceMode = c.voiceMode;
        rig->settings.parallelChordMode = c.parallel;
        // A glide time above 0 keeps the pitch strictly between the two notes 64 samples after the
        // change, which the legato case checks.
        rig->set (VoiceValue::glideTime, 50.0f);
        auto& v = rig->engine.voices[0];

        rig->engine.noteOn (60, 0.8f);
        rig->render (4800);
        rig->engine.noteOn (64, 0.8f);
        EXPECT_EQ (v.note, 64);
        EXPECT_EQ (rig->activeVoices(), 1);
        if (c.voiceMode == 2 && !c.parallel)
        {
            EXPECT_NE (v.ampEnvelope[0].stage, stageAttack); // no new attack
            EXPECT_EQ (rig->activeTails(), 0);
            rig->render (64);
            EXPECT_GT (v.currentPitch, 60.0); // glides from C ...
            EXPECT_LT (v.currentPitch, 64.0); // ... towards E
        }
        else
            EXPECT_EQ (rig->activeTails(), 1);

        rig->render (4800);
        // Note 60 is still down here. Legato falls back to it and keeps its envelope running,
        // while mono and the parallel chord stay on 64 and release.
        rig->engine.noteOff (64);
        if (c.returnsToC)
        {
            EXPECT_EQ (v.note, 60);
            EXPECT_NE (v.ampEnvelope[0].stage, stageRelease);
            EXPECT_EQ (rig->engine.monoNoteCount, 1);
            rig->engine.noteOff (60);
            EXPECT_EQ (rig->engine.monoNoteCount, 0);
        }
        else
            EXPECT_EQ (v.note, 64);
        // Legato reaches release through its second note-off, the other cases through their first.
        EXPECT_EQ (v.ampEnvelope[0].stage, stageRelease);
    }
}

TEST (SamplerVoices, VelocityPedalControllersAndArpeggiator)
{
    auto rig = makeRig();
    rig->load (0, sine (440.0, rate, 4.0));

    rig->engine.noteOn (60, 0.01f);
    // The velocity is raised to a floor of 0.05, so the very soft 0.01 does not reach the voice
    // unchanged.
    EXPECT_FLOAT_EQ (rig->engine.voices[0].velocity, 0.05f);
    rig->midi (0x90, 60, 0); // note-on at velocity 0 ends the note
    EXPECT_EQ (rig->engine.voices[0].ampEnvelope[0].stage, stageRelease);

    // Pedal: a released key stays held; the lift releases only keys no longer down.
    auto pedalRig = makeRig();
    pedalRig->load (0, sine (440.0, rate, 4.0));
    pedalRig->midi (0x90, 60, 100);
    pedalRig->midi (0x90, 64, 100);
    pedalRig->render (4800);
    // Here 64 is the controller number of the sustain pedal, not the note. The pedal goes down
    // while both keys are held, and then only key 60 is released.
    pedalRig->midi (0xb0, 64, 127);
    pedalRig->midi (0x80, 60, 0);
    pedalRig->render (4800);
    const auto& c = pedalRig->engine.voices[0];
    const auto& e = pedalRig->engine.voices[1];
    EXPECT_NE (c.ampEnvelope[0].stage, stageRelease);
    EXPECT_TRUE (c.ampEnvelope[0].pedalHeld);
    pedalRig->midi (0xb0, 64, 0);
    EXPECT_EQ (c.ampEnvelope[0].stage, stageRelease);
    // Key 64 never got a note-off, so lifting the pedal must leave its voice sounding.
    EXPECT_NE (e.ampEnvelope[0].stage, stageRelease);

    // Pitch wheel and mod wheel.
    pedalRig->midi (0xe0, 0, 0);
    // The wheel sends 14 bits, low seven first, with the centre at 8192. Bytes 0, 0 give (0 -
    // 8192) / 8192 = -1.
    EXPECT_FLOAT_EQ (pedalRig->engine.settings->pitchBendValue.load(), -1.0f);
    pedalRig->midi (0xe0, 0x7f, 0x7f);
    // The highest value is 127 * 128 + 127 = 16383, so the top is 8191 / 8192 and stays just short
    // of 1.
    EXPECT_NEAR (pedalRig->engine.settings->pitchBendValue.load(), 8191.0f / 8192.0f, 1e-6);
    pedalRig->midi (0xb0, 1, 127);
    EXPECT_FLOAT_EQ (pedalRig->engine.settings->modWheelValue.load(), 1.0f);

    // All notes off and all sound off release every amp envelope and clear the mono stack.
    for (const int controller : {120, 123})
    {
        auto r = makeRig();
        r->load (0, sine (440.0, rate, 4.0));
        r->settings.voiceMode = 1;
        r->engine.noteOn (60, 0.8f);
        r->render (480);
        // Set by hand so that the message has held arpeggiator keys to clear; the arpeggiator
        // itself is not switched on here.
        r->arp.heldCount = 3;
        r->midi (0xb0, static_cast<std::uint8_t> (controller), 0);
        EXPECT_EQ (r->engine.voices[0].ampEnvelope[0].stage, stageRelease);
        EXPECT_EQ (r->engine.monoNoteCount, 0);
        EXPECT_EQ (r->arp.heldCount, 0);
    }

    // Arpeggiator with latch: released keys stay held, no voice starts.
    auto arpRig = makeRig();
    arpRig->settings.arpEnabled = true;
    arpRig->settings.arpLatch = true;
    arpRig->engine.noteOn (60, 0.8f);
    arpRig->engine.noteOn (64, 0.7f);
    arpRig->engine.noteOff (60);
    arpRig->engine.noteOff (64);
    EXPECT_EQ (arpRig->arp.heldCount, 2);
    // With the arpeggiator on, note-ons go to its held list. Nothing is rendered here, so this
    // shows that the note calls alone start no voice.
    EXPECT_EQ (arpRig->activeVoices(), 0);
}

TEST (SamplerVoices, ReaderPlacementReverseAndUnison)
{
    auto rig = makeRig();
    const int frames = 48000;
    rig->load (0, constant (frames, 0.1f));
    rig->engine.layers[0].reverse = true;
    rig->set (0, LayerValue::sampleStart, 0.2f);
    rig->settings.unisonVoices = 4;
    rig->engine.noteOn (60, 0.8f);
    const auto& v = rig->engine.voices[0];
    const double last = frames - 1;
    for (int k = 0; k < 4; ++k)
    {
        // Reversed, a start of 0.2 is measured from the end: 0.8 * 47999 = 38399.2. Each further
        // unison slot lies 0.0018 * 48000 = 86.4 frames lower, so slot 3 starts at 38140.
        EXPECT_NEAR (v.readers[0][k].position, 0.8 * last - k * 0.0018 * rate, 1e-3);
        EXPECT_EQ (v.readers[0][k].direction, -1);
    }
    const double before = v.readers[0][0].position;
    rig->render (100);
    EXPECT_LT (v.readers[0][0].position, before);

    // Near the start, the earlier slots stop at sample 0.
    rig->set (0, LayerValue::sampleStart, 0.95f);
    rig->load (0, constant (200, 0.1f));
    rig->engine.layers[0].reverse = true;
    rig->engine.noteOn (62, 0.8f);
    for (int k = 0; k < 4; ++k)
        EXPECT_GE (rig->engine.voices[1].readers[0][k].position, 0.0);
    // With 200 frames and a start of 0.95, slot 0 begins at 0.05 * 199 = 9.95. Slot 3 would land
    // 259.2 frames lower, far below 0, and is held at exactly 0. Voice 1 is used because voice 0
    // is still sounding.
    EXPECT_EQ (rig->engine.voices[1].readers[0][3].position, 0.0);
}

//==============================================================================
TEST (SamplerVoices, PitchFollowsNoteAndRoot)
{
    auto rig = makeRig();
    rig->load (0, sine (440.0, rate, 2.0), rate, 60);
    rig->settings.splitMode = 2;
    rig->settings.splitMidiNote = 128;
    rig->engine.noteOn (72, 1.0f);
    const auto& out = rig->render (24000);
    // Note 72 is twelve semitones above root 60, which doubles 440 Hz to 880. The measurement
    // skips the first 4800 samples, so the start of the note does not disturb it.
    EXPECT_NEAR (measureFrequency (out, 4800, 24000), 880.0, 0.5);

    // A 44.1 kHz sample plays at its own pitch at 48 kHz.
    auto other = makeRig();
    other->load (0, sine (440.0, 44100.0, 2.0), 44100.0, 69);
    other->settings.splitMode = 2;
    other->settings.splitMidiNote = 128;
    other->engine.noteOn (69, 1.0f);
    // Note and root are both 69, so only the sample rates matter. Reading one source frame per
    // output sample would sound at 440 * 48000 / 44100, about 478.9 Hz.
    EXPECT_NEAR (measureFrequency (other->render (24000), 4800, 24000), 440.0, 0.5);
}

TEST (SamplerVoices, VelocitySplitPlaysTheRightLayers)
{
    struct Case
    {
        float velocity;
        bool hearsA, hearsB;
    };
    for (const Case c : {Case{0.5f, true, false}, Case{0.8f, false, true}, Case{0.65f, true, true}})
    {
        SCOPED_TRACE (c.velocity);
        auto rig = makeRig();
        // Opposite signs tell the layers apart in the output: a positive value can only come from
        // A and a negative one from B.
        rig->load (0, constant (48000, 0.25f));  // A: positive
        rig->load (1, constant (48000, -0.25f)); // B: negative
        rig->settings.splitMode = 1;
        rig->settings.splitVelocity = 0.65f;
        rig->set (1, LayerValue::velToVol, 0.0f);
        // With velocity scaling off in both layers, the velocity of the case acts only through the
        // split.
        rig->set (0, LayerValue::velToVol, 0.0f);
        rig->engine.noteOn (60, c.velocity);
        rig->render (2400);
        auto& v = rig->engine.voices[0];
        // Each layer's share: silence one layer at a time and listen.
        const auto levelWith = [&] (int mutedLayer)
        {
            rig->engine.layers[mutedLayer].muted = true;
            // The voice is copied before the single sample and put back after it, so both
            // measurements start from the same envelope and reader state.
            const auto snapshot = v;
            const float out = rig->render (1)[0];
            v = snapshot;
            rig->engine.layers[mutedLayer].muted = false;
            return out;
        };
        const float aOnly = levelWith (1), bOnly = levelWith (0);
        EXPECT_EQ (aOnly > 1e-4f, c.hearsA);
        EXPECT_EQ (bOnly < -1e-4f, c.hearsB);
        if (c.hearsA && c.hearsB)
        {
            EXPECT_NEAR (aOnly, -bOnly, 1e-4f); // 0.65 sits in the middle: equal power
        }
    }
}

TEST (SamplerVoices, SilentLayerKeepsItsPlaceAndComesBackInPhase)
{
    auto rig = makeRig();
    // Layer A is loaded but holds zeros, so whatever is heard in this test comes from B.
    rig->load (0, constant (96000, 0.0f));
    rig->load (1, sine (440.0, rate, 2.0), rate, 60);
    rig->set (VoiceValue::abMix, 0.0f);
    rig->engine.prepare (rate);
    rig->engine.noteOn (60, 1.0f);
    const auto& quiet = rig->render (9600);
    float peak = 0.0f;
    for (float x : quiet)
        peak = std::max (peak, std::abs (x));
    EXPECT_LT (peak, 1e-3f);
    // B plays at its root note and the engine's rate, so its reader must advance one frame per
    // output sample even while the mix silences it.
    EXPECT_NEAR (rig->engine.voices[0].readers[1][0].position, 9600.0, 1e-6);

    // Raise the mix: B is heard exactly where a voice started with it audible would be.
    rig->set (VoiceValue::abMix, 1.0f);
    rig->engine.prepare (rate); // settles the smoothed mix at once
    const auto& out = rig->render (480);
    const auto& reference = rig->samples[1];
    double dot = 0.0, outEnergy = 0.0, refEnergy = 0.0;
    for (int i = 0; i < 480; ++i)
    {
        dot += out[i] * reference[9600 + i];
        outEnergy += out[i] * out[i];
        refEnergy += reference[9600 + i] * reference[9600 + i];
    }
    // This is a normalised correlation, so the gain drops out and only the shape and phase count.
    // One sample of offset at 440 Hz is 0.0576 radians and would give about 0.9983, which fails.
    EXPECT_GT (dot / std::sqrt (outEnergy * refEnergy), 0.9999);
}

TEST (SamplerVoices, OneShotEndsOnTheSampleWhereItsRegionEnds)
{
    auto rig = makeRig();
    // With 1001 frames the last index is 1000, which makes the region end fall on a round output
    // sample.
    rig->plainLayerA (constant (1001, 0.5f));
    rig->engine.noteOn (60, 1.0f);
    const auto& out = rig->render (1100);
    // Region end at frame 1000: the reader passes it on the 1000th output sample.
    EXPECT_GT (std::abs (out[990]), 0.0f);
    EXPECT_FALSE (rig->engine.voices[0].active);
    for (int i = 1000; i < 1100; ++i)
        EXPECT_EQ (out[i], 0.0f) << i;
    // The published count must already be 0 after the same render call in which the voice ended.
    EXPECT_EQ (rig->engine.published.activeVoices->load(), 0);
}

TEST (SamplerVoices, TailFadesInSmoothstepShape)
{
    auto rig = makeRig();
    rig->plainLayerA (constant (96000, 0.5f));
    rig->engine.noteOn (60, 1.0f);
    rig->render (9600); // well into sustain
    const float held = rig->render (1)[0];
    SamplerVoice& v = rig->engine.voices[0];
    // Calling the steal directly starts no new note, so the render below holds the tail alone.
    stealVoiceToTail (v, rig->engine.tailVoices, rate);
    const auto& out = rig->render (300);
    for (int i = 0; i < 288; i += 16)
    {
        const float s = 1.0f - i / 288.0f;
        // The fade follows (3 - 2s) * s * s while s falls in a straight line from 1. At i = 144, s
        // is 0.5 and the tail is at 2 * 0.25 = half of the held level.
        EXPECT_NEAR (out[i], held * (3.0f - 2.0f * s) * s * s, 2e-4f) << i;
    }
    EXPECT_FALSE (rig->engine.tailVoices[0].active);
    for (int i = 288; i < 300; ++i)
        EXPECT_EQ (out[i], 0.0f);
}

TEST (SamplerVoices, UnisonSpreadPansSlots)
{
    auto rig = makeRig();
    rig->plainLayerA (constant (96000, 0.5f));
    rig->settings.unisonVoices = 4;
    rig->set (VoiceValue::unisonSpread, 1.0f);
    rig->engine.noteOn (60, 1.0f);
    rig->render (4800);
    // Listen to each slot alone by finishing the others.
    const float gainL = std::cos (3.14159265f / 4) * 0.85f;
    const float expectedPan[4] = {0.0f, 1.0f / 3.0f, 2.0f / 3.0f, 1.0f};
    auto& v = rig->engine.voices[0];
    for (int k = 0; k < 4; ++k)
    {
        // Saved before the other slots are marked finished and restored afterwards, so each slot
        // is heard from the same voice state.
        const auto saved = v;
        for (int j = 0; j < 4; ++j)
            v.readers[0][j].finished = j != k;
        rig->render (1);
        v = saved;
        // The pan is turned into an angle from 0 to 90 degrees. Slot 1 at 1/3 gives 30 degrees, so
        // its left share is 0.866 and its right share 0.5; slot 0 is wholly left and slot 3 wholly
        // right.
        const double a = expectedPan[k] * 3.14159265 / 2;
        const float level = v.ampEnvelope[0].level;
        // Each of the four slots plays at half gain, so their powers add up to that of one slot at
        // full gain.
        EXPECT_NEAR (rig->left[0], 0.5f * gainL * level * std::cos (a) / 2.0, 1e-4) << k;
        EXPECT_NEAR (rig->right[0], 0.5f * gainL * level * std::sin (a) / 2.0, 1e-4) << k;
    }
}

TEST (SamplerVoices, LfoFreezesAtTinyDepth)
{
    auto rig = makeRig();
    rig->load (0, sine (440.0, rate, 2.0));
    rig->set (VoiceValue::lfoDepth, 0.001f);
    rig->engine.noteOn (60, 1.0f);
    rig->render (4800);
    // A depth of 0.001 counts as off: the phase must be exactly 0 although a note has sounded for
    // 4800 samples.
    EXPECT_EQ (rig->engine.context().lfoPhase, 0.0);
    rig->set (VoiceValue::lfoDepth, 0.5f);
    rig->render (480);
    EXPECT_GT (rig->engine.context().lfoPhase, 0.0);
}

TEST (SamplerVoices, UnplayableLayersRenderNothing)
{
    struct Case
    {
        const char* name;
        bool loaded, muted;
        int frames;
    };
    for (const Case c :
         {Case{"muted", true, true, 4800}, Case{"empty", false, false, 4800}, Case{"seven frames", true, false, 7}})
    {
        SCOPED_TRACE (c.name);
        auto rig = makeRig();
        rig->load (0, constant (c.frames, 0.5f));
        // Set after load, which marks the layer as loaded whatever the case asks for.
        rig->engine.layers[0].loaded = c.loaded;
        rig->engine.layers[0].muted = c.muted;
        rig->engine.noteOn (60, 1.0f);
        for (float x : rig->render (256))
            ASSERT_EQ (x, 0.0f);
        // The note must not leave a silent voice behind that would go on occupying a slot.
        EXPECT_EQ (rig->activeVoices(), 0);
    }
}

TEST (SamplerVoices, PublishesOnAnEmptyCall)
{
    auto rig = makeRig();
    rig->load (0, constant (48000, 0.1f));
    rig->load (1, constant (48000, 0.1f));
    rig->engine.noteOn (60, 1.0f);
    rig->engine.noteOn (64, 1.0f);
    rig->engine.noteOn (100, 1.0f);
    // Zero frames with null buffers is a valid call: nothing is written, yet the published values
    // are still refreshed.
    rig->engine.renderLayersChunked (rig->engine.voices, rig->engine.tailVoices, rate, 0, nullptr, nullptr, true, true);
    EXPECT_EQ (rig->engine.published.activeVoices->load(), 3);
    EXPECT_EQ (rig->engine.published.noteMaskLow->load(), 1ull << 60);
    // Notes 64 and up use the high mask at bit note - 64, so note 64 sets bit 0 and note 100 sets
    // bit 36.
    EXPECT_EQ (rig->engine.published.noteMaskHigh->load(), (1ull << 0) | (1ull << 36));
    EXPECT_NEAR (rig->engine.published.playheadA->load(), 0.0f, 1e-6f);
}

TEST (SamplerVoices, EnvelopeStepsOnRenderedOutput)
{
    auto rig = makeRig();
    // Ten seconds of audio outlast the two seconds rendered, so the end of the sample cannot cut
    // into the envelope.
    rig->plainLayerA (constant (480000, 0.5f));
    rig->set (0, LayerValue::ampAttack, 10.0f);
    rig->set (0, LayerValue::ampDecay, 50.0f);
    rig->set (0, LayerValue::ampSustain, 0.5f);
    rig->set (0, LayerValue::ampRelease, 20.0f);
    rig->engine.noteOn (60, 1.0f);
    // Copied, not bound by reference, because the release render below overwrites the same buffer.
    const auto attack = rig->render (48000);
    rig->engine.noteOff (60);
    const auto release = rig->render (48000);

    // Sample value, centre slot gain and the layer's gain at pan 0.
    const double scale = 0.5 * std::cos (3.14159265358979 / 4) * std::cos (3.14159265358979 / 4) * 0.85;
    // Each coefficient is the share of the remaining distance covered per sample. An attack of 10
    // ms is 480 samples, so it is 1 - exp(-3.5 / 480), about 0.00727.
    const float ac = static_cast<float> (1.0 - std::exp (-3.5 / (10.0 * 0.001 * rate)));
    const float dc = static_cast<float> (1.0 - std::exp (-4.6 / (50.0 * 0.001 * rate)));
    const float rc = static_cast<float> (1.0 - std::exp (-4.6 / (20.0 * 0.001 * rate)));

    // Replay the step rules and compare with what was heard.
    float level = 0.0f;
    int stage = 1;
    for (int i = 0; i < 48000; ++i)
    {
        if (stage == 1)
        {
            // The target of 1.08 lies above the peak, so the level really crosses 1 and the stage
            // can end, here after about 357 samples. A target of 1 would only be approached.
            level += (1.08f - level) * ac;
            if (level >= 1.0f)
                level = 1.0f, stage = 2;
        }
        else if (stage == 2)
        {
            level += (0.5f - level) * dc;
            // The decay also only approaches its target, so it snaps to the sustain level once
            // within 0.0005. Starting from 1 that takes about 3604 samples.
            if (std::abs (level - 0.5f) <= 0.0005f)
                level = 0.5f, stage = 3;
        }
        else
            level += (0.5f - level) * 0.02f;
        // The scale is 0.5 * 0.5 * 0.85 = 0.2125, so the sustain at level 0.5 is heard as 0.10625.
        ASSERT_NEAR (attack[i], level * scale, 2e-5) << i;
    }
    bool ended = false;
    for (int i = 0; i < 48000; ++i)
    {
        if (!ended)
        {
            level += (0.0f - level) * rc;
            // Release carries on from the sustain level and is cut to exactly 0 at 0.00025. From
            // 0.5 that is after about 1587 samples, well inside the block.
            if (level <= 0.00025f)
                level = 0.0f, ended = true;
        }
        ASSERT_NEAR (release[i], level * scale, 2e-5) << i;
    }
    EXPECT_TRUE (ended);
    EXPECT_FALSE (rig->engine.voices[0].active);
}

TEST (SamplerVoices, NoAllocationInNotesMidiAndRendering)
{
    auto rig = makeRig();
    rig->load (0, sine (440.0, rate, 2.0));
    rig->load (1, sine (220.0, 44100.0, 2.0), 44100.0);
    rig->settings.unisonVoices = 4;
    rig->set (VoiceValue::glideTime, 20.0f);
    rig->set (VoiceValue::lfoDepth, 0.4f);
    rig->set (VoiceValue::analogDrift, 0.5f);
    rig->engine.layers[1].pitchMode = 1;
    rig->engine.layers[0].loopMode = 2;
    // Allocated before the counter starts, since the counted part must not allocate.
    std::vector<float> l (8192), r (8192);
    const std::uint8_t sysex[12] = {0xf0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0xf7};

    const long locksBefore = deze::sampler::test::lockCallsOnThisThread();
    deze::test::AllocationCounter counter;
    // There are 16 voices, so the last eight of these notes steal one and bring the tails into the
    // counted section.
    for (int n = 0; n < 24; ++n)
    {
        rig->engine.noteOn (40 + n, 0.7f);
        // Calls the engine directly, because the Rig's own render resizes its vectors and could
        // allocate.
        rig->engine.render (512, l.data(), r.data(), true);
    }
    rig->midi (0xb0, 64, 127);
    rig->midi (0xe0, 10, 70);
    rig->engine.handleMidiBytes (sysex, 12);
    rig->engine.noteOff (45);
    rig->midi (0xb0, 64, 0);
    rig->midi (0xb0, 123, 0);
    rig->engine.render (8192, l.data(), r.data(), true);
    // Both counts are taken before the first expectation, so the work of the test framework is not
    // included.
    const auto allocations = counter.allocations();
    const long locks = deze::sampler::test::lockCallsOnThisThread() - locksBefore;
    EXPECT_EQ (allocations, 0);
    EXPECT_EQ (locks, 0);
    // The counter itself works: a mutex taken here is seen.
    std::mutex probe;
    const long probeBefore = deze::sampler::test::lockCallsOnThisThread();
    probe.lock();
    probe.unlock();
    // The probe is checked only where the counter gives a count of 0 or more.
    if (probeBefore >= 0)
    {
        EXPECT_EQ (deze::sampler::test::lockCallsOnThisThread() - probeBefore, 1);
    }
    // The lanes live in their own heap block, not inside the engine.
    EXPECT_LT (sizeof (SamplerVoiceEngine), sizeof (SamplerRenderContext) / 4);
}
