// The editor of "Deze Loops" in a real window under a private X server: the page's native
// functions, the first state push, the page's saved instance state, the window size from
// the saved zoom, and the gestures a closing window must end.

#include "loops/editor/DazoVozovaAudioProcessorEditor.h"
#include "loops/plugin/DazoVozovaAudioProcessor.h"
#include "tests/common/EditorXvfbSupport.h"
#include "tests/common/TestTimeouts.h"
#include "tests/platform/BridgeTestUtil.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace
{
// JUCE opens its display once, on first use: the private server must be up first. The
// module-wide state is sandboxed in a temporary home whose settings point the catalog
// service at a closed local port (no update may leave this machine) and save a zoom of 1.25.
const auto* const environment =
    deze::test::addEditorXvfbEnvironment ({{"settings.json", "{\"uiZoom\": 1.25, \"autoUpdateCatalog\": false, "
                                                             "\"catalogEndpoint\": \"http://127.0.0.1:9/\"}"}});

using deze::test::callNative;
using deze::test::pump;
using OpenEditor = deze::test::OpenEditorWindow<DazoVozovaAudioProcessor, DazoVozovaAudioProcessorEditor>;

struct GestureWatcher : juce::AudioProcessorParameter::Listener
{
    void parameterValueChanged (int, float) override {}
    void parameterGestureChanged (int, bool starting) override { (starting ? begun : ended)++; }
    int begun = 0, ended = 0;
};
} // namespace

TEST (LoopsEditorOnXvfb, RegistersThePagesFunctionsAndLoadsThePageFromTheProviderRoot)
{
    ASSERT_TRUE (deze::test::XvfbDisplay::get().started()) << deze::test::XvfbDisplay::get().failure;
    DazoVozovaAudioProcessor processor;
    OpenEditor open (processor);
    ASSERT_NE (open.editor, nullptr);
    auto& editor = *open.editor;
    ASSERT_NE (editor.getBrowser(), nullptr);

    const auto names = editor.getBrowser()->getBridge().getDispatcher().getFunctionNames();
    EXPECT_EQ (names.size(), 72);
    EXPECT_EQ (names, DazoVozovaAudioProcessorEditor::nativeFunctionNames());
    EXPECT_EQ (names[0], "nativeHttpRequest");
    EXPECT_EQ (names[names.size() - 1], "setWindowSize");

    const auto root = editor.getBrowser()->getResourceProviderRoot();
    const auto url = editor.getStartUrl();
    ASSERT_TRUE (url.startsWith (root + "index.html?v=2.2.3_")) << url;
    const auto stamp = url.fromLastOccurrenceOf ("_", false, false);
    EXPECT_TRUE (stamp.containsOnly ("0123456789") && stamp.getLargeIntValue() > 1700000000000) << stamp;

    // The saved zoom of 1.25 opens the window at 1475 x 1000, the browser filling it.
    EXPECT_EQ (editor.getWidth(), 1475);
    EXPECT_EQ (editor.getHeight(), 1000);
    EXPECT_EQ (editor.getBrowser()->getBounds(), editor.getLocalBounds());
}

TEST (LoopsEditorOnXvfb, FirstTickPushesTheWholeStateThenAnIdleEngineSendsNothing)
{
    // A page that asks for nothing, so every event comes from the editor's own timer. The
    // editor's web view still connects to the event stream and is sent a full push of its
    // own: the counts below leave out one push per connection the test did not open.
    juce::TemporaryFile folderHolder;
    const auto ui = folderHolder.getFile();
    ui.createDirectory();
    ui.getChildFile ("index.html").replaceWithText ("<!doctype html><title>quiet</title>");
    ::setenv ("DAZO_VOZOVA_UI_DIR", ui.getFullPathName().toRawUTF8(), 1);
    DazoVozovaAudioProcessor processor;
    OpenEditor open (processor);
    ::unsetenv ("DAZO_VOZOVA_UI_DIR");
    ASSERT_NE (open.editor, nullptr);
    deze::test::OwnEventConnection connection (open.editor->getBrowser()->getBridge().getEventStream());

    // The first tick that finds the window showing (mapping it may take a while on a busy
    // machine) sends the full state, once.
    const auto first = connection.firstEvents (10000, 200);
    ASSERT_FALSE (first.messages.isEmpty());
    EXPECT_EQ (first.messages[0]["eventId"].toString(), "hostStateChange");
    EXPECT_EQ (first.count ("hostStateChange"), first.messages.size()) << first.eventIds();
    EXPECT_LE (first.messages.size(), 1 + (int) first.othersOpened) << first.eventIds();

    // Nothing plays and nothing moves: tick after tick, nothing goes out.
    const auto idle = connection.quietWindow (300, (int) deze::test::pageOpenWait().count());
    ASSERT_EQ (idle.othersOpened, 0u) << "connections kept opening";
    EXPECT_TRUE (idle.messages.isEmpty()) << idle.eventIds();

    // The page's own request always gets a full push.
    open.editor->getBrowser()->getBridge().getDispatcher().deliverPageEvent ("requestHostState", {});
    const auto asked = connection.within (200);
    EXPECT_EQ (asked.count ("hostStateChange"), asked.messages.size()) << asked.eventIds();
    EXPECT_GE (asked.messages.size(), 1) << asked.eventIds();
    EXPECT_LE (asked.messages.size(), 1 + (int) asked.othersOpened) << asked.eventIds();
    ui.deleteRecursively();
}

TEST (LoopsEditorOnXvfb, InstanceStateRoundTripsVerbatimAndAppliesSeedAndSmartLoop)
{
    DazoVozovaAudioProcessor processor;
    OpenEditor open (processor);
    ASSERT_NE (open.editor, nullptr);
    auto& editor = *open.editor;

    EXPECT_EQ (callNative (editor, "loadPluginInstanceState", {}), juce::var (juce::String()));

    const juce::String text = "{\"instanceSeed\":42,\"smartLoopEnabled\":false, \"lanes\": [ 1, 2 ] }";
    EXPECT_EQ (callNative (editor, "savePluginInstanceState", {text}), juce::var (true));
    EXPECT_EQ (callNative (editor, "loadPluginInstanceState", {}).toString(), text);
    EXPECT_EQ (processor.instanceSeed.load(), 42);
    EXPECT_FALSE (processor.getEngineSnapshot().smartLoopEnabled);

    // Seeds of 0 or below are ignored; text that is no JSON is stored as it is.
    for (const auto* ignored : {"{\"instanceSeed\": 0}", "{\"instanceSeed\": -5}", "not json {"})
    {
        EXPECT_EQ (callNative (editor, "savePluginInstanceState", {juce::String (ignored)}), juce::var (true));
        EXPECT_EQ (callNative (editor, "loadPluginInstanceState", {}).toString(), juce::String (ignored));
        EXPECT_EQ (processor.instanceSeed.load(), 42) << ignored;
    }
    EXPECT_EQ (callNative (editor, "savePluginInstanceState", {}), juce::var (true));
    EXPECT_EQ (callNative (editor, "loadPluginInstanceState", {}).toString(), "not json {");

    // Anything but text is refused (an object's text form would be a heap address) and the
    // stored text kept; an object's values do not reach the engine either.
    auto* object = new juce::DynamicObject();
    object->setProperty ("instanceSeed", 9);
    for (const auto& value : {juce::var (object), juce::var (12)})
        EXPECT_EQ (callNative (editor, "savePluginInstanceState", {value})["ok"], juce::var (false));
    EXPECT_EQ (callNative (editor, "loadPluginInstanceState", {}).toString(), "not json {");
    EXPECT_EQ (processor.instanceSeed.load(), 42);
}

TEST (LoopsEditorOnXvfb, ClosingTheWindowEndsTheGesturesThePageHolds)
{
    DazoVozovaAudioProcessor processor;
    GestureWatcher watcher;
    auto* gain = processor.parameters.getParameter ("lane2Gain");
    gain->addListener (&watcher);
    {
        OpenEditor open (processor);
        ASSERT_NE (open.editor, nullptr);
        processor.parameterBridge.beginGesture ("lane2Gain"); // the page holds a knob
        EXPECT_EQ (watcher.begun, 1);
        EXPECT_EQ (watcher.ended, 0);
    }
    EXPECT_EQ (watcher.ended, 1);
    EXPECT_FALSE (processor.parameterBridge.isGestureOpen ("lane2Gain"));
    gain->removeListener (&watcher);
}

TEST (LoopsEditorOnXvfb, ThePageOfTheUiFolderLoadsAndReachesThePlugIn)
{
    // The page of the checkout, as installed into the bundle.
    const juce::File ui (juce::String (DEZE_SOURCE_DIR) + "/loops/ui");
    ASSERT_TRUE (ui.getChildFile ("index.html").existsAsFile());
    ::setenv ("DAZO_VOZOVA_UI_DIR", ui.getFullPathName().toRawUTF8(), 1);

    DazoVozovaAudioProcessor processor;
    OpenEditor open (processor);
    ::unsetenv ("DAZO_VOZOVA_UI_DIR");
    ASSERT_NE (open.editor, nullptr);
    EXPECT_EQ (open.editor->getUiFolder(), ui);
    auto& dispatcher = open.editor->getBrowser()->getBridge().getDispatcher();

    // The page asks for the full state only once its own status call to the plug-in answered.
    for (const auto until = juce::Time::getMillisecondCounter() + (juce::uint32) deze::test::pageOpenWait().count();
         dispatcher.getDeliveredEventCount ("requestHostState") == 0 && juce::Time::getMillisecondCounter() < until;)
        pump (50);
    EXPECT_GE (dispatcher.getDeliveredEventCount ("requestHostState"), 1) << "the page did not reach the plug-in";

    // A picture of the window for the test artifacts.
    pump (500);
    const auto artifacts = juce::File (juce::String (DEZE_BINARY_DIR) + "/test-artifacts");
    artifacts.createDirectory();
    const auto shot = artifacts.getChildFile ("loops-editor.png");
    shot.deleteFile();
    juce::ChildProcess import;
    ASSERT_TRUE (import.start (juce::StringArray{"import", "-display", deze::test::XvfbDisplay::get().displayName(),
                                                 "-window", "root", shot.getFullPathName()}));
    import.waitForProcessToFinish (30000);
    EXPECT_TRUE (shot.existsAsFile()) << "import (imagemagick) wrote no screenshot";
}

// 100,000 "[" in a page call: as the call's own argument list the bridge refuses it before
// any parser recurses; as a text argument every native of the registry gets it, and the
// two that parse their text answer with an error instead of taking the process down.
TEST (LoopsEditorOnXvfb, DeepNestingReachesNoParserThroughAnyNative)
{
    DazoVozovaAudioProcessor processor;
    OpenEditor open (processor);
    ASSERT_NE (open.editor, nullptr);
    auto& editor = *open.editor;
    const juce::String deep = juce::String::repeatedString ("[", 100000);

    EXPECT_EQ (callNative (editor, "savePluginInstanceState", {"{\"kept\": 1}"}), juce::var (true));
    const auto names = editor.getBrowser()->getBridge().getDispatcher().getFunctionNames();
    ASSERT_EQ (names.size(), 72);
    for (const auto& name : names)
    {
        // These wait for a person (a folder chooser) or would open the desktop's file manager.
        if (name == "selectSamplesDirectory" || name == "openFolderInOs" || name == "revealSoundInExplorer")
            continue;
        callNative (editor, name, {deep}, 20000);
        callNative (editor, name, {deep, deep}, 20000);
    }

    for (const auto* name : {"savePluginInstanceState", "clearNativeTrackSound"})
    {
        const auto reply = callNative (editor, name, {deep});
        EXPECT_FALSE ((bool) reply["ok"]) << name;
        EXPECT_TRUE (reply["error"].toString().contains ("nested more than 64 levels")) << name;
    }
    // The refused state did not replace the page's last good one.
    EXPECT_EQ (callNative (editor, "loadPluginInstanceState", {}).toString(), "{\"kept\": 1}");

    // Over HTTP, as the page sends it: the nesting as the argument list itself.
    const auto root = juce::URL (editor.getBrowser()->getResourceProviderRoot());
    const auto path = "/" + root.getSubPath().toStdString() + "__bridge__/call/savePluginInstanceState";
    const int port = root.toString (false).fromLastOccurrenceOf (":", false, false).getIntValue();
    ASSERT_GT (port, 0);
    auto response = deze::test::runWhilePumping (
        [port, path, body = deep.toStdString()]
        {
            httplib::Client client ("127.0.0.1", port);
            return client.Post (path.c_str(), body, "application/json");
        });
    ASSERT_TRUE (response);
    EXPECT_EQ (response->status, 400);
    EXPECT_NE (response->body.find ("must be a JSON array"), std::string::npos) << response->body;
    EXPECT_EQ (callNative (editor, "loadPluginInstanceState", {}).toString(), "{\"kept\": 1}");
}

// The share of light pixels (luminance above one half) in a rectangle of the screen.
double lightShare (Display* display, juce::Rectangle<int> area)
{
    // Only what lies on the screen can be read back.
    area = area.getIntersection (
        {0, 0, DisplayWidth (display, DefaultScreen (display)), DisplayHeight (display, DefaultScreen (display))});
    if (area.isEmpty())
        return -1.0;
    auto* image = XGetImage (display, DefaultRootWindow (display), area.getX(), area.getY(),
                             (unsigned int) area.getWidth(), (unsigned int) area.getHeight(), AllPlanes, ZPixmap);
    if (image == nullptr)
        return -1.0;
    long light = 0, total = 0;
    for (int y = 0; y < area.getHeight(); y += 4)
        for (int x = 0; x < area.getWidth(); x += 4, ++total)
        {
            const auto pixel = XGetPixel (image, x, y);
            const double luminance = (0.2126 * (double) ((pixel >> 16) & 0xff) +
                                      0.7152 * (double) ((pixel >> 8) & 0xff) + 0.0722 * (double) (pixel & 0xff)) /
                                     255.0;
            light += luminance > 0.5 ? 1 : 0;
        }
    XDestroyImage (image);
    return total > 0 ? (double) light / (double) total : -1.0;
}

// From the moment the window shows until its page has painted, no frame of it is light: the
// editor, JUCE's web view and the browser's own window are all the page's dark colour.
TEST (LoopsEditorOnXvfb, TheWindowIsDarkFromItsFirstFrame)
{
    const juce::File ui (juce::String (DEZE_SOURCE_DIR) + "/loops/ui");
    ::setenv ("DAZO_VOZOVA_UI_DIR", ui.getFullPathName().toRawUTF8(), 1);
    Display* display = XOpenDisplay (deze::test::XvfbDisplay::get().displayName().c_str());
    ASSERT_NE (display, nullptr);

    DazoVozovaAudioProcessor processor;
    OpenEditor open (processor);
    ::unsetenv ("DAZO_VOZOVA_UI_DIR");
    ASSERT_NE (open.editor, nullptr);
    auto& dispatcher = open.editor->getBrowser()->getBridge().getDispatcher();

    // Frames are grabbed from the first one that shows the window until the page has
    // reached the plug-in and ten more have been seen after that, however few a busy
    // machine lets through; the deadline only ends a run that would otherwise hang (a loaded
    // machine can take minutes to start the web view's processes).
    int framesBefore = 0, framesAfter = 0;
    double worst = 0.0;
    const auto until = juce::Time::getMillisecondCounter() + (juce::uint32) deze::test::pageOpenWait().count();
    while (framesAfter < 10 && juce::Time::getMillisecondCounter() < until)
    {
        pump (15);
        if (!open.editor->isShowing())
            continue;
        const bool reached = dispatcher.getDeliveredEventCount ("requestHostState") > 0;
        const auto share = lightShare (display, open.editor->getScreenBounds());
        ASSERT_GE (share, 0.0);
        worst = std::max (worst, share);
        ++(reached ? framesAfter : framesBefore);
    }
    XCloseDisplay (display);
    EXPECT_GT (dispatcher.getDeliveredEventCount ("requestHostState"), 0) << "the page did not reach the plug-in";
    EXPECT_GE (framesBefore, 1) << "no frame was seen before the page reached the plug-in";
    EXPECT_EQ (framesAfter, 10);
    EXPECT_LT (worst, 0.05) << "a frame of the window was " << worst * 100.0 << " % light";
}
