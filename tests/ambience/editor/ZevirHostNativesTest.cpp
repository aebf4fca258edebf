// The natives of the "Deze Zevir" page that touch the host: knob gestures and values as a
// parameter listener on the real processor sees them, the page's saved text through the
// built bundle's state, and the Space key handed to the host window.

#include "tests/ambience/editor/ZevirEditorTestSupport.h"

#include "ambience/editor/ZevirHostNatives.h"
#include "tools/testhost/PluginHost.h"

using namespace deze::test;

namespace
{
struct GestureWatcher : juce::AudioProcessorParameter::Listener
{
    void parameterValueChanged (int, float) override { ++changes; }
    void parameterGestureChanged (int, bool starting) override { (starting ? begun : ended)++; }
    int begun = 0, ended = 0, changes = 0;
};
} // namespace

TEST (ZevirHostNatives, GesturesReachTheHostOncePerKnobDrag)
{
    DezeZevirAudioProcessor processor;
    OpenZevirEditor open (processor);
    ASSERT_NE (open.editor, nullptr);
    auto& editor = *open.editor;
    auto* morph = processor.parameterTree.getParameter ("morphX");
    ASSERT_NE (morph, nullptr);
    GestureWatcher watcher;
    morph->addListener (&watcher);

    // An end without a begin, and ids the bridge does not hold, reach nothing.
    EXPECT_EQ (callNative (editor, "endParamGesture", {"morphX"}), juce::var (true));
    EXPECT_EQ (callNative (editor, "beginParamGesture", {"noSuchParam"}), juce::var (true));
    EXPECT_EQ (callNative (editor, "endParamGesture", {"noSuchParam"}), juce::var (true));
    EXPECT_EQ (callNative (editor, "beginParamGesture", {}), juce::var (true));
    EXPECT_EQ (watcher.begun + watcher.ended, 0);

    // Begun twice, ended once: one begin, one end, the values in between.
    EXPECT_EQ (callNative (editor, "beginParamGesture", {"morphX"}), juce::var (true));
    EXPECT_EQ (callNative (editor, "beginParamGesture", {"morphX"}), juce::var (true));
    EXPECT_EQ (callNative (editor, "setParamValue", {juce::var ("morphX"), juce::var (0.3)}), juce::var (true));

    // While the page holds the knob, a host move of it stays out of "hostParams".
    processor.parameterBridge.collectChangedValues();
    morph->setValueNotifyingHost (0.8f);
    const auto moved = processor.parameterBridge.collectChangedValues();
    EXPECT_FALSE (moved.hasProperty ("morphX"));

    EXPECT_EQ (callNative (editor, "endParamGesture", {"morphX"}), juce::var (true));
    EXPECT_EQ (watcher.begun, 1);
    EXPECT_EQ (watcher.ended, 1);
    morph->removeListener (&watcher);
}

TEST (ZevirHostNatives, SetParamValueRefusesUnknownIdsAndSendsTheRangesEnd)
{
    DezeZevirAudioProcessor processor;
    OpenZevirEditor open (processor);
    ASSERT_NE (open.editor, nullptr);
    auto& editor = *open.editor;
    auto* volume = processor.parameterTree.getParameter ("masterVolume");
    ASSERT_NE (volume, nullptr);
    const auto before = volume->getValue();

    EXPECT_EQ (callNative (editor, "setParamValue", {juce::var ("noSuchParam"), juce::var (0.5)}), juce::var (false));
    EXPECT_EQ (callNative (editor, "setParamValue", {"masterVolume"}), juce::var (false));
    EXPECT_EQ (volume->getValue(), before);

    GestureWatcher watcher;
    volume->addListener (&watcher);
    EXPECT_EQ (callNative (editor, "setParamValue", {juce::var ("masterVolume"), juce::var (1.0e6)}), juce::var (true));
    EXPECT_EQ (volume->getValue(), 1.0f);
    EXPECT_EQ (callNative (editor, "setParamValue", {juce::var ("masterVolume"), juce::var (-1.0e6)}),
               juce::var (true));
    EXPECT_EQ (volume->getValue(), 0.0f);
    // Without a page gesture each value is framed by its own begin and end.
    EXPECT_EQ (watcher.begun, 2);
    EXPECT_EQ (watcher.ended, 2);
    volume->removeListener (&watcher);
}

TEST (ZevirHostNatives, ClosingTheEditorEndsTheGestureThePageHolds)
{
    DezeZevirAudioProcessor processor;
    auto* tilt = processor.parameterTree.getParameter ("masterFilterTilt");
    ASSERT_NE (tilt, nullptr);
    GestureWatcher watcher;
    tilt->addListener (&watcher);
    {
        OpenZevirEditor open (processor);
        ASSERT_NE (open.editor, nullptr);
        callNative (*open.editor, "beginParamGesture", {"masterFilterTilt"});
        EXPECT_EQ (watcher.begun, 1);
        EXPECT_EQ (watcher.ended, 0);
    }
    EXPECT_EQ (watcher.ended, 1);
    EXPECT_FALSE (processor.parameterBridge.isGestureOpen ("masterFilterTilt"));
    tilt->removeListener (&watcher);
}

TEST (ZevirHostNatives, ThePagesTextComesBackThroughTheBundlesStateIntoAFreshInstance)
{
    const juce::String text =
        "{\"layers\":[\"A\",\"B\"],\"view\":{\"tab\":\"scene\"},\"note\":\"\\u00e9t\\u00e9 \\\"quoted\\\"\"}";
    juce::MemoryBlock saved;
    {
        DezeZevirAudioProcessor processor;
        OpenZevirEditor open (processor);
        ASSERT_NE (open.editor, nullptr);
        EXPECT_EQ (callNative (*open.editor, "loadPluginInstanceState", {}), juce::var (juce::String()));
        EXPECT_EQ (callNative (*open.editor, "savePluginInstanceState", {""}), juce::var (true));
        EXPECT_EQ (callNative (*open.editor, "loadPluginInstanceState", {}), juce::var (juce::String()));
        EXPECT_EQ (callNative (*open.editor, "savePluginInstanceState", {text}), juce::var (true));
        EXPECT_EQ (callNative (*open.editor, "savePluginInstanceState", {}), juce::var (true)) << "no argument";
        // Anything but text is refused (an object's text form would be a heap address).
        for (const auto& value : {juce::var (new juce::DynamicObject()), juce::var (7)})
            EXPECT_EQ (callNative (*open.editor, "savePluginInstanceState", {value})["ok"], juce::var (false));
        EXPECT_EQ (callNative (*open.editor, "loadPluginInstanceState", {}).toString(), text);

        // A window that saves the view it read earlier is refused once another saved since.
        juce::DynamicObject::Ptr condition = new juce::DynamicObject();
        condition->setProperty ("ifStoredIs", "{\"older\":1}");
        const auto stale = callNative (*open.editor, "savePluginInstanceState",
                                       {juce::var ("{\"older\":2}"), juce::var (condition.get())});
        EXPECT_EQ (stale["ok"], juce::var (false));
        EXPECT_EQ (stale["stale"], juce::var (true));
        EXPECT_EQ (callNative (*open.editor, "loadPluginInstanceState", {}).toString(), text);
        condition->setProperty ("ifStoredIs", text);
        EXPECT_EQ (
            callNative (*open.editor, "savePluginInstanceState", {juce::var (text), juce::var (condition.get())}),
            juce::var (true));
        processor.getStateInformation (saved);
    }

    // The host keeps the state with its project: the built bundle restores it and saves it
    // again, and a fresh instance opened from that hands the page its text.
    const juce::File module (DEZE_ZEVIR_VST3_MODULE);
    juce::String error;
    auto hosted = deze::host::loadPlugin (module.getParentDirectory().getParentDirectory().getParentDirectory(),
                                          48000.0, 512, error);
    ASSERT_NE (hosted, nullptr) << error;
    deze::host::setComponentState (*hosted, saved);
    const auto project = deze::host::getComponentState (*hosted);
    hosted.reset();

    DezeZevirAudioProcessor fresh;
    fresh.setStateInformation (project.getData(), (int) project.getSize());
    OpenZevirEditor open (fresh);
    ASSERT_NE (open.editor, nullptr);
    EXPECT_EQ (callNative (*open.editor, "loadPluginInstanceState", {}).toString(), text);
}

TEST (ZevirHostNatives, SpaceGoesToTheHostOnlyFromAnEditorOnScreen)
{
    DezeZevirAudioProcessor processor;
    juce::Component window;
    window.setSize (200, 100);
    int sent = 0;
    const auto options = deze::ambience::withZevirHostNatives ({}, {processor, window,
                                                                    [&] (void* handle)
                                                                    {
                                                                        sent += handle != nullptr ? 1 : 0;
                                                                        return true;
                                                                    }});
    deze::platform::NativeFunction forward;
    for (const auto& f : options.getNativeFunctions())
        if (f.name == "forwardSpaceToHost")
            forward = f.function;
    ASSERT_TRUE (forward);
    auto callForward = [&]
    {
        juce::var reply;
        forward ({}, [&] (juce::var r) { reply = r; });
        pump (50);
        return reply;
    };

    EXPECT_EQ (callForward(), juce::var (true));
    EXPECT_EQ (sent, 0) << "no window on screen";

    window.addToDesktop (juce::ComponentPeer::windowHasTitleBar);
    window.setVisible (true);
    for (int waited = 0; waited < 5000 && !window.isShowing(); waited += 10)
        pump (10);
    EXPECT_EQ (callForward(), juce::var (true));
    EXPECT_EQ (sent, 1);

    window.setVisible (false);
    EXPECT_EQ (callForward(), juce::var (true));
    EXPECT_EQ (sent, 1) << "hidden";
}
