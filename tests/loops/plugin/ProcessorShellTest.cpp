#include "loops/engine/stretch/TimeStretcher.h"
#include "loops/plugin/DazoVozovaAudioProcessor.h"
#include "loops/plugin/LoopsParameters.h"
#include "tests/common/AllocationCounter.h"
#include "tests/common/TempHome.h"

#include <gtest/gtest.h>

namespace
{
// Processors touch the module-wide suite state: keep it out of the real home folder.
struct ProcessorTest : ::testing::Test
{
    static void SetUpTestSuite() { home = new deze::test::TempHome(); }
    static void TearDownTestSuite()
    {
        delete home;
        home = nullptr;
    }
    static deze::test::TempHome* home;
};
deze::test::TempHome* ProcessorTest::home = nullptr;

using Layout = juce::AudioProcessor::BusesLayout;

Layout stereoLayout()
{
    Layout layout;
    for (int i = 0; i < 5; ++i)
        layout.outputBuses.add (juce::AudioChannelSet::stereo());
    return layout;
}
} // namespace

TEST_F (ProcessorTest, ParametersComeInOrderWithRangesDefaultsAndTexts)
{
    DazoVozovaAudioProcessor processor;
    const auto& params = processor.getParameters();
    ASSERT_EQ (params.size(), 42);

    juce::StringArray expectedIds;
    for (int lane = 1; lane <= 4; ++lane)
        for (auto* suffix : {"Hpf", "Lpf", "Low", "High", "Drive", "Punch", "Pitch", "Pan", "Gain"})
            expectedIds.add ("lane" + juce::String (lane) + suffix);
    expectedIds.addArray (juce::StringArray{"globalPitch", "masterGlue", "masterDjFilter", "masterReverb",
                                            "masterWidth", "masterOutput"});
    for (int i = 0; i < params.size(); ++i)
        EXPECT_EQ (dynamic_cast<juce::RangedAudioParameter*> (params[i])->getParameterID(), expectedIds[i]);

    auto* hpf = processor.parameters.getParameter ("lane1Hpf");
    EXPECT_EQ (hpf->getName (64), "Lane 1 HPF");
    EXPECT_NEAR (hpf->convertFrom0to1 (0.5f), 200.0f, 1.0f); // the skew puts 200 Hz mid-travel
    EXPECT_NEAR (processor.parameters.getParameter ("lane2Lpf")->convertFrom0to1 (0.5f), 2000.0f, 10.0f);
    EXPECT_FLOAT_EQ (deze::loops::filterRangeSkew(), std::log (0.5f) / std::log (0.09090909f));

    const struct
    {
        const char* id;
        float defaultPlain;
    } defaults[] = {{"lane3Gain", 0.85f},  {"lane4Lpf", 20000.0f}, {"lane1Hpf", 20.0f},
                    {"masterWidth", 1.0f}, {"masterOutput", 1.0f}, {"globalPitch", 0.0f}};
    for (const auto& d : defaults)
    {
        auto* p = processor.parameters.getParameter (d.id);
        EXPECT_NEAR (p->convertFrom0to1 (p->getDefaultValue()), d.defaultPlain, 1e-3f) << d.id;
    }

    // Texts through the parameters themselves (plain value in, text out).
    auto text = [&processor] (const char* id, float plain)
    {
        auto* p = processor.parameters.getParameter (id);
        return p->getText (p->convertTo0to1 (plain), 64);
    };
    EXPECT_EQ (text ("lane1Hpf", 1234.0f), "1.2 kHz");
    EXPECT_EQ (text ("lane1Pan", -0.3f), "L30");
    // Gains read in decibels, as a musician reads a level; a lane's pitch in whole semitones
    // unless it lies between two.
    EXPECT_EQ (text ("lane1Gain", 0.85f), "-1.4 dB");
    EXPECT_EQ (text ("lane1Gain", 0.0f), "-inf dB");
    EXPECT_EQ (text ("masterOutput", 1.0f), "0.0 dB");
    EXPECT_EQ (text ("lane1Pitch", 5.0f), "+5 st");
    EXPECT_EQ (text ("lane1Pitch", -0.3f), "-0.3 st");
    EXPECT_EQ (processor.parameters.getParameter ("lane1Gain")->getLabel(), "dB");
    EXPECT_EQ (text ("lane1Punch", 0.5f), "+50%");
    EXPECT_EQ (text ("globalPitch", -3.0f), "-3 st");
    EXPECT_EQ (processor.parameters.getParameter ("lane1Low")->getLabel(), "dB");

    // A text a person types in the parameter's own words reads back as that value.
    auto typed = [&processor] (const char* id, const char* words)
    {
        auto* p = processor.parameters.getParameter (id);
        return p->convertFrom0to1 (p->getValueForText (words));
    };
    const struct
    {
        const char* id;
        const char* words;
        float plain;
    } readings[] = {
        {"masterGlue", "25%", 0.25f},     {"lane1Gain", "+1.5836 dB", 1.2f}, {"lane1Punch", "-50%", -0.5f},
        {"lane1Hpf", "1.2 kHz", 1200.0f}, {"lane1Lpf", "800 Hz", 800.0f},    {"lane1Pan", "L30", -0.3f},
        {"lane1Low", "-3.5 dB", -3.5f},   {"lane2Pitch", "-2.5 st", -2.5f},  {"globalPitch", "+7 st", 7.0f}};
    for (const auto& r : readings)
        EXPECT_NEAR (typed (r.id, r.words), r.plain, 1e-3f) << r.id << " " << r.words;
}

TEST (ParameterText, Table)
{
    using namespace deze::loops::ParameterText;
    const struct
    {
        juce::String actual, expected;
    } cases[] = {
        {frequency (999.6f), "1000 Hz"},
        {frequency (1234.0f), "1.2 kHz"},
        {frequency (20.0f), "20 Hz"},
        {frequency (20000.0f), "20.0 kHz"},
        {frequency (100.5f), "100 Hz"}, // halves to even
        {decibels (0.04f), "0.0 dB"},
        {decibels (0.06f), "+0.1 dB"},
        {decibels (-6.0f), "-6.0 dB"},
        {decibels (-0.04f), "0.0 dB"}, // rounds to zero: no minus sign
        {decibels (-0.06f), "-0.1 dB"},
        {percent (0.125f), "12%"},
        {percent (1.5f), "150%"},
        {signedPercent (-0.5f), "-50%"},
        {signedPercent (0.0f), "0%"},
        {signedPercent (0.01f), "+1%"},
        {pan (-0.3f), "L30"},
        {pan (0.02f), "C"},
        {pan (-0.029f), "C"},
        {pan (1.0f), "R100"},
        {semitones (0.04f, 1), "0.0 st"},
        {semitones (-0.04f, 1), "0.0 st"},
        {semitones (-0.3f, 1), "-0.3 st"},
        {semitones (7.0f, 1), "+7.0 st"},
        {semitones (2.5f, 0), "+2 st"},
        {semitones (-12.0f, 0), "-12 st"},
    };
    for (const auto& c : cases)
        EXPECT_EQ (c.actual, c.expected);
}

TEST_F (ProcessorTest, BusLayouts)
{
    DazoVozovaAudioProcessor processor;
    EXPECT_EQ (processor.getBusCount (true), 0);
    ASSERT_EQ (processor.getBusCount (false), 5);
    const char* names[] = {"Main Mix", "Lane 1 Out", "Lane 2 Out", "Lane 3 Out", "Lane 4 Out"};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ (processor.getBus (false, i)->getName(), juce::String (names[i]));

    EXPECT_TRUE (processor.checkBusesLayoutSupported (stereoLayout()));

    auto laneTwoOff = stereoLayout();
    laneTwoOff.outputBuses.getReference (2) = juce::AudioChannelSet::disabled();
    EXPECT_TRUE (processor.checkBusesLayoutSupported (laneTwoOff));

    auto monoMain = stereoLayout();
    monoMain.outputBuses.getReference (0) = juce::AudioChannelSet::mono();
    EXPECT_FALSE (processor.checkBusesLayoutSupported (monoMain));

    auto withInput = stereoLayout();
    withInput.inputBuses.add (juce::AudioChannelSet::stereo());
    EXPECT_FALSE (processor.checkBusesLayoutSupported (withInput));

    auto monoLane = stereoLayout();
    monoLane.outputBuses.getReference (3) = juce::AudioChannelSet::mono();
    EXPECT_FALSE (processor.checkBusesLayoutSupported (monoLane));

    EXPECT_FALSE (processor.checkBusesLayoutSupported (Layout{}));
}

TEST_F (ProcessorTest, PrepareSizesRateAndWorkBuffers)
{
    const struct
    {
        double rate;
        int block;
        double expectedRate;
        int expectedBlock;
        int input, output, mix, lane;
    } cases[] = {
        {0.0, 64, 44100.0, 256, 32768, 16384, 16384, 16384},
        {48000.0, 4096, 48000.0, 4096, 32768, 16384, 16384, 16384},
        {96000.0, 8192, 96000.0, 8192, 65536, 32768, 16384, 16384},
        {1000.0, 512, 44100.0, 512, 32768, 16384, 16384, 16384},
    };
    for (const auto& c : cases)
    {
        DazoVozovaAudioProcessor processor;
        processor.prepareToPlay (c.rate, c.block);
        EXPECT_EQ (processor.currentSampleRate.load(), c.expectedRate);
        EXPECT_EQ (processor.currentBlockSize.load(), c.expectedBlock);
        EXPECT_EQ (processor.stretcherInputBuffer.getNumSamples(), c.input) << c.block;
        EXPECT_EQ (processor.stretcherOutputBuffer.getNumSamples(), c.output) << c.block;
        EXPECT_EQ (processor.mixBuffer.getNumSamples(), c.mix);
        EXPECT_EQ (processor.laneBuffer.getNumSamples(), c.lane);
        EXPECT_EQ (processor.mixBuffer.getNumChannels(), 2);

        // Every lane's stretcher is configured for 120 ms blocks and 30 ms hops at the rate.
        const float r = static_cast<float> (c.expectedRate);
        for (auto* lane : {&processor.auditionLane, &processor.lanes[0], &processor.lanes[3]})
        {
            EXPECT_TRUE (lane->stretcherReady);
            EXPECT_TRUE (lane->needsReset.load());
            EXPECT_EQ (lane->stretcherRate, r);
            EXPECT_EQ (lane->stretcher->blockLength(), static_cast<int> (r * 0.12f));
            EXPECT_EQ (lane->stretcher->hopLength(), static_cast<int> (r * 0.03f));
        }
    }
}

TEST_F (ProcessorTest, SeedsAreIndependentAndInRange)
{
    DazoVozovaAudioProcessor a, b;
    EXPECT_GE (a.instanceSeed, 1);
    EXPECT_LE (a.instanceSeed, 1000000);
    EXPECT_GE (b.instanceSeed, 1);
    EXPECT_LE (b.instanceSeed, 1000000);
    EXPECT_NE (a.instanceSeed, b.instanceSeed);
    EXPECT_TRUE (a.hostName.isNotEmpty());
}

TEST_F (ProcessorTest, RepublishSendsTheLaneValuesToTheHostAndIgnoresBadIndices)
{
    DazoVozovaAudioProcessor processor;
    processor.lanes[1].hpfHz = 300.0f;
    processor.lanes[1].gain = 0.5f;

    processor.republishLaneToHost (4);
    processor.republishLaneToHost (-1);
    EXPECT_FLOAT_EQ (processor.parameters.getRawParameterValue ("lane2Hpf")->load(), 20.0f);

    processor.republishLaneToHost (1);
    EXPECT_FLOAT_EQ (processor.parameters.getRawParameterValue ("lane2Hpf")->load(), 300.0f);
    EXPECT_FLOAT_EQ (processor.parameters.getRawParameterValue ("lane2Gain")->load(), 0.5f);
    EXPECT_TRUE (processor.parameterBridge.collectChangedValues().isVoid());
}

TEST_F (ProcessorTest, ProcessBlockRendersSilenceWithoutAllocatingAtAnySize)
{
    for (double rate : {22050.0, 44100.0, 48000.0, 96000.0, 192000.0})
    {
        DazoVozovaAudioProcessor processor;
        processor.prepareToPlay (rate, 512);
        juce::MidiBuffer midi;
        for (int size : {1, 17, 64, 512, 8192})
        {
            juce::AudioBuffer<float> buffer (10, size);
            for (int ch = 0; ch < 10; ++ch)
                juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), 0.5f, size);
            std::int64_t allocations = 0;
            {
                deze::test::AllocationCounter counter;
                processor.processBlock (buffer, midi);
                allocations = counter.allocations();
            }
            EXPECT_EQ (allocations, 0) << rate << " " << size;
            EXPECT_EQ (buffer.getMagnitude (0, size), 0.0f);
        }
    }
}
