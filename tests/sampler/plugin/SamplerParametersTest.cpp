// The host parameters of "Deze Sampler": ids, order, names, ranges, skews and defaults that
// projects store, the attributes every parameter shares, and the processor's value pointers.

#include "sampler/plugin/SamplerParameters.h"
#include "sampler/plugin/DezeSamplerAudioProcessor.h"

#include "tests/common/SilentTestProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

using namespace deze::sampler;

namespace
{
// The layout's parameters in host order, owned by a plain processor.
struct LayoutHolder : deze::test::SilentTestProcessor
{
    // The tree's constructor hands the layout's parameters to this processor, so getParameters()
    // lists them afterwards in layout order. The null argument means there is no undo manager.
    LayoutHolder()
        : tree (*this, nullptr, "DezeSamplerParams", DezeSamplerAudioProcessor::createParameterLayout())
    {
    }

    // Takes a zero-based index, while the table counts from one. The cast result is dereferenced
    // at once, so the index must lie inside the list; the count assertions in the layout test
    // settle that before its first call.
    juce::RangedAudioParameter& at (int index) const
    {
        return *dynamic_cast<juce::RangedAudioParameter*> (getParameters()[index]);
    }
    // The id must exist in the layout: getParameter returns null for an unknown one.
    juce::RangedAudioParameter& byId (const juce::String& id) const { return *tree.getParameter (id); }
    // Reads the tree's atomic in the parameter's own units, not as 0 to 1: a fresh filterCutoff
    // gives 20000, not 1.
    float valueOf (const juce::String& id) const { return tree.getRawParameterValue (id)->load(); }

    // As a member it is destroyed before the base class, which owns the parameters, so they still
    // exist when the tree lets go of them.
    juce::AudioProcessorValueTreeState tree;
};

// The numbers are doubles so that the table can carry plain decimals. The test casts them to float
// before comparing, because 0.96 as a double is not equal to 0.96f.
struct Expected
{
    // Counts from one: position 54 is index 53 in the host's list.
    int position;
    const char* id;
    const char* name;
    // Decides which concrete class the test demands, AudioParameterInt or AudioParameterFloat, and
    // whether the number of steps is checked.
    bool isInt;
    // Range and default are in the parameter's own units, not normalised. A skew of 1 is linear; a
    // skew below 1 gives the low end of the range more of the control's travel.
    double start, end, interval, skew, defaultValue;
};

// Position, id, display name, integer?, range, step, skew, default.
const Expected expectedLayout[] = {
    {1, "abMix", "A/B Layer Mix", false, 0.0, 1.0, 0.001, 1.0, 0.5},
    {2, "filterCutoff", "Layer A Filter Cutoff", false, 20.0, 20000.0, 0.1, 0.28, 20000.0},
    {3, "filterResonance", "Layer A Filter Resonance", false, 0.0, 0.96, 0.001, 1.0, 0.0},
    {4, "filterEnvAmt", "Layer A Filter Env Amount", false, -1.0, 1.0, 0.001, 1.0, 0.0},
    {5, "ampAttack", "Layer A Amp Attack (ms)", false, 0.5, 5000.0, 0.1, 0.32, 0.5},
    {6, "ampDecay", "Layer A Amp Decay (ms)", false, 5.0, 8000.0, 0.1, 0.35, 1200.0},
    {7, "ampRelease", "Layer A Amp Release (ms)", false, 5.0, 8000.0, 0.1, 0.35, 250.0},
    {8, "glideTime", "808 Glide Time (ms)", false, 0.0, 1000.0, 0.1, 0.42, 0.0},
    {9, "unisonDetune", "Unison Detune", false, 0.0, 1.0, 0.001, 1.0, 0.0},
    {10, "chorusMix", "Chorus Mix", false, 0.0, 1.0, 0.001, 1.0, 0.0},
    {11, "delayMix", "Delay Mix", false, 0.0, 1.0, 0.001, 1.0, 0.0},
    {12, "reverbMix", "Reverb Mix", false, 0.0, 1.0, 0.001, 1.0, 0.0},
    {13, "masterVolume", "Master Output Volume", false, 0.0, 1.25, 0.001, 1.0, 0.9},
    {14, "unisonSpread", "Unison Stereo Spread", false, 0.0, 1.0, 0.001, 1.0, 0.75},
    {15, "layerAGain", "Layer A Gain", false, 0.0, 1.25, 0.001, 1.0, 0.85},
    {16, "layerAPan", "Layer A Pan", false, -1.0, 1.0, 0.001, 1.0, 0.0},
    {17, "layerAOctave", "Layer A Octave", true, -2.0, 2.0, 1.0, 1.0, 0.0},
    {18, "layerATune", "Layer A Semitone", true, -12.0, 12.0, 1.0, 1.0, 0.0},
    {19, "layerAFine", "Layer A Fine (ct)", false, -100.0, 100.0, 0.1, 1.0, 0.0},
    {20, "layerASampleStart", "Layer A Sample Start", false, 0.0, 0.95, 0.001, 1.0, 0.0},
    {21, "layerASampleEnd", "Layer A Sample End", false, 0.05, 1.0, 0.001, 1.0, 1.0},
    {22, "layerAFilterDrive", "Layer A Filter Drive", false, 0.0, 1.0, 0.001, 1.0, 0.0},
    {23, "layerAFilterKeyTrack", "Layer A Filter Key Track", false, 0.0, 1.0, 0.001, 1.0, 0.0},
    {24, "ampSustain", "Layer A Amp Sustain", false, 0.0, 1.0, 0.001, 1.0, 1.0},
    {25, "layerAVelToVol", "Layer A Vel to Vol", false, 0.0, 1.0, 0.001, 1.0, 0.72},
    {26, "filterAttack", "Layer A Filter Attack (ms)", false, 0.5, 5000.0, 0.1, 0.32, 3.0},
    {27, "filterDecay", "Layer A Filter Decay (ms)", false, 5.0, 8000.0, 0.1, 0.35, 680.0},
    {28, "filterSustain", "Layer A Filter Sustain", false, 0.0, 1.0, 0.001, 1.0, 0.25},
    {29, "filterRelease", "Layer A Filter Release (ms)", false, 5.0, 8000.0, 0.1, 0.35, 350.0},
    {30, "layerAVelToFilter", "Layer A Vel to Filter", false, 0.0, 1.0, 0.001, 1.0, 0.0},
    {31, "layerBGain", "Layer B Gain", false, 0.0, 1.25, 0.001, 1.0, 0.85},
    {32, "layerBPan", "Layer B Pan", false, -1.0, 1.0, 0.001, 1.0, 0.0},
    {33, "layerBOctave", "Layer B Octave", true, -2.0, 2.0, 1.0, 1.0, 0.0},
    {34, "layerBTune", "Layer B Semitone", true, -12.0, 12.0, 1.0, 1.0, 0.0},
    {35, "layerBFine", "Layer B Fine (ct)", false, -100.0, 100.0, 0.1, 1.0, 0.0},
    {36, "layerBSampleStart", "Layer B Sample Start", false, 0.0, 0.95, 0.001, 1.0, 0.0},
    {37, "layerBSampleEnd", "Layer B Sample End", false, 0.05, 1.0, 0.001, 1.0, 1.0},
    {38, "layerBFilterCutoff", "Layer B Filter Cutoff", false, 20.0, 20000.0, 0.1, 0.28, 20000.0},
    {39, "layerBFilterReso", "Layer B Filter Resonance", false, 0.0, 0.96, 0.001, 1.0, 0.0},
    {40, "layerBFilterEnvAmt", "Layer B Filter Env Amount", false, -1.0, 1.0, 0.001, 1.0, 0.0},
    {41, "layerBFilterDrive", "Layer B Filter Drive", false, 0.0, 1.0, 0.001, 1.0, 0.0},
    {42, "layerBFilterKeyTrack", "Layer B Filter Key Track", false, 0.0, 1.0, 0.001, 1.0, 0.0},
    {43, "layerBAmpAttack", "Layer B Amp Attack (ms)", false, 0.5, 5000.0, 0.1, 0.32, 0.5},
    {44, "layerBAmpDecay", "Layer B Amp Decay (ms)", false, 5.0, 8000.0, 0.1, 0.35, 1200.0},
    {45, "layerBAmpSustain", "Layer B Amp Sustain", false, 0.0, 1.0, 0.001, 1.0, 1.0},
    {46, "layerBAmpRelease", "Layer B Amp Release (ms)", false, 5.0, 8000.0, 0.1, 0.35, 250.0},
    {47, "layerBVelToVol", "Layer B Vel to Vol", false, 0.0, 1.0, 0.001, 1.0, 0.72},
    {48, "layerBFilterAttack", "Layer B Filter Attack (ms)", false, 0.5, 5000.0, 0.1, 0.32, 3.0},
    {49, "layerBFilterDecay", "Layer B Filter Decay (ms)", false, 5.0, 8000.0, 0.1, 0.35, 680.0},
    {50, "layerBFilterSustain", "Layer B Filter Sustain", false, 0.0, 1.0, 0.001, 1.0, 0.25},
    {51, "layerBFilterRelease", "Layer B Filter Release (ms)", false, 5.0, 8000.0, 0.1, 0.35, 350.0},
    {52, "layerBVelToFilter", "Layer B Vel to Filter", false, 0.0, 1.0, 0.001, 1.0, 0.0},
    {53, "arpSwing", "Arp Swing", false, 0.0, 0.65, 0.001, 1.0, 0.1},
    {54, "arpGate", "Arp Gate", false, 0.1, 1.0, 0.001, 1.0, 0.65},
    {55, "lfoRate", "Mod LFO Rate (Hz)", false, 0.1, 18.0, 0.01, 0.4, 2.2},
    {56, "lfoDepth", "Mod LFO Depth", false, 0.0, 1.0, 0.001, 1.0, 0.0},
    {57, "analogDrift", "Analog Pitch Drift", false, 0.0, 1.0, 0.001, 1.0, 0.0},
    {58, "masterDrive", "Master Tube Drive", false, 0.0, 1.0, 0.001, 1.0, 0.0},
    {59, "masterCrush", "Master Lo-Fi Crush", false, 0.0, 1.0, 0.001, 1.0, 0.0},
    {60, "masterTone", "Master Tilt Tone", false, -1.0, 1.0, 0.001, 1.0, 0.0},
    {61, "stereoWidth", "Stereo Width", false, 0.0, 2.0, 0.001, 1.0, 1.0},
    {62, "chorusRate", "Chorus Rate (Hz)", false, 0.1, 5.0, 0.01, 0.45, 0.62},
    {63, "chorusDepth", "Chorus Depth", false, 0.0, 1.0, 0.001, 1.0, 0.52},
    {64, "delayFeedback", "Delay Feedback", false, 0.0, 0.88, 0.001, 1.0, 0.0},
    {65, "reverbSize", "Reverb Size", false, 0.1, 0.98, 0.001, 1.0, 0.72},
    {66, "reverbDamp", "Reverb Damping", false, 0.0, 1.0, 0.001, 1.0, 0.36},
    {67, "reverbShimmer", "Reverb Shimmer", false, 0.0, 1.0, 0.001, 1.0, 0.0},

};
} // namespace

TEST (SamplerParameters, HostOrderIdsNamesRangesAndDefaults)
{
    LayoutHolder holder;
    // Both sizes are asserted, not just expected, because the loop below turns table positions
    // into list indices. With a shorter list it would dereference null.
    ASSERT_EQ (holder.getParameters().size(), kSamplerParameterCount);
    ASSERT_EQ (std::size (expectedLayout), (size_t) kSamplerParameterCount);

    // Collects the ids met so far; a second insert of the same id reports false, which exposes a
    // duplicate.
    std::set<juce::String> seen;
    for (const auto& e : expectedLayout)
    {
        SCOPED_TRACE (e.id);
        auto& p = holder.at (e.position - 1);
        EXPECT_EQ (p.getParameterID(), e.id);
        // The argument is a maximum length. 64 is longer than any name in the table, so no name is
        // cut before it is compared.
        EXPECT_EQ (p.getName (64), e.name);
        EXPECT_EQ (p.getVersionHint(), 1);
        EXPECT_EQ (p.getLabel(), "");
        EXPECT_TRUE (p.isAutomatable());
        EXPECT_FALSE (p.isMetaParameter());
        EXPECT_EQ (p.getCategory(), juce::AudioProcessorParameter::genericParameter);
        EXPECT_TRUE (seen.insert (p.getParameterID()).second) << "duplicate id";

        const auto& range = p.getNormalisableRange();
        EXPECT_FLOAT_EQ (range.start, (float) e.start);
        EXPECT_FLOAT_EQ (range.end, (float) e.end);
        EXPECT_FLOAT_EQ (range.interval, (float) e.interval);
        EXPECT_FLOAT_EQ (range.skew, (float) e.skew);
        // A symmetric skew bends the curve outwards from the centre of the range, so the same skew
        // number would give different values at the same host position.
        EXPECT_FALSE (range.symmetricSkew);
        // getDefaultValue() is normalised, so it is mapped back through the range first. The
        // cutoff default of 20000 is stored as 1 and comes back as 20000.
        EXPECT_FLOAT_EQ (p.convertFrom0to1 (p.getDefaultValue()), (float) e.defaultValue);
        // Checks the live value as well as the declared default: a new tree must start out holding
        // it.
        EXPECT_FLOAT_EQ (holder.valueOf (e.id), (float) e.defaultValue);

        if (e.isInt)
        {
            auto* intParam = dynamic_cast<juce::AudioParameterInt*> (&p);
            // Asserted because the range check below dereferences the pointer; a null ends the
            // whole test at this row.
            ASSERT_NE (intParam, nullptr);
            // Both ends count as steps: -2 to 2 gives 2 - (-2) + 1 = 5, and -12 to 12 gives 25.
            EXPECT_EQ (p.getNumSteps(), (int) (e.end - e.start) + 1);
            EXPECT_EQ (intParam->getRange().getStart(), (int) e.start);
        }
        else
        {
            EXPECT_NE (dynamic_cast<juce::AudioParameterFloat*> (&p), nullptr);
        }
    }

    // The positions the host shows first, in the middle and last.
    EXPECT_EQ (holder.at (0).getParameterID(), "abMix");
    EXPECT_EQ (holder.at (53).getName (64), "Arp Gate");
    EXPECT_EQ (holder.at (66).getParameterID(), "reverbShimmer");
    EXPECT_EQ (holder.byId ("layerAOctave").getNumSteps(), 5);
    EXPECT_EQ (holder.byId ("layerBTune").getNumSteps(), 25);
}

TEST (SamplerParameters, CutoffSkewPutsTheMiddleNearOnePointSevenKilohertz)
{
    LayoutHolder holder;
    for (auto* id : {"filterCutoff", "layerBFilterCutoff"})
    {
        // The range maps a position p to start + (end - start) * p^(1 / skew). With skew 0.28,
        // 0.5^(1 / 0.28) is about 0.0841, so the result is 20 + 19980 * 0.0841, or about 1701 Hz.
        // A linear range would give 10010 Hz.
        const float hz = holder.byId (id).convertFrom0to1 (0.5f);
        // The conversion also snaps to the 0.1 Hz step, which can move the result by up to 0.05,
        // so the tolerance has to be wider than that.
        EXPECT_NEAR (hz, 20.0 + 19980.0 * std::pow (0.5, 1.0 / 0.28), 0.1) << id;
        EXPECT_NEAR (hz, 1700.0f, 50.0f) << id;
    }
}

TEST (SamplerParameters, DefaultsGiveBothLayersTheSameSettings)
{
    LayoutHolder holder;
    // The cast relies on the LayerParam enumerators running from 0 to kLayerParamCount - 1 without
    // gaps.
    for (int i = 0; i < kLayerParamCount; ++i)
    {
        const auto p = static_cast<LayerParam> (i);
        const juce::String a = layerParameterId (0, p), b = layerParameterId (1, p);
        // If both layers resolved to one id, the comparisons below would compare a parameter with
        // itself and pass.
        ASSERT_NE (a, b);
        auto& pa = holder.byId (a);
        auto& pb = holder.byId (b);
        EXPECT_FLOAT_EQ (holder.valueOf (a), holder.valueOf (b)) << a << " / " << b;
        EXPECT_FLOAT_EQ (pa.getNormalisableRange().start, pb.getNormalisableRange().start) << a;
        EXPECT_FLOAT_EQ (pa.getNormalisableRange().end, pb.getNormalisableRange().end) << a;
        EXPECT_FLOAT_EQ (pa.getNormalisableRange().skew, pb.getNormalisableRange().skew) << a;
    }
    // The loop shows only that the layers agree with each other; these fixed values catch a
    // default that is wrong in both.
    EXPECT_FLOAT_EQ (holder.valueOf ("layerAGain"), 0.85f);
    EXPECT_FLOAT_EQ (holder.valueOf ("layerBAmpSustain"), 1.0f);
    EXPECT_FLOAT_EQ (holder.valueOf ("layerBVelToVol"), 0.72f);
}

TEST (SamplerParameters, ProcessorPointsEachValueAtItsParameter)
{
    DezeSamplerAudioProcessor processor;
    // The ids and the processor's value pointers are parallel arrays, so entry i of one has to
    // describe entry i of the other.
    const auto& ids = parameterValueIds();
    std::set<juce::String> distinct (ids.begin(), ids.end());
    EXPECT_EQ (distinct.size(), (size_t) kSamplerParameterCount);
    for (size_t i = 0; i < ids.size(); ++i)
    {
        // Null is ruled out first: an id unknown to the tree also yields null there, and two nulls
        // would pass the comparison below.
        ASSERT_NE (processor.parameterValues[i], nullptr) << ids[i];
        // Compares addresses, not values. Many parameters share a default such as 0, so equal
        // values would not reveal two swapped pointers.
        EXPECT_EQ (processor.parameterValues[i], processor.parameters.getRawParameterValue (ids[i])) << ids[i];
    }
    // The layer-B block is addressed exactly as the layer-A block.
    EXPECT_STREQ (ids[(size_t) parameterValueIndex (0, LayerParam::filterResonance)], "filterResonance");
    // The layer B id cannot be built by adding a prefix to the layer A id: filterResonance becomes
    // layerBFilterReso. Code should go through the index or id functions.
    EXPECT_STREQ (ids[(size_t) parameterValueIndex (1, LayerParam::filterResonance)], "layerBFilterReso");
    EXPECT_STREQ (ids[(size_t) parameterValueIndex (GlobalParam::abMix)], "abMix");
    EXPECT_STREQ (ids[(size_t) parameterValueIndex (GlobalParam::masterVolume)], "masterVolume");
    EXPECT_EQ (processor.parameterBridge.getNumBridged(), kSamplerParameterCount);
}
