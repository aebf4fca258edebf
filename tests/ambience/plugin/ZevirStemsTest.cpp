// Stems: the current scene rendered offline into a 48 kHz, 24-bit stereo WAV file that loops
// without a seam. Every file is read back from disk with JUCE's WAV reader and with sox.

#include "ambience/plugin/DezeZevirAudioProcessor.h"
#include "tests/ambience/plugin/ZevirPlayTestSupport.h"
#include "tests/common/AllocationCounter.h"
#include "tests/common/FileSizeLimit.h"
#include "tests/common/TempHome.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

using namespace deze::ambience;

namespace
{
constexpr double pi = juce::MathConstants<double>::pi;
constexpr int tail = 72000;
constexpr double step24 = 1.0 / 8388608.0; // one 24-bit step

struct ZevirStemsTest : ::testing::Test
{
    static void SetUpTestSuite() { home = new deze::test::TempHome(); }
    static void TearDownTestSuite()
    {
        delete home;
        home = nullptr;
    }
    static deze::test::TempHome* home;

    DezeZevirAudioProcessor processor;
    juce::File folder =
        juce::File::getSpecialLocation (juce::File::tempDirectory)
            .getChildFile ("zevir-stems-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()));

    void TearDown() override { folder.deleteRecursively(); }

    // Puts a sound into a layer as a load does: the reference under the lock, loaded last.
    void place (int layerIndex, juce::AudioBuffer<float> sound, double rate)
    {
        deze::ambience::fixtures::placeSound (processor, layerIndex, std::move (sound), rate);
    }

    void setHost (const juce::String& id, float value)
    {
        auto* parameter = processor.parameterTree.getParameter (id);
        ASSERT_NE (parameter, nullptr) << id;
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    juce::File target (const juce::String& name) const { return folder.getChildFile ("stems").getChildFile (name); }
};
deze::test::TempHome* ZevirStemsTest::home = nullptr;

// A stereo chord of three partials with a slow swell, `seconds` long at 44.1 kHz.
juce::AudioBuffer<float> chord (double seconds)
{
    const int samples = (int) (seconds * 44100.0);
    juce::AudioBuffer<float> sound (2, samples);
    for (int i = 0; i < samples; ++i)
    {
        const double t = i / 44100.0;
        const double swell = 0.6 + 0.4 * std::sin (2 * pi * 0.5 * t);
        sound.setSample (0, i,
                         (float) (swell * (0.3 * std::sin (2 * pi * 220 * t) + 0.2 * std::sin (2 * pi * 330 * t))));
        sound.setSample (1, i,
                         (float) (swell * (0.3 * std::sin (2 * pi * 220 * t) + 0.2 * std::sin (2 * pi * 554 * t))));
    }
    return sound;
}

// A rising sweep: the frequency at a read position tells where a grain came from.
juce::AudioBuffer<float> sweep (double seconds, double fromHz, double toHz)
{
    const int samples = (int) (seconds * 44100.0);
    juce::AudioBuffer<float> sound (2, samples);
    double phase = 0.0;
    for (int i = 0; i < samples; ++i)
    {
        const double frequency = fromHz * std::pow (toHz / fromHz, (double) i / samples);
        phase += 2 * pi * frequency / 44100.0;
        sound.setSample (0, i, (float) (0.5 * std::sin (phase)));
        sound.setSample (1, i, (float) (0.5 * std::sin (phase)));
    }
    return sound;
}

std::unique_ptr<juce::AudioFormatReader> openWav (const juce::File& file)
{
    juce::WavAudioFormat wav;
    return std::unique_ptr<juce::AudioFormatReader> (wav.createReaderFor (file.createInputStream().release(), true));
}

juce::AudioBuffer<float> readBack (const juce::File& file)
{
    juce::AudioBuffer<float> audio;
    if (auto reader = openWav (file))
    {
        audio.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
        reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
    }
    return audio;
}

juce::String soxi (const char* flag, const juce::File& file)
{
    juce::ChildProcess process;
    if (!process.start (juce::StringArray{"soxi", flag, file.getFullPathName()}))
        return "soxi failed to start";
    const auto text = process.readAllProcessOutput().trim();
    process.waitForProcessToFinish (30000);
    return text;
}

juce::MemoryBlock bytesOf (const juce::File& file)
{
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    return bytes;
}

// Share of the energy between lowHz and highHz (two cascaded second-order high-passes and
// low-passes), over both channels.
double bandShare (const juce::AudioBuffer<float>& audio, double lowHz, double highHz)
{
    double inside = 0.0, total = 0.0;
    for (int c = 0; c < audio.getNumChannels(); ++c)
    {
        juce::IIRFilter filters[4];
        filters[0].setCoefficients (juce::IIRCoefficients::makeHighPass (48000.0, lowHz));
        filters[1].setCoefficients (juce::IIRCoefficients::makeHighPass (48000.0, lowHz));
        filters[2].setCoefficients (juce::IIRCoefficients::makeLowPass (48000.0, highHz));
        filters[3].setCoefficients (juce::IIRCoefficients::makeLowPass (48000.0, highHz));
        for (int i = 0; i < audio.getNumSamples(); ++i)
        {
            const float x = audio.getSample (c, i);
            float y = x;
            for (auto& filter : filters)
                y = filter.processSingleSampleRaw (y);
            total += (double) x * x;
            inside += (double) y * y;
        }
    }
    return total > 0.0 ? inside / total : 0.0;
}
} // namespace

TEST_F (ZevirStemsTest, DurationsGiveExactFrameCounts)
{
    place (0, chord (2.0), 44100.0);
    const std::pair<int, int> cases[] = {{8, 384000},  {16, 768000}, {30, 1440000},
                                         {10, 768000}, {0, 768000},  {-8, 768000}};
    for (const auto& [seconds, frames] : cases)
    {
        const auto file = target ("stem" + juce::String (seconds) + ".wav");
        ASSERT_TRUE (processor.renderStemToWav (file, seconds)) << seconds;
        auto reader = openWav (file);
        ASSERT_NE (reader, nullptr) << seconds;
        EXPECT_EQ (reader->lengthInSamples, frames) << seconds;
        EXPECT_EQ (reader->sampleRate, 48000.0);
        EXPECT_EQ (reader->bitsPerSample, 24u);
        EXPECT_EQ (reader->numChannels, 2u);
        EXPECT_EQ (soxi ("-s", file), juce::String (frames)) << seconds;
        EXPECT_EQ (soxi ("-r", file), "48000");
        EXPECT_EQ (soxi ("-b", file), "24");
        EXPECT_EQ (soxi ("-c", file), "2");
        file.deleteFile();
    }
}

TEST_F (ZevirStemsTest, NothingToRenderLeavesTheTargetAlone)
{
    const auto existing = target ("existing.wav");
    ASSERT_TRUE (existing.getParentDirectory().createDirectory());
    ASSERT_TRUE (existing.replaceWithText ("previous stem"));
    const auto fresh = target ("fresh.wav");

    // Layer B soloed but empty while A is loaded; then only a muted layer loaded.
    place (0, chord (1.0), 44100.0);
    processor.layers[1].solo = true;
    EXPECT_FALSE (processor.renderStemToWav (existing, 8));
    EXPECT_FALSE (processor.renderStemToWav (fresh, 8));

    processor.layers[1].solo = false;
    processor.layers[0].mute = true;
    EXPECT_FALSE (processor.renderStemToWav (existing, 8));
    EXPECT_FALSE (processor.renderStemToWav (fresh, 8));

    EXPECT_EQ (existing.loadFileAsString(), "previous stem");
    EXPECT_FALSE (fresh.exists());
    juce::Array<juce::File> files;
    existing.getParentDirectory().findChildFiles (files, juce::File::findFiles, false);
    EXPECT_EQ (files.size(), 1);
}

TEST_F (ZevirStemsTest, FileLoopsTheRenderWithItsTailFadedIntoTheStart)
{
    // A sample-player layer and a granular one, orbiting, with the master chain's tape and reverb.
    place (0, chord (3.0), 44100.0);
    place (3, chord (2.5), 44100.0);
    processor.layers[3].engineMode = 1;
    processor.orbitShape = 1;
    setHost ("shimmerMix", 0.4f);
    setHost ("layerAGain", 1.25f);

    const auto file = target ("loop.wav");
    ASSERT_TRUE (processor.renderStemToWav (file, 8));
    juce::AudioBuffer<float> plain;
    ASSERT_TRUE (processor.renderStemAudio (8, plain));
    const int frames = 384000;
    ASSERT_EQ (plain.getNumSamples(), frames + tail);
    const auto stem = readBack (file);
    ASSERT_EQ (stem.getNumSamples(), frames);

    for (int c = 0; c < 2; ++c)
    {
        // Frame 0 is the tail's first sample, clamped; the crossfade is equal-power.
        EXPECT_NEAR (stem.getSample (c, 0), juce::jlimit (-0.98f, 0.98f, plain.getSample (c, frames)), step24);
        for (const int k : {1, 18000, 36000, 54000, 71999})
        {
            const double a = (double) k / tail * pi / 2;
            const double mixed = std::cos (a) * plain.getSample (c, frames + k) + std::sin (a) * plain.getSample (c, k);
            EXPECT_NEAR (stem.getSample (c, k), juce::jlimit (-0.98, 0.98, mixed), step24) << k;
        }
        // From the end of the fade on, the file is the plain render.
        double worst = 0.0;
        for (int i = tail; i < frames; ++i)
            worst = std::max (worst, (double) std::abs (stem.getSample (c, i) - plain.getSample (c, i)));
        EXPECT_LE (worst, step24) << c;
    }
    EXPECT_GT (stem.getMagnitude (tail, frames - tail), 0.05f);

    // Played as a loop, the step from the last frame to the first is one the render itself
    // makes between neighbouring samples: no seam.
    for (int c = 0; c < 2; ++c)
    {
        float largestStep = 0.0f;
        for (int i = 1; i < frames + tail; ++i)
            largestStep = std::max (largestStep, std::abs (plain.getSample (c, i) - plain.getSample (c, i - 1)));
        EXPECT_LE (std::abs (stem.getSample (c, 0) - stem.getSample (c, frames - 1)), largestStep + 2 * step24) << c;
    }

    // The same state renders the same bytes.
    const auto again = target ("again.wav");
    ASSERT_TRUE (processor.renderStemToWav (again, 8));
    EXPECT_TRUE (bytesOf (file) == bytesOf (again));
}

TEST_F (ZevirStemsTest, GlobalFreezeIsIgnoredALayersGrainFreezeHoldsItsCloud)
{
    // A granular layer over a four-octave sweep with a wide spray and no shimmer grains: the
    // frequencies it plays tell how far from the grain position its grains come from.
    place (0, sweep (12.0, 200.0, 3200.0), 44100.0);
    auto& layer = processor.layers[0];
    layer.engineMode = 1;
    layer.midiPitchTrack = false;
    layer.filterEnabled = false;
    setHost ("layerAGrainSpray", 1.0f);
    setHost ("layerAGrainShimmer", 0.0f);
    setHost ("layerAGrainPos", 0.5f);
    setHost ("layerACutoff", 1.0f);
    setHost ("tapeAge", 0.0f);
    setHost ("shimmerMix", 0.0f);
    setHost ("morphX", 0.0f);
    setHost ("morphY", 0.0f);

    const auto loose = target ("loose.wav");
    ASSERT_TRUE (processor.renderStemToWav (loose, 8));
    setHost ("globalFreeze", 1.0f);
    const auto globallyFrozen = target ("global.wav");
    ASSERT_TRUE (processor.renderStemToWav (globallyFrozen, 8));
    EXPECT_TRUE (bytesOf (loose) == bytesOf (globallyFrozen));

    layer.grainFreeze = true;
    const auto frozen = target ("frozen.wav");
    ASSERT_TRUE (processor.renderStemToWav (frozen, 8));

    // Position 0.5 of the region plays about 800 Hz: far more of the frozen cloud than of the
    // loose one lies within 0.75 octave of it (about 0.54 against 0.33).
    const double frozenShare = bandShare (readBack (frozen), 475.0, 1345.0);
    const double looseShare = bandShare (readBack (loose), 475.0, 1345.0);
    EXPECT_GT (frozenShare, looseShare + 0.15) << frozenShare << " " << looseShare;
}

TEST_F (ZevirStemsTest, ExistingFileIsReplacedFolderAndCutShortWritesFail)
{
    place (1, chord (1.0), 44100.0);
    const auto file = target ("replace.wav");
    ASSERT_TRUE (file.getParentDirectory().createDirectory());
    ASSERT_TRUE (file.replaceWithText ("an older file"));
    ASSERT_TRUE (processor.renderStemToWav (file, 8));
    EXPECT_EQ (soxi ("-s", file), "384000");

    const auto folderTarget = target ("folder.wav");
    ASSERT_TRUE (folderTarget.createDirectory());
    EXPECT_FALSE (processor.renderStemToWav (folderTarget, 8));
    EXPECT_TRUE (folderTarget.isDirectory());

    // A full disk: the write stops short, the previous stem stays whole and no part file is left.
    const auto before = bytesOf (file);
    bool written = true;
    {
        deze::test::FileSizeLimit full (500000);
        ASSERT_TRUE (full.isApplied());
        written = processor.renderStemToWav (file, 8);
    }
    EXPECT_FALSE (written);
    EXPECT_TRUE (bytesOf (file) == before);
    juce::Array<juce::File> parts;
    file.getParentDirectory().findChildFiles (parts, juce::File::findFiles, false, "*.part");
    EXPECT_TRUE (parts.isEmpty());
}

TEST_F (ZevirStemsTest, RenderAllocatesOnlyBeforeItsSampleLoop)
{
    // Every engine mode sounds; a longer stem renders more samples with the same allocations.
    place (0, chord (2.0), 44100.0);
    place (1, chord (2.0), 44100.0);
    place (2, chord (2.0), 44100.0);
    processor.layers[1].engineMode = 1;
    processor.layers[2].engineMode = 2;

    // The first render also builds what the process keeps once made (shared tables).
    std::int64_t counts[3] = {};
    for (int i = 0; i < 3; ++i)
    {
        juce::AudioBuffer<float> rendered;
        deze::test::AllocationCounter counter;
        ASSERT_TRUE (processor.renderStemAudio (i == 2 ? 16 : 8, rendered));
        counts[i] = counter.allocations();
    }
    EXPECT_EQ (counts[1], counts[2]);
    EXPECT_LT (counts[2], 200);
}

TEST_F (ZevirStemsTest, StemSoundsAsTheLiveBlocksAfterItsPreRoll)
{
    // A sample-player layer through its resonator and the master chain: nothing that draws
    // from the seeded generators, so the stem and the live blocks must agree sample for sample
    // once the live engine has played the stem's pre-roll (35 blocks of 480 samples).
    deze::ambience::test::Player player (48000.0, 480);
    auto& live = *player.processor;
    ASSERT_TRUE (player.load (0, chord (3.0), 44100.0));
    live.layers[0].engineMode = 0;
    live.scenePlaying = true;
    deze::ambience::fixtures::setParameter (live, "tapeAge", 0.3f);
    deze::ambience::fixtures::setParameter (live, "layerAPitch", 3.0f);

    juce::AudioBuffer<float> plain;
    ASSERT_TRUE (live.renderStemAudio (8, plain));
    player.run (35);
    const auto recording = player.run (100);

    double worst = 0.0;
    for (size_t i = 0; i < recording.left (0).size(); ++i)
    {
        worst = std::max (worst, (double) std::abs (recording.left (0)[i] - plain.getSample (0, (int) i)));
        worst = std::max (worst, (double) std::abs (recording.right (0)[i] - plain.getSample (1, (int) i)));
    }
    EXPECT_LT (worst, 1.0e-5);
    EXPECT_GT (deze::ambience::test::Recording::rms (recording.left (0)), 0.01);
}

TEST_F (ZevirStemsTest, LiveBlocksGoOnWhileAStemRendersAndLeaveItUnchanged)
{
    // The render works on its own copies: the live engine playing the same layers meanwhile
    // neither stops nor changes the file.
    deze::ambience::test::Player player (48000.0, 512);
    auto& live = *player.processor;
    ASSERT_TRUE (player.load (0, chord (2.0), 44100.0));
    ASSERT_TRUE (player.load (1, chord (2.5), 44100.0));
    live.layers[1].engineMode = 1;
    live.scenePlaying = true;

    const auto quiet = target ("quiet.wav");
    ASSERT_TRUE (live.renderStemToWav (quiet, 8));

    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0};
    float loudest = 0.0f;
    std::thread audio (
        [&]
        {
            juce::AudioBuffer<float> buffer (10, 512);
            juce::MidiBuffer midi;
            while (!stop.load())
            {
                live.processBlock (buffer, midi);
                loudest = std::max (loudest, buffer.getMagnitude (0, 0, 512));
                ++blocks;
            }
        });
    const auto busy = target ("busy.wav");
    const bool written = live.renderStemToWav (busy, 8);
    stop = true;
    audio.join();

    ASSERT_TRUE (written);
    EXPECT_TRUE (bytesOf (quiet) == bytesOf (busy));
    EXPECT_GT (blocks.load(), 10);
    EXPECT_GT (loudest, 0.01f);
}
