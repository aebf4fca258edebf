#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include "tests/common/AllocationCounter.h"

// The suite decodes catalog previews (MP3) and user files (WAV, AIFF, FLAC, Ogg Vorbis)
// with the system codecs Debian's JUCE is built against.
TEST (AudioFormats, BasicFormatsIncludeMp3AndSystemCodecs)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    for (auto* ext : {".wav", ".aiff", ".flac", ".ogg", ".mp3"})
        EXPECT_NE (formats.findFormatForFileExtension (ext), nullptr) << ext;
}

TEST (AllocationCounterTest, SeesNewAndMalloc)
{
    std::int64_t afterNew = 0, afterMalloc = 0;
    {
        deze::test::AllocationCounter counter;
        auto* volatile p = new int (3);
        delete p;
        afterNew = counter.allocations();
        void* volatile m = std::malloc (16);
        std::free (m);
        afterMalloc = counter.allocations();
    }
    // Holds in sanitizer builds too, where counting goes through the sanitizer's hooks.
    EXPECT_EQ (afterNew, 1);
    EXPECT_EQ (afterMalloc, 2);
}
