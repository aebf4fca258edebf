// Block processing of "Deze Zevir" never allocates: the worst scene, a closed gate with
// tails ringing, a block that finds the engine lock taken, an audition and a burst of MIDI,
// at 64 and 512 samples.

#include "ZevirPlayTestSupport.h"

#include "tests/common/AllocationCounter.h"

using namespace deze::ambience;
using deze::ambience::test::ZevirPlayTest;

namespace
{
namespace fixtures = deze::ambience::fixtures;

juce::MidiBuffer midiBurst (int blockSize)
{
    juce::MidiBuffer midi;
    for (int i = 0; i < 120; ++i)
    {
        const int at = (i * 7) % blockSize;
        if (i % 3 == 0)
            midi.addEvent (juce::MidiMessage::noteOn (1 + i % 16, 40 + i % 40, (juce::uint8) (i % 2 == 0 ? 90 : 0)),
                           at);
        else if (i % 3 == 1)
            midi.addEvent (juce::MidiMessage::noteOff (1, 40 + i % 40), at);
        else
            midi.addEvent (juce::MidiMessage::controllerEvent (1, i % 2 == 0 ? 123 : 1, 64), at);
    }
    return midi;
}

/** Allocations counted over `blocks` process calls on this thread. */
std::int64_t allocationsOver (DezeZevirAudioProcessor& processor, juce::AudioBuffer<float>& buffer,
                              juce::MidiBuffer& midi, int blocks)
{
    deze::test::AllocationCounter counter;
    for (int b = 0; b < blocks; ++b)
        processor.processBlock (buffer, midi);
    return counter.allocations();
}
} // namespace

TEST_F (ZevirPlayTest, BlockProcessingNeverAllocates)
{
    for (const int blockSize : {64, 512})
    {
        SCOPED_TRACE (blockSize);
        fixtures::ManualPlayHead head;
        head.playing = true;
        DezeZevirAudioProcessor processor;
        processor.setPlayHead (&head);
        processor.prepareToPlay (48000.0, blockSize);
        ASSERT_TRUE (fixtures::enterWorstScene (processor));
        processor.layers[0].voidParams.freeze = false;
        processor.midiGateMode = false;

        juce::AudioBuffer<float> buffer (10, blockSize);
        auto burst = midiBurst (blockSize);
        juce::MidiBuffer none;
        // Warm-up outside the count: first-use tables of the engines are built here.
        allocationsOver (processor, buffer, none, 4);

        EXPECT_EQ (allocationsOver (processor, buffer, none, 40), 0) << "worst scene with the audition";
        EXPECT_EQ (allocationsOver (processor, buffer, burst, 4), 0) << "MIDI burst";
        EXPECT_GT (buffer.getMagnitude (0, blockSize), 0.0f);

        processor.scenePlaying = false;
        processor.syncToHost = false;
        processor.layers[1].voidParams.freeze = true;
        EXPECT_EQ (allocationsOver (processor, buffer, none, 20), 0) << "closed gate, tails ringing";
        EXPECT_GT (buffer.getMagnitude (0, blockSize), 0.0f);

        {
            const juce::SpinLock::ScopedLockType lock (processor.engineLock);
            EXPECT_EQ (allocationsOver (processor, buffer, burst, 4), 0) << "engine lock taken";
        }
        processor.setPlayHead (nullptr);
    }
}
