#include "loops/engine/lane/SoundDecoder.h"

#include "loops/engine/lane/Lane.h"

#include "tests/common/SoundHeaderFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace deze::loops
{
namespace
{
juce::AudioFormatManager& formats()
{
    static juce::AudioFormatManager manager;
    if (manager.getNumKnownFormats() == 0)
        manager.registerBasicFormats();
    return manager;
}

juce::MemoryBlock encode (juce::AudioFormat& format, const juce::AudioBuffer<float>& audio, double rate, int bits)
{
    juce::MemoryBlock block;
    {
        std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (
            new juce::MemoryOutputStream (block, false), rate, (unsigned) audio.getNumChannels(), bits, {}, 0));
        writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    }
    return block;
}

// Deterministic noise: a signal whose cross-correlation has one clear peak.
juce::AudioBuffer<float> noise (int samples, float level)
{
    juce::AudioBuffer<float> buffer (1, samples);
    juce::Random random (1234);
    for (int i = 0; i < samples; ++i)
        buffer.setSample (0, i, level * (2.0f * random.nextFloat() - 1.0f));
    return buffer;
}

// The lag (0..maxLag) at which `delayed` best matches `original`.
int bestLag (const float* original, int originalLength, const float* delayed, int delayedLength, int maxLag)
{
    int best = 0;
    double bestSum = -1.0e30;
    for (int lag = 0; lag <= maxLag; ++lag)
    {
        double sum = 0.0;
        for (int i = 0; i < originalLength && i + lag < delayedLength; ++i)
            sum += (double) original[i] * delayed[i + lag];
        if (sum > bestSum)
        {
            bestSum = sum;
            best = lag;
        }
    }
    return best;
}

// Encodes mono audio at `rate` with the lame command-line encoder.
juce::MemoryBlock lameBytes (const juce::AudioBuffer<float>& audio, const juce::StringArray& options,
                             double rate = 44100.0)
{
    const juce::TemporaryFile wav (".wav"), mp3 (".mp3");
    juce::WavAudioFormat wavFormat;
    const auto bytes = encode (wavFormat, audio, rate, 16);
    wav.getFile().replaceWithData (bytes.getData(), bytes.getSize());

    juce::StringArray command{"lame", "--quiet"};
    command.addArray (options);
    command.add (wav.getFile().getFullPathName());
    command.add (mp3.getFile().getFullPathName());
    juce::ChildProcess lame;
    juce::MemoryBlock result;
    if (lame.start (command) && lame.waitForProcessToFinish (60000) && lame.getExitCode() == 0)
        mp3.getFile().loadFileAsData (result);
    return result;
}
} // namespace

// Damaged AIFF headers (the shared checks refuse them) never reach JUCE's reader; sound AIFF
// files in either chunk order still decode.
TEST (SoundDecoder, DamagedAiffHeadersAreRefusedBeforeJuceReadsThem)
{
    for (const auto& c : deze::test::damagedAiffHeaders())
    {
        const auto bytes = deze::test::aiffBytes (c.fields);
        DecodedSound sound;
        EXPECT_FALSE (decodeSound (formats(), bytes.getData(), bytes.getSize(), sound)) << c.what;
    }

    for (const bool soundFirst : {false, true})
    {
        const auto bytes = deze::test::aiffBytes ({1, 16, 400, soundFirst});
        DecodedSound sound;
        ASSERT_TRUE (decodeSound (formats(), bytes.getData(), bytes.getSize(), sound)) << soundFirst;
        EXPECT_EQ (sound.sampleRate, 44100.0);
        ASSERT_EQ (sound.audio.getNumSamples(), 400);
        EXPECT_FLOAT_EQ (sound.audio.getSample (0, 399), 399.0f * 64.0f / 32768.0f);
    }
}

// A FLAC file whose header claims 20 minutes but holds a tenth of a second costs the audio
// that is there, not the claimed length.
TEST (SoundDecoder, CompressedSoundWhoseHeaderClaimsMoreGrowsOnlyWithItsAudio)
{
    juce::FlacAudioFormat flac;
    auto bytes = encode (flac, noise (4410, 0.5f), 44100.0, 16);
    ASSERT_GT (bytes.getSize(), 512u);
    auto* d = static_cast<unsigned char*> (bytes.getData());
    ASSERT_EQ (std::memcmp (d, "fLaC", 4), 0);

    // STREAMINFO follows the 4-byte block header; its 36-bit sample count starts in the
    // low half of byte 13.
    const juce::uint64 claimed = 20ull * 60ull * 44100ull;
    d[8 + 13] = (unsigned char) ((d[8 + 13] & 0xF0) | ((claimed >> 32) & 0x0F));
    for (int i = 0; i < 4; ++i)
        d[8 + 14 + i] = (unsigned char) ((claimed >> (24 - 8 * i)) & 0xFF);

    std::unique_ptr<juce::AudioFormatReader> reader (
        formats().createReaderFor (std::make_unique<juce::MemoryInputStream> (bytes, false)));
    ASSERT_NE (reader, nullptr);
    ASSERT_EQ (reader->lengthInSamples, (juce::int64) claimed);

    DecodedSound sound;
    ASSERT_TRUE (decodeSound (formats(), bytes.getData(), bytes.getSize(), sound));
    EXPECT_EQ (sound.audio.getNumSamples(), 4410); // the silence past its data ends it there
}

// The encoder delay named in a lame file's header plus the decoder's own delay is exactly
// where JUCE's MP3 decoder puts the first sample; with both cut (and the padding) the decoded
// sound is the encoded one, sample for sample in time. A file without the header ("-t")
// still loses the decoder's delay, so only the encoder's is left at its start.
TEST (SoundDecoder, DecoderDelayIsAlwaysCutAndAHeaderAddsItsDelayAndPadding)
{
    for (const double rate : {44100.0, 48000.0})
    {
        SCOPED_TRACE (rate);
        const int length = (int) rate;
        const auto original = noise (length, 0.5f);
        const auto mp3 = lameBytes (original, {"-b", "192"}, rate);
        ASSERT_GT (mp3.getSize(), 512u) << "lame (Debian package \"lame\") must be installed";

        Mp3EncoderDelay header;
        ASSERT_TRUE (readMp3EncoderDelay (mp3.getData(), mp3.getSize(), header));
        EXPECT_EQ (header.delay, 576); // lame's delay
        EXPECT_GT (header.padding, 0);

        // JUCE's decoder on its own: find where the first sample lands.
        std::unique_ptr<juce::AudioFormatReader> reader (
            formats().createReaderFor (std::make_unique<juce::MemoryInputStream> (mp3, false)));
        ASSERT_NE (reader, nullptr);
        juce::AudioBuffer<float> raw (1, (int) reader->lengthInSamples);
        ASSERT_TRUE (reader->read (&raw, 0, raw.getNumSamples(), 0, true, false));
        const int lag = bestLag (original.getReadPointer (0), 8192, raw.getReadPointer (0), raw.getNumSamples(), 4000);
        EXPECT_EQ (lag - header.delay, mp3DecoderDelaySamples) << "JUCE's MP3 decoder delay changed";

        DecodedSound sound;
        ASSERT_TRUE (decodeSound (formats(), mp3.getData(), mp3.getSize(), sound));
        EXPECT_TRUE (sound.encoderDelayRemoved);
        EXPECT_EQ (sound.sampleRate, rate);
        EXPECT_EQ (sound.audio.getNumSamples(), length);
        EXPECT_EQ (bestLag (original.getReadPointer (0), 8192, sound.audio.getReadPointer (0), 8192, 2000), 0);

        const auto bare = lameBytes (original, {"-b", "192", "-t"}, rate);
        ASSERT_GT (bare.getSize(), 512u);
        EXPECT_FALSE (readMp3EncoderDelay (bare.getData(), bare.getSize(), header));
        ASSERT_TRUE (decodeSound (formats(), bare.getData(), bare.getSize(), sound));
        EXPECT_FALSE (sound.encoderDelayRemoved);
        EXPECT_GT (sound.audio.getNumSamples(), length);
        EXPECT_EQ (bestLag (original.getReadPointer (0), 8192, sound.audio.getReadPointer (0), 8192, 2000), 576);
    }
}

// A one-shot is resampled with silence past its end, and so is a loop with a hit on its start
// after a silent end (its hit does not ring back into its end, which the first pass would never
// play); a loop whose ends meet is read with its start after its end.
TEST (SoundDecoder, OneShotEndsInSilenceLoopWrapsToItsStart)
{
    juce::AudioBuffer<float> start (1, 1000); // loud at the start, silent at the end
    start.clear();
    for (int i = 0; i < 8; ++i)
        start.setSample (0, i, 1.0f);

    auto oneShot = start, hitLoop = start;
    ASSERT_TRUE (resampleSound (oneShot, 44100.0, 48000.0, false));
    ASSERT_TRUE (resampleSound (hitLoop, 44100.0, 48000.0, true));
    ASSERT_EQ (oneShot.getNumSamples(), 1089); // ceil (1000 * 48000 / 44100)
    ASSERT_EQ (hitLoop.getNumSamples(), 1089);
    EXPECT_EQ (oneShot.getMagnitude (0, 1080, 9), 0.0f);
    EXPECT_EQ (hitLoop.getMagnitude (0, 1080, 9), 0.0f);
    EXPECT_NEAR (hitLoop.getSample (0, 0), 1.0f, 1e-6f);
    EXPECT_NEAR (oneShot.getSample (0, 0), 1.0f, 1e-6f); // no delay

    // Ten whole periods: its end runs on into its start.
    juce::AudioBuffer<float> sine (1, 1000);
    for (int i = 0; i < 1000; ++i)
        sine.setSample (0, i, (float) std::sin (2.0 * 3.141592653589793 * 10.0 * i / 1000.0));
    ASSERT_TRUE (resampleSound (sine, 44100.0, 48000.0, true));
    ASSERT_EQ (sine.getNumSamples(), 1089);
    for (int k = 1080; k < 1089; ++k)
        EXPECT_NEAR (sine.getSample (0, k), std::sin (2.0 * 3.141592653589793 * 10.0 * k / 1089.0), 1e-3) << k;
}

// A loop with a one-sample click on its start and another later, after a silent end, resampled
// from 48 to 192 kHz: the later click rings ahead of its sample as far as the conversion's filter
// reaches, and the first click's ring ahead of it, outside the buffer, is its lead-in, which a
// read before the start of the sound (not looping) and the last samples before the wrap (looping)
// play. A loop whose ends meet, a one-shot and a sound left at its rate have none.
TEST (SoundDecoder, AHitOnALoopsStartKeepsWhatItRingsIntoAheadOfIt)
{
    juce::AudioBuffer<float> clicks (2, 4800);
    clicks.clear();
    for (int ch = 0; ch < 2; ++ch)
        for (const int at : {0, 480})
            clicks.setSample (ch, at, 0.8f);

    auto loop = clicks;
    LoopLeadIn leadIn;
    ASSERT_TRUE (resampleSound (loop, 48000.0, 192000.0, true, &leadIn));
    ASSERT_EQ (loop.getNumSamples(), 19200);
    ASSERT_GE (leadIn.length, 16);
    for (int k = 0; k < leadIn.length; ++k)
        for (int ch = 0; ch < 2; ++ch)
            EXPECT_FLOAT_EQ (leadIn.samples[ch][k], loop.getSample (ch, 1920 - 1 - k)) << k;
    for (int ch = 0; ch < 2; ++ch) // nothing rings further ahead than the lead-in holds
        EXPECT_EQ (loop.getMagnitude (ch, 1920 - 64 - leadIn.length, 64), 0.0f);
    EXPECT_GT (std::abs (leadIn.samples[0][0]), 0.5f);

    LoopSeamEdges edges;
    computeLoopSeamEdges (loop, edges, &leadIn);
    const int n = loop.getNumSamples();
    std::vector<float> left (16), right (16);
    readLoopFramesFrom (loop, 0, n, -16.0, 16, false, false, left.data(), right.data(), &edges, 384);
    for (int k = 0; k < 16; ++k)
        EXPECT_FLOAT_EQ (left[(size_t) (15 - k)], leadIn.samples[0][k]) << k;
    readLoopFramesFrom (loop, 0, n, n - 16.0, 16, true, false, left.data(), right.data(), &edges, 384);
    for (int k = 0; k < 16; ++k) // the end fades out to nothing under it
        EXPECT_NEAR (right[(size_t) (15 - k)], leadIn.samples[1][k], 1e-6f) << k;

    auto oneShot = clicks, atItsRate = clicks;
    ASSERT_TRUE (resampleSound (oneShot, 48000.0, 192000.0, false, &leadIn));
    EXPECT_EQ (leadIn.length, 0);
    ASSERT_TRUE (resampleSound (atItsRate, 48000.0, 48000.0, true, &leadIn));
    EXPECT_EQ (leadIn.length, 0);
    juce::AudioBuffer<float> sine (2, 4800);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 4800; ++i)
            sine.setSample (ch, i, (float) std::sin (2.0 * 3.141592653589793 * 10.0 * i / 4800.0));
    ASSERT_TRUE (resampleSound (sine, 48000.0, 192000.0, true, &leadIn));
    EXPECT_EQ (leadIn.length, 0);
}
} // namespace deze::loops
