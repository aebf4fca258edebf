// The drum editor's fixed tables: the page's native functions in registration order, and
// the window size for a saved zoom.
#include "drums/editor/DrumNativeTable.h"
#include "drums/editor/DrumWindowSize.h"
#include "platform/bridge/NativeDispatcher.h"

#include <gtest/gtest.h>

#include <limits>

using namespace deze::drums;

// Checks the two fixed tables of the drum editor: the ordered list of native function names and
// the window size computed from a zoom. Registration follows the name table and not the supplied
// bodies, so a listed name without a body gets an error reply and an unlisted body is dropped.
TEST (DrumNativeTable, RegistersTheTablesNamesInOrderWithBodiesOrTheUnavailableReply)
{
    const auto& names = nativeFunctionNames();
    ASSERT_EQ (names.size(), 64);
    EXPECT_EQ (names[0], "getCatalogStatus");
    EXPECT_EQ (names[10], "triggerLane");
    EXPECT_EQ (names[40], "browseExternalWavFile");
    EXPECT_EQ (names[47], "nativeHttpRequest");
    EXPECT_EQ (names[58], "getFullStateSnapshot");
    EXPECT_EQ (names[59], "soundReloads");
    EXPECT_EQ (names[63], "getEngineSettingsTable");
    juce::StringArray unique (names);
    // Compares with case, so names differing only in capitals would count as two.
    unique.removeDuplicates (false);
    EXPECT_EQ (unique.size(), names.size());

    NativeBodies bodies;
    // Replies with the number of arguments, so the 2 expected below shows that both were passed
    // on.
    bodies["triggerLane"] = [] (const juce::Array<juce::var>& args, auto done) { done (args.size()); };
    bodies["notInTheTable"] = [] (const juce::Array<juce::var>&, auto done) { done (true); };
    const auto options = withDrumNativeFunctions ({}, bodies);
    juce::StringArray registered;
    for (const auto& f : options.getNativeFunctions())
        registered.add (f.name);
    EXPECT_EQ (registered, names) << "a body outside the table is never registered";

    // Sets up JUCE's message thread before the dispatcher is built and must outlive it.
    juce::ScopedJuceInitialiser_GUI juce;
    deze::platform::NativeDispatcher dispatcher (options);
    juce::var reply;
    dispatcher.call ("triggerLane", {1, 2}, [&] (const juce::var& r) { reply = r; });
    EXPECT_EQ (reply, juce::var (2));
    dispatcher.call ("searchPacks", {}, [&] (const juce::var& r) { reply = r; });
    EXPECT_FALSE ((bool) reply["ok"]);
    EXPECT_FALSE ((bool) reply["success"]);
    EXPECT_EQ (reply["error"].toString(), "searchPacks is not available in this version");
}

// The zoom is held between 0.75 and 1.5 and multiplies 1180 x 800: 2.0 becomes 1.5 and gives 1770
// x 1200, while 0.0 and -3.0 give 885 x 600. NaN counts as 1.0. Other fractions round to the
// nearest pixel, as 1180 x 0.8125 = 958.75 gives 959.
TEST (DrumWindowSize, SavedZoomGivesTheWindowSize)
{
    const struct
    {
        float zoom;
        int width, height;
    } cases[] = {{1.0f, 1180, 800},
                 {2.0f, 1770, 1200},
                 {0.5f, 885, 600},
                 {0.75f, 885, 600},
                 {1.5f, 1770, 1200},
                 {1.25f, 1475, 1000},
                 {1.1f, 1298, 880},
                 {0.0f, 885, 600},
                 {-3.0f, 885, 600},
                 {std::numeric_limits<float>::quiet_NaN(), 1180, 800},
                 // Exact halves go to the even neighbour: 1180 x 1.375 = 1622.5, 1180 x 0.875 = 1032.5.
                 {1.375f, 1622, 1100},
                 {0.875f, 1032, 700},
                 {0.8125f, 959, 650}};
    for (const auto& c : cases)
    {
        const auto size = editorSizeForZoom (c.zoom);
        EXPECT_EQ (size.x, c.width) << c.zoom;
        EXPECT_EQ (size.y, c.height) << c.zoom;
    }
}
