// The patch riff dragged for real: "startPatchWavDrag" with the system's drag backend on a
// private Xvfb, the mouse driven through XTest, and the drag tests' drop target standing in
// for the host. The target must be handed the riff's file.

#include "sampler/editor/SamplerDragNatives.h"
#include "tests/sampler/editor/SamplerNativesFixture.h"

// The X headers' macros come after every C++ header that could meet them.
#include "tests/common/XvfbDisplay.h"
#include "tests/platform/drag/XdndDropTarget.h"
#include "tests/platform/drag/XvfbHand.h"

using namespace deze::sampler;
using namespace deze::sampler::test;

namespace
{
struct SamplerRiffDragOnXvfb : SamplerNativesFixture
{
    void SetUp() override
    {
        auto& x = deze::test::XvfbDisplay::get();
        ASSERT_TRUE (x.started()) << x.failure;
        XSetErrorHandler (deze::test::ignoreXErrors); // no window manager: JUCE's atom requests may fail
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

    // The hand: pressed on the page, held until the native's drag has begun (the riff is
    // rendered first, which takes long on a busy machine), then moved slowly over to the
    // target and let go there, while the native renders and runs the drag on this thread.
    juce::var reply;
    {
        deze::test::DragHand hand (100, 100, deze::test::pointerLine (100, 100, 750, 250, 60));
        reply = call ("startPatchWavDrag", {deze::test::pageObject ({{"patchName", "Night Pad"}})});
    }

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
