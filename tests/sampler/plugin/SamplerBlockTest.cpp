// The audio block of "Deze Sampler" inside the processor: the engine snapshot the editor
// shows, a block that finds the engine lock held, page notes, the host's play head, and no
// allocation in processBlock.

#include "sampler/plugin/DezeSamplerAudioProcessor.h"
#include "tests/common/AllocationCounter.h"
#include "tests/common/TempHome.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

using namespace deze::sampler;

namespace
{
struct SamplerBlockTest : ::testing::Test
{
    static void SetUpTestSuite() { home = new deze::test::TempHome(); }
    static void TearDownTestSuite()
    {
        delete home;
        home = nullptr;
    }
    static deze::test::TempHome* home;
};
deze::test::TempHome* SamplerBlockTest::home = nullptr;

class TestPlayHead : public juce::AudioPlayHead
{
public:
    bool playing = false;
    double bpm = 120.0;
    double ppq = 0.0;

    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm (bpm);
        info.setIsPlaying (playing);
        info.setPpqPosition (ppq);
        return info;
    }
};

/** Puts a generated stereo sound straight into a layer (as a load would, under the lock). */
void loadTone (DezeSamplerAudioProcessor& processor, int layerIndex, int frames, double hz)
{
    auto& layer = processor.layers[(size_t) layerIndex];
    auto sound = std::make_shared<juce::AudioBuffer<float>> (2, frames);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < frames; ++i)
            sound->setSample (ch, i, 0.4f * (float) std::sin (2.0 * M_PI * hz * i / 48000.0));
    const ScopedEngineLock lock (processor.engineSpinLock);
    layer.sample = std::move (sound);
    layer.sampleRate = 48000.0;
    layer.isLoaded = true;
}

float peakOf (const juce::AudioBuffer<float>& buffer)
{
    return std::max (buffer.getMagnitude (0, 0, buffer.getNumSamples()),
                     buffer.getMagnitude (1, 0, buffer.getNumSamples()));
}
} // namespace

TEST_F (SamplerBlockTest, FreshSnapshotIsTheDefaultObject)
{
    DezeSamplerAudioProcessor processor;
    const auto snapshot = processor.getEngineSnapshot();
    auto* object = snapshot.getDynamicObject();
    ASSERT_NE (object, nullptr);
    const juce::StringArray keys{"bpm",       "hostIsPlaying", "activeVoices", "playheadA",  "playheadB",
                                 "pitchBend", "modWheel",      "sustainPedal", "activeNotes"};
    ASSERT_EQ (object->getProperties().size(), keys.size());
    for (int i = 0; i < keys.size(); ++i)
        EXPECT_EQ (object->getProperties().getName (i).toString(), keys[i]);
    EXPECT_EQ ((double) snapshot["bpm"], 122.0);
    EXPECT_FALSE ((bool) snapshot["hostIsPlaying"]);
    EXPECT_TRUE (snapshot["activeVoices"].isInt());
    EXPECT_EQ ((int) snapshot["activeVoices"], 0);
    EXPECT_EQ ((double) snapshot["playheadA"], -1.0);
    EXPECT_EQ ((double) snapshot["playheadB"], -1.0);
    EXPECT_EQ ((double) snapshot["pitchBend"], 0.0);
    EXPECT_EQ ((double) snapshot["modWheel"], 0.0);
    EXPECT_FALSE ((bool) snapshot["sustainPedal"]);
    ASSERT_TRUE (snapshot["activeNotes"].isArray());
    EXPECT_EQ (snapshot["activeNotes"].size(), 0);
}

TEST_F (SamplerBlockTest, SnapshotFollowsPlayingNotesAndThePanic)
{
    DezeSamplerAudioProcessor processor;
    TestPlayHead head;
    head.playing = true;
    head.bpm = 97.0;
    processor.setPlayHead (&head);
    processor.prepareToPlay (48000.0, 512);
    loadTone (processor, 0, 96000, 220.0);

    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.8f), 0);
    midi.addEvent (juce::MidiMessage::noteOn (1, 64, 0.8f), 10);
    midi.addEvent (juce::MidiMessage::pitchWheel (1, 0), 20);
    processor.processBlock (buffer, midi);

    auto snapshot = processor.getEngineSnapshot();
    EXPECT_EQ ((double) snapshot["bpm"], 97.0);
    EXPECT_TRUE ((bool) snapshot["hostIsPlaying"]);
    EXPECT_EQ ((int) snapshot["activeVoices"], 2);
    ASSERT_EQ (snapshot["activeNotes"].size(), 2);
    EXPECT_EQ ((int) snapshot["activeNotes"][0], 60);
    EXPECT_EQ ((int) snapshot["activeNotes"][1], 64);
    EXPECT_GT ((double) snapshot["playheadA"], 0.0);
    EXPECT_EQ ((double) snapshot["playheadB"], -1.0); // layer B holds no sound
    EXPECT_EQ ((double) snapshot["pitchBend"], -1.0);

    {
        const ScopedEngineLock lock (processor.engineSpinLock);
        processor.resetVoicesLocked();
    }
    snapshot = processor.getEngineSnapshot();
    EXPECT_EQ ((int) snapshot["activeVoices"], 0);
    EXPECT_EQ (snapshot["activeNotes"].size(), 0);
    processor.setPlayHead (nullptr);
}

TEST_F (SamplerBlockTest, LockedBlockIsSilentAndKeepsItsMidi)
{
    DezeSamplerAudioProcessor processor;
    processor.prepareToPlay (48000.0, 256);
    loadTone (processor, 0, 480000, 220.0);
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, 1.0f), 0);
    processor.processBlock (buffer, midi);
    EXPECT_GT (peakOf (buffer), 0.0f);

    // A loader holds the lock: silence, and the note-off of that block is not lost.
    processor.engineSpinLock.lock();
    juce::MidiBuffer off;
    off.addEvent (juce::MidiMessage::noteOff (1, 60), 3);
    processor.processBlock (buffer, off);
    EXPECT_EQ (peakOf (buffer), 0.0f);
    processor.engineSpinLock.unlock();

    juce::MidiBuffer none;
    for (int b = 0; b < 200; ++b) // 250 ms default release, then nothing
        processor.processBlock (buffer, none);
    EXPECT_EQ ((int) processor.getEngineSnapshot()["activeVoices"], 0);
}

TEST_F (SamplerBlockTest, PageNotesPlay)
{
    DezeSamplerAudioProcessor processor;
    processor.prepareToPlay (48000.0, 256);
    loadTone (processor, 0, 480000, 220.0);
    ASSERT_TRUE (processor.queueUiNote (true, 67, 0.9f));
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer none;
    processor.processBlock (buffer, none);
    EXPECT_GT (peakOf (buffer), 0.0f);
    ASSERT_EQ (processor.getEngineSnapshot()["activeNotes"].size(), 1);
    EXPECT_EQ ((int) processor.getEngineSnapshot()["activeNotes"][0], 67);
}

TEST_F (SamplerBlockTest, ProcessBlockNeverAllocates)
{
    for (const int blockSize : {64, 512})
    {
        SCOPED_TRACE (blockSize);
        DezeSamplerAudioProcessor processor;
        TestPlayHead head;
        head.playing = true;
        processor.setPlayHead (&head);
        processor.prepareToPlay (48000.0, blockSize);
        loadTone (processor, 0, 96000, 220.0);
        loadTone (processor, 1, 96000, 330.0);
        processor.engineSettings.unisonVoices = 4;
        processor.auditionVoice.buffer.setSize (2, 9600);
        processor.auditionVoice.buffer.clear();
        processor.auditionVoice.position = 0.0;

        juce::AudioBuffer<float> buffer (2, blockSize);
        const juce::uint8 sysex[12] = {0xf0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0xf7};
        std::vector<juce::MidiBuffer> messages (60);
        for (int b = 0; b < 60; ++b)
        {
            messages[(size_t) b].addEvent (juce::MidiMessage::noteOn (1, 36 + b % 40, 0.8f), b % blockSize);
            messages[(size_t) b].addEvent (sysex, 12, 1);
        }
        processor.processBlock (buffer, messages[0]);

        deze::test::AllocationCounter counter;
        for (int b = 1; b < 60; ++b)
        {
            if (b == 20)
                processor.engineSettings.arpEnabled = true;
            if (b == 30)
                processor.engineSpinLock.lock();
            processor.processBlock (buffer, messages[(size_t) b]);
            if (b == 30)
                processor.engineSpinLock.unlock();
            head.ppq += blockSize / 48000.0 * 2.0;
        }
        EXPECT_EQ (counter.allocations(), 0);
        processor.setPlayHead (nullptr);
    }
}

TEST_F (SamplerBlockTest, SnapshotPageNotesAndRequestsWhileBlocksRun)
{
    // The editor's timer reads snapshots and the page queues notes and raises requests on
    // another thread while the audio thread plays (ThreadSanitizer checks the hand-overs).
    DezeSamplerAudioProcessor processor;
    processor.prepareToPlay (48000.0, 128);
    loadTone (processor, 0, 96000, 220.0);
    std::atomic<bool> stop{false};
    std::atomic<int> snapshots{0};
    std::thread page (
        [&]
        {
            for (int i = 0; !stop.load(); ++i)
            {
                const auto snapshot = processor.getEngineSnapshot();
                EXPECT_LE ((int) snapshot["activeVoices"], 16);
                processor.queueUiNote (i % 2 == 0, 60 + (i / 2) % 12, 0.8f);
                if (i % 50 == 0)
                    processor.arpResetRequest = true;
                ++snapshots;
                std::this_thread::yield();
            }
        });
    juce::AudioBuffer<float> buffer (2, 128);
    juce::MidiBuffer none;
    for (int b = 0; b < 2000 || snapshots.load() < 100; ++b)
        processor.processBlock (buffer, none);
    stop = true;
    page.join();
    EXPECT_GE (snapshots.load(), 100);
}
