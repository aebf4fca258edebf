// The plug-in state of "Deze Drums": what a fresh and a filled processor save, which blocks
// a restore ignores, the page's state text, and the reload of the lanes' sound files: which
// lanes it loads, in which order, and what a newer restore or the processor going away does
// to a reload under way. The reload's decode is held back by taking the processor's decode
// mutex, so each race is played out in a fixed order.

#include "suite/state/JsonFile.h"
#include "tests/drums/plugin/DrumTestSupport.h"

#include <chrono>
#include <random>
#include <thread>

using namespace deze::drums;
using deze::test::drums::soxSound;

namespace
{
using namespace std::chrono_literals;

struct DrumStateTest : deze::test::drums::DrumProcessorFixture
{
    std::unique_ptr<DezeKitsAudioProcessor> processor = std::make_unique<DezeKitsAudioProcessor>();
    juce::TemporaryFile folderName;
    juce::File sounds = folderName.getFile();

    void SetUp() override { ASSERT_TRUE (sounds.createDirectory()); }
    void TearDown() override
    {
        processor.reset();
        sounds.deleteRecursively();
    }

    /** A 16-bit WAV of `seconds` of a sine at `hz` in the sounds folder. */
    juce::File wav (const juce::String& name, double seconds, double hz = 440.0)
    {
        const auto file = soxSound (sounds.getChildFile (name), 48000.0, 2,
                                    {"synth", juce::String (seconds), "sine", juce::String (hz)});
        EXPECT_TRUE (file.existsAsFile()) << name;
        return file;
    }

    static juce::MemoryBlock save (DezeKitsAudioProcessor& p)
    {
        juce::MemoryBlock block;
        p.getStateInformation (block);
        return block;
    }

    static void restore (DezeKitsAudioProcessor& p, const juce::MemoryBlock& block)
    {
        p.setStateInformation (block.getData(), (int) block.getSize());
    }

    static void restore (DezeKitsAudioProcessor& p, const juce::String& text)
    {
        p.setStateInformation (text.toRawUTF8(), (int) text.getNumBytesAsUTF8());
    }

    static juce::var parse (const juce::MemoryBlock& block)
    {
        juce::var v;
        EXPECT_TRUE (juce::JSON::parse (block.toString(), v).wasOk());
        return v;
    }

    /** A state whose kit marks `lanes` (index, file) loaded, the others as saved. */
    juce::MemoryBlock stateNaming (const std::vector<std::pair<int, juce::File>>& lanes)
    {
        auto state = parse (save (*processor));
        for (const auto& [index, file] : lanes)
        {
            auto* lane = state["engineKit"]["lanes"][index].getDynamicObject();
            lane->setProperty ("isLoaded", true);
            lane->setProperty ("soundId", "id" + juce::String (index));
            lane->setProperty ("title", file.getFileNameWithoutExtension());
            lane->setProperty ("localWavPath", file.getFullPathName());
        }
        const auto text = deze::JsonFile::toJsonText (state);
        return {text.toRawUTF8(), text.getNumBytesAsUTF8()};
    }

    /** Waits (at most a minute) until the processor's jobs have all returned. */
    static void waitForJobs (DezeKitsAudioProcessor& p)
    {
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (p.workers.getRunningCount() > 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for (2ms);
        ASSERT_EQ (p.workers.getRunningCount(), 0);
    }

    static juce::String pathOf (const DrumLane& lane) { return lane.getTexts().localWavPath; }

    /** Waits (at most a minute) until the processor's reload has reached its first lane. */
    static void waitForFirstReloadedLane (DezeKitsAudioProcessor& p, int before = 0)
    {
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (p.reloadLanesStarted.load() <= before && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for (1ms);
        ASSERT_GT (p.reloadLanesStarted.load(), before);
    }
};
} // namespace

TEST_F (DrumStateTest, AFreshProcessorSavesTwelveEmptyLanesAndItsRestoreStartsNoJob)
{
    const auto block = save (*processor);
    const auto text = block.toString();
    ASSERT_TRUE (text.startsWith ("{\n  \"engineKit\": {\n    \"format\": \"DezeDrumsPreset\","));
    EXPECT_NE (static_cast<const char*> (block.getData())[block.getSize() - 1], 0); // no terminating zero

    const auto state = parse (block);
    const auto& keys = state.getDynamicObject()->getProperties();
    ASSERT_EQ (keys.size(), 2);
    EXPECT_EQ (keys.getName (0).toString(), "engineKit");
    EXPECT_EQ (keys.getName (1).toString(), "uiState");
    EXPECT_TRUE (state["uiState"].isString());
    EXPECT_EQ (state["uiState"].toString(), "");
    EXPECT_EQ (state["engineKit"]["name"].toString(), "DAW Session Kit");
    EXPECT_EQ (state["engineKit"]["genre"].toString(), "Custom");
    ASSERT_EQ (state["engineKit"]["lanes"].size(), 12);
    for (int i = 0; i < 12; ++i)
        EXPECT_FALSE (static_cast<bool> (state["engineKit"]["lanes"][i]["isLoaded"])) << i;

    DezeKitsAudioProcessor other;
    restore (other, block);
    EXPECT_EQ (other.workers.getStartedCount(), 0);
    EXPECT_TRUE (save (other) == block);
}

TEST_F (DrumStateTest, TheKitThePageStateAndNonAsciiTextsComeBackExactly)
{
    processor->setUiState (juce::String::fromUTF8 ("{\"tab\": \"Gr\xc3\xbc\x6e\"}"));
    processor->lanes[3].setTexts ({"77", juce::String::fromUTF8 ("Sn\xc3\xa4re \xe2\x80\x94 B"), "snare", "", ""});
    processor->lanes[3].steps[9].active = true;
    processor->lanes[3].steps[9].ratchet = 2;
    processor->lanes[10].volume = 0.3f;
    processor->bpm = 133.0;
    processor->parameterTree.getParameter ("pad4Pan")->setValueNotifyingHost (0.75f);

    const auto block = save (*processor);
    // The title's UTF-8 bytes are in the block as they are, not as escapes.
    const std::string bytes (static_cast<const char*> (block.getData()), block.getSize());
    EXPECT_NE (bytes.find ("Sn\xc3\xa4re \xe2\x80\x94 B"), std::string::npos);
    EXPECT_EQ (bytes.find ("\\u"), std::string::npos);

    DezeKitsAudioProcessor other;
    restore (other, block);
    EXPECT_EQ (other.getUiState(), processor->getUiState());
    EXPECT_EQ (other.lanes[3].getRole(), "snare");
    EXPECT_TRUE (other.lanes[3].steps[9].active.load());
    EXPECT_EQ (other.lanes[10].volume.load(), 0.3f);
    EXPECT_EQ (other.bpm.load(), 133.0);
    EXPECT_NEAR (other.parameterTree.getParameter ("pad4Pan")->getValue(), 0.75f, 1e-6f);
    EXPECT_EQ (other.workers.getStartedCount(), 0);
}

TEST_F (DrumStateTest, ForeignBlocksChangeNothing)
{
    processor->setUiState ("page");
    processor->lanes[1].steps[0].active = true;
    const auto before = save (*processor);

    std::mt19937 random (7);
    juce::MemoryBlock noise (65 * 1024 * 1024);
    for (size_t i = 0; i < noise.getSize(); ++i)
        noise[i] = (char) (random() & 0xff);
    const juce::MemoryBlock smallNoise (noise.getData(), 4096);
    const auto bytesOf = [] (const juce::String& text)
    { return juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8()); };

    const struct
    {
        const char* name;
        juce::MemoryBlock block;
    } cases[] = {
        {"empty", {}},
        {"two bytes", bytesOf ("{}")},
        {"truncated JSON", bytesOf (before.toString().substring (0, (int) before.getSize() / 2))},
        {"an array", bytesOf (R"([{"uiState": "x", "engineKit": {}}])")},
        {"a number", bytesOf ("12345")},
        {"noise", smallNoise},
        {"65 MiB of noise", noise},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        restore (*processor, c.block);
        EXPECT_TRUE (save (*processor) == before);
    }
    processor->setStateInformation (nullptr, 100);
    EXPECT_TRUE (save (*processor) == before);
    EXPECT_EQ (processor->workers.getStartedCount(), 0);
}

TEST_F (DrumStateTest, ThePageStateIsStoredAsTextWithOrWithoutAKit)
{
    const struct
    {
        const char* state;
        const char* expected;
    } cases[] = {
        {R"({"uiState": "{\"a\": 1}"})", R"({"a": 1})"},
        {R"({"uiState": 42})", "42"},
        {R"({"uiState": 1.5})", "1.5"},
        {R"({"uiState": {"tab": 2, "open": [true]}})", R"({"tab": 2, "open": [true]})"},
        {R"({"uiState": null})", ""},
        {R"({"uiState": "kept", "engineKit": []})", "kept"},
    };
    processor->lanes[2].steps[3].active = true;
    for (const auto& c : cases)
    {
        restore (*processor, juce::String (c.state));
        EXPECT_EQ (processor->getUiState(), c.expected) << c.state;
    }
    // None of them had a kit object: the pattern is still there.
    EXPECT_TRUE (processor->lanes[2].steps[3].active.load());
}

TEST_F (DrumStateTest, TheReloadLoadsTheLanesWhoseFilesExistSideBySideAndLeavesTheOthers)
{
    const auto first = wav ("first.wav", 20.0, 220.0);
    const auto second = wav ("second.wav", 0.5, 330.0);
    const auto notLoaded = wav ("not-loaded.wav", 0.5, 550.0);
    const auto missing = sounds.getChildFile ("missing.wav");
    const auto before = wav ("before.wav", 0.5, 660.0);

    // Lanes 5 and 7 hold a sound before the restore.
    ASSERT_TRUE (processor->loadLaneFromFile (5, before, "b", "before", "", 60, false));
    ASSERT_TRUE (processor->loadLaneFromFile (7, before, "b", "before", "", 60, false));

    auto state = parse (stateNaming ({{0, first}, {2, second}, {5, missing}}));
    auto* lane7 = state["engineKit"]["lanes"][7].getDynamicObject();
    lane7->setProperty ("isLoaded", false);
    lane7->setProperty ("localWavPath", notLoaded.getFullPathName());
    restore (*processor, deze::JsonFile::toJsonText (state));
    EXPECT_EQ (processor->workers.getStartedCount(), 3) << "one job for each lane that names a sound";
    waitForJobs (*processor);

    EXPECT_EQ (pathOf (processor->lanes[0]), first.getFullPathName());
    EXPECT_EQ (processor->lanes[0].getTexts().title, "first");
    EXPECT_EQ (pathOf (processor->lanes[2]), second.getFullPathName());
    EXPECT_NEAR (processor->lanes[0].duration.load(), 20.0, 1e-3);
    // A missing file and a lane saved as not loaded keep the sound they had.
    EXPECT_EQ (pathOf (processor->lanes[5]), before.getFullPathName());
    EXPECT_EQ (pathOf (processor->lanes[7]), before.getFullPathName());
    EXPECT_TRUE (processor->lanes[5].isLoaded.load());
    EXPECT_FALSE (processor->lanes[1].isLoaded.load());

    // Saved again, the reloaded kit names its files; restored into a new processor, it
    // comes back with the same kit once the lanes are in.
    const auto saved = save (*processor);
    DezeKitsAudioProcessor other;
    restore (other, saved);
    waitForJobs (other);
    EXPECT_TRUE (save (other) == saved);
}

TEST_F (DrumStateTest, FoldersDevicesAndPathsNotInTheirPlainFormAreNeverReadAndTheirLaneKeepsItsRecord)
{
    // Each names something that exists: a folder, a device, and a real sound by a path
    // relative to the working folder or with a ".." in it.
    const auto sound = wav ("a.wav", 0.2);
    const auto relative = sound.getRelativePathFrom (juce::File::getCurrentWorkingDirectory());
    ASSERT_FALSE (juce::File::isAbsolutePath (relative));
    ASSERT_TRUE (juce::File::getCurrentWorkingDirectory().getChildFile (relative).existsAsFile());
    const auto dotted = sounds.getFullPathName() + "/../" + sounds.getFileName() + "/a.wav";
    ASSERT_TRUE (juce::File (dotted).existsAsFile());

    for (const auto& path : {sounds.getFullPathName(), juce::String ("/dev/zero"), relative, dotted})
    {
        auto state = parse (save (*processor));
        auto* lane = state["engineKit"]["lanes"][4].getDynamicObject();
        lane->setProperty ("isLoaded", true);
        lane->setProperty ("localWavPath", path);
        restore (*processor, deze::JsonFile::toJsonText (state));
        // The reload looks for the sound elsewhere (the samples folder, the cache; it has no
        // address) and gives up without reading the path: the lane stays empty and keeps
        // its saved record.
        waitForJobs (*processor);
        EXPECT_FALSE (processor->lanes[4].isLoaded.load()) << path;
        const auto failures = processor->pendingSounds.failures();
        ASSERT_EQ (failures.size(), 1u) << path;
        EXPECT_EQ (failures[0].slot, 4);
        EXPECT_EQ (parse (save (*processor))["engineKit"]["lanes"][4]["localWavPath"].toString(), path);
    }
}

TEST_F (DrumStateTest, ANewerRestoreSupersedesAReloadUnderWay)
{
    const auto oldA = wav ("old-a.wav", 1.0, 220.0);
    const auto oldB = wav ("old-b.wav", 1.0, 330.0);
    const auto newA = wav ("new-a.wav", 1.0, 440.0);
    const auto oldState = stateNaming ({{0, oldA}, {1, oldB}, {2, oldB}});
    const auto newState = stateNaming ({{0, newA}});
    const auto silentState = stateNaming ({});

    {
        // The older reload waits to decode its first lane when a project without sounds is
        // restored: the decoded sound is not installed, and no further lane is loaded.
        std::unique_lock<std::mutex> decoding (processor->decodeMutex);
        restore (*processor, oldState);
        waitForFirstReloadedLane (*processor);
        restore (*processor, silentState);
    }
    waitForJobs (*processor);
    for (int lane = 0; lane < 3; ++lane)
        EXPECT_FALSE (processor->lanes[(size_t) lane].isLoaded.load()) << lane;
    EXPECT_EQ (processor->workers.getStartedCount(), 3) << "one job for each lane that names a sound";

    {
        // Both reloads wait for the decode mutex: whichever gets it first, only the newer
        // project's sound is installed.
        std::unique_lock<std::mutex> decoding (processor->decodeMutex);
        restore (*processor, oldState);
        restore (*processor, newState);
        std::this_thread::sleep_for (50ms);
    }
    waitForJobs (*processor);
    EXPECT_EQ (pathOf (processor->lanes[0]), newA.getFullPathName());
    EXPECT_FALSE (processor->lanes[1].isLoaded.load());
    EXPECT_FALSE (processor->lanes[2].isLoaded.load());
    EXPECT_EQ (processor->workers.getStartedCount(), 7);
}

TEST_F (DrumStateTest, AStateSavedBeforeTheReloadReachesALaneKeepsThatLanesSound)
{
    const auto a = wav ("a.wav", 1.0, 220.0);
    const auto b = wav ("b.wav", 1.0, 330.0);
    const auto old = wav ("old.wav", 1.0, 550.0);
    // A regular file that does not decode: the reload tries it and fails.
    const auto broken = sounds.getChildFile ("broken.wav");
    ASSERT_TRUE (broken.replaceWithText (juce::String::repeatedString ("x", 4096)));
    const auto state = stateNaming ({{0, a}, {1, b}, {4, broken}});
    const auto other = stateNaming ({{2, b}});
    const auto laneOf = [] (const juce::MemoryBlock& block, int index)
    { return parse (block)["engineKit"]["lanes"][index]; };

    // The instance played another sound in lane 1 before the project was opened.
    ASSERT_TRUE (processor->loadLaneFromFile (1, old, "old", "old", "", 60, false));
    {
        std::unique_lock<std::mutex> decoding (processor->decodeMutex);
        restore (*processor, state);
        waitForFirstReloadedLane (*processor);
        // Nothing is decoded yet and lane 1 still holds the old sound, but the host saves
        // the project as it was opened.
        EXPECT_EQ (pathOf (processor->lanes[1]), old.getFullPathName());
        EXPECT_TRUE (save (*processor) == state);
    }
    waitForJobs (*processor);
    const auto reloaded = save (*processor);
    EXPECT_EQ (laneOf (reloaded, 0)["localWavPath"].toString(), a.getFullPathName());
    EXPECT_EQ (laneOf (reloaded, 1)["localWavPath"].toString(), b.getFullPathName());
    EXPECT_EQ (laneOf (reloaded, 1)["soundId"].toString(), "id1");
    // A file the reload could not load keeps the lane's saved record, and says why.
    EXPECT_TRUE (static_cast<bool> (laneOf (reloaded, 4)["isLoaded"]));
    EXPECT_EQ (laneOf (reloaded, 4)["localWavPath"].toString(), broken.getFullPathName());
    EXPECT_FALSE (processor->lanes[4].isLoaded.load());
    ASSERT_EQ (processor->pendingSounds.failures().size(), 1u);
    EXPECT_EQ (processor->pendingSounds.failures()[0].slot, 4);
    EXPECT_TRUE (processor->pendingSounds.failures()[0].reason.contains ("could not be read as audio"));

    // A newer restore replaces what an older one left pending; the user's clear of a lane
    // in the window is saved as such.
    processor->clearLane (0);
    processor->clearLane (1);
    {
        std::unique_lock<std::mutex> decoding (processor->decodeMutex);
        const int started = processor->reloadLanesStarted.load();
        restore (*processor, state);
        waitForFirstReloadedLane (*processor, started);
        restore (*processor, other);
        const auto saved = save (*processor);
        for (int lane : {0, 1, 4})
            EXPECT_FALSE (static_cast<bool> (laneOf (saved, lane)["isLoaded"])) << lane;
        EXPECT_EQ (laneOf (saved, 2)["localWavPath"].toString(), b.getFullPathName());

        processor->clearLane (2);
        EXPECT_FALSE (static_cast<bool> (laneOf (save (*processor), 2)["isLoaded"]));
    }
    waitForJobs (*processor);
    EXPECT_FALSE (processor->lanes[0].isLoaded.load());
    EXPECT_EQ (pathOf (processor->lanes[2]), b.getFullPathName());
    EXPECT_FALSE (processor->pendingSounds.anyPending());
}

TEST_F (DrumStateTest, GoingAwayDuringAReloadFinishesTheLaneUnderWayAndLoadsNoOther)
{
    const auto a = wav ("a.wav", 1.0, 220.0);
    const auto b = wav ("b.wav", 1.0, 330.0);
    const auto state = stateNaming ({{0, a}, {1, b}, {2, b}});

    {
        // The alive flag is cleared while the lanes wait to be decoded, as the destructor
        // does first.
        std::unique_lock<std::mutex> decoding (processor->decodeMutex);
        restore (*processor, state);
        waitForFirstReloadedLane (*processor);
        processor->alive->store (false);
    }
    waitForJobs (*processor);
    // The lanes reload side by side: each whose load was under way may finish, with its own
    // sound, and no job is left running.
    for (int lane = 0; lane < 3; ++lane)
    {
        if (processor->lanes[(size_t) lane].isLoaded.load())
        {
            EXPECT_EQ (pathOf (processor->lanes[(size_t) lane]), (lane == 0 ? a : b).getFullPathName()) << lane;
        }
    }

    // Destroyed for real right after a restore, or while a lane waits to be decoded: the
    // destructor waits for the lane under way (sanitizer builds check nothing is touched
    // after it).
    for (int delayMs : {0, 1, 5, 20})
    {
        auto p = std::make_unique<DezeKitsAudioProcessor>();
        restore (*p, state);
        std::this_thread::sleep_for (std::chrono::milliseconds (delayMs));
        p.reset();
    }
    auto held = std::make_unique<DezeKitsAudioProcessor>();
    std::unique_lock<std::mutex> decoding (held->decodeMutex);
    restore (*held, state);
    std::thread destroyer ([&held] { held.reset(); });
    std::this_thread::sleep_for (50ms);
    decoding.unlock();
    decoding.release();
    destroyer.join();
    EXPECT_EQ (held, nullptr);
}
