/*
 * Defines the plugin's host parameters and assembles them into the layout that JUCE's parameter
 * tree is built from. A static table describes the parameters that repeat for each layer; the
 * remaining ones are written out by hand in the layout function. Both routes meet in makeFloat,
 * which joins a range, a default and a text conversion, while ids and display names come from
 * small helpers that turn a layer index into a letter. The order in which the layout function
 * appends to its list is the order the host sees, so appending in a different sequence renumbers
 * parameters.
 */
#include "ambience/plugin/ZevirParameters.h"

#include "ambience/plugin/ZevirParameterTexts.h"

#include <cmath>

namespace deze::ambience
{
namespace
{
// Spares the table four copies of a default that is the same for each layer; rows whose layers
// differ list four values in A to D order instead.
constexpr std::array<float, 4> same (float v)
{
    return {v, v, v, v};
}
} // namespace

// The table is built on the first call and lives until the program ends, so the returned reference
// stays valid. Each row reads suffix, label, start, end, interval, skew, defaults, unit; a row
// without a unit falls back to percent. The array size is fixed: one row too many does not
// compile, but one too few leaves an empty entry with null strings at the end. Adding a row
// therefore means raising kLayerParameterCount by one and kZevirParameterCount by four.
const std::array<LayerParameterSpec, kLayerParameterCount>& layerParameterTemplate()
{
    // The fracture .. void defaults equal the layers' effect-record defaults, and the
    // resonator and scatter defaults the role values the processor gives each layer.
    static const std::array<LayerParameterSpec, kLayerParameterCount> specs{{
        {"Pitch", "Pitch", -24.0f, 24.0f, 0.01f, 1.0f, same (0.0f), ParameterUnit::semitones},
        {"Fine", "Fine", -100.0f, 100.0f, 0.1f, 1.0f, same (0.0f), ParameterUnit::cents},
        {"Pan", "Pan", -1.0f, 1.0f, 0.005f, 1.0f, same (0.0f), ParameterUnit::pan},
        {"GrainPos", "Grain Position", 0.0f, 1.0f, 0.001f, 1.0f, same (0.45f)},
        {"GrainSpray", "Grain Spray", 0.0f, 1.0f, 0.005f, 1.0f, same (0.18f)},
        {"GrainSize", "Grain Size", 15.0f, 600.0f, 1.0f, 1.0f, same (180.0f), ParameterUnit::milliseconds},
        {"GrainDensity", "Grain Density", 1.0f, 40.0f, 0.1f, 1.0f, same (14.0f), ParameterUnit::perSecond},
        {"GrainShimmer", "Grain Shimmer", 0.0f, 1.0f, 0.005f, 1.0f, same (0.15f)},
        {"GrainReverse", "Grain Reverse", 0.0f, 1.0f, 0.005f, 1.0f, same (0.12f)},
        {"ScatterMin", "Scatter Min", 0.15f, 8.0f, 0.01f, 1.0f, {0.65f, 0.65f, 0.7f, 0.65f}, ParameterUnit::seconds},
        {"ScatterMax", "Scatter Max", 0.2f, 8.0f, 0.01f, 1.0f, {2.8f, 2.8f, 2.9f, 2.8f}, ParameterUnit::seconds},
        {"ScatterPitch", "Scatter Pitch", 0.0f, 12.0f, 0.05f, 1.0f, {2.0f, 2.0f, 2.5f, 2.0f}, ParameterUnit::semitones},
        {"ScatterPan", "Scatter Pan", 0.0f, 1.0f, 0.005f, 1.0f, {0.65f, 0.65f, 0.72f, 0.65f}},
        {"ResoQ", "Resonator Q", 1.2f, 12.0f, 0.01f, 0.45f, {3.2f, 2.6f, 2.4f, 2.8f}, ParameterUnit::number},
        {"ResoWave", "Resonator Wave", 0.0f, 1.0f, 0.005f, 1.0f, {0.2f, 0.14f, 0.1f, 0.18f}},
        {"ResoRate", "Resonator Rate", 0.05f, 4.0f, 0.01f, 1.0f, same (0.32f), ParameterUnit::hertz},
        {"ResoSyncDiv", "Resonator Sync Div", 0.0f, 9.0f, 1.0f, 1.0f, same (3.0f), ParameterUnit::number},
        {"ResoChar", "Resonator Character", 0.0f, 1.0f, 0.005f, 1.0f, same (0.35f)},
        {"ResoMix", "Resonator Mix", 0.0f, 1.0f, 0.005f, 1.0f, same (1.0f)},
        {"FractureRate", "Fracture Rate", 0.0f, 1.0f, 0.005f, 1.0f, same (0.5f)},
        {"FractureDepth", "Fracture Depth", 0.0f, 1.0f, 0.005f, 1.0f, same (0.65f)},
        {"FractureShatter", "Fracture Shatter", 0.0f, 1.0f, 0.005f, 1.0f, same (0.25f)},
        {"FractureSpread", "Fracture Spread", 0.0f, 1.0f, 0.005f, 1.0f, same (0.35f)},
        {"FractureTone", "Fracture Tone", 0.0f, 1.0f, 0.005f, 1.0f, same (0.8f)},
        {"FractureMix", "Fracture Mix", 0.0f, 1.0f, 0.005f, 1.0f, same (0.75f)},
        {"CorrodeDrive", "Corrode Drive", 0.0f, 1.0f, 0.005f, 1.0f, same (0.35f)},
        {"CorrodeNoise", "Corrode Noise", 0.0f, 1.0f, 0.005f, 1.0f, same (0.15f)},
        {"CorrodeChaos", "Corrode Chaos", 0.0f, 1.0f, 0.005f, 1.0f, same (0.2f)},
        {"CorrodeTone", "Corrode Tone", 0.0f, 1.0f, 0.005f, 1.0f, same (0.75f)},
        {"CorrodeOutGain", "Corrode Out", 0.0f, 1.5f, 0.005f, 1.0f, same (0.85f), ParameterUnit::gainDecibels},
        {"CorrodeMix", "Corrode Mix", 0.0f, 1.0f, 0.005f, 1.0f, same (0.7f)},
        {"VortexRate", "Vortex Rate", 0.0f, 1.0f, 0.005f, 1.0f, same (0.3f)},
        {"VortexDepth", "Vortex Depth", 0.0f, 1.0f, 0.005f, 1.0f, same (0.65f)},
        {"VortexFeedback", "Vortex Feedback", -0.88f, 0.88f, 0.005f, 1.0f, same (0.45f), ParameterUnit::signedPercent},
        {"VortexCenter", "Vortex Center", 0.0f, 1.0f, 0.005f, 1.0f, same (0.45f)},
        {"VortexFlutter", "Vortex Flutter", 0.0f, 1.0f, 0.005f, 1.0f, same (0.25f)},
        {"VortexMix", "Vortex Mix", 0.0f, 1.0f, 0.005f, 1.0f, same (0.65f)},
        {"GravityShiftHz", "Gravity Shift Hz", -250.0f, 250.0f, 0.5f, 1.0f, same (0.0f), ParameterUnit::hertz},
        {"GravitySub", "Gravity Sub", 0.0f, 1.0f, 0.005f, 1.0f, same (0.25f)},
        {"GravitySpread", "Gravity Spread", 0.0f, 1.0f, 0.005f, 1.0f, same (0.3f)},
        {"GravityFeedback", "Gravity Feedback", 0.0f, 0.75f, 0.005f, 1.0f, same (0.2f)},
        {"GravityTone", "Gravity Tone", 0.0f, 1.0f, 0.005f, 1.0f, same (0.85f)},
        {"GravityMix", "Gravity Mix", 0.0f, 1.0f, 0.005f, 1.0f, same (0.65f)},
        {"VoidTime", "Void Time", 0.0f, 1.0f, 0.005f, 1.0f, same (0.45f)},
        {"VoidFeedback", "Void Feedback", 0.0f, 0.98f, 0.005f, 1.0f, same (0.55f)},
        {"VoidSmear", "Void Smear", 0.0f, 1.0f, 0.005f, 1.0f, same (0.45f)},
        {"VoidDarkness", "Void Darkness", 0.0f, 1.0f, 0.005f, 1.0f, same (0.4f)},
        {"VoidDrift", "Void Drift", 0.0f, 1.0f, 0.005f, 1.0f, same (0.25f)},
        {"VoidMix", "Void Mix", 0.0f, 1.0f, 0.005f, 1.0f, same (0.45f)},
    }};
    return specs;
}

juce::String layerParameterPrefix (int layerIndex)
{
    // The clamped index is added to 'A', so 2 gives "layerC". An index outside 0..3 yields the id
    // of the first or last layer, which would duplicate an id if it were used to create a
    // parameter.
    return "layer" + juce::String::charToString (static_cast<juce::juce_wchar> ('A' + juce::jlimit (0, 3, layerIndex)));
}

// Gains, cutoffs and the template parameters all form their ids here, so changing the pattern
// changes the ids under which hosts and saved states find them.
juce::String layerParameterId (int layerIndex, const juce::String& suffix)
{
    return layerParameterPrefix (layerIndex) + suffix;
}

const juce::StringArray& globalParameterIds()
{
    // These strings must match the ids written out in createZevirParameterLayout. Positions in
    // this list are not host positions: "masterVolume" is at index 8 here, but at index 16 in the
    // layout, where the layer gains and cutoffs come before it.
    static const juce::StringArray ids{"morphX",     "morphY",  "motionSpeed", "masterFilterTilt", "globalFreeze",
                                       "shimmerMix", "tapeAge", "stereoWidth", "masterVolume"};
    return ids;
}

namespace
{
// A float parameter whose value reads as the attributes say.
std::unique_ptr<juce::RangedAudioParameter> makeFloat (const juce::String& id, const juce::String& name, float start,
                                                       float end, float interval, float defaultValue, float skew,
                                                       const juce::AudioParameterFloatAttributes& attributes)
{
    juce::NormalisableRange<float> range (start, end, interval);
    // A skew below 1 gives low values more of the control's travel. With 0.45 on the 1.2..12
    // resonator Q, the middle of the control is about 3.5 rather than 6.6.
    if (std::abs (skew - 1.0f) > 0.0001f)
        range.skew = skew;
    return std::make_unique<juce::AudioParameterFloat> (juce::ParameterID{id, 1}, name, range, defaultValue,
                                                        attributes);
}

// A float parameter whose value reads in its unit.
std::unique_ptr<juce::RangedAudioParameter> makeFloat (const juce::String& id, const juce::String& name, float start,
                                                       float end, float interval, float defaultValue, float skew,
                                                       ParameterUnit unit = ParameterUnit::percent)
{
    // Turns the unit into attributes and hands over to the overload above. Calls that name neither
    // a unit nor attributes can only match this overload, and so read as percent.
    return makeFloat (id, name, start, end, interval, defaultValue, skew, parameterUnitAttributes (unit));
}

// Clamps in the same way as layerParameterPrefix, so the displayed letter agrees with the one in
// the id.
juce::String layerName (int layerIndex)
{
    return "Layer " +
           juce::String::charToString (static_cast<juce::juce_wchar> ('A' + juce::jlimit (0, 3, layerIndex)));
}
} // namespace

// The suffix decides the text conversion for the sync division, so the unit passed for
// "ResoSyncDiv" has no effect; other suffixes use their unit.
void addLayerParameter (ParameterList& list, int layerIndex, const juce::String& suffix, const juce::String& label,
                        float start, float end, float interval, float defaultValue, float skew, ParameterUnit unit)
{
    // The resonator's sync division reads as the note length the engine plays.
    list.push_back (makeFloat (layerParameterId (layerIndex, suffix), layerName (layerIndex) + " " + label, start, end,
                               interval, defaultValue, skew,
                               suffix == "ResoSyncDiv" ? syncDivisionAttributes() : parameterUnitAttributes (unit)));
}

juce::AudioProcessorValueTreeState::ParameterLayout createZevirParameterLayout (std::function<double()> orbitBars)
{
    ParameterList list;
    // Only saves reallocations while the list grows. It does not limit or check the number of
    // parameters.
    list.reserve (kZevirParameterCount);

    list.push_back (makeFloat ("morphX", "Morph X", 0.0f, 1.0f, 0.001f, 0.5f, 1.0f));
    list.push_back (makeFloat ("morphY", "Morph Y", 0.0f, 1.0f, 0.001f, 0.5f, 1.0f));
    // The callback is moved into the attributes, so orbitBars must not be used further down in
    // this function. The skew of 0.65 puts a speed of about 1.44 at the middle of the control.
    list.push_back (makeFloat ("motionSpeed", "Motion Speed", 0.1f, 4.0f, motionSpeedStep, 1.0f, 0.65f,
                               motionSpeedAttributes (std::move (orbitBars))));
    list.push_back (makeFloat ("masterFilterTilt", "Master Filter Tilt", -1.0f, 1.0f, 0.005f, 0.0f, 1.0f,
                               ParameterUnit::signedPercent));
    // The one switch among the parameters; it bypasses makeFloat because it has neither a range
    // nor a unit text.
    list.push_back (
        std::make_unique<juce::AudioParameterBool> (juce::ParameterID{"globalFreeze", 1}, "Global Freeze", false));
    list.push_back (makeFloat ("shimmerMix", "Shimmer Mix", 0.0f, 1.0f, 0.005f, 0.0f, 1.0f));
    list.push_back (makeFloat ("tapeAge", "Tape Age", 0.0f, 1.0f, 0.005f, 0.12f, 1.0f));
    list.push_back (makeFloat ("stereoWidth", "Stereo Width", 0.0f, 2.0f, 0.01f, 1.18f, 1.0f));

    // Both arrays are indexed by layer, A to D. The cutoff values are positions on the curve of
    // layerCutoffHz: 0.9 is about 13.7 kHz and 0.95 about 16.5 kHz.
    const float gainDefaults[] = {0.85f, 0.85f, 0.8f, 0.8f};
    const float cutoffDefaults[] = {0.9f, 0.92f, 0.95f, 0.95f};
    // Gains and cutoffs need separate loops: the four gains take host indices 8 to 11 and the four
    // cutoffs 12 to 15. Merging the loops would interleave them and change those positions.
    for (int layer = 0; layer < 4; ++layer)
        list.push_back (makeFloat (layerParameterId (layer, "Gain"), layerName (layer) + " Gain", 0.0f, 1.25f, 0.005f,
                                   gainDefaults[layer], 1.0f, ParameterUnit::gainDecibels));
    for (int layer = 0; layer < 4; ++layer)
        list.push_back (makeFloat (layerParameterId (layer, "Cutoff"), layerName (layer) + " Cutoff", 0.0f, 1.0f,
                                   0.005f, cutoffDefaults[layer], 1.0f, layerCutoffAttributes()));

    list.push_back (
        makeFloat ("masterVolume", "Master Output", 0.0f, 1.4f, 0.005f, 0.92f, 1.0f, ParameterUnit::gainDecibels));

    // The layer is the outer loop, so a layer's 49 parameters stay together. Counting from zero,
    // row r of layer n lands at 17 + 49 n + r: layer B's "Pitch" is at 66 and layer D's "VoidMix"
    // at 212. The default comes before the skew in this call but after it in the spec; swapping
    // them would still compile where both are floats.
    for (int layer = 0; layer < 4; ++layer)
        for (const auto& spec : layerParameterTemplate())
            addLayerParameter (list, layer, spec.suffix, spec.label, spec.start, spec.end, spec.interval,
                               spec.defaults[(size_t) layer], spec.skew, spec.unit);

    // The list holds unique pointers, which cannot be copied, so move iterators pass ownership of
    // each parameter to the layout. The list is left with null pointers and is then discarded.
    return {std::make_move_iterator (list.begin()), std::make_move_iterator (list.end())};
}
} // namespace deze::ambience
