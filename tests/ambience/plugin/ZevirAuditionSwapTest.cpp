// Starting a preview hands its decoded samples to the voice without copying them: the voice
// ends up with the very storage the decoder filled, the call allocates nothing, and the part
// under the engine lock (the voice's swap) neither allocates nor frees: the previous
// preview's samples come back to the caller, which frees them after the lock. A preview
// overtaken by a newer request or a stop stays out.

#include "ZevirPlayTestSupport.h"

#include "tests/common/AllocationCounter.h"

using deze::ambience::test::ZevirPlayTest;

namespace
{
juce::AudioBuffer<float> thirtySeconds (float value)
{
    juce::AudioBuffer<float> buffer (2, 30 * 48000);
    for (int channel = 0; channel < 2; ++channel)
        juce::FloatVectorOperations::fill (buffer.getWritePointer (channel), value, buffer.getNumSamples());
    return buffer;
}
} // namespace

// What runs under the engine lock: a swap that neither allocates nor frees (the previous
// samples are still alive, in the caller's buffer, when it returns).
TEST (ZevirAuditionVoice, SwapInAllocatesAndFreesNothing)
{
    deze::ambience::ZevirAuditionVoice voice;
    voice.buffer = thirtySeconds (0.1f);
    const float* previous = voice.buffer.getReadPointer (0);
    auto incoming = thirtySeconds (0.2f);
    const float* fresh = incoming.getReadPointer (1);
    {
        deze::test::AllocationCounter counter;
        voice.swapIn (incoming, 44100.0, 0.7f);
        EXPECT_EQ (counter.allocations(), 0);
    }
    EXPECT_EQ (voice.buffer.getReadPointer (1), fresh);
    EXPECT_EQ (incoming.getReadPointer (0), previous) << "the old samples leave with the caller";
    EXPECT_FLOAT_EQ (incoming.getSample (0, 1000), 0.1f);
    EXPECT_TRUE (voice.active);
    EXPECT_EQ (voice.position, 0.0);
    EXPECT_EQ (voice.sampleRate, 44100.0);
}

TEST_F (ZevirPlayTest, APreviewIsMovedIntoTheVoiceWithoutAnAllocation)
{
    DezeZevirAudioProcessor p;
    p.prepareToPlay (48000.0, 512);
    ASSERT_TRUE (p.playAudition (thirtySeconds (0.1f), 48000.0, 1.0f));

    auto next = thirtySeconds (0.2f);
    const float* storage = next.getReadPointer (0);
    {
        deze::test::AllocationCounter counter;
        ASSERT_TRUE (p.playAudition (std::move (next), 48000.0, 0.5f));
        EXPECT_EQ (counter.allocations(), 0) << "a 30 s preview is moved, never copied";
    }
    EXPECT_EQ (p.audition.buffer.getReadPointer (0), storage);
    EXPECT_EQ (p.audition.buffer.getNumSamples(), 30 * 48000);
    EXPECT_TRUE (p.audition.active);
    EXPECT_FLOAT_EQ (p.audition.gain, 0.5f);

    // A preview numbered before a newer request (or a stop) does not start.
    const auto stale = p.beginAuditionRequest();
    const auto newest = p.beginAuditionRequest();
    EXPECT_FALSE (p.playAudition (thirtySeconds (0.3f), 48000.0, 1.0f, stale));
    EXPECT_EQ (p.audition.buffer.getReadPointer (0), storage);
    EXPECT_TRUE (p.playAudition (thirtySeconds (0.3f), 48000.0, 1.0f, newest));
    EXPECT_FLOAT_EQ (p.audition.buffer.getSample (1, 100), 0.3f);
    p.stopAudition();
    EXPECT_FALSE (p.playAudition (thirtySeconds (0.4f), 48000.0, 1.0f, newest)) << "the stop came after it";
    EXPECT_FALSE (p.audition.active);
}
