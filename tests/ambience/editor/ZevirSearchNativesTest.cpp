// The search natives of the "Deze Zevir" page through the page bridge's registry of a real
// editor, on a generated catalog in the module's cache folder.

#include "tests/ambience/editor/ZevirEditorTestSupport.h"

#include "suite/state/SuiteState.h"
#include "tools/fixtures/AmbienceRows.h"
#include "tools/fixtures/CatalogFixture.h"

using namespace deze::test;

TEST (ZevirSearchNatives, BothNativesSearchTheModulesCatalog)
{
    auto& suite = deze::SuiteState::instance();
    suite.initialise();
    deze::fixtures::CatalogOptions options;
    options.soundCount = 3000;
    options.browserTexts = true;
    options.ambienceShare = 0.5;
    {
        std::lock_guard<std::mutex> lock (suite.catalogMutex);
        suite.closeCatalogDatabase();
        suite.catalogDbFile.getParentDirectory().createDirectory();
        std::string error;
        ASSERT_TRUE (
            deze::fixtures::writeCatalog (suite.catalogDbFile.getFullPathName().toStdString(), options, &error))
            << error;
    }

    DezeZevirAudioProcessor processor;
    OpenZevirEditor open (processor);
    ASSERT_NE (open.editor, nullptr);
    auto& editor = *open.editor;

    // No argument: the empty request, 80 sounds by downloads.
    const auto browse = callNative (editor, "searchZevirSounds", {});
    ASSERT_TRUE (browse.isObject()) << juce::JSON::toString (browse);
    EXPECT_TRUE ((bool) browse["success"]);
    EXPECT_EQ (browse["sounds"].size(), 80);

    auto* request = new juce::DynamicObject();
    request->setProperty ("query", deze::fixtures::rareAmbienceWord);
    const juce::var query (request);
    const auto a = callNative (editor, "searchZevirSounds", {query});
    const auto b = callNative (editor, "searchCatalog", {query, juce::var ("ignored")});
    EXPECT_TRUE ((bool) a["success"]);
    EXPECT_GT (a["sounds"].size(), 0);
    EXPECT_EQ (juce::JSON::toString (a, true), juce::JSON::toString (b, true));
    for (const auto& sound : *a["sounds"].getArray())
        EXPECT_TRUE (sound["title"].toString().contains (deze::fixtures::rareAmbienceWord));
}
