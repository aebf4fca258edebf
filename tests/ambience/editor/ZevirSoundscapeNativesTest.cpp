// "generateSoundscape" through the page bridge's registry of a real editor, on a generated
// catalog in the module's cache folder: four chosen layers, the not-ready reply, and the
// catalog status answering at once while a generation holds the catalog.

#include "tests/ambience/editor/ZevirEditorTestSupport.h"
#include "tests/ambience/editor/ZevirNativeCallSupport.h"

#include "suite/state/SuiteState.h"
#include "tools/fixtures/CatalogFixture.h"

#include <sqlite3.h>

#include <atomic>
#include <thread>

using namespace deze::test;

namespace
{
void writeModuleCatalog (deze::SuiteState& suite)
{
    deze::fixtures::CatalogOptions options;
    options.soundCount = 3000;
    options.browserTexts = true;
    options.ambienceShare = 0.5;
    // The warm-up of an earlier open reads the file on a connection of its own.
    suite.waitForCatalogWarmup (60000);
    std::lock_guard<std::mutex> lock (suite.catalogMutex);
    suite.closeCatalogDatabase();
    suite.catalogDbFile.getParentDirectory().createDirectory();
    std::string error;
    ASSERT_TRUE (deze::fixtures::writeCatalog (suite.catalogDbFile.getFullPathName().toStdString(), options, &error))
        << error;
}

// Holds a statement of the generation inside SQLite until `release` (at most 3 s, so that
// a status that waits fails instead of hanging).
struct HeldStatement
{
    std::atomic<bool> inside{false}, release{false};

    static int progress (void* self)
    {
        auto& held = *static_cast<HeldStatement*> (self);
        held.inside = true;
        for (int i = 0; i < 300 && !held.release; ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        return 0;
    }
};
} // namespace

TEST (ZevirSoundscapeNatives, GeneratesFourLayersThroughTheBridge)
{
    auto& suite = deze::SuiteState::instance();
    suite.initialise();
    {
        // No catalog file: the not-ready reply.
        std::lock_guard<std::mutex> lock (suite.catalogMutex);
        suite.closeCatalogDatabase();
        suite.catalogDbFile.deleteFile();
    }

    DezeZevirAudioProcessor processor;
    OpenZevirEditor open (processor);
    ASSERT_NE (open.editor, nullptr);
    auto& editor = *open.editor;

    const auto notReady = callNative (editor, "generateSoundscape", {});
    EXPECT_EQ (juce::JSON::toString (notReady, true),
               "{\"success\": false, \"error\": \"Catalog database not ready\"}");

    writeModuleCatalog (suite);
    const auto reply = callNative (editor, "generateSoundscape", {juce::JSON::parse ("{\"mood\": \"lofi\"}")});
    ASSERT_TRUE (reply.isObject()) << juce::JSON::toString (reply);
    EXPECT_EQ (reply["success"], juce::var (true));
    EXPECT_EQ (reply["mood"].toString(), "lofi");
    ASSERT_EQ (reply["layers"].size(), 4);
    for (int i = 0; i < 4; ++i)
    {
        const auto layer = reply["layers"][i];
        ASSERT_TRUE (layer.isObject()) << i;
        EXPECT_EQ ((int) layer["layerIndex"], i);
        EXPECT_EQ (layer["locked"], juce::var (false));
        EXPECT_TRUE (layer["fallbacks"].isArray());
        EXPECT_TRUE (layer["audioUrl"].toString().endsWith (".mp3"));
    }
    EXPECT_TRUE (reply["moodProfile"].isObject());
}

TEST (ZevirSoundscapeNatives, StatusAnswersWhileAGenerationHoldsTheCatalog)
{
    auto& suite = deze::SuiteState::instance();
    suite.initialise();
    writeModuleCatalog (suite);

    DezeZevirAudioProcessor processor;
    OpenZevirEditor open (processor);
    ASSERT_NE (open.editor, nullptr);
    auto& dispatcher = open.editor->getBrowser()->getBridge().getDispatcher();

    const auto before = callNative (*open.editor, "getCatalogStatus", {});
    ASSERT_EQ (before["isReady"], juce::var (true));

    HeldStatement held;
    {
        std::lock_guard<std::mutex> lock (suite.catalogMutex);
        sqlite3_progress_handler (suite.catalogDb, 1000, &HeldStatement::progress, &held);
    }
    const auto generation = startPageCall (dispatcher, "generateSoundscape", {juce::JSON::parse ("{}")});
    for (int i = 0; i < 500 && !held.inside; ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    ASSERT_TRUE (held.inside) << "the generation runs a statement";

    // The status answers inside the call, from its last copy, while the catalog is held.
    const auto status = startPageCall (dispatcher, "getCatalogStatus");
    const bool answeredWhileHeld = status->answered && !held.release;
    held.release = true;
    EXPECT_TRUE (answeredWhileHeld);
    EXPECT_EQ (status->reply["isReady"], juce::var (true));
    EXPECT_EQ (status->reply["zevirCount"], before["zevirCount"]);

    pumpUntilAnswered ({generation}, 10000);
    {
        std::lock_guard<std::mutex> lock (suite.catalogMutex);
        sqlite3_progress_handler (suite.catalogDb, 0, nullptr, nullptr);
    }
    ASSERT_TRUE (generation->answered);
    EXPECT_EQ (generation->reply["success"], juce::var (true));
    EXPECT_EQ (generation->reply["layers"].size(), 4);
}
