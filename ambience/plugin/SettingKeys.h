#pragma once

// How the page's and the scenes' values reach the processor's settings: conversions of JSON
// values (numbers, integers, flags, keys), and the key tables of the layer settings, the
// resonator unit and the effect records, with the store that reads and clamps a value as
// its key says. Shared by the layer, effect and master setters.

#include "ambience/engine/EffectParams.h"
#include "ambience/engine/ZevirEngineSettings.h"
#include "ambience/engine/ZevirLayer.h"
#include "ambience/plugin/DezeZevirAudioProcessor.h"

#include <juce_core/juce_core.h>

#include <cmath>
#include <cstdint>
#include <optional>

namespace deze::ambience::setting_keys
{
//==============================================================================
// Conversions of the values that the page and scenes send.

/** The JSON value read as a number: text by its numeric reading, flags as 1 or 0, anything
    else (and a value that is not a number) as 0. */
inline double numberOf (const juce::var& value)
{
    const double number = (double) value;
    return std::isnan (number) ? 0.0 : number;
}

/** False for a value whose numeric reading is infinite or not a number (a file's 1e999, a
    page's "inf"): such a value is refused, the setting keeps what it holds. Flags and values
    that read as 0 (null, objects) count as finite. */
inline bool isFiniteSetting (const juce::var& value)
{
    return value.isBool() || std::isfinite ((double) value);
}

/** A number clamped to minimum..maximum and narrowed to float. */
inline float numberIn (const juce::var& value, double minimum, double maximum)
{
    return (float) juce::jlimit (minimum, maximum, numberOf (value));
}

/** The JSON value's integer reading: numbers truncated toward zero, text by its integer
    reading, flags 1 or 0, anything else 0. Kept wide so that a huge number is clamped
    rather than wrapped. */
inline double truncatedOf (const juce::var& value)
{
    if (value.isInt() || value.isInt64())
        return (double) (juce::int64) value;
    if (value.isDouble())
        return std::trunc (numberOf (value));
    return (double) (int) value;
}

/** The integer reading clamped to minimum..maximum. */
inline std::int32_t integerIn (const juce::var& value, int minimum, int maximum)
{
    return (std::int32_t) juce::jlimit ((double) minimum, (double) maximum, truncatedOf (value));
}

inline const juce::var* findKey (const juce::DynamicObject& object, const char* key)
{
    const juce::Identifier id (key);
    return object.hasProperty (id) ? &object.getProperty (id) : nullptr;
}

inline bool hasKey (const juce::DynamicObject& object, const char* key)
{
    return findKey (object, key) != nullptr;
}

inline bool isLayerIndex (int layerIndex)
{
    return layerIndex >= 0 && layerIndex < DezeZevirAudioProcessor::numLayers;
}

//==============================================================================
// Key tables: each names a setting's key, how its value is read, its range, the field of
// the record it is stored into and, for settings the host automates, the suffix of the
// layer's host parameter.

enum class Kind
{
    flag,
    integer,
    number
};

template <typename Record> struct SettingKey
{
    const char* key;
    Kind kind;
    double minimum, maximum;
    const char* suffix; // nullptr: no host parameter
    AtomicSetting<bool> Record::*flag;
    AtomicSetting<std::int32_t> Record::*integer;
    AtomicSetting<float> Record::*number;
};

template <typename Record> constexpr SettingKey<Record> flagKey (const char* key, AtomicSetting<bool> Record::*field)
{
    return {key, Kind::flag, 0.0, 1.0, nullptr, field, nullptr, nullptr};
}

template <typename Record>
constexpr SettingKey<Record> integerKey (const char* key, int minimum, int maximum,
                                         AtomicSetting<std::int32_t> Record::*field, const char* suffix = nullptr)
{
    return {key, Kind::integer, (double) minimum, (double) maximum, suffix, nullptr, field, nullptr};
}

template <typename Record>
constexpr SettingKey<Record> numberKey (const char* key, double minimum, double maximum,
                                        AtomicSetting<float> Record::*field, const char* suffix = nullptr)
{
    return {key, Kind::number, minimum, maximum, suffix, nullptr, nullptr, field};
}

using L = ZevirLayer;

// The scalar layer settings in the order they are applied.
inline constexpr SettingKey<L> layerKeys[] = {
    flagKey ("mute", &L::mute),
    flagKey ("solo", &L::solo),
    integerKey ("outputBusMode", 0, 1, &L::outputBusMode),
    flagKey ("locked", &L::locked),
    numberKey ("pan", -1.0, 1.0, &L::pan, "Pan"),
    numberKey ("pitchSemitones", -24.0, 24.0, &L::pitchSemitones, "Pitch"),
    numberKey ("fineCents", -100.0, 100.0, &L::fineCents, "Fine"),
    flagKey ("reverse", &L::reverse),
    numberKey ("trimStart", 0.0, 0.9, &L::trimStart),
    numberKey ("trimEnd", 0.1, 1.0, &L::trimEnd),
    flagKey ("midiPitchTrack", &L::midiPitchTrack),
    integerKey (engineModeSetting.id, (int) engineModeSetting.minimum, (int) engineModeSetting.maximum, &L::engineMode),
    numberKey ("grainPosition", 0.0, 1.0, &L::grainPosition, "GrainPos"),
    numberKey ("grainSpray", 0.0, 1.0, &L::grainSpray, "GrainSpray"),
    numberKey ("grainSizeMs", 15.0, 600.0, &L::grainSizeMs, "GrainSize"),
    numberKey ("grainDensity", 1.0, 40.0, &L::grainDensity, "GrainDensity"),
    numberKey ("grainShimmer", 0.0, 1.0, &L::grainShimmer, "GrainShimmer"),
    numberKey ("grainReverseProb", 0.0, 1.0, &L::grainReverseProb, "GrainReverse"),
    flagKey ("grainFreeze", &L::grainFreeze),
    integerKey ("barSyncMode", 0, 3, &L::barSyncMode),
    numberKey ("scatterMinSec", 0.15, 8.0, &L::scatterMinSec, "ScatterMin"),
    numberKey ("scatterMaxSec", 0.2, 8.0, &L::scatterMaxSec, "ScatterMax"),
    numberKey ("scatterPitchSt", 0.0, 12.0, &L::scatterPitchSt, "ScatterPitch"),
    numberKey ("scatterPanWidth", 0.0, 1.0, &L::scatterPanWidth, "ScatterPan"),
    flagKey ("filterEnabled", &L::filterEnabled),
    numberKey ("hpfHz", 20.0, 2000.0, &L::hpfHz),
    numberKey ("lpfHz", 200.0, 20000.0, &L::lpfHz),
    flagKey ("slope24dB", &L::slope24dB),
    integerKey ("chordPreset", 0, 5, &L::chordPreset),
    numberKey ("spectralDrift", 0.0, 1.0, &L::spectralDrift),
    numberKey ("resonatorQ", 1.2, 12.0, &L::resonatorQ, "ResoQ"),
    numberKey ("resonatorMix", 0.0, 1.0, &L::resonatorMix, "ResoMix"),
    integerKey ("scaleMode", 0, 7, &L::scaleMode),
    integerKey ("scaleRoot", 0, 11, &L::scaleRoot),
    integerKey ("harmonicPairMode", 0, 3, &L::harmonicPairMode),
    numberKey ("waveDepth", 0.0, 1.0, &L::waveDepth, "ResoWave"),
    numberKey ("waveRateHz", 0.05, 4.0, &L::waveRateHz, "ResoRate"),
    flagKey ("waveSyncEnabled", &L::waveSyncEnabled),
    integerKey ("waveSyncDiv", 0, 9, &L::waveSyncDiv, "ResoSyncDiv"),
    flagKey ("ringModEnabled", &L::ringModEnabled),
    flagKey ("downsampleEnabled", &L::downsampleEnabled),
    numberKey ("characterAmt", 0.0, 1.0, &L::characterAmt, "ResoChar"),
    integerKey ("curvePreset", 0, 6, &L::curvePreset),
    flagKey ("hasFlipGhost", &L::hasFlipGhost),
};

// The resonator unit's keys: layer settings, three of them also under a short name. The
// chord preset, drift, slope and levels are changed through the layer settings only.
inline constexpr const char* resonatorUnitKeys[][2] = {
    {"enabled", "filterEnabled"},
    {"filterEnabled", "filterEnabled"},
    {"mix", "resonatorMix"},
    {"resonatorMix", "resonatorMix"},
    {"q", "resonatorQ"},
    {"resonatorQ", "resonatorQ"},
    {"scaleMode", "scaleMode"},
    {"scaleRoot", "scaleRoot"},
    {"harmonicPairMode", "harmonicPairMode"},
    {"waveDepth", "waveDepth"},
    {"waveRateHz", "waveRateHz"},
    {"waveSyncEnabled", "waveSyncEnabled"},
    {"waveSyncDiv", "waveSyncDiv"},
    {"ringModEnabled", "ringModEnabled"},
    {"downsampleEnabled", "downsampleEnabled"},
    {"characterAmt", "characterAmt"},
    {"curvePreset", "curvePreset"},
    {"hpfHz", "hpfHz"},
    {"lpfHz", "lpfHz"},
};

// The effect records, each in its field order (which is also the order of its host
// parameters).
inline constexpr SettingKey<FractureParams> fractureKeys[] = {
    flagKey ("enabled", &FractureParams::enabled),
    integerKey ("mode", 0, 3, &FractureParams::mode),
    flagKey ("sync", &FractureParams::sync),
    numberKey ("rate", 0.0, 1.0, &FractureParams::rate, "FractureRate"),
    numberKey ("depth", 0.0, 1.0, &FractureParams::depth, "FractureDepth"),
    numberKey ("shatter", 0.0, 1.0, &FractureParams::shatter, "FractureShatter"),
    numberKey ("spread", 0.0, 1.0, &FractureParams::spread, "FractureSpread"),
    numberKey ("tone", 0.0, 1.0, &FractureParams::tone, "FractureTone"),
    numberKey ("mix", 0.0, 1.0, &FractureParams::mix, "FractureMix"),
};

inline constexpr SettingKey<CorrodeParams> corrodeKeys[] = {
    flagKey ("enabled", &CorrodeParams::enabled),
    integerKey ("driveMode", 0, 3, &CorrodeParams::driveMode),
    integerKey ("noiseMode", 0, 2, &CorrodeParams::noiseMode),
    numberKey ("drive", 0.0, 1.0, &CorrodeParams::drive, "CorrodeDrive"),
    numberKey ("noise", 0.0, 1.0, &CorrodeParams::noise, "CorrodeNoise"),
    numberKey ("chaos", 0.0, 1.0, &CorrodeParams::chaos, "CorrodeChaos"),
    numberKey ("tone", 0.0, 1.0, &CorrodeParams::tone, "CorrodeTone"),
    numberKey ("outGain", 0.0, 1.5, &CorrodeParams::outGain, "CorrodeOutGain"),
    numberKey ("mix", 0.0, 1.0, &CorrodeParams::mix, "CorrodeMix"),
};

inline constexpr SettingKey<VortexParams> vortexKeys[] = {
    flagKey ("enabled", &VortexParams::enabled),
    integerKey ("stages", 0, 2, &VortexParams::stages),
    flagKey ("sync", &VortexParams::sync),
    numberKey ("rate", 0.0, 1.0, &VortexParams::rate, "VortexRate"),
    numberKey ("depth", 0.0, 1.0, &VortexParams::depth, "VortexDepth"),
    numberKey ("feedback", -0.88, 0.88, &VortexParams::feedback, "VortexFeedback"),
    numberKey ("center", 0.0, 1.0, &VortexParams::center, "VortexCenter"),
    numberKey ("flutter", 0.0, 1.0, &VortexParams::flutter, "VortexFlutter"),
    numberKey ("mix", 0.0, 1.0, &VortexParams::mix, "VortexMix"),
};

inline constexpr SettingKey<GravityParams> gravityKeys[] = {
    flagKey ("enabled", &GravityParams::enabled),
    integerKey ("mode", 0, 2, &GravityParams::mode),
    integerKey ("subOct", 0, 1, &GravityParams::subOct),
    numberKey ("shiftHz", -250.0, 250.0, &GravityParams::shiftHz, "GravityShiftHz"),
    numberKey ("sub", 0.0, 1.0, &GravityParams::sub, "GravitySub"),
    numberKey ("spread", 0.0, 1.0, &GravityParams::spread, "GravitySpread"),
    numberKey ("feedback", 0.0, 0.75, &GravityParams::feedback, "GravityFeedback"),
    numberKey ("tone", 0.0, 1.0, &GravityParams::tone, "GravityTone"),
    numberKey ("mix", 0.0, 1.0, &GravityParams::mix, "GravityMix"),
};

inline constexpr SettingKey<VoidParams> voidKeys[] = {
    flagKey ("enabled", &VoidParams::enabled),
    flagKey ("pingPong", &VoidParams::pingPong),
    flagKey ("sync", &VoidParams::sync),
    flagKey ("freeze", &VoidParams::freeze),
    numberKey ("time", 0.0, 1.0, &VoidParams::time, "VoidTime"),
    numberKey ("feedback", 0.0, 0.98, &VoidParams::feedback, "VoidFeedback"),
    numberKey ("smear", 0.0, 1.0, &VoidParams::smear, "VoidSmear"),
    numberKey ("darkness", 0.0, 1.0, &VoidParams::darkness, "VoidDarkness"),
    numberKey ("drift", 0.0, 1.0, &VoidParams::drift, "VoidDrift"),
    numberKey ("mix", 0.0, 1.0, &VoidParams::mix, "VoidMix"),
};

template <typename Record, size_t size>
const SettingKey<Record>* findSetting (const SettingKey<Record> (&table)[size], const juce::String& key)
{
    for (const auto& entry : table)
        if (key == entry.key)
            return &entry;
    return nullptr;
}

inline const SettingKey<L>* findResonatorSetting (const juce::String& key)
{
    for (const auto& names : resonatorUnitKeys)
        if (key == names[0])
            return findSetting (layerKeys, names[1]);
    return nullptr;
}

/** Stores the value into the field the key names, read and clamped as the key says, and
    returns what was stored as the host parameter's plain value; nothing (the field keeps its
    value) for a number or integer that is not finite. */
template <typename Record>
std::optional<float> storeSetting (Record& record, const SettingKey<Record>& key, const juce::var& value)
{
    if (key.kind != Kind::flag && !isFiniteSetting (value))
        return std::nullopt;
    switch (key.kind)
    {
        case Kind::flag:
        {
            const bool flag = (bool) value;
            record.*key.flag = flag;
            return flag ? 1.0f : 0.0f;
        }
        case Kind::integer:
        {
            const auto integer = integerIn (value, (int) key.minimum, (int) key.maximum);
            record.*key.integer = integer;
            return (float) integer;
        }
        case Kind::number:
        {
            const float number = numberIn (value, key.minimum, key.maximum);
            record.*key.number = number;
            return number;
        }
    }
    return std::nullopt;
}
} // namespace deze::ambience::setting_keys
