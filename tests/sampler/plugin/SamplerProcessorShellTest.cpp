// The processor frame of "Deze Sampler": what a fresh instance reports and holds, settings
// taken at start-up, preparation, bus layouts, silent blocks, the engine lock's scheme, and
// teardown with a background job running.

#include "sampler/plugin/DezeSamplerAudioProcessor.h"
#include "suite/state/SuiteState.h"
#include "tests/common/AllocationCounter.h"
#include "tests/common/TempHome.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

using namespace deze::sampler;

namespace
{
// Processors touch the module-wide suite state: keep it out of the real home folder. The
// editor asks for a catalog update when it opens: the settings point the catalog service at
// a closed local port.
struct SamplerProcessorTest : ::testing::Test
{
    // Runs once, before the first test of the suite, so the temporary home and its settings are in
    // place before any processor here is constructed.
    static void SetUpTestSuite()
    {
        home = new deze::test::TempHome();
        const auto maker = home->config().getChildFile ("Deze Audio");
        maker.createDirectory();
        // Written into the config folder before the suite state can read it; a processor built
        // earlier could have started with other settings.
        maker.getChildFile ("settings.json")
            .replaceWithText (R"({"autoUpdateCatalog": false, "catalogEndpoint": "http://127.0.0.1:9/"})");
    }
    // The home outlives all the tests of the suite, since processors in any of them may still use
    // its folders.
    static void TearDownTestSuite()
    {
        delete home;
        home = nullptr;
    }
    static deze::test::TempHome* home;
};
deze::test::TempHome* SamplerProcessorTest::home = nullptr;

using Layout = juce::AudioProcessor::BusesLayout;

// Leaves the input list empty, which matches the processor's own arrangement of no input and one
// output bus.
Layout outputOnly (const juce::AudioChannelSet& set)
{
    Layout layout;
    layout.outputBuses.add (set);
    return layout;
}
} // namespace

TEST_F (SamplerProcessorTest, ReportsItsNameTailMidiAndProgram)
{
    DezeSamplerAudioProcessor processor;
    EXPECT_EQ (processor.getName(), "Deze Sampler");
    EXPECT_DOUBLE_EQ (processor.getTailLengthSeconds(), 3.0);
    EXPECT_TRUE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_TRUE (processor.hasEditor());
    EXPECT_EQ (processor.getNumPrograms(), 1);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    EXPECT_EQ (processor.getProgramName (0), "Default");

    EXPECT_EQ (processor.getBusCount (true), 0);
    // Asserted because the next lines dereference bus 0.
    ASSERT_EQ (processor.getBusCount (false), 1);
    EXPECT_EQ (processor.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (processor.getBus (false, 0)->getDefaultLayout(), juce::AudioChannelSet::stereo());
    EXPECT_TRUE (processor.getBus (false, 0)->isEnabledByDefault());
}

TEST_F (SamplerProcessorTest, AcceptsAStereoOutputOnly)
{
    DezeSamplerAudioProcessor processor;
    EXPECT_TRUE (processor.isBusesLayoutSupported (outputOnly (juce::AudioChannelSet::stereo())));
    EXPECT_FALSE (processor.isBusesLayoutSupported (outputOnly (juce::AudioChannelSet::mono())));
    EXPECT_FALSE (processor.isBusesLayoutSupported (outputOnly (juce::AudioChannelSet::create5point1())));
    // A disabled output has no channels and is refused like mono and 5.1, so a host cannot switch
    // the only bus off this way.
    EXPECT_FALSE (processor.isBusesLayoutSupported (outputOnly (juce::AudioChannelSet::disabled())));
    // The input side is not examined.
    auto withInput = outputOnly (juce::AudioChannelSet::stereo());
    withInput.inputBuses.add (juce::AudioChannelSet::mono());
    EXPECT_TRUE (processor.isBusesLayoutSupported (withInput));
    // Goes through the host's own call, which consults the layout check: it returns true for
    // stereo and refuses mono.
    EXPECT_TRUE (processor.setBusesLayout (outputOnly (juce::AudioChannelSet::stereo())));
    EXPECT_FALSE (processor.setBusesLayout (outputOnly (juce::AudioChannelSet::mono())));
}

TEST_F (SamplerProcessorTest, FreshLayerRecordHoldsItsDefaultsAndTheProcessorTitlesTheLayers)
{
    const SamplerLayer layer;
    EXPECT_EQ (layer.title, "Empty Layer");
    EXPECT_EQ (layer.pitchSource, "Default");
    EXPECT_FALSE (layer.isLoaded.load());
    EXPECT_FALSE (layer.locked.load());
    EXPECT_FALSE (layer.manualRootOverride.load());
    EXPECT_TRUE (layer.soundId.isEmpty());
    // Even an empty layer holds a sample object, just one with no samples in it, so readers can
    // ask for its length before anything is loaded.
    EXPECT_EQ (layer.sample->getNumSamples(), 0);
    EXPECT_DOUBLE_EQ (layer.sampleRate, 44100.0);
    EXPECT_TRUE (layer.overview.peaks.empty());
    EXPECT_EQ (layer.rootMidiNote.load(), 60);
    EXPECT_FLOAT_EQ (layer.loopStartNorm.load(), 0.38f);
    EXPECT_FLOAT_EQ (layer.loopEndNorm.load(), 0.84f);
    EXPECT_FLOAT_EQ (layer.loopXfadeNorm.load(), 0.16f);
    EXPECT_FLOAT_EQ (layer.detectedFreqHz.load(), 261.63f);
    EXPECT_FLOAT_EQ (layer.loudnessDb.load(), -18.0f);
    EXPECT_FLOAT_EQ (layer.peakLevel.load(), 0.85f);
    EXPECT_FLOAT_EQ (layer.normGain.load(), 1.0f);
    EXPECT_EQ (layer.pitchMode.load(), 0);
    EXPECT_EQ (layer.loopMode.load(), 0);
    EXPECT_EQ (layer.filterMode.load(), 0);

    // Created on the heap on purpose: the alignment checks below then cover what operator new
    // returns, where an ordinary allocation may promise only 16 bytes.
    auto processor = std::make_unique<DezeSamplerAudioProcessor>();
    EXPECT_EQ (processor->layers[0].title, "Layer A - Body / Sustain");
    EXPECT_EQ (processor->layers[1].title, "Layer B - Transient / Texture");
    // The render context's lanes are read with aligned vector loads.
    EXPECT_EQ (reinterpret_cast<std::uintptr_t> (processor.get()) % 32, 0u);
    // Aligned lanes need both an aligned processor and a suitable offset inside it, so the
    // object's address alone would not be enough.
    EXPECT_EQ (reinterpret_cast<std::uintptr_t> (processor->renderContext.lanes[0].data()) % 32, 0u);

    EXPECT_EQ (processor->presetName, "Init Clean Sampler");
    EXPECT_EQ (processor->presetCategory, "init");
    EXPECT_DOUBLE_EQ (processor->hostBpm.load(), 122.0);
    EXPECT_FLOAT_EQ (processor->playheadA.load(), -1.0f);
    EXPECT_EQ (processor->activeNoteMask[1].load(), 0u);
    EXPECT_EQ (processor->engineSettings.arpOctaves.load(), 2);
    EXPECT_EQ (processor->engineSettings.delayDivision.load(), 2);
    EXPECT_FLOAT_EQ (processor->engineSettings.splitVelocity.load(), 0.65f);
    EXPECT_TRUE (processor->aliveToken->load());
    EXPECT_DOUBLE_EQ (processor->auditionVoice.position.load(), -1.0);

    const auto& arp = processor->arpState;
    EXPECT_EQ (arp.heldCount, 0);
    EXPECT_EQ (arp.upDownDirection, 1);
    EXPECT_DOUBLE_EQ (arp.lastHostPpq, -1.0);
    // Division 0 is a real setting, so -1 marks a cache that matches no division yet.
    EXPECT_EQ (arp.cachedDivision, -1);
    EXPECT_EQ (arp.lastStepIndex, -1);
    EXPECT_EQ (arp.randomSeed, 0x12345678u);
    EXPECT_FALSE (processor->colourStage.prepared);
    EXPECT_FLOAT_EQ (processor->chorus.baseDelay, 617.4f);
}

TEST_F (SamplerProcessorTest, SettingsFileGivesLoudnessModeLatencyAndBendRange)
{
    deze::test::TempHome sandbox;
    // A separate suite state with its own folders, so the values below cannot leak into the
    // module-wide state that other tests share.
    deze::SuiteState state (deze::moduleSuiteProfile(),
                            deze::SuiteFolders{sandbox.config(), sandbox.documents(), sandbox.cache()});
    const auto makerFolder = sandbox.config().getChildFile ("Deze Audio");
    ASSERT_TRUE (makerFolder.createDirectory());
    // The file has to exist before initialise(), since the snapshot used below is taken right
    // after it.
    ASSERT_TRUE (makerFolder.getChildFile ("sampler_settings.json")
                     .replaceWithText (R"({"luftsMode": "-18", "visualLatencyMs": 400, "pitchBendRange": 7})"));
    state.initialise();

    DezeSamplerAudioProcessor processor;
    processor.applyStartSettings (state.getSettingsSnapshot());
    EXPECT_EQ (processor.engineSettings.luftsMode.load(), 2);
    // 400 in the file ends up as the upper limit of 250.
    EXPECT_EQ (processor.engineSettings.visualLatencyMs.load(), 250);
    // A 7 in the file ends up as 2, while 24 below gives 12. That is not a plain clamp to 2 to 12,
    // which would have kept the 7.
    EXPECT_EQ (processor.engineSettings.pitchBendRange.load(), 2);

    // Changing the snapshot by hand skips the file, so the limits seen here are applied by
    // applyStartSettings itself.
    auto wide = state.getSettingsSnapshot();
    wide.pitchBendRange = 24;
    wide.visualLatencyMs = -3;
    processor.applyStartSettings (wide);
    EXPECT_EQ (processor.engineSettings.pitchBendRange.load(), 12);
    EXPECT_EQ (processor.engineSettings.visualLatencyMs.load(), 0);

    // The text must match as a whole: "-14" gives mode 1, but "-14 LUFS" gives 0, as does the
    // unlisted "-16".
    const struct
    {
        const char* text;
        int mode;
    } modes[] = {{"-14", 1}, {"-18", 2}, {"off", 0}, {"", 0}, {"-14 LUFS", 0}, {"-16", 0}};
    for (const auto& m : modes)
        EXPECT_EQ (DezeSamplerAudioProcessor::loudnessModeFromSetting (m.text), m.mode) << m.text;
}

TEST_F (SamplerProcessorTest, PrepareFollowsTheRateAndSnapsSmoothedValuesToTheParameters)
{
    DezeSamplerAudioProcessor processor;
    // Neither 0 nor 8000 is taken over as a rate; both leave the processor at 44100, which keeps
    // the coefficients below from being worked out with a zero rate.
    processor.prepareToPlay (0.0, 512);
    EXPECT_DOUBLE_EQ (processor.sampleRate, 44100.0);
    EXPECT_DOUBLE_EQ (processor.renderContext.sampleRate, 44100.0);
    processor.prepareToPlay (8000.0, 512);
    EXPECT_DOUBLE_EQ (processor.sampleRate, 44100.0);

    processor.prepareToPlay (96000.0, 512);
    EXPECT_DOUBLE_EQ (processor.sampleRate, 96000.0);
    EXPECT_NEAR (processor.renderContext.randomSmoothing, 1.0 - std::exp (-1.0 / 576.0), 1e-7);
    // The coefficient is the share of the remaining distance covered per sample. 12 ms at 96000 Hz
    // is 1152 samples, which gives about 0.00087.
    EXPECT_NEAR (processor.smoothedValues.smoothingCoeff, 1.0 - std::exp (-1.0 / (0.012 * 96000.0)), 1e-7);
    // The limiter stores the opposite share, the part that is kept per sample. 0.8 ms is 76.8
    // samples and gives about 0.987; the 85 ms release is 8160 samples and gives about 0.99988.
    EXPECT_NEAR (processor.outputLimiter.attackCoeff, std::exp (-1.0 / (0.0008 * 96000.0)), 1e-6);
    EXPECT_NEAR (processor.outputLimiter.releaseCoeff, std::exp (-1.0 / (0.085 * 96000.0)), 1e-6);
    // A step of 1 / 4800 takes the gain from 0 to 1 in 4800 samples, which is 50 ms at this rate.
    EXPECT_NEAR (processor.masterGain.step, 1.0 / 4800.0, 1e-9);
    EXPECT_FLOAT_EQ (processor.masterGain.gain, 1.0f);
    EXPECT_FALSE (processor.engineSpinLock.isHeld());

    // A layer at pan 0 and gain 0.85: both sides at cos(pi/4) x 0.85, not the constructor's 0.6.
    const float centre = std::cos (juce::MathConstants<float>::pi / 4.0f) * 0.85f;
    for (const auto& layer : processor.smoothedValues.layers)
    {
        // 0.7071 * 0.85 is about 0.60104, barely 0.001 away from the constructor's 0.6. The tight
        // tolerance is what tells a snapped value from an untouched one.
        EXPECT_NEAR (layer.smoothedGainLeft, centre, 1e-6);
        EXPECT_NEAR (layer.smoothedGainRight, centre, 1e-6);
        EXPECT_FLOAT_EQ (layer.smoothedCutoff, 20000.0f);
    }
    EXPECT_FLOAT_EQ (processor.smoothedValues.masterVolume, 0.9f);
    EXPECT_TRUE (processor.colourStage.prepared);
    EXPECT_FLOAT_EQ (processor.colourStage.width, 1.0f);
    EXPECT_NEAR (processor.colourStage.smoothCoef, 1.0 - std::exp (-1.0 / (0.012 * 96000.0)), 1e-7);
    EXPECT_DOUBLE_EQ (processor.chorus.sampleRate, 96000.0);
    EXPECT_DOUBLE_EQ (processor.syncedDelay.sampleRate, 96000.0);

    // Hard right on layer B, a moved mix: the next prepare starts from them.
    processor.parameters.getParameter ("layerBPan")->setValueNotifyingHost (1.0f);
    processor.parameters.getParameter ("abMix")->setValueNotifyingHost (0.25f);
    processor.prepareToPlay (48000.0, 256);
    EXPECT_NEAR (processor.smoothedValues.layers[1].smoothedGainLeft, 0.0f, 1e-6);
    EXPECT_NEAR (processor.smoothedValues.layers[1].smoothedGainRight, 0.85f, 1e-6);
    EXPECT_NEAR (processor.smoothedValues.smoothedMix, 0.25f, 1e-3);

    // Offline rendering starts the output ramp at 0.
    processor.setNonRealtime (true);
    processor.prepareToPlay (48000.0, 256);
    EXPECT_FLOAT_EQ (processor.masterGain.gain, 0.0f);
}

TEST_F (SamplerProcessorTest, PrepareWaitsForALoaderHoldingTheEngineLock)
{
    DezeSamplerAudioProcessor processor;
    processor.prepareToPlay (44100.0, 512);
    // The test thread stands in for the loader and keeps the lock until the unlock below.
    processor.engineSpinLock.lock();
    std::atomic<bool> prepared{false};
    std::thread host (
        [&]
        {
            processor.prepareToPlay (48000.0, 512);
            prepared = true;
        });
    // Gives the other thread time to reach the lock. If it starts late the checks below still
    // pass, so a slow machine cannot cause a false failure.
    std::this_thread::sleep_for (std::chrono::milliseconds (30));
    EXPECT_FALSE (prepared.load());
    // The old rate still stands, which shows that prepareToPlay takes the lock before it stores
    // the new one and does not merely finish late.
    EXPECT_DOUBLE_EQ (processor.sampleRate, 44100.0);
    processor.engineSpinLock.unlock();
    host.join();
    EXPECT_TRUE (prepared.load());
    EXPECT_DOUBLE_EQ (processor.sampleRate, 48000.0);
    EXPECT_FALSE (processor.engineSpinLock.isHeld());
}

TEST_F (SamplerProcessorTest, BlocksAreSilentAtEveryRateAndSizeWithoutAllocating)
{
    DezeSamplerAudioProcessor processor;
    for (double rate : {22050.0, 44100.0, 48000.0, 96000.0, 192000.0})
    {
        for (int size : {1, 2, 17, 64, 512, 4096, 8192})
        {
            processor.prepareToPlay (rate, size);
            juce::AudioBuffer<float> buffer (2, size);
            juce::MidiBuffer midi;
            midi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.8f), 0);
            // Fills the buffer with a non-zero level, so silence can come only from the processor
            // writing it; a block left untouched would read 0.5.
            for (int ch = 0; ch < 2; ++ch)
                juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), 0.5f, size);
            // Declared outside the inner scope so that the count outlives the counter. The counter
            // is gone before the expectations run, and their own allocations are not counted.
            juce::int64 allocations = 0;
            {
                deze::test::AllocationCounter counter;
                processor.processBlock (buffer, midi);
                allocations = counter.allocations();
            }
            EXPECT_EQ (allocations, 0) << rate << " Hz, " << size;
            // Compared with exactly zero, not a small tolerance: with no sample loaded, even a
            // note-on at the first sample must leave no residue.
            EXPECT_EQ (buffer.getMagnitude (0, size), 0.0f) << rate << " Hz, " << size;
        }
    }
    // Declared after the processor and therefore destroyed before it, which an editor needs
    // because it refers to its processor.
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
    EXPECT_NE (editor, nullptr);
}

TEST (SamplerEngineSpinLock, OneTryThenTwentyImmediateRetriesThenYields)
{
    EngineSpinLock lock;
    EXPECT_TRUE (lock.tryLock());
    EXPECT_FALSE (lock.tryLock()); // the audio thread's single try fails while held

    // Held elsewhere: the taker spins 1 + 20 times, then yields before every further try.
    // The third yield frees the lock, so the attempt after it succeeds.
    int yields = 0;
    // The callable runs in place of the thread's yield, which lets the test count the yields and
    // free the lock at a chosen one. The return value is the number of tries.
    const int attempts = lock.lock (
        [&]
        {
            if (++yields == 3)
                lock.unlock();
        });
    EXPECT_EQ (yields, 3);
    // The first 21 tries fail without a yield. Tries 22 and 23 follow the first two yields and
    // fail too; try 24 follows the third yield, which freed the lock.
    EXPECT_EQ (attempts, 1 + 20 + 3);
    EXPECT_TRUE (lock.isHeld());
    lock.unlock();

    // Free: one compare-exchange, no yield.
    yields = 0;
    EXPECT_EQ (lock.lock ([&] { ++yields; }), 1);
    EXPECT_EQ (yields, 0);
    lock.unlock();

    // Released by another thread while the taker yields.
    ASSERT_TRUE (lock.tryLock());
    // The lock does not belong to a particular thread: the main thread took it above and this one
    // releases it.
    std::thread releaser (
        [&]
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (20));
            lock.unlock();
        });
    // The exact count depends on timing. The 21 immediate tries are over long before the 20 ms
    // have passed, so at least one more has to follow a yield.
    EXPECT_GT (lock.lock(), 21);
    releaser.join();
    lock.unlock();
}

TEST_F (SamplerProcessorTest, TeardownTurnsTheTokenFalseAndWaitsForEveryJob)
{
    // A job stands in for a state restore whose download trickles in: it holds a copy of
    // the token, looks at it between chunks, and at its last step still reads the processor,
    // which must be alive then (AddressSanitizer reports it otherwise).
    std::atomic<int> chunks{0}, loadsStarted{0};
    std::atomic<bool> returned{false}, sawLiveProcessor{false}, sawTokenFalse{false};
    auto processor = std::make_unique<DezeSamplerAudioProcessor>();
    // Raw pointers and references do not keep the processor alive, so the job can use this one
    // only if teardown waits for it.
    auto* target = processor.get();
    // A copy of the shared token, taken while the processor exists. The job and the final check
    // can read it after the processor is gone.
    auto token = processor->aliveToken;
    // The counters are captured by reference and outlive the job, because reset() below returns
    // after it; target and token are copied. The stop argument is left unnamed, so the token alone
    // ends the job.
    ASSERT_TRUE (processor->startBackgroundJob (
        [&, target, token] (const deze::platform::WorkerStop&)
        {
            for (int layer = 0; layer < 2; ++layer)
            {
                // The cap keeps a token that never turns false from hanging the test for good.
                // Leaving the loop that way counts a load as started, which fails the last count
                // check.
                while (token->load() && chunks.load() < 1000000)
                {
                    std::this_thread::sleep_for (std::chrono::milliseconds (5)); // one slow chunk
                    ++chunks;
                }
                // Looked at again after the download, so a teardown during the chunks neither
                // starts the load nor moves on to the second layer.
                if (!token->load())
                    break;
                ++loadsStarted;
            }
            sawTokenFalse = !token->load();
            sawLiveProcessor = target->layers[1].title == "Layer B - Transient / Texture";
            // Set last, so once it reads true the two results above have been stored as well.
            returned = true;
        }));
    // Waits until the job is in the middle of its work; otherwise teardown might meet a job that
    // has not begun, and the wait would go untested.
    while (chunks.load() < 3)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));

    // The destructor has to turn the token false before it waits. In the other order it would wait
    // on a job that still sees true and keeps downloading.
    processor.reset();
    // Read straight after reset() with no further waiting, so it passes only if the destructor
    // itself waited for the job.
    EXPECT_TRUE (returned.load());
    EXPECT_TRUE (sawTokenFalse.load());
    EXPECT_TRUE (sawLiveProcessor.load());
    EXPECT_EQ (loadsStarted.load(), 0);
    EXPECT_FALSE (token->load()); // the job's copy outlives the processor and reads false
}
