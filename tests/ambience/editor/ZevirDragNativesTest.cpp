// The drag-out natives of the "Deze Zevir" page over a real state in a sandboxed home, the
// real processor (its stems are rendered and read back) and a stand-in for the user's hand
// and the drop target: the replies and their key order, which file a sound drag finds, the
// stem's place and length, the local WAV index, what becomes of stems no host took, and the disabled
// external import.

#include "ambience/editor/ZevirDragNatives.h"
#include "ambience/editor/ZevirSettingsNatives.h"
#include "tests/ambience/editor/ZevirEditorTestSupport.h"
#include "tests/ambience/editor/ZevirNativeCallSupport.h"
#include "tests/ambience/library/ZevirTestUtil.h"
#include "tests/common/AmbienceFixtures.h"
#include "tests/common/FakeDragBackend.h"
#include "tests/common/NativeTestSupport.h"

#include <unistd.h>

using namespace deze;
using namespace deze::test;
using Ending = FakeDragBackend::Ending;

namespace
{
struct DragNatives
{
    ZevirSuite suite;
    DezeZevirAudioProcessor processor;
    std::unique_ptr<juce::Component> editor = std::make_unique<juce::Component>();
    std::shared_ptr<FakeDragBackend> backend = std::make_shared<FakeDragBackend>();
    std::unique_ptr<platform::NativeDispatcher> dispatcher;

    DragNatives()
    {
        suite.state->initialise();
        dispatcher = std::make_unique<platform::NativeDispatcher> (
            ambience::withZevirDragNatives ({}, {processor, *editor, *suite.state, backend}));
    }

    // Every native here answers inside the call (the fake drag ends before it returns).
    juce::var call (const juce::String& name, const juce::Array<juce::var>& args = {})
    {
        const auto made = startPageCall (*dispatcher, name, args);
        EXPECT_TRUE (made->answered) << name << " answers inside the call";
        return made->reply;
    }

    // A stem drag answers once its worker has rendered the file: the message loop turns until
    // then (the bound only ends a test whose reply never comes).
    juce::var stemDrag (const juce::Array<juce::var>& args)
    {
        const auto made = startPageCall (*dispatcher, "startAmbienceStemWavDrag", args);
        pumpUntilAnswered ({made}, 300000);
        EXPECT_TRUE (made->answered) << "the stem drag answers";
        return made->reply;
    }

    juce::File samples() { return suite.state->getSamplesDirectory(); }

    juce::File wavInSamples (const juce::String& relativePath)
    {
        const auto file = samples().getChildFile (relativePath);
        touchFile (file, 2048);
        return file;
    }

    void loadAScene()
    {
        ambience::fixtures::placeSound (processor, 0, ambience::fixtures::noiseBuffer (1.0, 44100.0), 44100.0);
    }
};

juce::var sound (const juce::String& id, const juce::String& title, const juce::String& localWavPath = {})
{
    return pageObject ({{"id", id}, {"title", title}, {"localWavPath", localWavPath}});
}

std::unique_ptr<juce::AudioFormatReader> openWav (const juce::File& file)
{
    juce::WavAudioFormat wav;
    auto stream = file.createInputStream();
    if (stream == nullptr)
        return {};
    return std::unique_ptr<juce::AudioFormatReader> (wav.createReaderFor (stream.release(), true));
}
} // namespace

TEST (ZevirDragNatives, SoundDragRepliesInTheirKeyOrderAndIndexesWhatWasDropped)
{
    DragNatives f;
    struct Case
    {
        const char* name;
        bool leftDown;
        Ending ending;
        bool requireMouseDown;
        juce::StringArray keys;
        bool dropped, dragged, indexed;
    };
    const juce::StringArray ran{"ok", "dropped", "createdTempStaging", "filePath"};
    const Case cases[] = {
        {"dropped", true, Ending::dropped, false, ran, true, true, true},
        {"refused", true, Ending::refused, false, ran, false, true, false},
        {"released over the plug-in window", true, Ending::insidePlugin, true, ran, false, true, false},
        {"no drag could start", true, Ending::notStarted, false, ran, false, false, false},
        // Without "requireMouseDown" the drag runs whatever the button says.
        {"button up, not required", false, Ending::dropped, false, ran, true, true, true},
        {"button up, required",
         false,
         Ending::dropped,
         true,
         {"ok", "dropped", "mouseReleased", "filePath"},
         false,
         false,
         true},
    };
    int n = 0;
    for (const auto& c : cases)
    {
        // A file the index does not know yet (it was built when the state started).
        const auto title = "Case " + juce::String (++n);
        const auto wav = f.wavInSamples ("Case_" + juce::String (n) + ".wav");
        ASSERT_FALSE (f.suite.state->isLocalWavIndexed (wav.getFileName()));
        f.backend->drags.clear();
        f.backend->leftDown = c.leftDown;
        f.backend->ending = c.ending;
        auto request = sound ("7", title);
        request.getDynamicObject()->setProperty ("requireMouseDown", c.requireMouseDown);

        const auto reply = f.call ("startSingleSoundWavDrag", {request});
        EXPECT_EQ (keysOf (reply), c.keys) << c.name;
        EXPECT_EQ (reply["ok"], juce::var (true)) << c.name;
        EXPECT_EQ (reply["dropped"], juce::var (c.dropped)) << c.name;
        EXPECT_EQ (reply["filePath"].toString(), wav.getFullPathName()) << c.name;
        if (c.keys == ran)
            EXPECT_EQ (reply["createdTempStaging"], juce::var (false)) << c.name;
        else
            EXPECT_EQ (reply["mouseReleased"], juce::var (true)) << c.name;
        EXPECT_EQ (f.backend->drags.size(), c.dragged ? 1u : 0u) << c.name;
        if (c.dragged)
        {
            EXPECT_EQ (f.backend->drags[0], juce::StringArray (wav.getFullPathName())) << c.name; // no copy
        }
        EXPECT_EQ (f.suite.state->isLocalWavIndexed (wav.getFileName()), c.indexed) << c.name;
        EXPECT_TRUE (wav.existsAsFile()) << c.name;
    }

    // A drop whose file was taken away meanwhile is not indexed.
    const auto wav = f.wavInSamples ("Gone.wav");
    f.backend->ending = Ending::dropped;
    f.backend->leftDown = true;
    f.backend->duringDrag = [wav] { wav.deleteFile(); };
    EXPECT_EQ (f.call ("startSingleSoundWavDrag", {sound ("7", "Gone")})["dropped"], juce::var (true));
    EXPECT_FALSE (f.suite.state->isLocalWavIndexed ("gone.wav"));
}

TEST (ZevirDragNatives, SoundDragFindsOnlyFilesInsideTheSamplesFolder)
{
    DragNatives f;
    const auto byTitle = f.wavInSamples ("Rain_Loop_01.wav");
    const auto byId = f.wavInSamples ("Veri_Razoz_42.wav");
    const auto trimmed = f.wavInSamples ("Wind.wav");
    const auto nested = f.wavInSamples ("Kit/Deep.wav");
    const auto outside = f.suite.home.documents().getChildFile ("Elsewhere/Rain_Loop_01.wav");
    touchFile (outside, 2048);
    const auto linkOut = f.samples().getChildFile ("Linked.wav");
    ASSERT_EQ (::symlink (outside.getFullPathName().toRawUTF8(), linkOut.getFullPathName().toRawUTF8()), 0);
    const auto folderNamedWav = f.samples().getChildFile ("Folder.wav");
    ASSERT_TRUE (folderNamedWav.createDirectory());

    struct Case
    {
        const char* name;
        juce::var request;
        juce::File expected; // a null file: no source
    };
    const Case cases[] = {
        {"title", sound ("7", "Rain Loop 01"), byTitle},
        {"title ending in .WAV", sound ("7", "Rain Loop 01.WAV"), juce::File()},
        {"empty title: the shared name of the id", sound ("42", ""), byId},
        {"title trimmed, as every product names it", sound ("9", " Wind "), trimmed},
        {"neither title nor id", sound ("", ""), juce::File()},
        {"local path inside, at depth", sound ("1", "Other", nested.getFullPathName()), nested},
        {"local path outside: the title's file instead", sound ("7", "Rain Loop 01", outside.getFullPathName()),
         byTitle},
        {"local path outside, no named file", sound ("3", "Nothing", outside.getFullPathName()), juce::File()},
        {"link in the folder pointing out", sound ("3", "Linked", linkOut.getFullPathName()), juce::File()},
        {"relative local path", sound ("3", "Nothing", "Rain_Loop_01.wav"), juce::File()},
        {"a folder with a WAV name", sound ("3", "Folder"), juce::File()},
        {"dotted path leading out",
         sound ("3", "Nothing", f.samples().getFullPathName() + "/../Elsewhere/Rain_Loop_01.wav"), juce::File()},
    };
    for (const auto& c : cases)
    {
        f.backend->drags.clear();
        const auto reply = f.call ("startSingleSoundWavDrag", {c.request});
        if (c.expected == juce::File())
        {
            EXPECT_EQ (juce::JSON::toString (reply, true),
                       R"({"ok": false, "dropped": false, "missingLocalWav": true, "filePath": ""})")
                << c.name;
            EXPECT_TRUE (f.backend->drags.empty()) << c.name;
        }
        else
        {
            EXPECT_EQ (reply["filePath"].toString(), c.expected.getFullPathName()) << c.name;
            EXPECT_EQ (f.backend->drags.size(), 1u) << c.name;
        }
    }

    // Anything but an object is refused with the bare false.
    for (const auto& args : {juce::Array<juce::var>(), juce::Array<juce::var>{"Rain Loop 01"}})
        EXPECT_EQ (f.call ("startSingleSoundWavDrag", args), juce::var (false));

    // A missing samples folder is created on the way.
    ASSERT_TRUE (f.samples().deleteRecursively());
    EXPECT_EQ (f.call ("startSingleSoundWavDrag", {sound ("7", "Rain Loop 01")})["missingLocalWav"], juce::var (true));
    EXPECT_TRUE (f.samples().isDirectory());
}

TEST (ZevirDragNatives, StemIsRenderedToItsNamedPlaceThenDragged)
{
    DragNatives f;
    f.loadAScene();
    const auto zevir = f.samples().getChildFile ("Zevir");

    struct Case
    {
        const char* name;
        juce::Array<juce::var> args;
        const char* relativePath;
        int frames;
    };
    const Case cases[] = {
        {"no scene name: the default at the stored 16 s",
         {pageObject ({})},
         "Deze_Zevir_Scene/Deze_Zevir_Scene_16s_Seamless.wav",
         768000},
        {"no argument at all", {}, "Deze_Zevir_Scene/Deze_Zevir_Scene_16s_Seamless.wav", 768000},
        {"named, 8 s",
         {pageObject ({{"sceneName", " Night Rain "}, {"durationSec", 8}})},
         "Night_Rain/Night_Rain_8s_Seamless.wav",
         384000},
        {"7 s is rendered and named as 16 s",
         {pageObject ({{"sceneName", "Night Rain"}, {"durationSec", 7}})},
         "Night_Rain/Night_Rain_16s_Seamless.wav",
         768000},
        {"a name that leaves \"..\"",
         {pageObject ({{"sceneName", ".."}, {"durationSec", 8}})},
         "Deze_Zevir_Scene/Deze_Zevir_Scene_8s_Seamless.wav",
         384000},
        {"a name of spaces",
         {pageObject ({{"sceneName", "   "}, {"durationSec", 8}})},
         "Deze_Zevir_Scene/Deze_Zevir_Scene_8s_Seamless.wav",
         384000},
        {"separators and a home sign stay inside",
         {pageObject ({{"sceneName", "~/a/../b"}, {"durationSec", 8}})},
         "~a..b/~a..b_8s_Seamless.wav",
         384000},
    };
    for (const auto& c : cases)
    {
        f.backend->drags.clear();
        f.backend->filesExistedDuringDrag.clear();
        const auto reply = f.stemDrag (c.args);
        const auto expected = juce::File (zevir.getFullPathName() + "/" + c.relativePath);
        EXPECT_EQ (keysOf (reply), juce::StringArray ({"ok", "dropped", "filePath"})) << c.name;
        EXPECT_EQ (reply["ok"], juce::var (true)) << c.name;
        EXPECT_EQ (reply["dropped"], juce::var (true)) << c.name;
        EXPECT_EQ (reply["filePath"].toString(), expected.getFullPathName()) << c.name;
        ASSERT_EQ (f.backend->drags.size(), 1u) << c.name;
        EXPECT_EQ (f.backend->drags[0], juce::StringArray (expected.getFullPathName())) << c.name;
        EXPECT_TRUE (f.backend->filesExistedDuringDrag[0]) << c.name;
        auto reader = openWav (expected);
        ASSERT_NE (reader, nullptr) << c.name;
        EXPECT_EQ (reader->lengthInSamples, c.frames) << c.name;
        EXPECT_EQ (reader->sampleRate, 48000.0) << c.name;
        expected.deleteFile();
    }

    // The stored length stands in for a missing one.
    ambience::writePluginSettings (*f.suite.state, pageObject ({{"stemDurationSec", 30}}));
    const auto reply = f.stemDrag ({pageObject ({{"sceneName", "Stored"}})});
    EXPECT_TRUE (reply["filePath"].toString().endsWith ("Zevir/Stored/Stored_30s_Seamless.wav"))
        << reply["filePath"].toString();
    const auto stored = openWav (juce::File (reply["filePath"].toString()));
    ASSERT_NE (stored, nullptr);
    EXPECT_EQ (stored->lengthInSamples, 1440000);
}

TEST (ZevirDragNatives, FailedRenderAnswersWithoutADragAndAStemNoHostTookGoesAgain)
{
    DragNatives f;
    // Nothing loaded: nothing to render, answered inside the call with the cause.
    auto reply = f.call ("startAmbienceStemWavDrag", {pageObject ({{"sceneName", "Empty"}, {"durationSec", 8}})});
    const auto target = f.samples().getChildFile ("Zevir/Empty/Empty_8s_Seamless.wav");
    EXPECT_EQ (juce::JSON::toString (reply, true),
               juce::JSON::toString (pageObject ({{"ok", false},
                                                  {"dropped", false},
                                                  {"filePath", target.getFullPathName()},
                                                  {"error", "no layer is heard: load a sound into a layer that is "
                                                            "not muted"}}),
                                     true));
    EXPECT_TRUE (f.backend->drags.empty());
    EXPECT_FALSE (target.exists());

    f.loadAScene();
    for (const auto ending : {Ending::refused, Ending::insidePlugin, Ending::notStarted})
    {
        f.backend->ending = ending;
        reply = f.stemDrag ({pageObject ({{"sceneName", "Empty"}, {"durationSec", 8}})});
        EXPECT_EQ (reply["ok"], juce::var (true));
        EXPECT_EQ (reply["dropped"], juce::var (false));
        EXPECT_FALSE (target.exists()) << "no host holds it: the render's own file goes";
    }
}

TEST (ZevirDragNatives, EditorClosedDuringADragGetsNoReply)
{
    DragNatives f;
    f.wavInSamples ("Rain_Loop_01.wav");
    f.loadAScene();
    f.backend->duringDrag = [&f] { f.editor.reset(); };

    const auto soundCall = startPageCall (*f.dispatcher, "startSingleSoundWavDrag", {sound ("7", "Rain Loop 01")});
    EXPECT_EQ (f.backend->drags.size(), 1u);
    EXPECT_FALSE (soundCall->answered);

    // A second window, closed during its stem's drag. (A dispatcher answers "Editor closed" to
    // what still waits when it goes: both stay until the end.)
    f.editor = std::make_unique<juce::Component>();
    platform::NativeDispatcher second (
        ambience::withZevirDragNatives ({}, {f.processor, *f.editor, *f.suite.state, f.backend}));
    const auto stemCall = startPageCall (second, "startAmbienceStemWavDrag", {pageObject ({{"durationSec", 8}})});
    for (int turns = 0; turns < 60000 && f.backend->drags.size() < 2; ++turns)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    EXPECT_EQ (f.backend->drags.size(), 2u);
    EXPECT_FALSE (stemCall->answered);
    pumpUntilAnswered ({soundCall, stemCall}, 50);
    EXPECT_FALSE (soundCall->answered || stemCall->answered);
}

// The press takes the scene; the render runs on a worker while the message loop goes on: the
// progress is answered meanwhile, a second press is refused, and what changes after the press
// is not in the stem. A button let go before the file is ready gets the file without a drag.
TEST (ZevirDragNatives, StemRendersOnAWorkerFromTheSceneAtThePress)
{
    DragNatives f;
    f.loadAScene();
    const auto args = juce::Array<juce::var>{pageObject ({{"sceneName", "Pressed"}, {"durationSec", 30}})};
    const auto target = f.samples().getChildFile ("Zevir/Pressed/Pressed_30s_Seamless.wav");

    const auto stemCall = startPageCall (*f.dispatcher, "startAmbienceStemWavDrag", args);
    EXPECT_FALSE (stemCall->answered) << "the call returns before the render is done";
    // After the press the layer goes silent: the stem keeps the sound it had at the press.
    f.processor.clearLayer (0);
    const auto progress = f.call ("getStemDragProgress");
    EXPECT_EQ (progress["rendering"], juce::var (true));
    const auto share = (double) progress["progress"];
    EXPECT_TRUE (share >= 0.0 && share <= 1.0) << share;
    const auto second = f.call ("startAmbienceStemWavDrag", args);
    EXPECT_EQ (second["ok"], juce::var (false));
    EXPECT_TRUE (second["error"].toString().contains ("still being rendered")) << second["error"].toString();

    // A message posted after the press is handled before the reply arrives.
    bool probeRan = false, probeBeforeReply = false;
    juce::MessageManager::callAsync (
        [&]
        {
            probeRan = true;
            probeBeforeReply = !stemCall->answered;
        });
    pumpUntilAnswered ({stemCall}, 300000);
    ASSERT_TRUE (stemCall->answered);
    EXPECT_TRUE (probeRan && probeBeforeReply);
    EXPECT_EQ (stemCall->reply["ok"], juce::var (true));
    EXPECT_EQ (stemCall->reply["dropped"], juce::var (true));
    EXPECT_EQ (f.call ("getStemDragProgress")["rendering"], juce::var (false));

    auto reader = openWav (target);
    ASSERT_NE (reader, nullptr);
    juce::AudioBuffer<float> read (2, (int) reader->lengthInSamples);
    reader->read (&read, 0, read.getNumSamples(), 0, true, true);
    EXPECT_GT (read.getMagnitude (0, read.getNumSamples()), 0.01f) << "the stem holds the layer heard at the press";
    reader.reset();

    // Released before the file was ready: no drag, and the stem dropped before stays.
    f.loadAScene();
    f.backend->leftDown = false;
    f.backend->drags.clear();
    const auto released = f.stemDrag (args);
    EXPECT_EQ (keysOf (released), juce::StringArray ({"ok", "dropped", "mouseReleased", "filePath"}));
    EXPECT_EQ (released["mouseReleased"], juce::var (true));
    EXPECT_EQ (released["dropped"], juce::var (false));
    EXPECT_TRUE (f.backend->drags.empty());
    EXPECT_TRUE (target.existsAsFile());
}

// A stem handed to a host stays as it was: a later drag let go early, and a drag of another
// scene under the same name, each have a file of their own.
TEST (ZevirDragNatives, AStemADragHandedOverIsNeverDeletedNorOverwritten)
{
    DragNatives f;
    const auto args = juce::Array<juce::var>{pageObject ({{"sceneName", "Night Rain"}, {"durationSec", 8}})};
    const auto first = f.samples().getChildFile ("Zevir/Night_Rain/Night_Rain_8s_Seamless.wav");

    ambience::fixtures::placeSound (f.processor, 0, ambience::fixtures::sineBuffer (1.0, 44100.0), 44100.0);
    const auto dropped = f.stemDrag (args);
    ASSERT_EQ (dropped["dropped"], juce::var (true));
    ASSERT_EQ (dropped["filePath"].toString(), first.getFullPathName());
    juce::MemoryBlock handedOver;
    ASSERT_TRUE (first.loadFileAsData (handedOver));

    // Pressed again and let go at once; the page then asks for its cleanup, as it does.
    f.backend->leftDown = false;
    const auto early = f.stemDrag (args);
    EXPECT_EQ (early["mouseReleased"], juce::var (true));
    EXPECT_EQ (f.call ("cleanupCancelledDragWav", {early["filePath"]}), juce::var (true));

    // Another scene under the same name, dropped.
    f.backend->leftDown = true;
    ambience::fixtures::placeSound (f.processor, 0, ambience::fixtures::noiseBuffer (1.0, 44100.0), 44100.0);
    const auto other = f.stemDrag (args);
    ASSERT_EQ (other["dropped"], juce::var (true));
    EXPECT_NE (other["filePath"].toString(), first.getFullPathName());
    EXPECT_TRUE (other["filePath"].toString().endsWith ("Night_Rain_8s_Seamless_2.wav"))
        << other["filePath"].toString();

    juce::MemoryBlock now;
    ASSERT_TRUE (first.loadFileAsData (now));
    EXPECT_TRUE (now == handedOver) << "the first stem is there byte for byte";
    juce::MemoryBlock second;
    ASSERT_TRUE (juce::File (other["filePath"].toString()).loadFileAsData (second));
    EXPECT_FALSE (second == handedOver) << "the other scene's stem holds its own sound";
    EXPECT_EQ (f.samples().getChildFile ("Zevir/Night_Rain").findChildFiles (juce::File::findFiles, false, "*").size(),
               2)
        << "no scratch or early-released file is left";
}

TEST (ZevirDragNatives, CleanupNeverDeletesAFileThePageNames)
{
    DragNatives f;
    // A stem an earlier drag handed to a host has the name the page passes back.
    const auto inside = f.wavInSamples ("Zevir/Night/Night_16s_Seamless.wav");
    const auto outside = f.suite.home.documents().getChildFile ("Keep/Keep.wav");
    touchFile (outside, 64);
    const juce::Array<juce::var> kept[] = {
        {},
        {""},
        {inside.getFullPathName()},
        {outside.getFullPathName()},
        {f.samples().getFullPathName() + "/../Keep/Keep.wav"},
        {pageObject ({{"path", inside.getFullPathName()}})},
    };
    for (const auto& args : kept)
    {
        EXPECT_EQ (f.call ("cleanupCancelledDragWav", args), juce::var (true));
        EXPECT_TRUE (outside.existsAsFile() && inside.existsAsFile())
            << (args.isEmpty() ? juce::String ("no argument") : args[0].toString());
    }
}

TEST (ZevirDragNatives, ExternalImportIsDisabled)
{
    DragNatives f;
    for (const auto* name : {"browseExternalWavFile", "loadExternalWavIntoLayer"})
        for (const auto& args : {juce::Array<juce::var>(), juce::Array<juce::var>{pageObject ({{"layerIndex", 0}})}})
            EXPECT_EQ (juce::JSON::toString (f.call (name, args), true),
                       R"({"ok": false, "error": "External WAV import is disabled."})")
                << name;
}
