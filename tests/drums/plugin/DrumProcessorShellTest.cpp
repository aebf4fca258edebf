// The processor shell of "Deze Drums": what a fresh instance holds, the host parameters and
// their raw value tables, bus layouts, preparation under the engine lock, the settings it
// takes, mirroring page edits to the host, and teardown with a job running.

#include "drums/plugin/DezeKitsAudioProcessor.h"
#include "suite/state/SuiteState.h"
#include "tests/common/TempHome.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

using namespace deze::drums;

// Every transport, sequencer and master scalar the audio thread reads is a lock-free atomic of
// 32 or 64 bits (KitValue checks the width and lock freedom).
#define DEZE_EXPECT_KIT_VALUE(field)                                                                                   \
    static_assert (isKitValue<decltype (DezeKitsAudioProcessor::field)>, "DezeKitsAudioProcessor::" #field)
// Each of these lines expands to a static_assert, so a field whose type stops meeting isKitValue
// breaks the build with the field's name in the message, before a test can run. decltype only
// looks at the member's type, so no processor is made here.
DEZE_EXPECT_KIT_VALUE (hostSampleRate);
DEZE_EXPECT_KIT_VALUE (bpm);
DEZE_EXPECT_KIT_VALUE (hostIsPlaying);
DEZE_EXPECT_KIT_VALUE (syncToHost);
DEZE_EXPECT_KIT_VALUE (seqPlaying);
DEZE_EXPECT_KIT_VALUE (patternBars);
DEZE_EXPECT_KIT_VALUE (globalSwing);
DEZE_EXPECT_KIT_VALUE (visualLatencyMs);
DEZE_EXPECT_KIT_VALUE (currentStep);
DEZE_EXPECT_KIT_VALUE (clockBeat);
DEZE_EXPECT_KIT_VALUE (lastBlockEndBeat);
DEZE_EXPECT_KIT_VALUE (runAnchorBeat);
DEZE_EXPECT_KIT_VALUE (runElapsedBeats);
DEZE_EXPECT_KIT_VALUE (clockRunning);
DEZE_EXPECT_KIT_VALUE (chromaticLane);
DEZE_EXPECT_KIT_VALUE (midiLearnLane);
DEZE_EXPECT_KIT_VALUE (learnedLane);
DEZE_EXPECT_KIT_VALUE (learnedNote);
DEZE_EXPECT_KIT_VALUE (fxPadIndex);
DEZE_EXPECT_KIT_VALUE (reverbMode);
DEZE_EXPECT_KIT_VALUE (reverbRoomSize);
DEZE_EXPECT_KIT_VALUE (reverbDamping);
DEZE_EXPECT_KIT_VALUE (reverbReturn);
DEZE_EXPECT_KIT_VALUE (delayDivision);
DEZE_EXPECT_KIT_VALUE (delayFeedback);
DEZE_EXPECT_KIT_VALUE (delayReturn);
DEZE_EXPECT_KIT_VALUE (punchAttack);
DEZE_EXPECT_KIT_VALUE (punchSustain);
DEZE_EXPECT_KIT_VALUE (punchMix);
DEZE_EXPECT_KIT_VALUE (eqLowDb);
DEZE_EXPECT_KIT_VALUE (eqMidDb);
DEZE_EXPECT_KIT_VALUE (eqHighDb);
DEZE_EXPECT_KIT_VALUE (eqMonoSub);
DEZE_EXPECT_KIT_VALUE (lofiEnabled);
DEZE_EXPECT_KIT_VALUE (lofiBits);
DEZE_EXPECT_KIT_VALUE (lofiRate);
DEZE_EXPECT_KIT_VALUE (lofiTone);
DEZE_EXPECT_KIT_VALUE (lofiMix);
DEZE_EXPECT_KIT_VALUE (masterSatMode);
DEZE_EXPECT_KIT_VALUE (masterSatDrive);
DEZE_EXPECT_KIT_VALUE (masterSatMix);
DEZE_EXPECT_KIT_VALUE (masterCompAmount);
DEZE_EXPECT_KIT_VALUE (masterCompMix);
DEZE_EXPECT_KIT_VALUE (masterVolume);
DEZE_EXPECT_KIT_VALUE (luftsMode);

namespace
{
// Processors touch the module-wide suite state: keep it out of the real home folder.
struct DrumProcessorTest : ::testing::Test
{
    // googletest calls this once, before the first test of the suite, so the temporary home exists
    // before any test body constructs its processor. All tests of the suite share the one home.
    static void SetUpTestSuite() { home = new deze::test::TempHome(); }
    static void TearDownTestSuite()
    {
        // The raw pointer owns the home, so it is freed here after the last test, by which time
        // the processors, all locals of their test bodies, are gone.
        delete home;
        home = nullptr;
    }
    static deze::test::TempHome* home;
};
// A static member that is not inline needs this one definition outside the class. It stays null
// until SetUpTestSuite runs.
deze::test::TempHome* DrumProcessorTest::home = nullptr;

juce::AudioParameterFloat* floatParameter (DezeKitsAudioProcessor& processor, const juce::String& id)
{
    // The result is null both for an unknown id and for a parameter that is not a float one, since
    // dynamic_cast passes a null pointer through.
    return dynamic_cast<juce::AudioParameterFloat*> (processor.parameterTree.getParameter (id));
}

// Counts what the host hears of one parameter.
struct HostEvents : juce::AudioProcessorParameter::Listener
{
    // Plain ints are enough: JUCE calls the listeners on the thread that changes the parameter,
    // and here that is the test's own thread.
    int changes = 0, begins = 0, ends = 0;
    void parameterValueChanged (int, float) override { ++changes; }
    // Both branches are int members, so the conditional yields the member itself and the increment
    // lands in begins or in ends.
    void parameterGestureChanged (int, bool starting) override { ++(starting ? begins : ends); }
};
} // namespace

TEST_F (DrumProcessorTest, FreshProcessorHoldsTheKitOfTwelveLanes)
{
    DezeKitsAudioProcessor processor;
    // The position in this list is the lane index, and the two send tables below run parallel to
    // it: index 6 is "ohat", with a reverb send of 0.16 and a delay send of 0.
    const char* roles[] = {"kick", "sub808", "snare", "clap", "rim",   "chat",
                           "ohat", "perc",   "tom",   "stab", "foley", "sfx"};
    // The first eight lanes also have host parameters, whose defaults are checked in the range
    // table further down. A changed send must change in both: index 6 here is pad7ReverbSend
    // there, 0.16 in each.
    const float reverbSends[] = {0, 0, 0.14f, 0.14f, 0.04f, 0.04f, 0.16f, 0.16f, 0.04f, 0.18f, 0.18f, 0.18f};
    const float delaySends[] = {0, 0, 0, 0, 0, 0, 0, 0.12f, 0, 0.1f, 0.1f, 0.1f};
    for (int i = 0; i < 12; ++i)
    {
        const auto& lane = processor.lanes[(size_t) i];
        SCOPED_TRACE (roles[i]);
        const auto texts = lane.getTexts();
        EXPECT_EQ (texts.role, roles[i]);
        EXPECT_TRUE (texts.soundId.isEmpty() && texts.title.isEmpty() && texts.localWavPath.isEmpty());
        // The lanes take consecutive notes from 36 for the kick to 47 for the last one, so no two
        // lanes start on the same note.
        EXPECT_EQ (lane.triggerMidiNote.load(), 36 + i);
        EXPECT_EQ (lane.rootMidiNote.load(), 60);
        EXPECT_FLOAT_EQ (lane.filterCutoffHz, 18500.0f);
        EXPECT_FLOAT_EQ (lane.reverbSend, reverbSends[i]);
        EXPECT_FLOAT_EQ (lane.delaySend, delaySends[i]);
        EXPECT_FLOAT_EQ (lane.volume, 0.85f);
        EXPECT_EQ (lane.stepCount.load(), 16);
        EXPECT_FALSE (lane.isLoaded);
        // This walks all the steps the lane stores, whatever their number, and not just the 16
        // that stepCount names, so a step beyond the starting length has to be blank too.
        for (const auto& step : lane.steps)
        {
            EXPECT_FALSE (step.active);
            EXPECT_FLOAT_EQ (step.velocity, 0.85f);
            EXPECT_EQ (step.lockMask.load(), 0u);
        }
        for (const auto& voice : lane.voices)
            EXPECT_FALSE (voice.active);
    }
    // The lane the page's examples name.
    EXPECT_EQ (processor.lanes[6].getRole(), "ohat");
    EXPECT_EQ (processor.lanes[6].triggerMidiNote.load(), 42);

    EXPECT_FLOAT_EQ (processor.globalSwing, 0.14f);
    // No prepareToPlay has run yet. This is the starting rate, and the same 44100 is what
    // preparation falls back to for the rates 0 and 8000 in the test below.
    EXPECT_DOUBLE_EQ (processor.hostSampleRate, 44100.0);
    // Step indices start at 0, so -1 cannot be mistaken for the first step.
    EXPECT_EQ (processor.currentStep.load(), -1);
    EXPECT_EQ (processor.getName(), "Deze Drums");
    EXPECT_EQ (processor.getProgramName (0), "Default"); // validators refuse an empty name
    EXPECT_EQ (processor.getNumPrograms(), 1);
    EXPECT_DOUBLE_EQ (processor.getTailLengthSeconds(), 1.5);
    EXPECT_TRUE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    // 21 master parameters and 13 for each of 8 pads: 21 + 8 * 13 = 125. Lanes 8 to 11 have none,
    // which is why twelve lanes do not give more.
    EXPECT_EQ (processor.parameterBridge.getNumBridged(), 125);
    EXPECT_TRUE (processor.alive->load());
    EXPECT_GT (processor.formatManager.getNumKnownFormats(), 0);

    // The step generator is seeded once with the kit's own seed.
    std::mt19937 expected (0xC0FFEE16u);
    // Equal first draws mean equal seeds and also that construction has drawn nothing yet. The
    // comparison works once only, because the call advances the processor's generator.
    EXPECT_EQ (processor.stepRandom(), expected());
}

TEST_F (DrumProcessorTest, HostParametersHaveTheirIdsNamesRangesAndDefaults)
{
    DezeKitsAudioProcessor processor;
    const auto& params = processor.getParameters();
    // The loop below reads indices 0 to 124, so a wrong count has to end the test here.
    ASSERT_EQ (params.size(), 125);

    // The order is part of what is tested: the position in this list is the parameter's index in
    // the processor, and masterOutput at 20 is also slot 20 of masterParamPointers. The same holds
    // for the suffixes below, where Decay at 12 is the last column of padParamPointers.
    const char* masterIds[] = {"swing",      "punchAttack",  "punchSustain",  "punchMix",    "busEqLow", "busEqMid",
                               "busEqHigh",  "lofiBits",     "lofiRate",      "lofiTone",    "lofiMix",  "reverbSize",
                               "reverbDamp", "reverbReturn", "delayFeedback", "delayReturn", "satDrive", "satMix",
                               "compGlue",   "compMix",      "masterOutput"};
    const char* suffixes[] = {"Gain",     "Pan",        "Pitch",     "Fine",   "FilterCutoff", "FilterReso", "Drive",
                              "DriveMix", "ReverbSend", "DelaySend", "Attack", "Hold",         "Decay"};
    for (int i = 0; i < 125; ++i)
    {
        auto* p = dynamic_cast<juce::AudioParameterFloat*> (params[i]);
        ASSERT_NE (p, nullptr) << i;
        // After the 21 masters the pads follow in blocks of 13. Index 60 gives (60 - 21) / 13 = 3
        // with remainder 0, so "pad4Gain"; index 124 gives 7 with remainder 12, so "pad8Decay".
        const juce::String expectedId =
            i < 21 ? juce::String (masterIds[i]) : "pad" + juce::String ((i - 21) / 13 + 1) + suffixes[(i - 21) % 13];
        EXPECT_EQ (p->getParameterID(), expectedId) << i;
        EXPECT_EQ (p->getVersionHint(), 1) << expectedId;
        // An interval of 0 means the range does not snap, so even lofiBits moves continuously
        // between 4 and 16.
        EXPECT_EQ (p->range.interval, 0.0f) << expectedId;
        EXPECT_TRUE (p->getLabel().isEmpty()) << expectedId;
    }

    // Display names are separate from the ids and need not match them: index 4 has the id busEqLow
    // but shows "Bus EQ Sub". The samples include the first and last master and the first and last
    // pad parameter.
    const struct
    {
        int index;
        const char* name;
    } names[] = {{0, "Swing"},
                 {4, "Bus EQ Sub"},
                 {6, "Bus EQ High"},
                 {16, "Saturator Drive"},
                 {18, "Bus Comp Glue"},
                 {20, "Master Output"},
                 {21, "Pad 1 Gain"},
                 {25, "Pad 1 Filter Cutoff"},
                 {28, "Pad 1 Drive Mix"},
                 {43, "Pad 2 Delay Send"},
                 {60, "Pad 4 Gain"},
                 {124, "Pad 8 Decay"}};
    for (const auto& n : names)
        EXPECT_EQ (params[n.index]->getName (64), n.name) << n.index;

    const struct
    {
        const char* id;
        // A skew of 1 is linear, and one below 1 gives the low end more of the travel. With 0.25
        // the middle of the cutoff is 20 + 19980 * 0.5^4, about 1269 Hz, instead of 10010 Hz.
        float minValue, maxValue, defaultValue, skew;
    } ranges[] = {
        {"swing", 0, 0.65f, 0.14f, 1},
        {"punchAttack", -1, 1, 0, 1},
        {"busEqMid", -12, 12, 0, 1},
        {"lofiBits", 4, 16, 12, 1},
        {"lofiTone", 0, 1, 0.85f, 1},
        {"reverbSize", 0, 1, 0.48f, 1},
        {"reverbDamp", 0, 1, 0.42f, 1},
        {"reverbReturn", 0, 1, 0.28f, 1},
        {"delayFeedback", 0, 0.82f, 0.35f, 1},
        {"delayReturn", 0, 1, 0.22f, 1},
        {"masterOutput", 0, 1.2f, 0.92f, 1},
        {"pad1Gain", 0, 1.2f, 0.85f, 1},
        {"pad2Pan", -1, 1, 0, 1},
        {"pad3Pitch", -24, 24, 0, 1},
        {"pad4Fine", -100, 100, 0, 1},
        {"pad5FilterCutoff", 20, 20000, 18500, 0.25f},
        {"pad6FilterReso", 0, 0.95f, 0.15f, 1},
        {"pad7Drive", 0, 1, 0, 1},
        {"pad8DriveMix", 0, 1, 1, 1},
        {"pad3ReverbSend", 0, 1, 0.14f, 1},
        {"pad5ReverbSend", 0, 1, 0.04f, 1},
        {"pad7ReverbSend", 0, 1, 0.16f, 1},
        {"pad8ReverbSend", 0, 1, 0.16f, 1},
        {"pad1ReverbSend", 0, 1, 0, 1},
        {"pad8DelaySend", 0, 1, 0.12f, 1},
        {"pad7DelaySend", 0, 1, 0, 1},
        {"pad1Attack", 0, 5000, 0.5f, 0.3f},
        {"pad2Hold", 0, 5000, 25, 0.3f},
        {"pad8Decay", 5, 15000, 4500, 0.3f},
    };
    for (const auto& r : ranges)
    {
        auto* p = floatParameter (processor, r.id);
        ASSERT_NE (p, nullptr) << r.id;
        EXPECT_FLOAT_EQ (p->range.start, r.minValue) << r.id;
        EXPECT_FLOAT_EQ (p->range.end, r.maxValue) << r.id;
        EXPECT_FLOAT_EQ (p->range.skew, r.skew) << r.id;
        // getDefaultValue gives a normalised value, so it is converted back to the parameter's own
        // units first. The cast to the base class is needed because AudioParameterFloat overrides
        // the method privately. The tolerance grows with the range, from 1e-4 for a maximum of 1
        // to 2 for the 20000 Hz cutoff, as the round trip through a skewed float range costs
        // absolute precision.
        EXPECT_NEAR (p->convertFrom0to1 (static_cast<juce::AudioProcessorParameter*> (p)->getDefaultValue()),
                     r.defaultValue, 1e-4f * std::max (1.0f, r.maxValue))
            << r.id;
        EXPECT_NEAR (p->get(), r.defaultValue, 1e-4f * std::max (1.0f, r.maxValue)) << r.id;
    }
}

TEST_F (DrumProcessorTest, RawValueTablesFollowTheTreeAndDecideTheEffectiveValue)
{
    DezeKitsAudioProcessor processor;
    auto raw = [&] (const juce::String& id) { return processor.parameterTree.getRawParameterValue (id); };
    // These compare addresses, not values: each slot must point at the very atomic the tree
    // updates, or a later host change would not be seen through the table.
    EXPECT_EQ (processor.masterParamPointers[0], raw ("swing"));
    EXPECT_EQ (processor.masterParamPointers[20], raw ("masterOutput"));
    EXPECT_EQ (processor.padParamPointers[0][0], raw ("pad1Gain"));
    EXPECT_EQ (processor.padParamPointers[3][2], raw ("pad4Pitch"));
    EXPECT_EQ (processor.padParamPointers[7][12], raw ("pad8Decay"));
    int bound = 0;
    for (auto* p : processor.masterParamPointers)
        bound += p != nullptr;
    for (const auto& row : processor.padParamPointers)
        for (auto* p : row)
            bound += p != nullptr;
    // Each bound slot adds 1, so the sum shows that no slot is empty: 21 masters and 8 rows of 13.
    EXPECT_EQ (bound, 125);

    // Pads read their host parameter; lanes 8..11 their field.
    processor.lanes[3].pitchSemitones = 0.0f;
    // Lane 3 is pad 4, because lanes count from 0 and pads from 1. Its field was just set to 0, so
    // a result of 5 can come only from the parameter. setValueNotifyingHost takes a normalised
    // value, here (5 + 24) / 48, about 0.604.
    floatParameter (processor, "pad4Pitch")
        ->setValueNotifyingHost (floatParameter (processor, "pad4Pitch")->convertTo0to1 (5.0f));
    EXPECT_NEAR (processor.effectiveLanePitch (3), 5.0f, 1e-4f);
    processor.lanes[10].pitchSemitones = -7.0f;
    EXPECT_FLOAT_EQ (processor.effectiveLanePitch (10), -7.0f);
    processor.lanes[3].volume = 0.3f;
    EXPECT_NEAR (processor.effectiveLaneValue (3, padGain), 0.85f, 1e-5f);
    EXPECT_NEAR (processor.effectiveMasterValue (paramMasterOutput, 0.1f), 0.92f, 1e-5f);

    // An unbound parameter falls back to the field.
    processor.padParamPointers[3][padGain] = nullptr;
    // Only the table entries are cleared; the parameters stay in the tree. The two calls above are
    // then repeated and must now give the fallbacks 0.3 and 0.1. This comes last because the
    // processor stays unbound afterwards.
    processor.masterParamPointers[paramMasterOutput] = nullptr;
    EXPECT_FLOAT_EQ (processor.effectiveLaneValue (3, padGain), 0.3f);
    EXPECT_FLOAT_EQ (processor.effectiveMasterValue (paramMasterOutput, 0.1f), 0.1f);
}

TEST_F (DrumProcessorTest, BusLayoutsNeedAStereoMasterAndStereoOrDisabledLanes)
{
    DezeKitsAudioProcessor processor;
    using Layout = juce::AudioProcessor::BusesLayout;
    // Builds 13 output buses and no input: the master at index 0, then the twelve lanes at 1 to
    // 12, all with the same channel set.
    auto layoutWith = [] (juce::AudioChannelSet master, juce::AudioChannelSet lanes)
    {
        Layout layout;
        layout.outputBuses.add (master);
        for (int i = 0; i < 12; ++i)
            layout.outputBuses.add (lanes);
        return layout;
    };
    const auto stereo = juce::AudioChannelSet::stereo();
    const auto mono = juce::AudioChannelSet::mono();
    const auto off = juce::AudioChannelSet::disabled();

    EXPECT_TRUE (processor.isBusesLayoutSupported (layoutWith (stereo, stereo)));
    EXPECT_FALSE (processor.isBusesLayoutSupported (layoutWith (stereo, mono)));
    EXPECT_TRUE (processor.isBusesLayoutSupported (layoutWith (stereo, off)));
    EXPECT_FALSE (processor.isBusesLayoutSupported (layoutWith (mono, off)));
    // A layout without any bus has no master to look at, and must be refused instead of read out
    // of range.
    EXPECT_FALSE (processor.isBusesLayoutSupported (Layout{}));
    auto oneMonoLane = layoutWith (stereo, off);
    // Index 12 is the last lane. A check that looked only at the first lanes would accept this
    // layout.
    oneMonoLane.outputBuses.getReference (12) = mono;
    EXPECT_FALSE (processor.isBusesLayoutSupported (oneMonoLane));

    // The buses the host is offered: "Master" on, the twelve lanes off.
    EXPECT_EQ (processor.getBusCount (true), 0);
    // getBus returns null for an index that does not exist, and the lines below use its result
    // directly, so the count has to hold first.
    ASSERT_EQ (processor.getBusCount (false), 13);
    EXPECT_EQ (processor.getBus (false, 0)->getName(), "Master");
    EXPECT_TRUE (processor.getBus (false, 0)->isEnabledByDefault());
    for (int i = 1; i <= 12; ++i)
    {
        EXPECT_EQ (processor.getBus (false, i)->getName(), "Lane " + juce::String (i));
        EXPECT_FALSE (processor.getBus (false, i)->isEnabledByDefault());
        // A lane bus is off by default but still remembers stereo, which is the layout it takes
        // when the host switches it on.
        EXPECT_EQ (processor.getBus (false, i)->getDefaultLayout(), stereo);
    }
}

TEST_F (DrumProcessorTest, PrepareToPlaySetsTheRateAndSendListsUnderTheEngineLock)
{
    DezeKitsAudioProcessor processor;
    const struct
    {
        double rate;
        int block;
        double expectedRate;
        // The expected lengths are twice the block but at least 8192: a block of 8192 gives 16384,
        // while 0, 64 and 512 give 8192. All cases run on one processor, so the third also shows
        // the lists returning to 8192 after the large block.
        size_t sendLength;
    } cases[] = {{8000.0, 64, 44100.0, 8192},
                 {96000.0, 8192, 96000.0, 16384},
                 {48000.0, 512, 48000.0, 8192},
                 {0.0, 0, 44100.0, 8192}};
    for (const auto& c : cases)
    {
        processor.prepareToPlay (c.rate, c.block);
        EXPECT_DOUBLE_EQ (processor.hostSampleRate, c.expectedRate) << c.rate;
        EXPECT_DOUBLE_EQ (processor.reverb.getSampleRate(), c.expectedRate) << c.rate;
        for (const auto* bus : {&processor.reverbSendBus, &processor.delaySendBus})
            for (const auto& channel : *bus)
            {
                EXPECT_EQ (channel.size(), c.sendLength) << c.rate;
                // Every sample must be zero, so nothing of an earlier preparation is left in the
                // sends.
                EXPECT_EQ (std::count (channel.begin(), channel.end(), 0.0f), (long) c.sendLength);
            }
    }

    // A page edit holding the lock makes the preparation wait; meanwhile the audio thread's
    // single attempt fails.
    processor.engineLock.enter();
    std::atomic<bool> prepared{false};
    // The preparation needs its own thread: it waits for the lock this thread holds, and called
    // from here it would never return.
    std::thread host (
        [&]
        {
            processor.prepareToPlay (48000.0, 256);
            prepared = true;
        });
    // This gives the other thread time to reach the lock. If it starts later than that, prepared
    // is still false and the check below holds all the same.
    std::this_thread::sleep_for (std::chrono::milliseconds (100));
    EXPECT_FALSE (prepared.load());
    // The attempt fails even on the thread that holds the lock, so the lock is not re-entrant.
    // Code that already holds it must not enter it again.
    EXPECT_FALSE (processor.engineLock.tryEnter());
    // The lock has to be released before the join, or the two threads would wait for each other
    // for good.
    processor.engineLock.exit();
    host.join();
    EXPECT_TRUE (prepared.load());
    EXPECT_DOUBLE_EQ (processor.hostSampleRate, 48000.0);
    ASSERT_TRUE (processor.engineLock.tryEnter()); // released afterwards
    processor.engineLock.exit();
}

TEST_F (DrumProcessorTest, SettingsGiveTheLoudnessModeAndDisplayLatency)
{
    DezeKitsAudioProcessor processor;
    // The constructor takes its settings from the suite state, so the expected values are worked
    // out from the same snapshot instead of being fixed numbers.
    const auto moduleSettings = deze::SuiteState::instance().getSettingsSnapshot();
    EXPECT_EQ (processor.luftsMode.load(), loudnessModeFromSetting (moduleSettings.luftsMode));
    EXPECT_EQ (processor.visualLatencyMs.load(), juce::jlimit (0, 250, moduleSettings.visualLatencyMs));

    const struct
    {
        const char* loudness;
        int latency, mode, storedLatency;
    } cases[] = {{"-14", 400, 1, 250}, {"-18", -5, 2, 0}, {"off", 120, 0, 120}, {"", 95, 0, 95}, {"-18 LUFS", 0, 0, 0}};
    // Latencies are held within 0 to 250, so 400 becomes 250 and -5 becomes 0. The loudness text
    // must match exactly: "-18" gives mode 2, but "-18 LUFS" and an empty text give 0, the same as
    // "off".
    for (const auto& c : cases)
    {
        deze::PluginSettings settings;
        settings.luftsMode = c.loudness;
        settings.visualLatencyMs = c.latency;
        processor.applyStartSettings (settings);
        EXPECT_EQ (processor.luftsMode.load(), c.mode) << c.loudness;
        EXPECT_EQ (processor.visualLatencyMs.load(), c.storedLatency) << c.latency;
    }
    processor.luftsMode = 2;
    // Mode 2 aims at -18, so a sound measured at -20 needs 2 dB more: 10^(2 / 20) = 1.2589254.
    EXPECT_NEAR (processor.loudnessNormalisationGain (-20.0f), 1.2589254f, 1e-5f);
    processor.luftsMode = 0;
    // Mode 0 must give exactly 1, however quiet the sound is, so the comparison has no tolerance.
    EXPECT_EQ (processor.loudnessNormalisationGain (-40.0f), 1.0f);
}

TEST_F (DrumProcessorTest, MirrorToHostParameterSendsOnlyWhatMoves)
{
    DezeKitsAudioProcessor processor;
    auto* gain = floatParameter (processor, "pad4Gain");
    ASSERT_NE (gain, nullptr);
    HostEvents events;
    // The parameter keeps a bare pointer to this local object, so the listener is removed again at
    // the end, before events goes out of scope.
    gain->addListener (&events);

    // Within 1e-5 of the parameter: nothing reaches the host.
    processor.mirrorToHostParameter ("pad4Gain", gain->get() + 5.0e-6f, false);
    EXPECT_EQ (events.changes + events.begins + events.ends, 0);

    // A real move: one gesture around one change.
    processor.mirrorToHostParameter ("pad4Gain", 1.2f, false);
    EXPECT_EQ (events.begins, 1);
    EXPECT_EQ (events.changes, 1);
    EXPECT_EQ (events.ends, 1);
    EXPECT_NEAR (gain->get(), 1.2f, 1e-5f);

    // With a page gesture open, even an equal value goes through, inside the page's gesture.
    processor.parameterBridge.beginGesture ("pad4Gain");
    // The second begin comes from the page's gesture alone. The counts then stay at 2 begins and 1
    // end while the value moves, until endGesture brings the ends to 2.
    EXPECT_EQ (events.begins, 2);
    processor.mirrorToHostParameter ("pad4Gain", 0.6f, false);
    EXPECT_EQ (events.begins, 2);
    EXPECT_EQ (events.ends, 1);
    EXPECT_NEAR (gain->get(), 0.6f, 1e-5f);
    processor.parameterBridge.endGesture ("pad4Gain");
    EXPECT_EQ (events.ends, 2);

    // A preset moves only a parameter whose normalised value differs by more than 1e-6.
    const int changesBefore = events.changes;
    // The range is 0 to 1.2, so 0.6 is 0.5 normalised and equals what the parameter holds: no
    // change. The 0.9 that follows is 0.75 normalised and goes through.
    processor.mirrorToHostParameter ("pad4Gain", 0.6f, true);
    EXPECT_EQ (events.changes, changesBefore);
    processor.mirrorToHostParameter ("pad4Gain", 0.9f, true);
    EXPECT_EQ (events.changes, changesBefore + 1);
    EXPECT_NEAR (gain->get(), 0.9f, 1e-5f);

    // Non-finite values and unknown ids change nothing.
    const int before = events.changes + events.begins + events.ends;
    for (bool fromPreset : {false, true})
    {
        // A NaN makes every threshold comparison false, so whether it got through a distance check
        // alone would depend on how that check is written. Both the page path and the preset path
        // have to turn it away.
        processor.mirrorToHostParameter ("pad4Gain", std::numeric_limits<float>::quiet_NaN(), fromPreset);
        processor.mirrorToHostParameter ("pad4Gain", std::numeric_limits<float>::infinity(), fromPreset);
        processor.mirrorToHostParameter ("pad9Gain", 0.5f, fromPreset);
    }
    EXPECT_EQ (events.changes + events.begins + events.ends, before);
    EXPECT_NEAR (gain->get(), 0.9f, 1e-5f);
    gain->removeListener (&events);
}

TEST_F (DrumProcessorTest, DestructionStopsAndWaitsForRunningJobs)
{
    // These flags are declared outside the inner scope because they must outlive the processor:
    // the job writes them while the destructor runs, and the test reads them afterwards.
    std::atomic<bool> jobStarted{false}, jobSawTeardown{false}, jobFinished{false};
    std::atomic<int> lanesTouchedAfterTeardown{0};
    {
        DezeKitsAudioProcessor processor;
        // The job gets its own copy of this pointer and so reads the flag without going through
        // the processor, which it uses only for the lane.
        auto aliveFlag = processor.alive;
        processor.workers.start (
            [&, aliveFlag] (const deze::platform::WorkerStop& stop)
            {
                jobStarted = true;
                // A long job that works in steps and uses the processor in each one.
                while (aliveFlag->load() && !stop.requested())
                {
                    // A separate read and write loses no count here, because only this job writes
                    // triggerCount.
                    processor.lanes[0].triggerCount = processor.lanes[0].triggerCount + 1;
                    std::this_thread::sleep_for (std::chrono::milliseconds (1));
                }
                // The loop can also end through the stop request, so this is true only if the
                // destructor lowers alive before it asks the workers to stop. Swapping those two
                // steps could leave it false.
                jobSawTeardown = !aliveFlag->load();
                // One more step after the flag went down, as a load in progress would finish.
                std::this_thread::sleep_for (std::chrono::milliseconds (50));
                // This touches the lane well after the teardown began, so the destructor must join
                // the job before its members are destroyed.
                processor.lanes[0].triggerCount = processor.lanes[0].triggerCount + 1;
                lanesTouchedAfterTeardown += 1;
                // Set last, so a true value means the lane write and the count above are done as
                // well.
                jobFinished = true;
            });
        // Without this wait the scope could end before the job has run at all, and the teardown
        // would have nothing to wait for.
        while (!jobStarted)
            std::this_thread::yield();
    }
    // The destructor waited for the job's last step before the lanes went.
    EXPECT_TRUE (jobSawTeardown.load());
    EXPECT_TRUE (jobFinished.load());
    EXPECT_EQ (lanesTouchedAfterTeardown.load(), 1);
}
