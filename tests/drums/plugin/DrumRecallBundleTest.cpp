// A host project of "Deze Drums" reopened through the built bundle (JUCE's VST3 hosting) with
// lanes whose sounds were streamed from the catalog's media host (a local service), not
// downloaded: the sounds come back, a save made while the host is down keeps every lane's
// record, and an offline render started at once after a restore has the same hits at the
// same samples as that of an instance that had finished loading. A user kit that names its
// sounds brings them back too.

#include "suite/catalog/SoundWavRecord.h"
#include "suite/state/SuiteState.h"
#include "tests/common/BundleRecall.h"
#include "tests/drums/plugin/DrumTestSupport.h"

using deze::test::MediaHost;
using deze::test::drums::object;

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 512;
const double tones[] = {300.0, 1100.0};

// A project as a page's streamed loads leave it: lanes 0 and 1 loaded from the bytes of the
// media host's sounds, with no local file; effects off so every hit is its lane alone.
juce::MemoryBlock streamedProject (MediaHost& media, const juce::String& idA, const juce::String& idB)
{
    DezeKitsAudioProcessor writer;
    int lane = 0;
    for (const auto& id : {idA, idB})
    {
        const auto bytes = deze::test::toneWav (tones[lane], 0.3);
        media.serve (id, bytes);
        EXPECT_TRUE (writer.loadLaneFromAudio (lane, bytes, false, id, "Streamed " + id, "", media.addressOf (id), "",
                                               60, false));
        writer.applyLaneParams (lane, object ({{"reverbSend", 0.0}, {"delaySend", 0.0}, {"volume", 0.8}}), false);
        ++lane;
    }
    writer.applyMasterParams (object ({{"reverbReturn", 0.0}, {"delayReturn", 0.0}}), false);
    juce::MemoryBlock state;
    writer.getStateInformation (state);
    return state;
}

// Hits of both lanes at three places in the second.
juce::MidiBuffer hits()
{
    juce::MidiBuffer midi;
    for (const int at : {1000, 17000, 33000})
    {
        midi.addEvent (juce::MidiMessage::noteOn (1, 36, (juce::uint8) 110), at);
        midi.addEvent (juce::MidiMessage::noteOn (1, 37, (juce::uint8) 110), at + 4000);
    }
    return midi;
}

double amplitudeAt (const juce::AudioBuffer<float>& audio, int start, int length, double hz)
{
    double re = 0.0, im = 0.0;
    for (int i = 0; i < length; ++i)
    {
        const double phase = juce::MathConstants<double>::twoPi * hz * i / rate;
        re += audio.getSample (0, start + i) * std::cos (phase);
        im += audio.getSample (0, start + i) * std::sin (phase);
    }
    return 2.0 * std::hypot (re, im) / length;
}

// Both lanes sound when hit (a probe in real time, left to ring out).
bool bothLanesSound (juce::AudioPluginInstance& plugin)
{
    juce::MidiBuffer probe;
    probe.addEvent (juce::MidiMessage::noteOn (1, 36, (juce::uint8) 127), 0);
    probe.addEvent (juce::MidiMessage::noteOn (1, 37, (juce::uint8) 127), 0);
    const auto heard = deze::host::renderBlocks (plugin, rate, block, 8, probe);
    // The probe's hits ring out (0.3 s) before anything else is rendered.
    deze::host::renderBlocks (plugin, rate, block, 40, {});
    return amplitudeAt (heard, 512, 2400, tones[0]) > 0.02 && amplitudeAt (heard, 512, 2400, tones[1]) > 0.02;
}

void expectRecords (const juce::var& saved, const juce::var& expected)
{
    for (int lane = 0; lane < 2; ++lane)
    {
        const auto& a = saved["engineKit"]["lanes"][lane];
        const auto& b = expected["engineKit"]["lanes"][lane];
        for (const char* key : {"isLoaded", "soundId", "title", "audioUrl", "localWavPath", "rootMidiNote"})
            EXPECT_EQ (a[key].toString(), b[key].toString()) << "lane " << lane << " key " << key;
    }
}

// Every hit of the render is heard: its lane's tone right after it.
void expectHits (const juce::AudioBuffer<float>& audio)
{
    for (const int at : {1000, 17000, 33000})
    {
        EXPECT_GT (amplitudeAt (audio, at + 200, 2400, tones[0]), 0.02) << "lane 0 at " << at;
        EXPECT_GT (amplitudeAt (audio, at + 4200, 2400, tones[1]), 0.02) << "lane 1 at " << at + 4000;
    }
}

const deze::test::RecallChecks checks{rate, block, bothLanesSound, expectRecords};

const int blocks = (int) (1.0 * rate / block);
} // namespace

TEST (DrumRecallBundle, StreamedSoundsComeBackAndHitWhereTheSavedProjectDid)
{
    deze::test::TempHome home;
    MediaHost media (home);
    const auto bundle = deze::test::installBundle (home, DEZE_DRUMS_VST3_MODULE);
    const auto project = streamedProject (media, "8101", "8102");

    auto saved = deze::test::restoreLoaded (bundle, checks, project, project, "the streamed sounds did not load");
    ASSERT_NE (saved, nullptr);
    auto reopened = deze::test::restoreLoaded (bundle, checks, deze::host::getComponentState (*saved), project,
                                               "the sounds did not come back");
    ASSERT_NE (reopened, nullptr);

    deze::host::preparePlugin (*saved, rate, block);
    deze::host::preparePlugin (*reopened, rate, block);
    const auto a = deze::host::renderBlocks (*saved, rate, block, blocks, hits());
    const auto b = deze::host::renderBlocks (*reopened, rate, block, blocks, hits());
    expectHits (a);
    EXPECT_EQ (deze::test::differingSamples (a, b), 0);
}

TEST (DrumRecallBundle, ASaveWhileTheMediaHostIsDownKeepsEveryLaneAndALaterReopeningRecoversThem)
{
    deze::test::TempHome home;
    MediaHost media (home);
    const auto bundle = deze::test::installBundle (home, DEZE_DRUMS_VST3_MODULE);
    const auto project = streamedProject (media, "8201", "8202");
    media.stop();

    // An offline block waits for the reload, which fails: the host is down.
    auto offline = deze::test::loadBundle (bundle, rate, block);
    ASSERT_NE (offline, nullptr);
    deze::test::prepareOffline (*offline, rate, block);
    deze::host::setComponentState (*offline, project);
    const auto silent = deze::host::renderBlocks (*offline, rate, block, 20, hits());
    EXPECT_EQ (deze::test::peakOver (silent, 0, silent.getNumSamples()), 0.0f);
    const auto savedWhileDown = deze::host::getComponentState (*offline);
    expectRecords (deze::test::parseStateJson (savedWhileDown), deze::test::parseStateJson (project));

    ASSERT_TRUE (media.restart());
    auto reopened = deze::test::loadBundle (bundle, rate, block);
    ASSERT_NE (reopened, nullptr);
    deze::test::prepareOffline (*reopened, rate, block);
    deze::host::setComponentState (*reopened, savedWhileDown);
    expectHits (deze::host::renderBlocks (*reopened, rate, block, blocks, hits()));
    EXPECT_GE (media.requests ("8201"), 1);
    expectRecords (deze::test::parseStateJson (deze::host::getComponentState (*reopened)),
                   deze::test::parseStateJson (project));
}

TEST (DrumRecallBundle, AnOfflineRenderRightAfterARestoreHasTheHitsOfOneAfterTheSoundsLoaded)
{
    deze::test::TempHome home;
    MediaHost media (home);
    const auto bundle = deze::test::installBundle (home, DEZE_DRUMS_VST3_MODULE);
    const auto project = streamedProject (media, "8301", "8302");

    auto loaded = deze::test::restoreLoaded (bundle, checks, project, project, "the streamed sounds did not load");
    ASSERT_NE (loaded, nullptr);
    deze::test::prepareOffline (*loaded, rate, block);
    const auto reference = deze::host::renderBlocks (*loaded, rate, block, blocks, hits());
    expectHits (reference);

    deze::test::expectBounceAfterRestore (bundle, checks, project, blocks, hits(), reference);
}

// "Load" of a user kit: lanes the kit names a sound for get it back (streamed, from the media
// host); a lane it names none for keeps its sound and is reported.
TEST (DrumRecallBundle, AUserKitBringsBackTheSoundsItNames)
{
    deze::test::TempHome home;
    MediaHost media (home);
    deze::SuiteState::instance().setMediaEndpoint (media.endpoint());
    const auto project = streamedProject (media, "8401", "8402");
    const auto kit = deze::test::parseStateJson (project)["engineKit"];

    DezeKitsAudioProcessor p;
    const auto own = deze::test::toneWav (500.0, 0.2);
    ASSERT_TRUE (p.loadLaneFromAudio (2, own, false, "own", "Own", "", "", "", 60, false));
    p.applyKitJson (kit);
    const auto keeping = p.reloadKitSounds (kit);
    EXPECT_FALSE (keeping.contains (0));
    EXPECT_FALSE (keeping.contains (1));
    EXPECT_TRUE (keeping.contains (2));
    ASSERT_TRUE (deze::test::eventually ([&] { return !p.loadGate.busy(); }));

    const auto lanes = p.buildKitJson ({}, {})["lanes"];
    EXPECT_EQ (lanes[0]["soundId"].toString(), "8401");
    EXPECT_EQ (lanes[1]["soundId"].toString(), "8402");
    EXPECT_TRUE (static_cast<bool> (lanes[0]["isLoaded"]) && static_cast<bool> (lanes[1]["isLoaded"]));
    EXPECT_EQ (lanes[2]["soundId"].toString(), "own") << "a lane the kit names no sound for keeps its own";
    EXPECT_TRUE (p.pendingSounds.failures().empty());
}

TEST (DrumRecallBundle, ALateSoundHoldsNoOtherLaneAndItsInstanceGoesAtOnce)
{
    deze::test::TempHome home;
    MediaHost media (home);
    const auto bundle = deze::test::installBundle (home, DEZE_DRUMS_VST3_MODULE);
    const auto project = streamedProject (media, "8401", "8402");
    // Lane 1's sound is held back by the media host until the test lets it go.
    deze::tools::ServedFault held;
    held.held = true;
    media.fault ("8401", held);

    auto plugin = deze::test::loadBundle (bundle, rate, block);
    ASSERT_NE (plugin, nullptr);
    deze::host::preparePlugin (*plugin, rate, block);
    deze::host::setComponentState (*plugin, project);

    // Lane 2 sounds while lane 1's answer has not even begun.
    const auto lane2Sounds = [&]
    {
        juce::MidiBuffer probe;
        probe.addEvent (juce::MidiMessage::noteOn (1, 37, (juce::uint8) 127), 0);
        const auto heard = deze::host::renderBlocks (*plugin, rate, block, 8, probe);
        deze::host::renderBlocks (*plugin, rate, block, 40, {});
        return amplitudeAt (heard, 512, 2400, tones[1]) > 0.02;
    };
    ASSERT_TRUE (deze::test::eventually (lane2Sounds));
    EXPECT_EQ (media.bytesSent ("8401"), 0) << "lane 1's sound was not held back";
    EXPECT_GE (media.requests ("8401"), 1);

    // Deleted while lane 1 still waits for its answer: the delete returns.
    deze::test::deleteExpectingItReturns (std::move (plugin), "Deze Drums while a lane's sound is held back");
    media.clearFaults();
}

// Two one-shots whose titles give one file name, in lanes 1 and 2 of a project saved before
// each sound had a file of its own: both lanes name the file the first one's download wrote
// (which the samples folder's record gives to it). Reopened, each lane plays its own sound
// at its hits, live, in the project saved then, and in an offline render of it reopened.
TEST (DrumRecallBundle, TwoSoundsWhoseTitlesGiveOneFileNameEachPlayTheirOwn)
{
    deze::test::TempHome home;
    MediaHost media (home);
    const auto bundle = deze::test::installBundle (home, DEZE_DRUMS_VST3_MODULE);
    const auto samples = home.documents().getChildFile ("Deze Audio").getChildFile ("Samples");
    ASSERT_TRUE (samples.createDirectory());
    const auto shared = samples.getChildFile ("Big_Kick_01.wav");

    DezeKitsAudioProcessor writer;
    for (int lane = 0; lane < 2; ++lane)
    {
        const juce::String id (8501 + lane);
        const auto bytes = deze::test::toneWav (tones[lane], 0.3);
        media.serve (id, bytes);
        if (lane == 0)
        {
            ASSERT_TRUE (shared.replaceWithData (bytes.getData(), bytes.getSize()));
            ASSERT_TRUE (deze::SoundWavRecord::note (shared, id));
        }
        EXPECT_TRUE (writer.loadLaneFromAudio (lane, bytes, false, id, lane == 0 ? "Big Kick 01" : "Big Kick 01?", "",
                                               media.addressOf (id), shared.getFullPathName(), 60, false));
        writer.applyLaneParams (lane, object ({{"reverbSend", 0.0}, {"delaySend", 0.0}, {"volume", 0.8}}), false);
    }
    writer.applyMasterParams (object ({{"reverbReturn", 0.0}, {"delayReturn", 0.0}}), false);
    juce::MemoryBlock project;
    writer.getStateInformation (project);

    // Each hit brings its own lane's tone, which no other lane's sound holds; at the first
    // hit lane 1 rings alone, so lane 2's tone is not there yet.
    const auto expectOwnTones = [] (const juce::AudioBuffer<float>& audio, const char* what)
    {
        for (const int at : {1000, 17000, 33000})
        {
            const auto first = amplitudeAt (audio, at + 200, 2400, tones[0]);
            EXPECT_GT (first, 0.02) << what << ": lane 1 at " << at;
            // Lane 2's previous hit still rings into the later ones.
            if (at == 1000)
            {
                EXPECT_LT (amplitudeAt (audio, at + 200, 2400, tones[1]), 0.1 * first)
                    << what << ": lane 1 plays lane 2's sound at " << at;
            }
            EXPECT_GT (amplitudeAt (audio, at + 4200, 2400, tones[1]), 0.02)
                << what << ": lane 2 does not play its own sound at " << at + 4000;
        }
    };

    auto live = deze::test::loadBundle (bundle, rate, block);
    ASSERT_NE (live, nullptr);
    deze::host::preparePlugin (*live, rate, block);
    deze::host::setComponentState (*live, project);
    ASSERT_TRUE (deze::test::eventually ([&] { return bothLanesSound (*live); }));
    expectOwnTones (deze::host::renderBlocks (*live, rate, block, blocks, hits()), "live");

    const auto saved = deze::host::getComponentState (*live);
    const auto lanes = deze::test::parseStateJson (saved)["engineKit"]["lanes"];
    EXPECT_EQ (lanes[0]["localWavPath"].toString(), shared.getFullPathName());
    EXPECT_NE (lanes[1]["localWavPath"].toString(), shared.getFullPathName());

    auto reopened = deze::test::loadBundle (bundle, rate, block);
    ASSERT_NE (reopened, nullptr);
    deze::test::prepareOffline (*reopened, rate, block);
    deze::host::setComponentState (*reopened, saved);
    expectOwnTones (deze::host::renderBlocks (*reopened, rate, block, blocks, hits()),
                    "render of the reopened project");
}
