// The drag-out functions of the drum page over a real processor, a suite state in a sandboxed
// home and real files, with a stand-in for the mouse and the drop target: the replies, the
// files written (read back), the names they take, and which files a drag leaves behind.

#include "drums/editor/DrumDragNatives.h"
#include "drums/plugin/DezeKitsAudioProcessor.h"
#include "tests/common/NativeTestSupport.h"
#include "tests/drums/plugin/DrumScenes.h"
#include "tests/drums/plugin/DrumTestSupport.h"
#include "tests/suite/state/SuiteStateTestUtil.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace deze;
using deze::drums::addDragNatives;
using deze::drums::DrumDragContext;
using deze::drums::NativeBodies;
using deze::drums::privateExportFolder;
using deze::test::pageObject;

namespace
{
// Runs each drag-out function by name and checks three things: the reply, the path handed to the
// drag, and the files left on disk. The fixture registers the functions into a map, giving them a
// processor, a bare component as editor, the sandboxed state and a fake backend. A test sets the
// backend's ending first, then calls a body, and the fake finishes the drag before the call
// returns. Replies are compared as JSON text against an expected object. Files made by one call
// stay for the next, so the later steps of a test depend on the earlier ones.
juce::String json (const juce::var& value)
{
    // Printed on one line, properties keep the order they were set in, so the comparisons also fix
    // the order of a reply's properties.
    return juce::JSON::toString (value, true);
}

// The mouse and the drop target as a test sets them up.
class FakeDragBackend : public DragOutBackend
{
public:
    // Only dropped reports success. refused ends outside the window, insidePlugin ends at relX and
    // relY, and escape leaves no release position at all.
    enum class Ending
    {
        dropped,
        refused,
        insidePlugin,
        escape
    };

    Ending ending = Ending::dropped;
    // Used by the insidePlugin ending only; the endings outside the window report -0.125 and 0.5.
    double relX = 0.25, relY = 0.75;
    // Runs after the path and the release are recorded but before the drag reports its end, so a
    // test can change the world in mid-drag.
    std::function<void()> duringDrag;
    std::vector<juce::String> dragged;
    // Noted at drag time, because a rendered file may be deleted as soon as an undropped drag
    // ends.
    std::vector<bool> existedDuringDrag;

    bool isLeftMouseButtonDown() override { return true; }

    // Finishes synchronously: onFinished runs before this returns, which is why the fixture's
    // call() can read the reply without a message loop.
    bool performFileDrag (const juce::StringArray& paths, juce::Component*,
                          std::function<void (bool)> onFinished) override
    {
        dragged.push_back (paths[0]);
        existedDuringDrag.push_back (juce::File (paths[0]).existsAsFile());
        // Cleared for each drag, so an escape after an earlier drag doesn't show that drag's
        // position.
        last = {};
        if (ending == Ending::insidePlugin)
            last = {true, relX, relY, true};
        else if (ending != Ending::escape)
            last = {false, -0.125, 0.5, true};
        if (duringDrag)
            duringDrag();
        // Both a refusal and a release inside the plug-in count as not dropped; only lastDrop()
        // tells them apart.
        onFinished (ending == Ending::dropped);
        return true;
    }

    VerifiedExternalDrag::LastDrop lastDrop() override { return last; }

private:
    VerifiedExternalDrag::LastDrop last;
};

// Members are destroyed in reverse order, so the bodies go before the editor, processor and suite
// state they refer to. Keep bodies declared after those.
struct DrumDragNatives : ::testing::Test
{
    test::SandboxedSuite suite;
    DezeKitsAudioProcessor processor;
    // Held by pointer so that a test can destroy the editor while a drag is running.
    std::unique_ptr<juce::Component> editor = std::make_unique<juce::Component>();
    std::shared_ptr<FakeDragBackend> backend = std::make_shared<FakeDragBackend>();
    juce::File midiFolder;
    // Read by the folder callback at each call, so a test can take the folder away after the
    // functions are registered.
    bool midiFolderAvailable = true;
    // Files passed to the reveal callback, which records them and reports success without opening
    // a file manager.
    juce::Array<juce::File> revealed;
    NativeBodies bodies;
    juce::File samples, kits, rendered;

    void SetUp() override
    {
        // The state is reset to the drum profile and initialised before its samples directory is
        // read, since the expected paths below are built from it.
        suite.reset (SuiteProfile::drums());
        suite.state->initialise();
        samples = suite.state->getSamplesDirectory();
        kits = samples.getChildFile ("Kits");
        rendered = samples.getChildFile ("Rendered");
        midiFolder = suite.home.cache().getChildFile ("DezeDrums_MIDI");
        // The loop test's expected sample count rests on this rate.
        processor.prepareToPlay (48000.0, 512);
        // The callbacks capture the fixture, not copies of its values, so later changes to its
        // members take effect.
        addDragNatives (bodies, {processor, *editor, *suite.state, backend,
                                 [this] (const juce::File& f)
                                 {
                                     revealed.add (f);
                                     return true;
                                 },
                                 [this]() -> std::optional<juce::File>
                                 {
                                     if (!midiFolderAvailable)
                                         return std::nullopt;
                                     // With an empty runtime path the folder falls back to the
                                     // sandbox's cache, which is where midiFolder points.
                                     return privateExportFolder ({}, suite.home.cache());
                                 }});
    }

    // Calls a body; the drags here end inside the call. `answers` counts the replies.
    juce::var call (const juce::String& name, const juce::Array<juce::var>& args, int* answers = nullptr)
    {
        // Stays void when the body gives no reply.
        juce::var reply;
        int count = 0;
        // at() throws for a name that was not registered, so a misspelt function fails the test
        // instead of passing quietly.
        bodies.at (name) (args,
                          [&] (const juce::var& r)
                          {
                              reply = r;
                              ++count;
                          });
        // Passing a counter turns off the check for exactly one reply, which a test needs when it
        // expects none.
        if (answers != nullptr)
            *answers = count;
        else
            EXPECT_EQ (count, 1) << name << " answers once";
        return reply;
    }

    // The default 4800 frames are 0.1 s at 48 kHz, a sine at half of full scale.
    void loadLane (int lane, int frames = 4800)
    {
        deze::drums::test::putLaneSound (processor, lane, frames, 48000.0,
                                         [] (int i) { return 0.5f * std::sin (0.02f * i); });
    }

    // A WAV file of the given length in seconds.
    juce::File writeWav (const juce::File& file, double seconds)
    {
        // Needed because a target folder such as "x" under the documents may not exist yet.
        file.getParentDirectory().createDirectory();
        const auto bytes = test::sineWavBytes (seconds, 48000.0, 440.0f);
        file.replaceWithData (bytes.getData(), bytes.getSize());
        return file;
    }
};
} // namespace

TEST (DrumReleaseTest, KeepsThePositionOfEveryReleaseWithAWindow)
{
    using namespace VerifiedExternalDrag;
    // Positions are fractions of this window measured from its top left corner: (500, 350) gives
    // (500 - 100) / 800 = 0.5 and (350 - 50) / 600 = 0.5.
    const juce::Rectangle<int> window (100, 50, 800, 600);
    struct Case
    {
        const char* name;
        ReleaseContext context;
        bool inside, known;
        double relX, relY;
    };
    // Inside follows the context's flag, not the rectangle: (900, 650) lies on the far corner yet
    // counts as inside. Fractions are not clamped, so x = 0 gives -100 / 800 = -0.125. A size of
    // zero is treated as one pixel: (101 - 100) / 1 = 1.0.
    const Case cases[] = {
        {"centre", {{500, 350}, window, true}, true, true, 0.5, 0.5},
        {"100 px left, over another application", {{0, 350}, window, false}, false, true, -0.125, 0.5},
        {"over a child window outside the rectangle", {{900, 650}, window, true}, true, true, 1.0, 1.0},
        {"no plug-in window", {{500, 350}, std::nullopt, false}, false, false, 0.0, 0.0},
        {"a window of no width", {{101, 51}, juce::Rectangle<int> (100, 50, 0, 0), false}, false, true, 1.0, 1.0},
    };
    for (const auto& c : cases)
    {
        const auto v = deze::drums::drumReleaseTest (c.context);
        EXPECT_EQ (v.insidePlugin, c.inside) << c.name;
        EXPECT_EQ (v.positionKnown, c.known) << c.name;
        EXPECT_DOUBLE_EQ (v.relX, c.relX) << c.name;
        EXPECT_DOUBLE_EQ (v.relY, c.relY) << c.name;
    }
}

// Spaces in the kit name become underscores, and the slash and colon are dropped, so "Dub/Kit: 2"
// becomes "DubKit_2". A blank name, ".." or a missing request gives the default name, which keeps
// the file inside the folder.
TEST_F (DrumDragNatives, PatternDragWritesTheKitsMidiFileInThePrivateFolder)
{
    // One active step on a loaded lane gives one note, hence the four events expected below.
    loadLane (0);
    processor.lanes[0].steps[0].active = true;
    const std::pair<juce::var, const char*> cases[] = {
        {pageObject ({{"kitName", "My Kit"}}), "My_Kit.mid"},
        {pageObject ({{"kitName", "  "}}), "Deze_Drums_Pattern.mid"},
        {pageObject ({{"kitName", ".."}}), "Deze_Drums_Pattern.mid"},
        {pageObject ({{"kitName", "Dub/Kit: 2"}}), "DubKit_2.mid"},
        {juce::var(), "Deze_Drums_Pattern.mid"},
    };
    for (const auto& [request, name] : cases)
    {
        const auto reply = call ("startMidiPatternDrag", {request});
        const auto file = midiFolder.getChildFile (name);
        EXPECT_EQ (json (reply),
                   json (pageObject ({{"ok", true}, {"dropped", true}, {"filePath", file.getFullPathName()}})));
        // Parsed back from disk, so the test covers the written file and not just the reply.
        juce::MidiFile midi;
        juce::FileInputStream in (file);
        ASSERT_TRUE (in.openedOk() && midi.readFrom (in)) << name;
        EXPECT_EQ (midi.getTrack (0)->getNumEvents(), 4) << "tempo, on, off, end";
    }
    struct stat info
    {
    };
    // lstat looks at the entry itself, so a link in the folder's place would show its own mode
    // instead of its target's.
    ASSERT_EQ (::lstat (midiFolder.getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_EQ (info.st_mode & 0777, 0700u);

    // No private folder to be had: no file, no drag.
    midiFolderAvailable = false;
    // The earlier cases left their paths here; without clearing, the check for no drag would fail.
    backend->dragged.clear();
    EXPECT_EQ (json (call ("startMidiPatternDrag", {pageObject ({{"kitName", "My Kit"}})})),
               json (pageObject ({{"ok", false}, {"dropped", false}, {"filePath", ""}})));
    EXPECT_TRUE (backend->dragged.empty());
}

// An absolute runtime directory is preferred; an empty or relative one gives way to the cache. The
// calls also create the folder, which the later steps then tamper with.
TEST (DrumMidiExportFolder, OnlyAPrivateFolderOfThisUser)
{
    test::TempHome home;
    const auto runtime = home.config().getChildFile ("run");
    const auto cache = home.cache();
    ASSERT_TRUE (runtime.createDirectory());

    EXPECT_EQ (privateExportFolder (runtime.getFullPathName(), cache), runtime.getChildFile ("DezeDrums_MIDI"));
    EXPECT_EQ (privateExportFolder ({}, cache), cache.getChildFile ("DezeDrums_MIDI"));
    EXPECT_EQ (privateExportFolder ("relative/run", cache), cache.getChildFile ("DezeDrums_MIDI"));

    // A folder others may enter is narrowed to this user; a link under the name is refused.
    const auto open = runtime.getChildFile ("DezeDrums_MIDI");
    // Works only because the first call above has already made this folder.
    ASSERT_EQ (::chmod (open.getFullPathName().toRawUTF8(), 0777), 0);
    // The call has to correct the mode of a folder that already exists, not just set it on
    // creation.
    ASSERT_TRUE (privateExportFolder (runtime.getFullPathName(), cache).has_value());
    struct stat info
    {
    };
    ASSERT_EQ (::lstat (open.getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_EQ (info.st_mode & 0777, 0700u);

    const auto elsewhere = home.documents().getChildFile ("elsewhere");
    // The link's target is a real directory, so the refusal below is due to the link and not to a
    // dangling path.
    ASSERT_TRUE (elsewhere.createDirectory());
    // symlink() fails when the name is taken, so the real folder has to go first.
    ASSERT_TRUE (open.deleteRecursively());
    ASSERT_EQ (::symlink (elsewhere.getFullPathName().toRawUTF8(), open.getFullPathName().toRawUTF8()), 0);
    // An absolute runtime path that fails the check gives no folder at all; the cache isn't used
    // instead.
    EXPECT_FALSE (privateExportFolder (runtime.getFullPathName(), cache).has_value());
}

// The render depends on the lane's sound and its steps, so switching on one more step is enough to
// make a different loop.
TEST_F (DrumDragNatives, LoopDragRendersIntoTheKitFolderAndNeverReplacesADifferentFile)
{
    loadLane (0);
    processor.lanes[0].steps[0].active = true;

    auto reply = call ("startLoopWavDrag", {pageObject ({{"kitName", "My Kit"}})});
    // The cleaned kit name is used twice, for the folder and for the file in front of "_Loop".
    const auto loop = kits.getChildFile ("My_Kit/My_Kit_Loop.wav");
    EXPECT_EQ (json (reply),
               json (pageObject ({{"ok", true}, {"dropped", true}, {"filePath", loop.getFullPathName()}})));
    {
        juce::WavAudioFormat format;
        std::unique_ptr<juce::AudioFormatReader> reader (
            format.createReaderFor (new juce::FileInputStream (loop), true));
        ASSERT_NE (reader, nullptr);
        // 96000 samples are 2 seconds at the 48 kHz set in SetUp.
        EXPECT_EQ (reader->lengthInSamples, 96000);
    }

    // The same loop again reuses its file; a changed pattern finds the name taken by a file a
    // project may use and takes the next number, also when the drag is not dropped.
    EXPECT_EQ (call ("startLoopWavDrag", {pageObject ({{"kitName", "My Kit"}})})["filePath"].toString(),
               loop.getFullPathName());
    // The bytes are kept so that the first loop can be shown unchanged after a different one is
    // rendered under the same kit name.
    juce::MemoryBlock before;
    loop.loadFileAsData (before);
    processor.lanes[0].steps[8].active = true;
    backend->ending = FakeDragBackend::Ending::refused;
    reply = call ("startLoopWavDrag", {pageObject ({{"kitName", "My Kit"}})});
    // Numbering starts at 2, as the plain name counts as the first.
    const auto numbered = kits.getChildFile ("My_Kit/My_Kit_Loop_2.wav");
    EXPECT_EQ (json (reply),
               json (pageObject ({{"ok", true}, {"dropped", false}, {"filePath", numbered.getFullPathName()}})));
    EXPECT_TRUE (numbered.existsAsFile()) << "a loop stays in its kit's folder";
    juce::MemoryBlock after;
    loop.loadFileAsData (after);
    EXPECT_EQ (before, after);

    // "." and ".." and an empty name take the default name, inside "Kits".
    for (const auto* name : {".", "..", ""})
        EXPECT_EQ (call ("startLoopWavDrag", {pageObject ({{"kitName", name}})})["filePath"].toString(),
                   kits.getChildFile ("Deze_Drums_Loop/Deze_Drums_Loop_Loop.wav").getFullPathName())
            << name;
}

TEST_F (DrumDragNatives, LaneDragRendersDragsAndRemovesOnlyItsOwnUndroppedFile)
{
    // No object, a lane out of range, an unloaded lane: nothing rendered.
    EXPECT_EQ (json (call ("startSingleLaneWavDrag", {})), "false");
    // Lane 12 is one past the last index, -1 is below the first, and 4 is a valid lane that holds
    // no sound.
    for (const int lane : {12, -1, 4})
        EXPECT_EQ (json (call ("startSingleLaneWavDrag", {pageObject ({{"laneIndex", lane}})})),
                   json (pageObject ({{"ok", false}, {"dropped", false}, {"filePath", ""}})))
            << lane;
    // The folder itself is missing too, so the request is turned down before anything is prepared
    // on disk.
    EXPECT_FALSE (rendered.exists());
    EXPECT_TRUE (backend->dragged.empty());

    loadLane (0);
    // With the effects (the default): "Lane_1_FX.wav", kept when dropped.
    auto reply = call ("startSingleLaneWavDrag", {pageObject ({{"laneIndex", 0}})});
    // The index counts from 0 and the file name from 1, so laneIndex 0 gives "Lane_1".
    const auto fx = rendered.getChildFile ("Lane_1_FX.wav");
    EXPECT_EQ (json (reply), json (pageObject ({{"ok", true}, {"dropped", true}, {"filePath", fx.getFullPathName()}})));
    EXPECT_TRUE (fx.existsAsFile());

    // Not dropped: the file this drag made goes, a file of the user's under the name stays.
    backend->ending = FakeDragBackend::Ending::refused;
    // A title replaces the lane's number in the name, and without effects the "_FX" ending is left
    // out.
    reply =
        call ("startSingleLaneWavDrag", {pageObject ({{"laneIndex", 0}, {"title", "Snare Hit"}, {"applyFx", false}})});
    // ok tells that the drag ran, not that it was dropped; the path is empty because the file is
    // gone by the time of the reply.
    EXPECT_EQ (json (reply), json (pageObject ({{"ok", true}, {"dropped", false}, {"filePath", ""}})));
    EXPECT_EQ (backend->dragged.back(), rendered.getChildFile ("Snare_Hit.wav").getFullPathName());
    // Together with the next check this shows the file was there for the drop target and removed
    // only afterwards.
    EXPECT_TRUE (backend->existedDuringDrag.back());
    EXPECT_FALSE (rendered.getChildFile ("Snare_Hit.wav").exists());

    // Lasts 0.2 s against the lane's 0.1 s, so it can't be taken for the same render and reused.
    const auto users = writeWav (rendered.getChildFile ("Snare_Hit.wav"), 0.2);
    const auto userSize = users.getSize();
    reply =
        call ("startSingleLaneWavDrag", {pageObject ({{"laneIndex", 0}, {"title", "Snare Hit"}, {"applyFx", false}})});
    // The render steps aside to "_2", and the clean-up after the refusal removes that file alone.
    EXPECT_EQ (backend->dragged.back(), rendered.getChildFile ("Snare_Hit_2.wav").getFullPathName());
    EXPECT_FALSE (rendered.getChildFile ("Snare_Hit_2.wav").exists());
    EXPECT_EQ (users.getSize(), userSize);

    // Unprocessed with the lane's own WAV: that file, kept after a cancelled drop.
    const auto own = writeWav (samples.getChildFile ("Own Kick.wav"), 0.1);
    // The texts are read, changed and set as a whole, so the lane's other texts keep their values.
    auto texts = processor.lanes[0].getTexts();
    texts.localWavPath = own.getFullPathName();
    processor.lanes[0].setTexts (texts);
    backend->ending = FakeDragBackend::Ending::escape;
    // The lane's own WAV is dragged in place of a render. The drag didn't make that file, so the
    // reply still names it after the escape.
    reply = call ("startSingleLaneWavDrag", {pageObject ({{"laneIndex", 0}, {"applyFx", false}})});
    EXPECT_EQ (json (reply),
               json (pageObject ({{"ok", true}, {"dropped", false}, {"filePath", own.getFullPathName()}})));
    EXPECT_TRUE (own.existsAsFile());

    // A processed render too short to keep fails without a drag.
    deze::drums::test::putLaneSound (processor, 1, 20, 48000.0, [] (int) { return 0.5f; });
    // Earlier drags are still in the list, so the absence of a new one is shown by an unchanged
    // count.
    const auto drags = backend->dragged.size();
    EXPECT_EQ (json (call ("startSingleLaneWavDrag", {pageObject ({{"laneIndex", 1}})})),
               json (pageObject ({{"ok", false}, {"dropped", false}, {"filePath", ""}})));
    EXPECT_EQ (backend->dragged.size(), drags);
    EXPECT_FALSE (rendered.getChildFile ("Lane_2_FX.wav").exists());
}

TEST_F (DrumDragNatives, BrowserSoundDragNeedsALocalWavAndReportsWhereItWasReleased)
{
    // With no release to report, relX and relY hold 0.5, the middle of the window.
    const juce::var missing = pageObject ({{"ok", false},
                                           {"dropped", false},
                                           {"missingLocalWav", true},
                                           {"error", "Local 24-bit WAV not found"},
                                           {"releasedInside", false},
                                           {"relX", 0.5},
                                           {"relY", 0.5},
                                           {"filePath", ""}});
    EXPECT_EQ (json (call ("startBrowserSoundWavDrag", {})), "false");
    EXPECT_EQ (json (call ("startBrowserSoundWavDrag", {pageObject ({{"id", 7}, {"title", "Ghost"}})})),
               json (missing));

    // 512 bytes or less, or a file that is no WAV, is not a usable WAV.
    juce::MemoryBlock small (512, true);
    // Exactly 512 bytes, the largest size still refused.
    samples.getChildFile ("Tiny.wav").replaceWithData (small.getData(), small.getSize());
    EXPECT_EQ (json (call ("startBrowserSoundWavDrag", {pageObject ({{"id", 8}, {"title", "Tiny"}})})), json (missing));
    const auto text = samples.getChildFile ("notes.txt");
    // 2000 characters are well over the size limit, so this file is refused for not being a WAV.
    text.replaceWithText (juce::String::repeatedString ("x", 2000));
    EXPECT_EQ (json (call ("startBrowserSoundWavDrag", {pageObject ({{"localWavPath", text.getFullPathName()}})})),
               json (missing));
    EXPECT_TRUE (backend->dragged.empty());

    // Found by title: "Dusty Kick" matches with its space turned into an underscore, although the
    // id 9 is nowhere in the name.
    const auto wav = writeWav (samples.getChildFile ("Dusty_Kick.wav"), 0.1);
    backend->ending = FakeDragBackend::Ending::insidePlugin;
    EXPECT_EQ (json (call ("startBrowserSoundWavDrag", {pageObject ({{"id", 9}, {"title", "Dusty Kick"}})})),
               json (pageObject ({{"ok", true},
                                  {"dropped", false},
                                  {"releasedInside", true},
                                  {"relX", 0.25},
                                  {"relY", 0.75},
                                  {"filePath", wav.getFullPathName()}})));
    backend->ending = FakeDragBackend::Ending::escape;
    const auto escaped = call ("startBrowserSoundWavDrag", {pageObject ({{"localWavPath", wav.getFullPathName()}})});
    // An escape has no known position, so the reply falls back to 0.5 instead of repeating the
    // 0.25 of the drag before.
    EXPECT_EQ (escaped["relX"].toString(), "0.5");
    EXPECT_EQ (escaped["relY"].toString(), "0.5");
    EXPECT_FALSE ((bool) escaped["releasedInside"]);
    backend->ending = FakeDragBackend::Ending::refused;
    // A release left of the window is passed on as a negative fraction, not clamped to 0.
    EXPECT_EQ ((double) call ("startBrowserSoundWavDrag", {pageObject ({{"title", "Dusty Kick"}})})["relX"], -0.125);
    EXPECT_TRUE (wav.existsAsFile()) << "a browser sound's WAV is never removed";

    // The editor closed during the drag: no reply.
    backend->duringDrag = [this] { editor.reset(); };
    // Starts at -1 so that the 0 below can only come from call() having counted.
    int answers = -1;
    // The backend still reports the end of the drag after the editor is destroyed, so the reply
    // has to be held back by the function itself.
    call ("startBrowserSoundWavDrag", {pageObject ({{"title", "Dusty Kick"}})}, &answers);
    EXPECT_EQ (answers, 0);
}

TEST_F (DrumDragNatives, RevealFindsTheSoundsWavAndShowsItsFolder)
{
    const auto byId = writeWav (samples.getChildFile ("Veri_Razoz_42.wav"), 0.05);
    // The title "Clap.WAV" already carries its ending in capitals, and the file must still be
    // found by it.
    const auto upper = writeWav (samples.getChildFile ("Clap.WAV"), 0.05);
    const auto elsewhere = writeWav (suite.home.documents().getChildFile ("x/Else.wav"), 0.05);
    // A default File stands for nothing found.
    struct Case
    {
        juce::var request;
        juce::File found;
    };
    // A localWavPath that names a file wins over the title. One that names a folder is passed
    // over, and the search goes on to the id, which matches the number at the end of
    // "Veri_Razoz_42.wav".
    const Case cases[] = {
        {pageObject ({{"title", ""}, {"id", 42}}), byId},
        {pageObject ({{"title", "Clap.WAV"}, {"id", 1}}), upper},
        {pageObject ({{"localWavPath", elsewhere.getFullPathName()}, {"title", "Clap.WAV"}}), elsewhere},
        {pageObject ({{"localWavPath", samples.getFullPathName()}, {"id", 42}}), byId},
        {pageObject ({{"title", "Nothing Here"}, {"id", 5}}), {}},
        {juce::var(), {}},
    };
    for (const auto& c : cases)
    {
        revealed.clear();
        const bool found = c.found != juce::File();
        EXPECT_EQ (json (call ("revealSoundInExplorer", {c.request})),
                   json (pageObject ({{"ok", found}, {"filePath", found ? c.found.getFullPathName() : ""}})))
            << json (c.request);
        // The callback runs once for a sound that is found and not at all otherwise.
        EXPECT_EQ (revealed.size(), found ? 1 : 0);
    }
}
