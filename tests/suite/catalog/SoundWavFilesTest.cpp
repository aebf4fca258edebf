// One file per sound in the samples folder: the name a sound's WAV takes, the record of which
// sound each file holds, and the choice between a title's file and the id's.

#include "suite/catalog/SoundWavName.h"
#include "suite/catalog/SoundWavRecord.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace deze;

namespace
{
struct SamplesFolder
{
    juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getChildFile ("deze-sound-wavs-" +
                                           juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()));

    SamplesFolder() { folder.createDirectory(); }
    ~SamplesFolder() { folder.deleteRecursively(); }

    juce::File file (const juce::String& name) const { return folder.getChildFile (name); }

    juce::File write (const juce::String& name, const juce::String& content) const
    {
        const auto f = file (name);
        f.replaceWithText (content);
        return f;
    }
};
} // namespace

TEST (SoundWavFiles, TheIdsNameKeepsTheTitlesNameAndAddsTheId)
{
    const struct
    {
        const char *id, *title, *byTitle, *byId;
    } cases[] = {
        {"4711", "Drum Loop 01", "Drum_Loop_01.wav", "Drum_Loop_01_4711.wav"},
        {"12", "Lush Pluck 20 C#", "Lush_Pluck_20_C.wav", "Lush_Pluck_20_C_12.wav"}, // "#" dropped by both
        {"13", "Lush Pluck 20 C", "Lush_Pluck_20_C.wav", "Lush_Pluck_20_C_13.wav"},
        {"7", "Beat.WAV", "Beat.WAV", "Beat_7.wav"},
        {"42", "", "Veri_Razoz_42.wav", "Veri_Razoz_42.wav"}, // the id names it already
        {"42", "???", "Veri_Razoz_42.wav", "Veri_Razoz_42.wav"},
        {"0", "Pad", "Pad.wav", "Pad.wav"}, // no catalog id: nothing to add
        {"", "Pad", "Pad.wav", "Pad.wav"},
        {"1x", "Pad", "Pad.wav", "Pad.wav"},
        {"", "", "", ""},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (soundWavFileName (c.id, c.title), juce::String (c.byTitle)) << c.id << " / " << c.title;
        EXPECT_EQ (soundWavIdFileName (c.id, c.title), juce::String (c.byId)) << c.id << " / " << c.title;
    }
}

TEST (SoundWavFiles, TwoSoundsOfOneTitleNameEachTheirOwnFile)
{
    SamplesFolder s;
    // Nothing there: both would be written to the title's name; the first takes it.
    EXPECT_EQ (soundWavWriteTargetIn (s.folder, "1", "Drum Loop 01"), s.file ("Drum_Loop_01.wav"));
    const auto first = s.write ("Drum_Loop_01.wav", "sound one");
    ASSERT_TRUE (SoundWavRecord::note (first, "1"));

    // The second never reads, nor writes over, the first one's file.
    EXPECT_EQ (findSoundWavIn (s.folder, "2", "Drum Loop 01"), juce::File());
    EXPECT_EQ (soundWavWriteTargetIn (s.folder, "2", "Drum Loop 01"), s.file ("Drum_Loop_01_2.wav"));
    const auto second = s.write ("Drum_Loop_01_2.wav", "sound two");
    SoundWavRecord::note (second, "2");

    EXPECT_EQ (findSoundWavIn (s.folder, "1", "Drum Loop 01"), first);
    EXPECT_EQ (findSoundWavIn (s.folder, "2", "Drum Loop 01"), second);
    EXPECT_EQ (soundWavFileIn (s.folder, "2", "Drum Loop 01"), second);
    EXPECT_EQ (soundWavWriteTargetIn (s.folder, "1", "Drum Loop 01"), first) << "its own file is rewritten";
    EXPECT_EQ (first.loadFileAsString(), "sound one");

    // The record lies in the folder, in lower case, and is found whatever the name's case.
    EXPECT_EQ (SoundWavRecord::holderOf (s.file ("DRUM_LOOP_01.WAV")), "1");
    EXPECT_TRUE (SoundWavRecord::fileIn (s.folder).loadFileAsString().contains ("drum_loop_01.wav\t1"));
}

TEST (SoundWavFiles, AFileOfUnknownContentIsTheFirstLoadersAndTheIdsFileComesFirst)
{
    SamplesFolder s;
    const auto old = s.write ("Warm_Pad.wav", "written before the record");

    // Unknown: found for any sound of the title until one claims it; never written over.
    EXPECT_EQ (findSoundWavIn (s.folder, "5", "Warm Pad"), old);
    EXPECT_EQ (findSoundWavIn (s.folder, "6", "Warm Pad"), old);
    EXPECT_EQ (soundWavWriteTargetIn (s.folder, "6", "Warm Pad"), s.file ("Warm_Pad_6.wav"));

    // A sound whose own id's file is there takes that one over the unknown file.
    const auto own = s.write ("Warm_Pad_6.wav", "six");
    EXPECT_EQ (findSoundWavIn (s.folder, "6", "Warm Pad"), own);

    // The first load takes the unknown file; a second sound is refused it from then on.
    EXPECT_TRUE (SoundWavRecord::claim (old, "5", s.folder));
    EXPECT_FALSE (SoundWavRecord::claim (old, "7", s.folder));
    EXPECT_FALSE (SoundWavRecord::mayHold (old, "7"));
    EXPECT_EQ (findSoundWavIn (s.folder, "7", "Warm Pad"), juce::File());
    EXPECT_TRUE (SoundWavRecord::mayHold (old, "")) << "a sound without a catalog id cannot be told apart";

    // A file outside the samples folder is tested, never recorded.
    SamplesFolder elsewhere;
    const auto users = elsewhere.write ("Warm_Pad.wav", "the user's own");
    EXPECT_TRUE (SoundWavRecord::claim (users, "5", s.folder));
    EXPECT_FALSE (SoundWavRecord::fileIn (elsewhere.folder).exists());
}

TEST (SoundWavFiles, ClaimsFromManyThreadsLeaveOneHolderAndEveryLine)
{
    SamplesFolder s;
    const auto contested = s.write ("Kick.wav", "x");
    std::atomic<int> winners{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back (
            [&, t]
            {
                if (SoundWavRecord::claim (contested, juce::String (100 + t), s.folder))
                    ++winners;
                for (int i = 0; i < 20; ++i)
                    SoundWavRecord::note (s.file ("Hat_" + juce::String (t) + "_" + juce::String (i) + ".wav"),
                                          juce::String (1000 + t * 20 + i));
            });
    for (auto& thread : threads)
        thread.join();

    EXPECT_EQ (winners.load(), 1);
    for (int t = 0; t < 8; ++t)
        for (int i = 0; i < 20; ++i)
            EXPECT_EQ (SoundWavRecord::holderOf (s.file ("Hat_" + juce::String (t) + "_" + juce::String (i) + ".wav")),
                       juce::String (1000 + t * 20 + i));
}

TEST (SoundWavFiles, TheRecordFollowsFilesMovedToAnotherFolderAndForgetsDeletedOnes)
{
    SamplesFolder from, to;
    const auto a = from.write ("A.wav", "a");
    const auto b = from.write ("B.wav", "b");
    SoundWavRecord::note (a, "1");
    SoundWavRecord::note (b, "2");
    to.write ("B.wav", "another B already there");
    SoundWavRecord::note (to.file ("B.wav"), "9");

    ASSERT_TRUE (a.moveFileTo (to.file ("A.wav")));
    SoundWavRecord::followMove (from.folder, to.folder);
    EXPECT_EQ (SoundWavRecord::holderOf (to.file ("A.wav")), "1");
    EXPECT_EQ (SoundWavRecord::holderOf (to.file ("B.wav")), "9") << "B stayed where it was";

    SoundWavRecord::forget (to.file ("A.wav"));
    EXPECT_EQ (SoundWavRecord::holderOf (to.file ("A.wav")), "");
    // The last file forgotten leaves no record behind in the person's folder.
    SoundWavRecord::forget (to.file ("B.wav"));
    EXPECT_FALSE (SoundWavRecord::fileIn (to.folder).exists());
    EXPECT_EQ (SoundWavRecord::holderOf (to.file ("B.wav")), "");
}

TEST (SoundWavFiles, ADamagedRecordKnowsNothingAndIsReplacedWhole)
{
    SamplesFolder s;
    SoundWavRecord::fileIn (s.folder).replaceWithText ("garbage\nno tab here\nx.wav\tnot-an-id\ny.wav\t3\n");
    EXPECT_EQ (SoundWavRecord::holderOf (s.file ("x.wav")), "");
    EXPECT_EQ (SoundWavRecord::holderOf (s.file ("y.wav")), "3");
    SoundWavRecord::note (s.file ("z.wav"), "4");
    EXPECT_EQ (SoundWavRecord::fileIn (s.folder).loadFileAsString(), "y.wav\t3\nz.wav\t4\n");
}

TEST (SoundWavFiles, APublishedSoundNeverWritesOverAFileTheRecordDoesNotGiveIt)
{
    SamplesFolder s;
    const auto staged = [&s] (const juce::String& content)
    {
        const auto temporary = soundWavTemporaryIn (s.folder);
        temporary.replaceWithText (content);
        return temporary;
    };
    // A person's WAV of the title's name, and another sound's file of the id's name.
    const auto persons = s.write ("Cold_Braam_Field_51.wav", "a person's own");
    const auto kick = s.write ("Kick.wav", "sound 7");
    const auto kick5 = s.write ("Kick_5.wav", "sound 12");
    ASSERT_TRUE (SoundWavRecord::note (kick, "7"));
    ASSERT_TRUE (SoundWavRecord::note (kick5, "12"));

    const struct
    {
        const char *id, *title, *expected;
    } cases[] = {
        {"51", "Cold Braam Field 51", "Cold_Braam_Field_51_51.wav"}, // beside the unknown file
        {"5", "Kick", "Kick_5_2.wav"},                               // title and id names both another sound's
        {"12", "Kick 5", "Kick_5.wav"},                              // its own file, replaced by the newer copy
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (soundWavWriteTargetIn (s.folder, c.id, c.title), s.file (c.expected)) << c.id;
        const auto published = publishSoundWav (staged (juce::String ("new ") + c.id), c.id, c.title);
        EXPECT_EQ (published, s.file (c.expected)) << c.id;
        EXPECT_EQ (published.loadFileAsString(), juce::String ("new ") + c.id);
        EXPECT_EQ (SoundWavRecord::holderOf (published), c.id);
        EXPECT_EQ (findSoundWavIn (s.folder, c.id, c.title), published) << c.id;
    }
    EXPECT_EQ (persons.loadFileAsString(), "a person's own");
    EXPECT_EQ (kick.loadFileAsString(), "sound 7");
    EXPECT_EQ (SoundWavRecord::holderOf (persons), "");
    EXPECT_EQ (findSoundWavIn (s.folder, "7", "Kick"), kick);

    // A preferred file is taken only while it is free or this sound's.
    const auto take = s.write ("My_Take.wav", "a person's take");
    EXPECT_EQ (publishSoundWav (staged ("52"), "52", "Pad", take), s.file ("Pad.wav"));
    EXPECT_EQ (take.loadFileAsString(), "a person's take");
    EXPECT_EQ (publishSoundWav (staged ("53"), "53", "Pad", s.file ("Free.wav")), s.file ("Free.wav"));

    // A folder standing at the title's name is passed over; no temporary file stays.
    ASSERT_TRUE (s.file ("Hat.wav").createDirectory());
    EXPECT_EQ (publishSoundWav (staged ("60"), "60", "Hat"), s.file ("Hat_60.wav"));
    EXPECT_TRUE (s.folder.findChildFiles (juce::File::findFiles, false, "*.part").isEmpty());
}

TEST (SoundWavFiles, ARecordOfAHundredThousandLinesIsReadAndWrittenWhole)
{
    SamplesFolder s;
    std::string text;
    for (int i = 1; i <= 100000; ++i)
        text += "sound_" + std::to_string (i) + ".wav\t" + std::to_string (i) + "\n";
    ASSERT_TRUE (SoundWavRecord::fileIn (s.folder).replaceWithData (text.data(), text.size()));

    const auto temporary = soundWavTemporaryIn (s.folder);
    temporary.replaceWithText ("new");
    // "Sound 7" is another sound's in the record (the name's case does not count).
    EXPECT_EQ (publishSoundWav (temporary, "100001", "Sound 7"), s.file ("Sound_7_100001.wav"));
    EXPECT_EQ (SoundWavRecord::holderOf (s.file ("sound_99999.wav")), "99999");
    EXPECT_EQ (SoundWavRecord::holderOf (s.file ("Sound_7.wav")), "7");
    EXPECT_EQ (SoundWavRecord::holderOf (s.file ("Sound_7_100001.wav")), "100001");
    EXPECT_EQ (SoundWavRecord::fileIn (s.folder).getSize(),
               (juce::int64) text.size() + juce::String ("sound_7_100001.wav\t100001\n").length());
}
