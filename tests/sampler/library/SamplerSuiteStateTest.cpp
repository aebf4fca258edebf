#include "tests/sampler/library/SamplerTestUtil.h"
#include "tests/suite/state/CatalogUpdaterTestUtil.h"

#include <gtest/gtest.h>

using deze::test::SamplerSuite;
using deze::test::touchFile;
using deze::test::writeTextFile;

namespace
{
const juce::String defaultProductFile =
    "{\"luftsMode\": \"-14\", \"uiZoom\": 1.0, \"visualLatencyMs\": 80, \"pitchBendRange\": 2}";
} // namespace

TEST (SamplerSuiteState, FirstStartWritesBothSettingsFilesAndMakesTheFolders)
{
    SamplerSuite s;
    s.state->initialise();

    EXPECT_EQ (s.settingsFile().loadFileAsString(),
               "{\"samplesDirectory\": \"" + s.defaultSamples().getFullPathName() + "\", \"autoUpdateCatalog\": true}");
    EXPECT_EQ (s.samplerSettingsFile().loadFileAsString(), defaultProductFile);

    EXPECT_TRUE (s.defaultSamples().isDirectory());
    EXPECT_TRUE (s.patchesFolder().isDirectory());
    EXPECT_EQ (s.state->getPresetsDirectory(), s.patchesFolder());
    EXPECT_TRUE (s.cacheFolder().isDirectory());
    EXPECT_FALSE (s.maker().getChildFile ("sound_durations.json").exists()); // no duration cache

    const auto settings = s.state->getSettingsSnapshot();
    EXPECT_EQ (settings.pitchBendRange, 2);
    EXPECT_EQ (settings.visualLatencyMs, 80);

    // The figures shown before any catalog has been counted.
    std::lock_guard<std::mutex> lock (s.state->catalogMutex);
    EXPECT_EQ (s.state->catalogDb, nullptr);
    EXPECT_EQ (s.state->tonalOneShotCount, 39440);
    EXPECT_EQ (s.state->samplerPackCount, 695);
}

TEST (SamplerSuiteState, SavingKeepsOtherProductsSuiteKeysAndDropsUnknownSamplerKeys)
{
    SamplerSuite s;
    writeTextFile (s.settingsFile(), "{\"drumsTheme\": \"dark\", \"uiZoom\": 1.75, \"autoUpdateCatalog\": false}");
    writeTextFile (s.samplerSettingsFile(),
                   "{\"mystery\": 1, \"luftsMode\": \"-18\", \"pitchBendRange\": 12, \"visualLatencyMs\": 120}");

    s.state->initialise();

    // The sampler's keys come from its own file only.
    EXPECT_FLOAT_EQ (s.state->getSettingsSnapshot().uiZoom, 1.0f);
    EXPECT_EQ (s.settingsFile().loadFileAsString(),
               "{\"drumsTheme\": \"dark\", \"uiZoom\": 1.75, \"autoUpdateCatalog\": false, \"samplesDirectory\": \"" +
                   s.defaultSamples().getFullPathName() + "\"}");
    EXPECT_EQ (s.samplerSettingsFile().loadFileAsString(),
               "{\"luftsMode\": \"-18\", \"uiZoom\": 1.0, \"visualLatencyMs\": 120, \"pitchBendRange\": 12}");
}

TEST (SamplerSuiteState, SamplerKeysAreClampedOrSnappedWhenLoaded)
{
    struct Case
    {
        const char* productJson;
        float uiZoom;
        int visualLatencyMs;
        int pitchBendRange;
    };
    const Case cases[] = {
        {"{\"uiZoom\": 3}", 2.0f, 80, 2},
        {"{\"uiZoom\": 0.1}", 0.5f, 80, 2},
        {"{\"visualLatencyMs\": -5}", 1.0f, 0, 2},
        {"{\"visualLatencyMs\": 251}", 1.0f, 250, 2},
        {"{\"pitchBendRange\": 24}", 1.0f, 80, 12},
        {"{\"pitchBendRange\": 12}", 1.0f, 80, 12},
        {"{\"pitchBendRange\": 11}", 1.0f, 80, 2},
        {"{\"pitchBendRange\": 5}", 1.0f, 80, 2},
        {"{\"pitchBendRange\": -3}", 1.0f, 80, 2},
        {"{\"pitchBendRange\": 1e300}", 1.0f, 80, 12},
        {"{\"pitchBendRange\": \"twelve\"}", 1.0f, 80, 2},
        {"[12]", 1.0f, 80, 2},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.productJson);
        SamplerSuite s;
        writeTextFile (s.samplerSettingsFile(), c.productJson);
        s.state->initialise();

        const auto settings = s.state->getSettingsSnapshot();
        EXPECT_FLOAT_EQ (settings.uiZoom, c.uiZoom);
        EXPECT_EQ (settings.visualLatencyMs, c.visualLatencyMs);
        EXPECT_EQ (settings.pitchBendRange, c.pitchBendRange);
        EXPECT_EQ (settings.luftsMode, "-14");

        // What was loaded is what was written back.
        const auto written = juce::JSON::parse (s.samplerSettingsFile());
        EXPECT_EQ ((int) written["pitchBendRange"], c.pitchBendRange);
        EXPECT_EQ ((int) written["visualLatencyMs"], c.visualLatencyMs);
        EXPECT_FLOAT_EQ ((float) (double) written["uiZoom"], c.uiZoom);
    }
}

TEST (SamplerSuiteState, SamplesFolderRulesAndTheMoveOfOldWavs)
{
    struct Case
    {
        const char* name;
        const char* samplesDirectory; // "<old>": the old application-data folder; "<home>/...": in the sandbox
        bool replaced;
    };
    const Case cases[] = {
        {"absolute elsewhere", "<home>/My Samples", false},
        {"relative", "Samples", true},
        {"empty", "", true},
        {"old application-data folder", "<old>", true},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        SamplerSuite s;
        const auto old = s.oldDefaultSamples();
        const juce::String setting (c.samplesDirectory);
        const auto configured = setting == "<old>" ? old.getFullPathName()
                                : setting.startsWith ("<home>")
                                    ? s.home.home().getFullPathName() + setting.substring (6)
                                    : setting;
        writeTextFile (s.settingsFile(), "{\"samplesDirectory\": \"" + configured + "\"}");
        const auto target = c.replaced ? s.defaultSamples() : juce::File (configured);
        touchFile (old.getChildFile ("Keys C.wav"), 10);
        touchFile (old.getChildFile ("Bass A.WAV"), 10);
        touchFile (old.getChildFile ("notes.txt"), 10);
        touchFile (target.getChildFile ("Keys C.wav"), 20); // the name is taken

        s.state->initialise();

        // The old folder's WAV files follow the samples folder wherever it is, never over a
        // file already there.
        EXPECT_EQ (s.state->getSettingsSnapshot().samplesDirectory, target.getFullPathName());
        EXPECT_TRUE (target.getChildFile ("Bass A.WAV").existsAsFile());
        EXPECT_FALSE (old.getChildFile ("Bass A.WAV").exists());
        EXPECT_TRUE (old.getChildFile ("Keys C.wav").existsAsFile());
        EXPECT_EQ (target.getChildFile ("Keys C.wav").getSize(), 20);
        EXPECT_TRUE (old.getChildFile ("notes.txt").existsAsFile());
    }
}
