// The page's parameter gestures, layer settings and on-screen keyboard notes of "Deze
// Sampler": what the host is told, which layer takes the settings, and what waits in the
// note queue for the audio thread.

#include "tests/sampler/editor/SamplerNativesFixture.h"

using namespace deze::sampler::test;
using deze::test::pageObject;

namespace
{
using SamplerPageCalls = SamplerNativesFixture;

struct GestureCounter : juce::AudioProcessorListener
{
    int begins = 0, ends = 0;
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int) override { ++begins; }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int) override { ++ends; }
};

// The events waiting in the page's note queue, oldest first.
std::vector<deze::sampler::UiNoteEvent> waiting (DezeSamplerAudioProcessor& p)
{
    std::vector<deze::sampler::UiNoteEvent> events;
    const auto& queue = p.audioBlock.uiNotes;
    for (int i = queue.readIndex.load(); i != queue.writeIndex.load(); i = (i + 1) % queue.capacity)
        events.push_back (queue.events[i]);
    return events;
}
} // namespace

TEST_F (SamplerPageCalls, ABeginTwiceOpensOneHostGestureAndAnUnknownIdNone)
{
    GestureCounter counter;
    processor.addListener (&counter);
    EXPECT_EQ (call ("beginParamGesture", {"layerAGain"}), juce::var (true));
    EXPECT_EQ (call ("beginParamGesture", {"layerAGain"}), juce::var (true));
    EXPECT_EQ (call ("beginParamGesture", {"noSuchParameter"}), juce::var (true));
    EXPECT_EQ (counter.begins, 1);
    EXPECT_TRUE (processor.parameterBridge.isGestureOpen ("layerAGain"));
    EXPECT_FALSE (processor.parameterBridge.isGestureOpen ("noSuchParameter"));
    call ("endParamGesture", {"layerAGain"});
    EXPECT_EQ (counter.ends, 1);
    processor.removeListener (&counter);
}

TEST_F (SamplerPageCalls, LayerSettingsReachTheNamedLayerEitherWay)
{
    const auto settings = [] (int layerIndex, double gain) {
        return pageObject ({{"layerIndex", layerIndex}, {"gain", gain}, {"reverse", true}});
    };
    const auto gainOf = [this] (int layer)
    { return processor.layerParameterValue (layer, deze::sampler::LayerParam::gain, -1.0f); };

    call ("updateLayerParams", {1, pageObject ({{"gain", 0.4}, {"reverse", true}})});
    EXPECT_NEAR (gainOf (1), 0.4f, 1.0e-3f);
    EXPECT_TRUE (processor.layers[1].reverse.load());

    call ("updateLayerParams", {settings (1, 0.6)});
    EXPECT_NEAR (gainOf (1), 0.6f, 1.0e-3f);
    EXPECT_NEAR (gainOf (0), 0.85f, 1.0e-3f) << "layer A untouched";

    // A lone object without "layerIndex" is layer A's; a lone number applies nothing.
    call ("updateLayerParams", {pageObject ({{"gain", 0.3}})});
    EXPECT_NEAR (gainOf (0), 0.3f, 1.0e-3f);
    const auto before = juce::JSON::toString (processor.buildPresetJson ({}, {}, false));
    EXPECT_EQ (call ("updateLayerParams", {1}), juce::var (true));
    EXPECT_EQ (juce::JSON::toString (processor.buildPresetJson ({}, {}, false)), before);
}

TEST_F (SamplerPageCalls, NotesAreClampedToTheMidiRangeWithAFractionalVelocity)
{
    const struct
    {
        const char* name;
        juce::var arg;
        int type, note;
        float velocity;
    } cases[] = {
        {"noteOnUi", 60, 0, 60, 0.88f},
        {"noteOnUi", pageObject ({{"note", 200}, {"velocity", 0}}), 0, 127, 0.05f},
        {"noteOnUi", pageObject ({{"note", 64}, {"velocity", 3}}), 0, 64, 1.0f},
        {"noteOnUi", pageObject ({{"note", 62}}), 0, 62, 0.88f},
        {"noteOffUi", pageObject ({{"note", -5}}), 1, 0, 0.0f},
        {"noteOffUi", 61, 1, 61, 0.0f},
    };
    for (const auto& c : cases)
        EXPECT_EQ (call (c.name, {c.arg}), juce::var (true));
    const auto events = waiting (processor);
    ASSERT_EQ (events.size(), std::size (cases));
    for (size_t i = 0; i < events.size(); ++i)
    {
        EXPECT_EQ (events[i].type, cases[i].type) << i;
        EXPECT_EQ (events[i].note, cases[i].note) << i;
        EXPECT_FLOAT_EQ (events[i].velocity, cases[i].velocity) << i;
    }
}

TEST_F (SamplerPageCalls, The128thWaitingNoteIsDroppedAndStillAnswered)
{
    for (int i = 0; i < 127; ++i)
        ASSERT_EQ (call ("noteOnUi", {i}), juce::var (true));
    EXPECT_EQ (call ("noteOnUi", {pageObject ({{"note", 5}, {"velocity", 0.5}})}), juce::var (true));
    const auto events = waiting (processor);
    ASSERT_EQ (events.size(), 127u);
    EXPECT_EQ (events.back().note, 126);
}
