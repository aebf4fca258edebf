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
    // JUCE's parser recurses once per level: the nested file would overflow the stack of
    // every plug-in load until it is removed. Both are refused, kept, and the defaults used.
    const std::string nested =
        "{\"autoUpdateCatalog\": false, \"deep\": " + std::string (60000, '[') + std::string (60000, ']') + "}";
    const juce::String cases[] = {
        "{\"catalogEndpoint\": \"https://example.invalid\", \"drumsKit\": ",
        juce::String (nested),
    };
    for (const auto& broken : cases)
    {
        SandboxedSuite s;
        touchFile (s.settingsFile());
        s.settingsFile().replaceWithText (broken);

        s.state->initialise();

        EXPECT_EQ (s.settingsFile().getSiblingFile ("settings.json.bad").loadFileAsString(), broken);
        EXPECT_TRUE (deze::JsonFile::readObject (s.settingsFile()).isObject());
        EXPECT_TRUE (s.state->getSettingsSnapshot().autoUpdateCatalog);
    }
}

// Another product's keys pass through JUCE's parser and our writer on every save: the file
// must stay readable, with the same values, for a strict reader (Python's json module).
// (JUCE's parser reads numbers below 1e-308 as 0, so none is in the table.)
TEST (PluginSettings, ForeignValuesSurviveARewriteForAStrictReader)
{
    const char* foreign[][2] = {
        {"drum", "\"\\ud83e\\udd41\""}, // U+1F941 as JUCE's writer escapes it
        {"mixed", "\"a\\ud83e\\udd41b\\u00e9\\u4e2d\\u0001\""},
        {"loneHigh", "\"x\\ud800y\""},
        {"loneLow", "\"\\udc00\""},
        {"raw", "\"\xf0\x9f\xa5\x81 \xc3\xa9\""},
        {"huge", "1e300"},
        {"max", "1.7976931348623157e308"},
        {"smallestNormal", "2.2250738585072014e-308"},
        {"belowHalfEpsilon", "4.9e-16"},
        {"third", "0.3333333333333333"},
        {"sum", "0.30000000000000004"},
        {"negative", "-1.5e-7"},
        {"wholeBeyondFifteenDigits", "1234567890123456.5"},
        {"e20", "1e20"},
        {"fiveDecimals", "0.00001"},
        {"negativeZero", "-0.0"},
        {"bigInteger", "9007199254740993"},
        {"nested", "{\"list\": [1.5e-300, \"\\ud83d\\ude00\"], \"flag\": true}"},
    };

    SandboxedSuite s;
    juce::String text ("{");
    for (const auto& [key, value] : foreign)
        text << (text.length() > 1 ? ", " : "") << "\"" << key << "\": " << juce::String::fromUTF8 (value);
    text << "}";
    touchFile (s.settingsFile());
    const auto original = s.settingsFile().getSiblingFile ("foreign.json");
    ASSERT_TRUE (original.replaceWithText (text));
    ASSERT_TRUE (original.copyFileTo (s.settingsFile()));

    s.state->initialise(); // reads the file through JUCE's parser and writes it back

    const char* script = R"(
import json, sys
with open(sys.argv[1], encoding="utf-8") as f:
    before = json.load(f)
with open(sys.argv[2], encoding="utf-8") as f:
    after = json.load(f)
bad = [k for k in before if json.dumps(before[k]) != json.dumps(after.get(k))]
print("differ:", bad, [after.get(k) for k in bad])
sys.exit(1 if bad else 0)
)";
    juce::ChildProcess python;
    ASSERT_TRUE (python.start (
        juce::StringArray{"python3", "-c", script, original.getFullPathName(), s.settingsFile().getFullPathName()}))
        << "python3 is needed";
    const auto output = python.readAllProcessOutput();
    ASSERT_TRUE (python.waitForProcessToFinish (60000));
    EXPECT_EQ (python.getExitCode(), 0u) << output << "\n" << s.settingsFile().loadFileAsString();
}
