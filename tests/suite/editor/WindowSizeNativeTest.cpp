#include "suite/editor/WindowSizeNative.h"
#include "tests/common/TempHome.h"
#include "tests/platform/BridgeTestUtil.h"

#include "tests/common/NativeTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

using deze::WindowSize;
using deze::WindowSizeContext;
using namespace std::chrono_literals;

namespace
{
juce::var object (std::initializer_list<std::pair<const char*, juce::var>> properties)
{
    return deze::test::pageObject (properties);
}

std::string text (WindowSize s)
{
    return std::to_string (s.width) + "x" + std::to_string (s.height);
}

// The editor as the native sees it: a component with a browser child, the constrainer and
// the live-resize guard on a clock of the test's.
struct Editor
{
    uint32_t nowMs = 5000;
    std::unique_ptr<juce::Component> component = std::make_unique<juce::Component>();
    juce::Component browser;
    SuiteSmooth::SmoothAspectConstrainer constrainer;
    deze::LiveResizeGuard guard{[this]
                                {
                                    deze::LiveResizeGuard::Probes p;
                                    p.nowMs = [this] { return nowMs; };
                                    p.hostWindowRect = [] (juce::Component&) { return deze::LiveResizeGuard::Rect{}; };
                                    p.leftButtonDown = [] { return false; };
                                    return p;
                                }()};

    Editor()
    {
        component->setBounds (30, 40, 1180, 800);
        component->addAndMakeVisible (browser);
        browser.setBounds (component->getLocalBounds());
    }

    WindowSizeContext context()
    {
        return {*component, constrainer, guard, [this] { return &browser; }};
    }

    // Calls the native as the page does; the reply must come before the native returns.
    juce::var call (const juce::Array<juce::var>& args)
    {
        std::optional<juce::var> reply;
        deze::setWindowSize (context(), args, [&] (juce::var r) { reply = r; });
        EXPECT_TRUE (reply.has_value());
        return reply.value_or (juce::var());
    }

    WindowSize size() const { return {component->getWidth(), component->getHeight()}; }
};

std::string replyText (const juce::var& reply)
{
    EXPECT_EQ (reply["ok"], juce::var (true));
    return std::to_string ((int) reply["width"]) + "x" + std::to_string ((int) reply["height"]);
}

juce::StringArray logMessages (const deze::test::TempHome& home)
{
    juce::StringArray lines;
    lines.addTokens (home.config().getChildFile ("Deze Audio/drag_diagnostic.log").loadFileAsString(), "\r\n", "");
    lines.removeEmptyStrings();
    for (auto& line : lines)
        line = line.fromFirstOccurrenceOf ("] ", false, false);
    return lines;
}
} // namespace

TEST (WindowSizeNative, TheWidthDecidesAndTheHeightFollowsTheRatio)
{
    struct Case
    {
        WindowSize requested;
        std::optional<WindowSize> accepted;
    };
    const Case cases[] = {
        {{1180, 800}, WindowSize{1180, 800}},
        {{1000, 300}, WindowSize{1000, 678}},
        {{2000, 2000}, WindowSize{1770, 1200}},
        {{500, 300}, WindowSize{885, 600}},
        {{400, 300}, WindowSize{885, 600}},
        {{1475, 5000}, WindowSize{1475, 1000}},
        {{1300, 400}, WindowSize{1300, 881}},
        {{std::numeric_limits<int>::max(), 301}, WindowSize{1770, 1200}},
        {{399, 800}, std::nullopt},
        {{1475, 299}, std::nullopt},
        {{1475, 1}, std::nullopt},
        {{0, 0}, std::nullopt},
        {{-1000, 800}, std::nullopt},
    };
    for (const auto& c : cases)
    {
        const auto accepted = deze::acceptedWindowSize (c.requested);
        EXPECT_EQ (accepted.has_value(), c.accepted.has_value()) << text (c.requested);
        if (accepted && c.accepted)
        {
            EXPECT_EQ (text (*accepted), text (*c.accepted)) << text (c.requested);
        }
    }

    // Over the whole range the height is the nearest integer to width / 1.475.
    for (int width = 885; width <= 1770; ++width)
    {
        const auto accepted = deze::acceptedWindowSize ({width, 800});
        ASSERT_TRUE (accepted.has_value());
        EXPECT_EQ (accepted->width, width);
        EXPECT_LE (std::abs (accepted->height - width / 1.475), 0.5) << width;
        EXPECT_GE (accepted->height, 600);
        EXPECT_LE (accepted->height, 1200);
    }
}

TEST (WindowSizeNative, ReadsEveryArgumentFormAsAVarConvertsToInt)
{
    using Args = juce::Array<juce::var>;
    const double huge = 1.0e300;
    struct Case
    {
        const char* what;
        Args args;
        WindowSize expected;
    };
    const Case cases[] = {
        {"two values", Args{1180, 800}, {1180, 800}},
        {"three values", Args{1000, 700, 5}, {1000, 700}},
        {"one array", Args{juce::var (Args{1475, 1000})}, {1475, 1000}},
        {"a longer array", Args{juce::var (Args{1475, 1000, 3})}, {1475, 1000}},
        {"an array of one", Args{juce::var (Args{1475})}, {0, 0}},
        {"an object", Args{object ({{"width", 1475}, {"height", 1}})}, {1475, 1}},
        {"an object without height", Args{object ({{"width", 1475}})}, {1475, 0}},
        {"an empty object", Args{object ({})}, {0, 0}},
        {"no arguments", Args{}, {0, 0}},
        {"a single number", Args{1180}, {0, 0}},
        {"text", Args{"1180x800"}, {0, 0}},
        {"numbers as text", Args{"1000", " 700"}, {1000, 700}},
        {"fractions cut towards zero", Args{1000.9, -2.7}, {1000, -2}},
        {"flags", Args{true, false}, {1, 0}},
        {"beyond the integer range",
         Args{huge, -huge},
         {std::numeric_limits<int>::max(), std::numeric_limits<int>::min()}},
        {"not a number", Args{std::nan (""), 800}, {0, 800}},
        {"64-bit integers", Args{(juce::int64) 1 << 40, (juce::int64) 900}, {std::numeric_limits<int>::max(), 900}},
    };
    for (const auto& c : cases)
        EXPECT_EQ (text (deze::readRequestedWindowSize (c.args)), text (c.expected)) << c.what;
}

TEST (WindowSizeNative, RepliesAtOnceAndResizesOnTheMessageThreadAfterwards)
{
    deze::test::TempHome home;
    Editor editor;
    editor.constrainer.setSizeLimits (10, 10, 20000, 20000); // the step sets the rules again
    editor.constrainer.setFixedAspectRatio (0.0);
    deze::test::pumpFor (5ms);
    ASSERT_FALSE (editor.guard.isResizing (nullptr));

    EXPECT_EQ (replyText (editor.call ({1000, 300})), "1000x678");
    EXPECT_EQ (text (editor.size()), "1180x800"); // not yet: the page's call returns first

    deze::test::pumpFor (20ms);
    EXPECT_EQ (text (editor.size()), "1000x678");
    EXPECT_EQ (editor.component->getPosition(), juce::Point<int> (30, 40));
    EXPECT_EQ (editor.browser.getBounds(), juce::Rectangle<int> (0, 0, 1000, 678));
    EXPECT_EQ (editor.constrainer.getMinimumWidth(), 885);
    EXPECT_EQ (editor.constrainer.getMaximumHeight(), 1200);
    EXPECT_DOUBLE_EQ (editor.constrainer.getFixedAspectRatio(), 1.475);
    EXPECT_TRUE (editor.guard.isResizing (nullptr)); // the timer holds while the host follows
    editor.nowMs += 180;
    EXPECT_FALSE (editor.guard.isResizing (nullptr));

    // Refused requests change nothing and echo what was asked, or the current size for
    // values below 1.
    EXPECT_EQ (replyText (editor.call ({399, 800})), "399x800");
    EXPECT_EQ (replyText (editor.call ({object ({{"width", 1475}, {"height", 1}})})), "1475x1");
    EXPECT_EQ (replyText (editor.call ({object ({})})), "1000x678");
    EXPECT_EQ (replyText (editor.call ({})), "1000x678");
    deze::test::pumpFor (20ms);
    EXPECT_EQ (text (editor.size()), "1000x678");
    EXPECT_FALSE (editor.guard.isResizing (nullptr));

    // Two calls before the first step runs: the steps run in order, the last one decides.
    EXPECT_EQ (replyText (editor.call ({juce::var (juce::Array<juce::var>{1475, 1000})})), "1475x1000");
    EXPECT_EQ (replyText (editor.call ({2000, 2000})), "1770x1200");
    deze::test::pumpFor (20ms);
    EXPECT_EQ (text (editor.size()), "1770x1200");

    EXPECT_EQ (logMessages (home), juce::StringArray ({
                                       "setWindowSize requested: 1000x300 (current editor: 1180x800)",
                                       "setWindowSize applied: 1000x678",
                                       "setWindowSize requested: 399x800 (current editor: 1000x678)",
                                       "setWindowSize requested: 1475x1 (current editor: 1000x678)",
                                       "setWindowSize requested: 0x0 (current editor: 1000x678)",
                                       "setWindowSize requested: 0x0 (current editor: 1000x678)",
                                       "setWindowSize requested: 1475x1000 (current editor: 1000x678)",
                                       "setWindowSize requested: 2000x2000 (current editor: 1000x678)",
                                       "setWindowSize applied: 1475x1000",
                                       "setWindowSize applied: 1770x1200",
                                   }));
}

TEST (WindowSizeNative, AStepForAClosedEditorDoesNothing)
{
    deze::test::TempHome home;
    Editor editor;
    EXPECT_EQ (replyText (editor.call ({1475, 1000})), "1475x1000");
    editor.component.reset(); // the window closes before the step runs
    deze::test::pumpFor (20ms);

    EXPECT_FALSE (editor.guard.isResizing (nullptr));
    EXPECT_EQ (logMessages (home),
               juce::StringArray ({"setWindowSize requested: 1475x1000 (current editor: 1180x800)"}));
}
