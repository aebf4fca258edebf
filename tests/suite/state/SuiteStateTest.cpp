/*
 * Exercises the suite's shared state against real files in a sandbox, checking what ends up on
 * disk as well as what the state reports. Each test builds its own SandboxedSuite, and files meant
 * to be found at startup are created before initialise(), since that call scans the samples folder
 * and a repeat call does not. Later changes reach the index by adding a path or by moving the
 * samples folder. JSON files are mostly compared as whole strings, so key order, spacing and
 * number format count as behaviour.
 */
#include "tests/suite/state/SuiteStateTestUtil.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using deze::test::SandboxedSuite;
using deze::test::touchFile;

TEST (SuiteState, FirstStartCreatesFoldersAndWritesBothSettingsFilesExactly)
{
    SandboxedSuite s;
    // A leftover scratch folder with a file in it has to exist before initialise(), otherwise the
    // later check that it is gone would pass without any cleanup.
    const auto scratch = s.home.cache().getChildFile ("DazoVozova_Auditions");
    touchFile (scratch.getChildFile ("old_audition.wav"));

    s.state->initialise();

    EXPECT_TRUE (s.maker().isDirectory());
    EXPECT_TRUE (s.cacheFolder().isDirectory());
    EXPECT_TRUE (s.defaultSamples().isDirectory());
    EXPECT_TRUE (s.home.documents().getChildFile ("Deze Audio/Loops").isDirectory());
    EXPECT_FALSE (scratch.exists());

    EXPECT_EQ (s.settingsFile().loadFileAsString(),
               "{\"samplesDirectory\": \"" + s.defaultSamples().getFullPathName() + "\", \"autoUpdateCatalog\": true}");
    EXPECT_EQ (s.productFile().loadFileAsString(), "{\"luftsMode\": \"off\", \"uiZoom\": 1.0}");

    // Both ends of the seed range are inclusive, so 0 is never a valid seed after startup.
    EXPECT_GE (s.state->catalogSeed, 1);
    EXPECT_LE (s.state->catalogSeed, 1000000);
    // Initialising leaves the catalog database unopened.
    EXPECT_EQ (s.state->catalogDb, nullptr);
}

TEST (SuiteState, SecondInitialiseTouchesNoFile)
{
    SandboxedSuite s;
    s.state->initialise();
    // With both files deleted, a second run that did its work again would give itself away by
    // writing them back.
    s.settingsFile().deleteFile();
    s.productFile().deleteFile();
    touchFile (s.defaultSamples().getChildFile ("late.wav"));

    s.state->initialise();

    EXPECT_FALSE (s.settingsFile().exists());
    EXPECT_FALSE (s.productFile().exists());
    EXPECT_FALSE (s.state->isLocalWavIndexed ("late.wav")); // the index was not rebuilt
}

TEST (SuiteState, ConcurrentInitialiseCallersWaitForTheFirst)
{
    SandboxedSuite s;
    // Creates loop0.wav to loop19.wav, so the first caller has a folder to scan while the other
    // threads arrive.
    for (int i = 0; i < 20; ++i)
        touchFile (s.defaultSamples().getChildFile ("loop" + juce::String (i) + ".wav"));

    std::vector<std::thread> threads;
    std::atomic<int> sawIncomplete{0};
    for (int t = 0; t < 8; ++t)
        threads.emplace_back (
            [&]
            {
                s.state->initialise();
                // Whoever returns from initialise sees the finished state.
                if (!s.state->isLocalWavIndexed ("loop19.wav") || s.state->settingsFile.getFullPathName().isEmpty())
                    ++sawIncomplete;
            });
    // Every thread must be joined before the counter is read and before the sandbox they capture
    // by reference is destroyed.
    for (auto& t : threads)
        t.join();
    EXPECT_EQ (sawIncomplete.load(), 0);
}

TEST (SuiteState, SettingsFileKeepsForeignKeysInPlaceAndAppendsNewOnes)
{
    SandboxedSuite s;
    touchFile (s.settingsFile());
    // The stored false must survive although the default is true, and only the missing
    // samplesDirectory is added, at the end. The non-ASCII name checks that the rewrite keeps
    // UTF-8 text intact.
    s.settingsFile().replaceWithText (juce::String::fromUTF8 (
        "{\"drumsTheme\": \"dark\", \"autoUpdateCatalog\": false, \"zevirVolume\": 0.5, \"name\": \"Zoë\"}"));

    s.state->initialise();

    EXPECT_EQ (s.settingsFile().loadFileAsString(),
               juce::String::fromUTF8 ("{\"drumsTheme\": \"dark\", \"autoUpdateCatalog\": false, \"zevirVolume\": 0.5, "
                                       "\"name\": \"Zoë\", \"samplesDirectory\": \"") +
                   s.defaultSamples().getFullPathName() + "\"}");
}

TEST (SuiteState, SamplesFolderRemovedByTheUserComesBack)
{
    SandboxedSuite s;
    s.state->initialise();
    s.defaultSamples().deleteRecursively();
    // This call recreates the folder, so it must come before the isDirectory() check.
    EXPECT_EQ (s.state->getSamplesDirectory(), s.defaultSamples());
    EXPECT_TRUE (s.defaultSamples().isDirectory());
}

TEST (SuiteState, LocalWavIndexIsTopLevelAndIgnoresCase)
{
    SandboxedSuite s;
    touchFile (s.defaultSamples().getChildFile ("Deep_House_Loop.WAV"));
    touchFile (s.defaultSamples().getChildFile (juce::String::fromUTF8 ("Ünder_Loop.wav")));
    touchFile (s.defaultSamples().getChildFile ("notes.txt"));
    touchFile (s.defaultSamples().getChildFile ("sub/Nested.wav"));
    s.state->initialise();

    EXPECT_TRUE (s.state->isLocalWavIndexed ("deep_house_loop.wav"));
    EXPECT_TRUE (s.state->isLocalWavIndexed ("DEEP_HOUSE_LOOP.WAV"));
    // Case folding has to cover non-ASCII letters too: Ü on disk matches ü in the query.
    EXPECT_TRUE (s.state->isLocalWavIndexed (juce::String::fromUTF8 ("üNDER_LOOP.WAV")));
    EXPECT_FALSE (s.state->isLocalWavIndexed ("notes.txt"));
    EXPECT_FALSE (s.state->isLocalWavIndexed ("nested.wav"));

    s.state->addLocalWavToIndex (s.defaultSamples().getChildFile ("Fresh_Download.wav").getFullPathName());
    // A path ending in a slash has no file name, so it must add neither an empty entry nor
    // "folder".
    s.state->addLocalWavToIndex ("/some/folder/");
    EXPECT_TRUE (s.state->isLocalWavIndexed ("fresh_download.wav"));
    // Neither added WAV exists on disk, and this one lies outside the samples folder: the index
    // takes the file name from the path without looking for the file.
    s.state->addLocalWavToIndex ("/downloads/Rain_01.WAV");
    EXPECT_TRUE (s.state->isLocalWavIndexed ("rain_01.wav"));
    EXPECT_FALSE (s.state->isLocalWavIndexed (""));
    EXPECT_FALSE (s.state->isLocalWavIndexed ("folder"));

    const auto stats = s.state->samplesFolderStats();
    // Unlike the index, the stats descend into subfolders. They count files on disk, so the two
    // names added by hand are left out: 3 files of 16 bytes give 48.
    EXPECT_EQ (stats.count, 3); // both top-level WAVs and the one in the subfolder
    EXPECT_EQ (stats.totalBytes, 48);
}

TEST (SuiteState, MovingSamplesFolderMovesTopLevelWavsAndNeverOverwrites)
{
    SandboxedSuite s;
    s.state->initialise();
    const auto oldFolder = s.defaultSamples();
    const auto newFolder = s.home.home().getChildFile ("Elsewhere/New Samples");
    // Distinct sizes show which copy survives a name clash: taken.wav is 12 bytes in the old
    // folder and 99 in the new one.
    touchFile (oldFolder.getChildFile ("a.wav"), 10);
    touchFile (oldFolder.getChildFile ("B.WAV"), 11);
    touchFile (oldFolder.getChildFile ("taken.wav"), 12);
    touchFile (oldFolder.getChildFile ("readme.txt"));
    touchFile (oldFolder.getChildFile ("sub/deep.wav"));
    touchFile (newFolder.getChildFile ("taken.wav"), 99);

    // Starting at -1 proves that the call writes the count. Here a.wav and B.WAV move, giving 2,
    // and taken.wav stays behind as the 1 skipped.
    int skipped = -1;
    EXPECT_EQ (s.state->moveSamplesFolderWavs (newFolder.getFullPathName(), &skipped), 2);
    EXPECT_EQ (skipped, 1);

    EXPECT_TRUE (newFolder.getChildFile ("a.wav").existsAsFile());
    EXPECT_TRUE (newFolder.getChildFile ("B.WAV").existsAsFile());
    EXPECT_EQ (newFolder.getChildFile ("taken.wav").getSize(), 99);
    EXPECT_EQ (oldFolder.getChildFile ("taken.wav").getSize(), 12);
    EXPECT_TRUE (oldFolder.getChildFile ("readme.txt").existsAsFile());
    EXPECT_TRUE (oldFolder.getChildFile ("sub/deep.wav").existsAsFile());

    EXPECT_EQ (s.state->getSettingsSnapshot().samplesDirectory, newFolder.getFullPathName());
    EXPECT_TRUE (s.settingsFile().loadFileAsString().contains (newFolder.getFullPathName()));
    EXPECT_TRUE (s.state->isLocalWavIndexed ("b.wav"));
    EXPECT_FALSE (s.state->isLocalWavIndexed ("readme.txt"));

    // Moving to the folder already configured moves nothing but still saves and re-indexes.
    s.settingsFile().deleteFile();
    // Placed directly on disk, c.wav can only become known through a fresh scan, and the settings
    // file just deleted can only return through a save.
    touchFile (newFolder.getChildFile ("c.wav"));
    EXPECT_EQ (s.state->moveSamplesFolderWavs (newFolder.getFullPathName()), 0);
    EXPECT_TRUE (s.settingsFile().existsAsFile());
    EXPECT_TRUE (s.state->isLocalWavIndexed ("c.wav"));

    // A link to the configured folder is that folder: nothing to move, nothing skipped.
    const auto link = s.home.home().getChildFile ("Samples Link");
    ASSERT_TRUE (newFolder.createSymbolicLink (link, true));
    skipped = -1;
    // Comparing path text alone would treat the link as another folder, find all four top-level
    // WAVs already there and report 4 skipped instead of 0.
    EXPECT_EQ (s.state->moveSamplesFolderWavs (link.getFullPathName(), &skipped), 0);
    EXPECT_EQ (skipped, 0);
    EXPECT_TRUE (newFolder.getChildFile ("c.wav").existsAsFile());
}
