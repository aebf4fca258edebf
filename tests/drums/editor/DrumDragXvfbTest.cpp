// The drum page's drags with the real mouse and the real X11 drag on a private Xvfb: the
// loop's WAV reaches the test's own drop target (another application), and a browser sound
// released back over the editor is cancelled with the release point inside the window.

#include "drums/editor/DrumDragNatives.h"
#include "drums/plugin/DezeKitsAudioProcessor.h"
#include "platform/drag/FileDragData.h"
#include "tests/common/NativeTestSupport.h"
#include "tests/drums/plugin/DrumScenes.h"
#include "tests/suite/state/SuiteStateTestUtil.h"

#include <gtest/gtest.h>

#include "tests/common/XvfbDisplay.h"
#include "tests/platform/drag/XdndDropTarget.h"
#include "tests/platform/drag/XvfbHand.h"

#include <chrono>
#include <thread>

using namespace deze;

namespace
{
using test::DragHand;
using test::ignoreXErrors;
using test::pointerLine;
} // namespace

// Drives two drags from the native call through the real X11 backend to a drop target window. A
// scripted hand moves the pointer while the call waits for its reply, so the window, the target
// and the hand must all exist before the call is made. The first drag ends on the target, which
// must receive the loop's file address. The second passes over the target and comes back, which
// must count as a release inside the editor and not as a drop.
TEST (DrumDragOnXvfb, TheLoopReachesARealDropTargetAndAReleaseOverTheEditorIsInside)
{
    auto& x = test::XvfbDisplay::get();
    ASSERT_TRUE (x.started()) << x.failure;
    // Xlib's default handler ends the process on an X error, which would take the whole test run
    // with it.
    XSetErrorHandler (ignoreXErrors);

    test::SandboxedSuite suite;
    suite.reset (SuiteProfile::drums());
    suite.state->initialise();
    DezeKitsAudioProcessor processor;
    processor.prepareToPlay (48000.0, 512);
    drums::test::putClick (processor, 0, 48000.0);
    processor.lanes[0].steps[0].active = true;

    juce::Component editor;
    // The drag and the release position need a window that is really on the display, so the next
    // line stops the test without one.
    test::showEditorWindow (editor);
    ASSERT_NE (editor.getWindowHandle(), nullptr);

    drums::NativeBodies bodies;
    // Uses the real drag backend, unlike the tests with a fake mouse.
    drums::addDragNatives (
        bodies,
        {processor, editor, *suite.state, drums::makeDrumDragOutBackend(), [] (const juce::File&) { return true; },
         [&]() -> std::optional<juce::File> { return drums::privateExportFolder ({}, suite.home.cache()); }});
    auto call = [&] (const char* name, const juce::var& request)
    {
        // Captured by reference, so the reply has to arrive before this call returns; the wait
        // below is what allows for that.
        test::NativeAnswer answer;
        bodies.at (name) ({request},
                          [&] (juce::var reply)
                          {
                              EXPECT_FALSE (answer.answered) << "answered twice";
                              answer.reply = reply;
                              answer.answered = true;
                          });
        test::waitForAnswer (answer);
        EXPECT_TRUE (answer.answered) << name;
        return answer.reply;
    };

    {
        // Covers x from 600 to 900 and y from 100 to 400, so the hand's last point (750, 250) is
        // its centre.
        test::XdndDropTarget target (600, 100, 300, 300, test::XdndDropTarget::Mode::accept);
        ASSERT_TRUE (target.ok());
        DragHand hand (500, 400, pointerLine (500, 400, 750, 250));
        const auto reply = call ("startLoopWavDrag", test::pageObject ({{"kitName", "Real Kit"}}));
        const auto loop = suite.state->getSamplesDirectory().getChildFile ("Kits/Real_Kit/Real_Kit_Loop.wav");
        EXPECT_TRUE ((bool) reply["ok"]) << juce::JSON::toString (reply);
        EXPECT_TRUE ((bool) reply["dropped"]) << juce::JSON::toString (reply);
        EXPECT_EQ (reply["filePath"].toString(), loop.getFullPathName());
        // Compares what the other side received with the encoded list for this path, not merely
        // that a drop took place.
        EXPECT_EQ (target.received().uriList,
                   VerifiedExternalDrag::buildUriList (juce::StringArray (loop.getFullPathName())).toStdString());
        // A file holding only a header would fail here.
        EXPECT_GT (loop.getSize(), 500000);
    }

    {
        // The title "Real Snare" leads to this name, with the space as an underscore.
        const auto wav = suite.state->getSamplesDirectory().getChildFile ("Real_Snare.wav");
        const auto bytes = test::sineWavBytes (0.1, 48000.0, 440.0f);
        wav.replaceWithData (bytes.getData(), bytes.getSize());
        test::XdndDropTarget target (600, 100, 300, 300, test::XdndDropTarget::Mode::accept);
        ASSERT_TRUE (target.ok());
        auto path = pointerLine (500, 400, 750, 250);
        const auto back = pointerLine (750, 250, 140, 110);
        // Joined into one movement: out to the target, then back to (140, 110) over the editor
        // without letting go in between.
        path.insert (path.end(), back.begin(), back.end());
        DragHand hand (500, 400, path);
        const auto reply = call ("startBrowserSoundWavDrag", test::pageObject ({{"id", 3}, {"title", "Real Snare"}}));
        EXPECT_TRUE ((bool) reply["ok"]) << juce::JSON::toString (reply);
        EXPECT_FALSE ((bool) reply["dropped"]);
        EXPECT_TRUE ((bool) reply["releasedInside"]);
        // The tolerance of 0.01 leaves room for whole-pixel pointer positions.
        EXPECT_NEAR ((double) reply["relX"], 0.25, 0.01);
        EXPECT_NEAR ((double) reply["relY"], 0.25, 0.01);
        // Lying under the pointer's route must not be enough to receive the file.
        EXPECT_FALSE (target.received().dropped);
        EXPECT_TRUE (wav.existsAsFile());
    }
}
