// The shared "selectSamplesDirectory" handler over a real state in a sandboxed home: the
// folder chooser answered by a test picker (a folder or a cancel), the WAV files on disk
// after the move, the settings file read back, and an editor closed before the answer.

#include "suite/editor/SamplesFolderChooser.h"
#include "platform/bridge/NativeDispatcher.h"
#include "tests/suite/state/SuiteStateTestUtil.h"

#include <gtest/gtest.h>

#include <optional>

namespace deze::test
{
namespace
{
struct ChooserFixture
{
    SandboxedSuite suite;
    std::unique_ptr<juce::Component> editor = std::make_unique<juce::Component>();
    SamplesFolderChooser chooser;

    // What the picker does when the chooser opens: answer `choice` on the next turn of the
    // message loop (an empty File is a cancel), or keep the answer for later.
    std::optional<juce::File> choice;
    SamplesFolderChooser::Closed heldAnswer;
    int openings = 0;

    ChooserFixture()
    {
        suite.state->initialise();
        chooser.setLauncher (
            [this] (juce::FileChooser&, SamplesFolderChooser::Closed onClosed)
            {
                ++openings;
                if (choice.has_value())
                    juce::MessageManager::callAsync ([onClosed, file = *choice] { onClosed (file); });
                else
                    heldAnswer = onClosed;
            });
    }

    SuiteState& state() { return *suite.state; }

    struct Call
    {
        bool answered = false;
        juce::var reply;
    };

    /** Makes the call and turns the message loop until it is answered or `ms` have passed. */
    std::shared_ptr<Call> call (int ms = 5000)
    {
        auto made = std::make_shared<Call>();
        dispatcher = std::make_unique<platform::NativeDispatcher> (
            withSelectSamplesDirectoryNative ({}, {state(), *editor, chooser}));
        dispatcher->call ("selectSamplesDirectory", {},
                          [made] (const juce::var& reply)
                          {
                              made->answered = true;
                              made->reply = juce::JSON::parse (juce::JSON::toString (reply, true));
                          });
        EXPECT_FALSE (made->answered) << "answered before the chooser opened";
        pump (made, ms);
        return made;
    }

    static void pump (const std::shared_ptr<Call>& made, int ms)
    {
        for (int waited = 0; waited < ms && !made->answered; waited += 10)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    }

    std::unique_ptr<platform::NativeDispatcher> dispatcher;
};

juce::File makeWav (const juce::File& file, int bytes)
{
    touchFile (file, bytes);
    return file;
}
} // namespace

TEST (SamplesFolderChooser, ACancelOrAFileAnswersNotOkAndChangesNothing)
{
    ChooserFixture f;
    const auto samples = f.state().getSamplesDirectory();
    makeWav (samples.getChildFile ("a.wav"), 100);

    f.choice = juce::File();
    const auto cancelled = f.call();
    ASSERT_TRUE (cancelled->answered);
    EXPECT_EQ (juce::JSON::toString (cancelled->reply, true), "{\"ok\": false}");
    EXPECT_EQ (f.openings, 1);
    EXPECT_NE (f.chooser.current(), nullptr); // kept by the editor while it is open

    // A chosen path that is no folder (a file) answers the same and changes nothing.
    f.choice = samples.getChildFile ("a.wav");
    EXPECT_EQ (juce::JSON::toString (f.call()->reply, true), "{\"ok\": false}");
    EXPECT_EQ (f.state().getSamplesDirectory(), samples);
    EXPECT_TRUE (samples.getChildFile ("a.wav").existsAsFile());
}

TEST (SamplesFolderChooser, NewFolderTakesTheWavsAndNeverReplacesOneThere)
{
    ChooserFixture f;
    const auto oldFolder = f.state().getSamplesDirectory();
    makeWav (oldFolder.getChildFile ("Rain_01.WAV"), 300);
    makeWav (oldFolder.getChildFile ("wind.wav"), 500);
    makeWav (oldFolder.getChildFile ("shared.wav"), 700);
    makeWav (oldFolder.getChildFile ("Sub/deep.wav"), 900); // sub-folders stay
    makeWav (oldFolder.getChildFile ("notes.txt"), 10);

    const auto newFolder = f.suite.home.home().getChildFile ("Elsewhere");
    newFolder.createDirectory();
    makeWav (newFolder.getChildFile ("shared.wav"), 64); // another sound of the same name

    f.choice = newFolder;
    const auto moved = f.call();
    ASSERT_TRUE (moved->answered);
    const auto& reply = moved->reply;
    EXPECT_EQ (reply.getDynamicObject()->getProperties().size(), 5);
    juce::StringArray keys;
    for (const auto& p : reply.getDynamicObject()->getProperties())
        keys.add (p.name.toString());
    EXPECT_EQ (keys,
               juce::StringArray ({"ok", "samplesDirectory", "movedFiles", "sampleFileCount", "sampleTotalBytes"}));
    EXPECT_EQ (reply["ok"], juce::var (true));
    EXPECT_EQ (reply["samplesDirectory"].toString(), newFolder.getFullPathName());
    EXPECT_EQ ((int) reply["movedFiles"], 2);
    EXPECT_EQ ((int) reply["sampleFileCount"], 3);
    EXPECT_EQ ((juce::int64) reply["sampleTotalBytes"], 300 + 500 + 64);

    // The file already there is the one it was; the same-named one stays in the old folder.
    EXPECT_EQ (newFolder.getChildFile ("shared.wav").getSize(), 64);
    EXPECT_EQ (oldFolder.getChildFile ("shared.wav").getSize(), 700);
    EXPECT_FALSE (oldFolder.getChildFile ("Rain_01.WAV").exists());
    EXPECT_EQ (newFolder.getChildFile ("Rain_01.WAV").getSize(), 300);
    EXPECT_TRUE (oldFolder.getChildFile ("Sub/deep.wav").existsAsFile());
    EXPECT_TRUE (oldFolder.getChildFile ("notes.txt").existsAsFile());

    // The new folder is in force, saved, and indexed.
    EXPECT_EQ (f.state().getSamplesDirectory(), newFolder);
    const auto saved = JsonFile::readObject (f.suite.settingsFile());
    EXPECT_EQ (saved["samplesDirectory"].toString(), newFolder.getFullPathName());
    EXPECT_TRUE (f.state().isLocalWavIndexed ("rain_01.wav"));
    EXPECT_TRUE (f.state().isLocalWavIndexed ("shared.wav"));
}

TEST (SamplesFolderChooser, TheCurrentFolderAgainMovesNothingAndRebuildsTheIndex)
{
    ChooserFixture f;
    const auto samples = f.state().getSamplesDirectory();
    makeWav (samples.getChildFile ("a.wav"), 100);
    f.state().indexLocalSamples();
    makeWav (samples.getChildFile ("Later.wav"), 200); // written behind the index's back
    ASSERT_FALSE (f.state().isLocalWavIndexed ("later.wav"));

    // The folder as chosen and through a link to it: the same folder either way.
    const auto link = f.suite.home.home().getChildFile ("SamplesLink");
    ASSERT_TRUE (samples.createSymbolicLink (link, true));
    for (const auto& chosen : {samples, link})
    {
        f.choice = chosen;
        const auto again = f.call();
        ASSERT_TRUE (again->answered);
        EXPECT_EQ (again->reply["ok"], juce::var (true));
        EXPECT_EQ ((int) again->reply["movedFiles"], 0);
        EXPECT_EQ ((int) again->reply["sampleFileCount"], 2);
        EXPECT_TRUE (f.state().isLocalWavIndexed ("later.wav"));
        EXPECT_EQ (samples.getChildFile ("a.wav").getSize(), 100);
    }
}

TEST (SamplesFolderChooser, ASecondCallAnswersTheReplacedOneNotOk)
{
    ChooserFixture f;
    const auto samples = f.state().getSamplesDirectory();
    makeWav (samples.getChildFile ("a.wav"), 100);
    const auto newFolder = f.suite.home.home().getChildFile ("Elsewhere");
    newFolder.createDirectory();

    // The first dialog is still open when the page asks again (one dispatcher for both
    // calls, as one page makes them).
    platform::NativeDispatcher dispatcher (withSelectSamplesDirectoryNative ({}, {f.state(), *f.editor, f.chooser}));
    const auto callOnce = [&dispatcher]
    {
        auto made = std::make_shared<ChooserFixture::Call>();
        dispatcher.call ("selectSamplesDirectory", {},
                         [made] (const juce::var& reply)
                         {
                             made->answered = true;
                             made->reply = juce::JSON::parse (juce::JSON::toString (reply, true));
                         });
        return made;
    };
    const auto first = callOnce();
    ChooserFixture::pump (first, 200);
    ASSERT_EQ (f.openings, 1);
    ASSERT_FALSE (first->answered);
    const auto staleAnswer = f.heldAnswer;

    f.choice = newFolder;
    const auto second = callOnce();
    ChooserFixture::pump (second, 5000);
    ASSERT_TRUE (first->answered);
    EXPECT_EQ (juce::JSON::toString (first->reply, true), "{\"ok\": false}");
    ASSERT_TRUE (second->answered);
    EXPECT_EQ (second->reply["ok"], juce::var (true));
    EXPECT_EQ ((int) second->reply["movedFiles"], 1);

    // The replaced dialog's own answer, should it still come, changes nothing.
    staleAnswer (samples);
    ChooserFixture::pump (first, 100);
    EXPECT_EQ (f.state().getSamplesDirectory(), newFolder);
}

TEST (SamplesFolderChooser, AnEditorClosedBeforeTheAnswerGetsNone)
{
    ChooserFixture f;
    const auto samples = f.state().getSamplesDirectory();
    makeWav (samples.getChildFile ("a.wav"), 100);
    const auto newFolder = f.suite.home.home().getChildFile ("Elsewhere");
    newFolder.createDirectory();

    // Closed while the chooser is open: the user's later choice does nothing.
    const auto open = f.call (200);
    ASSERT_EQ (f.openings, 1);
    ASSERT_TRUE ((bool) f.heldAnswer);
    f.editor.reset();
    f.heldAnswer (newFolder);
    ChooserFixture::pump (open, 200);
    EXPECT_FALSE (open->answered);
    EXPECT_EQ (f.state().getSamplesDirectory(), samples);
    EXPECT_TRUE (samples.getChildFile ("a.wav").existsAsFile());

    // Closed before the posted opening runs: no chooser at all.
    f.editor = std::make_unique<juce::Component>();
    f.choice = newFolder;
    auto made = std::make_shared<ChooserFixture::Call>();
    platform::NativeDispatcher dispatcher (withSelectSamplesDirectoryNative ({}, {f.state(), *f.editor, f.chooser}));
    dispatcher.call ("selectSamplesDirectory", {}, [made] (const juce::var&) { made->answered = true; });
    f.editor.reset();
    ChooserFixture::pump (made, 200);
    EXPECT_FALSE (made->answered);
    EXPECT_EQ (f.openings, 1);
}
} // namespace deze::test
