// The editor of "Deze Drums" in a real window under a private X server: its registry and
// first address, the window size from the saved zoom, the state pushes of its timer, the
// page's instance state and kit snapshots, and what closing the window must do first.

#include "drums/editor/DezeKitsAudioProcessorEditor.h"
#include "drums/editor/DrumNativeTable.h"
#include "drums/plugin/DezeKitsAudioProcessor.h"
#include "platform/workers/ReplyFromWorker.h"
#include "tests/common/EditorXvfbSupport.h"
#include "tests/common/TestTimeouts.h"
#include "tests/drums/plugin/DrumTestSupport.h"
#include "tests/platform/BridgeTestUtil.h"

#include <gtest/gtest.h>

namespace
{
// JUCE opens its display once, on first use: the private server must be up first. The
// module-wide state lives in a temporary home whose settings keep the catalog check on this
// machine (a closed local port) and save a zoom of 2.0.
const auto* const environment = deze::test::addEditorXvfbEnvironment (
    {{"settings.json", "{\"autoUpdateCatalog\": false, \"catalogEndpoint\": \"http://127.0.0.1:9/\"}"},
     {"vodo_dere_settings.json", "{\"uiZoom\": 2.0}"}},
    "drums/ui");

using deze::test::callNative;
using deze::test::pump;
using OpenEditor = deze::test::OpenEditorWindow<DezeKitsAudioProcessor, DezeKitsAudioProcessorEditor>;

// The events a bridge subscriber received within `ms`, parsed.
juce::Array<juce::var> eventsWithin (const std::shared_ptr<deze::platform::EventStream::Subscriber>& subscriber, int ms)
{
    juce::Array<juce::var> events;
    const auto until = juce::Time::getMillisecondCounter() + (juce::uint32) ms;
    while (juce::Time::getMillisecondCounter() < until)
    {
        pump (10);
        while (auto message = subscriber->next (std::chrono::milliseconds (0)))
            events.add (juce::JSON::parse (juce::String (*message)));
    }
    return events;
}

// Waits for the first push of a new window (mapping it may take a while on a busy machine).
juce::Array<juce::var> firstPushes (const std::shared_ptr<deze::platform::EventStream::Subscriber>& subscriber)
{
    juce::Array<juce::var> first;
    for (int waited = 0; waited < 10000 && first.isEmpty(); waited += 100)
        first.addArray (eventsWithin (subscriber, 100));
    first.addArray (eventsWithin (subscriber, 200));
    return first;
}
} // namespace

TEST (DrumEditorOnXvfb, RegistersTheTableOpensThePageAtTheSavedZoomAndRefusesDrops)
{
    ASSERT_TRUE (deze::test::XvfbDisplay::get().started()) << deze::test::XvfbDisplay::get().failure;
    DezeKitsAudioProcessor processor;
    OpenEditor open (processor);
    ASSERT_NE (open.editor, nullptr);
    auto& editor = *open.editor;
    ASSERT_NE (editor.getBrowser(), nullptr);

    EXPECT_EQ (editor.getBrowser()->getBridge().getDispatcher().getFunctionNames(), deze::drums::nativeFunctionNames());

    const auto root = editor.getBrowser()->getResourceProviderRoot();
    const auto url = editor.getStartUrl();
    ASSERT_TRUE (url.startsWith (root + "index.html?v=2.3.3_")) << url;
    const auto stamp = url.fromLastOccurrenceOf ("_", false, false);
    EXPECT_TRUE (stamp.containsOnly ("0123456789") && stamp.getLargeIntValue() > 1700000000000) << stamp;
    EXPECT_EQ (editor.getBrowser()->getLastUrl(), url);
    // The web view goes nowhere but under the provider's root.
    for (const auto* elsewhere : {"https://example.com/", "file:///etc/passwd", "http://127.0.0.1:1/index.html"})
        EXPECT_FALSE (editor.getBrowser()->goToURL (elsewhere)) << elsewhere;
    EXPECT_EQ (editor.getBrowser()->getLastUrl(), url);

    // The saved zoom of 2.0 is clamped to 1.5.
    EXPECT_EQ (editor.getWidth(), 1770);
    EXPECT_EQ (editor.getHeight(), 1200);
    EXPECT_EQ (editor.getBrowser()->getBounds(), editor.getLocalBounds());

    EXPECT_FALSE (editor.isInterestedInFileDrag ({"/tmp/kick.wav"}));
}

TEST (DrumEditorOnXvfb, PushesOnTheFirstTickOnTriggersAndAutomationAndNothingWhileIdle)
{
    DezeKitsAudioProcessor processor;
    juce::TemporaryFile scratch (".wav");
    const auto knock = deze::test::drums::soxBytes (scratch.getFile(), 48000.0, 1, {"synth", "0.2", "sine", "440"});
    ASSERT_TRUE (processor.loadLaneFromAudio (3, knock, false, "k1", "Knock", "perc", {}, {}, 60, false));
    OpenEditor open (processor);
    ASSERT_NE (open.editor, nullptr);
    auto subscriber = open.editor->getBrowser()->getBridge().getEventStream().subscribe();

    const auto first = firstPushes (subscriber);
    ASSERT_FALSE (first.isEmpty());
    EXPECT_EQ (first[0]["eventId"].toString(), "hostStateChange");
    const auto payload = first[0]["payload"];
    EXPECT_EQ ((int) payload["currentStep"], -1);
    EXPECT_EQ (payload["laneTriggers"].size(), 12);
    EXPECT_FALSE (payload.hasProperty ("hostParams"));

    // The web view's own page starts listening too, and gets a push of its own.
    auto& events = open.editor->getBrowser()->getBridge().getEventStream();
    for (const auto until = juce::Time::getMillisecondCounter() + (juce::uint32) deze::test::pageOpenWait().count();
         events.getSubscriberCount() < 2 && juce::Time::getMillisecondCounter() < until;)
        pump (50);
    ASSERT_GE (events.getSubscriberCount(), 2u) << "the page did not start listening";
    eventsWithin (subscriber, 300);

    // Nothing plays and nothing moves: an open, idle editor sends nothing for 10 s.
    EXPECT_TRUE (eventsWithin (subscriber, 10000).isEmpty());

    // A lane fired from the page while idle: one push, with its counter raised.
    processor.triggerLaneFromUi (3, 0.9f);
    auto pushes = eventsWithin (subscriber, 400);
    ASSERT_EQ (pushes.size(), 1);
    EXPECT_EQ ((int) pushes[0]["payload"]["laneTriggers"][3], 1);

    // Host automation while idle: one push carrying only the moved parameter.
    auto* swing = processor.parameterTree.getParameter ("swing");
    ASSERT_NE (swing, nullptr);
    swing->setValueNotifyingHost (swing->getValue() > 0.5f ? 0.1f : 0.9f);
    pushes = eventsWithin (subscriber, 400);
    ASSERT_EQ (pushes.size(), 1);
    const auto params = pushes[0]["payload"]["hostParams"];
    ASSERT_TRUE (params.isObject());
    EXPECT_EQ (params.getDynamicObject()->getProperties().size(), 1);
    EXPECT_TRUE (params.hasProperty ("swing"));
    EXPECT_TRUE (eventsWithin (subscriber, 300).isEmpty());
}

TEST (DrumEditorOnXvfb, InstanceStateAndKitSnapshotsThroughTheRegistry)
{
    DezeKitsAudioProcessor processor;
    OpenEditor open (processor);
    ASSERT_NE (open.editor, nullptr);

    for (const auto* name : {"loadExternalWavIntoLane", "browseExternalWavFile"})
        for (const auto& args : {juce::Array<juce::var>{}, juce::Array<juce::var>{3, "/tmp/x.wav"}})
        {
            const auto reply = callNative (*open.editor, name, args);
            EXPECT_EQ (juce::JSON::toString (reply, true),
                       "{\"ok\": false, \"error\": \"External WAV import is disabled.\"}")
                << name;
        }

    EXPECT_EQ (callNative (*open.editor, "loadPluginInstanceState"), juce::var (juce::String()));
    EXPECT_EQ (callNative (*open.editor, "savePluginInstanceState", {"{}"}), juce::var (true));
    EXPECT_EQ (callNative (*open.editor, "loadPluginInstanceState").toString(), "{}");
    EXPECT_EQ (callNative (*open.editor, "savePluginInstanceState"), juce::var (true)) << "nothing to store";
    // Anything but text is refused and the stored text kept.
    for (const auto& value : {juce::var (new juce::DynamicObject()), juce::var (7)})
        EXPECT_EQ (callNative (*open.editor, "savePluginInstanceState", {value})["ok"], juce::var (false));
    EXPECT_EQ (callNative (*open.editor, "loadPluginInstanceState").toString(), "{}");

    const auto kit = callNative (*open.editor, "getEngineKitSnapshot");
    const auto full = callNative (*open.editor, "getFullStateSnapshot");
    EXPECT_EQ (kit["name"].toString(), "Current Session");
    EXPECT_EQ (kit["genre"].toString(), "Custom");
    EXPECT_EQ (kit["lanes"].size(), 12);
    EXPECT_EQ (juce::JSON::toString (kit), juce::JSON::toString (full));

    // The page's state lives in the processor: a new window reads it back.
    open.close();
    OpenEditor reopened (processor);
    ASSERT_NE (reopened.editor, nullptr);
    EXPECT_EQ (callNative (*reopened.editor, "loadPluginInstanceState").toString(), "{}");
}

// A parameter listener that notes, when a gesture ends, whether the editor's browser was
// still there (the gestures must end before anything of the window goes).
struct GestureWatcher : juce::AudioProcessorParameter::Listener
{
    void parameterValueChanged (int, float) override {}
    void parameterGestureChanged (int, bool starting) override
    {
        if (starting)
            ++begun;
        else
        {
            ++ended;
            browserAtEnd = editor != nullptr && editor->getBrowser() != nullptr;
        }
    }
    DezeKitsAudioProcessorEditor* editor = nullptr;
    int begun = 0, ended = 0;
    bool browserAtEnd = false;
};

TEST (DrumEditorOnXvfb, ClosingEndsThePagesGesturesFirstAndDropsLateWorkerReplies)
{
    DezeKitsAudioProcessor processor;
    GestureWatcher watcher;
    auto* gain = processor.parameterTree.getParameter ("pad2Gain");
    ASSERT_NE (gain, nullptr);
    gain->addListener (&watcher);

    juce::WaitableEvent release;
    std::atomic<int> completions{0};
    {
        OpenEditor open (processor);
        ASSERT_NE (open.editor, nullptr);
        watcher.editor = open.editor.get();
        processor.parameterBridge.beginGesture ("pad2Gain"); // the page holds a knob
        EXPECT_EQ (watcher.begun, 1);

        // A slow function's worker, still running when the window closes.
        deze::platform::replyFromWorker (
            processor.workers, *open.editor, [&] (juce::var) { ++completions; },
            [&]
            {
                release.wait (10000);
                return juce::var (true);
            });
    }
    EXPECT_EQ (watcher.ended, 1);
    EXPECT_TRUE (watcher.browserAtEnd) << "the gesture ended after the browser was gone";
    EXPECT_FALSE (processor.parameterBridge.isGestureOpen ("pad2Gain"));
    gain->removeListener (&watcher);

    // Once the worker has returned, the pumps after it run whatever it posted.
    release.signal();
    for (int waited = 0; waited < 20000 && processor.workers.getRunningCount() > 0; waited += 10)
        pump (10);
    EXPECT_EQ (processor.workers.getRunningCount(), 0);
    pump (200);
    EXPECT_EQ (completions.load(), 0) << "a reply reached a closed window";
}
