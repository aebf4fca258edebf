#include "sampler/plugin/SamplerParameters.h"

namespace deze::sampler
{
namespace
{
constexpr std::array<const char*, kLayerParamCount> layerAIds{
    "layerAGain",        "layerAPan",    "layerAOctave",    "layerATune",   "layerAFine",        "layerASampleStart",
    "layerASampleEnd",   "filterCutoff", "filterResonance", "filterEnvAmt", "layerAFilterDrive", "layerAFilterKeyTrack",
    "layerAVelToFilter", "ampAttack",    "ampDecay",        "ampSustain",   "ampRelease",        "layerAVelToVol",
    "filterAttack",      "filterDecay",  "filterSustain",   "filterRelease"};

constexpr std::array<const char*, kLayerParamCount> layerBIds{
    "layerBGain",          "layerBPan",          "layerBOctave",       "layerBTune",
    "layerBFine",          "layerBSampleStart",  "layerBSampleEnd",    "layerBFilterCutoff",
    "layerBFilterReso",    "layerBFilterEnvAmt", "layerBFilterDrive",  "layerBFilterKeyTrack",
    "layerBVelToFilter",   "layerBAmpAttack",    "layerBAmpDecay",     "layerBAmpSustain",
    "layerBAmpRelease",    "layerBVelToVol",     "layerBFilterAttack", "layerBFilterDecay",
    "layerBFilterSustain", "layerBFilterRelease"};

constexpr std::array<const char*, kGlobalParamCount> globalIds{
    "abMix",       "glideTime",  "unisonDetune", "unisonSpread",  "arpSwing",    "arpGate",
    "lfoRate",     "lfoDepth",   "analogDrift",  "masterDrive",   "masterCrush", "masterTone",
    "stereoWidth", "chorusMix",  "chorusRate",   "chorusDepth",   "delayMix",    "delayFeedback",
    "reverbMix",   "reverbSize", "reverbDamp",   "reverbShimmer", "masterVolume"};

juce::NormalisableRange<float> range (float start, float end, float interval, float skew = 1.0f)
{
    return {start, end, interval, skew};
}
} // namespace

const char* layerParameterId (int layerIndex, LayerParam p) noexcept
{
    const auto index = static_cast<size_t> (p);
    if (index >= layerAIds.size())
        return "";
    return layerIndex == 1 ? layerBIds[index] : layerAIds[index];
}

const char* globalParameterId (GlobalParam p) noexcept
{
    const auto index = static_cast<size_t> (p);
    return index < globalIds.size() ? globalIds[index] : "";
}

const std::array<const char*, kSamplerParameterCount>& parameterValueIds()
{
    static const auto ids = []
    {
        std::array<const char*, kSamplerParameterCount> all{};
        size_t i = 0;
        for (const auto* id : layerAIds)
            all[i++] = id;
        for (const auto* id : layerBIds)
            all[i++] = id;
        for (const auto* id : globalIds)
            all[i++] = id;
        return all;
    }();
    return ids;
}

juce::ParameterID makeParameterId (const juce::String& id)
{
    return {id, 1};
}

std::unique_ptr<juce::RangedAudioParameter> makeFloatParameter (const juce::ParameterID& id, const juce::String& name,
                                                                juce::NormalisableRange<float> range,
                                                                float defaultValue)
{
    return std::make_unique<juce::AudioParameterFloat> (id, name, range, defaultValue);
}

std::unique_ptr<juce::RangedAudioParameter> makeIntParameter (const juce::ParameterID& id, const juce::String& name,
                                                              int minimum, int maximum, int defaultValue)
{
    return std::make_unique<juce::AudioParameterInt> (id, name, minimum, maximum, defaultValue);
}

std::unique_ptr<juce::RangedAudioParameter>
makeArpGateParameter (const juce::ParameterID& id, juce::NormalisableRange<float> range, float defaultValue)
{
    return makeFloatParameter (id, "Arp Gate", range, defaultValue);
}

juce::AudioProcessorValueTreeState::ParameterLayout makeParameterLayout (ParameterList::iterator first,
                                                                         ParameterList::iterator last)
{
    return {std::make_move_iterator (first), std::make_move_iterator (last)};
}

juce::AudioProcessorValueTreeState::ParameterLayout createSamplerParameterLayout()
{
    ParameterList list;
    list.reserve (kSamplerParameterCount);

    auto addFloat = [&list] (const char* id, const char* name, juce::NormalisableRange<float> r, float def)
    { list.push_back (makeFloatParameter (makeParameterId (id), name, r, def)); };

    addFloat ("abMix", "A/B Layer Mix", range (0.0f, 1.0f, 0.001f), 0.5f);
    addFloat ("filterCutoff", "Layer A Filter Cutoff", range (20.0f, 20000.0f, 0.1f, 0.28f), 20000.0f);
    addFloat ("filterResonance", "Layer A Filter Resonance", range (0.0f, 0.96f, 0.001f), 0.0f);
    addFloat ("filterEnvAmt", "Layer A Filter Env Amount", range (-1.0f, 1.0f, 0.001f), 0.0f);
    addFloat ("ampAttack", "Layer A Amp Attack (ms)", range (0.5f, 5000.0f, 0.1f, 0.32f), 0.5f);
    addFloat ("ampDecay", "Layer A Amp Decay (ms)", range (5.0f, 8000.0f, 0.1f, 0.35f), 1200.0f);
    addFloat ("ampRelease", "Layer A Amp Release (ms)", range (5.0f, 8000.0f, 0.1f, 0.35f), 250.0f);
    addFloat ("glideTime", "808 Glide Time (ms)", range (0.0f, 1000.0f, 0.1f, 0.42f), 0.0f);
    addFloat ("unisonDetune", "Unison Detune", range (0.0f, 1.0f, 0.001f), 0.0f);
    addFloat ("chorusMix", "Chorus Mix", range (0.0f, 1.0f, 0.001f), 0.0f);
    addFloat ("delayMix", "Delay Mix", range (0.0f, 1.0f, 0.001f), 0.0f);
    addFloat ("reverbMix", "Reverb Mix", range (0.0f, 1.0f, 0.001f), 0.0f);
    addFloat ("masterVolume", "Master Output Volume", range (0.0f, 1.25f, 0.001f), 0.9f);
    addFloat ("unisonSpread", "Unison Stereo Spread", range (0.0f, 1.0f, 0.001f), 0.75f);

    // Layer A's remaining parameters, then layer B's in the same shape.
    for (int layer = 0; layer < 2; ++layer)
    {
        const juce::String name = layer == 0 ? "Layer A " : "Layer B ";
        auto id = [layer] (LayerParam p) { return layerParameterId (layer, p); };
        auto addLayerFloat = [&] (LayerParam p, const char* label, juce::NormalisableRange<float> r, float def)
        { list.push_back (makeFloatParameter (makeParameterId (id (p)), name + label, r, def)); };

        addLayerFloat (LayerParam::gain, "Gain", range (0.0f, 1.25f, 0.001f), 0.85f);
        addLayerFloat (LayerParam::pan, "Pan", range (-1.0f, 1.0f, 0.001f), 0.0f);
        list.push_back (makeIntParameter (makeParameterId (id (LayerParam::octave)), name + "Octave", -2, 2, 0));
        list.push_back (makeIntParameter (makeParameterId (id (LayerParam::tune)), name + "Semitone", -12, 12, 0));
        addLayerFloat (LayerParam::fine, "Fine (ct)", range (-100.0f, 100.0f, 0.1f), 0.0f);
        addLayerFloat (LayerParam::sampleStart, "Sample Start", range (0.0f, 0.95f, 0.001f), 0.0f);
        addLayerFloat (LayerParam::sampleEnd, "Sample End", range (0.05f, 1.0f, 0.001f), 1.0f);
        if (layer == 1)
        {
            // Layer A's cutoff, resonance and envelope amount lead the layout.
            addLayerFloat (LayerParam::filterCutoff, "Filter Cutoff", range (20.0f, 20000.0f, 0.1f, 0.28f), 20000.0f);
            addLayerFloat (LayerParam::filterResonance, "Filter Resonance", range (0.0f, 0.96f, 0.001f), 0.0f);
            addLayerFloat (LayerParam::filterEnvAmt, "Filter Env Amount", range (-1.0f, 1.0f, 0.001f), 0.0f);
        }
        addLayerFloat (LayerParam::filterDrive, "Filter Drive", range (0.0f, 1.0f, 0.001f), 0.0f);
        addLayerFloat (LayerParam::filterKeyTrack, "Filter Key Track", range (0.0f, 1.0f, 0.001f), 0.0f);
        if (layer == 1)
        {
            // Layer A's attack, decay and release lead the layout.
            addLayerFloat (LayerParam::ampAttack, "Amp Attack (ms)", range (0.5f, 5000.0f, 0.1f, 0.32f), 0.5f);
            addLayerFloat (LayerParam::ampDecay, "Amp Decay (ms)", range (5.0f, 8000.0f, 0.1f, 0.35f), 1200.0f);
        }
        addLayerFloat (LayerParam::ampSustain, "Amp Sustain", range (0.0f, 1.0f, 0.001f), 1.0f);
        if (layer == 1)
            addLayerFloat (LayerParam::ampRelease, "Amp Release (ms)", range (5.0f, 8000.0f, 0.1f, 0.35f), 250.0f);
        addLayerFloat (LayerParam::velToVol, "Vel to Vol", range (0.0f, 1.0f, 0.001f), 0.72f);
        addLayerFloat (LayerParam::filterAttack, "Filter Attack (ms)", range (0.5f, 5000.0f, 0.1f, 0.32f), 3.0f);
        addLayerFloat (LayerParam::filterDecay, "Filter Decay (ms)", range (5.0f, 8000.0f, 0.1f, 0.35f), 680.0f);
        addLayerFloat (LayerParam::filterSustain, "Filter Sustain", range (0.0f, 1.0f, 0.001f), 0.25f);
        addLayerFloat (LayerParam::filterRelease, "Filter Release (ms)", range (5.0f, 8000.0f, 0.1f, 0.35f), 350.0f);
        addLayerFloat (LayerParam::velToFilter, "Vel to Filter", range (0.0f, 1.0f, 0.001f), 0.0f);
    }

    addFloat ("arpSwing", "Arp Swing", range (0.0f, 0.65f, 0.001f), 0.1f);
    list.push_back (makeArpGateParameter (makeParameterId ("arpGate"), range (0.1f, 1.0f, 0.001f), 0.65f));
    addFloat ("lfoRate", "Mod LFO Rate (Hz)", range (0.1f, 18.0f, 0.01f, 0.4f), 2.2f);
    addFloat ("lfoDepth", "Mod LFO Depth", range (0.0f, 1.0f, 0.001f), 0.0f);
    addFloat ("analogDrift", "Analog Pitch Drift", range (0.0f, 1.0f, 0.001f), 0.0f);
    addFloat ("masterDrive", "Master Tube Drive", range (0.0f, 1.0f, 0.001f), 0.0f);
    addFloat ("masterCrush", "Master Lo-Fi Crush", range (0.0f, 1.0f, 0.001f), 0.0f);
    addFloat ("masterTone", "Master Tilt Tone", range (-1.0f, 1.0f, 0.001f), 0.0f);
    addFloat ("stereoWidth", "Stereo Width", range (0.0f, 2.0f, 0.001f), 1.0f);
    addFloat ("chorusRate", "Chorus Rate (Hz)", range (0.1f, 5.0f, 0.01f, 0.45f), 0.62f);
    addFloat ("chorusDepth", "Chorus Depth", range (0.0f, 1.0f, 0.001f), 0.52f);
    addFloat ("delayFeedback", "Delay Feedback", range (0.0f, 0.88f, 0.001f), 0.0f);
    addFloat ("reverbSize", "Reverb Size", range (0.1f, 0.98f, 0.001f), 0.72f);
    addFloat ("reverbDamp", "Reverb Damping", range (0.0f, 1.0f, 0.001f), 0.36f);
    addFloat ("reverbShimmer", "Reverb Shimmer", range (0.0f, 1.0f, 0.001f), 0.0f);

    jassert (list.size() == static_cast<size_t> (kSamplerParameterCount));
    return makeParameterLayout (list.begin(), list.end());
}
} // namespace deze::sampler
