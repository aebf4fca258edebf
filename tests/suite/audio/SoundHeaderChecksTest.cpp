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

} // namespace
} // namespace deze
