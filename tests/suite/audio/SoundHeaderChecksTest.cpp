#include "suite/audio/SoundHeaderChecks.h"

#include "tests/common/SoundHeaderFixtures.h"

#include <gtest/gtest.h>

#include <memory>

namespace deze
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

std::unique_ptr<juce::AudioFormatReader> readerFor (const juce::MemoryBlock& bytes)
{
    return std::unique_ptr<juce::AudioFormatReader> (
        formats().createReaderFor (std::make_unique<juce::MemoryInputStream> (bytes, false)));
}

// Damaged AIFF headers that make JUCE 7.0.5's reader divide by zero (no bytes per frame) or
// spin forever (a frame larger than its read buffer) are refused before it reads them.
TEST (SoundHeaderChecks, DamagedAiffHeadersAreRefused)
{
    for (const auto& c : test::damagedAiffHeaders())
    {
        const auto bytes = test::aiffBytes (c.fields);
        EXPECT_FALSE (aiffHeaderIsSafe (bytes.getData(), bytes.getSize())) << c.what;
    }
    for (const bool soundFirst : {false, true})
    {
        const auto bytes = test::aiffBytes ({1, 16, 400, soundFirst});
        EXPECT_TRUE (aiffHeaderIsSafe (bytes.getData(), bytes.getSize())) << soundFirst;
    }
    const char notAiff[] = "RIFF....WAVEfmt ";
    EXPECT_TRUE (aiffHeaderIsSafe (notAiff, sizeof (notAiff)));
}

// A reader's header is refused for too many channels, an impossible rate, or more frames
// than an uncompressed file's bytes hold (a WAV whose data chunk claims 4 GB).
TEST (SoundHeaderChecks, ReaderHeadersBeyondTheLimitsAreRefused)
{
    const auto plain = test::canonicalWavBytes (2, 4800, 48000);
    auto reader = readerFor (plain);
    ASSERT_NE (reader, nullptr);
    EXPECT_TRUE (soundReaderHeaderIsSafe (*reader, plain.getSize()));

    auto huge = plain;
    test::setLittleEndian32 (huge, 40, 0xFFFFFFF0u);
    reader = readerFor (huge);
    ASSERT_NE (reader, nullptr);
    EXPECT_GT (reader->lengthInSamples, (juce::int64) 100000000);
    EXPECT_FALSE (soundReaderHeaderIsSafe (*reader, huge.getSize()));

    const auto nine = test::canonicalWavBytes (9, 100, 48000);
    reader = readerFor (nine);
    ASSERT_NE (reader, nullptr);
    EXPECT_FALSE (soundReaderHeaderIsSafe (*reader, nine.getSize()));
    const auto eight = test::canonicalWavBytes (8, 100, 48000);
    reader = readerFor (eight);
    ASSERT_NE (reader, nullptr);
    EXPECT_TRUE (soundReaderHeaderIsSafe (*reader, eight.getSize()));

    for (const double rate : {999.0, 768001.0})
    {
        const auto bytes = test::canonicalWavBytes (1, 100, (juce::uint32) rate);
        reader = readerFor (bytes);
        ASSERT_NE (reader, nullptr) << rate;
        EXPECT_FALSE (soundReaderHeaderIsSafe (*reader, bytes.getSize())) << rate;
    }
    for (const double rate : {1000.0, 768000.0})
    {
        const auto bytes = test::canonicalWavBytes (1, 100, (juce::uint32) rate);
        reader = readerFor (bytes);
        ASSERT_NE (reader, nullptr) << rate;
        EXPECT_TRUE (soundReaderHeaderIsSafe (*reader, bytes.getSize())) << rate;
    }
}

// A reader that passes every read on to another one and counts the frames asked of it:
// what the decoder really decoded, whatever buffer it kept.
class CountingReader : public juce::AudioFormatReader
{
public:
    explicit CountingReader (std::unique_ptr<juce::AudioFormatReader> source)
        : juce::AudioFormatReader (nullptr, source->getFormatName())
        , inner (std::move (source))
    {
        sampleRate = inner->sampleRate;
        bitsPerSample = inner->bitsPerSample;
        lengthInSamples = inner->lengthInSamples;
        numChannels = inner->numChannels;
        usesFloatingPointData = inner->usesFloatingPointData;
    }

    bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override
    {
        framesRead += numSamples;
        return inner->readSamples (destChannels, numDestChannels, startOffsetInDestBuffer, startSampleInFile,
                                   numSamples);
    }

    std::unique_ptr<juce::AudioFormatReader> inner;
    juce::int64 framesRead = 0;
};

// A compressed sound whose header claims far more than it holds (a few kilobytes of FLAC
// claiming 60 s at 655 kHz, or 25 s at 44.1 kHz) is decoded to the audio that is there: the
// silence its decoder hands back past the data ends the read, so neither the frames decoded
// nor the buffer kept follow the claim. Mono and stereo, with and without tolerated read
// errors.
TEST (SoundHeaderChecks, CompressedSoundThatLiesAboutItsLengthStopsWhereItsDataEnds)
{
    struct Case
    {
        int channels, rate;
        double claimedSeconds;
        bool failOnReadError;
    };
    const Case cases[] = {{2, 655350, 60.0, true}, {1, 655350, 60.0, false}, {2, 44100, 25.0, false}};
    constexpr int realFrames = 4096;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.channels) + " channels at " + juce::String (c.rate));
        const auto claimed = (juce::uint64) (c.claimedSeconds * c.rate);
        const auto bytes = test::lyingFlacBytes (c.channels, realFrames, c.rate, claimed);
        ASSERT_GT (bytes.getSize(), 64u);
        ASSERT_LT (bytes.getSize(), 20000u);

        auto checked = createCheckedSoundReader (formats(), bytes, false);
        ASSERT_NE (checked, nullptr);
        ASSERT_EQ (checked->sampleRate, (double) c.rate);
        ASSERT_EQ (checked->lengthInSamples, (juce::int64) claimed);
        CountingReader reader (std::move (checked));

        juce::AudioBuffer<float> sound;
        ASSERT_TRUE (readSoundAsStereo (reader, (int) claimed, sound, c.failOnReadError));
        EXPECT_EQ (sound.getNumChannels(), 2);
        EXPECT_EQ (sound.getNumSamples(), realFrames);
        EXPECT_NEAR (sound.getMagnitude (1, 0, realFrames), 0.5f, 0.01f);
        // At most one read block beyond the silence that ends it.
        EXPECT_LE (reader.framesRead, (juce::int64) (realFrames + silenceEndingFrames + (1 << 16)));
    }
}

// Silence inside a compressed sound, shorter than the run that ends it, is kept.
TEST (SoundHeaderChecks, ShorterSilenceInsideACompressedSoundIsKept)
{
    DecodedSilenceRun run;
    juce::AudioBuffer<float> block (2, 1000);
    block.clear();
    block.setSample (1, 10, 0.25f);
    EXPECT_FALSE (run.extend (block, 2, 0, 1000));
    EXPECT_EQ (run.frames(), 989); // counted from the last frame with sound in either channel
    EXPECT_FALSE (run.extend (block, 1, 0, 1000));
    EXPECT_EQ (run.frames(), 1989); // channel 1 is not looked at
    block.clear();
    int total = 1989;
    while (!run.extend (block, 2, 0, 1000))
        total += 1000;
    EXPECT_EQ (run.frames(), total + 1000);
    EXPECT_GE (run.frames(), silenceEndingFrames);
    EXPECT_LT (run.frames(), silenceEndingFrames + 1000);
}

} // namespace
} // namespace deze
