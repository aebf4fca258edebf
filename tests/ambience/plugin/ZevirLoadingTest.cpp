// Layer loading of "Deze Zevir": what a load keeps of a sound (length cap, channels, leading
// silence, audibility), damaged and short inputs, files and their metadata, clearing a layer
// and stopping every sound.

#include "ZevirPlayTestSupport.h"

#include "tests/common/SoundHeaderFixtures.h"

#include <sys/stat.h>

using namespace deze::ambience;
using deze::ambience::test::Player;
using deze::ambience::test::Recording;
using deze::ambience::test::ZevirPlayTest;

namespace
{
namespace fixtures = deze::ambience::fixtures;

bool loadBytes (DezeZevirAudioProcessor& p, int layer, const juce::MemoryBlock& bytes, bool tryMp3 = false,
                double minAudible = 0.0, double* duration = nullptr, WaveformOverview* overview = nullptr,
                const juce::String& role = {})
{
    return p.loadLayerFromAudio (layer, bytes, tryMp3, "id", "title", role, "pack", "label", "url", "path", 60, false,
                                 duration, overview, minAudible);
}

/** `seconds` of silence at 48 kHz with noise in [from, to) seconds. */
juce::AudioBuffer<float> noiseBetween (double seconds, double from, double to)
{
    auto sound = fixtures::noiseBuffer (seconds, 48000.0, 2, 0.5f);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < sound.getNumSamples(); ++i)
            if (i < (int) std::lround (from * 48000.0) || i >= (int) std::lround (to * 48000.0))
                sound.setSample (c, i, 0.0f);
    return sound;
}

} // namespace

// 63 bytes are refused before any decoding; 64 bytes of a WAV are decoded. A WAV whose data
// chunk claims 4 GB is refused at once, and the layer keeps its sound.
TEST_F (ZevirPlayTest, ShortAndDamagedInputsAreRefused)
{
    Player player;
    auto& p = *player.processor;
    const auto bytes = deze::test::canonicalWavBytes (1, 10, 48000);
    ASSERT_EQ (bytes.getSize(), 64u); // 44 bytes of header, 10 frames of 16-bit mono
    double duration = 0.0;
    EXPECT_TRUE (loadBytes (p, 0, bytes, false, 0.0, &duration));
    EXPECT_NEAR (duration, 10.0 / 48000.0, 1e-12);
    EXPECT_EQ (p.layers[0].sampleBuffer->getNumSamples(), 10);

    juce::MemoryBlock shorter (bytes.getData(), 63);
    EXPECT_FALSE (loadBytes (p, 1, shorter));
    const juce::TemporaryFile file (".wav");
    fixtures::writeFile (file.getFile(), shorter);
    EXPECT_FALSE (p.loadLayerFromFile (1, file.getFile(), "id", "t", {}, 60, false, nullptr, nullptr, {}, {}, {}));
    EXPECT_FALSE (p.layers[1].isLoaded.load());

    auto huge = deze::test::canonicalWavBytes (2, 24000, 48000);
    deze::test::setLittleEndian32 (huge, 40, 0xFFFFFFF0u); // the data chunk claims 4 GB
    const auto before = p.layers[0].sampleBuffer;
    EXPECT_FALSE (loadBytes (p, 0, huge));
    EXPECT_EQ (p.layers[0].sampleBuffer, before);
    EXPECT_EQ (p.layers[0].soundId, "id");

    const auto damagedAiff = deze::test::aiffBytes ({1, 0, 400, true}); // zero bits per sample
    EXPECT_FALSE (loadBytes (p, 0, damagedAiff));
    EXPECT_TRUE (loadBytes (p, 1, deze::test::aiffBytes ({1, 16, 400, false})));

    juce::MemoryBlock junk (4096, true);
    EXPECT_FALSE (loadBytes (p, 0, junk, true));
    EXPECT_FALSE (loadBytes (p, 4, bytes));
    EXPECT_FALSE (loadBytes (p, -1, bytes));
}

// Four layers naming a FLAC of a few kilobytes that claims 60 s at 655 kHz each hold the
// 4096 frames it really has: the decode ends where the file's audio does, not at the claim
// (before, each layer took 60 s at the claimed rate, 300 MB).
TEST_F (ZevirPlayTest, ACompressedSoundThatLiesAboutItsLengthHoldsOnlyItsAudio)
{
    Player player;
    auto& p = *player.processor;
    const auto lying = deze::test::lyingFlacBytes (2, 4096, 655350, 60ull * 655350ull);
    ASSERT_GT (lying.getSize(), 64u);
    for (int i = 0; i < 4; ++i)
    {
        double duration = 0.0;
        ASSERT_TRUE (loadBytes (p, i, lying, false, 0.0, &duration)) << i;
        EXPECT_EQ (p.layers[(size_t) i].fileBuffer->getNumSamples(), 4096) << i;
        EXPECT_NEAR (duration, 4096.0 / 655350.0, 1e-9) << i;
    }
}

// Headerless MP3 bytes (no ID3 tag, no encoder frame) decode when the caller asks for the MP3
// attempt.
TEST_F (ZevirPlayTest, Mp3BytesDecodeWithTheMp3Attempt)
{
    Player player;
    const auto mp3 = fixtures::mp3Bytes (fixtures::sineBuffer (1.0, 44100.0, 2, 440.0), 44100.0);
    ASSERT_GT (mp3.getSize(), 1000u) << "lame could not encode the fixture";
    // lame writes an encoder ("Info"/"Xing") frame first: drop it so only plain frames remain.
    const auto* d = static_cast<const juce::uint8*> (mp3.getData());
    ASSERT_TRUE (d[0] == 0xFF && (d[1] & 0xE0) == 0xE0);
    const int frameBytes = 144 * 128000 / 44100 + ((d[2] >> 1) & 1);
    juce::MemoryBlock plain (d + frameBytes, mp3.getSize() - (size_t) frameBytes);
    double duration = 0.0;
    ASSERT_TRUE (loadBytes (*player.processor, 0, plain, true, 0.0, &duration));
    EXPECT_NEAR (duration, 1.0, 0.1);
    EXPECT_EQ (player.processor->layers[0].fileSampleRate.load(), 44100.0);
}

// A 3-minute file keeps its first 60 s; a mono file plays the same on both channels.
TEST_F (ZevirPlayTest, LongAndMonoSounds)
{
    Player player;
    auto& p = *player.processor;
    double duration = 0.0;
    ASSERT_TRUE (loadBytes (p, 0, fixtures::sineWav (180.0, 11025.0, 1, 200.0), false, 0.0, &duration));
    EXPECT_DOUBLE_EQ (duration, 60.0);
    EXPECT_EQ (p.layers[0].fileBuffer->getNumSamples(), 60 * 11025);
    EXPECT_DOUBLE_EQ (p.layers[0].durationSec.load(), 60.0);

    ASSERT_TRUE (loadBytes (p, 1, fixtures::noiseWav (1.0, 48000.0, 1)));
    const auto& mono = *p.layers[1].sampleBuffer;
    ASSERT_EQ (mono.getNumChannels(), 2);
    for (int i = 0; i < mono.getNumSamples(); ++i)
        ASSERT_EQ (mono.getSample (0, i), mono.getSample (1, i)) << i;
}

// 20 ms of leading silence at 48 kHz are cut; 0.5 ms are kept, and so is a sound silent for
// its whole first 60 ms.
TEST_F (ZevirPlayTest, LeadingSilenceIsTrimmed)
{
    Player player;
    const struct
    {
        double silentSeconds;
        int expectedCut;
    } cases[] = {{0.020, 960}, {0.0005, 0}, {0.070, 0}};
    for (const auto& c : cases)
    {
        const auto sound = noiseBetween (1.0, c.silentSeconds, 1.0);
        ASSERT_TRUE (loadBytes (*player.processor, 0, fixtures::wavBytes (sound, 48000.0, 24)));
        EXPECT_EQ (player.processor->layers[0].sampleBuffer->getNumSamples(), 48000 - c.expectedCut) << c.silentSeconds;
    }
}

// The audibility check: too short, sound in too few segments, or sound spread too narrowly is
// refused with the duration and overview still handed back.
TEST_F (ZevirPlayTest, AudibilityCheckRefusesShortAndSparseSounds)
{
    Player player;
    auto& p = *player.processor;
    const struct
    {
        const char* what;
        double seconds, from, to, minAudible;
        bool loads;
    } cases[] = {
        {"1.5 s asked to last 2 s", 1.5, 0.0, 1.5, 2.0, false},
        {"sound in segments 2..4 only", 2.0, 0.4, 1.0, 0.5, false},
        {"segments 2..6 of 2 s at 1.81 s", 2.0, 0.4, 1.4, 1.81, true},
        {"segments 2..6 of 2 s at 1.83 s", 2.0, 0.4, 1.4, 1.83, false},
        {"the check off at 0.05", 2.0, 0.4, 0.6, 0.05, true},
    };
    for (const auto& c : cases)
    {
        p.clearLayer (0);
        double duration = -1.0;
        WaveformOverview overview;
        const auto bytes = fixtures::wavBytes (noiseBetween (c.seconds, c.from, c.to), 48000.0, 24);
        EXPECT_EQ (loadBytes (p, 0, bytes, false, c.minAudible, &duration, &overview), c.loads) << c.what;
        EXPECT_EQ (p.layers[0].isLoaded.load(), c.loads) << c.what;
        EXPECT_NEAR (duration, c.seconds, 0.001) << c.what;
        EXPECT_EQ (overview.peaksRms.size(), 640u) << c.what;
    }
}

// A load replaces the sound and metadata, keeps the role when given none and resets the
// engines; a file load carries the pack, label and address over for the same sound only.
TEST_F (ZevirPlayTest, LoadsFromFilesKeepMetadataOfTheSameSound)
{
    Player player;
    auto& p = *player.processor;
    const juce::TemporaryFile file (".wav");
    fixtures::writeFile (file.getFile(), fixtures::noiseWav (1.0, 48000.0));
    ASSERT_TRUE (loadBytes (p, 2, fixtures::noiseWav (1.0, 48000.0), false, 0.0, nullptr, nullptr, {}));
    EXPECT_EQ (p.layers[2].role, "foley");
    EXPECT_EQ (p.layers[2].packTitle, "pack");

    ASSERT_TRUE (p.loadLayerFromFile (2, file.getFile(), "id", "again", {}, 200, true, nullptr, nullptr, {}, {}, {}));
    const auto& layer = p.layers[2];
    EXPECT_EQ (layer.packTitle, "pack");
    EXPECT_EQ (layer.labelName, "label");
    EXPECT_EQ (layer.audioUrl, "url");
    EXPECT_EQ (layer.localWavPath, file.getFile().getFullPathName());
    EXPECT_EQ (layer.rootMidiNote.load(), 127);
    EXPECT_TRUE (layer.isExternalWav.load());
    EXPECT_EQ (layer.player.playhead, 0.1f);

    ASSERT_TRUE (
        p.loadLayerFromFile (2, file.getFile(), "other", "t", "riser", 60, false, nullptr, nullptr, {}, {}, {}));
    EXPECT_EQ (layer.packTitle, "");
    EXPECT_EQ (layer.role, "riser");

    EXPECT_FALSE (p.loadLayerFromFile (2, file.getFile().getParentDirectory(), {}, {}, {}, 60, false, nullptr, nullptr,
                                       {}, {}, {}));
    EXPECT_FALSE (p.loadLayerFromFile (2, juce::File(), {}, {}, {}, 60, false, nullptr, nullptr, {}, {}, {}));

    // A FIFO named by a scene is refused without waiting for a writer.
    const auto fifo = file.getFile().getSiblingFile ("zevir_fifo_" + juce::String (juce::Random().nextInt64()));
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    EXPECT_FALSE (p.loadLayerFromFile (2, fifo, {}, {}, {}, 60, false, nullptr, nullptr, {}, {}, {}));
    fifo.deleteFile();
}

// clearLayer(5) does nothing; clearLayer(2) silences layer C from the next block while the
// others go on.
TEST_F (ZevirPlayTest, ClearingALayer)
{
    Player player;
    auto& p = *player.processor;
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE (player.load (i, fixtures::sineBuffer (2.0, 48000.0, 2, 200.0 * (i + 1), 0.25f)));
    p.scenePlaying = true;
    player.run (4);
    p.clearLayer (5);
    p.clearLayer (-1);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE (p.layers[(size_t) i].isLoaded.load());

    const auto held = p.layers[2].sampleBuffer; // a snapshot still holding the old sound
    p.clearLayer (2);
    const auto& layer = p.layers[2];
    EXPECT_FALSE (layer.isLoaded.load());
    EXPECT_EQ (layer.sampleBuffer->getNumSamples(), 0);
    EXPECT_EQ (held->getNumSamples(), 96000);
    EXPECT_TRUE (layer.soundId.isEmpty());
    EXPECT_TRUE (layer.overview.peaks.empty());
    EXPECT_EQ (layer.role, "foley");
    EXPECT_EQ (layer.meterLevel.load(), 0.0f);
    const auto out = player.run (2);
    EXPECT_EQ (Recording::peak (out.left (3)), 0.0f);
    EXPECT_GT (Recording::rms (out.left (1)), 0.01);
}

// stopAllSounds stops the scene and cuts void tails and the reverb's tail at once.
TEST_F (ZevirPlayTest, StopAllSoundsCutsTails)
{
    Player player;
    auto& p = *player.processor;
    ASSERT_TRUE (player.load (0, fixtures::noiseBuffer (2.0, 48000.0, 2, 0.3f)));
    p.layers[0].voidParams.enabled = true;
    fixtures::setParameter (p, "shimmerMix", 1.0f);
    p.reverbMode = 0;
    p.scenePlaying = true;
    player.run (60);
    p.scenePlaying = false;
    EXPECT_GT (Recording::rms (player.run (4).left (0)), 0.001); // the tails ring on
    p.stopAllSounds();
    EXPECT_FALSE (p.scenePlaying.load());
    EXPECT_EQ (Recording::peak (player.run (4).left (0)), 0.0f);
    EXPECT_TRUE (p.layers[0].isLoaded.load());
}
