// The drag-out functions against a real processor and real files, with a stand-in for the
// mouse and the drop target: which sounds have a local WAV, the file and multi-file drags,
// and the rendered lane and mix drags with the files they leave in "<samples>/Loops".

#include "loops/editor/DragOutNatives.h"
#include "loops/plugin/DazoVozovaAudioProcessor.h"
#include "suite/state/SuiteState.h"
#include "tests/common/FakeDragBackend.h"
#include "tests/common/NativeTestSupport.h"
#include "tests/common/TempHome.h"
#include "tests/loops/plugin/RenderTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace deze;
using namespace deze::loops;

namespace
{
// The reply as compact JSON text (no texts compared here hold ": " or ", ").
juce::String json (const juce::var& value)
{
    // JUCE's single-line form puts a space after each colon and comma, which would clutter the
    // expected texts. Both are squeezed out, so {"ok": true, "dropped": false} becomes
    // {"ok":true,"dropped":false}. A comma is only tightened when a quote follows it, so a list of
    // plain numbers would keep its spaces.
    return juce::JSON::toString (value, true).replace ("\": ", "\":").replace (", \"", ",\"");
}

using test::FakeDragBackend;

// Each test gets a fresh fixture, so lanes, files and backend settings never carry over between
// tests. Members are built in the order written and destroyed in reverse: the state takes its
// folders from the temporary home, so the home has to stay first.
struct DragOutNatives : ::testing::Test
{
    test::TempHome home;
    SuiteState state{SuiteProfile::loops(), SuiteFolders{home.config(), home.documents(), home.cache()}};
    DazoVozovaAudioProcessor processor;
    // Held by pointer so that a test can reset it to play an editor that closes in mid-call.
    // context() dereferences it, so no further call may be started after the reset.
    std::unique_ptr<juce::Component> editor = std::make_unique<juce::Component>();
    // Shared with every context handed out, so a setting changed here also reaches calls and
    // registrations made earlier.
    std::shared_ptr<FakeDragBackend> backend = std::make_shared<FakeDragBackend>();

    // What reached the page, in order: "answer" and "event:<id>" entries.
    juce::StringArray sequence;
    // Each payload is stored together with its entry in "sequence", so the two vectors hold the
    // contents and "sequence" holds their order relative to each other.
    std::vector<juce::var> answers, events;

    void SetUp() override
    {
        // The rate matches the 48000 Hz used for the test tones and lane loops below.
        processor.prepareToPlay (48000.0, 512);
        processor.setLoudnessMode ("off");
    }
    // Runs before the fixture's members are destroyed, so the processor is released while its home
    // and state still exist.
    void TearDown() override { processor.releaseResources(); }

    DragOutNativeContext context()
    {
        // Built anew for each call and tied to the editor of that moment. The callback captures
        // the fixture, so it must not fire after the test has ended.
        return {processor, *editor, state,
                [this] (const juce::Identifier& id, const juce::var& payload)
                {
                    sequence.add ("event:" + id.toString());
                    events.push_back (payload);
                },
                backend};
    }

    using Function = void (*) (const DragOutNativeContext&, const juce::Array<juce::var>&,
                               platform::NativeFunctionCompletion);
    using SoundFunction = void (*) (const SoundDragContext&, const juce::Array<juce::var>&,
                                    platform::NativeFunctionCompletion);

    platform::NativeFunctionCompletion recordAnswer()
    {
        // A render calls this long after start() has returned, which is why it writes to the
        // fixture and not to locals. The "answer" entry lets a test prove that the reply came
        // before the event.
        return [this] (juce::var reply)
        {
            sequence.add ("answer");
            answers.push_back (reply);
        };
    }

    // The overload is chosen by the type of the function pointer, so tests can pass either kind
    // without naming its context. The context is a temporary that ends with this statement: a
    // function that answers later has to keep its own copy.
    void start (Function function, const juce::Array<juce::var>& args) { function (context(), args, recordAnswer()); }

    // The suite's sound drags, over this context as the loop editor registers them.
    void start (SoundFunction function, const juce::Array<juce::var>& args)
    {
        function (soundDragContext (context()), args, recordAnswer());
    }

    // Calls and waits (pumping the message thread) for the answer; renders answer later.
    template <typename AnyFunction> juce::var call (AnyFunction function, const juce::Array<juce::var>& args)
    {
        // Clearing first means that everything a test reads after call() belongs to that call
        // alone, the log included.
        clearRecords();
        start (function, args);
        // Waits at most 20 seconds, in 2000 steps of 10 ms, and stops at the first answer. A
        // function that answers before it returns skips the loop entirely.
        for (int waited = 0; waited < 20000 && answers.empty(); waited += 10)
            test::pumpMessages (10);
        test::pumpMessages (20); // a second answer would show up here
        // A non-fatal check, because gtest's ASSERT macros cannot be used in a function that
        // returns a value. With no answer the caller gets a void var, so its own comparison fails
        // instead of front() reading an empty vector.
        EXPECT_EQ (answers.size(), 1u) << "each call is answered exactly once";
        return answers.empty() ? juce::var() : answers.front();
    }

    // Only the records are wiped. The backend's leftDown, ending and duringDrag stay as last set,
    // so a test that goes through several cases has to set them again for each one.
    void clearRecords()
    {
        sequence.clear();
        answers.clear();
        events.clear();
        backend->drags.clear();
        backend->filesExistedDuringDrag.clear();
        // The log is appended to on disk, so it is removed to keep an earlier call's lines out of
        // logLines(). With no file, logLines() reads an empty text and returns an empty list.
        logFile().deleteFile();
    }

    juce::File logFile() const { return home.config().getChildFile ("Deze Audio/drag_diagnostic.log"); }

    juce::StringArray logLines() const
    {
        juce::StringArray lines;
        // Both characters are separators on their own, so a "\r\n" ending yields an extra empty
        // token, which the next step removes.
        lines.addTokens (logFile().loadFileAsString(), "\r\n", "");
        lines.removeEmptyStrings();
        // Cuts the varying prefix through the first "] ", so "[...] startNativeFileDrag: x" is
        // compared as "startNativeFileDrag: x". A line without that mark becomes empty and would
        // show up as a mismatch.
        for (auto& line : lines)
            line = line.fromFirstOccurrenceOf ("] ", false, false);
        return lines;
    }

    juce::File samples() { return state.getSamplesDirectory(); }
    juce::File loopsFolder() { return samples().getChildFile ("Loops"); }

    juce::File writeFile (const juce::File& file, const juce::MemoryBlock& bytes)
    {
        // The parent may not exist yet, as with the samples folder in a new home, and writing into
        // it would then fail.
        file.getParentDirectory().createDirectory();
        file.replaceWithData (bytes.getData(), bytes.getSize());
        return file;
    }

    static juce::MemoryBlock wav16()
    {
        // 0.1 s at 48000 Hz is 4800 frames; at 2 bytes per sample and two channels that makes
        // 19200 bytes plus the header. This is well above the 2048-byte file that the lookup
        // rejects as too small.
        return test::wavBytes (test::makeTone (0.1, 48000.0), 48000.0); // 16-bit, about 19 KB
    }

    // The name has to be the title with underscores for spaces if a sound is to be found by title
    // alone: "Kick Loop" is looked up as "Kick_Loop.wav".
    juce::File sampleWav (const juce::String& name) { return writeFile (samples().getChildFile (name), wav16()); }

    // A lane holding a sounding 4-beat loop at 120 BPM, with its identity as a load stores it.
    void loadLane (int lane, const juce::String& id, const juce::String& title, const juce::String& localWavPath = {})
    {
        // 4 beats at 120 BPM last 2 seconds, or 96000 samples at this rate. The tempo has to agree
        // with the bpm stored below, since that is what the host's tempo is held against.
        test::placeSoundingLoop (processor.lanes[(size_t) lane], 48000.0, 120.0, 4.0, 0.3f, 220.0);
        // The identity fields are written under the processor's metadata lock, which is held to
        // the end of the function.
        const std::lock_guard<std::mutex> lock (processor.metadataMutex);
        auto& l = processor.lanes[(size_t) lane];
        l.soundId = id;
        l.title = title;
        l.localWavPath = localWavPath;
        // With hostBpm also at 120 the lane needs no processing and its own WAV is dragged; at
        // 124.4 or 90 it has to be rendered.
        l.bpm = 120.0;
    }

    // Lists hidden entries and folders as well, so a leftover dot-named scratch file would be
    // noticed. A "Loops" folder that does not exist gives an empty list.
    juce::StringArray loopsFiles()
    {
        juce::StringArray names;
        for (const auto& f : loopsFolder().findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
            names.add (f.getFileName());
        // Directory order differs between file systems, so the names are sorted to make
        // comparisons repeatable.
        names.sort (false);
        return names;
    }
};

juce::var object (std::initializer_list<std::pair<const char*, juce::var>> properties)
{
    return test::pageObject (properties);
}

// An empty list still gives an array value and not a void one, which lets tests tell "empty list"
// from "no list".
juce::var array (std::initializer_list<juce::var> items)
{
    return juce::var (juce::Array<juce::var> (items));
}
} // namespace

//==============================================================================
TEST_F (DragOutNatives, CheckLocalSoundWavsResolvesEachItemAndReportsTheButton)
{
    // Named so that no title in this test leads to it: item 1 has the title "x" and can only be
    // found through its "localWavPath".
    const auto valid = sampleWav ("elsewhere.wav");
    const auto byTitle = sampleWav ("Title_Loop.wav");
    // 2048 zero bytes, so it exists on disk but is no usable WAV. Item 2 points here and must
    // still be found through its title.
    const auto small = writeFile (home.home().getChildFile ("small.wav"), juce::MemoryBlock (2048, true));
    auto notWave = wav16();
    // Bytes 8 to 11 of a RIFF file name its form, normally "WAVE". Only these change, so the file
    // keeps its "RIFF" mark and its full size and has to be rejected for its form alone.
    std::memcpy (static_cast<char*> (notWave.getData()) + 8, "AVI ", 4);
    const auto wrongHeader = writeFile (home.home().getChildFile ("riff.wav"), notWave);

    backend->leftDown = false;
    struct Case
    {
        const char* name;
        juce::Array<juce::var> args;
        const char* expected;
    };
    const juce::String validPath = valid.getFullPathName(), titlePath = byTitle.getFullPathName();
    // None of these rows names a sound, so nothing can be absent: "allPresent" is true and "files"
    // is an empty object, not an error.
    const Case cases[] = {
        {"no argument", {}, R"({"ok":true,"allPresent":true,"files":{},"leftMouseDown":false})"},
        {"empty items",
         {object ({{"items", array ({})}})},
         R"({"ok":true,"allPresent":true,"files":{},"leftMouseDown":false})"},
        {"items not an array",
         {object ({{"items", 3}})},
         R"({"ok":true,"allPresent":true,"files":{},"leftMouseDown":false})"},
    };
    for (const auto& c : cases)
        EXPECT_EQ (json (call (&checkLocalSoundWavs, c.args)), c.expected) << c.name;

    // The bare array form; a local path that is too small or not RIFF/WAVE falls back to the
    // samples-folder file of the title; a number id reads as its text; a later item of the
    // same id replaces the entry while "allPresent" still counts the missing one.
    const auto items =
        array ({object ({{"id", 1}, {"title", "x"}, {"localWavPath", validPath}}),
                object ({{"id", "2"}, {"title", "Title Loop"}, {"localWavPath", small.getFullPathName()}}),
                object ({{"id", "3"}, {"title", "Nope"}, {"localWavPath", wrongHeader.getFullPathName()}}),
                object ({{"id", "4"}, {"title", "Gone"}}), object ({{"id", "4"}, {"title", "Title Loop"}})});
    // Turned over from the cases above to show that "leftMouseDown" follows the mouse and is no
    // constant.
    backend->leftDown = true;
    const auto reply = call (&checkLocalSoundWavs, {items});
    // The paths are put in unescaped, so the comparison relies on paths that JSON writes out
    // unchanged.
    EXPECT_EQ (json (reply), juce::String (R"({"ok":true,"allPresent":false,"files":{)") +
                                 R"("1":{"exists":true,"filePath":")" + validPath +
                                 R"("},"2":{"exists":true,"filePath":")" + titlePath +
                                 R"("},"3":{"exists":false,"filePath":""},"4":{"exists":true,"filePath":")" +
                                 titlePath + R"("}},"leftMouseDown":true})");
    EXPECT_TRUE (logLines().isEmpty());
}

//==============================================================================
TEST_F (DragOutNatives, FileDragAnswersEveryRowOfItsFailureTable)
{
    // The sound below carries no "localWavPath", so every row that gets as far as the drag has
    // found this file by title.
    const auto wav = sampleWav ("Kick_Loop.wav");
    const auto path = wav.getFullPathName();
    const auto size = juce::String (wav.getSize());
    // The id is a number here while every reply has it as the text "77".
    const auto sound = object ({{"id", 77}, {"title", "Kick Loop"}});
    using Ending = FakeDragBackend::Ending;

    // One row sets the mouse and the drop target, then gives the exact reply, the log lines
    // without their prefix, and whether the page hears of a finished drop.
    struct Case
    {
        const char* name;
        juce::Array<juce::var> args;
        bool leftDown;
        Ending ending;
        juce::String reply;
        juce::StringArray log;
        bool event;
    };
    // The path is already in the text when the marks are replaced, so it must not contain %D, %I,
    // %X or %Y itself.
    const juce::String report = R"({"ok":true,"dropped":%D,"soundId":"77","filePath":")" + path +
                                R"(","droppedInsidePlugin":%I,"dropRelX":%X,"dropRelY":%Y})";
    auto fill = [&] (const char* dropped, const char* inside, const char* x, const char* y)
    { return report.replace ("%D", dropped).replace ("%I", inside).replace ("%X", x).replace ("%Y", y); };
    const juce::String initiating = "startNativeFileDrag: initiating drag for " + path + " (size: " + size + ")";
    // Shared by two rows: the log does not tell a refused drag from one released over the plug-in.
    // Only "droppedInsidePlugin" and the two positions in the reply do.
    const juce::String driftLine = "startNativeFileDrag: drag cancelled or released inside plugin for soundId: 77";

    // "ok" is false only when no drag could take place for want of an argument, a WAV or a started
    // drag. A button already up or a refusal is a normal outcome, with "ok" true and "dropped"
    // false. An argument that is no object counts as a sound with an empty title, so its log line
    // ends after "for ".
    const Case cases[] = {
        {"no argument", {}, true, Ending::dropped, R"({"ok":false,"error":"Missing arguments"})", {}, false},
        {"no local WAV",
         {object ({{"id", "9"}, {"title", "Not Here"}})},
         true,
         Ending::dropped,
         R"({"ok":false,"missingLocalWav":true,"error":"24-bit WAV not downloaded yet"})",
         {"startNativeFileDrag: missing local 24-bit WAV for Not Here"},
         false},
        {"not an object",
         {juce::var (5)},
         true,
         Ending::dropped,
         R"({"ok":false,"missingLocalWav":true,"error":"24-bit WAV not downloaded yet"})",
         {"startNativeFileDrag: missing local 24-bit WAV for "},
         false},
        {"button already up",
         {sound},
         false,
         Ending::dropped,
         R"({"ok":true,"dropped":false,"soundId":"77"})",
         {"startNativeFileDrag: user released mouse before drag could initiate"},
         false},
        {"no drag started",
         {sound},
         true,
         Ending::notStarted,
         R"({"ok":false,"error":"Drag could not be started"})",
         {initiating, "startNativeFileDrag: performVerifiedExternalFileDrag returned FALSE!"},
         false},
        {"refused or cancelled",
         {sound},
         true,
         Ending::refused,
         fill ("false", "false", "0.0", "0.0"),
         {initiating, driftLine},
         false},
        {"released over the plug-in",
         {sound},
         true,
         Ending::insidePlugin,
         fill ("false", "true", "0.25", "0.75"),
         {initiating, driftLine},
         false},
        {"accepted",
         {sound},
         true,
         Ending::dropped,
         fill ("true", "false", "0.0", "0.0"),
         {initiating, "startNativeFileDrag: drop completed for soundId: 77"},
         true},
    };
    for (const auto& c : cases)
    {
        backend->leftDown = c.leftDown;
        backend->ending = c.ending;
        const auto reply = call (&startNativeFileDrag, c.args);
        EXPECT_EQ (json (reply), c.reply) << c.name;
        EXPECT_EQ (logLines(), c.log) << c.name << "\n" << logLines().joinIntoString ("\n");
        if (c.event)
        {
            // The page gets its reply first and the event second, and the event carries the same
            // object as the reply. Rows that do not end in an accepted drop send no event.
            EXPECT_EQ (sequence, juce::StringArray ("answer", "event:dragDropFinished")) << c.name;
            ASSERT_EQ (events.size(), 1u);
            EXPECT_EQ (json (events[0]), c.reply) << c.name;
            EXPECT_EQ (backend->drags.front(), juce::StringArray (path));
        }
        else
            EXPECT_TRUE (events.empty()) << c.name;
    }
}

TEST_F (DragOutNatives, FileDragIntoAnEditorClosedDuringTheDragStillAnswersButEmitsNothing)
{
    const auto wav = sampleWav ("Kick_Loop.wav");
    // Closes the editor from inside the drag, the moment at which the function still holds a
    // context that refers to it.
    backend->duringDrag = [this] { editor.reset(); };
    const auto reply = call (&startNativeFileDrag, {object ({{"id", "1"}, {"title", "Kick Loop"}})});
    // The drop itself succeeded and is reported as such; only the event, which needs a living
    // editor, is held back.
    EXPECT_TRUE ((bool) reply["dropped"]);
    EXPECT_TRUE (events.empty());
}

//==============================================================================
TEST_F (DragOutNatives, MultiFileDragAnswersEveryRowOfItsFailureTable)
{
    const auto a = sampleWav ("A.wav"), b = sampleWav ("B.wav");
    // Sounds 1 and 2 are found by title and sound 3 by its path, which is that of A.wav again. The
    // drag therefore gets the list A, B, A.
    const auto sounds =
        object ({{"sounds", array ({object ({{"id", "1"}, {"title", "A"}}), object ({{"id", "2"}, {"title", "B"}}),
                                    object ({{"id", "3"}, {"title", "x"}, {"localWavPath", a.getFullPathName()}})})}});
    using Ending = FakeDragBackend::Ending;
    // Counts sounds and not different files, so the repeated A.wav is included in the 3.
    const juce::String dragging = "startNativeMultiFileDrag: dragging 3 files";

    // "dragged" and "event" are separate because a refused drag, or one released over the plug-in,
    // did run but must not be announced as finished.
    struct Case
    {
        const char* name;
        juce::Array<juce::var> args;
        bool leftDown;
        Ending ending;
        const char* reply;
        juce::StringArray log;
        bool dragged, event;
    };
    // An argument without "sounds" gets another error than "sounds" that is empty or no array. One
    // sound without a WAV refuses the whole drag: the two that were found are not dragged alone,
    // and nothing is logged.
    const Case cases[] = {
        {"no argument", {}, true, Ending::dropped, R"({"ok":false,"error":"Missing sound items"})", {}, false, false},
        {"no sounds key",
         {object ({})},
         true,
         Ending::dropped,
         R"({"ok":false,"error":"Missing sound items"})",
         {},
         false,
         false},
        {"empty sounds",
         {object ({{"sounds", array ({})}})},
         true,
         Ending::dropped,
         R"({"ok":false,"error":"No sounds loaded in tracks"})",
         {},
         false,
         false},
        {"sounds not an array",
         {object ({{"sounds", 5}})},
         true,
         Ending::dropped,
         R"({"ok":false,"error":"No sounds loaded in tracks"})",
         {},
         false,
         false},
        {"one of three missing",
         {object ({{"sounds", array ({object ({{"id", "1"}, {"title", "A"}}), object ({{"id", "9"}, {"title", "Gone"}}),
                                      object ({{"id", "2"}, {"title", "B"}})})}})},
         true,
         Ending::dropped,
         R"({"ok":false,"missingLocalWav":true,"error":"One or more 24-bit WAV files are not downloaded yet"})",
         {},
         false,
         false},
        {"button up",
         {sounds},
         false,
         Ending::dropped,
         R"({"ok":true,"dropped":false})",
         {"startNativeMultiFileDrag: user released mouse before drag could initiate"},
         false,
         false},
        {"no drag started",
         {sounds},
         true,
         Ending::notStarted,
         R"({"ok":false,"error":"Multi-file drag could not start"})",
         {dragging},
         false,
         false},
        {"refused",
         {sounds},
         true,
         Ending::refused,
         R"({"ok":true,"dropped":false})",
         {dragging, "startNativeMultiFileDrag: drag cancelled or released inside plugin"},
         true,
         false},
        {"released over the plug-in",
         {sounds},
         true,
         Ending::insidePlugin,
         R"({"ok":true,"dropped":false})",
         {dragging, "startNativeMultiFileDrag: drag cancelled or released inside plugin"},
         true,
         false},
        {"accepted",
         {sounds},
         true,
         Ending::dropped,
         R"({"ok":true,"dropped":true})",
         {dragging, "startNativeMultiFileDrag: drop completed"},
         true,
         true},
    };
    for (const auto& c : cases)
    {
        backend->leftDown = c.leftDown;
        backend->ending = c.ending;
        EXPECT_EQ (json (call (&startNativeMultiFileDrag, c.args)), c.reply) << c.name;
        EXPECT_EQ (logLines(), c.log) << c.name << "\n" << logLines().joinIntoString ("\n");
        // In the "no drag started" row the log already says "dragging 3 files" while the backend
        // has no drag on record, so the line is written before the attempt.
        EXPECT_EQ (backend->drags.size(), c.dragged ? 1u : 0u) << c.name;
        if (c.dragged)
        {
            EXPECT_EQ (backend->drags.front(),
                       juce::StringArray (a.getFullPathName(), b.getFullPathName(), a.getFullPathName()))
                << "one path per sound, in order, the same file twice";
        }
        // Comparing the whole sequence also proves that rows without an event sent none, and that
        // the answer precedes the event.
        EXPECT_EQ (sequence,
                   c.event ? juce::StringArray ("answer", "event:dragDropFinished") : juce::StringArray ("answer"))
            << c.name;
        if (c.event)
        {
            EXPECT_EQ (json (events.at (0)), c.reply);
        }
    }

    // An editor closed while the drag runs: no answer from here and no event (the closing
    // bridge answers its open calls itself).
    clearRecords();
    backend->ending = Ending::dropped;
    backend->duringDrag = [this] { editor.reset(); };
    // start() and not call(), which would wait its full 20 seconds for an answer and then report
    // its absence as a failure.
    start (&startNativeMultiFileDrag, {sounds});
    // This differs from the single-file drag, which still answers after its editor has closed.
    EXPECT_TRUE (answers.empty());
    EXPECT_TRUE (events.empty());
    EXPECT_EQ (logLines(), juce::StringArray (dragging, "startNativeMultiFileDrag: drop completed"));
}

//==============================================================================
TEST_F (DragOutNatives, RenderedFileNamesFollowTempoTitleAndStackName)
{
    // Exact halves go to the even neighbour: 124.5 gives 124, while 125.5 and 126.5 both give 126.
    // Values below 20, NaN and negative infinity all give "20", so a file name never contains
    // "nan" or "-inf".
    const std::pair<double, const char*> tempos[] = {{124.4, "124"},
                                                     {124.5, "124"},
                                                     {125.5, "126"},
                                                     {126.5, "126"},
                                                     {90.0, "90"},
                                                     {12.0, "20"},
                                                     {19.5, "20"},
                                                     {std::numeric_limits<double>::quiet_NaN(), "20"},
                                                     {-std::numeric_limits<double>::infinity(), "20"}};
    for (const auto& [bpm, text] : tempos)
        EXPECT_EQ (renderTempoText (bpm), text) << bpm;

    // A closing ".wav" is dropped in any case of letters and spaces become underscores.
    EXPECT_EQ (laneRenderStem ("Deep House Loop.wav", 0), "Deep_House_Loop");
    EXPECT_EQ (laneRenderStem ("Loop.WAV", 0), "Loop");
    // The lane index counts from 0 and the name from 1, so index 3 gives "Lane_4". The next check
    // gets there too, because ".wav" has nothing left once the ending is cut.
    EXPECT_EQ (laneRenderStem ("", 3), "Loop_Lane_4");
    EXPECT_EQ (laneRenderStem (".wav", 1), "Loop_Lane_2");
    // Characters that would split or break a path are removed and not replaced, so "a/b:c" shrinks
    // to "abc".
    EXPECT_EQ (laneRenderStem ("a/b:c", 0), "abc");
    EXPECT_EQ (mixRenderStem ("My Stack"), "My_Stack");
    // Unlike a lane's title, a stack name keeps its ".wav"; the mix test below expects
    // "Set.wav_90bpm_Mix.wav" from it.
    EXPECT_EQ (mixRenderStem ("Set.wav"), "Set.wav");
    EXPECT_EQ (mixRenderStem (""), "Deze_Loop_Stack");
}

TEST_F (DragOutNatives, PlainLaneDragsItsOwnWavWithTheStoredIdentityAndClampedLane)
{
    const auto stored = sampleWav ("Stored_Title.wav");
    loadLane (3, "555", "Stored Title");
    loadLane (0, "", "");
    const auto argumentWav = sampleWav ("Page_Title.wav");
    // Equal to the lanes' 120 BPM, so there is nothing to stretch. The check below makes sure that
    // the test really takes the plain path and not the rendering one.
    processor.hostBpm = 120.0;
    ASSERT_FALSE (processor.laneNeedsProcessing (3));

    // "trackIndex" 7 is lane 3, whose stored title and id win over the page's.
    auto reply =
        call (&startNativeProcessedLaneDrag, {object ({{"trackIndex", 7}, {"id", "1"}, {"title", "Page Title"}})});
    // A plain drag's reply has no "processed" key, which tells the page that the lane's own WAV
    // was handed out.
    EXPECT_EQ (json (reply), R"({"ok":true,"dropped":true,"soundId":"555","trackIndex":3,"filePath":")" +
                                 stored.getFullPathName() + R"("})");
    EXPECT_EQ (sequence, juce::StringArray ("answer", "event:dragDropFinished"));
    EXPECT_TRUE (logLines().isEmpty());

    // -2 is lane 0, which stores no identity: the page's title is used.
    backend->ending = FakeDragBackend::Ending::refused;
    reply = call (&startNativeProcessedLaneDrag, {object ({{"trackIndex", -2}, {"id", "1"}, {"title", "Page Title"}})});
    EXPECT_EQ (json (reply), R"({"ok":true,"dropped":false,"soundId":"1","trackIndex":0,"filePath":")" +
                                 argumentWav.getFullPathName() + R"("})");
    EXPECT_TRUE (events.empty());
    EXPECT_TRUE (argumentWav.existsAsFile() && stored.existsAsFile()) << "a plain drag never deletes";
    // The plain path must not even create the folder for renders.
    EXPECT_FALSE (loopsFolder().exists());

    struct Case
    {
        const char* name;
        juce::Array<juce::var> args;
        bool leftDown;
        FakeDragBackend::Ending ending;
        const char* reply;
    };
    // Lane 3 needs no title or id in the argument, since its stored "555" is used. Lane 0 stores
    // none, so the title "Gone" counts and finds no file.
    const Case cases[] = {
        {"no argument", {}, true, FakeDragBackend::Ending::dropped, R"({"ok":false,"error":"Missing lane arguments"})"},
        {"not an object",
         {juce::var ("x")},
         true,
         FakeDragBackend::Ending::dropped,
         R"({"ok":false,"error":"Missing lane arguments"})"},
        {"no WAV",
         {object ({{"trackIndex", 0}, {"title", "Gone"}})},
         true,
         FakeDragBackend::Ending::dropped,
         R"({"ok":false,"missingLocalWav":true,"error":"24-bit WAV not downloaded yet"})"},
        {"button up",
         {object ({{"trackIndex", 3}})},
         false,
         FakeDragBackend::Ending::dropped,
         R"({"ok":true,"dropped":false,"soundId":"555"})"},
        {"no drag started",
         {object ({{"trackIndex", 3}})},
         true,
         FakeDragBackend::Ending::notStarted,
         R"({"ok":false,"error":"Drag could not be started"})"},
    };
    for (const auto& c : cases)
    {
        backend->leftDown = c.leftDown;
        backend->ending = c.ending;
        EXPECT_EQ (json (call (&startNativeProcessedLaneDrag, c.args)), c.reply) << c.name;
        EXPECT_TRUE (events.empty()) << c.name;
    }
}

TEST_F (DragOutNatives, ProcessedLaneRendersIntoLoopsAndKeepsOnlyADroppedFile)
{
    loadLane (1, "42", "Deep House Loop.wav");
    processor.hostBpm = 124.4; // the lane's 120 BPM loop is stretched to the host's tempo
    // Without this the calls below could take the plain path, look for the lane's own WAV and say
    // nothing about rendering.
    ASSERT_TRUE (processor.laneNeedsProcessing (1));
    // Built from the title without ".wav", the host's tempo rounded from 124.4 to 124, and the
    // "_edit" ending that lane renders carry.
    const auto expected = loopsFolder().getChildFile ("Deep_House_Loop_124bpm_edit.wav");
    const auto args = juce::Array<juce::var> ({object ({{"trackIndex", 1}})});

    // Accepted: answered, then the event; the file stays and is 24-bit stereo audio.
    auto reply = call (&startNativeProcessedLaneDrag, args);
    EXPECT_EQ (json (reply), R"({"ok":true,"dropped":true,"soundId":"42","trackIndex":1,"filePath":")" +
                                 expected.getFullPathName() + R"(","processed":true})");
    EXPECT_EQ (sequence, juce::StringArray ("answer", "event:dragDropFinished"));
    EXPECT_EQ (json (events.at (0)), json (reply));
    // One entry that is true: there was a single drag, and the file was complete on disk before
    // the target could ask for it.
    EXPECT_EQ (backend->filesExistedDuringDrag, std::vector<bool>{true});
    {
        // In a block of its own so that the reader, which owns the input stream, closes the file
        // before later steps overwrite and delete it.
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatReader> reader (
            wav.createReaderFor (expected.createInputStream().release(), true));
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ (reader->numChannels, 2u);
        EXPECT_EQ (reader->bitsPerSample, 24u);
        juce::AudioBuffer<float> audio (2, (int) reader->lengthInSamples);
        reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
        // A file of silence would pass the format checks above; the level shows that the loop was
        // really rendered.
        EXPECT_GT (audio.getRMSLevel (0, 0, audio.getNumSamples()), 0.05f);
    }
    EXPECT_EQ (loopsFiles(), juce::StringArray ("Deep_House_Loop_124bpm_edit.wav")) << "no scratch file is left";

    // The same render again is the same file: it is used as it is and, not dropped, kept.
    backend->ending = FakeDragBackend::Ending::refused;
    reply = call (&startNativeProcessedLaneDrag, args);
    // "filePath" is empty because nothing was dropped, yet the file stays: this call found it
    // there with the same bytes and did not create it, so it is not its to delete.
    EXPECT_EQ (json (reply),
               R"({"ok":true,"dropped":false,"soundId":"42","trackIndex":1,"filePath":"","processed":true})");
    EXPECT_EQ (backend->drags.at (0), juce::StringArray (expected.getFullPathName()));
    EXPECT_TRUE (expected.existsAsFile());
    EXPECT_TRUE (events.empty());

    // Another sound under the taken name (a host project may use it): the render takes a
    // numbered name, and removes only that file when it is not dropped.
    const auto otherBytes = wav16();
    writeFile (expected, otherBytes);
    // 124.0 and 124.4 both give "124", so the render wants the very name that now holds other
    // bytes.
    processor.hostBpm = 124.0;
    // The second round can only take "_2" again because the first one removed its own file.
    for (const auto ending : {FakeDragBackend::Ending::insidePlugin, FakeDragBackend::Ending::notStarted})
    {
        backend->ending = ending;
        reply = call (&startNativeProcessedLaneDrag, args);
        if (ending == FakeDragBackend::Ending::insidePlugin)
        {
            EXPECT_FALSE ((bool) reply["dropped"]);
            EXPECT_EQ (
                backend->drags.at (0),
                juce::StringArray (loopsFolder().getChildFile ("Deep_House_Loop_124bpm_edit_2.wav").getFullPathName()));
        }
        else
            EXPECT_EQ (json (reply), R"({"ok":false,"error":"Drag could not be started"})");
        juce::MemoryBlock now;
        expected.loadFileAsData (now);
        // Compared byte by byte, since a replaced file would still have the expected name.
        EXPECT_EQ (now, otherBytes) << "the file of that name is left untouched";
        EXPECT_EQ (loopsFiles(), juce::StringArray ("Deep_House_Loop_124bpm_edit.wav"));
    }

    // The button let go while the render ran: the file was made, and is removed again.
    expected.deleteFile();
    // The ending is set to "dropped" so that only the raised button can be what prevents the drag.
    backend->leftDown = false;
    backend->ending = FakeDragBackend::Ending::dropped;
    reply = call (&startNativeProcessedLaneDrag, args);
    // "released" sets this apart from a drag that ran and was refused. The render had already
    // finished, so its file has to be cleared away here.
    EXPECT_EQ (json (reply), R"({"ok":true,"dropped":false,"soundId":"42","released":true})");
    EXPECT_TRUE (backend->drags.empty());
    EXPECT_TRUE (loopsFiles().isEmpty());

    // Lane 4 without any title renders under the lane's number.
    backend->leftDown = true;
    // Index 9 is clamped to lane 3. With neither a stored title nor one in the argument, the name
    // falls back to the lane number counted from 1.
    loadLane (3, "", "");
    reply = call (&startNativeProcessedLaneDrag, {object ({{"trackIndex", 9}})});
    EXPECT_EQ (reply["filePath"].toString(),
               loopsFolder().getChildFile ("Loop_Lane_4_124bpm_edit.wav").getFullPathName());
    EXPECT_TRUE (logLines().isEmpty()) << "the rendered drags log nothing of their own";
}

TEST_F (DragOutNatives, RenderFailuresAnswerTheRenderTextAndAClosedEditorLeavesTheFile)
{
    loadLane (0, "1", "Loop");
    processor.hostBpm = 90.0;

    // "Loops" taken by a plain file: the lane's render cannot open its destination.
    writeFile (loopsFolder(), juce::MemoryBlock (10, true));
    // Lane and mix renders have different texts for the same obstacle, and each reaches the page
    // unchanged.
    EXPECT_EQ (json (call (&startNativeProcessedLaneDrag, {object ({{"trackIndex", 0}})})),
               R"({"ok":false,"error":"Could not open destination WAV file for writing."})");
    EXPECT_EQ (json (call (&startNativeMixDrag, {})),
               R"({"ok":false,"error":"Could not open Mix WAV destination for writing."})");
    // The plain file has to go before the mix below can create its folder under that name.
    loopsFolder().deleteFile();

    // The editor closed while the render ran: no answer, and the rendered file stays.
    clearRecords();
    start (&startNativeMixDrag, {object ({{"stackName", "Closed"}})});
    // Has to follow start(), which still needs the editor for its context. No messages are pumped
    // in between, so the answer cannot be delivered before the editor is gone.
    editor.reset();
    // Waits up to 4 seconds (200 steps of 20 ms) and stops as soon as the file appears.
    for (int i = 0; i < 200 && !loopsFolder().getChildFile ("Closed_90bpm_Mix.wav").existsAsFile(); ++i)
        test::pumpMessages (20);
    // Leaves time for a late answer or drag to turn up, since its absence is what the next checks
    // claim.
    test::pumpMessages (100);
    EXPECT_TRUE (answers.empty());
    EXPECT_TRUE (backend->drags.empty());
    EXPECT_TRUE (loopsFolder().getChildFile ("Closed_90bpm_Mix.wav").existsAsFile());
}

TEST_F (DragOutNatives, MixDragRendersTheStackNameAtTheTempo)
{
    processor.hostBpm = 90.0;
    // No lane has been loaded yet, so the mix has nothing to play and is refused with the
    // renderer's own text.
    EXPECT_EQ (json (call (&startNativeMixDrag, {object ({{"stackName", "My Stack"}})})),
               R"({"ok":false,"error":"No active audible lanes to render."})");

    loadLane (0, "1", "Loop");
    struct Case
    {
        juce::Array<juce::var> args;
        const char* file;
    };
    // An empty stack name and no argument at all lead to the same default name.
    const Case cases[] = {
        {{object ({{"stackName", "My Stack"}})}, "My_Stack_90bpm_Mix.wav"},
        {{object ({{"stackName", "Set.wav"}})}, "Set.wav_90bpm_Mix.wav"},
        {{object ({{"stackName", ""}})}, "Deze_Loop_Stack_90bpm_Mix.wav"},
        {{}, "Deze_Loop_Stack_90bpm_Mix.wav"},
        {{object ({{"stackName", "~root"}})}, "~root_90bpm_Mix.wav"},
    };
    for (const auto& c : cases)
    {
        // Built from the path: getChildFile would read "~root..." as a home folder.
        const juce::File file (loopsFolder().getFullPathName() + "/" + c.file);
        // Two rows share the default name. Without this the second could pass on the file that the
        // first left behind.
        file.deleteFile();
        const auto reply = call (&startNativeMixDrag, c.args);
        EXPECT_EQ (json (reply), R"({"ok":true,"dropped":true,"filePath":")" + file.getFullPathName() + R"("})")
            << c.file;
        EXPECT_EQ (sequence, juce::StringArray ("answer", "event:dragDropFinished")) << c.file;
        EXPECT_TRUE (file.existsAsFile()) << c.file;
    }

    // Not dropped, or the button up when the render finished: the file is removed again.
    loopsFolder().deleteRecursively();
    // The folder was emptied just before for a reason: with the accepted default mix still there,
    // the render would match it, count as not created by this call, and be kept.
    backend->ending = FakeDragBackend::Ending::refused;
    EXPECT_EQ (json (call (&startNativeMixDrag, {})), R"({"ok":true,"dropped":false,"filePath":""})");
    // The file was there while the drag ran, so its absence afterwards comes from the clean-up and
    // not from a render that never happened.
    EXPECT_EQ (backend->filesExistedDuringDrag, std::vector<bool>{true});
    backend->leftDown = false;
    EXPECT_EQ (json (call (&startNativeMixDrag, {})), R"({"ok":true,"dropped":false,"released":true})");
    EXPECT_TRUE (loopsFiles().isEmpty());
    EXPECT_TRUE (events.empty());
}

TEST_F (DragOutNatives, PlacingARenderNeverReplacesAnotherFile)
{
    const auto folder = loopsFolder();
    folder.createDirectory();
    // Plays a finished render waiting under its scratch name. Plain text will do, as placing a
    // file depends on names and bytes and not on audio.
    auto render = [&] (const char* content)
    {
        const auto f = folder.getChildFile (".scratch.wav");
        f.replaceWithText (content);
        return f;
    };
    const auto wanted = folder.getChildFile ("Loop_120bpm_edit.wav");

    auto placed = placeRenderedFile (render ("one"), wanted);
    ASSERT_TRUE (placed.has_value());
    EXPECT_EQ (placed->file, wanted);
    EXPECT_TRUE (placed->created);

    // "Loop_120bpm_edit.wav" holds "one", so different bytes move on to the next number, which
    // starts at 2.
    placed = placeRenderedFile (render ("two"), wanted);
    ASSERT_TRUE (placed.has_value());
    EXPECT_EQ (placed->file.getFileName(), "Loop_120bpm_edit_2.wav");
    EXPECT_TRUE (placed->created);

    placed = placeRenderedFile (render ("two"), wanted); // same bytes as the numbered one
    ASSERT_TRUE (placed.has_value());
    EXPECT_EQ (placed->file.getFileName(), "Loop_120bpm_edit_2.wav");
    // "created" decides later whether the file may be deleted. Here the render was matched to an
    // existing file, so this call owns nothing.
    EXPECT_FALSE (placed->created);

    folder.getChildFile ("Loop_120bpm_edit_3.wav").createDirectory(); // a folder is a taken name too
    // Passes over "one" and "two" because their bytes differ and over 3 because it is a folder,
    // which leaves 4.
    placed = placeRenderedFile (render ("three"), wanted);
    ASSERT_TRUE (placed.has_value());
    EXPECT_EQ (placed->file.getFileName(), "Loop_120bpm_edit_4.wav");

    EXPECT_EQ (wanted.loadFileAsString(), "one");
    EXPECT_EQ (folder.getChildFile ("Loop_120bpm_edit_2.wav").loadFileAsString(), "two");
    // The scratch file is used up in each case, also when an equal file was already there and the
    // render was not needed.
    EXPECT_FALSE (folder.getChildFile (".scratch.wav").exists());

    // Two calls rendering the same sound share one file: the one that made it does not
    // delete it while the other still drags it, nor after the other's drop.
    for (const bool otherDrops : {false, true})
    {
        const auto shared = folder.getChildFile ("Shared_90bpm_Mix.wav");
        // Both are placed before either is settled, like two drags that overlap on the same
        // render. Only the first is marked as the creator.
        const auto first = placeRenderedFile (render ("same"), shared);
        const auto second = placeRenderedFile (render ("same"), shared);
        ASSERT_TRUE (first.has_value() && second.has_value());
        EXPECT_TRUE (first->created);
        EXPECT_FALSE (second->created);
        if (otherDrops)
            settleRenderedFile (*second, true);
        // The creator ends without a drop and would normally delete its file. It must not do so
        // while the second still uses the file (first round) or after the second has dropped it
        // (second round).
        settleRenderedFile (*first, false);
        EXPECT_TRUE (shared.existsAsFile()) << otherDrops;
        if (!otherDrops)
            settleRenderedFile (*second, false);
        EXPECT_TRUE (shared.existsAsFile()) << "the second call made no file to remove";
        // Frees the name, so that the next round's first call creates the file again and its
        // "created" check holds.
        shared.deleteFile();
    }

    // Alone and not dropped, a file the call made goes again.
    const auto alone = placeRenderedFile (render ("alone"), folder.getChildFile ("Alone.wav"));
    ASSERT_TRUE (alone.has_value());
    // The counterpart to the shared case: with no other user and no drop, nobody needs the file
    // and its creator removes it.
    settleRenderedFile (*alone, false);
    EXPECT_FALSE (alone->file.exists());
}

TEST_F (DragOutNatives, TheSixFunctionsAreRegisteredAndTheButtonQueryAnswersAtOnce)
{
    const auto options = withDragOutNativeFunctions ({}, context());
    juce::StringArray names;
    for (const auto& f : options.getNativeFunctions())
        names.add (f.name);
    // Names and order are both compared, so adding, renaming or moving a registration means
    // changing this list as well.
    EXPECT_EQ (names,
               juce::StringArray ({"checkLocalSoundWavs", "isLeftMouseButtonDown", "startNativeFileDrag",
                                   "startNativeMultiFileDrag", "startNativeProcessedLaneDrag", "startNativeMixDrag"}));

    for (const bool down : {true, false})
    {
        // Set after the functions were registered, which shows that the query reads the mouse when
        // it is called and not when it is set up.
        backend->leftDown = down;
        juce::var reply;
        // Called directly and without pumping messages, so "reply" is only filled if the function
        // answers before it returns.
        for (const auto& f : options.getNativeFunctions())
            if (f.name == "isLeftMouseButtonDown")
                f.function ({}, [&] (juce::var r) { reply = r; });
        EXPECT_EQ (json (reply), down ? R"({"supported":true,"down":true})" : R"({"supported":true,"down":false})");
    }
}
