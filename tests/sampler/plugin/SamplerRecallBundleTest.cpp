// A host project of "Deze Sampler" reopened through the built bundle (JUCE's VST3 hosting)
// with its layers' sounds streamed from the catalog's media host (a local service): the
// sounds come back, a save made while the host is down keeps every layer's record, and an
// offline render started at once after a restore equals that of an instance that had
// finished loading.

#include "suite/catalog/SoundWavRecord.h"
#include "suite/state/SuiteState.h"
#include "tests/common/BundleRecall.h"
#include "tests/sampler/plugin/SamplerStateTestUtil.h"

using namespace deze::sampler::test;
using deze::test::MediaHost;

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 512;

// A project as a page's streamed loads leave it: two layers loaded from the bytes of the
// media host's sounds, with no local file, one with a saved loop region.
juce::MemoryBlock streamedProject (MediaHost& media, const juce::String& idA, const juce::String& idB)
{
    media.serve (idA, deze::test::toneWav (220.0, 2.0));
    media.serve (idB, deze::test::toneWav (660.0, 0.6, 44100.0));
    DezeSamplerAudioProcessor writer;
    for (auto [index, id] : {std::pair<int, juce::String> (0, idA), std::pair<int, juce::String> (1, idB)})
    {
        const auto bytes = index == 0 ? deze::test::toneWav (220.0, 2.0) : deze::test::toneWav (660.0, 0.6, 44100.0);
        EXPECT_TRUE (writer.loadSoundIntoLayer (index, bytes, false, id, "Streamed " + id, "Pack", "Label",
                                                media.addressOf (id), "", "", "", index == 0 ? 57 : -1));
    }
    writer.applyPatchObject (juce::JSON::parse (R"({"name": "Streamed",
        "synth": {"abMix": 0.4, "reverbMix": 0.0, "delayMix": 0.0},
        "layers": [{"loopMode": 1, "loopStartNorm": 0.25, "loopEndNorm": 0.75}, {"gain": 0.8}]})"));
    juce::MemoryBlock state;
    writer.getStateInformation (state);
    return state;
}

// Both layers hold a loaded sound (only a loaded sound has its 96 peaks).
bool bothLoaded (juce::AudioPluginInstance& plugin)
{
    const auto layers = deze::test::parseStateJson (deze::host::getComponentState (plugin))["layers"];
    for (int layer = 0; layer < 2; ++layer)
        if (!static_cast<bool> (layers[layer]["isLoaded"]) || layers[layer]["peaks"].size() != 96)
            return false;
    return true;
}

juce::MidiBuffer chord()
{
    juce::MidiBuffer notes;
    for (const int note : {57, 64})
    {
        notes.addEvent (juce::MidiMessage::noteOn (1, note, 0.8f), 300);
        notes.addEvent (juce::MidiMessage::noteOff (1, note), 40000);
    }
    return notes;
}

// The sound keys and loop region a reopened project must keep for each layer.
void expectRecords (const juce::var& saved, const juce::var& expected)
{
    for (int layer = 0; layer < 2; ++layer)
    {
        const auto& a = saved["layers"][layer];
        const auto& b = expected["layers"][layer];
        for (const char* key : {"isLoaded", "soundId", "title", "audioUrl", "localWavPath", "loopStartNorm",
                                "loopEndNorm", "rootMidiNote", "manualRootOverride"})
            EXPECT_EQ (a[key].toString(), b[key].toString()) << "layer " << layer << " key " << key;
    }
}

const deze::test::RecallChecks checks{rate, block, bothLoaded, expectRecords};
} // namespace

TEST (SamplerRecallBundle, StreamedSoundsComeBackAndPlayAsTheSavedProjectDid)
{
    deze::test::TempHome home;
    MediaHost media (home);
    const auto bundle = deze::test::installBundle (home, DEZE_SAMPLER_VST3_MODULE);
    const auto project = streamedProject (media, "7101", "7102");

    auto saved = deze::test::restoreLoaded (bundle, checks, project, project, "the streamed sounds did not load");
    ASSERT_NE (saved, nullptr);
    auto reopened = deze::test::restoreLoaded (bundle, checks, deze::host::getComponentState (*saved), project,
                                               "the sounds did not come back");
    ASSERT_NE (reopened, nullptr);

    const int blocks = (int) (1.2 * rate / block);
    deze::host::preparePlugin (*saved, rate, block);
    deze::host::preparePlugin (*reopened, rate, block);
    const auto a = deze::host::renderBlocks (*saved, rate, block, blocks, chord());
    const auto b = deze::host::renderBlocks (*reopened, rate, block, blocks, chord());
    EXPECT_LT (deze::test::peakOver (a, 0, 300), 1.0e-6f) << "nothing sounds before the notes";
    EXPECT_GT (deze::test::peakOver (a, 300, 4800), 0.05f) << "the notes must be heard";
    EXPECT_EQ (deze::test::differingSamples (a, b), 0);
}

TEST (SamplerRecallBundle, ASaveWhileTheMediaHostIsDownKeepsEveryLayerAndALaterReopeningRecoversThem)
{
    deze::test::TempHome home;
    MediaHost media (home);
    const auto bundle = deze::test::installBundle (home, DEZE_SAMPLER_VST3_MODULE);
    const auto project = streamedProject (media, "7201", "7202");
    media.stop();

    // An offline block waits for the reload, which fails: the host is down.
    auto offline = deze::test::loadBundle (bundle, rate, block);
    ASSERT_NE (offline, nullptr);
    deze::test::prepareOffline (*offline, rate, block);
    deze::host::setComponentState (*offline, project);
    const auto silent = deze::host::renderBlocks (*offline, rate, block, 4, chord());
    EXPECT_EQ (deze::test::peakOver (silent, 0, silent.getNumSamples()), 0.0f);
    const auto savedWhileDown = deze::host::getComponentState (*offline);
    expectRecords (deze::test::parseStateJson (savedWhileDown), deze::test::parseStateJson (project));
    // Saved again, later: still every record.
    deze::host::renderBlocks (*offline, rate, block, 4, {});
    expectRecords (deze::test::parseStateJson (deze::host::getComponentState (*offline)),
                   deze::test::parseStateJson (project));

    ASSERT_TRUE (media.restart());
    auto reopened = deze::test::restoreLoaded (bundle, checks, savedWhileDown, project, "the sounds did not come back");
    ASSERT_NE (reopened, nullptr);
    EXPECT_GE (media.requests ("7201"), 1);
    deze::host::preparePlugin (*reopened, rate, block);
    const auto heard = deze::host::renderBlocks (*reopened, rate, block, 20, chord());
    EXPECT_GT (deze::test::peakOver (heard, 300, 4800), 0.05f);
}

TEST (SamplerRecallBundle, AnOfflineRenderRightAfterARestoreEqualsOneAfterTheSoundsLoaded)
{
    deze::test::TempHome home;
    MediaHost media (home);
    const auto bundle = deze::test::installBundle (home, DEZE_SAMPLER_VST3_MODULE);
    const auto project = streamedProject (media, "7301", "7302");
    const int blocks = (int) (1.2 * rate / block);

    // The reference: an instance whose sounds had loaded before the bounce.
    auto loaded = deze::test::restoreLoaded (bundle, checks, project, project, "the streamed sounds did not load");
    ASSERT_NE (loaded, nullptr);
    deze::test::prepareOffline (*loaded, rate, block);
    const auto reference = deze::host::renderBlocks (*loaded, rate, block, blocks, chord());
    EXPECT_GT (deze::test::peakOver (reference, 300, 4800), 0.05f);

    // Prepared first, then restored, then bounced at once; and restored before it is prepared.
    deze::test::expectBounceAfterRestore (bundle, checks, project, blocks, chord(), reference);
}

// The page's "Try again": with the media host back, the layers whose reload failed get their
// sounds, and nothing is listed as missing any more.
TEST (SamplerRecallBundle, TryingAgainBringsBackTheLayersWhoseReloadFailed)
{
    deze::test::TempHome home;
    MediaHost media (home);
    deze::SuiteState::instance().setMediaEndpoint (media.endpoint());
    const auto project = streamedProject (media, "7401", "7402");
    media.stop();

    DezeSamplerAudioProcessor p;
    p.setStateInformation (project.getData(), (int) project.getSize());
    ASSERT_TRUE (waitForRestores (p));
    const auto failures = p.pendingSounds.failures();
    ASSERT_EQ (failures.size(), 2u);
    EXPECT_TRUE (failures[0].reason.contains ("Streamed 7401")) << failures[0].reason;
    EXPECT_FALSE (p.layers[0].isLoaded.load());

    ASSERT_TRUE (media.restart());
    ASSERT_TRUE (p.retryFailedReloads());
    ASSERT_TRUE (waitForRestores (p));
    EXPECT_TRUE (p.layers[0].isLoaded.load());
    EXPECT_TRUE (p.layers[1].isLoaded.load());
    EXPECT_TRUE (p.pendingSounds.failures().empty());
    EXPECT_FALSE (p.retryFailedReloads()) << "nothing left to try";
    juce::MemoryBlock saved;
    p.getStateInformation (saved);
    expectRecords (deze::test::parseStateJson (saved), deze::test::parseStateJson (project));
}

// The same streamed project bounced with the host's prepare before the restore and after it,
// a note struck on the first sample: both layers start on the same sample and at the same
// level in both orders.
TEST (SamplerRecallBundle, ABounceIsTheSameWhetherTheHostPreparesBeforeOrAfterTheRestore)
{
    deze::test::TempHome home;
    MediaHost media (home);
    const auto bundle = deze::test::installBundle (home, DEZE_SAMPLER_VST3_MODULE);
    const auto project = streamedProject (media, "7501", "7502");
    const int blocks = (int) (0.5 * rate / block);
    juce::MidiBuffer note;
    note.addEvent (juce::MidiMessage::noteOn (1, 64, 0.8f), 0);

    std::vector<juce::AudioBuffer<float>> renders;
    for (const bool prepareFirst : {false, true})
    {
        auto plugin = deze::test::loadBundle (bundle, rate, block);
        ASSERT_NE (plugin, nullptr);
        if (prepareFirst)
            deze::test::prepareOffline (*plugin, rate, block);
        deze::host::setComponentState (*plugin, project);
        if (!prepareFirst)
            deze::test::prepareOffline (*plugin, rate, block);
        renders.push_back (deze::host::renderBlocks (*plugin, rate, block, blocks, note));
        EXPECT_GT (deze::test::peakOver (renders.back(), 0, 4800), 0.05f) << "prepared first: " << prepareFirst;
    }
    EXPECT_EQ (deze::test::differingSamples (renders[0], renders[1]), 0);
}

// Two one-shots whose titles differ only by "#" (one file name), in layers A and B of a
// project saved before each sound had a file of its own: both layers name the file the first
// one's download wrote (which the samples folder's record gives to it). Reopened, a note at
// both layers' root sounds both sources, live, in the project saved then, and in an offline
// render of it reopened: layer B never plays layer A's sound.
TEST (SamplerRecallBundle, TwoSoundsWhoseTitlesGiveOneFileNameEachPlayTheirOwn)
{
    deze::test::TempHome home;
    MediaHost media (home);
    const auto bundle = deze::test::installBundle (home, DEZE_SAMPLER_VST3_MODULE);
    const auto samples = home.documents().getChildFile ("Deze Audio").getChildFile ("Samples");
    ASSERT_TRUE (samples.createDirectory());
    const auto shared = samples.getChildFile ("Lush_Pluck_20_C.wav");
    const double tones[] = {220.0, 550.0};

    DezeSamplerAudioProcessor writer;
    for (int index = 0; index < 2; ++index)
    {
        const juce::String id (7501 + index);
        const auto bytes = deze::test::toneWav (tones[index], 2.0);
        media.serve (id, bytes);
        if (index == 0)
        {
            ASSERT_TRUE (shared.replaceWithData (bytes.getData(), bytes.getSize()));
            ASSERT_TRUE (deze::SoundWavRecord::note (shared, id));
        }
        // Both rooted at the note played, so each layer sounds at its source's own pitch.
        EXPECT_TRUE (writer.loadSoundIntoLayer (index, bytes, false, id,
                                                index == 0 ? "Lush Pluck 20 C" : "Lush Pluck 20 C#", "Pack", "Label",
                                                media.addressOf (id), shared.getFullPathName(), "", "", 60));
    }
    writer.applyPatchObject (juce::JSON::parse (R"({"name": "Pair", "synth": {"reverbMix": 0.0, "delayMix": 0.0}})"));
    juce::MemoryBlock project;
    writer.getStateInformation (project);

    juce::MidiBuffer note;
    note.addEvent (juce::MidiMessage::noteOn (1, 60, 0.8f), 0);
    const auto expectBothSources = [&] (const juce::AudioBuffer<float>& audio, const char* what)
    {
        for (const double hz : tones)
            EXPECT_GT (deze::test::toneLevel (audio, 0, hz, rate, 2400, 19200), 0.01)
                << what << ": the source of " << hz << " Hz is not heard";
    };
    const int blocks = (int) (0.5 * rate / block);

    auto live = deze::test::loadBundle (bundle, rate, block);
    ASSERT_NE (live, nullptr);
    deze::host::preparePlugin (*live, rate, block);
    deze::host::setComponentState (*live, project);
    ASSERT_TRUE (deze::test::eventually ([&] { return bothLoaded (*live); }));
    expectBothSources (deze::host::renderBlocks (*live, rate, block, blocks, note), "live");

    const auto saved = deze::host::getComponentState (*live);
    const auto layers = deze::test::parseStateJson (saved)["layers"];
    EXPECT_EQ (layers[0]["localWavPath"].toString(), shared.getFullPathName());
    EXPECT_NE (layers[1]["localWavPath"].toString(), shared.getFullPathName());

    auto reopened = deze::test::loadBundle (bundle, rate, block);
    ASSERT_NE (reopened, nullptr);
    deze::test::prepareOffline (*reopened, rate, block);
    deze::host::setComponentState (*reopened, saved);
    expectBothSources (deze::host::renderBlocks (*reopened, rate, block, blocks, note),
                       "render of the reopened project");
}
