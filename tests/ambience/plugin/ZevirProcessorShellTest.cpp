// The processor shell of "Deze Zevir": what a fresh instance holds, preparation, loudness
// normalisation, bus layouts, the audio thread's block, and teardown with a worker running.

#include "ambience/plugin/DezeZevirAudioProcessor.h"
#include "ambience/plugin/ZevirLayerDefaults.h"
#include "ambience/plugin/ZevirParameters.h"
#include "suite/state/SuiteState.h"
#include "tests/common/AllocationCounter.h"
#include "tests/common/TempHome.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace deze::ambience;

namespace
{
// Processors touch the module-wide suite state: keep it out of the real home folder.
struct ZevirProcessorTest : ::testing::Test
{
    // Runs once before the suite's first test, so its tests share one temporary home and it is in
    // place before any of them constructs a processor.
    static void SetUpTestSuite() { home = new deze::test::TempHome(); }
    static void TearDownTestSuite()
    {
        delete home;
        home = nullptr;
    }
    static deze::test::TempHome* home;
};
// A static member that is not declared inline needs this one definition outside the class. It is
// null until the suite is set up.
deze::test::TempHome* ZevirProcessorTest::home = nullptr;

using Layout = juce::AudioProcessor::BusesLayout;

// The main mix and the four layer outputs, with no input bus. The layout test changes one bus at a
// time in copies of this.
Layout allStereo()
{
    Layout layout;
    for (int i = 0; i < 5; ++i)
        layout.outputBuses.add (juce::AudioChannelSet::stereo());
    return layout;
}
} // namespace

TEST_F (ZevirProcessorTest, FreshProcessorHoldsEachLayersRoleAndStartValues)
{
    DezeZevirAudioProcessor processor;

    // One row per layer, in layer order. The later comparison with the host parameters uses the
    // same rows, so a changed role value needs its parameter default changed too.
    const struct
    {
        const char* role;
        int engineMode, barSyncMode;
        float hpfHz, lpfHz, resonatorQ, waveDepth, trimStart, trimEnd;
        float scatterMin, scatterMax, scatterPitch, scatterPan;
        bool midiPitchTrack;
    } expected[] = {
        {"drone", 0, 0, 28.0f, 6500.0f, 3.2f, 0.2f, 0.08f, 0.92f, 0.65f, 2.8f, 2.0f, 0.65f, true},
        {"nature", 0, 0, 110.0f, 16500.0f, 2.6f, 0.14f, 0.08f, 0.92f, 0.65f, 2.8f, 2.0f, 0.65f, false},
        {"foley", 2, 0, 160.0f, 17500.0f, 2.4f, 0.1f, 0.0f, 1.0f, 0.7f, 2.9f, 2.5f, 0.72f, false},
        {"riser", 2, 2, 65.0f, 19000.0f, 2.8f, 0.18f, 0.0f, 1.0f, 0.65f, 2.8f, 2.0f, 0.65f, false},
    };
    for (int i = 0; i < 4; ++i)
    {
        const auto& layer = processor.layers[(size_t) i];
        const auto& e = expected[i];
        SCOPED_TRACE (e.role);
        EXPECT_EQ (layer.role, e.role);
        EXPECT_EQ (layer.engineMode.load(), e.engineMode);
        EXPECT_EQ (layer.barSyncMode.load(), e.barSyncMode);
        EXPECT_FLOAT_EQ (layer.hpfHz, e.hpfHz);
        EXPECT_FLOAT_EQ (layer.lpfHz, e.lpfHz);
        EXPECT_FLOAT_EQ (layer.resonatorQ, e.resonatorQ);
        EXPECT_FLOAT_EQ (layer.waveDepth, e.waveDepth);
        EXPECT_FLOAT_EQ (layer.trimStart, e.trimStart);
        EXPECT_FLOAT_EQ (layer.trimEnd, e.trimEnd);
        EXPECT_FLOAT_EQ (layer.scatterMinSec, e.scatterMin);
        EXPECT_FLOAT_EQ (layer.scatterMaxSec, e.scatterMax);
        EXPECT_FLOAT_EQ (layer.scatterPitchSt, e.scatterPitch);
        EXPECT_FLOAT_EQ (layer.scatterPanWidth, e.scatterPan);
        EXPECT_EQ (layer.midiPitchTrack.load(), e.midiPitchTrack);
        // The six effect slots as a permutation of 0 to 5, the same start order for each layer.
        EXPECT_EQ (layer.fxOrder, (std::array<std::int32_t, 6>{4, 2, 1, 0, 3, 5}));
        EXPECT_EQ (layer.selectedFxSlot.load(), 0);

        const float bandHz[] = {180.0f, 520.0f, 1450.0f, 3800.0f};
        for (int b = 0; b < 4; ++b)
        {
            EXPECT_FLOAT_EQ (layer.filterBands[(size_t) b].freqHz, bandHz[b]);
            EXPECT_FLOAT_EQ (layer.filterBands[(size_t) b].gainDb, 0.0f);
            EXPECT_FLOAT_EQ (layer.filterBands[(size_t) b].q, 2.2f);
            EXPECT_TRUE (layer.filterBands[(size_t) b].enabled);
        }
        for (float level : layer.flipGhostLevels)
            EXPECT_EQ (level, 0.0f);
        // Layer 0 is left out because its resonator levels follow a curve of their own, compared
        // value by value after the loop.
        if (i > 0)
        {
            for (float level : layer.resonatorLevels)
                EXPECT_FLOAT_EQ (level, 0.75f);
        }

        // The role values agree with the host parameters' defaults.
        auto defaultOf = [&] (const char* suffix)
        {
            auto* p = processor.parameterTree.getParameter (layerParameterId (i, suffix));
            return p->convertFrom0to1 (p->getDefaultValue());
        };
        EXPECT_NEAR (defaultOf ("ResoQ"), e.resonatorQ, 1e-4f);
        EXPECT_NEAR (defaultOf ("ResoWave"), e.waveDepth, 1e-4f);
        EXPECT_NEAR (defaultOf ("ScatterMin"), e.scatterMin, 1e-4f);
        EXPECT_NEAR (defaultOf ("ScatterMax"), e.scatterMax, 1e-4f);
        EXPECT_NEAR (defaultOf ("ScatterPitch"), e.scatterPitch, 1e-4f);
        EXPECT_NEAR (defaultOf ("ScatterPan"), e.scatterPan, 1e-4f);
    }

    const float droneLevels[] = {0.82f, 0.86f, 0.84f, 0.78f, 0.74f, 0.72f, 0.76f, 0.82f, 0.78f, 0.72f, 0.68f, 0.74f,
                                 0.80f, 0.76f, 0.70f, 0.66f, 0.62f, 0.58f, 0.54f, 0.48f, 0.42f, 0.36f, 0.28f, 0.20f};
    for (size_t k = 0; k < 24; ++k)
        EXPECT_FLOAT_EQ (processor.layers[0].resonatorLevels[k], droneLevels[k]) << k;
    EXPECT_EQ (processor.layers[0].curvePreset.load(), 0);
    EXPECT_EQ (processor.layers[1].curvePreset.load(), 1);

    EXPECT_EQ (processor.sceneName, "Cyberpunk Rain");
    EXPECT_EQ (processor.sceneMood, "cyberpunk_rain");
    EXPECT_EQ (processor.getName(), "Deze Zevir");
    EXPECT_EQ (processor.getProgramName (0), "Default"); // validators refuse an empty name
    EXPECT_DOUBLE_EQ (processor.getTailLengthSeconds(), 6.0);
    // Nothing has been prepared yet, so this is the rate the chain starts with, and also the one
    // preparation falls back to.
    EXPECT_DOUBLE_EQ (processor.masterChain.sampleRate, 44100.0);
    EXPECT_EQ (processor.parameterBridge.getNumBridged(), kZevirParameterCount);
}

// The audio thread reads parameters through these pointers by position, so a pointer in the wrong
// slot would drive the wrong control without any error.
TEST_F (ZevirProcessorTest, EveryValuePointerIsSetInItsPlace)
{
    DezeZevirAudioProcessor processor;
    const auto& values = processor.parameterValues;
    auto raw = [&] (const juce::String& id) { return processor.parameterTree.getRawParameterValue (id); };

    // Counts the non-null pointers. Comparing addresses is not enough, because an unknown id gives
    // null on both sides and the two would still be equal.
    int set = 0;
    const auto& globalIds = globalParameterIds();
    for (int i = 0; i < 9; ++i)
    {
        EXPECT_EQ (values.global[(size_t) i], raw (globalIds[i])) << globalIds[i];
        set += values.global[(size_t) i] != nullptr;
    }
    EXPECT_EQ (values.global[8], raw ("masterVolume"));
    for (int layer = 0; layer < 4; ++layer)
    {
        const auto& table = values.layers[(size_t) layer].values;
        EXPECT_EQ (values.layerGain[(size_t) layer], raw (layerParameterId (layer, "Gain")));
        EXPECT_EQ (values.layerCutoff[(size_t) layer], raw (layerParameterId (layer, "Cutoff")));
        set += (values.layerGain[(size_t) layer] != nullptr) + (values.layerCutoff[(size_t) layer] != nullptr);
        // Entries 0 and 1 repeat the gain and cutoff pointers, and the template's 49 parameters
        // follow from entry 2, which makes 51 per layer.
        EXPECT_EQ (table[0], values.layerGain[(size_t) layer]);
        EXPECT_EQ (table[1], values.layerCutoff[(size_t) layer]);
        EXPECT_EQ (table[2], raw (layerParameterId (layer, "Pitch")));
        EXPECT_EQ (table[50], raw (layerParameterId (layer, "VoidMix")));
        for (auto* p : table)
            set += p != nullptr;
    }
    // 9 global values, 4 gains, 4 cutoffs and 4 tables of 51 make 221. Gains and cutoffs count
    // twice because the tables hold them as well.
    EXPECT_EQ (set, 9 + 4 + 4 + 4 * 51);

    // A host change reaches the audio thread's read.
    processor.parameterTree.getParameter ("layerCGrainSize")->setValueNotifyingHost (1.0f);
    // The 2 skips gain and cutoff, and grain size has place 5 in the template. The raw value is in
    // plain units, so a normalised 1.0 arrives as 600 ms.
    EXPECT_FLOAT_EQ (values.layers[2].values[2 + 5]->load(), 600.0f);
}

TEST_F (ZevirProcessorTest, SettingsGiveTheLoudnessModeAndDisplayLatency)
{
    DezeZevirAudioProcessor processor;
    const auto moduleSettings = deze::SuiteState::instance().getSettingsSnapshot();
    // Checked before any settings are applied by hand, so it shows that the constructor has
    // already taken the module's loudness setting.
    EXPECT_EQ (processor.luftsMode.load(), DezeZevirAudioProcessor::loudnessModeFromSetting (moduleSettings.luftsMode));

    // The loudness text must match exactly: "-14 LUFS" does not select the -14 mode but gives 0.
    // Latency is held to 0 to 250 ms, so 400 becomes 250 and -5 becomes 0.
    const struct
    {
        const char* loudness;
        int latency, mode, storedLatency;
    } cases[] = {{"-14", 400, 1, 250}, {"-18", -5, 2, 0}, {"off", 120, 0, 120}, {"", 80, 0, 80}, {"-14 LUFS", 0, 0, 0}};
    for (const auto& c : cases)
    {
        deze::PluginSettings settings;
        settings.luftsMode = c.loudness;
        settings.visualLatencyMs = c.latency;
        processor.applyStartSettings (settings);
        EXPECT_EQ (processor.luftsMode.load(), c.mode) << c.loudness;
        EXPECT_EQ (processor.visualLatencyMs.load(), c.storedLatency) << c.latency;
    }
}

TEST_F (ZevirProcessorTest, LoudnessNormalisationGainFollowsTheModesTargetWithinItsLimits)
{
    DezeZevirAudioProcessor processor;
    // The gain is the distance to the target, -14 LUFS in mode 1 and -18 in mode 2. -20 in mode 1
    // needs +6 dB, a factor of 1.995. The boost stops at +10 dB (3.162) and the cut at -14 dB
    // (0.1995). At -65 LUFS and below the gain stays 1, while -64.9 already gets the full boost.
    const struct
    {
        int mode;
        float lufs, gain;
    } cases[] = {
        {1, -20.0f, 1.9952623f}, {1, -40.0f, 3.1622777f}, {1, 2.0f, 0.19952623f},  {1, -14.0f, 1.0f},
        {1, -65.0f, 1.0f},       {1, -90.0f, 1.0f},       {1, -64.9f, 3.1622777f}, {2, -18.0f, 1.0f},
        {2, -20.0f, 1.2589254f}, {0, -40.0f, 1.0f},       {0, 2.0f, 1.0f},
    };
    for (const auto& c : cases)
    {
        processor.luftsMode = c.mode;
        EXPECT_NEAR (processor.loudnessNormalisationGain (c.lufs), c.gain, 1e-5f) << c.mode << " " << c.lufs;
    }
    processor.luftsMode = 2;
    EXPECT_EQ (processor.loudnessNormalisationGain (-18.0f), 1.0f);
    // A loudness that is not a number must give exactly unity, since a NaN gain would spread into
    // each sample it multiplies.
    EXPECT_EQ (processor.loudnessNormalisationGain (std::numeric_limits<float>::quiet_NaN()), 1.0f);
}

TEST_F (ZevirProcessorTest, PrepareRunsAtTheHostRateAboveEightKilohertzAndWaitsForTheEngineLock)
{
    DezeZevirAudioProcessor processor;
    // The limit itself is excluded: 8000 falls back to 44100, as zero and negative rates do, while
    // 8001 is kept.
    const struct
    {
        double rate, expected;
    } cases[] = {{0.0, 44100.0}, {8000.0, 44100.0}, {8001.0, 8001.0}, {-48000.0, 44100.0}, {96000.0, 96000.0}};
    for (const auto& c : cases)
    {
        processor.prepareToPlay (c.rate, 512);
        EXPECT_DOUBLE_EQ (processor.sampleRate, c.expected) << c.rate;
        EXPECT_DOUBLE_EQ (processor.masterChain.sampleRate, c.expected) << c.rate;
        // The tape line holds 0.05 s but at least 512 samples: 4800 at 96 kHz, while 8001 Hz would
        // give only 400 and so gets 512.
        EXPECT_EQ (processor.masterChain.tapeLineLeft.size(), (size_t) std::max (512, (int) (0.05 * c.expected)))
            << c.rate;
    }

    // While a loader holds the engine lock, preparation waits for it.
    std::atomic<bool> prepared{false};
    // Declared outside the lock's scope so that the join comes after the release. Joining while
    // the lock is held would never end, because the thread is waiting for that lock.
    std::thread preparer;
    {
        const juce::SpinLock::ScopedLockType held (processor.engineLock);
        preparer = std::thread (
            [&]
            {
                processor.prepareToPlay (48000.0, 256);
                prepared = true;
            });
        std::this_thread::sleep_for (std::chrono::milliseconds (150));
        EXPECT_FALSE (prepared.load());
        // Still the rate of the table's last row, so the waiting preparation has not touched the
        // master chain.
        EXPECT_DOUBLE_EQ (processor.masterChain.sampleRate, 96000.0);
    }
    // Once joined, the thread's writes are visible here, and the plain sampleRate can be read
    // without a race.
    preparer.join();
    EXPECT_TRUE (prepared.load());
    EXPECT_DOUBLE_EQ (processor.sampleRate, 48000.0);
}

TEST (ZevirLayerUnits, SeedsAndLineLengthsPerLayerAndRate)
{
    // What a layer's units hold after the processor prepared them at a rate.
    const struct
    {
        int layer;
        double rate;
        std::uint32_t fracture, corrode;
        size_t vortex, gravity, voidLine;
    } cases[] = {
        {0, 44100.0, 4172055431u, 3230148053u, 1323, 2048, 99225},
        {1, 48000.0, 4172060430u, 3230154186u, 1440, 2048, 108000},
        {3, 96000.0, 4172070428u, 3230166452u, 2880, 2880, 216000},
        {2, 8001.0, 4172065429u, 3230160319u, 1024, 2048, 18003},
    };
    for (const auto& c : cases)
    {
        ZevirLayer layer;
        prepareLayerUnits (layer, c.layer, c.rate);
        EXPECT_EQ (layer.fractureFx.rng.state, c.fracture) << c.layer;
        EXPECT_EQ (layer.corrodeFx.rng.state, c.corrode) << c.layer;
        EXPECT_EQ (layer.vortexFx.flutterLineLeft.size(), c.vortex) << c.rate;
        EXPECT_EQ (layer.gravityFx.feedbackLineLeft.size(), c.gravity) << c.rate;
        EXPECT_EQ (layer.voidFx.lineLeft.size(), c.voidLine) << c.rate;
        // The coefficient of a one-pole filter with its corner at 18 Hz, about 0.99765 at 48 kHz.
        // It has to follow the rate for the corner to stay there.
        EXPECT_NEAR (layer.corrodeFx.dcCoef, std::exp (-2.0 * 3.141592653589793 * 18.0 / c.rate), 1e-7);
    }
}

TEST_F (ZevirProcessorTest, BusLayouts)
{
    DezeZevirAudioProcessor processor;
    EXPECT_EQ (processor.getTotalNumInputChannels(), 0);
    ASSERT_EQ (processor.getBusCount (false), 5);
    const char* names[] = {"Main Mix", "Layer A Out", "Layer B Out", "Layer C Out", "Layer D Out"};
    for (int i = 0; i < 5; ++i)
    {
        EXPECT_EQ (processor.getBus (false, i)->getName(), names[i]);
        EXPECT_TRUE (processor.getBus (false, i)->isEnabledByDefault());
        EXPECT_EQ (processor.getBus (false, i)->getDefaultLayout(), juce::AudioChannelSet::stereo());
    }

    EXPECT_TRUE (processor.isBusesLayoutSupported (allStereo()));

    // The main mix must be stereo. Unlike the layer outputs, it has no other accepted form here.
    auto monoMain = allStereo();
    monoMain.outputBuses.getReference (0) = juce::AudioChannelSet::mono();
    EXPECT_FALSE (processor.isBusesLayoutSupported (monoMain));

    auto withInput = allStereo();
    withInput.inputBuses.add (juce::AudioChannelSet::stereo());
    EXPECT_FALSE (processor.isBusesLayoutSupported (withInput));
    // A disabled bus carries no channels, so it counts as no input and the layout is accepted.
    auto withDisabledInput = allStereo();
    withDisabledInput.inputBuses.add (juce::AudioChannelSet::disabled());
    EXPECT_TRUE (processor.isBusesLayoutSupported (withDisabledInput));

    // Each layer output may be stereo or switched off, but not mono.
    for (int layer = 1; layer <= 4; ++layer)
    {
        auto monoLayer = allStereo();
        monoLayer.outputBuses.getReference (layer) = juce::AudioChannelSet::mono();
        EXPECT_FALSE (processor.isBusesLayoutSupported (monoLayer)) << layer;
        auto disabledLayer = allStereo();
        disabledLayer.outputBuses.getReference (layer) = juce::AudioChannelSet::disabled();
        EXPECT_TRUE (processor.isBusesLayoutSupported (disabledLayer)) << layer;
    }
    // Layer buses may also be absent altogether. The empty layout below is refused because it has
    // no main mix.
    Layout mainOnly;
    mainOnly.outputBuses.add (juce::AudioChannelSet::stereo());
    EXPECT_TRUE (processor.isBusesLayoutSupported (mainOnly));
    EXPECT_FALSE (processor.isBusesLayoutSupported (Layout{}));
}

TEST_F (ZevirProcessorTest, BlockIsSilentWithoutAllocating)
{
    DezeZevirAudioProcessor processor;
    processor.prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> buffer (10, 512);
    juce::MidiBuffer midi;
    // Added before counting starts, because the MIDI buffer may allocate for the event. The note
    // reaches layers that have no sound loaded, so silence is still expected.
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.8f), 10);
    // Filled with a signal so that the silence checked below has to be written by the block and
    // cannot be left over from a cleared buffer.
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), 0.5f, 512);
    juce::int64 allocations = 0;
    {
        // The inner scope ends the counting before the expectations run, and the count is copied
        // out because the counter does not outlive it.
        deze::test::AllocationCounter counter;
        processor.processBlock (buffer, midi);
        allocations = counter.allocations();
    }
    EXPECT_EQ (allocations, 0);
    EXPECT_EQ (buffer.getMagnitude (0, 512), 0.0f);

    // The caller owns the editor. Declared after the processor, it is destroyed first, as an
    // editor must be.
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
    ASSERT_NE (editor, nullptr);
    EXPECT_TRUE (processor.hasEditor());
}

TEST_F (ZevirProcessorTest, TeardownStopsAWorkerWaitingInASlowLoadBeforeAnythingGoes)
{
    // A worker stands in for a layer reload whose download trickles in: it looks at its
    // stop flag between chunks, and at its last step it still reads the processor, which
    // must be alive then (AddressSanitizer reports it otherwise). Once stopped it starts no
    // load on the processor.
    std::atomic<int> chunks{0}, loadsStarted{0};
    std::atomic<bool> returned{false}, sawLiveProcessor{false};
    auto processor = std::make_unique<DezeZevirAudioProcessor>();
    // The worker needs its own raw pointer: reset() clears the unique_ptr before it deletes the
    // object, so reading through the unique_ptr during teardown would find null.
    auto* target = processor.get();
    ASSERT_TRUE (processor->workers.start (
        [&, target] (const deze::platform::WorkerStop& stop)
        {
            for (int layer = 0; layer < 4; ++layer)
            {
                // The chunk limit only keeps the thread from running forever if no stop arrives.
                // The expected way out is the stop flag, looked at between chunks of 5 ms.
                while (!stop.requested() && chunks.load() < 1000000)
                {
                    std::this_thread::sleep_for (std::chrono::milliseconds (5)); // one slow chunk
                    ++chunks;
                }
                if (stop.requested())
                    break;
                // Reached only when the loop ended without a stop, so a count of zero shows that
                // the worker left before starting a load.
                ++loadsStarted;
            }
            // True only if the layers are still intact and the stop was already announced, so the
            // destructor must stop and join the workers before its members go.
            sawLiveProcessor = target->layers[3].role == "riser" && target->workers.isStopping();
            returned = true;
        }));
    // Waits until the worker is well inside its slow load. Otherwise the teardown could overtake
    // it and the test would show nothing about a running worker.
    while (chunks.load() < 3)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));

    // Has to block until the worker has returned. The checks below read its flags straight away,
    // with no further waiting.
    processor.reset();
    EXPECT_TRUE (returned.load());
    EXPECT_TRUE (sawLiveProcessor.load());
    EXPECT_EQ (loadsStarted.load(), 0);
}
