// The sampler page's drag-out functions on a real processor, with a stand-in for the mouse
// and the drop target: the MIDI and riff files they export (names, folders, defaults, the
// numbered name beside a different riff), the browser sound's WAV lookup inside the samples
// folder, the released button and a release over the editor.

#include "sampler/editor/SamplerDragNatives.h"
#include "tests/sampler/editor/SamplerNativesFixture.h"

#include <juce_audio_formats/juce_audio_formats.h>

using namespace deze::sampler;
using namespace deze::sampler::test;
using deze::test::pageObject;

namespace
{
// The mouse and the drop target as a test sets them up.
class FakeDragBackend : public deze::DragOutBackend
{
public:
    enum class Ending
    {
        dropped,
        refused,
        insidePlugin
    };

    bool leftDown = true;
    Ending ending = Ending::dropped;
    std::vector<juce::StringArray> drags;
    std::vector<bool> filesExistedDuringDrag;

    bool isLeftMouseButtonDown() override { return leftDown; }

    bool performFileDrag (const juce::StringArray& paths, juce::Component*,
                          std::function<void (bool)> onFinished) override
    {
        drags.push_back (paths);
        filesExistedDuringDrag.push_back (juce::File (paths[0]).existsAsFile());
        last = {};
        if (ending == Ending::insidePlugin)
            last = {true, 0.5, 0.5};
        onFinished (ending == Ending::dropped);
        return true;
    }

    VerifiedExternalDrag::LastDrop lastDrop() override { return last; }

private:
    VerifiedExternalDrag::LastDrop last;
};

struct SamplerDragNatives : SamplerNativesFixture
{
    std::shared_ptr<FakeDragBackend> backend = std::make_shared<FakeDragBackend>();
    juce::File midiRoot;

    void SetUp() override
    {
        SamplerNativesFixture::SetUp();
        midiRoot = home->cache();
        options =
            withSamplerDragNatives (options, {processor, editor, deze::SuiteState::instance(), backend, midiRoot});
    }
    void TearDown() override
    {
        midiRoot.getChildFile ("DezeSampler_MIDI").deleteRecursively();
        SamplerNativesFixture::TearDown();
    }

    juce::var named (const juce::String& patchName) { return pageObject ({{"patchName", patchName}}); }

    juce::var browser (std::initializer_list<std::pair<const char*, juce::var>> properties)
    {
        return call ("startBrowserSoundWavDrag", {pageObject (properties)});
    }
};

TEST_F (SamplerDragNatives, ArpMidiIsWrittenUnderThePatchNameAndDragged)
{
    const auto folder = midiRoot.getChildFile ("DezeSampler_MIDI");
    const struct
    {
        juce::Array<juce::var> args;
        const char* file;
    } cases[] = {
        {{named (" Deep Lead 2 ")}, "Deep_Lead_2_Arp.mid"}, {{}, "Deze_Sampler_Arp_Arp.mid"},
        {{"not an object"}, "Deze_Sampler_Arp_Arp.mid"},    {{named ("???")}, "Deze_Sampler_Arp_Arp.mid"},
        {{named ("..")}, "Deze_Sampler_Arp_Arp.mid"},
    };
    for (const auto& c : cases)
    {
        backend->drags.clear();
        const auto reply = call ("startArpMidiDrag", c.args);
        const auto expected = folder.getChildFile (c.file);
        EXPECT_EQ (juce::JSON::toString (reply, true), "{\"ok\": true, \"dropped\": true, \"filePath\": " +
                                                           juce::JSON::toString (expected.getFullPathName()) + "}")
            << c.file;
        EXPECT_TRUE (expected.existsAsFile()) << c.file;
        ASSERT_EQ (backend->drags.size(), 1u) << c.file;
        EXPECT_EQ (backend->drags[0], juce::StringArray (expected.getFullPathName()));
        EXPECT_TRUE (backend->filesExistedDuringDrag[0]);
    }
    // The exported file stays after a refused drag, and the reply says so.
    backend->ending = FakeDragBackend::Ending::refused;
    const auto refused = call ("startArpMidiDrag", {named ("Deep Lead 2")});
    EXPECT_TRUE ((bool) refused["ok"]);
    EXPECT_FALSE ((bool) refused["dropped"]);
    EXPECT_TRUE (juce::File (refused["filePath"].toString()).existsAsFile());
}

TEST_F (SamplerDragNatives, PatchRiffGoesIntoItsPatchFolderAndKeepsADifferentOne)
{
    const auto wanted = samples.getChildFile ("Patches/Night_Pad/Night_Pad_C3_Riff.wav");

    // Nothing to play: no file or folder, no drag, the path it would have had, and the reason.
    const auto empty = call ("startPatchWavDrag", {named ("Night Pad")});
    EXPECT_FALSE ((bool) empty["ok"]);
    EXPECT_FALSE ((bool) empty["dropped"]);
    EXPECT_TRUE ((bool) empty["nothingToRender"]);
    EXPECT_EQ (empty["filePath"].toString(), wanted.getFullPathName());
    EXPECT_FALSE (wanted.getParentDirectory().exists());
    EXPECT_TRUE (backend->drags.empty());

    ASSERT_TRUE (processor.loadSoundIntoLayer (0, toneWav (220.0, 1.0), false, "", "Tone", "", "", "", "", "", "", 57));
    const auto first = call ("startPatchWavDrag", {named ("Night Pad")});
    EXPECT_TRUE ((bool) first["ok"]);
    EXPECT_TRUE ((bool) first["dropped"]);
    EXPECT_EQ (first["filePath"].toString(), wanted.getFullPathName());
    ASSERT_EQ (backend->drags.size(), 1u);
    EXPECT_TRUE (backend->filesExistedDuringDrag[0]);
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (wanted));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->sampleRate, 48000.0);
    EXPECT_EQ (reader->bitsPerSample, 24u);
    reader.reset();

    // The same patch again gives the same riff under the same name.
    EXPECT_EQ (call ("startPatchWavDrag", {named ("Night Pad")})["filePath"].toString(), wanted.getFullPathName());

    // A changed patch leaves the riff a host project may use alone.
    juce::MemoryBlock old;
    ASSERT_TRUE (wanted.loadFileAsData (old));
    processor.setHostParameter ("ampRelease", 2000.0f, false);
    const auto changed = call ("startPatchWavDrag", {named ("Night Pad")});
    EXPECT_EQ (changed["filePath"].toString(), wanted.getSiblingFile ("Night_Pad_C3_Riff_2.wav").getFullPathName());
    juce::MemoryBlock still;
    ASSERT_TRUE (wanted.loadFileAsData (still));
    EXPECT_TRUE (still == old);
    EXPECT_EQ (
        wanted.getParentDirectory().getNumberOfChildFiles (juce::File::findFiles | juce::File::ignoreHiddenFiles), 2);
    EXPECT_EQ (wanted.getParentDirectory().getNumberOfChildFiles (juce::File::findFiles), 2) << "no scratch left";

    // Defaults and a name of dots stay inside "Patches".
    for (const auto& args : {juce::Array<juce::var>(), juce::Array<juce::var> ({named ("..")})})
        EXPECT_EQ (
            call ("startPatchWavDrag", args)["filePath"].toString(),
            samples.getChildFile ("Patches/Deze_Sampler_Patch/Deze_Sampler_Patch_C3_Riff.wav").getFullPathName());
}

TEST_F (SamplerDragNatives, BrowserSoundWavIsFoundOnlyInsideTheSamplesFolder)
{
    const auto sound = toneWav (440.0, 0.2);
    const auto outsideWav = writeFile (outside.getChildFile ("Glass_Bell.wav"), sound);
    const auto missing = juce::JSON::toString (
        juce::JSON::parse (R"({"ok": false, "dropped": false, "needsDownload": true, "error": "wav_missing"})"), true);

    // Outside the samples folder the path is ignored and the title's file is looked for.
    EXPECT_EQ (
        juce::JSON::toString (
            browser ({{"id", 7}, {"title", "Glass Bell"}, {"localWavPath", outsideWav.getFullPathName()}}), true),
        missing);
    const auto inFolder = writeFile (samples.getChildFile ("Glass_Bell.wav"), sound);
    auto reply = browser ({{"id", 7}, {"title", "Glass Bell"}, {"localWavPath", outsideWav.getFullPathName()}});
    EXPECT_EQ (reply["filePath"].toString(), inFolder.getFullPathName());
    EXPECT_TRUE ((bool) reply["dropped"]);
    EXPECT_FALSE ((bool) reply["releasedInside"]);
    EXPECT_EQ (backend->drags.back(), juce::StringArray (inFolder.getFullPathName()));

    // A path inside, at any depth, is taken as it is.
    const auto nested = writeFile (samples.getChildFile ("Patches/Mine/bell take.wav"), sound);
    EXPECT_EQ (browser ({{"title", "Glass Bell"}, {"localWavPath", nested.getFullPathName()}})["filePath"].toString(),
               nested.getFullPathName());

    // 512 bytes is no WAV; an empty title looks for the id's name; ".WAV" gets no second one.
    writeFile (samples.getChildFile ("Tiny.wav"), junk (512));
    EXPECT_EQ (juce::JSON::toString (browser ({{"title", "Tiny"}}), true), missing);
    const auto byId = writeFile (samples.getChildFile ("Veri_Razoz_123.wav"), sound);
    EXPECT_EQ (browser ({{"id", 123}, {"title", ""}})["filePath"].toString(), byId.getFullPathName());
    const auto upper = writeFile (samples.getChildFile ("Deep.WAV"), sound);
    EXPECT_EQ (browser ({{"title", "Deep.WAV"}})["filePath"].toString(), upper.getFullPathName());

    // Not an object: false.
    EXPECT_EQ (call ("startBrowserSoundWavDrag", {})["ok"], juce::var());
    EXPECT_TRUE (call ("startBrowserSoundWavDrag", {"x"}).isBool());
}

TEST_F (SamplerDragNatives, ReleasedButtonAndReleaseOverTheEditor)
{
    const auto wav = writeFile (samples.getChildFile ("Soft_Keys.wav"), toneWav (330.0, 0.2));
    backend->leftDown = false;
    const auto released = browser ({{"title", "Soft Keys"}, {"requireMouseHeld", true}});
    EXPECT_EQ (juce::JSON::toString (released, true),
               "{\"ok\": true, \"dropped\": false, \"mouseReleased\": true, \"filePath\": " +
                   juce::JSON::toString (wav.getFullPathName()) + "}");
    EXPECT_TRUE (backend->drags.empty()) << "no drag with the button up";

    // Without "requireMouseHeld" the drag runs; a release over the editor is no drop.
    backend->ending = FakeDragBackend::Ending::insidePlugin;
    const auto inside = browser ({{"title", "Soft Keys"}});
    EXPECT_EQ (juce::JSON::toString (inside, true),
               "{\"ok\": true, \"dropped\": false, \"releasedInside\": true, \"filePath\": " +
                   juce::JSON::toString (wav.getFullPathName()) + "}");
    EXPECT_EQ (backend->drags.size(), 1u);
}
} // namespace
