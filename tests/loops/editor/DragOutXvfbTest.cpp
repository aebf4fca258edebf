// The lane drag with the real mouse and the real X11 drag against a private Xvfb: the test's
// own drop target (the other application) receives the lane's WAV and then its render.

#include "loops/editor/DragOutNatives.h"
#include "loops/plugin/DazoVozovaAudioProcessor.h"
#include "platform/drag/FileDragData.h"
#include "suite/state/SuiteState.h"
#include "tests/common/NativeTestSupport.h"
#include "tests/common/TempHome.h"
#include "tests/loops/plugin/RenderTestSupport.h"

#include <gtest/gtest.h>

#include "tests/common/XvfbDisplay.h"
#include "tests/platform/drag/XdndDropTarget.h"
#include "tests/platform/drag/XvfbHand.h"

#include <atomic>
#include <chrono>
#include <thread>

using namespace deze;
using namespace deze::loops;

namespace
{
using test::DragHand;
using test::ignoreXErrors;
using test::pointerLine;
} // namespace

// Two drags run through one context and one helper, and between them only the host tempo changes.
// At 120 BPM it equals the lane's own tempo and the lane's file is dragged as it is; at 100 BPM
// the lane has to be rendered first.
TEST (DragOutOnXvfb, ALanesWavAndItsRenderReachARealDropTarget)
{
    auto& x = test::XvfbDisplay::get();
    ASSERT_TRUE (x.started()) << x.failure;
    // Xlib's default handler ends the process on a protocol error, which would take the whole test
    // run down with it.
    XSetErrorHandler (ignoreXErrors);

    test::TempHome home;
    SuiteState state (SuiteProfile::loops(), SuiteFolders{home.config(), home.documents(), home.cache()});
    DazoVozovaAudioProcessor processor;
    processor.prepareToPlay (48000.0, 512);
    juce::Component editor;
    std::vector<juce::var> events;
    // The event callback captures the vector above by reference, so the vector must outlive every
    // drag made with this context.
    const DragOutNativeContext context{processor, editor, state,
                                       [&] (const juce::Identifier&, const juce::var& payload)
                                       { events.push_back (payload); },
                                       makeSystemDragOutBackend()};

    const auto wav = state.getSamplesDirectory().getChildFile ("Real_Drag.wav");
    const auto bytes = test::wavBytes (test::makeTone (0.5, 48000.0), 48000.0);
    wav.replaceWithData (bytes.getData(), bytes.getSize());
    test::placeSoundingLoop (processor.lanes[0], 48000.0, 120.0, 4.0, 0.3f, 220.0);
    {
        // The title corresponds to Real_Drag.wav written above, and the render's expected name
        // further down starts from it too. The lane metadata is written under its mutex.
        const std::lock_guard<std::mutex> lock (processor.metadataMutex);
        processor.lanes[0].soundId = "7";
        processor.lanes[0].title = "Real Drag";
        processor.lanes[0].bpm = 120.0;
    }

    // Each call builds a new target and a new hand and empties the events, so the second drag
    // cannot pass on what the first one left behind.
    auto drag = [&]
    {
        test::NativeAnswer answer;
        events.clear();
        test::XdndDropTarget target (600, 100, 300, 300, test::XdndDropTarget::Mode::accept);
        EXPECT_TRUE (target.ok());
        // The path ends at 750, 250, the middle of the 300 by 300 target placed at 600, 100, so
        // the release falls well inside it.
        DragHand hand (100, 100, pointerLine (100, 100, 750, 250));
        startNativeProcessedLaneDrag (context, {test::pageObject ({{"trackIndex", 0}})},
                                      [&] (juce::var reply)
                                      {
                                          EXPECT_FALSE (answer.answered) << "answered twice";
                                          answer.reply = reply;
                                          answer.answered = true;
                                      });
        // The reply callback writes into a local by reference, so the answer has to be in before
        // this lambda returns.
        test::waitForAnswer (answer);
        EXPECT_TRUE (answer.answered);
        return std::make_pair (answer.reply, target.received().uriList);
    };

    // The plain lane: its own WAV.
    processor.hostBpm = 120.0;
    auto result = drag();
    // These names are references into result, so assigning to result for the second drag also
    // renews reply and uris.
    auto& [reply, uris] = result;
    EXPECT_TRUE ((bool) reply["dropped"]) << juce::JSON::toString (reply);
    EXPECT_EQ (reply["filePath"].toString(), wav.getFullPathName());
    EXPECT_EQ (uris, VerifiedExternalDrag::buildUriList (juce::StringArray (wav.getFullPathName())).toStdString());
    EXPECT_EQ (events.size(), 1u);

    // Stretched to the host's tempo: rendered on a worker while the button stays down, then
    // dragged; the dropped file stays.
    processor.hostBpm = 100.0;
    result = drag();
    const auto rendered = state.getSamplesDirectory().getChildFile ("Loops/Real_Drag_100bpm_edit.wav");
    EXPECT_TRUE ((bool) reply["dropped"]) << juce::JSON::toString (reply);
    EXPECT_TRUE ((bool) reply["processed"]);
    EXPECT_EQ (reply["filePath"].toString(), rendered.getFullPathName());
    EXPECT_EQ (uris, VerifiedExternalDrag::buildUriList (juce::StringArray (rendered.getFullPathName())).toStdString());
    // A WAV holding little more than its header would be far smaller, so this shows that audio was
    // written.
    EXPECT_GT (rendered.getSize(), 10000);
    EXPECT_EQ (events.size(), 1u);
    processor.releaseResources();
}
