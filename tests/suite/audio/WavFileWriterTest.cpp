#include "suite/audio/WavFileWriter.h"
#include "tests/common/FileSizeLimit.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>

namespace
{
struct WavFileWriter : ::testing::Test
{
    juce::TemporaryFile folder;
    juce::File root = folder.getFile();

    void SetUp() override { ASSERT_TRUE (root.createDirectory()); }
    void TearDown() override { root.deleteRecursively(); }

    juce::Array<juce::File> partFiles() const
    {
        juce::Array<juce::File> found;
        root.findChildFiles (found, juce::File::findFiles, true, "*.part");
        return found;
    }
};

// A sine of `frames` samples per channel, a different frequency on each channel.
juce::AudioBuffer<float> sine (int channels, int frames)
{
    juce::AudioBuffer<float> buffer (channels, frames);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            buffer.setSample (c, i, 0.5f * (float) std::sin (0.01 * (c + 1) * i));
    return buffer;
}

std::unique_ptr<juce::AudioFormatReader> openWav (const juce::File& file)
{
    juce::WavAudioFormat wav;
    return std::unique_ptr<juce::AudioFormatReader> (wav.createReaderFor (file.createInputStream().release(), true));
}
} // namespace

TEST_F (WavFileWriter, WritesEveryFrameAndReplacesTheOldFile)
{
    // Stereo 24-bit (even data size) and mono 24-bit of an odd length (a pad byte follows
    // the data), each over an existing file.
    for (const auto& [channels, frames] : {std::pair{2, 48000}, std::pair{1, 1001}})
    {
        const auto target = root.getChildFile ("new folder").getChildFile ("out.wav");
        ASSERT_TRUE (target.getParentDirectory().createDirectory());
        ASSERT_TRUE (target.replaceWithText ("an older file"));

        const auto audio = sine (channels, frames);
        ASSERT_EQ (deze::writeWavFileReplacing (target, audio, 48000.0, 24), deze::WavWriteResult::written);

        auto reader = openWav (target);
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ ((int) reader->numChannels, channels);
        EXPECT_EQ (reader->lengthInSamples, frames);
        EXPECT_EQ (reader->bitsPerSample, 24u);
        EXPECT_EQ (reader->sampleRate, 48000.0);
        juce::AudioBuffer<float> back (channels, frames);
        reader->read (&back, 0, frames, 0, true, true);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < frames; i += 97)
                EXPECT_NEAR (back.getSample (c, i), audio.getSample (c, i), 1.0 / 8388608.0) << c << " " << i;
        EXPECT_TRUE (partFiles().isEmpty());
    }
}

TEST_F (WavFileWriter, FolderTargetsAndMissingFoldersFailWithoutWriting)
{
    const auto folderTarget = root.getChildFile ("taken.wav");
    ASSERT_TRUE (folderTarget.createDirectory());
    const auto underAFile = root.getChildFile ("plain").getChildFile ("out.wav");
    ASSERT_TRUE (root.getChildFile ("plain").replaceWithText ("a file, not a folder"));

    for (const auto& target : {folderTarget, underAFile})
    {
        EXPECT_EQ (deze::writeWavFileReplacing (target, sine (2, 100), 48000.0, 24), deze::WavWriteResult::cannotOpen)
            << target.getFullPathName();
    }
    EXPECT_TRUE (folderTarget.isDirectory());
    EXPECT_EQ (root.getChildFile ("plain").loadFileAsString(), "a file, not a folder");
    EXPECT_TRUE (partFiles().isEmpty());
}

TEST_F (WavFileWriter, UnsupportedFormatAnswersNoWriter)
{
    const auto target = root.getChildFile ("odd.wav");
    EXPECT_EQ (deze::writeWavFileReplacing (target, sine (2, 100), 48000.0, 12), deze::WavWriteResult::noWriter);
    EXPECT_EQ (deze::writeWavFileReplacing (target, juce::AudioBuffer<float>(), 48000.0, 24),
               deze::WavWriteResult::noWriter);
    EXPECT_FALSE (target.exists());
    EXPECT_TRUE (partFiles().isEmpty());
}

TEST_F (WavFileWriter, WriteCutShortKeepsThePreviousFile)
{
    const auto target = root.getChildFile ("kept.wav");
    ASSERT_EQ (deze::writeWavFileReplacing (target, sine (2, 1000), 48000.0, 24), deze::WavWriteResult::written);
    juce::MemoryBlock before;
    ASSERT_TRUE (target.loadFileAsData (before));

    // The limits cut the file inside the data, a few bytes before its end (the stream's
    // last flush when the writer closes), and inside the header.
    const auto fullSize = (rlim_t) (44 + 6 * 48000);
    for (const rlim_t limit : {(rlim_t) 65536, fullSize - 3, (rlim_t) 20})
    {
        deze::WavWriteResult result;
        {
            deze::test::FileSizeLimit full (limit);
            ASSERT_TRUE (full.isApplied());
            result = deze::writeWavFileReplacing (target, sine (2, 48000), 48000.0, 24);
        }
        EXPECT_EQ (result, deze::WavWriteResult::incomplete) << limit;
        juce::MemoryBlock after;
        ASSERT_TRUE (target.loadFileAsData (after));
        EXPECT_TRUE (after == before) << limit;
        EXPECT_TRUE (partFiles().isEmpty()) << limit;
    }
}
