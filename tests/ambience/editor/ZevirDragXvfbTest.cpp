// The drags of "Deze Zevir" with the real mouse and the real X11 drag against a private
// Xvfb: the test's own drop target (the other application) receives a sound's WAV and a
// rendered stem; a release over the plug-in's window cancels; a window closed during a
// drag gets no reply; the left button is read as JUCE reads it in real time.

#include "ambience/editor/ZevirDragNatives.h"
#include "platform/drag/FileDragData.h"
#include "tests/ambience/editor/ZevirEditorTestSupport.h"
#include "tests/ambience/editor/ZevirNativeCallSupport.h"
#include "tests/ambience/library/ZevirTestUtil.h"
#include "tests/common/AmbienceFixtures.h"
#include "tests/common/NativeTestSupport.h"
#include "tests/platform/drag/XdndDropTarget.h"
#include "tests/platform/drag/XvfbHand.h"

#include <functional>
#include <vector>

using namespace deze;
using namespace deze::test;

namespace
{
struct RealDrag
{
    ZevirSuite suite;
    DezeZevirAudioProcessor processor;
    std::unique_ptr<juce::Component> editor = std::make_unique<juce::Component>();
    std::unique_ptr<platform::NativeDispatcher> dispatcher;

    RealDrag()
    {
        suite.state->initialise();
        showEditorWindow (*editor);
        dispatcher = std::make_unique<platform::NativeDispatcher> (
            ambience::withZevirDragNatives ({}, {processor, *editor, *suite.state, ambience::makeZevirDragBackend()}));
    }

    // The call's reply, once it has come (the drag pumps the message loop while it runs; a
    // stem's drag starts once its worker has rendered the file, the hand holding the button
    // until then: the bound only ends a test whose reply never comes).
    // `over` (optional) ends the wait early, for a call that is not to be answered.
    std::shared_ptr<PageCall> drag (const juce::String& name, const juce::var& request, const PointerPath& path,
                                    const std::function<bool()>& over = {})
    {
        DragHand hand (100, 100, path);
        const auto call = startPageCall (*dispatcher, name, {request});
        for (int waited = 0; waited < 300000 && !call->answered && !(over && over()); waited += 5)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
        return call;
    }
};

// Closes the window as soon as a drag owns the X selection (looked at every 10 ms).
class CloseWhenDragging : private juce::Timer
{
public:
    explicit CloseWhenDragging (std::unique_ptr<juce::Component>& windowToClose)
        : window (windowToClose)
        , display (XOpenDisplay (nullptr))
    {
        startTimer (10);
    }
    ~CloseWhenDragging() override
    {
        stopTimer();
        if (display != nullptr)
            XCloseDisplay (display);
    }

private:
    void timerCallback() override
    {
        if (display == nullptr || XGetSelectionOwner (display, XInternAtom (display, "XdndSelection", False)) == 0)
            return;
        stopTimer();
        window.reset();
    }
    std::unique_ptr<juce::Component>& window;
    Display* display;
};

juce::String uriListOf (const juce::String& path)
{
    return VerifiedExternalDrag::buildUriList (juce::StringArray (path));
}
} // namespace

TEST (ZevirDragOnXvfb, ASoundsWavAndAStemReachARealDropTarget)
{
    ASSERT_TRUE (XvfbDisplay::get().started()) << XvfbDisplay::get().failure;
    RealDrag f;
    const auto wav = f.suite.state->getSamplesDirectory().getChildFile ("Rain_Loop_01.wav");
    const auto bytes = ambience::fixtures::sineWav (0.5, 48000.0);
    ASSERT_TRUE (wav.replaceWithData (bytes.getData(), bytes.getSize()));
    ambience::fixtures::placeSound (f.processor, 0, ambience::fixtures::noiseBuffer (1.0, 44100.0), 44100.0);
    const auto toTarget = pointerLine (100, 100, 750, 250);

    {
        XdndDropTarget target (600, 100, 300, 300, XdndDropTarget::Mode::accept);
        ASSERT_TRUE (target.ok());
        const auto call =
            f.drag ("startSingleSoundWavDrag",
                    pageObject ({{"id", "7"}, {"title", "Rain Loop 01"}, {"requireMouseDown", true}}), toTarget);
        ASSERT_TRUE (call->answered);
        EXPECT_EQ (juce::JSON::toString (call->reply, true),
                   juce::JSON::toString (pageObject ({{"ok", true},
                                                      {"dropped", true},
                                                      {"createdTempStaging", false},
                                                      {"filePath", wav.getFullPathName()}}),
                                         true));
        EXPECT_EQ (target.received().offeredTypes, (std::vector<std::string>{"text/uri-list"}));
        EXPECT_EQ (target.received().uriList, uriListOf (wav.getFullPathName()).toStdString());
        EXPECT_TRUE (f.suite.state->isLocalWavIndexed ("rain_loop_01.wav"));
    }
    {
        XdndDropTarget target (600, 100, 300, 300, XdndDropTarget::Mode::accept);
        ASSERT_TRUE (target.ok());
        const auto call = f.drag ("startAmbienceStemWavDrag",
                                  pageObject ({{"sceneName", "Night Rain"}, {"durationSec", 8}}), toTarget);
        ASSERT_TRUE (call->answered);
        const auto stem =
            f.suite.state->getSamplesDirectory().getChildFile ("Zevir/Night_Rain/Night_Rain_8s_Seamless.wav");
        EXPECT_EQ (call->reply["ok"], juce::var (true));
        EXPECT_EQ (call->reply["dropped"], juce::var (true));
        EXPECT_EQ (call->reply["filePath"].toString(), stem.getFullPathName());
        EXPECT_EQ (target.received().uriList, uriListOf (stem.getFullPathName()).toStdString());
        EXPECT_GT (stem.getSize(), 384000 * 6); // 8 s of 24-bit stereo
    }
}

TEST (ZevirDragOnXvfb, ReleaseOverThePluginWindowCancelsAndAnUpButtonStartsNoDrag)
{
    ASSERT_TRUE (XvfbDisplay::get().started()) << XvfbDisplay::get().failure;
    RealDrag f;
    const auto wav = f.suite.state->getSamplesDirectory().getChildFile ("Wind.wav");
    const auto bytes = ambience::fixtures::sineWav (0.5, 48000.0);
    ASSERT_TRUE (wav.replaceWithData (bytes.getData(), bytes.getSize()));

    // Out over the accepting target and back into the window, released there.
    XdndDropTarget target (600, 100, 300, 300, XdndDropTarget::Mode::accept);
    ASSERT_TRUE (target.ok());
    auto path = pointerLine (100, 100, 750, 250);
    const auto back = pointerLine (750, 250, 240, 160);
    path.insert (path.end(), back.begin(), back.end());
    const auto call = f.drag ("startSingleSoundWavDrag", pageObject ({{"title", "Wind"}}), path);
    ASSERT_TRUE (call->answered);
    EXPECT_EQ (call->reply["dropped"], juce::var (false));
    EXPECT_EQ (call->reply["ok"], juce::var (true));
    EXPECT_GT (target.received().positions, 0);
    EXPECT_TRUE (target.received().left);
    EXPECT_FALSE (target.received().dropped);
    // No position is kept.
    EXPECT_EQ (VerifiedExternalDrag::lastDrop().dropRelX, 0.0);
    EXPECT_EQ (VerifiedExternalDrag::lastDrop().dropRelY, 0.0);

    // No button down: the button state is read in real time and no drag starts.
    const auto up = startPageCall (*f.dispatcher, "startSingleSoundWavDrag",
                                   {pageObject ({{"title", "Wind"}, {"requireMouseDown", true}})});
    ASSERT_TRUE (up->answered);
    EXPECT_EQ (up->reply["mouseReleased"], juce::var (true));
    EXPECT_EQ (up->reply["filePath"].toString(), wav.getFullPathName());
}

TEST (ZevirDragOnXvfb, WindowClosedDuringADragGetsNoReplyAndNothingBreaks)
{
    ASSERT_TRUE (XvfbDisplay::get().started()) << XvfbDisplay::get().failure;
    RealDrag f;
    const auto wav = f.suite.state->getSamplesDirectory().getChildFile ("Gone.wav");
    const auto bytes = ambience::fixtures::sineWav (0.5, 48000.0);
    ASSERT_TRUE (wav.replaceWithData (bytes.getData(), bytes.getSize()));
    ambience::fixtures::placeSound (f.processor, 0, ambience::fixtures::noiseBuffer (1.0, 44100.0), 44100.0);
    // Each closed window's dispatcher stays open until the end: closing one answers what waits.
    std::vector<std::unique_ptr<platform::NativeDispatcher>> kept;

    for (const auto* name : {"startSingleSoundWavDrag", "startAmbienceStemWavDrag"})
    {
        XdndDropTarget target (600, 100, 300, 300, XdndDropTarget::Mode::accept);
        ASSERT_TRUE (target.ok());
        // The host closes the window while the drag is held (the drag's loop runs messages): once
        // the drag owns the X selection, which a stem's drag does after its render.
        CloseWhenDragging closer (f.editor);
        const auto call = f.drag (name, pageObject ({{"title", "Gone"}, {"durationSec", 8}}),
                                  pointerLine (100, 100, 750, 250), [&target] { return target.received().dropped; });
        EXPECT_FALSE (call->answered) << name;
        EXPECT_TRUE (target.received().dropped) << name << ": the drop itself still lands";

        f.editor = std::make_unique<juce::Component>();
        f.editor->setBounds (40, 60, 400, 200);
        f.editor->addToDesktop (0);
        f.editor->setVisible (true);
        pump (200);
        kept.push_back (std::move (f.dispatcher));
        f.dispatcher = std::make_unique<platform::NativeDispatcher> (ambience::withZevirDragNatives (
            {}, {f.processor, *f.editor, *f.suite.state, ambience::makeZevirDragBackend()}));
        EXPECT_FALSE (call->answered) << name;
    }
}
