// Block processing of "Deze Drums" measured on the output buses: MIDI triggers (learn, shared
// notes, the chromatic lane), routing to lane buses, host tempo, the master chain's soft clip
// and idle reverb, a busy engine lock, stopping, and no allocation in the worst scene.

#include "tests/common/AllocationCounter.h"
#include "tests/common/TempHome.h"
#include "tests/drums/plugin/DrumScenes.h"

#include <gtest/gtest.h>

using namespace deze::drums;
using deze::drums::test::FakePlayHead;

namespace
{
// Gives each test its own processor, attached to a fake host and prepared at 48 kHz for blocks of
// 512. The temporary home is shared by the suite: it exists before the first processor is
// constructed and goes after the last one is destroyed.
struct DrumBlockTest : ::testing::Test
{
    static void SetUpTestSuite() { home = new deze::test::TempHome(); }
    static void TearDownTestSuite()
    {
        delete home;
        home = nullptr;
    }
    static deze::test::TempHome* home;

    static constexpr double rate = 48000.0;
    std::unique_ptr<DezeKitsAudioProcessor> processor = std::make_unique<DezeKitsAudioProcessor>();
    FakePlayHead host;

    void SetUp() override
    {
        host.bpm = 0.0; // no host tempo unless a test sets one
        host.hasPpq = false;
        processor->setPlayHead (&host);
        processor->prepareToPlay (rate, 512);
        // Master units that colour the signal are off; the output gain is 1.
        test::setMasterParameter (*processor, paramMasterOutput, 1.0f);
        test::setMasterParameter (*processor, paramDelayReturn, 0.0f);
        test::setMasterParameter (*processor, paramReverbReturn, 0.0f);
    }

    // Renders one block over all output channels and returns it. JUCE leaves a new buffer's
    // contents undefined, so checks for silence also prove that the processor wrote or cleared
    // those channels. Successive calls let musical time pass.
    juce::AudioBuffer<float> block (int samples, juce::MidiBuffer midi = {})
    {
        juce::AudioBuffer<float> buffer (processor->getTotalNumOutputChannels(), samples);
        processor->processBlock (buffer, midi);
        return buffer;
    }

    // `sample` is the offset inside the block that the buffer is handed to, not a running
    // position.
    static juce::MidiBuffer noteOn (int note, int sample, juce::uint8 velocity = 127)
    {
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, note, velocity), sample);
        return midi;
    }

    // The counter runs on through a test, so the expectations are totals and not the triggers of
    // the last block.
    int triggers (int lane) const { return processor->lanes[(size_t) lane].triggerCount.load(); }
};
deze::test::TempHome* DrumBlockTest::home = nullptr;

TEST_F (DrumBlockTest, MidiLearnSharedNotesAndTheChromaticLane)
{
    for (int lane : {2, 3, 5, 8, 9})
        test::putLaneSound (*processor, lane, 4800, rate, [] (int) { return 0.5f; });
    processor->lanes[5].triggerMidiNote = 70;
    processor->lanes[8].triggerMidiNote = 50;
    processor->lanes[9].triggerMidiNote = 50;

    // During a learn the note goes to the learning lane only.
    processor->midiLearnLane = 3;
    block (64, noteOn (70, 10));
    // One note completes the learn: it is stored on lane 3, played there once, reported through
    // learnedLane and learnedNote, and midiLearnLane falls back to -1. Lane 5 already listens to
    // 70 but stays quiet for this block.
    EXPECT_EQ (processor->lanes[3].triggerMidiNote.load(), 70);
    EXPECT_EQ (processor->learnedLane.load(), 3);
    EXPECT_EQ (processor->learnedNote.load(), 70);
    EXPECT_EQ (processor->midiLearnLane.load(), -1);
    EXPECT_EQ (triggers (3), 1);
    EXPECT_EQ (triggers (5), 0);

    // Afterwards a note shared by two lanes fires both.
    block (64, noteOn (70, 0));
    EXPECT_EQ (triggers (3), 2);
    EXPECT_EQ (triggers (5), 1);
    block (64, noteOn (50, 0, 64));
    EXPECT_EQ (triggers (8), 1);
    EXPECT_EQ (triggers (9), 1);
    EXPECT_NEAR (processor->lanes[8].lastVelocity.load(), 64.0f / 127.0f, 1.0e-6f);

    // The chromatic lane plays every note relative to its root; unloaded, the note rule applies.
    processor->chromaticLane = 2;
    processor->lanes[2].rootMidiNote = 60;
    processor->lanes[9].triggerMidiNote = 67;
    block (64, noteOn (67, 0));
    EXPECT_EQ (triggers (2), 1);
    EXPECT_EQ (triggers (9), 1);
    // Note 67 is seven semitones above the root 60, so the voice steps 2^(7/12), about 1.498,
    // source frames per output sample. The sound was stored at the output rate, which adds no
    // further factor.
    const auto& voice = processor->lanes[2].voices[0];
    EXPECT_NEAR (voice.rate, std::exp2 (7.0 / 12.0), 1.0e-9);

    // Without a sound lane 2 no longer takes every note, so only lane 9, whose trigger note is 67,
    // counts up.
    processor->lanes[2].isLoaded = false;
    block (64, noteOn (67, 0));
    EXPECT_EQ (triggers (2), 1);
    EXPECT_EQ (triggers (9), 2);

    // Note-offs and note-ons of velocity 0 trigger nothing.
    juce::MidiBuffer offs;
    offs.addEvent (juce::MidiMessage::noteOff (1, 67), 0);
    offs.addEvent (juce::MidiMessage::noteOn (1, 67, (juce::uint8) 0), 1);
    block (64, offs);
    EXPECT_EQ (triggers (9), 2);
}

TEST_F (DrumBlockTest, LanesPlayIntoTheirOwnBusesOrIntoMaster)
{
    // Every lane bus enabled; lanes 0..10 routed to buses 1..11, lane 11 on "Master".
    processor->releaseResources();
    // The bus layout changes between releaseResources() and a new prepareToPlay(), so the
    // processor is prepared again for the larger channel count.
    processor->enableAllBuses();
    processor->prepareToPlay (rate, 512);
    // Thirteen stereo buses, "Master" and one for each of the twelve lanes, give 26 channels.
    ASSERT_EQ (processor->getTotalNumOutputChannels(), 26);
    for (int lane = 0; lane < numLanes; ++lane)
    {
        // Each lane holds its own constant level, 0.01 to 0.12, so a sound in the wrong bus is
        // recognised by its amplitude.
        test::putLaneSound (*processor, lane, 4800, rate, [lane] (int) { return 0.01f * (float) (lane + 1); });
        test::makeLaneClean (*processor, lane);
        // Every lane asks for full reverb and the return is opened below, so a send from a lane on
        // its own bus would be heard in "Master".
        test::setPadValue (*processor, lane, padReverbSend, 1.0f);
        processor->lanes[(size_t) lane].outputBus = lane < 11 ? lane + 1 : 0;
        processor->lanes[(size_t) lane].triggerMidiNote = 60;
    }
    test::setMasterParameter (*processor, paramReverbReturn, 0.5f);

    const auto out = block (256, noteOn (60, 0));
    // The gain of a centred lane under equal-power panning, the cosine of 45 degrees. Lane 4 is
    // thus expected at 0.05 * 0.7071 = 0.0354, and neighbouring lanes differ by 0.0071, far more
    // than the tolerance.
    const float centre = 0.70710678f;
    for (int lane = 0; lane < numLanes; ++lane)
    {
        const int bus = lane < 11 ? lane + 1 : 0;
        const int channel = processor->getChannelIndexInProcessBlockBuffer (false, bus, 0);
        EXPECT_NEAR (out.getSample (channel, 100), 0.01f * (float) (lane + 1) * centre, 1.0e-4f) << "lane " << lane;
    }
    // Bus 12 carries nothing; "Master" carries lane 12 and its reverb only (the lanes on their
    // own buses send nothing), so it stays close to lane 12's level.
    EXPECT_EQ (out.getMagnitude (processor->getChannelIndexInProcessBlockBuffer (false, 12, 0), 0, 256), 0.0f);
    // The bound is about 0.110. The last lane alone gives 0.085, whereas all twelve lanes mixed
    // here would add up to about 0.55.
    EXPECT_LT (out.getMagnitude (0, 0, 256), 0.12f * centre * 1.3f);
}

TEST_F (DrumBlockTest, ALaneOnADisabledBusPlaysInTheMixWithItsSends)
{
    test::putLaneSound (*processor, 0, 48000, rate, [] (int) { return 0.2f; });
    test::makeLaneClean (*processor, 0);
    test::setPadValue (*processor, 0, padDelaySend, 1.0f);
    test::setMasterParameter (*processor, paramDelayReturn, 1.0f);
    processor->delayDivision = 0; // a sixteenth at 120 BPM: 6000 samples
    processor->lanes[0].outputBus = 5;
    // With bus 5 enabled the lane would leave the mix and the checks below would test something
    // else.
    ASSERT_FALSE (processor->getBus (false, 5)->isEnabled());

    const auto first = block (512, noteOn (processor->lanes[0].triggerMidiNote.load(), 0));
    EXPECT_NEAR (first.getSample (0, 100), 0.2f * 0.70710678f, 1.0e-4f);
    float delayed = 0.0f;
    // With the first block this covers 15 * 512 = 7680 samples, past the repeat at 6000 and well
    // inside the sound's 48000. The dry level is 0.141, so the 5 percent margin asks for a peak
    // above 0.148.
    for (int b = 0; b < 14; ++b)
        delayed = std::max (delayed, block (512).getMagnitude (0, 0, 512));
    // The repeat arrives on top of the still sounding lane.
    EXPECT_GT (delayed, 0.2f * 0.70710678f * 1.05f);
}

TEST_F (DrumBlockTest, HostTempoReplacesTheTempoOnlyInsideItsRange)
{
    struct Case
    {
        double hostBpm;
        bool playing;
        double expected;
    };
    // 128 is taken whether or not the host plays. 320, 20 and a missing tempo of 0 leave the 100
    // set before each case, while the playing flag is copied every time.
    const Case cases[] = {
        {128.0, false, 128.0}, {128.0, true, 128.0}, {320.0, true, 100.0}, {20.0, false, 100.0}, {0.0, true, 100.0}};
    // The host tempo is taken over even with this switch off.
    processor->syncToHost = false;
    for (const auto& c : cases)
    {
        processor->bpm = 100.0;
        host.bpm = c.hostBpm;
        host.playing = c.playing;
        block (64);
        EXPECT_DOUBLE_EQ (processor->bpm.load(), c.expected) << c.hostBpm;
        EXPECT_EQ (processor->hostIsPlaying.load(), c.playing);
    }
}

TEST_F (DrumBlockTest, LoudnessGainsFollowTheMode)
{
    processor->luftsMode = 1;
    // Mode 1 aims at -14: a sound at -20 gets +6 dB, or 1.995, and one at -2 gets -12 dB. At -30
    // the needed 16 dB is capped at 10, and at -70 the gain is 1 instead of the capped boost. Mode
    // 2 aims at -18, so -20 gets +2 dB. Mode 0 leaves the level alone.
    EXPECT_NEAR (processor->loudnessNormalisationGain (-20.0f), 1.995f, 1.0e-3f);
    EXPECT_NEAR (processor->loudnessNormalisationGain (-2.0f), std::pow (10.0f, -12.0f / 20.0f), 1.0e-5f);
    EXPECT_NEAR (processor->loudnessNormalisationGain (-30.0f), std::pow (10.0f, 10.0f / 20.0f), 1.0e-5f);
    EXPECT_EQ (processor->loudnessNormalisationGain (-70.0f), 1.0f);
    processor->luftsMode = 2;
    EXPECT_NEAR (processor->loudnessNormalisationGain (-20.0f), std::pow (10.0f, 2.0f / 20.0f), 1.0e-5f);
    processor->luftsMode = 0;
    EXPECT_EQ (processor->loudnessNormalisationGain (-40.0f), 1.0f);
}

TEST_F (DrumBlockTest, MasterSoftClipsAbove092AndLeavesAnIdleReverbAlone)
{
    test::putLaneSound (*processor, 9, 48000, rate, [] (int) { return 1.0f; });
    test::makeLaneClean (*processor, 9);
    processor->lanes[9].volume = 1.2f;
    processor->lanes[9].reverbSend = 1.0f;                          // the reverb return is 0: the reverb stays idle
    test::setMasterParameter (*processor, paramMasterOutput, 1.2f); // its highest value
    const auto out = block (256, noteOn (processor->lanes[9].triggerMidiNote.load(), 0));
    // Volume, centre pan and output gain make 1.018, above the 0.92 threshold, so tanh brings the
    // sample to about 0.769.
    const float linear = 1.2f * 0.70710678f * 1.2f;
    EXPECT_NEAR (out.getSample (0, 100), std::tanh (linear), 1.0e-4f);
    EXPECT_EQ (processor->reverb.getTailLevel(), 0.0f);

    test::setMasterParameter (*processor, paramMasterOutput, 0.5f);
    const auto quiet = block (256);
    // Now the level is 0.424, below the threshold, and must pass unchanged. A tanh applied
    // everywhere would give about 0.400 and fail.
    EXPECT_NEAR (quiet.getSample (0, 100), 1.2f * 0.70710678f * 0.5f, 1.0e-4f);
}

TEST_F (DrumBlockTest, TheBrowserAuditionPlaysAtItsOwnRateUntilItsEnd)
{
    {
        // The audition is filled under the engine lock, and the braces release it before block()
        // runs. A lock still held there would turn the block silent.
        const EngineLock::ScopedHold hold (processor->engineLock);
        auto& audition = processor->browserAudition;
        audition.buffer.setSize (2, 2000);
        for (int i = 0; i < 2000; ++i)
        {
            // A ramp makes each sample tell which source frame was read, and the opposite sign on
            // the right tells the channels apart.
            audition.buffer.setSample (0, i, (float) i / 4000.0f);
            audition.buffer.setSample (1, i, -(float) i / 4000.0f);
        }
        audition.sampleRate = 96000.0; // two source frames per output sample
        audition.volume = 0.5f;
        audition.position = 0.0;
        audition.active = true;
        audition.playing = true;
    }
    const auto out = block (1200);
    // Output sample 100 reads frame 200, which is 0.05, and the volume of 0.5 makes it 0.025.
    EXPECT_NEAR (out.getSample (0, 100), 0.5f * 200.0f / 4000.0f, 1.0e-6f);
    EXPECT_NEAR (out.getSample (1, 100), -0.5f * 200.0f / 4000.0f, 1.0e-6f);
    // Frame 1999 is the last: playback stops at output sample 1000 and rewinds.
    EXPECT_NE (out.getSample (0, 999), 0.0f);
    EXPECT_EQ (out.getMagnitude (0, 1000, 200), 0.0f);
    EXPECT_FALSE (processor->browserAudition.playing);
    EXPECT_EQ (processor->browserAudition.position, 0.0);
}

TEST_F (DrumBlockTest, ABusyEngineLockCostsOneSilentBlockAndNothingElse)
{
    test::putLaneSound (*processor, 9, 48000, rate, [] (int) { return 0.5f; });
    processor->seqPlaying = true;
    processor->syncToHost = false;
    processor->lanes[9].steps[0].active = true;
    processor->clockBeat = 0.0;

    // The lock is held by the very thread that renders, so processBlock() has to try it and give
    // up. Waiting for it would hang.
    processor->engineLock.enter();
    const auto silent = block (512, noteOn (processor->lanes[9].triggerMidiNote.load(), 0));
    processor->engineLock.exit();
    EXPECT_EQ (silent.getMagnitude (0, 512), 0.0f);
    EXPECT_EQ (triggers (9), 0);                  // neither the note nor step 0
    EXPECT_EQ (processor->clockBeat.load(), 0.0); // the clock did not move
    EXPECT_EQ (processor->currentStep.load(), -1);

    block (512);
    // Exactly one trigger: the step is still due because the clock stood still, while the note
    // that arrived in the silent block is dropped and not replayed.
    EXPECT_EQ (triggers (9), 1); // step 0 fires in the next block
    EXPECT_GT (processor->clockBeat.load(), 0.0);
}

TEST_F (DrumBlockTest, StopAllSoundsKeepsTheClockAndThePatterns)
{
    test::putLaneSound (*processor, 9, 48000, rate, [] (int) { return 0.5f; });
    processor->seqPlaying = true;
    processor->syncToHost = false;
    processor->lanes[9].steps[0].active = true;
    // 20 * 512 = 10240 samples move the clock off 0 but end well before the 48000-sample sound
    // does, so a voice is still sounding when the stop comes.
    for (int b = 0; b < 20; ++b)
        block (512);
    const double beat = processor->clockBeat.load();
    ASSERT_GT (beat, 0.0);

    processor->stopAllSounds();
    EXPECT_FALSE (processor->seqPlaying.load());
    EXPECT_EQ (processor->currentStep.load(), -1);
    EXPECT_EQ (processor->clockBeat.load(), beat);
    EXPECT_TRUE (processor->lanes[9].steps[0].active.load());
    for (const auto& voice : processor->lanes[9].voices)
        EXPECT_FALSE (voice.active);
    // A further block shows that neither a voice nor the sequencer starts again.
    EXPECT_EQ (block (512).getMagnitude (0, 512), 0.0f);
}

TEST_F (DrumBlockTest, SequencerStepsFireWithTheSampleOffsetsOfALargerBlock)
{
    // A block longer than the prepared send lists (8192) renders in slices with its MIDI and
    // step offsets kept.
    test::putClick (*processor, 9, rate);
    test::makeLaneClean (*processor, 9);
    const int note = processor->lanes[9].triggerMidiNote.load();
    // With slices of 8192 samples the note lands in the second one, 6808 samples in. A slice that
    // lost its base offset would move the click.
    const auto out = block (20000, noteOn (note, 15000));
    // Stays -1 if no sample passes the threshold, which then fails the comparison with 15000.
    int first = -1;
    for (int i = 0; i < 20000 && first < 0; ++i)
        if (std::abs (out.getSample (0, i)) > 0.01f)
            first = i;
    EXPECT_EQ (first, 15000);
}

TEST_F (DrumBlockTest, TheWorstSceneNeverAllocates)
{
    test::buildWorstScene (*processor, rate);
    host.bpm = 174.0;
    host.playing = true;
    host.hasPpq = true;
    // One size below the prepared 512, one equal to it and one far above it, which takes the
    // sliced path.
    for (const int size : {64, 512, 20000})
    {
        juce::AudioBuffer<float> buffer (processor->getTotalNumOutputChannels(), size);
        juce::MidiBuffer midi;
        for (int n = 0; n < 12; ++n)
            midi.addEvent (juce::MidiMessage::noteOn (1, 36 + n, (juce::uint8) 100), (n * 5) % size);
        int allocations = 0;
        for (int b = 0; b < 40; ++b)
        {
            // Built anew for each block, after the audio and MIDI buffers, so that their own
            // allocations are not counted.
            const deze::test::AllocationCounter counter;
            processor->processBlock (buffer, midi);
            allocations += (int) counter.allocations();
            // Moves the song position on by the block just rendered, so the next block continues
            // where this one ended.
            host.advance (size, rate);
        }
        EXPECT_EQ (allocations, 0) << size;
        // Finite and non-zero output shows that the scene really sounded. A silent processor would
        // pass the allocation check without proving anything.
        EXPECT_TRUE (std::isfinite (buffer.getMagnitude (0, size)));
        EXPECT_GT (buffer.getMagnitude (0, size), 0.0f);
    }
}
} // namespace
