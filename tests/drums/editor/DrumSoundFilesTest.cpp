// Where the drum page's sounds come from: the local WAV lookup by path, title and id, the
// byte thresholds of the lookup and the fetch, the module cache (one request per sound, 128
// entries, least recently used out first, bodies under 8 MiB, forget), what counts as a
// downloaded sound, and files the downloader recorded for another sound.

#include "suite/catalog/SoundWavRecord.h"
#include "tests/drums/editor/DrumSoundNativesSupport.h"

using namespace deze;
using namespace deze::test;
using deze::drums::drumSoundCache;
using deze::drums::DrumWavOwners;

namespace
{
struct DrumSoundFilesTest : DrumSoundNativesTest
{
    juce::File bytesFile (const juce::String& name, int size)
    {
        const auto file = samples.getChildFile (name);
        touchFile (file, size);
        return file;
    }

    juce::String lookup (const juce::String& id, const juce::String& title, const juce::String& local = {})
    {
        return deze::drums::localWavPathFor (*suite.state, id, title, local);
    }

    struct Fetched
    {
        bool ok = false;
        juce::MemoryBlock bytes;
        bool compressed = false;
        juce::File resolved;
    };

    Fetched fetch (const juce::String& id, const juce::String& address, const juce::String& local = {},
                   const juce::String& title = {})
    {
        Fetched f;
        f.compressed = false;
        f.ok =
            deze::drums::fetchSoundBytes (*suite.state, id, address, local, f.bytes, f.compressed, title, &f.resolved);
        return f;
    }
};
} // namespace

TEST_F (DrumSoundFilesTest, ALocalFileCountsForTheLookupAbove512BytesAndForTheFetchAbove128)
{
    const auto exact512 = bytesFile ("exact.wav", 512);
    EXPECT_EQ (lookup ({}, {}, exact512.getFullPathName()), "");
    const auto f = fetch ({}, {}, exact512.getFullPathName());
    EXPECT_TRUE (f.ok);
    EXPECT_EQ (f.bytes.getSize(), 512u);
    EXPECT_FALSE (f.compressed) << "a .wav file";
    EXPECT_EQ (f.resolved, exact512);

    const auto over = bytesFile ("over.mp3", 513);
    EXPECT_EQ (lookup ({}, {}, over.getFullPathName()), over.getFullPathName());
    EXPECT_TRUE (fetch ({}, {}, over.getFullPathName()).compressed) << "an .mp3 file";
    EXPECT_FALSE (fetch ({}, {}, bytesFile ("tiny.wav", 128).getFullPathName()).ok);

    // A path the page names outside the samples folder is neither looked up nor read.
    juce::TemporaryFile outside (".wav");
    touchFile (outside.getFile(), 4096);
    EXPECT_EQ (lookup ({}, {}, outside.getFile().getFullPathName()), "");
    EXPECT_FALSE (fetch ({}, {}, outside.getFile().getFullPathName()).ok);
}

TEST_F (DrumSoundFilesTest, TheLookupTriesTheTitleTheIdsNamesThenTheUntrimmedTitle)
{
    struct Case
    {
        const char* id;
        const char* title;
        juce::StringArray files; // made in the samples folder, 600 bytes each
        const char* found;       // empty: nothing
    };
    const Case cases[] = {
        // The id's file comes before a title's file no record knows (it may be another's).
        {"9", "Big Kick 01", {"Big_Kick_01.wav", "Veri_Razoz_9.wav"}, "Veri_Razoz_9.wav"},
        {"9", "Big Kick 01", {"Big_Kick_01.wav", "Big_Kick_01_9.wav"}, "Big_Kick_01_9.wav"},
        {"9", "Big Kick 01", {"Big_Kick_01.wav"}, "Big_Kick_01.wav"},
        {"9", "Big Kick 01", {"Veri_Razoz_9.wav"}, "Veri_Razoz_9.wav"},
        {"", " Snare ", {"Snare.wav", "_Snare_.wav"}, "Snare.wav"},
        {"", " Snare ", {"_Snare_.wav"}, "_Snare_.wav"},
        {"", "Hat?*", {"Hat.wav"}, "Hat.wav"},
        {"5", "?*", {"Veri_Razoz_5.wav"}, "Veri_Razoz_5.wav"},
        {"", "Clap.WAV", {"Clap.WAV"}, "Clap.WAV"},
        {"", "Clap.WAV", {"Clap.WAV.wav"}, ""},
        {" 42 ", "", {"Veri_Razoz_42.wav"}, "Veri_Razoz_42.wav"},
        {"42", "Missing", {}, ""},
    };
    for (const auto& c : cases)
    {
        for (const auto& f : samples.findChildFiles (juce::File::findFiles, false))
            f.deleteFile();
        for (const auto& name : c.files)
            bytesFile (name, 600);
        const juce::String expected =
            juce::String (c.found).isEmpty() ? juce::String() : samples.getChildFile (c.found).getFullPathName();
        EXPECT_EQ (lookup (c.id, c.title), expected) << "'" << c.id << "' / '" << c.title << "'";
    }
}

TEST_F (DrumSoundFilesTest, DownloadsAreCachedOncePerSoundAndOnlyWhenTheyAreSounds)
{
    const auto wav = servedSound ("a.WAV", {"synth", "0.2", "sine", "440"});
    const auto first = fetch ("7", wav);
    ASSERT_TRUE (first.ok);
    EXPECT_FALSE (first.compressed) << "an address ending in .WAV";
    EXPECT_EQ (first.resolved, juce::File()) << "no local file was used";
    const auto second = fetch ("7", wav);
    ASSERT_TRUE (second.ok);
    EXPECT_EQ (second.bytes, first.bytes);
    EXPECT_FALSE (second.compressed);
    EXPECT_EQ (requests ("a.WAV"), 1) << "the second fetch of one id is served from memory";

    // Without an id the address is the key; other endings read as compressed.
    servedBytes ("b.mp3", 2000);
    servedBytes ("c", 2000);
    EXPECT_TRUE (fetch ({}, url ("b.mp3")).compressed);
    EXPECT_TRUE (fetch ({}, url ("c")).compressed);
    EXPECT_TRUE (fetch ({}, url ("c")).ok);
    EXPECT_EQ (requests ("c"), 1);

    // Not sounds: another scheme (no request), an error page however long, a short body.
    EXPECT_FALSE (fetch ("8", "ftp://127.0.0.1/a.wav").ok);
    servedBytes ("error.wav", 4000);
    tools::ServedFault notFound;
    notFound.status = 404;
    notFound.statusWithContent = true;
    fault ("error.wav", notFound);
    EXPECT_FALSE (fetch ("9", url ("error.wav")).ok);
    EXPECT_FALSE (fetch ("9", url ("error.wav")).ok);
    EXPECT_EQ (requests ("error.wav"), 2) << "an error body is never cached";
    servedBytes ("short.wav", 255);
    EXPECT_FALSE (fetch ("10", url ("short.wav")).ok);
    EXPECT_EQ (drumSoundCache().keys().joinIntoString (" "), url ("c") + " " + url ("b.mp3") + " 7");
}

TEST_F (DrumSoundFilesTest, TheCacheKeeps128SoundsEvictsTheLeastRecentAndForgets)
{
    const auto address = servedBytes ("s.wav", 1000);
    for (int id = 1; id <= 128; ++id)
        ASSERT_TRUE (fetch (juce::String (id), address).ok);
    ASSERT_EQ (requests ("s.wav"), 128);

    // Sound 1 is fetched again (from memory), so sound 2 is now the least recent.
    ASSERT_TRUE (fetch ("1", address).ok);
    ASSERT_TRUE (fetch ("129", address).ok);
    EXPECT_EQ (requests ("s.wav"), 129);
    EXPECT_EQ (drumSoundCache().keys().size(), 128);
    EXPECT_TRUE (fetch ("1", address).ok);
    EXPECT_EQ (requests ("s.wav"), 129) << "sound 1 stayed";
    EXPECT_TRUE (fetch ("2", address).ok);
    EXPECT_EQ (requests ("s.wav"), 130) << "sound 2 was evicted";

    // After forget the next fetch reads the sound's file, or downloads it again.
    drumSoundCache().forget ("3");
    EXPECT_TRUE (fetch ("3", address).ok);
    EXPECT_EQ (requests ("s.wav"), 131);
    bytesFile ("Veri_Razoz_4.wav", 700);
    drumSoundCache().forget ("4");
    const auto local = fetch ("4", address);
    EXPECT_EQ (local.bytes.getSize(), 700u);
    EXPECT_EQ (local.resolved, samples.getChildFile ("Veri_Razoz_4.wav"));
    EXPECT_EQ (requests ("s.wav"), 131);
}

TEST_F (DrumSoundFilesTest, BodiesOf8MiBOrMoreAreReturnedButNotKept)
{
    const auto big = servedBytes ("big.wav", 8u * 1024u * 1024u);
    const auto under = servedBytes ("under.wav", 8u * 1024u * 1024u - 1u);
    EXPECT_EQ (fetch ("1", big).bytes.getSize(), 8u * 1024u * 1024u);
    EXPECT_TRUE (fetch ("2", under).ok);
    EXPECT_EQ (drumSoundCache().keys().joinIntoString (","), "2");
}

TEST_F (DrumSoundFilesTest, ATitleFileRecordedForAnotherSoundIsPassedOver)
{
    bytesFile ("Kick.wav", 600);
    EXPECT_EQ (lookup ("2", "Kick"), samples.getChildFile ("Kick.wav").getFullPathName()) << "unrecorded: used";
    EXPECT_EQ (deze::drums::drumSoundWavName (*suite.state, "2", "Kick"), "Kick_2.wav") << "and never written over";

    // The downloader's record from before the samples folder kept one still counts.
    bytesFile ("Veri_Razoz_2.wav", 600);
    DrumWavOwners::record (*suite.state, "Kick.wav", "1");
    EXPECT_EQ (lookup ("1", "Kick"), samples.getChildFile ("Kick.wav").getFullPathName());
    EXPECT_EQ (lookup ("2", "Kick"), samples.getChildFile ("Veri_Razoz_2.wav").getFullPathName());
    EXPECT_EQ (lookup ("3", "Kick"), "");
    EXPECT_EQ (deze::drums::drumSoundWavName (*suite.state, "2", "Kick"), "Kick_2.wav");
    EXPECT_EQ (deze::drums::drumSoundWavName (*suite.state, "1", "Kick"), "Kick.wav");

    // So does the samples folder's record, over the old one; a page's path to another's
    // file is passed over too.
    deze::SoundWavRecord::note (samples.getChildFile ("Kick.wav"), "3");
    EXPECT_EQ (lookup ("3", "Kick"), samples.getChildFile ("Kick.wav").getFullPathName());
    EXPECT_EQ (lookup ("1", "Kick", samples.getChildFile ("Kick.wav").getFullPathName()), "");
}
