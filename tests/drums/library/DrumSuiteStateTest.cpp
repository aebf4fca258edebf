/*
 * Checks how the drum suite's state loads, repairs and rewrites its two settings files, one shared
 * by the suite and one for the drum keys. Each test builds a new DrumSuite sandbox, plants files
 * in it, calls initialise(), then compares the settings snapshot with the exact text left on disk.
 * The order matters: a later initialise() on the same state does not load again, so input has to
 * be written before the first call.
 */
#include "tests/drums/library/DrumTestUtil.h"

#include <gtest/gtest.h>

using deze::test::DrumSuite;
using deze::test::touchFile;

namespace
{
// Compared as whole text, so the key order, the spacing and the form "1.0" are checked along with
// the values.
const juce::String defaultDrumFile =
    "{\"luftsMode\": \"-14\", \"uiZoom\": 1.0, \"exportFxProcessed\": true, \"visualLatencyMs\": 95}";

// An ASSERT needs a void function and leaves only this helper: after a failed write the test is
// marked failed, but its next lines still run.
void writeText (const juce::File& file, const juce::String& text)
{
    // replaceWithText() does not create missing folders, and files are planted here before
    // initialise() has made any.
    file.getParentDirectory().createDirectory();
    ASSERT_TRUE (file.replaceWithText (text));
}
} // namespace

TEST (DrumSuiteState, FirstStartWritesBothSettingsFilesWithDefaultsAndMakesTheFolders)
{
    DrumSuite s;
    // Gives the samples folder a real WAV, so the index check further down has a file that an
    // indexer could have found.
    touchFile (s.defaultSamples().getChildFile ("Kick.wav"));

    s.state->initialise();

    EXPECT_EQ (s.settingsFile().loadFileAsString(),
               "{\"samplesDirectory\": \"" + s.defaultSamples().getFullPathName() + "\", \"autoUpdateCatalog\": true}");
    EXPECT_EQ (s.drumSettingsFile().loadFileAsString(), defaultDrumFile);

    EXPECT_TRUE (s.cacheFolder().isDirectory());
    EXPECT_TRUE (s.defaultSamples().isDirectory());
    EXPECT_TRUE (s.kitsFolder().isDirectory());
    EXPECT_EQ (s.state->getLoopStacksDirectory(), s.kitsFolder());
    EXPECT_FALSE (s.maker().getChildFile ("sound_durations.json").exists()); // no duration cache
    EXPECT_FALSE (s.state->isLocalWavIndexed ("kick.wav"));                  // no WAV index

    const auto settings = s.state->getSettingsSnapshot();
    EXPECT_EQ (settings.luftsMode, "-14");
    EXPECT_FLOAT_EQ (settings.uiZoom, 1.0f);
    EXPECT_TRUE (settings.exportFxProcessed);
    EXPECT_EQ (settings.visualLatencyMs, 95);
    EXPECT_TRUE (settings.autoUpdateCatalog);

    // No catalog was written, so the status is not ready. The one-shot and drum counts still
    // report 67898, while sounds and packs are 0.
    const auto status = deze::drums::drumCatalogStatus (*s.state);
    EXPECT_FALSE (status.isReady);
    EXPECT_EQ (status.oneShotCount, 67898);
    EXPECT_EQ (status.drumCount, 67898);
    EXPECT_EQ (status.soundCount, 0);
    EXPECT_EQ (status.packCount, 0);
}

TEST (DrumSuiteState, SavingKeepsForeignSuiteKeysAndDropsExtraDrumKeys)
{
    DrumSuite s;
    // uiZoom is planted in the wrong file with a value that differs from the default, so a read
    // from here would show up as 1.75 instead of 1.0.
    writeText (s.settingsFile(), "{\"zevirTheme\": \"dark\", \"uiZoom\": 1.75, \"autoUpdateCatalog\": false}");
    writeText (s.drumSettingsFile(), "{\"mystery\": 1, \"exportFxProcessed\": false, \"luftsMode\": \"-23\"}");

    s.state->initialise();

    // The drum keys are read from the drum file only.
    const auto settings = s.state->getSettingsSnapshot();
    EXPECT_FLOAT_EQ (settings.uiZoom, 1.0f);
    EXPECT_FALSE (settings.exportFxProcessed);
    EXPECT_FALSE (settings.autoUpdateCatalog);
    // Present keys keep their place and value, and the missing samplesDirectory is added at the
    // end. The drum file is instead rebuilt in its fixed order: "mystery" is gone and luftsMode
    // comes first although it was written last.
    EXPECT_EQ (s.settingsFile().loadFileAsString(),
               "{\"zevirTheme\": \"dark\", \"uiZoom\": 1.75, \"autoUpdateCatalog\": false, \"samplesDirectory\": \"" +
                   s.defaultSamples().getFullPathName() + "\"}");
    EXPECT_EQ (s.drumSettingsFile().loadFileAsString(),
               "{\"luftsMode\": \"-23\", \"uiZoom\": 1.0, \"exportFxProcessed\": false, \"visualLatencyMs\": 95}");
}

TEST (DrumSuiteState, DrumKeysAreClampedOrKeptWhenLoaded)
{
    struct Case
    {
        const char* drumJson;
        float uiZoom;
        int visualLatencyMs;
        const char* luftsMode;
        bool exportFxProcessed;
    };
    // Each object sets one key, so the other three must come out as defaults. Zoom is held to
    // 0.5..2 and latency to 0..250; 1e300 has to be clamped before it becomes an int, since that
    // conversion is undefined out of range. The luftsMode text is kept unchecked. An array or
    // broken JSON counts as no settings.
    const Case cases[] = {
        {"{\"uiZoom\": 3}", 2.0f, 95, "-14", true},
        {"{\"uiZoom\": 0.1}", 0.5f, 95, "-14", true},
        {"{\"uiZoom\": 1.25}", 1.25f, 95, "-14", true},
        {"{\"visualLatencyMs\": -5}", 1.0f, 0, "-14", true},
        {"{\"visualLatencyMs\": 400}", 1.0f, 250, "-14", true},
        {"{\"visualLatencyMs\": 1e300}", 1.0f, 250, "-14", true},
        {"{\"luftsMode\": \"loudest please\"}", 1.0f, 95, "loudest please", true},
        {"{\"exportFxProcessed\": false}", 1.0f, 95, "-14", false},
        {"[1, 2]", 1.0f, 95, "-14", true},
        {"not json", 1.0f, 95, "-14", true},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.drumJson);
        DrumSuite s;
        writeText (s.drumSettingsFile(), c.drumJson);
        s.state->initialise();

        const auto settings = s.state->getSettingsSnapshot();
        EXPECT_FLOAT_EQ (settings.uiZoom, c.uiZoom);
        EXPECT_EQ (settings.visualLatencyMs, c.visualLatencyMs);
        EXPECT_EQ (settings.luftsMode, juce::String (c.luftsMode));
        EXPECT_EQ (settings.exportFxProcessed, c.exportFxProcessed);

        // What was loaded is what was written back, with exactly the four keys.
        const auto written = juce::JSON::parse (s.drumSettingsFile());
        // Text that does not parse to an object gives null here, so the test stops before the next
        // line dereferences it.
        ASSERT_NE (written.getDynamicObject(), nullptr);
        EXPECT_EQ (written.getDynamicObject()->getProperties().size(), 4);
        EXPECT_FLOAT_EQ ((float) (double) written["uiZoom"], c.uiZoom);
        EXPECT_EQ ((int) written["visualLatencyMs"], c.visualLatencyMs);
        EXPECT_EQ (written["luftsMode"].toString(), juce::String (c.luftsMode));
    }
}

TEST (DrumSuiteState, SamplesFolderRulesMoveNoFiles)
{
    struct Case
    {
        const char* name;
        const char* suiteJson; // "<old>": the old default folder in application data
        // True where the stored folder gives way to the new default.
        bool replaced;
    };
    const Case cases[] = {
        {"absolute elsewhere", "{\"samplesDirectory\": \"/srv/drum samples\"}", false},
        {"relative", "{\"samplesDirectory\": \"Samples\"}", true},
        {"empty", "{\"samplesDirectory\": \"\"}", true},
        {"old default", "{\"samplesDirectory\": \"<old>\"}", true},
        {"old default with a trailing slash", "{\"samplesDirectory\": \"<old>/\"}", true},
        {"an array", "[\"/srv/drum samples\"]", true},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        DrumSuite s;
        const auto old = s.oldDefaultSamples();
        // The sandbox path is known only at run time, so the table carries a placeholder.
        writeText (s.settingsFile(), juce::String (c.suiteJson).replace ("<old>", old.getFullPathName()));
        touchFile (old.getChildFile ("Kick.wav"));

        s.state->initialise();

        const auto expected = c.replaced ? s.defaultSamples().getFullPathName() : juce::String ("/srv/drum samples");
        EXPECT_EQ (s.state->getSettingsSnapshot().samplesDirectory, expected);
        // Rewritten at once; an array becomes an object with the two keys only.
        EXPECT_EQ (s.settingsFile().loadFileAsString(),
                   "{\"samplesDirectory\": \"" + expected + "\", \"autoUpdateCatalog\": true}");
        // Only the setting changes: the file stays in the old folder and no copy appears in the
        // new one.
        EXPECT_TRUE (old.getChildFile ("Kick.wav").existsAsFile());
        EXPECT_FALSE (s.defaultSamples().getChildFile ("Kick.wav").exists());
    }
}

TEST (DrumSuiteState, ALaterInitialiseReadsNoFile)
{
    DrumSuite s;
    writeText (s.drumSettingsFile(), "{\"visualLatencyMs\": 120}");
    s.state->initialise();

    // A second processor of the module: the files changed on disk are not read again.
    writeText (s.drumSettingsFile(), "{\"visualLatencyMs\": 10}");
    writeText (s.settingsFile(), "{\"autoUpdateCatalog\": false}");
    s.state->initialise();

    const auto settings = s.state->getSettingsSnapshot();
    EXPECT_EQ (settings.visualLatencyMs, 120);
    EXPECT_TRUE (settings.autoUpdateCatalog);
    // The text written between the two calls survives, so the second call does not save either.
    // Writing back the loaded 120 would have replaced it.
    EXPECT_EQ (s.drumSettingsFile().loadFileAsString(), "{\"visualLatencyMs\": 10}");
}
