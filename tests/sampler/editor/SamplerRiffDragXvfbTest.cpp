// The patch riff dragged for real: "startPatchWavDrag" with the system's drag backend on a
// private Xvfb, the mouse driven through XTest, and the drag tests' drop target standing in
// for the host. The target must be handed the riff's file.

#include "sampler/editor/SamplerDragNatives.h"
#include "tests/sampler/editor/SamplerNativesFixture.h"

// The X headers' macros come after every C++ header that could meet them.
#include "tests/common/XvfbDisplay.h"
#include "tests/platform/drag/XdndDropTarget.h"

#include <X11/extensions/XTest.h>

#include <chrono>
#include <thread>

using namespace deze::sampler;
using namespace deze::sampler::test;

namespace
{
int ignoreXErrors (Display*, XErrorEvent*)
{
    return 0;
}

struct SamplerRiffDragOnXvfb : SamplerNativesFixture
{
    void SetUp() override
    {
        auto& x = deze::test::XvfbDisplay::get();
        ASSERT_TRUE (x.started()) << x.failure;
        XSetErrorHandler (ignoreXErrors); // no window manager: JUCE's atom requests may fail
        SamplerNativesFixture::SetUp();
        options = withSamplerDragNatives (options, {processor, editor, deze::SuiteState::instance(),
                                                    deze::makeSystemDragOutBackend(), home->cache()});
    }
};

TEST_F (SamplerRiffDragOnXvfb, ARiffDraggedToATargetDeliversTheFile)
{
    deze::test::XdndDropTarget target (600, 100, 300, 300, deze::test::XdndDropTarget::Mode::accept);
    ASSERT_TRUE (target.ok());
    ASSERT_TRUE (processor.loadSoundIntoLayer (0, toneWav (220.0, 1.0), false, "", "Tone", "", "", "", "", "", "", 57));

    // The hand: pressed on the page, then moved slowly over to the target and let go there,
    // while the native renders and runs the drag on this thread.
    Display* hand = XOpenDisplay (nullptr);
    ASSERT_NE (hand, nullptr);
    XTestFakeMotionEvent (hand, -1, 100, 100, CurrentTime);
    XTestFakeButtonEvent (hand, 1, True, CurrentTime);
    XSync (hand, False);
    std::thread mover (
        [hand]
        {
            for (int i = 1; i <= 60; ++i)
            {
                std::this_thread::sleep_for (std::chrono::milliseconds (25));
                XTestFakeMotionEvent (hand, -1, 100 + 650 * i / 60, 100 + 150 * i / 60, CurrentTime);
                XSync (hand, False);
            }
            std::this_thread::sleep_for (std::chrono::milliseconds (300));
            XTestFakeButtonEvent (hand, 1, False, CurrentTime);
            XSync (hand, False);
        });

    const auto reply = call ("startPatchWavDrag", {deze::test::pageObject ({{"patchName", "Night Pad"}})});
    mover.join();
    XCloseDisplay (hand);

    const auto riff = samples.getChildFile ("Patches/Night_Pad/Night_Pad_C3_Riff.wav");
    EXPECT_TRUE ((bool) reply["ok"]);
    EXPECT_TRUE ((bool) reply["dropped"]);
    EXPECT_EQ (reply["filePath"].toString(), riff.getFullPathName());
    const auto got = target.received();
    EXPECT_TRUE (got.dropped);
    EXPECT_EQ (juce::String (got.uriList), juce::URL (riff).toString (false) + "\r\n");
    EXPECT_GT (riff.getSize(), 100000) << "the dropped file is the whole riff";
}
} // namespace
