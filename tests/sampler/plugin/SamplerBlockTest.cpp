// The audio block of "Deze Sampler" inside the processor: the engine snapshot the editor
// shows, a block that finds the engine lock held, page notes, the host's play head, no
// allocation in processBlock, and the page's lists of filter modes and splits heard as named.

#include "sampler/engine/SamplerSettingChoices.h"
#include "sampler/plugin/DezeSamplerAudioProcessor.h"
#include "tests/common/AllocationCounter.h"
#include "tests/common/TempHome.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <initializer_list>
#include <string>
#include <thread>
#include <utility>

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

/** Puts a sum of sines (equal levels) straight into a layer, as loadTone does. */
void loadTones (DezeSamplerAudioProcessor& processor, int layerIndex, std::initializer_list<double> hz)
{
    auto& layer = processor.layers[(size_t) layerIndex];
    auto sound = std::make_shared<juce::AudioBuffer<float>> (2, 48000);
    sound->clear();
    for (const double f : hz)
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 48000; ++i)
                sound->addSample (ch, i, 0.2f * (float) std::sin (2.0 * M_PI * f * i / 48000.0));
    const ScopedEngineLock lock (processor.engineSpinLock);
    layer.sample = std::move (sound);
    layer.sampleRate = 48000.0;
    layer.isLoaded = true;
}

/** The power of the left channel at `hz` over its last 12000 samples (Goertzel). */
double powerAt (const juce::AudioBuffer<float>& audio, double hz)
{
    const int n = 12000, first = audio.getNumSamples() - n;
    const double w = 2.0 * M_PI * hz / 48000.0, c = 2.0 * std::cos (w);
    double s1 = 0.0, s2 = 0.0;
    for (int i = 0; i < n; ++i)
    {
        const double s0 = audio.getSample (0, first + i) + c * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return (s1 * s1 + s2 * s2 - c * s1 * s2) / ((double) n * n);
}

double decibels (double power, double reference)
{
    return 10.0 * std::log10 (std::max (power, 1.0e-24) / std::max (reference, 1.0e-24));
}

/** 0.5 s of `note` held from the first sample, at 48 kHz in blocks of 512. */
juce::AudioBuffer<float> renderNote (DezeSamplerAudioProcessor& processor, int note)
{
    juce::AudioBuffer<float> audio (2, 47 * 512), buffer (2, 512);
    for (int b = 0; b < 47; ++b)
    {
        juce::MidiBuffer midi;
        if (b == 0)
            midi.addEvent (juce::MidiMessage::noteOn (1, note, 0.8f), 0);
        buffer.clear();
        processor.processBlock (buffer, midi);
        for (int ch = 0; ch < 2; ++ch)
            audio.copyFrom (ch, b * 512, buffer, ch, 0, 512);
    }
    return audio;
}

/** The engine's value of the listed setting `key`'s choice named `text`. */
int listedValue (const char* key, const std::string& text)
{
    for (const auto& setting : samplerSettingChoices())
        if (setting.key == key)
            for (size_t i = 0; i < setting.texts.size(); ++i)
                if (setting.texts[i] == text)
                    return setting.values[i];
    ADD_FAILURE() << key << " lists no \"" << text << "\"";
    return -1;
}

const char* const quietEffects = R"({"reverbMix": 0, "delayMix": 0, "chorusMix": 0, "analogDrift": 0,
    "unisonVoices": 1, "masterDrive": 0, "masterCrush": 0})";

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

// A sound with a 4 ms tone burst 0.1 s in, C4 played 10 samples into a render whose first
// blocks find the engine lock held (a restore's loop region or a load being swapped in on
// another thread): the burst is heard where a render that always got the lock puts it, and as
// loud. Before, the kept note started at the next block that got the lock, a block late for
// each one skipped (21.3 ms for two blocks of 512 at 48 kHz).
TEST_F (SamplerBlockTest, ANotePlayedWhileTheLockIsHeldLandsWhereItWasPlayed)
{
    constexpr int block = 256, burstAt = 4800;
    double expectedAt = 0.0;
    float expectedPeak = 0.0f;
    for (const int heldBlocks : {0, 1, 4})
    {
        DezeSamplerAudioProcessor processor;
        processor.prepareToPlay (48000.0, block);
        {
            auto sound = std::make_shared<juce::AudioBuffer<float>> (2, 24000);
            sound->clear();
            for (int i = 0; i < 192; ++i)
                for (int ch = 0; ch < 2; ++ch)
                    sound->setSample (ch, burstAt + i, 0.5f * (float) std::sin (2.0 * M_PI * 1000.0 * i / 48000.0));
            auto& layer = processor.layers[0];
            const ScopedEngineLock lock (processor.engineSpinLock);
            layer.sample = std::move (sound);
            layer.sampleRate = 48000.0;
            layer.isLoaded = true;
        }
        juce::AudioBuffer<float> heard (2, 40 * block), buffer (2, block);
        for (int b = 0; b < 40; ++b)
        {
            juce::MidiBuffer midi;
            if (b == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, 60, 1.0f), 10);
            if (b < heldBlocks)
                processor.engineSpinLock.lock();
            processor.processBlock (buffer, midi);
            if (b < heldBlocks)
                processor.engineSpinLock.unlock();
            for (int ch = 0; ch < 2; ++ch)
                heard.copyFrom (ch, b * block, buffer, ch, 0, block);
        }
        // The energy centre and peak of what is heard around the burst.
        double energy = 0.0, moment = 0.0;
        float peak = 0.0f;
        for (int i = burstAt - 1000; i < burstAt + 2000; ++i)
        {
            const double x = heard.getSample (0, i);
            energy += x * x;
            moment += x * x * i;
            peak = std::max (peak, std::abs ((float) x));
        }
        ASSERT_GT (energy, 1.0e-6) << heldBlocks << " blocks held";
        if (heldBlocks == 0)
        {
            expectedAt = moment / energy;
            expectedPeak = peak;
            EXPECT_NEAR (expectedAt, burstAt + 10 + 96, 8.0); // the burst's centre, played 10 samples in
            continue;
        }
        EXPECT_NEAR (moment / energy, expectedAt, 0.5) << heldBlocks << " blocks held";
        EXPECT_NEAR (peak, expectedPeak, 0.02f * expectedPeak) << heldBlocks << " blocks held";
    }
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

// Each filter mode the page lists keeps the part of a three-tone sound (150 Hz, 1 kHz, 6 kHz)
// its name says, with the cutoff at 1 kHz: the low-passes the low tone (the 24 dB one far more
// steeply than the 12 dB one), the band-pass the middle one, the high-pass the high one.
TEST_F (SamplerBlockTest, EachListedFilterModeKeepsWhatItsNameSays)
{
    struct Heard
    {
        double lowOverHigh, middleOverLow, middleOverHigh;
    };
    auto hear = [] (const std::string& mode)
    {
        DezeSamplerAudioProcessor processor;
        processor.prepareToPlay (48000.0, 512);
        processor.applySynthParams (juce::JSON::parse (quietEffects), false);
        loadTones (processor, 0, {150.0, 1000.0, 6000.0});
        auto* layer = new juce::DynamicObject();
        layer->setProperty ("filterMode", listedValue ("filterMode", mode));
        layer->setProperty ("filterCutoffHz", 1000.0);
        layer->setProperty ("filterResonance", 0.0);
        processor.applyLayerParams (0, juce::var (layer), false);
        const auto audio = renderNote (processor, 60);
        const double low = powerAt (audio, 150.0), middle = powerAt (audio, 1000.0), high = powerAt (audio, 6000.0);
        EXPECT_GT (middle, 1.0e-8) << mode << " sounds";
        return Heard{decibels (low, high), decibels (middle, low), decibels (middle, high)};
    };

    const auto lp24 = hear ("Low-pass 24 dB"), lp12 = hear ("Low-pass 12 dB");
    const auto bandPass = hear ("Band-pass"), highPass = hear ("High-pass");
    EXPECT_GT (lp24.lowOverHigh, 45.0);
    EXPECT_GT (lp12.lowOverHigh, 20.0);
    EXPECT_GT (lp24.lowOverHigh, lp12.lowOverHigh + 15.0) << "two stages fall twice as fast";
    EXPECT_GT (bandPass.middleOverLow, 6.0);
    EXPECT_GT (bandPass.middleOverHigh, 6.0);
    EXPECT_LT (highPass.lowOverHigh, -20.0);
}

// The split the page lists: "By key" plays layer A below the split key and layer B from it
// up; "Off" plays both.
TEST_F (SamplerBlockTest, AKeySplitPlaysLayerABelowTheKeyAndLayerBFromIt)
{
    auto hear = [] (const std::string& mode, int note)
    {
        DezeSamplerAudioProcessor processor;
        processor.prepareToPlay (48000.0, 512);
        processor.applySynthParams (juce::JSON::parse (quietEffects), false);
        loadTones (processor, 0, {300.0});
        loadTones (processor, 1, {500.0});
        auto* split = new juce::DynamicObject();
        split->setProperty ("splitMode", listedValue ("splitMode", mode));
        split->setProperty ("splitMidiNote", listedValue ("splitMidiNote", "E3"));
        processor.applySynthParams (juce::var (split), false);
        EXPECT_EQ (processor.engineSettings.splitMidiNote.load(), 64);
        const auto audio = renderNote (processor, note);
        const double ratio = std::pow (2.0, (note - 60) / 12.0);
        return std::pair{powerAt (audio, 300.0 * ratio), powerAt (audio, 500.0 * ratio)};
    };

    const auto [belowA, belowB] = hear ("By key", 63);
    EXPECT_GT (decibels (belowA, belowB), 40.0) << "D#3 is layer A's";
    const auto [atA, atB] = hear ("By key", 64);
    EXPECT_GT (decibels (atB, atA), 40.0) << "E3 is layer B's";
    const auto [bothA, bothB] = hear ("Off", 64);
    EXPECT_LT (std::abs (decibels (bothA, bothB)), 6.0) << "no split plays both";
}
