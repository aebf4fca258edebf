// The one file name of a catalog sound's WAV in the samples folder, shared by every part of
// the sampler that derives it.

#include "sampler/library/SoundWavName.h"

#include <gtest/gtest.h>

using deze::sampler::soundIdText;
using deze::sampler::soundWavFileIn;
using deze::sampler::soundWavFileName;

TEST (SoundWavName, TitleTrimmedBlanksJoinedMadeLegalOrTheIdsFallback)
{
    const struct
    {
        const char* id;
        const char* title;
        const char* name;
    } cases[] = {
        {"120", " Soft Keys: C3 ", "Soft_Keys_C3.wav"}, // blanks at the ends dropped, inner ones "_"
        {"120", "???", "Veri_Razoz_120.wav"},           // nothing legal left: the id
        {"345", "", "Veri_Razoz_345.wav"},
        {" 345 ", "  ", "Veri_Razoz_345.wav"},
        {"0", "???", ""}, // no positive id: no name
        {"abc", "", ""},
        {"", "", ""},
        {"-4", "", ""},
        {"77", "Pad.WAV", "Pad.WAV"}, // the extension in any case is kept
        {"77", "Pad.wav.mp3", "Pad.wav.mp3.wav"},
        {"9", "a/b\\c", "abc.wav"},
        {"12/../x", "", "Veri_Razoz_12..x.wav"}, // an id cannot lead out of the folder
    };
    for (const auto& c : cases)
        EXPECT_EQ (soundWavFileName (c.id, c.title), juce::String (c.name)) << c.id << " / " << c.title;
}

TEST (SoundWavName, TheFileLiesDirectlyInTheFolderEvenForATilde)
{
    const juce::File folder ("/tmp/samples");
    EXPECT_EQ (soundWavFileIn (folder, "1", "~root").getFullPathName(), "/tmp/samples/~root.wav");
    EXPECT_EQ (soundWavFileIn (folder, "0", ""), juce::File());
    EXPECT_EQ (soundWavFileIn (juce::File(), "1", "x"), juce::File());
}

TEST (SoundWavName, IdsFromThePageAreTheirDecimalText)
{
    EXPECT_EQ (soundIdText (345), "345");
    EXPECT_EQ (soundIdText (345.0), "345");
    EXPECT_EQ (soundIdText ((juce::int64) 12345678901), "12345678901");
    EXPECT_EQ (soundIdText (2.5), "2.5");
    EXPECT_EQ (soundIdText ("0345"), "0345");
    EXPECT_EQ (soundIdText (juce::var()), "");
}
