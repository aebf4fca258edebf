/*
 * Runs the start-up of a sandboxed suite state under the Zevir profile and checks what it leaves
 * behind. Each case builds a fresh sandbox, lays out settings files, samples or a catalog, and
 * only then calls initialise(), because that call reads the files, corrects the values and writes
 * them back. The results are read from the settings snapshot and from the files on disk. The last
 * two tests go on to the catalog check made when an editor opens, which depends on start-up having
 * finished.
 */
#include "tests/ambience/library/ZevirTestUtil.h"
#include "tests/suite/state/CatalogUpdaterTestUtil.h"

#include <gtest/gtest.h>

#include <thread>

using deze::test::touchFile;
using deze::test::ZevirSuite;

namespace
{
// Compared as a whole string, so key order, spacing and the form of numbers (1.0, not 1) are part
// of what is checked.
const juce::String defaultProductFile = "{\"luftsMode\": \"-14\", \"swapSoundStyle\": \"long_mix\", \"uiZoom\": 1.0, "
                                        "\"stemDurationSec\": 16, \"visualLatencyMs\": 80}";

// A failed ASSERT_TRUE returns from this helper only; the calling test is marked as failed but
// runs on.
void writeText (const juce::File& file, const juce::String& text)
{
    // Writing fails when the folder is missing, and callers write before initialise() has run.
    file.getParentDirectory().createDirectory();
    ASSERT_TRUE (file.replaceWithText (text));
}
} // namespace

TEST (ZevirSuiteState, FirstStartMakesFoldersBothSettingsFilesAndTheIndex)
{
    ZevirSuite s;
    // The mixed case is deliberate: the lookup below uses "rain pad.wav", so both the name and the
    // extension must match regardless of case.
    touchFile (s.defaultSamples().getChildFile ("Rain PAD.WAV"));
    touchFile (s.defaultSamples().getChildFile ("deeper/Wind.wav"));

    s.state->initialise();

    EXPECT_TRUE (s.cacheFolder().isDirectory());
    EXPECT_TRUE (s.defaultSamples().isDirectory());
    EXPECT_TRUE (s.scenesFolder().isDirectory());
    EXPECT_EQ (s.state->getLoopStacksDirectory(), s.scenesFolder());
    EXPECT_FALSE (s.maker().getChildFile ("sound_durations.json").exists()); // no duration cache

    EXPECT_EQ (s.settingsFile().loadFileAsString(),
               "{\"samplesDirectory\": \"" + s.defaultSamples().getFullPathName() + "\", \"autoUpdateCatalog\": true}");
    EXPECT_EQ (s.zevirSettingsFile().loadFileAsString(), defaultProductFile);

    EXPECT_TRUE (s.state->isLocalWavIndexed ("rain pad.wav"));
    EXPECT_FALSE (s.state->isLocalWavIndexed ("wind.wav")); // only the folder's own files

    std::lock_guard<std::mutex> lock (s.state->catalogMutex);
    EXPECT_EQ (s.state->catalogDb, nullptr);
    EXPECT_EQ (s.state->zevirCount, 109764); // until a catalog is counted
}

TEST (ZevirSuiteState, SavingKeepsForeignSuiteKeysAndDropsUnknownProductKeys)
{
    ZevirSuite s;
    writeText (s.settingsFile(), "{\"drumsTheme\": \"dark\", \"uiZoom\": 1.75, \"autoUpdateCatalog\": false}");
    writeText (s.zevirSettingsFile(), "{\"mystery\": 1, \"luftsMode\": \"-18\", \"visualLatencyMs\": 120}");

    s.state->initialise();

    // The product's keys are read from its own file only.
    EXPECT_FLOAT_EQ (s.state->getSettingsSnapshot().uiZoom, 1.0f);
    // Keys already present keep their place and value, even autoUpdateCatalog at false; only the
    // missing samplesDirectory is added, at the end.
    EXPECT_EQ (s.settingsFile().loadFileAsString(),
               "{\"drumsTheme\": \"dark\", \"uiZoom\": 1.75, \"autoUpdateCatalog\": false, \"samplesDirectory\": \"" +
                   s.defaultSamples().getFullPathName() + "\"}");
    // The product file is rebuilt in its fixed key order: the two known values survive, the three
    // absent keys get defaults and "mystery" goes.
    EXPECT_EQ (s.zevirSettingsFile().loadFileAsString(),
               "{\"luftsMode\": \"-18\", \"swapSoundStyle\": \"long_mix\", \"uiZoom\": 1.0, \"stemDurationSec\": 16, "
               "\"visualLatencyMs\": 120}");
}

TEST (ZevirSuiteState, ProductKeysAreClampedOrReplacedWhenLoaded)
{
    struct Case
    {
        const char* productJson;
        int stemDurationSec;
        int visualLatencyMs;
        float uiZoom;
        const char* swapSoundStyle;
    };
    // A stem duration outside the accepted values is replaced, not clamped: 10 gives 16, while 8
    // and 30 stay. Latency is clamped to 0..250 and zoom to 0.5..2.0. The 1e300 case needs its
    // limit applied before the conversion to int, which is undefined for a value that does not
    // fit. "[16]" is valid JSON but not an object, so every key falls back to its default.
    const Case cases[] = {
        {"{\"stemDurationSec\": 10}", 16, 80, 1.0f, "long_mix"},
        {"{\"stemDurationSec\": 0}", 16, 80, 1.0f, "long_mix"},
        {"{\"stemDurationSec\": -8}", 16, 80, 1.0f, "long_mix"},
        {"{\"stemDurationSec\": 30}", 30, 80, 1.0f, "long_mix"},
        {"{\"stemDurationSec\": 8}", 8, 80, 1.0f, "long_mix"},
        {"{\"visualLatencyMs\": 300}", 16, 250, 1.0f, "long_mix"},
        {"{\"visualLatencyMs\": -5}", 16, 0, 1.0f, "long_mix"},
        {"{\"visualLatencyMs\": 1e300, \"stemDurationSec\": -1e300}", 16, 250, 1.0f, "long_mix"},
        {"{\"uiZoom\": 3}", 16, 80, 2.0f, "long_mix"},
        {"{\"uiZoom\": 0.1}", 16, 80, 0.5f, "long_mix"},
        {"{\"swapSoundStyle\": \"\"}", 16, 80, 1.0f, "long_mix"},
        {"{\"swapSoundStyle\": \"short_cut\"}", 16, 80, 1.0f, "short_cut"},
        {"[16]", 16, 80, 1.0f, "long_mix"},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.productJson);
        ZevirSuite s;
        writeText (s.zevirSettingsFile(), c.productJson);
        s.state->initialise();

        const auto settings = s.state->getSettingsSnapshot();
        EXPECT_EQ (settings.stemDurationSec, c.stemDurationSec);
        EXPECT_EQ (settings.visualLatencyMs, c.visualLatencyMs);
        EXPECT_FLOAT_EQ (settings.uiZoom, c.uiZoom);
        EXPECT_EQ (settings.swapSoundStyle, juce::String (c.swapSoundStyle));
        EXPECT_EQ (settings.luftsMode, "-14");

        // What was loaded is what was written back.
        const auto written = juce::JSON::parse (s.zevirSettingsFile());
        EXPECT_EQ ((int) written["stemDurationSec"], c.stemDurationSec);
        EXPECT_EQ ((int) written["visualLatencyMs"], c.visualLatencyMs);
    }
}

TEST (ZevirSuiteState, SamplesFolderRulesAndTheMoveOfOldWavs)
{
    struct Case
    {
        const char* name;
        const char* samplesDirectory; // "<old>": exactly the old default folder
        // True when the setting must become the new default folder, which is also when the old
        // wavs are moved.
        bool replaced;
    };
    const Case cases[] = {
        {"absolute", "/srv/zevir samples", false},
        {"relative", "Samples", true},
        {"empty", "", true},
        {"old default", "<old>", true},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ZevirSuite s;
        const auto old = s.oldDefaultSamples();
        // The old folder's path differs per sandbox, so the table holds a marker that is resolved
        // here.
        const juce::String configured =
            juce::String (c.samplesDirectory) == "<old>" ? old.getFullPathName() : juce::String (c.samplesDirectory);
        writeText (s.settingsFile(), "{\"samplesDirectory\": \"" + configured + "\"}");
        touchFile (old.getChildFile ("A.wav"), 10);
        touchFile (old.getChildFile ("B.WAV"), 10);
        touchFile (old.getChildFile ("notes.txt"), 10);
        // The sizes tell the two files apart: 20 bytes here against 10 in the old folder.
        touchFile (s.defaultSamples().getChildFile ("A.wav"), 20); // the name is taken

        s.state->initialise();

        EXPECT_EQ (s.state->getSettingsSnapshot().samplesDirectory,
                   c.replaced ? s.defaultSamples().getFullPathName() : configured);
        EXPECT_EQ (s.defaultSamples().getChildFile ("B.WAV").existsAsFile(), c.replaced);
        // With the line above, this proves a move and not a copy: B.WAV is in exactly one of the
        // two folders.
        EXPECT_NE (old.getChildFile ("B.WAV").existsAsFile(), c.replaced);
        EXPECT_TRUE (old.getChildFile ("A.wav").existsAsFile());
        EXPECT_EQ (s.defaultSamples().getChildFile ("A.wav").getSize(), 20); // never overwritten
        EXPECT_TRUE (old.getChildFile ("notes.txt").existsAsFile());
    }
}

TEST (ZevirSuiteState, EditorOpenCheckOfACatalogAtAndAboveOneMebibyte)
{
    struct Case
    {
        const char* name;
        juce::int64 catalogBytes;
        bool started;
    };
    // The limit is 1024 * 1024 = 1048576 bytes. At that size the check starts although automatic
    // updates are off; one byte more and the catalog counts as present, so nothing is requested.
    const Case cases[] = {
        {"exactly 1 MiB counts as missing", 1048576, true},
        {"larger catalog, updates off", 1048577, false},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        deze::test::UpdaterSandbox sandbox (false); // automatic updates off
        sandbox.suite.reset (deze::SuiteProfile::zevir());
        touchFile (sandbox.db(), static_cast<int> (c.catalogBytes));
        sandbox.versionFile().replaceWithText ("{\"version\": \"v1\"}");
        // An hour-old time cannot equal a newly written one, so a rewritten file is sure to
        // differ.
        sandbox.lastCheckFile().replaceWithText (
            "{\"lastCheckedMs\": " + juce::String (juce::Time::currentTimeMillis() - 3600000) + "}");
        const auto checkBefore = sandbox.lastCheckFile().loadFileAsString();
        sandbox.serve (sandbox.fx.tinyGz, "v1");

        sandbox.state().initialise();
        sandbox.state().checkCatalogOnEditorOpen();
        // Without this wait the case expecting no request could pass simply because a request had
        // not been made yet.
        sandbox.waitIdle();

        EXPECT_EQ (sandbox.service.requestCount ("/catalog_version.json"), c.started ? 1 : 0);
        EXPECT_EQ (sandbox.lastCheckFile().loadFileAsString() != checkBefore, c.started);
        EXPECT_EQ (sandbox.state().getUpdateStatus().isNotEmpty(), c.started);
    }
}

TEST (ZevirSuiteState, EditorOpenCheckIgnoresAStateStillStartingUp)
{
    ZevirSuite s;
    // Any update started by mistake would reach a closed port on this machine only.
    writeText (s.settingsFile(), "{\"catalogEndpoint\": \"http://127.0.0.1:9\"}");

    // Declared outside the block so that it can be joined after the lock is released; joining
    // inside would deadlock, as initialise() waits for that lock.
    std::thread starter;
    {
        // The start-up work waits for the catalog lock part-way (after it made the cache
        // folder): the state is initialising but not finished.
        std::unique_lock<std::mutex> lock (s.state->catalogMutex);
        starter = std::thread ([&] { s.state->initialise(); });
        const auto deadline = juce::Time::getMillisecondCounter() + 20000;
        // The deadline turns a start-up that never makes the folder into a failed check instead of
        // a hang.
        while (!s.cacheFolder().isDirectory() && juce::Time::getMillisecondCounter() < deadline)
            juce::Thread::sleep (2);
        // EXPECT rather than ASSERT: an early return would destroy a thread that is still
        // joinable, which terminates the program.
        EXPECT_TRUE (s.cacheFolder().isDirectory());
        // This flag is already set while start-up runs, so it does not show that the state is
        // ready; initialiseFinished does.
        EXPECT_TRUE (s.state->initialised.load());

        // This thread holds catalogMutex, which is not recursive, so the call has to return
        // without locking it.
        s.state->checkCatalogOnEditorOpen();
        EXPECT_FALSE (s.state->updating.load());
        EXPECT_FALSE (s.cacheFolder().getChildFile ("last_catalog_check.json").exists());
    }
    starter.join();
    EXPECT_TRUE (s.state->initialiseFinished.load());
}
