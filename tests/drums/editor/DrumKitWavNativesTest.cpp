// "checkLocalSampleWav" and "downloadUnlockedKitWavs" through the page's native table over a
// real processor: the kit folder's name, what is copied, loaded and relinked, files that are
// already there, responses that are not WAV files, two sounds with one title, the cache the
// run forgets, and a plug-in removed while a download stalls.

#include "tests/drums/editor/DrumSoundNativesSupport.h"

#include <chrono>
#include <thread>

using namespace deze;
using namespace deze::test;
using deze::test::drums::object;

namespace
{
// Turns a braced list into one array `var`, so that a request can be written with its items nested
// in place.
juce::var array (std::initializer_list<juce::var> values)
{
    return juce::Array<juce::var> (values);
}

// Adds to the shared fixture what the download tests need. GoogleTest makes a new instance for
// each test, but the sound cache is reached through a global function, so tests that depend on its
// content check or clear it themselves.
struct KitWavNativesTest : DrumSoundNativesTest
{
    // Builds the path without creating the folder; some tests check that a run leaves it absent.
    juce::File kits() const { return samples.getChildFile ("Kits"); }

    juce::var download (const juce::var& request) { return call ("downloadUnlockedKitWavs", {request}, 40000); }

    /** Loads lane `lane` from a served preview with sound id `id`. */
    void loadPreview (int lane, int id, const juce::String& title = {})
    {
        // Each id gets its own served file, such as preview5.wav for id 5. Its sound lasts 0.2 s,
        // unlike the WAVs offered for download, so a lane's duration later tells which of the two
        // it was loaded from.
        const auto preview = servedSound ("preview" + juce::String (id) + ".wav", {"synth", "0.2", "sine", "900"});
        // A failed `ASSERT` leaves this helper only. The test that called it is marked as failed
        // but goes on.
        ASSERT_TRUE (
            (bool) call ("loadLaneSound",
                         {object ({{"laneIndex", lane}, {"id", id}, {"title", title}, {"audioUrl", preview}})})["ok"]);
    }

    // Gives an empty block for a missing file, so two missing files would compare equal. One side
    // of each comparison is therefore a file known to exist, such as the served one.
    static juce::MemoryBlock bytesOf (const juce::File& file)
    {
        juce::MemoryBlock block;
        file.loadFileAsData (block);
        return block;
    }
};
} // namespace

TEST_F (KitWavNativesTest, CheckLocalSampleWavFindsAUsableFileOnly)
{
    // The two files differ in size, 600 and 300 bytes, and only the larger one counts as usable.
    // The space in the title "Kick One" becomes the underscore of the file name.
    touchFile (samples.getChildFile ("Kick_One.wav"), 600);
    touchFile (samples.getChildFile ("Small.wav"), 300);
    const auto found = call ("checkLocalSampleWav", {object ({{"title", "Kick One"}})});
    EXPECT_EQ (keysOf (found), juce::StringArray ({"exists", "filePath"}));
    EXPECT_TRUE ((bool) found["exists"]);
    EXPECT_EQ (found["filePath"].toString(), samples.getChildFile ("Kick_One.wav").getFullPathName());

    // No argument, a title whose file is too small, and a number in place of the object give the
    // same answer: not there, with an empty path.
    for (const auto& args : {juce::Array<juce::var>(), juce::Array<juce::var> ({object ({{"title", "Small"}})}),
                             juce::Array<juce::var> ({7})})
    {
        const auto none = call ("checkLocalSampleWav", args);
        EXPECT_FALSE ((bool) none["exists"]);
        EXPECT_EQ (none["filePath"].toString(), "");
    }
}

TEST_F (KitWavNativesTest, TheKitFolderIsTheLegalNameOrSavedKit)
{
    // The sound already lies in the samples folder under its title, so the items below need no
    // download address and the run comes down to the choice of folder.
    sound (samples.getChildFile ("Tom.wav"), {"synth", "0.2", "sine", "200"});
    struct Case
    {
        juce::var kitName; // void: absent
        const char* folder;
    };
    // Blank names, "." and ".." fall back to Saved_Kit. Slashes are removed, so "a/../b" becomes
    // the single folder name "a..b" and climbs nowhere. A leading "~" is kept.
    const Case cases[] = {{juce::var(), "Saved_Kit"}, {"   ", "Saved_Kit"},   {"", "Saved_Kit"},  {".", "Saved_Kit"},
                          {"..", "Saved_Kit"},        {" My Kit ", "My Kit"}, {"a/../b", "a..b"}, {"~x", "~x"}};
    for (const auto& c : cases)
    {
        // Clears the folder of the previous case, so that the count of one at the end belongs to
        // this case.
        kits().deleteRecursively();
        auto request = object ({{"items", array ({object ({{"laneIndex", 0}, {"soundId", 3}, {"title", "Tom"}})})}});
        // An absent key and an empty text are separate cases, so the property is set only when the
        // case has a value.
        if (!c.kitName.isVoid())
            request.getDynamicObject()->setProperty ("kitName", c.kitName);
        const auto reply = download (request);
        // Joined as text because `getChildFile` takes a name that starts with "~" for an absolute
        // path on platforms other than Windows, and "~x" would then not lie below the kits folder.
        const auto folder = juce::File (kits().getFullPathName() + "/" + c.folder);
        EXPECT_EQ (reply["kitFolder"].toString(), folder.getFullPathName()) << c.kitName.toString();
        EXPECT_TRUE (folder.getChildFile ("Tom.wav").existsAsFile()) << c.kitName.toString();
        EXPECT_EQ (kits().findChildFiles (juce::File::findDirectories, false).size(), 1) << c.kitName.toString();
    }
}

TEST_F (KitWavNativesTest, ADownloadIsCopiedLoadedAndRelinkedAsItsItemAsks)
{
    // The download lasts 1 s and both previews 0.2 s, so the durations below separate a lane that
    // was reloaded from one that was merely relinked.
    const auto full = servedSound ("full.wav", {"synth", "1", "sine", "300"});
    loadPreview (3, 5);
    loadPreview (4, 6);

    // No lane: downloaded and relinked, neither copied nor loaded.
    auto reply = download (
        object ({{"items", array ({object ({{"soundId", 5}, {"title", "Snare Top"}, {"downloadUrl", full}})})}}));
    const auto snare = samples.getChildFile ("Snare_Top.wav");
    EXPECT_EQ (keysOf (reply), juce::StringArray ({"ok", "kitFolder", "files"}));
    EXPECT_TRUE ((bool) reply["ok"]);
    // With no copy made, the reply names the samples folder as the kit folder.
    EXPECT_EQ (reply["kitFolder"].toString(), samples.getFullPathName());
    ASSERT_EQ (reply["files"].size(), 1);
    EXPECT_EQ (keysOf (reply["files"][0]), juce::StringArray ({"laneIndex", "soundId", "localWavPath", "ok"}));
    // An item without a lane is reported with -1.
    EXPECT_EQ ((int) reply["files"][0]["laneIndex"], -1);
    EXPECT_EQ (reply["files"][0]["soundId"].toString(), "5");
    EXPECT_EQ (reply["files"][0]["localWavPath"].toString(), snare.getFullPathName());
    EXPECT_EQ (bytesOf (snare), bytesOf (served.getChildFile ("full.wav")));
    EXPECT_FALSE (kits().exists());
    // Relinking goes by sound id: lane 3 got sound 5 from its preview, so it receives the new path
    // although the item names no lane. Its audio is still the preview's.
    EXPECT_EQ (processor->lanes[3].getTexts().localWavPath, snare.getFullPathName()) << "relinked";
    EXPECT_NEAR (processor->lanes[3].duration, 0.2, 0.001) << "not reloaded";

    // A lane, without the kit folder: loaded from the file, still no kit folder.
    reply = download (object (
        {{"saveToKitFolder", false},
         {"items",
          array ({object (
              {{"laneIndex", 4}, {"soundId", 6}, {"title", "Hat"}, {"role", "hat"}, {"downloadUrl", full}})})}}));
    EXPECT_EQ (reply["kitFolder"].toString(), samples.getFullPathName());
    EXPECT_FALSE (kits().exists());
    EXPECT_NEAR (processor->lanes[4].duration, 1.0, 0.001) << "reloaded from the WAV";
    EXPECT_EQ (processor->lanes[4].getTexts().localWavPath, samples.getChildFile ("Hat.wav").getFullPathName());
    EXPECT_EQ (processor->lanes[4].getTexts().audioUrl, full) << "the lane keeps its download address";
    EXPECT_EQ (processor->lanes[4].getRole(), "hat");
    // One request per item: the second fetched the address again, although the same bytes already
    // lay on disk as Snare_Top.wav.
    EXPECT_EQ (requests ("full.wav"), 2);
    EXPECT_EQ (partFilesLeft(), 0);
}

TEST_F (KitWavNativesTest, FilesAlreadyThereAreUsedAndFilesOfUnknownContentAreNeverWrittenOver)
{
    const auto full = servedSound ("full.wav", {"synth", "1", "sine", "300"});
    // Lasts 0.5 s, neither the preview's 0.2 s nor the download's 1 s, so lane 0 can show that it
    // was loaded from this file.
    const auto existing = sound (samples.getChildFile ("Existing.wav"), {"synth", "0.5", "sine", "500"});
    touchFile (samples.getChildFile ("Left_Over.wav"), 300);
    touchFile (samples.getChildFile ("Stays.wav"), 300);
    touchFile (kits().getChildFile ("Mine/Existing.wav"), 700); // a kit copy is never overwritten
    // Lane 1 has a preview for the download to replace, lane 2 one that must survive a failed
    // download.
    loadPreview (1, 12);
    loadPreview (2, 13);
    tools::ServedFault missing;
    missing.status = 404;
    fault ("gone.wav", missing);

    // Four items with four outcomes: a usable WAV is taken as it is, a small file makes the
    // download choose another name, a 404 fails, and an empty title is named after its id. That
    // gives three entries in the reply and two requests for full.wav.
    const auto reply = download (object (
        {{"kitName", "Mine"},
         {"items",
          array ({object ({{"laneIndex", 0}, {"soundId", 11}, {"title", "Existing"}, {"downloadUrl", full}}),
                  object ({{"laneIndex", 1}, {"soundId", 12}, {"title", "Left Over"}, {"downloadUrl", full}}),
                  object ({{"laneIndex", 2}, {"soundId", 13}, {"title", "Stays"}, {"downloadUrl", url ("gone.wav")}}),
                  object ({{"laneIndex", 5}, {"soundId", 77}, {"title", ""}, {"downloadUrl", full}})})}}));
    ASSERT_EQ (reply["files"].size(), 3) << "the failed download has no entry";
    EXPECT_EQ (reply["kitFolder"].toString(), kits().getChildFile ("Mine").getFullPathName());
    EXPECT_EQ (requests ("full.wav"), 2) << "the existing WAV was not downloaded";

    EXPECT_EQ (reply["files"][0]["localWavPath"].toString(), existing.getFullPathName());
    EXPECT_EQ (kits().getChildFile ("Mine/Existing.wav").getSize(), 700);
    EXPECT_NEAR (processor->lanes[0].duration, 0.5, 0.001) << "reloaded from the existing file";

    // A small file no record gives to the sound stays as it is: the download takes the next name.
    EXPECT_EQ (samples.getChildFile ("Left_Over.wav").getSize(), 300);
    // The title's own name is taken, so the sound id is appended: "Left Over" with id 12 becomes
    // Left_Over_12.wav, and the kit copy carries the same name.
    const auto leftOver = samples.getChildFile ("Left_Over_12.wav");
    EXPECT_EQ (bytesOf (leftOver), bytesOf (served.getChildFile ("full.wav")));
    EXPECT_EQ (bytesOf (kits().getChildFile ("Mine/Left_Over_12.wav")), bytesOf (leftOver));
    EXPECT_EQ (processor->lanes[1].getTexts().localWavPath, leftOver.getFullPathName());

    EXPECT_EQ (samples.getChildFile ("Stays.wav").getSize(), 300) << "a failed download leaves the small file";
    EXPECT_EQ (processor->lanes[2].getTexts().localWavPath, "") << "never linked to an unusable file";
    EXPECT_NEAR (processor->lanes[2].duration, 0.2, 0.001) << "the preview stays";

    // Index 2 is the fourth item. The failed one has no entry, so positions in "files" do not
    // match positions in "items".
    EXPECT_EQ (reply["files"][2]["localWavPath"].toString(),
               samples.getChildFile ("Veri_Razoz_77.wav").getFullPathName());
    EXPECT_EQ (partFilesLeft(), 0);
}

TEST_F (KitWavNativesTest, ResponsesThatAreNotCompleteWavFilesLeaveNothing)
{
    sound (served.getChildFile ("w.wav"), {"synth", "1", "sine", "300"});
    // Served whole and with a normal status, so the missing header is the one thing that can
    // refuse it.
    servedBytes ("text.wav", 4000);
    struct Case
    {
        const char* name;
        const char* file;
        tools::ServedFault fault;
    };
    // The first fault sends a complete WAV under status 500, so the content alone must not be
    // enough. The other two deliver the beginning of a real WAV, so a valid header alone must not
    // be enough either.
    tools::ServedFault errorWithWav, shortBody, dropped;
    errorWithWav.status = 500;
    errorWithWav.statusWithContent = true;
    shortBody.truncateTo = 512;
    dropped.dropAfterBytes = 3000;
    const Case cases[] = {{"an error status with a WAV body", "w.wav", errorWithWav},
                          {"512 bytes of a WAV", "w.wav", shortBody},
                          {"a body cut off", "w.wav", dropped},
                          {"no RIFF/WAVE header", "text.wav", {}}};
    for (const auto& c : cases)
    {
        // The first three cases share w.wav, so the fault is set anew in each round and replaces
        // the one before it.
        fault (c.file, c.fault);
        // Gives lane 0 the preview of sound 40 in each round, so that the checks below have a
        // sound that a bad download could have relinked or dropped.
        loadPreview (0, 40);
        const auto reply = download (object (
            {{"items", array ({object (
                           {{"laneIndex", 0}, {"soundId", 40}, {"title", "Bad"}, {"downloadUrl", url (c.file)}})})}}));
        EXPECT_EQ (reply["files"].size(), 0) << c.name;
        EXPECT_FALSE (samples.getChildFile ("Bad.wav").exists()) << c.name;
        EXPECT_EQ (partFilesLeft(), 0) << c.name;
        EXPECT_EQ (processor->lanes[0].getTexts().localWavPath, "") << c.name << ": not relinked";
        EXPECT_TRUE (deze::drums::drumSoundCache().keys().contains ("40")) << c.name << ": the preview stays cached";
    }
}

TEST_F (KitWavNativesTest, TwoSoundsWithOneTitleKeepTheirOwnFiles)
{
    const auto a = servedSound ("a.wav", {"synth", "0.5", "sine", "300"});
    const auto b = servedSound ("b.wav", {"synth", "0.7", "sine", "600"});
    const auto reply = download (object (
        {{"items", array ({object ({{"laneIndex", 0}, {"soundId", 1}, {"title", "Kick"}, {"downloadUrl", a}}),
                           object ({{"laneIndex", 1}, {"soundId", 2}, {"title", "Kick"}, {"downloadUrl", b}})})}}));
    ASSERT_EQ (reply["files"].size(), 2);
    // The first sound takes the title's plain name. The second finds it taken and adds its id, 2.
    const auto kick = samples.getChildFile ("Kick.wav"), second = samples.getChildFile ("Kick_2.wav");
    EXPECT_EQ (reply["files"][1]["localWavPath"].toString(), second.getFullPathName());
    EXPECT_EQ (bytesOf (kick), bytesOf (served.getChildFile ("a.wav")));
    EXPECT_EQ (bytesOf (second), bytesOf (served.getChildFile ("b.wav")));
    EXPECT_NEAR (processor->lanes[1].duration, 0.7, 0.001);
    // Both lookups use the same title, so the id is what picks the file. Without it sound 2 would
    // be given the WAV of sound 1.
    EXPECT_EQ (call ("checkLocalSampleWav", {object ({{"id", 2}, {"title", "Kick"}})})["filePath"].toString(),
               second.getFullPathName());
    EXPECT_EQ (call ("checkLocalSampleWav", {object ({{"id", 1}, {"title", "Kick"}})})["filePath"].toString(),
               kick.getFullPathName());

    // "Kick 5" owns the name "Kick" with id 5 would take: sound 5 "Kick" takes a further name.
    const auto c = servedSound ("c.wav", {"synth", "0.4", "sine", "900"});
    // Sound 12 takes Kick_5.wav simply because of its title, which blocks the name that sound 5
    // would get from title and id.
    download (object ({{"items", array ({object ({{"soundId", 12}, {"title", "Kick 5"}, {"downloadUrl", b}})})}}));
    const auto more = download (object (
        {{"items", array ({object ({{"laneIndex", 2}, {"soundId", 5}, {"title", "Kick"}, {"downloadUrl", c}})})}}));
    ASSERT_EQ (more["files"].size(), 1);
    // Kick.wav belongs to sound 1 and Kick_5.wav to sound 12, so a counter is added. The 2 at the
    // end is that counter, not the id of sound 2.
    EXPECT_EQ (more["files"][0]["localWavPath"].toString(), samples.getChildFile ("Kick_5_2.wav").getFullPathName());
    EXPECT_EQ (bytesOf (samples.getChildFile ("Kick_5.wav")), bytesOf (served.getChildFile ("b.wav")));
    EXPECT_NEAR (processor->lanes[2].duration, 0.4, 0.001);
}

// A project saved after the run names the WAVs and the sounds' download addresses: opened
// where those WAVs are missing (another computer, a cleared samples folder) with the media host
// up, every lane comes back from the media host.
TEST_F (KitWavNativesTest, AProjectSavedAfterTheRunBringsItsLanesBackWhereTheWavsAreMissing)
{
    // The lengths of 1 s and 0.7 s differ from each other and from the previews' 0.2 s, so each
    // restored lane can be matched to its own download.
    const auto kick = servedSound ("kit-kick.wav", {"synth", "1", "sine", "300"});
    const auto snare = servedSound ("kit-snare.wav", {"synth", "0.7", "sine", "600"});
    loadPreview (2, 31);
    loadPreview (3, 32);
    const auto reply = download (object (
        {{"kitName", "Away"},
         {"items",
          array ({object ({{"laneIndex", 2}, {"soundId", 31}, {"title", "Away Kick"}, {"downloadUrl", kick}}),
                  object ({{"laneIndex", 3}, {"soundId", 32}, {"title", "Away Snare"}, {"downloadUrl", snare}})})}}));
    ASSERT_EQ (reply["files"].size(), 2);
    // Saved after the run, so that the state holds the WAV paths and download addresses the run
    // gave to the lanes.
    juce::MemoryBlock project;
    processor->getStateInformation (project);

    for (const auto* name : {"Away_Kick.wav", "Away_Snare.wav"})
        ASSERT_TRUE (samples.getChildFile (name).deleteFile());
    // Together with the WAVs deleted above, the kit copies and both caches are the local places a
    // lane could be filled from. One left in place would hide whether the media host was asked.
    kits().deleteRecursively();
    deze::drums::drumSoundCache().clear();
    deze::SoundFileCache::forModule().clear();

    // The restore reads the module's own suite state: the same media host there.
    const test::MediaHostStandIn moduleMediaHost (deze::SuiteState::instance(), service.baseUrl());
    DezeKitsAudioProcessor reopened;
    reopened.setRateAndBufferSizeDetails (rate, 512);
    reopened.prepareToPlay (rate, 512);
    reopened.setStateInformation (project.getData(), (int) project.getSize());
    // The lanes are filled by workers after `setStateInformation` has returned, so the test waits
    // until none is running. The limit of 60 seconds turns a hang into a failure.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (60);
    while (reopened.workers.getRunningCount() > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    ASSERT_EQ (reopened.workers.getRunningCount(), 0);
    EXPECT_NEAR (reopened.lanes[2].duration, 1.0, 0.001);
    EXPECT_NEAR (reopened.lanes[3].duration, 0.7, 0.001);
    EXPECT_EQ (reopened.lanes[2].getTexts().soundId, "31");
    EXPECT_TRUE (reopened.pendingSounds.failures().empty());
    // One request came from the run and one from the restore.
    EXPECT_EQ (requests ("kit-kick.wav"), 2) << "fetched again from the media host";
    EXPECT_EQ (requests ("kit-snare.wav"), 2);
}

TEST_F (KitWavNativesTest, AfterARunLoadsReadTheNewWavNotTheCachedPreview)
{
    loadPreview (2, 88, "Fresh Preview");
    // Checked first, because the later check that the id is gone proves nothing unless the preview
    // was cached.
    ASSERT_TRUE (deze::drums::drumSoundCache().keys().contains ("88"));
    const auto full = servedSound ("full.wav", {"synth", "1", "sine", "300"});
    // The item has neither a title nor a lane: the file is named after the id, and the run loads
    // no lane itself.
    download (object ({{"items", array ({object ({{"soundId", 88}, {"downloadUrl", full}})})}}));
    EXPECT_FALSE (deze::drums::drumSoundCache().keys().contains ("88"));

    // The request still names the preview's address, yet the WAV on disk is used: the duration is
    // 1.0 s and not the 0.2 s of the preview.
    const auto reply =
        call ("loadLaneSound", {object ({{"laneIndex", 2}, {"id", 88}, {"audioUrl", url ("preview88.wav")}})});
    ASSERT_TRUE ((bool) reply["ok"]);
    EXPECT_EQ (reply["localWavPath"].toString(), samples.getChildFile ("Veri_Razoz_88.wav").getFullPathName());
    EXPECT_NEAR ((double) reply["duration"], 1.0, 0.001);
}

// The plug-in is removed while a lane load, a batch, a preview and a kit download each wait
// on a stalled body: the processor's destructor ends the transfers and returns promptly,
// and nothing touches it afterwards (run under AddressSanitizer too).
TEST_F (KitWavNativesTest, RemovingThePluginDuringAStalledDownloadEndsItPromptly)
{
    servedBytes ("stall.wav", 200000);
    tools::ServedFault stall;
    // The body stops after 1000 of its 200000 bytes, so a transfer has begun but cannot be
    // complete. The stall of 600000 ms is ten minutes, far beyond the 60 seconds the loops below
    // wait, so a transfer that ends in time was cut short.
    stall.stallAfterBytes = 1000;
    stall.stallMs = 600000;
    fault ("stall.wav", stall);
    const auto address = url ("stall.wav");

    // `start` does not wait for a reply, so the four natives are under way together. They share
    // one address but use different sound ids.
    start ("loadLaneSound", {object ({{"laneIndex", 0}, {"id", 1}, {"audioUrl", address}})});
    start ("loadKitLanesBatch", {array ({object ({{"laneIndex", 1}, {"id", 2}, {"audioUrl", address}})})});
    start ("playBrowserAudition", {object ({{"id", 3}, {"audioUrl", address}})});
    start ("downloadUnlockedKitWavs",
           {object ({{"items",
                      array ({object (
                          {{"laneIndex", 2}, {"soundId", 4}, {"title", "Stalled"}, {"downloadUrl", address}})})}})});
    // Every transfer is in its stall before the plug-in goes: one ended earlier is no test of it.
    for (int waited = 0; waited < 60000 && service.stallsBegun ("/sounds/stall.wav") < 4; waited += 10)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    // Exactly four requests: no native shared another's transfer, and none asked twice. The counts
    // below rely on one stalled transfer for each native.
    ASSERT_EQ (requests ("stall.wav"), 4);
    ASSERT_EQ (service.stallsBegun ("/sounds/stall.wav"), 4);

    // JUCE requires an editor to be gone before its processor is destroyed.
    closeEditor();
    // Runs the destructor here, with the four transfers still stalled, and not in the teardown,
    // where nothing could be checked after it.
    processor.reset();
    // Each download went away during its stall (one that waited the stall out ends it).
    for (int waited = 0; waited < 60000 && service.stallsCutShort ("/sounds/stall.wav") < 4; waited += 10)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    EXPECT_EQ (service.stallsCutShort ("/sounds/stall.wav"), 4) << "the stalled downloads were waited out, not ended";
    // A transfer that is cut short cleans up after itself: no part file stays, and the WAV it was
    // meant to become does not appear.
    EXPECT_EQ (partFilesLeft(), 0);
    EXPECT_FALSE (samples.getChildFile ("Stalled.wav").exists());
}
