// The patch riff of "Deze Sampler" rendered to WAV on a real processor and read back by
// JUCE's reader and soxi: its length per mode, tempo and release, the rate it is written
// at, the note it plays (by the pitch on the output), the arpeggiated phrase (onsets and
// pitches found in the file), the ceiling, the refusal without a usable layer, the old file
// kept when a write fails, the live engine left alone, and the engine lock held no longer
// than a pointer copy.

#include "tests/common/CrossingFrequency.h"
#include "tests/common/FileSizeLimit.h"
#include "tests/sampler/engine/PitchedSampleSignals.h"
#include "tests/sampler/plugin/ExportTestSupport.h"

#include <atomic>
#include <chrono>
#include <thread>

using namespace deze::sampler;
using namespace deze::sampler::test;

namespace
{
struct PatchRiff : SamplerProcessorTest
{
    juce::TemporaryFile folderHolder{"patch-riff"};
    juce::File folder = folderHolder.getFile();
    juce::File target = folder.getChildFile ("Patches/Night_Pad/Night_Pad_C3_Riff.wav");

    void SetUp() override
    {
        ASSERT_TRUE (folder.createDirectory());
        processor.engineSettings.luftsMode = 0; // loads keep their level
        prepare (48000.0);
    }
    void TearDown() override { folder.deleteRecursively(); }

    void prepare (double rate)
    {
        processor.setRateAndBufferSizeDetails (rate, 512);
        processor.prepareToPlay (rate, 512);
    }

    std::vector<float> leftOf (const ReadBackWav& wav) const
    {
        return {wav.audio.getReadPointer (0), wav.audio.getReadPointer (0) + wav.audio.getNumSamples()};
    }
};

TEST_F (PatchRiff, LengthFollowsModeTempoAndReleaseAtTheProcessorsRate)
{
    ASSERT_TRUE (loadSine (processor, 0, 261.63, 60));
    const struct
    {
        const char* name;
        double hostRate;
        bool arp;
        double bpm;
        float releaseA, releaseB;
        double expectedRate, expectedSeconds;
    } cases[] = {
        {"held note, release 250 ms", 48000.0, false, 122.0, 250.0f, 250.0f, 48000.0, 3.65},
        {"layer B's longer release counts", 48000.0, false, 122.0, 250.0f, 1600.0f, 48000.0, 5.0},
        {"long releases stop at 8 s", 48000.0, false, 122.0, 8000.0f, 8000.0f, 48000.0, 8.0},
        {"arpeggiated at 120 bpm", 48000.0, true, 120.0, 250.0f, 250.0f, 48000.0, 5.0},
        {"arpeggiated at 300 bpm plays at 260", 48000.0, true, 300.0, 250.0f, 250.0f, 48000.0, 8 * 60.0 / 260.0 + 1.0},
        {"a host rate of 8000 renders at 44100", 8000.0, false, 122.0, 250.0f, 250.0f, 44100.0, 3.65},
    };
    for (const auto& c : cases)
    {
        prepare (c.hostRate);
        processor.engineSettings.arpEnabled = c.arp;
        processor.hostBpm = c.bpm;
        processor.setHostParameter ("ampRelease", c.releaseA, false);
        processor.setHostParameter ("layerBAmpRelease", c.releaseB, false);
        ASSERT_TRUE (processor.renderPatchRiffToWav (target)) << c.name;

        const auto wav = readWav (target);
        ASSERT_TRUE (wav.opened) << c.name;
        EXPECT_EQ (wav.rate, c.expectedRate) << c.name;
        EXPECT_EQ (wav.channels, 2) << c.name;
        EXPECT_EQ (wav.bits, 24) << c.name;
        EXPECT_EQ (wav.audio.getNumSamples(), (int) std::lround (c.expectedSeconds * c.expectedRate)) << c.name;
    }

    // soxi reads the last file as the same 24-bit stereo WAV.
    const auto soxi = runTool ({"soxi", "-r", target.getFullPathName()}).trim() + " " +
                      runTool ({"soxi", "-c", target.getFullPathName()}).trim() + " " +
                      runTool ({"soxi", "-b", target.getFullPathName()}).trim() + " " +
                      runTool ({"soxi", "-s", target.getFullPathName()}).trim();
    EXPECT_EQ (soxi, "44100 2 24 160965");
}

TEST_F (PatchRiff, HeldNoteIsLowForLowRootedLayers)
{
    // Layer A holds A2 (110 Hz) marked as its root: at root 45 the riff plays C2 (note 36);
    // marked 46, the riff plays middle C (note 60), nine and fourteen semitones from it.
    const struct
    {
        int root;
        int expectedNote;
    } cases[] = {{45, 36}, {36, 36}, {46, 60}, {60, 60}};
    for (const auto& c : cases)
    {
        ASSERT_TRUE (loadSine (processor, 0, 110.0, c.root));
        ASSERT_TRUE (processor.renderPatchRiffToWav (target));
        const auto wav = readWav (target);
        const auto hz = deze::test::crossingFrequency (leftOf (wav), wav.rate, 4800, 48000);
        const double expected = 110.0 * std::pow (2.0, (c.expectedNote - c.root) / 12.0);
        EXPECT_NEAR (hz, expected, expected * 0.01) << "root " << c.root;
    }
}

TEST_F (PatchRiff, ArpeggiatedPhrasePlays32NotesCyclingFourPitches)
{
    ASSERT_TRUE (loadSine (processor, 0, midiToHz (60), 60));
    processor.setHostParameter ("ampRelease", 5.0f, false); // each note ends at its gate
    processor.engineSettings.arpEnabled = true;
    processor.engineSettings.arpDivision = 4; // a quarter beat
    processor.hostBpm = 120.0;
    ASSERT_TRUE (processor.renderPatchRiffToWav (target));

    const auto wav = readWav (target);
    const auto left = leftOf (wav);
    const auto onsets = findOnsets (left.data(), (int) left.size(), 0.02f);
    ASSERT_EQ (onsets.size(), 32u);
    const double step = 0.125 * wav.rate; // a quarter beat at 120 bpm
    const int phrase[] = {60, 63, 67, 72};
    for (size_t i = 0; i < onsets.size(); ++i)
    {
        EXPECT_NEAR (onsets[i], i * step, 64.0) << "note " << i;
        const auto hz =
            deze::test::crossingFrequency (left, wav.rate, (size_t) onsets[i] + 480, (size_t) (onsets[i] + 0.5 * step));
        const double expected = midiToHz (phrase[i % 4]);
        EXPECT_NEAR (hz, expected, expected * 0.01) << "note " << i;
    }
    // Nothing starts after the eighth beat; the last second is the release.
    EXPECT_LT (onsets.back(), 4.0 * wav.rate);
}

TEST_F (PatchRiff, PeakStaysUnderTheCeiling)
{
    ASSERT_TRUE (loadSine (processor, 0, 220.0, 57, 3.0, 0.99f));
    ASSERT_TRUE (loadSine (processor, 1, 220.0, 57, 3.0, 0.99f));
    for (const auto* id : {"layerAGain", "layerBGain"})
        processor.setHostParameter (id, 1.25f, false);
    for (const auto* id : {"layerAVelToVol", "layerBVelToVol"})
        processor.setHostParameter (id, 0.0f, false);
    processor.setHostParameter ("masterVolume", 1.25f, false);
    // The phrase's notes pile up under long releases.
    processor.engineSettings.arpEnabled = true;
    for (const auto* id : {"ampRelease", "layerBAmpRelease"})
        processor.setHostParameter (id, 8000.0f, false);
    ASSERT_TRUE (processor.renderPatchRiffToWav (target));
    const auto peak = readWav (target).peak();
    EXPECT_GT (peak, 0.9f) << "the patch is loud enough to reach the clip";
    EXPECT_LE (peak, 0.96605f + 1.0f / 8388608.0f);
}

TEST_F (PatchRiff, NoUsableLayerWritesNoFile)
{
    EXPECT_FALSE (processor.renderPatchRiffToWav (target)) << "nothing loaded";
    ASSERT_TRUE (loadSine (processor, 1, 220.0, 57));
    processor.layers[1].muted = true;
    EXPECT_FALSE (processor.renderPatchRiffToWav (target)) << "only a muted layer";
    EXPECT_FALSE (target.exists());

    processor.layers[1].muted = false;
    EXPECT_TRUE (processor.renderPatchRiffToWav (target)) << "layer B alone plays";
}

TEST_F (PatchRiff, FailedWriteKeepsTheOldFile)
{
    ASSERT_TRUE (loadSine (processor, 0, 220.0, 57));
    ASSERT_TRUE (processor.renderPatchRiffToWav (target));
    juce::MemoryBlock before;
    ASSERT_TRUE (target.loadFileAsData (before));

    processor.setHostParameter ("ampRelease", 4000.0f, false); // a longer, different riff
    {
        const deze::test::FileSizeLimit fullDisk (4096);
        ASSERT_TRUE (fullDisk.isApplied());
        EXPECT_FALSE (processor.renderPatchRiffToWav (target));
    }
    juce::MemoryBlock after;
    ASSERT_TRUE (target.loadFileAsData (after));
    EXPECT_TRUE (after == before) << "the old riff is still whole";
    EXPECT_EQ (folder.findChildFiles (juce::File::findFiles, true, "*").size(), 1) << "no temporary file left";

    ASSERT_TRUE (processor.renderPatchRiffToWav (target));
    EXPECT_GT (target.getSize(), (juce::int64) before.getSize()) << "a good write replaces it";
}

TEST_F (PatchRiff, LiveEngineIsLeftAlone)
{
    ASSERT_TRUE (loadSine (processor, 0, 220.0, 57));
    processor.engineSettings.arpEnabled = true;
    processor.engineSettings.arpMode = arpRandom;

    // A live chord held through the arpeggiator, a few blocks in.
    juce::AudioBuffer<float> block (2, 512);
    juce::MidiBuffer midi;
    for (const int note : {60, 64, 67})
        midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 0);
    for (int i = 0; i < 20; ++i)
    {
        processor.processBlock (block, midi);
        midi.clear();
    }

    const auto arpBefore = processor.arpState;
    const auto voicesBefore = processor.activeVoices.load();
    const auto maskBefore = processor.activeNoteMask[0].load();
    const auto playheadBefore = processor.playheadA.load();
    std::vector<bool> activeBefore;
    for (const auto& v : processor.voiceEngine.voices)
        activeBefore.push_back (v.active);
    ASSERT_GT (voicesBefore, 0);

    ASSERT_TRUE (processor.renderPatchRiffToWav (target));

    EXPECT_EQ (processor.arpState.stepCounter, arpBefore.stepCounter);
    EXPECT_EQ (processor.arpState.randomSeed, arpBefore.randomSeed);
    EXPECT_EQ (processor.arpState.heldCount, arpBefore.heldCount);
    EXPECT_EQ (processor.activeVoices.load(), voicesBefore);
    EXPECT_EQ (processor.activeNoteMask[0].load(), maskBefore);
    EXPECT_EQ (processor.playheadA.load(), playheadBefore);
    for (size_t i = 0; i < activeBefore.size(); ++i)
        EXPECT_EQ (processor.voiceEngine.voices[i].active, activeBefore[i]) << "voice " << i;
}

TEST_F (PatchRiff, HoldsTheEngineLockOnlyForReferences)
{
    // Two 30-second layers: copying them under the lock would keep the audio thread out for
    // as long as the copy takes, which this test measures beside the riff's longest hold.
    ASSERT_TRUE (loadSine (processor, 0, 220.0, 57, 30.0));
    ASSERT_TRUE (loadSine (processor, 1, 330.0, 64, 30.0));

    using Clock = std::chrono::steady_clock;
    std::atomic<bool> done{false};
    std::atomic<long long> longestHoldNs{0};
    std::thread watcher (
        [&]
        {
            auto heldSince = Clock::time_point{};
            bool held = false;
            while (!done.load())
            {
                const bool now = processor.engineSpinLock.isHeld();
                const auto t = Clock::now();
                if (now && !held)
                    heldSince = t;
                if (!now && held)
                {
                    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds> (t - heldSince).count();
                    longestHoldNs = std::max (longestHoldNs.load(), (long long) ns);
                }
                held = now;
            }
        });
    std::this_thread::sleep_for (std::chrono::milliseconds (20));
    ASSERT_TRUE (processor.renderPatchRiffToWav (target));
    done = true;
    watcher.join();

    // What copying both layers' samples takes on this machine now.
    const auto copyStart = Clock::now();
    juce::AudioBuffer<float> copies[2];
    for (int l = 0; l < 2; ++l)
        copies[l].makeCopyOf (*processor.layers[(size_t) l].sample);
    const auto copyNs = std::chrono::duration_cast<std::chrono::nanoseconds> (Clock::now() - copyStart).count();

    EXPECT_EQ (copies[0].getNumSamples(), 30 * 48000); // the layer plays at the engine's rate
    EXPECT_LT (longestHoldNs.load(), copyNs / 4)
        << "longest hold " << longestHoldNs.load() << " ns, a copy " << copyNs << " ns";
}
} // namespace
