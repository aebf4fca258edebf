// Block processing of "Deze Zevir" as a host drives it: the gate, MIDI pitch, tempo and
// synced phases, the morph mix, layer buses, solo, the audition voice and the busy lock.

#include "ZevirPlayTestSupport.h"

#include "ambience/engine/FractureFx.h"
#include "ambience/engine/LayerVoice.h"
#include "ambience/engine/VortexFx.h"

using namespace deze::ambience;
using deze::ambience::test::Player;
using deze::ambience::test::Recording;
using deze::ambience::test::ZevirPlayTest;

namespace
{
namespace fixtures = deze::ambience::fixtures;

/** A layer that plays its sound through the sample player with every unit out of the way:
    the whole sound looped, the resonator slot as a wide-open tone filter, centre pan. */
void makePlain (Player& player, int i)
{
    auto& layer = player.processor->layers[(size_t) i];
    layer.engineMode = 0;
    layer.trimStart = 0.0f;
    layer.trimEnd = 1.0f;
    layer.filterEnabled = false;
    layer.midiPitchTrack = false;
    fixtures::setLayerParameter (*player.processor, i, "Cutoff", 1.0f);
    fixtures::setLayerParameter (*player.processor, i, "Pan", 0.0f);
    fixtures::setLayerParameter (*player.processor, i, "Pitch", 0.0f);
    fixtures::setLayerParameter (*player.processor, i, "Fine", 0.0f);
}

juce::MidiBuffer midiOf (std::initializer_list<juce::MidiMessage> messages)
{
    juce::MidiBuffer midi;
    int at = 0;
    for (const auto& m : messages)
        midi.addEvent (m, at++);
    return midi;
}
} // namespace

// Host stopped, host sync on, scene stopped: the gate is closed and the layers are silent,
// except one whose void unit is frozen, which keeps sounding.
TEST_F (ZevirPlayTest, ClosedGateSilencesLayersButAFrozenVoidKeepsSounding)
{
    Player player;
    for (int i : {0, 1})
    {
        ASSERT_TRUE (player.load (i, fixtures::sineBuffer (2.0, 48000.0, 2, 300.0 + 200.0 * i, 0.3f)));
        makePlain (player, i);
    }
    auto& frozen = player.processor->layers[0];
    frozen.voidParams.enabled = true;
    fixtures::setLayerParameter (*player.processor, 0, "VoidMix", 1.0f);
    player.processor->syncToHost = true;
    player.head.playing = true;
    player.run (100); // the host plays: the gate opens and the void line fills
    EXPECT_GT (Recording::rms (player.run (4).left (2)), 0.01);

    frozen.voidParams.freeze = true;
    player.run (20);
    player.head.playing = false;
    const auto closed = player.run (200);
    EXPECT_EQ (Recording::peak (closed.left (2), 512 * 5), 0.0f);   // layer B: nothing
    EXPECT_GT (Recording::rms (closed.left (1), 512 * 150), 0.001); // layer A: the frozen loop
    EXPECT_GT (Recording::rms (closed.left (0), 512 * 150), 0.001); // and it reaches the mix
}

// In MIDI gate mode only held notes open the gate; a note-on of velocity 0 is a note-off,
// surplus note-offs leave the count at 0, and controllers 123 and 120 close it at once.
TEST_F (ZevirPlayTest, MidiGateModeFollowsHeldNotes)
{
    Player player;
    ASSERT_TRUE (player.load (0, fixtures::sineBuffer (2.0, 48000.0, 2, 300.0, 0.3f)));
    makePlain (player, 0);
    auto& p = *player.processor;
    p.midiGateMode = true;
    p.scenePlaying = true;
    player.head.playing = true;
    p.syncToHost = true;

    auto sounds = [&player] (const juce::MidiBuffer& midi)
    { return Recording::rms (player.run (2, midi).left (1)) > 0.01; };

    EXPECT_FALSE (sounds ({})); // playing scene and host, no note
    EXPECT_TRUE (sounds (midiOf ({juce::MidiMessage::noteOn (1, 60, 0.8f), juce::MidiMessage::noteOn (2, 64, 0.8f)})));
    EXPECT_EQ (p.heldNoteCount.load(), 2);
    EXPECT_EQ (p.activeMidiNote.load(), 64);
    EXPECT_TRUE (sounds (midiOf ({juce::MidiMessage::noteOn (1, 60, (juce::uint8) 0)})));
    EXPECT_EQ (p.heldNoteCount.load(), 1);
    EXPECT_FALSE (sounds (midiOf (
        {juce::MidiMessage::noteOff (1, 64), juce::MidiMessage::noteOff (1, 64), juce::MidiMessage::noteOff (1, 64)})));
    EXPECT_EQ (p.heldNoteCount.load(), 0);

    for (int controller : {123, 120})
    {
        sounds (midiOf ({juce::MidiMessage::noteOn (1, 60, 0.8f), juce::MidiMessage::noteOn (1, 62, 0.8f)}));
        EXPECT_EQ (p.heldNoteCount.load(), 2);
        // The controller closes the gate within the block it arrives in.
        EXPECT_FALSE (sounds (midiOf ({juce::MidiMessage::controllerEvent (3, controller, 0)}))) << controller;
        EXPECT_EQ (p.heldNoteCount.load(), 0);
    }
    juce::MidiBuffer other =
        midiOf ({juce::MidiMessage::controllerEvent (1, 7, 100), juce::MidiMessage::pitchWheel (1, 9000)});
    EXPECT_FALSE (sounds (other));
}

// Note 67 with MIDI pitch tracking raises the layer by 7 semitones (and its resonator's
// transpose by 7); note 60 changes nothing; a layer without tracking ignores the note.
TEST_F (ZevirPlayTest, MidiNoteTransposesATrackingLayer)
{
    for (const auto& [note, track, expectedHz] : std::vector<std::tuple<int, bool, double>>{
             {67, true, 440.0 * std::pow (2.0, 7.0 / 12.0)}, {60, true, 440.0}, {67, false, 440.0}})
    {
        Player player;
        ASSERT_TRUE (player.load (0, fixtures::sineBuffer (2.0, 48000.0, 2, 440.0, 0.3f)));
        makePlain (player, 0);
        auto& layer = player.processor->layers[0];
        layer.midiPitchTrack = track;
        player.processor->scenePlaying = true;
        player.run (1, midiOf ({juce::MidiMessage::noteOn (1, note, 0.8f)}));
        const auto out = player.run (40);
        EXPECT_NEAR (deze::ambience::test::measureFrequency (out.left (1), 48000.0, 4800), expectedHz,
                     expectedHz * 0.002)
            << note << " " << track;
        EXPECT_NEAR (layer.resonatorFx.smoothedTranspose, track ? note - 60 : 0, 0.01) << note;
    }
}

// The host's tempo is clamped to 30..300 and ignored at 20 BPM or less; a host start at PPQ 5
// puts a resonator wave synced to 2 beats at phase 0.5.
TEST_F (ZevirPlayTest, HostTempoAndStartAlignment)
{
    Player player;
    auto& p = *player.processor;
    player.head.bpm = 500.0;
    player.run (1);
    EXPECT_EQ (p.bpm.load(), 300.0);
    player.head.bpm = 90.0;
    player.run (1);
    EXPECT_EQ (p.bpm.load(), 90.0);
    player.head.bpm = 15.0;
    player.run (1);
    EXPECT_EQ (p.bpm.load(), 90.0);

    auto& layer = p.layers[1];
    layer.waveSyncEnabled = true;
    fixtures::setLayerParameter (p, 1, "ResoSyncDiv", 4.0f); // 2 beats
    layer.resonatorFx.lfoPhase = 0.123;
    player.head.givesPpq = false; // a start without a position leaves the phase alone
    player.head.playing = true;
    player.run (1);
    EXPECT_EQ (layer.resonatorFx.lfoPhase, 0.123);
    player.head.playing = false;
    player.run (1);
    player.head.givesPpq = true;
    player.head.ppq = 5.0;
    player.head.playing = true;
    auto& other = p.layers[2];
    other.fractureParams.enabled = true;
    other.fractureParams.sync = true;
    other.vortexParams.enabled = true;
    other.vortexParams.sync = true;
    fixtures::setLayerParameter (p, 2, "FractureRate", 0.9f);
    fixtures::setLayerParameter (p, 2, "VortexRate", 0.9f);
    player.run (1); // gate closed (scene stopped, sync off): only the alignment touches it
    EXPECT_NEAR (layer.resonatorFx.lfoPhase, 0.5, 1e-12);
    auto fraction = [] (double cycles) { return cycles - std::floor (cycles); };
    const double fracturePhase = fraction (5.0 / fractureSyncBeats (0.9f));
    EXPECT_NEAR (other.fractureFx.phase, fracturePhase, 1e-6);
    EXPECT_NEAR (other.fractureFx.prevPhaseLeft, fracturePhase, 1e-6);
    EXPECT_NEAR (other.vortexFx.lfoPhase, fraction (5.0 / vortexSyncBeats (0.9f)), 1e-6);
    EXPECT_NEAR (layer.meterWavePhase.load(), 0.5f, 1e-6f);
    EXPECT_TRUE (p.hostIsPlaying.load());
}

// Morph (0, 0) plays only layer A; the centre gives every layer the weight 0.5. Each layer
// bus carries its own layer alone.
TEST_F (ZevirPlayTest, MorphWeightsAndLayerBuses)
{
    auto busLevels = [] (float x, float y)
    {
        Player player;
        for (int i = 0; i < 4; ++i)
        {
            EXPECT_TRUE (player.load (i, fixtures::sineBuffer (2.0, 48000.0, 2, 200.0 * (i + 1), 0.25f)));
            makePlain (player, i);
        }
        fixtures::setParameter (*player.processor, "morphX", x);
        fixtures::setParameter (*player.processor, "morphY", y);
        player.processor->scenePlaying = true;
        const auto out = player.run (20);
        std::array<double, 4> levels{};
        for (int i = 0; i < 4; ++i)
        {
            levels[(size_t) i] = Recording::rms (out.left (i + 1), 2048);
            // Each bus carries its own layer's frequency.
            if (levels[(size_t) i] > 0.0)
            {
                EXPECT_NEAR (deze::ambience::test::measureFrequency (out.left (i + 1), 48000.0, 2048), 200.0 * (i + 1),
                             1.0);
            }
        }
        return levels;
    };
    // Each corner plays its layer alone; the centre plays each at half that level.
    const float corners[4][2] = {{0.0f, 0.0f}, {1.0f, 0.0f}, {0.0f, 1.0f}, {1.0f, 1.0f}};
    std::array<double, 4> alone{};
    for (int c = 0; c < 4; ++c)
    {
        const auto levels = busLevels (corners[c][0], corners[c][1]);
        alone[(size_t) c] = levels[(size_t) c];
        EXPECT_GT (alone[(size_t) c], 0.05) << c;
        for (int i = 0; i < 4; ++i)
            if (i != c)
            {
                EXPECT_EQ (levels[(size_t) i], 0.0) << c << " " << i;
            }
    }
    const auto centre = busLevels (0.5f, 0.5f);
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR (centre[(size_t) i] / alone[(size_t) i], 0.5, 0.002) << i;
}

// Bus mode 1 keeps a layer out of the main mix; with its own bus disabled it is heard
// nowhere, yet its meter moves.
TEST_F (ZevirPlayTest, OwnBusOnlyLayerAndDisabledBus)
{
    Player player;
    ASSERT_TRUE (player.load (0, fixtures::sineBuffer (2.0, 48000.0, 2, 300.0, 0.3f)));
    makePlain (player, 0);
    auto& p = *player.processor;
    p.layers[0].outputBusMode = 1;
    p.scenePlaying = true;
    auto out = player.run (10);
    EXPECT_EQ (Recording::peak (out.left (0)), 0.0f);
    EXPECT_GT (Recording::rms (out.left (1)), 0.05);

    juce::AudioProcessor::BusesLayout mainOnly;
    mainOnly.outputBuses.add (juce::AudioChannelSet::stereo());
    for (int i = 0; i < 4; ++i)
        mainOnly.outputBuses.add (juce::AudioChannelSet::disabled());
    ASSERT_TRUE (p.setBusesLayout (mainOnly));
    player.channels = 2;
    p.layers[0].meterLevel = 0.0f;
    out = player.run (10);
    EXPECT_EQ (Recording::peak (out.left (0)), 0.0f);
    EXPECT_EQ (Recording::peak (out.right (0)), 0.0f);
    EXPECT_GT (p.layers[0].meterLevel.load(), 0.05f);
}

// Solo on B silences A, C and D (their buses too) and their meters fall by 0.82 per block;
// a solo on a layer without a sound still counts and silences all.
TEST_F (ZevirPlayTest, SoloSilencesTheOthers)
{
    Player player;
    for (int i = 0; i < 3; ++i)
    {
        ASSERT_TRUE (player.load (i, fixtures::sineBuffer (2.0, 48000.0, 2, 200.0 * (i + 1), 0.25f)));
        makePlain (player, i);
    }
    auto& p = *player.processor;
    p.scenePlaying = true;
    player.run (10);
    const float before = p.layers[0].meterLevel;
    const float beforeC = p.layers[2].meterLevel;
    ASSERT_GT (before, 0.01f);
    p.layers[1].solo = true;
    auto out = player.run (1);
    EXPECT_FLOAT_EQ (p.layers[0].meterLevel.load(), before * 0.82f);
    EXPECT_FLOAT_EQ (p.layers[2].meterLevel.load(), beforeC * 0.82f);
    player.run (1);
    EXPECT_FLOAT_EQ (p.layers[0].meterLevel.load(), before * 0.82f * 0.82f);
    out = player.run (4);
    EXPECT_EQ (Recording::peak (out.left (1)), 0.0f);
    EXPECT_EQ (Recording::peak (out.left (3)), 0.0f);
    EXPECT_GT (Recording::rms (out.left (2)), 0.05);

    p.layers[1].solo = false;
    p.layers[3].solo = true; // layer D holds no sound
    out = player.run (20);
    for (int bus = 0; bus < 5; ++bus)
        EXPECT_LT (Recording::peak (out.left (bus), 512 * 10), 1.0e-6f) << bus;
}

// A loud layer is bent by the soft limit on its own bus: never above 0.96605.
TEST_F (ZevirPlayTest, LoudLayerIsSoftLimited)
{
    Player player;
    ASSERT_TRUE (player.load (0, fixtures::sineBuffer (1.0, 48000.0, 2, 100.0, 0.99f)));
    makePlain (player, 0);
    fixtures::setLayerParameter (*player.processor, 0, "Gain", 1.25f);
    fixtures::setParameter (*player.processor, "morphX", 0.0f); // layer A alone, weight 1
    fixtures::setParameter (*player.processor, "morphY", 0.0f);
    player.processor->layers[0].loudnessGain = 1.0f;
    player.processor->luftsMode = 0;
    player.processor->scenePlaying = true;
    const auto out = player.run (20);
    EXPECT_GT (Recording::peak (out.left (1)), 0.9f);
    EXPECT_LT (Recording::peak (out.left (1)), 0.96605f);
}

// A 48 kHz audition in a 96 kHz host reads half a source sample per output sample and stops
// one sample before its end.
TEST_F (ZevirPlayTest, AuditionFollowsTheRateAndStopsBeforeItsEnd)
{
    Player player (96000.0, 64);
    juce::AudioBuffer<float> dc (1, 1001);
    juce::FloatVectorOperations::fill (dc.getWritePointer (0), 0.5f, 1001);
    auto& p = *player.processor;
    p.playAudition (std::move (dc), 48000.0, 1.0f);
    player.run (1);
    EXPECT_DOUBLE_EQ (p.audition.position, 32.0);
    const auto out = player.run (40);
    // 2000 output samples in all read positions 0 .. 999.5; position 1000 is the last sample.
    const int played = 2000 - 64;
    for (int k = 0; k < played; ++k)
        ASSERT_FLOAT_EQ (out.left (0)[(size_t) k], 0.5f) << k;
    EXPECT_FLOAT_EQ (out.right (0)[(size_t) played - 1], 0.5f);
    EXPECT_EQ (out.left (0)[(size_t) played], 0.0f);
    EXPECT_FALSE (p.audition.active);

    juce::AudioBuffer<float> loud (2, 1000);
    juce::FloatVectorOperations::fill (loud.getWritePointer (0), 2.0f, 1000);
    juce::FloatVectorOperations::fill (loud.getWritePointer (1), -2.0f, 1000);
    p.playAudition (std::move (loud), 96000.0, 1.2f);
    const auto clamped = player.run (2);
    EXPECT_FLOAT_EQ (clamped.left (0)[10], 0.97f);
    EXPECT_FLOAT_EQ (clamped.right (0)[10], -0.97f);
    p.stopAudition();
    EXPECT_EQ (Recording::peak (player.run (1).left (0)), 0.0f);
}

// While a loader holds the engine lock the block is silent, the clocks and meters stand still,
// and MIDI and the transport are still recorded.
TEST_F (ZevirPlayTest, BusyEngineLockGivesASilentBlockButRecordsMidiAndTransport)
{
    Player player;
    ASSERT_TRUE (player.load (0, fixtures::sineBuffer (2.0, 48000.0, 2, 300.0, 0.3f)));
    makePlain (player, 0);
    auto& p = *player.processor;
    p.scenePlaying = true;
    p.orbitShape = 1;
    player.run (5);
    const double clock = p.beatClock, phase = p.orbitPhase;
    const float meter = p.layers[0].meterLevel;
    ASSERT_GT (clock, 0.0);
    {
        const juce::SpinLock::ScopedLockType lock (p.engineLock);
        player.head.bpm = 140.0;
        player.head.givesPpq = false;
        const auto out = player.run (3, midiOf ({juce::MidiMessage::noteOn (1, 70, 0.5f)}));
        for (int bus = 0; bus < 5; ++bus)
            EXPECT_EQ (Recording::peak (out.left (bus)), 0.0f);
    }
    EXPECT_EQ (p.beatClock, clock);
    EXPECT_EQ (p.orbitPhase, phase);
    EXPECT_EQ (p.layers[0].meterLevel.load(), meter);
    EXPECT_EQ (p.heldNoteCount.load(), 1);
    EXPECT_EQ (p.activeMidiNote.load(), 70);
    EXPECT_EQ (p.bpm.load(), 140.0);
    EXPECT_GT (Recording::rms (player.run (2).left (0)), 0.01); // and it plays on after
}

// The gate-open block renders in chunks, each layer through its chain for a whole chunk: the
// output must not depend on how the host cuts the audio into blocks. The worst scene (four
// granular layers, every unit, orbit, convolution reverb, audition) in blocks of 1000 (four
// chunks, the last one short) and of 64 gives the same samples on every bus. Both render
// offline, so that the reverb waits for its long partitions' worker instead of taking its work
// back when the machine keeps the worker waiting (which gives the same output only within
// float rounding).
TEST_F (ZevirPlayTest, OutputDoesNotDependOnTheBlockSize)
{
    auto render = [] (int blockSize)
    {
        Player player (48000.0, blockSize);
        player.processor->setNonRealtime (true);
        EXPECT_TRUE (fixtures::enterWorstScene (*player.processor, 48000.0, DezeZevirAudioProcessor::numLayers));
        return player.run (48000 / blockSize);
    };
    const auto large = render (1000);
    const auto small = render (64);
    const size_t compared = 47936; // the samples both runs rendered (64 x 749)
    for (size_t c = 0; c < large.channels.size(); ++c)
    {
        ASSERT_GE (small.channels[c].size(), compared);
        int differing = 0;
        for (size_t i = 0; i < compared; ++i)
            differing += large.channels[c][i] != small.channels[c][i] ? 1 : 0;
        EXPECT_EQ (differing, 0) << "channel " << c;
        EXPECT_GT (Recording::rms (large.channels[c], 4800), 1.0e-4) << "channel " << c;
    }
}
