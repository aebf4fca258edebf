// The cleanup of old renders over real folders: files whose last change is set two days (or
// a minute) back by the test, the product's naming accepted or not, subfolders, symbolic
// links and files of the person's in the same folders; and the background start, once per
// folder.

#include "suite/editor/OldRenders.h"
#include "platform/workers/WorkerGroup.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace deze::test
{
namespace
{
struct RenderFolder
{
    juce::TemporaryFile scratch{juce::String(), juce::File::tempDirectory};
    juce::File root = scratch.getFile();

    RenderFolder() { root.createDirectory(); }
    ~RenderFolder() { root.deleteRecursively(); }

    // A file at `relative` last changed `ageHours` ago.
    juce::File file (const juce::String& relative, double ageHours)
    {
        const auto f = root.getChildFile (relative);
        f.getParentDirectory().createDirectory();
        EXPECT_TRUE (f.replaceWithText ("bytes"));
        EXPECT_TRUE (f.setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::hours (ageHours)));
        return f;
    }
};

const auto dayAgo = [] { return juce::Time::getCurrentTime() - juce::RelativeTime::days (1.0); };
const auto midiOrScratch = [] (const juce::String& name)
{ return isRenderScratchName (name) || name.endsWith (".mid"); };
} // namespace

TEST (OldRenders, ScratchNames)
{
    for (const char* name : {".render-0123456789abcdef.wav", ".render-FF.mid", ".render-7.wav"})
        EXPECT_TRUE (isRenderScratchName (name)) << name;
    for (const char* name : {"render-0a.wav", ".render-.wav", ".render-0x1.wav", ".render-0a.aiff", ".render-0a",
                             ".render-0a.wav.part", "Kick.wav", ".deze-sound-ids"})
        EXPECT_FALSE (isRenderScratchName (name)) << name;
}

TEST (OldRenders, OnlyOldFilesOfTheOwnNamingGoAndOnlyAsDeepAsAsked)
{
    RenderFolder f;
    const auto oldScratch = f.file (".render-a1.wav", 48);
    const auto freshScratch = f.file (".render-b2.wav", 0.02);
    const auto hoursScratch = f.file (".render-c3.mid", 20); // younger than a day
    const auto oldMidi = f.file ("Kit_2.mid", 48);
    const auto oldOwnWav = f.file ("Night_Rain_30s_Seamless.wav", 48); // a named render a host may hold
    const auto foreign = f.file ("notes.txt", 48);
    const auto record = f.file (".deze-sound-ids", 48);
    const auto inScene = f.file ("Night_Rain/.render-d4.wav", 48);
    const auto tooDeep = f.file ("Night_Rain/Old/.render-e5.wav", 48);
    const auto target = f.file ("Deep/Deeper/.render-f6.wav", 48);
    const auto link = f.root.getChildFile (".render-abc.wav");
    ASSERT_TRUE (target.createSymbolicLink (link, true));
    ASSERT_TRUE (target.getParentDirectory().createSymbolicLink (f.root.getChildFile ("Linked"), true));

    EXPECT_EQ (deleteOldRenders ({f.root, &isRenderScratchName, 0}, dayAgo()), 1);
    EXPECT_FALSE (oldScratch.exists());
    for (const auto& kept : {freshScratch, hoursScratch, oldMidi, oldOwnWav, foreign, record, inScene, tooDeep})
        EXPECT_TRUE (kept.existsAsFile()) << kept.getFullPathName();

    // One level down: the scene's scratch file, nothing below it, nothing through a link.
    EXPECT_EQ (deleteOldRenders ({f.root, &isRenderScratchName, 1}, dayAgo()), 1);
    EXPECT_FALSE (inScene.exists());
    EXPECT_TRUE (tooDeep.existsAsFile());
    EXPECT_TRUE (target.existsAsFile());
    EXPECT_TRUE (link.isSymbolicLink());

    // A private MIDI folder: its old exports go as well, the person's other files stay.
    EXPECT_EQ (deleteOldRenders ({f.root, midiOrScratch, 0}, dayAgo()), 1);
    EXPECT_FALSE (oldMidi.exists());
    for (const auto& kept : {freshScratch, hoursScratch, oldOwnWav, foreign, record})
        EXPECT_TRUE (kept.existsAsFile()) << kept.getFullPathName();

    // A folder that is not there, or is no folder, and a stop asked at once.
    EXPECT_EQ (deleteOldRenders ({f.root.getChildFile ("missing"), &isRenderScratchName, 1}, dayAgo()), 0);
    EXPECT_EQ (deleteOldRenders ({foreign, &isRenderScratchName, 1}, dayAgo()), 0);
    const auto stopped = f.file (".render-aa.wav", 48);
    EXPECT_EQ (deleteOldRenders ({f.root, &isRenderScratchName, 0}, dayAgo(), [] { return true; }), 0);
    EXPECT_TRUE (stopped.existsAsFile());
}

TEST (OldRenders, TheBackgroundCleanupRunsOnAModuleWorkerOncePerFolder)
{
    RenderFolder f;
    const auto old = f.file ("Scene/.render-01.wav", 30);
    const auto fresh = f.file ("Scene/.render-02.wav", 1);
    auto& workers = platform::WorkerGroup::forModule();
    const int startedBefore = workers.getStartedCount();

    cleanOldRendersInBackground ({{f.root, &isRenderScratchName, 1}});
    EXPECT_EQ (workers.getStartedCount(), startedBefore + 1);
    for (int i = 0; i < 6000 && old.exists(); ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    EXPECT_FALSE (old.exists());
    EXPECT_TRUE (fresh.existsAsFile());

    // The same folder again while the module is loaded: no second pass.
    const auto later = f.file ("Scene/.render-03.wav", 30);
    cleanOldRendersInBackground ({{f.root, &isRenderScratchName, 1}});
    EXPECT_EQ (workers.getStartedCount(), startedBefore + 1);
    EXPECT_TRUE (later.existsAsFile());
}
} // namespace deze::test
