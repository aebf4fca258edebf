/*
 * Turns loosely typed JSON values from the page and scenes into typed, clamped settings for
 * layers, their effect units and the master section. Constant tables tie a key to its kind, range,
 * target field and optional host parameter suffix, and storeSetting applies an entry to a record.
 * A layer object passes through the scalar table first, then role, filter bands and resonator
 * levels, then the effects, because the level derivation reads scalars stored just before it.
 * Table values go into atomic fields without a lock, while role, bands, levels, chain order and
 * orbit path are prepared first and written under engineLock. Settings with a suffix are also
 * mirrored to the host through the parameter bridge.
 */
#include "ambience/engine/ResonatorTuning.h"
#include "ambience/plugin/DezeZevirAudioProcessor.h"
#include "ambience/plugin/ZevirParameters.h"

#include <algorithm>
#include <cmath>
#include <optional>

using namespace deze::ambience;

namespace
{
//==============================================================================
// Conversions of the values that the page and scenes send.

/** The JSON value read as a number: text by its numeric reading, flags as 1 or 0, anything
    else (and a value that is not a number) as 0. */
double numberOf (const juce::var& value)
{
    const double number = (double) value;
    // NaN has to be caught here because jlimit works by comparisons, which are false for NaN, so
    // it would pass through any clamp unchanged.
    return std::isnan (number) ? 0.0 : number;
}

/** A number clamped to minimum..maximum and narrowed to float. */
float numberIn (const juce::var& value, double minimum, double maximum)
{
    // The clamp runs in double and the narrowing comes last, so a huge number such as 1e300
    // becomes the maximum instead of overflowing the float.
    return (float) juce::jlimit (minimum, maximum, numberOf (value));
}

/** The JSON value's integer reading: numbers truncated toward zero, text by its integer
    reading, flags 1 or 0, anything else 0. Kept wide so that a huge number is clamped
    rather than wrapped. */
double truncatedOf (const juce::var& value)
{
    // Going through 64 bits keeps integers beyond the 32-bit range intact: 3000000000 stays 3e9
    // and is later clamped to the maximum, where a plain int cast would turn it negative.
    if (value.isInt() || value.isInt64())
        return (double) (juce::int64) value;
    // Truncation stays in double, so 2.9 gives 2 and an infinity stays infinite until the caller
    // clamps or refuses it.
    if (value.isDouble())
        return std::trunc (numberOf (value));
    return (double) (int) value;
}

/** The integer reading clamped to minimum..maximum. */
std::int32_t integerIn (const juce::var& value, int minimum, int maximum)
{
    // The order matters: converting a double outside the 32-bit range to an integer is undefined,
    // so the value is limited first and cast afterwards.
    return (std::int32_t) juce::jlimit ((double) minimum, (double) maximum, truncatedOf (value));
}

// Null means the key is absent, which callers take as "leave the setting alone". A key that is
// present but holds null is still found and reads as 0, so "grainSizeMs": null is stored as the
// minimum, 15. The pointer refers to the object's own storage and must not outlive it or a change
// to its properties.
const juce::var* findKey (const juce::DynamicObject& object, const char* key)
{
    const juce::Identifier id (key);
    return object.hasProperty (id) ? &object.getProperty (id) : nullptr;
}

bool hasKey (const juce::DynamicObject& object, const char* key)
{
    return findKey (object, key) != nullptr;
}

// Must pass before a layer index is cast to size_t, since a negative index would turn into a huge
// one.
bool isLayerIndex (int layerIndex)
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

// Record is the struct that owns the fields, so one table format serves both the layer and the
// effect records. One of the three member pointers is set, the one matching kind, and storeSetting
// dereferences it without a null check. Building entries through the helper functions below keeps
// kind and pointer in step.
template <typename Record> struct SettingKey
{
    const char* key;
    Kind kind;
    // Integer limits are held as doubles too and cast back when used. Flags carry 0 and 1 here,
    // but storeSetting does not read them.
    double minimum, maximum;
    const char* suffix; // nullptr: no host parameter
    AtomicSetting<bool> Record::*flag;
    AtomicSetting<std::int32_t> Record::*integer;
    AtomicSetting<float> Record::*number;
};

// Takes no suffix, so a flag stored through a table has no host parameter to mirror.
template <typename Record> constexpr SettingKey<Record> flagKey (const char* key, AtomicSetting<bool> Record::*field)
{
    return {key, Kind::flag, 0.0, 1.0, nullptr, field, nullptr, nullptr};
}

// The suffix is optional. With it, as for waveSyncDiv, the stored integer is also sent to the host
// as a float.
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
constexpr SettingKey<L> layerKeys[] = {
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
    integerKey ("engineMode", 0, 2, &L::engineMode),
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
constexpr const char* resonatorUnitKeys[][2] = {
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
constexpr SettingKey<FractureParams> fractureKeys[] = {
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

// Only the entries with a suffix reach the host. The two mode integers and the flag are stored in
// the record and nowhere else.
constexpr SettingKey<CorrodeParams> corrodeKeys[] = {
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

// Feedback is signed and limited to a magnitude of 0.88, so a request of -1 is stored, and
// mirrored, as -0.88.
constexpr SettingKey<VortexParams> vortexKeys[] = {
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

// shiftHz is centred on zero, so text or null that reads as 0 lands in the middle of its range and
// not at an end.
constexpr SettingKey<GravityParams> gravityKeys[] = {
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

// Feedback stops at 0.98: a request of 1.0 is stored as 0.98, and the host parameter receives that
// same clamped value.
constexpr SettingKey<VoidParams> voidKeys[] = {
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

// A linear, case-sensitive search that returns null for an unknown key. The result points into a
// constant table, so it stays valid for the life of the program.
template <typename Record, size_t size>
const SettingKey<Record>* findSetting (const SettingKey<Record> (&table)[size], const juce::String& key)
{
    for (const auto& entry : table)
        if (key == entry.key)
            return &entry;
    return nullptr;
}

// Looks up in two steps: the unit's key gives the layer key, which gives the table entry. "q" and
// "resonatorQ" therefore share one range and one field, while a layer key missing from the list,
// such as "pan" or "chordPreset", gives null here although layerKeys has it. A new resonator
// setting needs an entry in both tables.
const SettingKey<L>* findResonatorSetting (const juce::String& key)
{
    for (const auto& names : resonatorUnitKeys)
        if (key == names[0])
            return findSetting (layerKeys, names[1]);
    return nullptr;
}

/** Stores the value into the field the key names, read and clamped as the key says, and
    returns what was stored as the host parameter's plain value. */
template <typename Record> float storeSetting (Record& record, const SettingKey<Record>& key, const juce::var& value)
{
    // There is no default case, so a compiler that checks enum switches can point here when a new
    // Kind is added.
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
            // The limits were ints when the entry was built, so casting them back loses nothing.
            // For waveSyncDiv, an input of 12 is stored as 9 and returned as 9.0.
            const auto integer = integerIn (value, (int) key.minimum, (int) key.maximum);
            record.*key.integer = integer;
            return (float) integer;
        }
        case Kind::number:
        {
            // The clamped number is both stored and returned, so the field and the host parameter
            // get the same value: a pan of -3 gives -1 in both places.
            const float number = numberIn (value, key.minimum, key.maximum);
            record.*key.number = number;
            return number;
        }
    }
    return 0.0f;
}

// Which keys of a layer object reach the effect units.
constexpr const char* effectKeys[] = {"fxOrder", "selectedFxSlot", "fracture", "corrode", "vortex", "gravity", "void"};
// Indexed by unit number, so the order must agree with the fxResonator to fxVoid constants that
// setLayerFxParam switches on. A mismatch would send one unit's keys to another unit's table.
constexpr const char* unitNames[numFxSlots] = {"resonator", "fracture", "corrode", "vortex", "gravity", "void"};

/** One filter band's keys as read from the page, before the lock is taken. */
struct BandUpdate
{
    // An empty optional means the key was not sent and the band keeps its value, which a plain 0
    // or false could not be told apart from.
    std::optional<float> freqHz, gainDb, q;
    std::optional<bool> enabled;
};

/** Up to 24 levels read from an array, each clamped 0..1. */
struct LevelUpdate
{
    std::array<float, numResonators> levels{};
    // Entries at or past count are only the zero fill, not input. Callers copy the first count
    // levels so that a short array leaves the remaining ones as they were.
    size_t count = 0;
};

LevelUpdate readLevels (const juce::Array<juce::var>& values)
{
    LevelUpdate update;
    // Elements beyond numResonators are ignored, and an empty array gives a count of 0.
    update.count = (size_t) juce::jmin (values.size(), numResonators);
    for (size_t i = 0; i < update.count; ++i)
        update.levels[i] = numberIn (values.getReference ((int) i), 0.0, 1.0);
    return update;
}
} // namespace

//==============================================================================
void DezeZevirAudioProcessor::setHostParameter (const juce::String& paramId, float value, bool onlyIfChanged)
{
    // The flag only picks which of the bridge's two setters is called; callers hand it down
    // through every layer of these functions.
    if (onlyIfChanged)
        parameterBridge.setParameterValueIfChanged (paramId, value);
    else
        parameterBridge.setParameterValue (paramId, value);
}

// Builds the parameter id from layer and suffix and passes the value in the setting's own units,
// not scaled to 0..1. It does not touch the layer's field, so the caller stores that separately.
void DezeZevirAudioProcessor::mirrorToHostParameter (int layerIndex, const char* suffix, float value,
                                                     bool onlyIfChanged)
{
    setHostParameter (layerParameterId (layerIndex, suffix), value, onlyIfChanged);
}

// This overload writes the field before the host parameter, so code that reacts to the parameter
// change already finds the new value in the field. The value is stored as given, so any clamping
// belongs to the caller. The result is always true.
bool DezeZevirAudioProcessor::mirrorToHostParameter (int layerIndex, AtomicSetting<float>& field, const char* suffix,
                                                     float value, bool onlyIfChanged)
{
    field = value;
    mirrorToHostParameter (layerIndex, suffix, value, onlyIfChanged);
    return true;
}

//==============================================================================
void DezeZevirAudioProcessor::applyLayerParams (int layerIndex, const juce::var& params, bool onlyIfChanged)
{
    // Null for anything that is not a JSON object, in which case nothing at all is changed.
    const auto* object = params.getDynamicObject();
    if (!isLayerIndex (layerIndex) || object == nullptr)
        return;

    auto& layer = layers[(size_t) layerIndex];

    // The gain and the cutoff live in the host parameters alone; the bridge clamps them.
    if (const auto* gain = findKey (*object, "gain"))
        setHostParameter (layerParameterId (layerIndex, "Gain"), (float) (double) *gain, onlyIfChanged);
    if (const auto* cutoff = findKey (*object, "cutoffNorm"))
        setHostParameter (layerParameterId (layerIndex, "Cutoff"), (float) (double) *cutoff, onlyIfChanged);

    // Runs in table order, whatever order the object lists its keys in, and keys that are absent
    // leave their fields untouched. The loop has to finish before applyLayerBandsAndLevels, which
    // reads the cutoffs, presets, drift and Q from the fields stored here.
    for (const auto& key : layerKeys)
    {
        if (const auto* value = findKey (*object, key.key))
        {
            const float stored = storeSetting (layer, key, *value);
            if (key.suffix != nullptr)
                mirrorToHostParameter (layerIndex, key.suffix, stored, onlyIfChanged);
        }
    }

    // An empty role is no role: the layer keeps the one it has.
    if (const auto* roleValue = findKey (*object, "role"))
    {
        auto role = roleValue->toString();
        if (role.isNotEmpty())
        {
            // The text is built before the lock and only swapped under it. The old role ends up in
            // the local string and is released after the lock, so no memory is freed while the
            // lock is held.
            const juce::SpinLock::ScopedLockType lock (engineLock);
            layer.role.swapWith (role);
        }
    }

    applyLayerBandsAndLevels (layerIndex, *object, onlyIfChanged);

    // Applied before the keys on the layer object itself, so if both give the same effect setting,
    // the one on the layer object wins.
    if (const auto* fx = findKey (*object, "fx"); fx != nullptr && fx->isObject())
        setLayerFxBulk (layerIndex, *fx, onlyIfChanged);

    // The effect keys may also sit on the layer object itself; a "resonator" sub-object
    // alone does not make it an effect object.
    for (const auto* key : effectKeys)
    {
        if (hasKey (*object, key))
        {
            // One call is enough because setLayerFxBulk looks up the effect keys itself. Once any
            // listed key is found, a "resonator" object beside it is applied as well.
            setLayerFxBulk (layerIndex, params, onlyIfChanged);
            break;
        }
    }
}

// Expects a layer index that has already been checked, and expects the scalar settings in the same
// object to be stored already. Besides those fields it looks at which keys are present, to decide
// what it may derive and overwrite.
void DezeZevirAudioProcessor::applyLayerBandsAndLevels (int layerIndex, const juce::DynamicObject& params,
                                                        bool onlyIfChanged)
{
    auto& layer = layers[(size_t) layerIndex];

    // Filter bands: the first four elements; a non-object element is skipped but counts.
    const auto* bandsValue = findKey (params, "filterBands");
    // Set even for an empty array: "filterBands": [] changes no band but still causes the levels
    // to be derived again below, unless levels are given.
    const bool bandsGiven = bandsValue != nullptr && bandsValue->isArray();
    if (bandsGiven)
    {
        std::array<BandUpdate, numFilterBands> updates{};
        const auto* elements = bandsValue->getArray();
        const int count = juce::jmin (elements->size(), numFilterBands);
        for (int i = 0; i < count; ++i)
        {
            const auto* band = elements->getReference (i).getDynamicObject();
            if (band == nullptr)
                continue;
            // Position decides the band, so with [null, {"gainDb": 30}] the first band is
            // untouched, while the second gets a gain of 18 and keeps its frequency, q and enabled
            // state.
            auto& update = updates[(size_t) i];
            if (const auto* v = findKey (*band, "freqHz"))
                update.freqHz = numberIn (*v, 40.0, 16000.0);
            if (const auto* v = findKey (*band, "gainDb"))
                update.gainDb = numberIn (*v, -24.0, 18.0);
            if (const auto* v = findKey (*band, "q"))
                update.q = numberIn (*v, 0.5, 28.0);
            if (const auto* v = findKey (*band, "enabled"))
                update.enabled = (bool) *v;
        }

        // The parsing is finished, so the lock covers only plain copies, and code that takes the
        // same lock sees either the old set of bands or the new one.
        const juce::SpinLock::ScopedLockType lock (engineLock);
        for (size_t i = 0; i < (size_t) numFilterBands; ++i)
        {
            auto& band = layer.filterBands[i];
            const auto& update = updates[i];
            // value_or falls back to the band's present value, so bands without an update are
            // written back unchanged.
            band.freqHz = update.freqHz.value_or (band.freqHz);
            band.gainDb = update.gainDb.value_or (band.gainDb);
            band.q = update.q.value_or (band.q);
            band.enabled = update.enabled.value_or (band.enabled);
        }
    }

    // Resonator levels: given levels win over the filter curve, which wins over a curve preset.
    if (const auto* levelsValue = findKey (params, "resonatorLevels"); levelsValue != nullptr && levelsValue->isArray())
    {
        // An empty array also takes this branch: it copies nothing, yet still keeps the filter
        // curve and presets from replacing the levels.
        const auto update = readLevels (*levelsValue->getArray());
        const juce::SpinLock::ScopedLockType lock (engineLock);
        std::copy_n (update.levels.begin(), update.count, layer.resonatorLevels.begin());
    }
    else if (bandsGiven || (hasKey (params, "chordPreset") && !hasKey (params, "scaleMode")))
    {
        // A Q or scale sent in the same object was stored by the scalar loop and must win, so the
        // derived one is used only when its key is absent.
        const bool proposeQ = !hasKey (params, "resonatorQ");
        const bool proposeScale = !hasKey (params, "scaleMode");
        // The drift value becomes the wave depth only if this object sends drift and no depth of
        // its own; a drift stored earlier does not count.
        const bool driftSetsDepth = !hasKey (params, "waveDepth") && hasKey (params, "spectralDrift");

        // The derivation and the Q, scale and depth it implies are one step for the layer's
        // fields, so they are stored under one hold of the lock. Their host parameters are set
        // after it is left: a host's parameter notification is code of unknown length that
        // must not keep the audio thread out of the lock (or re-enter it on this thread); the
        // blocks in between read the new Q and depth from the fields' parameters one block late.
        float derivedQ = 0.0f, derivedDepth = 0.0f;
        {
            const juce::SpinLock::ScopedLockType lock (engineLock);
            // Locals carry Q and scale mode through the derivation, starting from the present
            // values, so the fields are written only where the conditions below allow it.
            float proposedQ = layer.resonatorQ;
            int proposedScaleMode = layer.scaleMode;
            chordPresetLevels (layer.hpfHz, layer.lpfHz, layer.chordPreset, layer.filterBands.data(),
                               layer.resonatorLevels.data(), proposedQ, proposedScaleMode);
            // The same limits as the resonatorQ entry in layerKeys, and they need to stay the
            // same. A proposed 15 becomes 12 in both the field and the host parameter.
            derivedQ = juce::jlimit (1.2f, 12.0f, proposedQ);
            derivedDepth = juce::jlimit (0.0f, 1.0f, layer.spectralDrift.load());
            if (proposeQ)
                layer.resonatorQ = derivedQ;
            // The scale mode has no host parameter in the table, so unlike Q and depth it has no
            // mirror call after the lock.
            if (proposeScale)
                layer.scaleMode = proposedScaleMode;
            if (driftSetsDepth)
                layer.waveDepth = derivedDepth;
        }
        if (proposeQ)
            mirrorToHostParameter (layerIndex, "ResoQ", derivedQ, onlyIfChanged);
        if (driftSetsDepth)
            mirrorToHostParameter (layerIndex, "ResoWave", derivedDepth, onlyIfChanged);
    }
    else if (hasKey (params, "curvePreset"))
    {
        // Read once, so the preset tested is the preset applied. Preset 0 leaves the levels alone.
        // The branch can also be reached with a chord preset present, for example when
        // chordPreset, scaleMode and curvePreset arrive together without bands or levels.
        const int preset = layer.curvePreset;
        if (preset > 0)
        {
            const juce::SpinLock::ScopedLockType lock (engineLock);
            curvePresetLevels (preset, layer.resonatorLevels.data());
        }
    }

    // Independent of the chain above, so ghost levels are stored whichever source set the main
    // levels.
    if (const auto* ghostValue = findKey (params, "flipGhostLevels"); ghostValue != nullptr && ghostValue->isArray())
    {
        const auto update = readLevels (*ghostValue->getArray());
        const juce::SpinLock::ScopedLockType lock (engineLock);
        std::copy_n (update.levels.begin(), update.count, layer.flipGhostLevels.begin());
    }
}

//==============================================================================
bool DezeZevirAudioProcessor::setLayerFxParam (int layerIndex, int unit, const juce::String& key,
                                               const juce::var& value, bool onlyIfChanged)
{
    // Checked before the layer is indexed. False means nothing was stored, and an unknown key
    // gives the same answer further down.
    if (!isLayerIndex (layerIndex) || unit < 0 || unit >= numFxSlots || key.isEmpty())
        return false;

    auto& layer = layers[(size_t) layerIndex];
    // Generic because the records and their entries have different types in each case below. A
    // null entry means an unknown key and yields false.
    auto apply = [&] (auto& record, const auto* setting)
    {
        if (setting == nullptr)
            return false;
        const float stored = storeSetting (record, *setting, value);
        if (setting->suffix != nullptr)
            mirrorToHostParameter (layerIndex, setting->suffix, stored, onlyIfChanged);
        return true;
    };

    switch (unit)
    {
        case fxResonator:
            // The resonator has no record of its own: its settings are fields of the layer,
            // reached through the key list for that unit.
            return apply (layer, findResonatorSetting (key));
        case fxFracture:
            return apply (layer.fractureParams, findSetting (fractureKeys, key));
        case fxCorrode:
            return apply (layer.corrodeParams, findSetting (corrodeKeys, key));
        case fxVortex:
            return apply (layer.vortexParams, findSetting (vortexKeys, key));
        case fxGravity:
            return apply (layer.gravityParams, findSetting (gravityKeys, key));
        case fxVoid:
            return apply (layer.voidParams, findSetting (voidKeys, key));
        default:
            return false;
    }
}

// Accepts only a complete permutation of the units: with the right length, each in range and no
// repeats, none can be missing. [0, 2, 1, 3, 4, 5] is taken, while [0, 0, 1, 2, 3, 4] is refused
// at its second element and the stored order stays as it was.
bool DezeZevirAudioProcessor::setLayerFxOrder (int layerIndex, const juce::var& order)
{
    const auto* elements = order.getArray();
    if (!isLayerIndex (layerIndex) || elements == nullptr || elements->size() != numFxSlots)
        return false;

    std::array<std::int32_t, numFxSlots> newOrder{};
    std::array<bool, numFxSlots> seen{};
    for (size_t i = 0; i < (size_t) numFxSlots; ++i)
    {
        const double unit = truncatedOf (elements->getReference ((int) i));
        // The range tests come first and short-circuit, so seen is indexed only with a valid unit.
        // Fractions were already truncated, which makes 1.7 count as unit 1.
        if (unit < 0.0 || unit >= numFxSlots || seen[(size_t) unit])
            return false;
        seen[(size_t) unit] = true;
        newOrder[i] = (std::int32_t) unit;
    }

    // Taken only once the whole order has been accepted, so a refused one never reaches the layer.
    const juce::SpinLock::ScopedLockType lock (engineLock);
    layers[(size_t) layerIndex].fxOrder = newOrder;
    return true;
}

// The result says only whether the value was an object; keys that setLayerFxParam refuses are
// skipped without changing it.
bool DezeZevirAudioProcessor::applyLayerFxObject (int layerIndex, int unit, const juce::var& object, bool onlyIfChanged)
{
    auto* properties = object.getDynamicObject();
    if (properties == nullptr)
        return false;
    // Follows the object's own property order, so if "q" and "resonatorQ" are both present, the
    // later one decides.
    for (const auto& property : properties->getProperties())
        setLayerFxParam (layerIndex, unit, property.name.toString(), property.value, onlyIfChanged);
    return true;
}

// True means the index and the object were usable, not that any setting was found or accepted.
bool DezeZevirAudioProcessor::setLayerFxBulk (int layerIndex, const juce::var& object, bool onlyIfChanged)
{
    const auto* properties = object.getDynamicObject();
    if (!isLayerIndex (layerIndex) || properties == nullptr)
        return false;

    if (const auto* order = findKey (*properties, "fxOrder"); order != nullptr && order->isArray())
        setLayerFxOrder (layerIndex, *order); // a refused order leaves the chain as it is

    // Out-of-range slots are clamped, not refused, unlike the units in fxOrder.
    if (const auto* slot = findKey (*properties, "selectedFxSlot"))
        layers[(size_t) layerIndex].selectedFxSlot = integerIn (*slot, 0, numFxSlots - 1);

    for (int unit = 0; unit < numFxSlots; ++unit)
        if (const auto* unitObject = findKey (*properties, unitNames[unit]))
            applyLayerFxObject (layerIndex, unit, *unitObject, onlyIfChanged);

    return true;
}

// Takes no values: it puts the five effect records, the selected slot and the chain order back to
// their defaults. The resonator's settings are fields of the layer and keep their values.
void DezeZevirAudioProcessor::setLayerFxValues (int layerIndex)
{
    if (!isLayerIndex (layerIndex))
        return;

    auto& layer = layers[(size_t) layerIndex];
    // Default-constructed records are the single source for both the fields and the host
    // parameters, so changing a default in the struct changes both together.
    const FractureParams fracture;
    const CorrodeParams corrode;
    const VortexParams vortex;
    const GravityParams gravity;
    const VoidParams voidDefaults;

    layer.selectedFxSlot = 0;
    layer.fractureParams = fracture;
    layer.corrodeParams = corrode;
    layer.vortexParams = vortex;
    layer.gravityParams = gravity;
    layer.voidParams = voidDefaults;

    // Looks at number entries only, which covers the effect tables in full because none of their
    // flags or integers has a suffix. An integer given a suffix there would need a case of its
    // own.
    auto mirrorDefaults = [&] (const auto& defaults, const auto& table)
    {
        for (const auto& setting : table)
            if (setting.kind == Kind::number && setting.suffix != nullptr)
                mirrorToHostParameter (layerIndex, setting.suffix, (defaults.*setting.number).load(), true);
    };
    mirrorDefaults (fracture, fractureKeys);
    mirrorDefaults (corrode, corrodeKeys);
    mirrorDefaults (vortex, vortexKeys);
    mirrorDefaults (gravity, gravityKeys);
    mirrorDefaults (voidDefaults, voidKeys);

    // Taken after the mirror calls, because setting a host parameter can run host code, which must
    // not happen while the lock is held.
    const juce::SpinLock::ScopedLockType lock (engineLock);
    layer.fxOrder = defaultFxOrder;
}

//==============================================================================
void DezeZevirAudioProcessor::applyMasterParams (const juce::var& object, bool onlyIfChanged)
{
    const auto* properties = object.getDynamicObject();
    if (properties == nullptr)
        return;

    // The master host parameters; the bridge clamps each into its range.
    for (const auto* id : {"morphX", "morphY", "motionSpeed", "masterFilterTilt"})
        if (const auto* value = findKey (*properties, id))
            setHostParameter (id, (float) (double) *value, onlyIfChanged);
    // The flag is reduced to exactly 1 or 0, so a number such as 5 counts as on.
    if (const auto* freeze = findKey (*properties, "globalFreeze"))
        setHostParameter ("globalFreeze", (bool) *freeze ? 1.0f : 0.0f, onlyIfChanged);
    for (const auto* id : {"shimmerMix", "tapeAge", "stereoWidth"})
        if (const auto* value = findKey (*properties, id))
            setHostParameter (id, (float) (double) *value, onlyIfChanged);
    if (const auto* volume = findKey (*properties, "masterVolume"))
        setHostParameter ("masterVolume", numberIn (*volume, 0.0, 1.4), onlyIfChanged);

    // From here on the values go into the processor's own members without a call to the bridge,
    // and the ranges are enforced here. Absent keys leave their members alone.
    if (const auto* v = findKey (*properties, "scenePlaying"))
        scenePlaying = (bool) *v;
    if (const auto* v = findKey (*properties, "syncToHost"))
        syncToHost = (bool) *v;
    if (const auto* v = findKey (*properties, "midiGateMode"))
        midiGateMode = (bool) *v;
    if (const auto* v = findKey (*properties, "morphMacroCoupling"))
        morphMacroCoupling = (bool) *v;
    // The upper limit is the custom shape itself, so the page can choose it directly;
    // setCustomOrbitPath also selects it.
    if (const auto* v = findKey (*properties, "orbitShape"))
        orbitShape = integerIn (*v, 0, customOrbitShape);
    // Uses numberOf with its own clamp because numberIn would narrow the value to float. An input
    // of 0.1 becomes 0.25.
    if (const auto* v = findKey (*properties, "orbitBars"))
        orbitBars = juce::jlimit (0.25, 32.0, numberOf (*v));
    if (const auto* v = findKey (*properties, "reverbMode"))
        reverbMode = integerIn (*v, 0, 5);
    if (const auto* v = findKey (*properties, "visualLatencyMs"))
        visualLatencyMs = integerIn (*v, 0, 250);
    // Text without a number and null read as 0 and therefore end up at 30, so the stored tempo
    // cannot be zero or negative.
    if (const auto* v = findKey (*properties, "bpm"))
        bpm = juce::jlimit (30.0, 300.0, numberOf (*v));

    if (const auto* v = findKey (*properties, "luftsMode"))
    {
        // Stored before the loop so that the gains are worked out for the new mode. They come from
        // the loudness already held for each layer, so no audio is measured again.
        luftsMode = loudnessModeFromSetting (v->toString());
        // Loaded or not, every layer follows the new target at once.
        for (auto& layer : layers)
            layer.loudnessGain = loudnessNormalisationGain (layer.loudnessLufs);
    }
}

// Accepts points as {"x", "y"} objects or [x, y] pairs and skips other elements. Input that is not
// an array gives an empty path, which replaces the old points but leaves the selected orbit shape
// as it is.
void DezeZevirAudioProcessor::setCustomOrbitPath (const juce::var& points)
{
    // Built before the lock: the audio thread is kept out only for the swap.
    std::vector<OrbitPoint> path;
    if (const auto* elements = points.getArray())
    {
        // The reservation is capped as well, so a very long array cannot force a large allocation,
        // and the push_back calls below need no further one.
        path.reserve (juce::jmin ((size_t) elements->size(), maxOrbitPathPoints));
        for (const auto& element : *elements)
        {
            // The limit counts accepted points, so skipped elements do not use it up.
            if (path.size() >= maxOrbitPathPoints)
                break;
            if (const auto* point = element.getDynamicObject())
            {
                // A missing coordinate becomes 0 instead of dropping the point: {"x": 0.5} gives
                // (0.5, 0), and {"x": 2, "y": -1} is clamped to (1, 0).
                const auto* x = findKey (*point, "x");
                const auto* y = findKey (*point, "y");
                path.push_back (
                    {x != nullptr ? numberIn (*x, 0.0, 1.0) : 0.0f, y != nullptr ? numberIn (*y, 0.0, 1.0) : 0.0f});
            }
            else if (const auto* pair = element.getArray(); pair != nullptr && pair->size() >= 2)
            {
                // Only the first two values are used. A shorter array is skipped as a whole,
                // unlike an object with a missing coordinate.
                path.push_back (
                    {numberIn (pair->getReference (0), 0.0, 1.0), numberIn (pair->getReference (1), 0.0, 1.0)});
            }
        }
    }

    {
        const juce::SpinLock::ScopedLockType lock (engineLock);
        customOrbitPath.swap (path);
        // Selected under the same hold as the swap, so the new path is in place before the shape
        // refers to it. With fewer than two points there is no line to follow, and the shape is
        // not changed.
        if (customOrbitPath.size() >= 2)
            orbitShape = customOrbitShape;
    }
    // `path` now holds the old points and frees them here, outside the lock.
}
