#include "tests/suite/state/SuiteStateTestUtil.h"

#include <gtest/gtest.h>

#include <thread>

using deze::test::SandboxedSuite;
using deze::test::touchFile;

namespace
{
constexpr const char* defaultSamplesMarker = "<default>";

struct LoadCase
{
    const char* name;
    const char* suiteJson;   // nullptr: no file
    const char* productJson; // nullptr: no file
    float zoom;
    const char* luftsMode;
    bool autoUpdate;
    const char* samples; // expected samplesDirectory, or the default marker
};
} // namespace

TEST (PluginSettings, LoadRules)
{
    const LoadCase cases[] = {
        {"no files", nullptr, nullptr, 1.0f, "off", true, defaultSamplesMarker},
        {"zoom above range in product file", nullptr, "{\"uiZoom\": 3}", 1.5f, "off", true, defaultSamplesMarker},
        {"zoom below range in suite file", "{\"uiZoom\": 0.1}", nullptr, 0.75f, "off", true, defaultSamplesMarker},
        {"zoom as text", nullptr, "{\"uiZoom\": \"1.25\"}", 1.25f, "off", true, defaultSamplesMarker},
        {"suite loudness used alone", "{\"luftsMode\": \"-14\"}", "{}", 1.0f, "-14", true, defaultSamplesMarker},
        {"product file wins", "{\"luftsMode\": \"-14\", \"uiZoom\": 1.2}", "{\"luftsMode\": \"-9\", \"uiZoom\": 0.8}",
         0.8f, "-9", true, defaultSamplesMarker},
        {"auto update off", "{\"autoUpdateCatalog\": false}", nullptr, 1.0f, "off", false, defaultSamplesMarker},
        {"auto update from text", "{\"autoUpdateCatalog\": \"true\"}", nullptr, 1.0f, "off", true,
         defaultSamplesMarker},
        {"invalid json", "{not json", "[1]", 1.0f, "off", true, defaultSamplesMarker},
        {"absolute samples kept", "{\"samplesDirectory\": \"/srv/my samples\"}", nullptr, 1.0f, "off", true,
         "/srv/my samples"},
        {"relative samples replaced", "{\"samplesDirectory\": \"Samples\"}", nullptr, 1.0f, "off", true,
         defaultSamplesMarker},
        {"empty samples replaced", "{\"samplesDirectory\": \"\"}", nullptr, 1.0f, "off", true, defaultSamplesMarker},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        SandboxedSuite s;
        if (c.suiteJson != nullptr)
        {
            touchFile (s.settingsFile());
            s.settingsFile().replaceWithText (c.suiteJson);
        }
        if (c.productJson != nullptr)
        {
            touchFile (s.productFile());
            s.productFile().replaceWithText (c.productJson);
        }

        s.state->initialise();
        const auto settings = s.state->getSettingsSnapshot();
        EXPECT_FLOAT_EQ (settings.uiZoom, c.zoom);
        EXPECT_EQ (settings.luftsMode, juce::String (c.luftsMode));
        EXPECT_EQ (settings.autoUpdateCatalog, c.autoUpdate);
        EXPECT_EQ (settings.lastViewMode, "full");
        const juce::String expectedSamples = juce::String (c.samples) == defaultSamplesMarker
                                                 ? s.defaultSamples().getFullPathName()
                                                 : juce::String (c.samples);
        EXPECT_EQ (settings.samplesDirectory, expectedSamples);

        // The product file always holds exactly its two keys after start-up.
        const auto product = juce::JSON::parse (s.productFile());
        EXPECT_EQ (product.getDynamicObject()->getProperties().size(), 2);
    }
}

TEST (PluginSettings, OldDefaultSamplesFolderIsReplacedAndItsWavsMoveWithoutOverwriting)
{
    SandboxedSuite s;
    const auto oldDefault = s.oldDefaultSamples();
    touchFile (oldDefault.getChildFile ("moves.wav"), 10);
    touchFile (oldDefault.getChildFile ("Stays.WAV"), 10);
    touchFile (oldDefault.getChildFile ("other.txt"), 10);
    touchFile (s.defaultSamples().getChildFile ("Stays.WAV"), 77);
    touchFile (s.settingsFile());
    s.settingsFile().replaceWithText ("{\"samplesDirectory\": \"" + oldDefault.getFullPathName() + "/\"}");

    s.state->initialise();

    EXPECT_EQ (s.state->getSettingsSnapshot().samplesDirectory, s.defaultSamples().getFullPathName());
    EXPECT_TRUE (s.defaultSamples().getChildFile ("moves.wav").existsAsFile());
    EXPECT_FALSE (oldDefault.getChildFile ("moves.wav").exists());
    EXPECT_EQ (s.defaultSamples().getChildFile ("Stays.WAV").getSize(), 77);
    EXPECT_EQ (oldDefault.getChildFile ("Stays.WAV").getSize(), 10);
    EXPECT_TRUE (oldDefault.getChildFile ("other.txt").existsAsFile());
    EXPECT_TRUE (s.settingsFile().loadFileAsString().contains (s.defaultSamples().getFullPathName()));
}

TEST (PluginSettings, OldDefaultInAnotherLetterCaseStaysTheSamplesFolder)
{
    SandboxedSuite s;
    const auto otherCase = s.home.config().getChildFile ("Deze Audio/SAMPLES").getFullPathName();
    touchFile (s.settingsFile());
    s.settingsFile().replaceWithText ("{\"samplesDirectory\": \"" + otherCase + "\"}");
    s.state->initialise();
    EXPECT_EQ (s.state->getSettingsSnapshot().samplesDirectory, otherCase);
}

TEST (PluginSettings, ConcurrentSavesOfTwoProductsKeepEachOthersKeys)
{
    deze::test::TempHome home;
    const auto suiteFile = home.home().getChildFile ("settings.json");
    const auto productA = home.home().getChildFile ("a_settings.json");
    const auto productB = home.home().getChildFile ("b_settings.json");

    // Another product writes its own key with the same read-merge-write under the lock;
    // "Deze Loops" saves at the same time. Neither may lose the other's key.
    std::atomic<bool> go{false};
    std::thread other (
        [&]
        {
            while (!go.load())
                std::this_thread::yield();
            for (int i = 0; i < 200; ++i)
            {
                deze::ScopedFileLock lock (deze::PluginSettings::lockFileFor (suiteFile));
                auto parsed = deze::JsonFile::readObject (suiteFile);
                if (!parsed.isObject())
                    parsed = juce::var (new juce::DynamicObject());
                parsed.getDynamicObject()->setProperty ("drumsCounter", i);
                deze::JsonFile::writeAtomically (suiteFile, parsed);
            }
        });

    deze::PluginSettings settings;
    settings.samplesDirectory = "/srv/samples";
    go = true;
    for (int i = 0; i < 200; ++i)
    {
        settings.autoUpdateCatalog = (i % 2) == 0;
        settings.save (suiteFile, productA);
    }
    other.join();
    settings.save (suiteFile, productB);

    const auto result = deze::JsonFile::readObject (suiteFile);
    EXPECT_EQ (static_cast<int> (result["drumsCounter"]), 199);
    EXPECT_EQ (result["samplesDirectory"].toString(), "/srv/samples");
}

TEST (PluginSettings, UnreadableSuiteFileIsKeptBesideTheNewOne)
{
    SandboxedSuite s;
    touchFile (s.settingsFile());
    const juce::String broken ("{\"catalogEndpoint\": \"https://example.invalid\", \"drumsKit\": ");
    s.settingsFile().replaceWithText (broken);

    s.state->initialise();

    EXPECT_EQ (s.settingsFile().getSiblingFile ("settings.json.bad").loadFileAsString(), broken);
    EXPECT_TRUE (deze::JsonFile::readObject (s.settingsFile()).isObject());
}
