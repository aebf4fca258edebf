#include "suite/editor/EditorSizing.h"
#include "tests/common/SilentTestProcessor.h"

#include <gtest/gtest.h>

#include <cmath>

using deze::LiveResizeGuard;
using Rect = LiveResizeGuard::Rect;

namespace
{
using NoAudioProcessor = deze::test::SilentTestProcessor;

struct PlainEditor : juce::AudioProcessorEditor
{
    explicit PlainEditor (juce::AudioProcessor& p)
        : juce::AudioProcessorEditor (p)
    {
    }
};

// A host window driven by the test: the clock, the window rectangle and the left button.
struct FakeHost
{
    uint32_t now = 1000;
    Rect rect{100, 100, 1280, 900};
    bool button = false;

    LiveResizeGuard guard()
    {
        LiveResizeGuard::Probes p;
        p.nowMs = [this] { return now; };
        p.hostWindowRect = [this] (juce::Component&) { return rect; };
        p.leftButtonDown = [this] { return button; };
        return LiveResizeGuard (p);
    }
};

const juce::Rectangle<int> screen (0, 0, 4000, 3000);
} // namespace

TEST (SmoothAspectConstrainer, PureMovesPassUnchangedResizesAreConstrained)
{
    SuiteSmooth::SmoothAspectConstrainer c;
    c.setSizeLimits (885, 600, 1770, 1200);
    c.setFixedAspectRatio (1.475);

    // Moves of a window whose size breaks every rule, even off screen, come back as proposed.
    for (auto proposed : {juce::Rectangle<int> (-500, -400, 300, 900), juce::Rectangle<int> (9000, 20, 1180, 800)})
    {
        auto bounds = proposed;
        c.checkBounds (bounds, proposed.withPosition (10, 10), screen, false, false, false, false);
        EXPECT_EQ (bounds, proposed);
    }

    struct Case
    {
        juce::Rectangle<int> proposed;
        bool bottom, right;
        int width, height;
    };
    const Case cases[] = {
        {{10, 10, 1300, 800}, false, true, 1300, 881},  // wider: height follows
        {{10, 10, 400, 300}, true, true, 885, 600},     // below the minimum
        {{10, 10, 3000, 2000}, true, true, 1770, 1200}, // above the maximum
    };
    for (const auto& k : cases)
    {
        auto bounds = k.proposed;
        c.checkBounds (bounds, {10, 10, 1180, 800}, screen, false, false, k.bottom, k.right);
        EXPECT_EQ (bounds.getWidth(), k.width) << k.proposed.toString();
        EXPECT_EQ (bounds.getHeight(), k.height) << k.proposed.toString();
        EXPECT_EQ (bounds.getX(), 10) << k.proposed.toString(); // the left edge stays put
    }

    // A size change without a dragged edge (a host's setSize) is constrained too.
    juce::Rectangle<int> bounds (10, 10, 2000, 800);
    c.checkBounds (bounds, {10, 10, 1180, 800}, screen, false, false, false, false);
    EXPECT_NEAR (bounds.getWidth() / (double) bounds.getHeight(), 1.475, 0.003);
    EXPECT_LE (bounds.getWidth(), 1770);
}

TEST (SmoothAspectConstrainer, ApplyEditorSizeLimitsInstallsRulesAndStartingSize)
{
    NoAudioProcessor processor;
    PlainEditor editor (processor);
    SuiteSmooth::SmoothAspectConstrainer constrainer;
    deze::applyEditorSizeLimits (editor, constrainer, 1180, 800);

    EXPECT_EQ (editor.getWidth(), 1180);
    EXPECT_EQ (editor.getHeight(), 800);
    EXPECT_EQ (editor.getConstrainer(), &constrainer);
    EXPECT_TRUE (editor.isResizable());
    EXPECT_FALSE (editor.resizableCorner != nullptr);
    EXPECT_EQ (constrainer.getMinimumWidth(), 885);
    EXPECT_EQ (constrainer.getMinimumHeight(), 600);
    EXPECT_EQ (constrainer.getMaximumWidth(), 1770);
    EXPECT_EQ (constrainer.getMaximumHeight(), 1200);
    EXPECT_DOUBLE_EQ (constrainer.getFixedAspectRatio(), 1.475);

    // The host asks for a size: the editor keeps the ratio within the limits.
    editor.setBoundsConstrained ({0, 0, 3000, 1000});
    EXPECT_LE (editor.getWidth(), 1770);
    EXPECT_NEAR (editor.getWidth() / (double) editor.getHeight(), 1.475, 0.003);
}

TEST (LiveResizeGuard, HoldsWhileTheWindowMovesAndReleasesOnTime)
{
    FakeHost host;
    auto guard = host.guard();
    juce::Component editor;

    EXPECT_FALSE (guard.isResizing (&editor)); // the first rectangle is no change
    host.now += 41;
    EXPECT_FALSE (guard.isResizing (&editor)); // nothing moved

    // The window moves on every 41 ms tick: held throughout.
    for (int i = 0; i < 20; ++i)
    {
        host.now += 41;
        host.rect.left += 5;
        host.rect.right += 5;
        EXPECT_TRUE (guard.isResizing (&editor)) << i;
    }
    const uint32_t stop = host.now;

    struct Step
    {
        uint32_t afterMs;
        bool button, expected;
    };
    // Button held: kept up to 500 ms after the last change, then released for good.
    const Step held[] = {{100, false, true}, {179, false, true}, {180, true, true},
                         {499, true, true},  {500, true, false}, {520, true, false}};
    for (const auto& s : held)
    {
        host.now = stop + s.afterMs;
        host.button = s.button;
        EXPECT_EQ (guard.isResizing (&editor), s.expected) << s.afterMs;
    }

    // Button up after 180 ms: false, though a later held button within 500 ms holds again.
    host.now += 41;
    host.rect.bottom += 10;
    EXPECT_TRUE (guard.isResizing (&editor));
    const uint32_t stop2 = host.now;
    host.now = stop2 + 200;
    host.button = false;
    EXPECT_FALSE (guard.isResizing (&editor));
    host.now = stop2 + 300;
    host.button = true;
    EXPECT_TRUE (guard.isResizing (&editor));
}

TEST (LiveResizeGuard, NullEditorAndCounterWrapOnlyTimeTheLastChange)
{
    FakeHost host;
    host.now = 0xffffffffu - 50; // the 32-bit counter wraps during the hold
    auto guard = host.guard();
    juce::Component editor;

    EXPECT_FALSE (guard.isResizing (nullptr)); // nothing seen yet
    EXPECT_FALSE (guard.isResizing (&editor));
    host.rect.right += 1;
    EXPECT_TRUE (guard.isResizing (&editor));

    host.rect.right += 50; // unseen: a null editor reads no rectangle
    host.now += 120;       // wrapped
    EXPECT_TRUE (guard.isResizing (nullptr));
    host.now += 100;
    EXPECT_FALSE (guard.isResizing (nullptr));
}

TEST (LiveResizeGuard, TheEditorsOwnResizeHoldsLikeAHostWindowChange)
{
    FakeHost host;
    auto guard = host.guard();
    juce::Component editor;
    EXPECT_FALSE (guard.isResizing (&editor));

    guard.noteResized();
    host.now += 179;
    EXPECT_TRUE (guard.isResizing (&editor));
    host.now += 1;
    EXPECT_FALSE (guard.isResizing (&editor));
}

TEST (EditorSizing, ZoomedSizesFollowTheSavedZoomWithinTheLimits)
{
    struct Case
    {
        float zoom;
        int width, height;
    };
    const Case cases[] = {{1.0f, 1180, 800}, {1.25f, 1475, 1000}, {2.0f, 1180, 800},          {0.8f, 944, 640},
                          {0.75f, 885, 600}, {1.5f, 1770, 1200},  {0.74f, 1180, 800},         {1.51f, 1180, 800},
                          {0.0f, 1180, 800}, {-1.0f, 1180, 800},  {std::nanf (""), 1180, 800}};
    for (const auto& c : cases)
    {
        const auto size = deze::zoomedEditorSize (c.zoom, 1180, 800);
        EXPECT_EQ (size.x, c.width) << c.zoom;
        EXPECT_EQ (size.y, c.height) << c.zoom;
    }
}

TEST (LiveResizeGuard, SystemProbesReadAnUnshownEditorsScreenBounds)
{
    // Without a peer the rectangle falls back to the editor's screen bounds.
    auto probes = LiveResizeGuard::Probes::system();
    juce::Component editor;
    editor.setBounds (30, 40, 200, 100);
    const auto r = probes.hostWindowRect (editor);
    EXPECT_EQ (r, (Rect{30, 40, 230, 140}));
    const auto t0 = probes.nowMs();
    EXPECT_LE (probes.nowMs() - t0, 1000u);
}
