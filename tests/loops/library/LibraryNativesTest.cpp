#include "tests/loops/library/LibraryTestUtil.h"

using namespace deze;
using namespace deze::loops;
using deze::test::LibraryFixture;

TEST (LibraryNatives, CatalogStatusAnswersAtOnceWithItsKeysInOrder)
{
    LibraryFixture f;
    f.state->initialise();
    bool answered = false;
    platform::NativeDispatcher dispatcher (withLibraryNativeFunctions ({}, f.context()));
    juce::var reply;
    dispatcher.call ("getCatalogStatus", {},
                     [&] (const juce::var& r)
                     {
                         reply = r;
                         answered = true;
                     });
    EXPECT_TRUE (answered);
    EXPECT_EQ (test::keysOf (reply), juce::StringArray ({"isReady", "isUpdating", "soundCount", "packCount", "version",
                                                         "progress", "message"}));
    EXPECT_TRUE (reply["progress"].isDouble());
    EXPECT_FALSE (static_cast<bool> (reply["isReady"]));
    EXPECT_EQ (static_cast<int> (reply["soundCount"]), 192189);
}

TEST (LibraryNatives, LoudnessModeSettingIsStoredAndSaved)
{
    LibraryFixture f;
    f.state->initialise();
    f.state->setLuftsModeSetting ("streaming");
    EXPECT_EQ (f.state->getSettingsSnapshot().luftsMode, "streaming");
    const auto product = f.home.config().getChildFile ("Deze Audio/loops_settings.json");
    EXPECT_TRUE (product.loadFileAsString().contains ("\"luftsMode\": \"streaming\"")) << product.loadFileAsString();
}
