// "downloadUnlockedSceneWavs" and "downloadSingleUnlockedWav" on the real processor and
// editor, against the local catalog service on 127.0.0.1: the files in the samples folder and
// the scene folder read back, what the layers hold, what the page is told, and the part files
// a failed or cut-off download leaves (none).

#include "ambience/editor/ZevirDownloadNatives.h"
#include "ambience/editor/ZevirWavFetch.h"
#include "suite/catalog/SoundWavRecord.h"
#include "tests/ambience/editor/ZevirLoadingTestSupport.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <functional>
#include <string>

using namespace deze::test;

namespace
{
// The names come in the order the object holds them, and the tests compare them joined into one
// string, so a reply whose keys change places fails as well as one with a key too many. A reply
// that is not an object, such as the bare false, gives an empty list.
juce::StringArray keysOf (const juce::var& reply)
{
    juce::StringArray keys;
    if (auto* o = reply.getDynamicObject())
        for (const auto& property : o->getProperties())
            keys.add (property.name.toString());
    return keys;
}

// A file's content as its size and digest ("none" when it is missing).
juce::String bytesOf (const juce::File& file)
{
    if (!file.existsAsFile())
        return "none";
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    // std::hash is not fixed across library builds, so the digest serves to compare files within
    // one run and must not be written into a test as an expected value. Two missing files also
    // compare equal, as "none" on both sides.
    const auto digest = std::hash<std::string>() (std::string ((const char*) block.getData(), block.getSize()));
    return juce::String (file.getSize()) + " " + juce::String::toHexString ((juce::int64) digest);
}

// The part files left anywhere under `folder`.
juce::StringArray partFiles (const juce::File& folder)
{
    juce::StringArray names;
    // The search goes into subfolders and does not leave out hidden files, which matters because
    // the temporary names looked for further down begin with a dot (".deze-wav-*.part").
    for (const auto& f : folder.findChildFiles (juce::File::findFiles, true, "*.part"))
        names.add (f.getFileName());
    return names;
}

struct ZevirDownloadTest : ZevirLoadingTest
{
    // Each test starts from a samples folder without the files it makes.
    void SetUp() override
    {
        ZevirLoadingTest::SetUp();
        // This takes plain files directly in the samples folder, which is why the titles in these
        // tests start with "dl". A test that makes a folder, such as "dl_sub", has to remove it
        // itself.
        for (const auto& f : samples.findChildFiles (juce::File::findFiles, false, "dl_*"))
            f.deleteFile();
        // The scene folders have to go too: a copy already in a scene folder is kept as it is, so
        // one left by an earlier run would be compared with a newly made file.
        samples.getChildFile ("Zevir").deleteRecursively();
    }

    juce::var download (const juce::var& request) { return call ("downloadSingleUnlockedWav", {request}, 30000); }
};
} // namespace

TEST_F (ZevirDownloadTest, ASceneBecomesWavFilesIndexedCopiedLoadedAndListed)
{
    // The tones differ in length so that a layer's duration tells which file it holds: 3.0 s can
    // only be the drone, 1.5 s the file already on disk.
    const auto rain = servedTone ("rain.wav", 2.0);
    const auto drone = servedTone ("drone.wav", 3.0);
    const auto id42 = servedTone ("id42.wav", 1.0);
    // 0.0005 s at 44100 Hz is 22 whole samples of two bytes, so the file is 88 bytes. It is a
    // valid WAV and is still turned down, because its size is under the limit of 512.
    makeTone (served.getChildFile ("tiny.wav"), 0.0005, 44100, 1); // a complete WAV of 44 + 44 bytes
    service.setFault ("/sounds/missing.wav", {404});

    // Already on disk: used as it is, even though its address fetches nothing.
    const auto kept = samples.getChildFile ("dl_Kept.wav");
    makeTone (kept, 1.5);
    // Taken before the call, so that the comparison afterwards shows whether the file was
    // rewritten.
    const auto keptBytes = bytesOf (kept);

    // Seven entries give four files. The string is passed over, the 404 and the tiny body fail,
    // and index 7 is saved and listed but reaches no layer. The last entry has no "layerIndex" and
    // counts as layer 0.
    const juce::Array<juce::var> items{
        object ({{"layerIndex", 1},
                 {"soundId", "101"},
                 {"title", "dl Rain On Tin Roof"},
                 {"role", "nature"},
                 {"rootMidiNote", 48},
                 {"downloadUrl", rain}}),
        object ({{"layerIndex", 2}, {"soundId", "102"}, {"title", "dl_Drone.WAV"}, {"downloadUrl", drone}}),
        juce::var ("not an item"),
        object ({{"layerIndex", 7}, {"soundId", "42"}, {"title", ""}, {"downloadUrl", id42}}),
        object ({{"layerIndex", 3}, {"soundId", "104"}, {"title", "dl_Missing"}, {"downloadUrl", url ("missing.wav")}}),
        object ({{"layerIndex", 3}, {"soundId", "105"}, {"title", "dl_Tiny"}, {"downloadUrl", url ("tiny.wav")}}),
        object ({{"soundId", "106"}, {"title", "dl_Kept"}, {"downloadUrl", "ftp://127.0.0.1/kept.wav"}}),
    };
    const auto reply = call ("downloadUnlockedSceneWavs", {object ({{"items", juce::var (items)}})}, 30000);

    // No scene name: the scene folder is "Saved_Scene" in "Zevir".
    const auto sceneFolder = samples.getChildFile ("Zevir/Saved_Scene");
    EXPECT_EQ (keysOf (reply).joinIntoString (","), "ok,sceneFolder,files");
    EXPECT_EQ (reply["ok"], juce::var (true));
    EXPECT_EQ (reply["sceneFolder"].toString(), sceneFolder.getFullPathName());

    struct Listed
    {
        int layerIndex;
        const char *soundId, *name;
    };
    // The order is that of the request with the failed entries left out. The names show the rule:
    // spaces become underscores and ".wav" is added, an ending already there keeps its capitals
    // ("dl_Drone.WAV"), and an empty title gives a name made from the id, here 42.
    const Listed listed[] = {{1, "101", "dl_Rain_On_Tin_Roof.wav"},
                             {2, "102", "dl_Drone.WAV"},
                             {7, "42", "Veri_Razoz_42.wav"},
                             {0, "106", "dl_Kept.wav"}};
    // This has to stop the test on a mismatch, because the loop below indexes the reply by the
    // expected count.
    ASSERT_EQ (reply["files"].size(), (int) std::size (listed)) << juce::JSON::toString (reply);
    for (int i = 0; i < (int) std::size (listed); ++i)
    {
        const auto& entry = reply["files"][i];
        const auto file = samples.getChildFile (listed[i].name);
        EXPECT_EQ (keysOf (entry).joinIntoString (","), "layerIndex,soundId,localWavPath");
        EXPECT_EQ ((int) entry["layerIndex"], listed[i].layerIndex);
        EXPECT_EQ (entry["soundId"].toString(), listed[i].soundId);
        EXPECT_EQ (entry["localWavPath"].toString(), file.getFullPathName());
        EXPECT_TRUE (deze::SuiteState::instance().isLocalWavIndexed (listed[i].name)) << listed[i].name;
        EXPECT_EQ (bytesOf (sceneFolder.getChildFile (listed[i].name)), bytesOf (file)) << listed[i].name;
    }
    // The loop compares the scene copy with the file in the samples folder. This ties that file to
    // what the service sent, so the whole chain is byte for byte.
    EXPECT_EQ (bytesOf (samples.getChildFile ("dl_Rain_On_Tin_Roof.wav")), bytesOf (served.getChildFile ("rain.wav")));
    EXPECT_EQ (bytesOf (kept), keptBytes) << "a WAV on disk is not fetched again";

    // A 404 and a body of 512 bytes or fewer leave nothing behind.
    for (const auto* name : {"dl_Missing.wav", "dl_Tiny.wav"})
        EXPECT_FALSE (samples.getChildFile (name).exists()) << name;
    // One request shows that the tiny file was fetched and then rejected for its size, and that
    // the rejection did not lead to another try.
    EXPECT_EQ (requests ("tiny.wav"), 1);
    EXPECT_EQ (partFiles (samples), juce::StringArray());

    // The layers hold the files (an index outside 0..3 loads nothing).
    const auto& rainLayer = processor->layers[1];
    EXPECT_TRUE (rainLayer.isLoaded.load());
    EXPECT_EQ (rainLayer.soundId, "101");
    EXPECT_EQ (rainLayer.role, "nature");
    EXPECT_EQ (rainLayer.rootMidiNote.load(), 48);
    EXPECT_EQ (rainLayer.localWavPath, samples.getChildFile ("dl_Rain_On_Tin_Roof.wav").getFullPathName());
    EXPECT_NEAR (processor->layers[2].durationSec.load(), 3.0, 0.01);
    // Sound 106 came from the disk, not from its address, and is loaded like a downloaded one.
    EXPECT_EQ (processor->layers[0].soundId, "106");
    EXPECT_NEAR (processor->layers[0].durationSec.load(), 1.5, 0.01);
    EXPECT_FALSE (processor->layers[3].isLoaded.load()) << "the failed items loaded nothing";

    // A copy already in the scene folder stays as it is.
    const auto copy = sceneFolder.getChildFile ("dl_Kept.wav");
    // The text makes the copy differ from the WAV of the same name in the samples folder, so a
    // second copying would show.
    ASSERT_TRUE (copy.replaceWithText ("the user's own"));
    call ("downloadUnlockedSceneWavs", {object ({{"items", juce::var (juce::Array<juce::var>{items[6]})}})}, 30000);
    EXPECT_EQ (copy.loadFileAsString(), "the user's own");

    // Not an object: false at once.
    for (const auto& args : {juce::Array<juce::var>(), juce::Array<juce::var>{"scene"},
                             juce::Array<juce::var>{juce::var (juce::Array<juce::var>{})}})
        EXPECT_EQ (call ("downloadUnlockedSceneWavs", args, 100), juce::var (false));
}

TEST_F (ZevirDownloadTest, SceneFolderNamesStayInsideZevir)
{
    // Illegal characters go first and the rest is judged after that: "a/../b" loses its slashes
    // and stays as "a..b", while "/.." is left as ".." and falls back to the default. Outer spaces
    // are trimmed but the inner one stays, unlike in WAV names, where it becomes an underscore.
    const std::pair<const char*, const char*> cases[] = {
        {"  Night Walk  ", "Night Walk"}, {"", "Saved_Scene"}, {"???", "Saved_Scene"}, {"..", "Saved_Scene"},
        {"/..", "Saved_Scene"},           {"a/../b", "a..b"},  {"~root", "~root"},     {"*:<>|", "Saved_Scene"},
    };
    for (const auto& [name, folder] : cases)
        EXPECT_EQ (deze::ambience::sceneFolderName (name), folder) << name;

    // A name made only of illegal characters, through the native.
    const auto reply = call ("downloadUnlockedSceneWavs", {object ({{"sceneName", "\"?*"}, {"items", 3}})}, 30000);
    // "items" is a number here, which counts as no items: the scene folder is still made and the
    // reply still carries an empty list.
    EXPECT_EQ (reply["sceneFolder"].toString(), samples.getChildFile ("Zevir/Saved_Scene").getFullPathName());
    EXPECT_TRUE (samples.getChildFile ("Zevir/Saved_Scene").isDirectory());
    EXPECT_EQ (reply["files"].size(), 0);

    const auto tilde = call ("downloadUnlockedSceneWavs", {object ({{"sceneName", "~root"}})}, 30000);
    // JUCE takes a path that begins with "~" as absolute, so such a name handed on its own to
    // getChildFile would lead to a home folder. The expected path is joined as plain text to show
    // that "~root" is an ordinary folder name inside "Zevir".
    EXPECT_EQ (tilde["sceneFolder"].toString(), samples.getFullPathName() + "/Zevir/~root");
}

TEST_F (ZevirDownloadTest, ASingleDownloadRefreshesAGoodFileAndKeepsItAfterABadOne)
{
    const auto target = samples.getChildFile ("dl_Fresh_Air.wav");
    makeTone (target, 1.0);
    // The record is what lets the download replace this file. Without the note the name would
    // count as taken by an unknown file and the sound would be saved under another one.
    ASSERT_TRUE (deze::SoundWavRecord::note (target, "301")) << "the sound's own file";
    const auto fresh = servedTone ("fresh.wav", 2.5);
    const auto base = object ({{"soundId", 301}, {"title", "dl Fresh Air"}});
    const auto with = [&base] (const juce::String& address)
    {
        // Copies of a juce::var share one object, so setting the address on a plain copy would
        // change `base` for the later requests too. The clone has its own properties.
        auto request = base.clone();
        request.getDynamicObject()->setProperty ("downloadUrl", address);
        return request;
    };

    // Without "layerIndex": fetched again, indexed, nothing loaded, no layer keys.
    auto reply = download (with (fresh));
    EXPECT_EQ (keysOf (reply).joinIntoString (","), "ok,soundId,localWavPath");
    EXPECT_EQ (reply["ok"], juce::var (true));
    EXPECT_EQ (reply["soundId"].toString(), "301");
    EXPECT_EQ (reply["localWavPath"].toString(), target.getFullPathName());
    // The old file was a tone of 1.0 s and the served one lasts 2.5 s, so equal bytes mean that
    // the file was replaced.
    EXPECT_EQ (bytesOf (target), bytesOf (served.getChildFile ("fresh.wav")));
    // Asked in lower case although the file is "dl_Fresh_Air.wav": the index does not mind the
    // case of a name.
    EXPECT_TRUE (deze::SuiteState::instance().isLocalWavIndexed ("dl_fresh_air.wav"));
    for (const auto& layer : processor->layers)
        EXPECT_FALSE (layer.isLoaded.load());

    // Bad downloads keep the good file: a 404, a body cut off before its announced length,
    // a short body, an address that is not http(s). The reply still has the file.
    const auto good = bytesOf (target);
    service.setFault ("/sounds/gone.wav", {404});
    makeTone (served.getChildFile ("cut.wav"), 2.0);
    deze::tools::ServedFault cut;
    // The tone must be longer than 100000 bytes, or the cut would not fall inside its body.
    cut.dropAfterBytes = 100000;
    service.setFault ("/sounds/cut.wav", cut);
    makeTone (served.getChildFile ("short.wav"), 2.0);
    deze::tools::ServedFault shortBody;
    // 512 is the largest size still rejected, so this tests the edge of the limit.
    shortBody.truncateTo = 512;
    service.setFault ("/sounds/short.wav", shortBody);
    for (const auto& address :
         {url ("gone.wav"), url ("cut.wav"), url ("short.wav"), juce::String ("ftp://x/a.wav"),
          juce::String ("HTTP://127.0.0.1:" + juce::String (service.port()) + "/sounds/fresh.wav"), juce::String()})
    {
        reply = download (with (address));
        EXPECT_EQ (reply["ok"], juce::var (true)) << address;
        EXPECT_EQ (reply["localWavPath"].toString(), target.getFullPathName());
        EXPECT_EQ (bytesOf (target), good) << address;
        EXPECT_EQ (partFiles (samples), juce::StringArray()) << address;
    }
    // A connection that breaks off is not tried again within the same call.
    EXPECT_EQ (requests ("cut.wav"), 1);
    // The one request is that of the good download at the start. Had the address in capitals been
    // fetched, the count would be 2.
    EXPECT_EQ (requests ("fresh.wav"), 1) << "a scheme in capitals is not fetched";

    // No file and a bad download: not ok, no path.
    reply = download (object ({{"soundId", 302}, {"title", "dl Never"}, {"downloadUrl", url ("gone.wav")}}));
    // ...and why, for the page's message.
    EXPECT_EQ (juce::JSON::toString (reply, true),
               "{\"ok\": false, \"soundId\": \"302\", \"localWavPath\": \"\", \"error\": \"the media host 127.0.0.1:" +
                   juce::String (juce::URL (url ("gone.wav")).getPort()) + " answered HTTP 404\"}");
    EXPECT_FALSE (samples.getChildFile ("dl_Never.wav").exists());

    // An argument that is not an object gets the bare false instead of an object with "ok".
    EXPECT_EQ (call ("downloadSingleUnlockedWav", {"x"}, 100), juce::var (false));
}

TEST_F (ZevirDownloadTest, AWavSaveNeverWritesOverAFileTheRecordDoesNotGiveItsSound)
{
    const auto tone = servedTone ("braam.wav", 1.0);
    // A WAV of the title's name that no record knows (a person's, or an older version's for
    // another sound of the title), a person's own take, and two sounds' recorded files.
    const auto unknown = samples.getChildFile ("dl_Cold_Braam_Field_51.wav");
    makeTone (unknown, 2.0);
    const auto take = samples.getChildFile ("dl_My_Take.wav");
    makeTone (take, 3.0);
    const auto kick = samples.getChildFile ("dl_Kick.wav"), kick5 = samples.getChildFile ("dl_Kick_5.wav");
    makeTone (kick, 0.5);
    makeTone (kick5, 0.7);
    ASSERT_TRUE (deze::SoundWavRecord::note (kick, "7"));
    ASSERT_TRUE (deze::SoundWavRecord::note (kick5, "12"));
    // The four contents are joined into one string, so a change to any of these files shows in a
    // single comparison.
    const auto before = [&] { return bytesOf (unknown) + bytesOf (take) + bytesOf (kick) + bytesOf (kick5); };
    const auto untouched = before();

    // How each name comes about: the plain title name is held by an unrecorded file, so the id 51
    // is added. The given path is an existing file not recorded for sound 52, so the title names
    // the file. "dl_Kick.wav" belongs to sound 7 and "dl_Kick_5.wav" to sound 12, so sound 5 goes
    // on to "_2".
    const struct
    {
        juce::var request;
        const char* savedAs;
    } cases[] = {
        {object ({{"soundId", 51}, {"title", "dl Cold Braam Field 51"}, {"downloadUrl", tone}}),
         "dl_Cold_Braam_Field_51_51.wav"},
        {object ({{"soundId", 52}, {"title", "dl Pad"}, {"downloadUrl", tone}, {"filePath", take.getFullPathName()}}),
         "dl_Pad.wav"},
        {object ({{"soundId", 5}, {"title", "dl Kick"}, {"downloadUrl", tone}}), "dl_Kick_5_2.wav"},
    };
    for (const auto& c : cases)
    {
        const auto reply = download (c.request);
        const auto saved = samples.getChildFile (c.savedAs);
        EXPECT_EQ (reply["localWavPath"].toString(), saved.getFullPathName()) << c.savedAs;
        EXPECT_EQ (bytesOf (saved), bytesOf (served.getChildFile ("braam.wav"))) << c.savedAs;
        // The save also enters the new file in the record, which is what marks it as the sound's
        // own.
        EXPECT_EQ (deze::SoundWavRecord::holderOf (saved), reply["soundId"].toString());
    }
    EXPECT_EQ (before(), untouched) << "every file the record does not give to the sound stays byte for byte";
    // Being named in a request does not put a file into the record.
    EXPECT_EQ (deze::SoundWavRecord::holderOf (take), "");
}

TEST_F (ZevirDownloadTest, ALargeRecordStillSavesAndASaveWaitingForTheFolderNeverHoldsTheDeletion)
{
    // A record of 100,000 lines (about 2.5 MB): the save answers and is recorded.
    const auto record = deze::SoundWavRecord::fileIn (samples);
    std::string lines;
    for (int i = 1; i <= 100000; ++i)
        lines += "dl_other_" + std::to_string (i) + ".wav\t" + std::to_string (i) + "\n";
    ASSERT_TRUE (record.replaceWithData (lines.data(), lines.size()));
    const auto tone = servedTone ("large.wav", 1.0);
    // The id lies outside the 1 to 100000 used in the record, so no line there already belongs to
    // this sound.
    const auto reply = download (object ({{"soundId", 200001}, {"title", "dl Large Record"}, {"downloadUrl", tone}}));
    EXPECT_EQ (reply["localWavPath"].toString(), samples.getChildFile ("dl_Large_Record.wav").getFullPathName());
    // The line was written as "dl_other_99999.wav", so finding it shows two things: the save kept
    // the old lines, and names are matched without regard to case.
    EXPECT_EQ (deze::SoundWavRecord::holderOf (samples.getChildFile ("dl_Other_99999.wav")), "99999");

    // Another process holds the folder while a save waits to publish: deleting the instance
    // returns all the same, and nothing is published or left behind.
    const int held = ::open (samples.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE (held, 0);
    ASSERT_EQ (::flock (held, LOCK_EX), 0);
    const auto waiting = servedTone ("waiting.wav", 1.0);
    const auto pending = startNative (
        editor(), "downloadSingleUnlockedWav",
        {object ({{"soundId", 200002}, {"title", "dl Waiting"}, {"downloadUrl", waiting}, {"layerIndex", 1}})});
    // The whole body is in its temporary file: the save is at the folder's lock.
    const auto servedSize = served.getChildFile ("waiting.wav").getSize();
    ASSERT_TRUE (pumpUntil (
        [&]
        {
            // Equal size means that the body has arrived in full and nothing but the publishing is
            // left. Closing earlier would test a broken-off download instead of a waiting save.
            for (const auto& f : samples.findChildFiles (juce::File::findFiles, false, ".deze-wav-*.part"))
                if (f.getSize() == servedSize)
                    return true;
            return false;
        },
        15000));
    // The editor has to go before the processor it belongs to.
    open.reset();
    processor.reset(); // returns while the folder is still held
    ::flock (held, LOCK_UN);
    ::close (held);
    // Looked at after the lock is free again, when a save that had outlived the processor could
    // have gone on to publish its file.
    EXPECT_FALSE (samples.getChildFile ("dl_Waiting.wav").exists());
    EXPECT_EQ (partFiles (samples), juce::StringArray());
    // Its 100,000 lines should not be there for the next test that uses this samples folder.
    record.deleteFile();
}

TEST_F (ZevirDownloadTest, ASingleDownloadIntoALayerRepliesItsOverviewAndYieldsToANewerLoad)
{
    const auto tone = servedTone ("layer.wav", 2.0);
    auto reply = download (object ({{"soundId", 401},
                                    {"title", "dl Layer Tone"},
                                    {"downloadUrl", tone},
                                    {"layerIndex", 2},
                                    {"role", "drone"},
                                    {"rootMidiNote", 55}}));
    // The layer keys follow the three of a plain download, and they are there because the file was
    // loaded into the layer.
    EXPECT_EQ (keysOf (reply).joinIntoString (","),
               "ok,soundId,localWavPath,layerIndex,duration,peaks,peaksMin,peaksMax,peaksRms");
    EXPECT_EQ ((int) reply["layerIndex"], 2);
    EXPECT_NEAR ((double) reply["duration"], 2.0, 0.01);
    EXPECT_EQ (reply["peaks"].size(), 640);
    const auto& layer = processor->layers[2];
    EXPECT_EQ (layer.soundId, "401");
    EXPECT_EQ (layer.role, "drone");
    EXPECT_EQ (layer.rootMidiNote.load(), 55);
    EXPECT_EQ (layer.localWavPath, samples.getChildFile ("dl_Layer_Tone.wav").getFullPathName());

    // A slow download into layer 0, then a load of another sound there: the newer load wins
    // when the download ends last, and the download's reply has no layer keys.
    const auto slow = servedTone ("slow.wav", 1.0);
    // The hold must be in place before the request is made, or the body could arrive ahead of the
    // newer load.
    hold ("slow.wav");
    const auto pending =
        startNative (editor(), "downloadSingleUnlockedWav",
                     {object ({{"soundId", 402}, {"title", "dl Slow"}, {"downloadUrl", slow}, {"layerIndex", 0}})});
    // Waiting for the request to reach the service makes sure that the download is the older of
    // the two loads.
    ASSERT_TRUE (pumpUntil ([&] { return requests ("slow.wav") == 1; }));
    const auto quick = servedTone ("quick.wav", 3.0);
    EXPECT_EQ (call ("loadLayerSound", {object ({{"layerIndex", 0}, {"id", "403"}, {"audioUrl", quick}})})["ok"],
               juce::var (true));
    release ("slow.wav");
    ASSERT_TRUE (pumpUntil ([&] { return pending->answered; }, 15000));
    EXPECT_EQ (keysOf (pending->reply).joinIntoString (","), "ok,soundId,localWavPath");
    EXPECT_EQ (pending->reply["ok"], juce::var (true)) << "the file is there all the same";
    EXPECT_EQ (processor->layers[0].soundId, "403");
    // The download's tone lasts 1.0 s, so 3.0 s confirms that the audio, and not just the id, is
    // that of the newer load.
    EXPECT_NEAR (processor->layers[0].durationSec.load(), 3.0, 0.01);
}

TEST_F (ZevirDownloadTest, APageGivenFilePathIsUsedOnlyInsideTheSamplesFolder)
{
    // Just the unique name is wanted from the holder: a folder is made there, so it is removed
    // with its content at the end.
    juce::TemporaryFile outsideHolder ("zevir-outside");
    const auto outside = outsideHolder.getFile();
    ASSERT_TRUE (outside.createDirectory());
    const auto sub = samples.getChildFile ("dl_sub");
    ASSERT_TRUE (sub.createDirectory());
    const auto link = samples.getChildFile ("dl_link.wav");
    // symlink fails when the name exists, so a link left by a run that broke off has to go first.
    link.deleteFile();
    ASSERT_EQ (::symlink (outside.getChildFile ("victim.wav").getFullPathName().toRawUTF8(),
                          link.getFullPathName().toRawUTF8()),
               0);
    ASSERT_TRUE (outside.getChildFile ("victim.wav").replaceWithText ("x"));
    const auto fallback = samples.getChildFile ("dl_By_Title.wav");

    // The first two paths lie inside the folder, and "Mine.WAV" need not exist to be accepted.
    // From "dl_sub" two steps up lead out of the samples folder; ".wav.mp3" contains ".wav" but
    // does not end in it; the link lies inside but its target does not. A refused path falls back
    // to the name from the title.
    const std::pair<juce::String, juce::File> cases[] = {
        {sub.getChildFile ("Mine.WAV").getFullPathName(), sub.getChildFile ("Mine.WAV")},
        {samples.getChildFile ("dl_here.wav").getFullPathName(), samples.getChildFile ("dl_here.wav")},
        {outside.getChildFile ("x.wav").getFullPathName(), fallback},
        {sub.getFullPathName() + "/../../x.wav", fallback},
        {sub.getChildFile ("notes.txt").getFullPathName(), fallback},
        {sub.getChildFile (".wav.mp3").getFullPathName(), fallback},
        {link.getFullPathName(), fallback},
        {"dl_relative.wav", fallback},
        {"", fallback},
    };
    for (const auto& [given, expected] : cases)
        EXPECT_EQ (deze::ambience::singleDownloadTarget (samples, given, "9", "dl By Title"), expected) << given;

    // Through the native: the file lands in the samples folder, the outside one is untouched.
    const auto tone = servedTone ("outside.wav", 1.0);
    const auto reply = download (object (
        {{"soundId", 9}, {"title", "dl By Title"}, {"downloadUrl", tone}, {"filePath", link.getFullPathName()}}));
    EXPECT_EQ (reply["localWavPath"].toString(), fallback.getFullPathName());
    // Writing through the link would have replaced this one letter with a WAV.
    EXPECT_EQ (outside.getChildFile ("victim.wav").loadFileAsString(), "x");
    outside.deleteRecursively();
    link.deleteFile();
    sub.deleteRecursively();
}

TEST_F (ZevirDownloadTest, ADownloadOutlivesItsWindowAndItsReplyIsDropped)
{
    const auto tone = servedTone ("late.wav", 1.0);
    // The download goes on only once the window is closed.
    hold ("late.wav");
    const auto pending = startNative (editor(), "downloadSingleUnlockedWav",
                                      {object ({{"soundId", 7}, {"title", "dl Late"}, {"downloadUrl", tone}})});
    // The window must not close before the service has the request, or there might be no download
    // under way to outlive it.
    ASSERT_TRUE (pumpUntil ([&] { return requests ("late.wav") == 1; }));
    // Only the window goes and the processor stays, which is why the file still lands. In the test
    // with the locked folder the processor goes as well, and nothing is published.
    open.reset();
    release ("late.wav");
    const auto file = samples.getChildFile ("dl_Late.wav");
    ASSERT_TRUE (pumpUntil ([&] { return file.existsAsFile(); }, 10000)) << "the file lands all the same";
    // The file can be there before a reply would be delivered, so the message loop runs a little
    // longer to give a stray one time to show up.
    pump (300);
    EXPECT_TRUE (pending->answeredOnlyByTheClosingBridge());
}
