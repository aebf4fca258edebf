// The editor of "Deze Zevir" in a real window under a private X server: the page's native
// registry, the address each opening loads, the window's sizes, refused file drops, and a
// worker native whose editor closes before it ends.

#include "tests/ambience/editor/ZevirEditorTestSupport.h"

#include "platform/workers/ReplyFromWorker.h"
#include "tests/common/AmbienceFixtures.h"

#include <condition_variable>
#include <mutex>

using namespace deze::test;
using deze::ambience::fixtures::sineWav;

TEST (ZevirEditorOnXvfb, RegistersTheTableLoadsAFreshAddressAndOpensAtTheScreensSize)
{
    ASSERT_TRUE (XvfbDisplay::get().started()) << XvfbDisplay::get().failure;
    DezeZevirAudioProcessor processor;
    juce::String firstUrl;
    {
        OpenZevirEditor open (processor);
        ASSERT_NE (open.editor, nullptr);
        auto& editor = *open.editor;
        ASSERT_NE (editor.getBrowser(), nullptr);

        const auto names = editor.getBrowser()->getBridge().getDispatcher().getFunctionNames();
        ASSERT_EQ (names.size(), 58);
        EXPECT_EQ (names, DezeZevirAudioProcessorEditor::nativeFunctionNames());
        EXPECT_EQ (names[0], "getCatalogStatus");
        EXPECT_EQ (names[24], "beginParamGesture");
        EXPECT_EQ (names[51], "analyzeLayerSpectrum");
        EXPECT_EQ (names[52], "soundReloads");

        // Every name of the table is built; the last ones, the drag natives, are registered in
        // this editor (the switched-off external import answers so).
        const auto disabled = callNative (editor, "browseExternalWavFile", {});
        EXPECT_EQ (juce::JSON::toString (disabled, true),
                   R"({"ok": false, "error": "External WAV import is disabled."})");

        firstUrl = editor.getStartUrl();
        const auto root = editor.getBrowser()->getResourceProviderRoot();
        ASSERT_TRUE (firstUrl.startsWith (root + "index.html?v=2.2.3_")) << firstUrl;
        const auto stamp = firstUrl.fromLastOccurrenceOf ("_", false, false);
        EXPECT_TRUE (stamp.containsOnly ("0123456789") && stamp.getLargeIntValue() > 1700000000000) << stamp;

        // The default zoom of 1 on the 1280 x 800 test display: scale 740 / 800 = 0.925.
        EXPECT_EQ (editor.getWidth(), 1092);
        EXPECT_EQ (editor.getHeight(), 740);
        EXPECT_EQ (editor.getBrowser()->getBounds(), editor.getLocalBounds());
        EXPECT_FALSE (editor.isInterestedInFileDrag ({"/tmp/a.wav"}));
    }
    pump (5); // the second opening is at least a millisecond later
    OpenZevirEditor again (processor);
    ASSERT_NE (again.editor, nullptr);
    const auto secondUrl = again.editor->getStartUrl();
    EXPECT_NE (secondUrl.fromLastOccurrenceOf ("/", false, false), firstUrl.fromLastOccurrenceOf ("/", false, false));
    EXPECT_GT (secondUrl.fromLastOccurrenceOf ("_", false, false).getLargeIntValue(),
               firstUrl.fromLastOccurrenceOf ("_", false, false).getLargeIntValue());
}

TEST (ZevirEditorOnXvfb, SetWindowSizeFitsTheRequestToTheScreenAndTheShape)
{
    DezeZevirAudioProcessor processor;
    OpenZevirEditor open (processor);
    ASSERT_NE (open.editor, nullptr);
    auto& editor = *open.editor;
    editor.setUserAreaProvider ([] { return std::optional<juce::Rectangle<int>> ({0, 0, 1920, 1080}); });

    auto objectOf = [] (std::initializer_list<std::pair<const char*, juce::var>> values)
    {
        auto* o = new juce::DynamicObject();
        for (const auto& [key, value] : values)
            o->setProperty (key, value);
        return juce::var (o);
    };
    const struct
    {
        const char* what;
        juce::Array<juce::var> args;
        int width, height;
    } cases[] = {
        {"3000 x 900", {objectOf ({{"width", 3000}, {"height", 900}})}, 1328, 900},
        {"height only", {objectOf ({{"height", 900}})}, 885, 600},
        {"a bare number", {juce::var (1500)}, 1180, 800},
        {"no argument", {}, 1180, 800},
    };
    for (const auto& c : cases)
    {
        editor.setSize (900, 610);
        EXPECT_EQ (callNative (editor, "setWindowSize", c.args), juce::var (true)) << c.what;
        pump (50);
        EXPECT_EQ (editor.getWidth(), c.width) << c.what;
        EXPECT_EQ (editor.getHeight(), c.height) << c.what;
        EXPECT_EQ (editor.getBrowser()->getBounds(), editor.getLocalBounds()) << c.what;
    }

    // Just before the window closes: the reply is true, the posted resize finds no editor.
    EXPECT_EQ (callNative (editor, "setWindowSize", {objectOf ({{"width", 885}, {"height", 600}})}), juce::var (true));
    open.close();
    pump (50);
}

TEST (ZevirEditorOnXvfb, AWorkerNativeWhoseEditorClosesLandsItsWorkAndRepliesNothing)
{
    DezeZevirAudioProcessor processor;
    processor.prepareToPlay (48000.0, 512);
    OpenZevirEditor open (processor);
    ASSERT_NE (open.editor, nullptr);

    std::mutex mutex;
    std::condition_variable latch;
    bool released = false, loaded = false;
    int replies = 0;

    // A native's worker, as the slow natives start theirs: it waits on the latch, then loads
    // a sound into layer B.
    deze::platform::replyFromWorker (
        processor.workers, *open.editor, [&] (juce::var) { ++replies; },
        [&]
        {
            std::unique_lock<std::mutex> lock (mutex);
            latch.wait (lock, [&] { return released; });
            lock.unlock();
            loaded = processor.loadLayerFromAudio (1, sineWav (2.0, 48000.0), false, "77", "Latch", "", "", "", "", "",
                                                   60, false, nullptr, nullptr, 0.0);
            return juce::var (loaded);
        });
    open.close();
    {
        const std::lock_guard<std::mutex> lock (mutex);
        released = true;
    }
    latch.notify_all();

    for (int waited = 0; waited < 10000 && processor.workers.getRunningCount() > 0; waited += 10)
        pump (10);
    pump (100); // the posted reply runs and finds no editor
    EXPECT_EQ (processor.workers.getRunningCount(), 0);
    EXPECT_TRUE (loaded);
    EXPECT_TRUE (processor.layers[1].isLoaded.load());
    EXPECT_EQ (replies, 0);
}

TEST (ZevirEditorOnXvfb, PushesReachAConnectedPageOnlyWhileTheWindowShows)
{
    // A page that asks for nothing; the editor's web view still connects and is sent a full
    // push of its own, which the counts below leave out.
    QuietPage quiet;
    DezeZevirAudioProcessor processor;
    OpenZevirEditor open (processor);
    ASSERT_NE (open.editor, nullptr);
    auto& stream = open.editor->getBrowser()->getBridge().getEventStream();

    // A page that connects after the first push gets the state once; an idle scene then sends
    // nothing.
    pump (300);
    OwnEventConnection page (stream);
    const auto first = page.firstEvents (10000, 300);
    EXPECT_GE (first.count ("hostStateChange"), 1) << first.eventIds();
    EXPECT_LE (first.count ("hostStateChange"), 1 + (int) first.othersOpened) << first.eventIds();

    // Hidden, a playing scene sends nothing, however often the editor's timer ticks. A timer
    // of the test's own with a longer period than the editor's shares the message thread's
    // timer queue with it, so between two of its ticks the editor's timer ticks at least once:
    // five of them mean the editor polled at least four times while hidden.
    open.editor->setVisible (false);
    processor.scenePlaying = true;
    struct TickCounter : juce::Timer
    {
        void timerCallback() override { ++ticks; }
        int ticks = 0;
    } witness;
    witness.startTimer (50);
    OwnEventConnection::Window hidden;
    for (int waited = 0; waited < 30000 && witness.ticks < 5; waited += 100)
        hidden.messages.addArray (page.within (100).messages);
    witness.stopTimer();
    ASSERT_GE (witness.ticks, 5) << "the message thread's timers did not run";
    EXPECT_EQ (hidden.count ("hostStateChange"), 0) << hidden.eventIds();

    // Shown again, it sends on every tick while the scene plays: pushes keep arriving, more of
    // them than the one full push a change of state or each other connection would bring.
    open.editor->setVisible (true);
    OwnEventConnection::Window shown;
    for (int waited = 0; waited < 30000 && shown.count ("hostStateChange") < 3 + (int) shown.othersOpened;
         waited += 100)
    {
        const auto window = page.within (100);
        shown.messages.addArray (window.messages);
        shown.othersOpened += window.othersOpened;
    }
    EXPECT_GE (shown.count ("hostStateChange"), 3 + (int) shown.othersOpened) << shown.eventIds();
    processor.scenePlaying = false;
}
