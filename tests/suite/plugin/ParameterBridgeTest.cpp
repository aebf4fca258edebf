#include "suite/plugin/ParameterBridge.h"
#include "tests/common/AllocationCounter.h"
#include "tests/common/SilentTestProcessor.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// A processor with three parameters, and a listener standing in for the host.
class TestProcessor : public deze::test::SilentTestProcessor
{
public:
    TestProcessor()
        : SilentTestProcessor (BusesProperties().withOutput ("Out", juce::AudioChannelSet::stereo()))
        , state (*this, nullptr, "Test", layout())
        , bridge (state)
    {
        bridge.rebuild();
    }

    static juce::AudioProcessorValueTreeState::ParameterLayout layout()
    {
        juce::AudioProcessorValueTreeState::ParameterLayout l;
        l.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID{"gain", 1}, "Gain",
                                                            juce::NormalisableRange<float> (0.0f, 1.5f, 0.01f), 0.85f));
        l.add (std::make_unique<juce::AudioParameterFloat> (
            juce::ParameterID{"pitch", 1}, "Pitch", juce::NormalisableRange<float> (-12.0f, 12.0f, 0.1f), 0.0f));
        l.add (std::make_unique<juce::AudioParameterFloat> (
            juce::ParameterID{"hpf", 1}, "HPF", juce::NormalisableRange<float> (20.0f, 2000.0f, 1.0f), 20.0f));
        return l;
    }

    juce::AudioProcessorValueTreeState state;
    deze::ParameterBridge bridge;
};

struct HostLog : juce::AudioProcessorListener
{
    int begins = 0, ends = 0, changes = 0;
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override { ++changes; }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int) override { ++begins; }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int) override { ++ends; }
};

// The host (or its automation) moves a parameter the way a VST3 wrapper does: set the
// value, then tell the parameter's listeners; no gesture, no bridge involvement.
void hostMoves (TestProcessor& p, const char* id, float plain)
{
    auto* param = p.state.getParameter (id);
    const float normalised = param->convertTo0to1 (plain);
    param->setValue (normalised);
    param->sendValueChangedMessageToListeners (normalised);
}

struct BridgeFixture : ::testing::Test
{
    TestProcessor processor;
    HostLog host;
    void SetUp() override { processor.addListener (&host); }
    void TearDown() override { processor.removeListener (&host); }
    float plain (const char* id) { return processor.state.getRawParameterValue (id)->load(); }
};
} // namespace

TEST_F (BridgeFixture, SetFramesItsOwnGestureUnlessThePageHoldsOne)
{
    EXPECT_EQ (processor.bridge.getNumBridged(), 3);

    EXPECT_TRUE (processor.bridge.setParameterValue ("gain", 0.5f));
    EXPECT_EQ (host.begins, 1);
    EXPECT_EQ (host.changes, 1);
    EXPECT_EQ (host.ends, 1);
    EXPECT_FLOAT_EQ (plain ("gain"), 0.5f);

    processor.bridge.beginGesture ("gain");
    processor.bridge.beginGesture ("gain"); // a second begin sends nothing
    EXPECT_TRUE (processor.bridge.isGestureOpen ("gain"));
    EXPECT_TRUE (processor.bridge.setParameterValue ("gain", 0.7f));
    EXPECT_TRUE (processor.bridge.setParameterValue ("gain", 0.8f));
    processor.bridge.endGesture ("gain");
    processor.bridge.endGesture ("gain"); // nothing open any more
    EXPECT_FALSE (processor.bridge.isGestureOpen ("gain"));
    EXPECT_EQ (host.begins, 2);
    EXPECT_EQ (host.changes, 3);
    EXPECT_EQ (host.ends, 2);
}

TEST_F (BridgeFixture, RejectsBadValuesAndUnknownIdsAndClampsToTheRange)
{
    const float before = plain ("pitch");
    EXPECT_FALSE (processor.bridge.setParameterValue ("pitch", std::nanf ("")));
    EXPECT_FALSE (processor.bridge.setParameterValue ("pitch", INFINITY));
    EXPECT_FALSE (processor.bridge.setParameterValue ("nope", 1.0f));
    EXPECT_FALSE (processor.bridge.setParameterValue ("", 1.0f));
    processor.bridge.beginGesture ("nope");
    EXPECT_FALSE (processor.bridge.isGestureOpen ("nope"));
    EXPECT_EQ (host.changes + host.begins, 0);
    EXPECT_FLOAT_EQ (plain ("pitch"), before);

    EXPECT_TRUE (processor.bridge.setParameterValue ("pitch", 40.0f));
    EXPECT_FLOAT_EQ (plain ("pitch"), 12.0f);
    EXPECT_TRUE (processor.bridge.setParameterValue ("hpf", -5.0f));
    EXPECT_FLOAT_EQ (plain ("hpf"), 20.0f);
}

TEST_F (BridgeFixture, CollectsHostMovesOnceAndSkipsHeldIds)
{
    processor.bridge.getAllValues();
    EXPECT_TRUE (processor.bridge.collectChangedValues().isVoid());

    processor.bridge.setParameterValue ("gain", 0.4f);
    EXPECT_TRUE (processor.bridge.collectChangedValues().isVoid()); // set through the bridge: known

    hostMoves (processor, "pitch", 3.0f);
    auto changed = processor.bridge.collectChangedValues();
    ASSERT_TRUE (changed.isObject());
    EXPECT_NEAR (static_cast<double> (changed["pitch"]), 3.0, 1e-6);
    EXPECT_EQ (changed.getDynamicObject()->getProperties().size(), 1);
    EXPECT_TRUE (processor.bridge.collectChangedValues().isVoid()); // reported once

    // The page holds a gesture: host moves are not reported, not even after the end.
    processor.bridge.beginGesture ("hpf");
    hostMoves (processor, "hpf", 500.0f);
    EXPECT_TRUE (processor.bridge.collectChangedValues().isVoid());
    processor.bridge.endGesture ("hpf");
    EXPECT_TRUE (processor.bridge.collectChangedValues().isVoid());
    hostMoves (processor, "hpf", 700.0f);
    EXPECT_TRUE (processor.bridge.collectChangedValues().isObject());

    // markAllValuesReported swallows pending moves.
    hostMoves (processor, "gain", 1.2f);
    processor.bridge.markAllValuesReported();
    EXPECT_TRUE (processor.bridge.collectChangedValues().isVoid());
}

TEST_F (BridgeFixture, MovesOfAtMostTheThresholdAreNotReported)
{
    // Drive the raw value directly to place moves exactly around the 1e-4 threshold.
    auto* raw = processor.state.getRawParameterValue ("hpf");
    processor.bridge.getAllValues();
    const float base = raw->load();
    raw->store (base + 0.5e-4f);
    {
        // The editor polls this every 41 ms: the quiet path allocates nothing.
        deze::test::AllocationCounter counter;
        const bool quiet = processor.bridge.collectChangedValues().isVoid();
        const auto allocations = counter.allocations();
        EXPECT_TRUE (quiet);
        EXPECT_EQ (allocations, 0);
    }
    raw->store (base + 2.0e-4f);
    EXPECT_TRUE (processor.bridge.collectChangedValues().isObject());
}

TEST_F (BridgeFixture, IfChangedSendsNothingForTheCurrentValueButRefreshesIt)
{
    hostMoves (processor, "gain", 1.0f);
    processor.bridge.setParameterValueIfChanged ("gain", 1.0f);
    EXPECT_EQ (host.begins + host.ends, 0);
    EXPECT_TRUE (processor.bridge.collectChangedValues().isVoid());

    processor.bridge.setParameterValueIfChanged ("gain", 0.3f);
    EXPECT_EQ (host.begins, 1);
    EXPECT_EQ (host.ends, 1);

    // A value between two steps lands on the nearer one; applying it again (a scene read
    // twice) finds the parameter already there and writes nothing.
    processor.bridge.setParameterValueIfChanged ("pitch", 0.333f);
    EXPECT_NEAR (plain ("pitch"), 0.3f, 1.0e-5f);
    const int changesAfterFirst = host.changes;
    processor.bridge.setParameterValueIfChanged ("pitch", 0.333f);
    EXPECT_EQ (host.changes, changesAfterFirst);
    EXPECT_EQ (host.begins, 2);
}

TEST_F (BridgeFixture, EndAllGesturesClosesEveryOpenGestureOnce)
{
    processor.bridge.beginGesture ("gain");
    processor.bridge.beginGesture ("pitch");
    processor.bridge.endAllGestures();
    processor.bridge.endAllGestures();
    EXPECT_EQ (host.begins, 2);
    EXPECT_EQ (host.ends, 2);
    EXPECT_FALSE (processor.bridge.isGestureOpen ("gain"));

    // A rebuild closes what is open too.
    processor.bridge.beginGesture ("hpf");
    processor.bridge.rebuild();
    EXPECT_EQ (host.ends, 3);
    EXPECT_EQ (processor.bridge.getNumBridged(), 3);
}
