/*
 * Turns the processor's state into a JSON scene and applies such a scene back to it. Writing has
 * two stages: the shared state is copied into a SceneCopy during one hold of engineLock, then the
 * JSON is built from that copy with the lock released. A layer whose restored sound is still on
 * its way is then corrected with the sound's saved record. Reading runs through the processor's
 * setters in a fixed order, namely texts, master settings, orbit path and layers, because the
 * master and path setters both touch the orbit shape.
 */
#include "ambience/plugin/DezeZevirAudioProcessor.h"

#include "ambience/engine/ZevirEngineSettings.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

using namespace deze::ambience;

namespace
{
// Limits the short form of a layer's peaks; the full overview is written without this limit.
constexpr int maxReducedPeaks = 96;

// Everything one layer contributes to the scene, copied under the engine lock so that the
// JSON values are built after the lock is released.
struct LayerCopy
{
    bool isLoaded = false, isExternalWav = false, locked = false;
    juce::String soundId, title, role, packTitle, labelName, audioUrl, localWavPath;
    double durationSec = 0.0;
    int rootMidiNote = 60;
    // Slots 2 and up follow the order of layerParameterTemplate(), which slotOf relies on to find
    // a value by its suffix.
    std::array<float, LayerParameterValues::count> parameters{}; // gain, cutoff, then host order

    bool mute = false, solo = false, reverse = false, midiPitchTrack = false, grainFreeze = false;
    int outputBusMode = 0, engineMode = 0, barSyncMode = 0;
    float trimStart = 0.0f, trimEnd = 1.0f;
    bool filterEnabled = true, slope24dB = true, waveSyncEnabled = false, ringModEnabled = false;
    bool downsampleEnabled = false, hasFlipGhost = false;
    float hpfHz = 0.0f, lpfHz = 0.0f, spectralDrift = 0.0f;
    int chordPreset = 0, scaleMode = 0, scaleRoot = 0, harmonicPairMode = 0, curvePreset = 0;
    std::array<float, numResonators> resonatorLevels{}, flipGhostLevels{};
    // Only `peaks` is filled for a short scene; the other three stay empty unless full peaks are
    // asked for.
    std::vector<float> peaks, peaksMin, peaksMax, peaksRms; // reserved before the lock
    std::array<FilterBand, numFilterBands> filterBands{};
    std::array<std::int32_t, numFxSlots> fxOrder = defaultFxOrder;
    int selectedFxSlot = 0;
    FractureParams fracture;
    CorrodeParams corrode;
    VortexParams vortex;
    GravityParams gravity;
    // The plural avoids the C++ keyword; the JSON key is still "void".
    VoidParams voids;
};

// Filled during one hold of engineLock and read after it, so its vectors need their capacity
// before the lock is taken.
struct SceneCopy
{
    juce::String name, mood;
    // The scene writes slots 0 to 3 and 5 to 8 from here; globalFreeze is written as a constant
    // false instead.
    std::array<float, 9> global{}; // "morphX" .. "masterVolume"
    int reverbMode = 0, orbitShape = 0;
    double orbitBars = 0.0;
    bool syncToHost = false, midiGateMode = false, morphMacroCoupling = false;
    std::vector<OrbitPoint> path;
    std::array<LayerCopy, DezeZevirAudioProcessor::numLayers> layers;
    // The restored entries the reload has not reached yet, read with the layers: a load
    // swaps its sound in and drops its entry under the same lock.
    std::array<juce::var, DezeZevirAudioProcessor::numLayers> pending;
};

// A parameter with no atomic behind it reads as 0, so the copy does not depend on the pointer
// being set.
float valueOf (const std::atomic<float>* value)
{
    return value != nullptr ? value->load() : 0.0f;
}

// Copies a vector into storage reserved beforehand: no allocation while it fits.
void copyInto (std::vector<float>& target, const std::vector<float>& source)
{
    // assign reuses the capacity the target has. A source longer than the reserved size would
    // allocate while the engine lock is held.
    target.assign (source.begin(), source.end());
}

// Call with engineLock held: loads and clears swap the layer's texts and overview under that lock.
// Copying a juce::String only raises a reference count, so the texts cost no allocation here.
void copyLayer (const ZevirLayer& layer, const LayerParameterValues& values, bool fullPeaks, LayerCopy& c)
{
    c.isLoaded = layer.isLoaded;
    c.isExternalWav = layer.isExternalWav;
    c.locked = layer.locked;
    c.soundId = layer.soundId;
    c.title = layer.title;
    c.role = layer.role;
    c.packTitle = layer.packTitle;
    c.labelName = layer.labelName;
    c.audioUrl = layer.audioUrl;
    c.localWavPath = layer.localWavPath;
    c.durationSec = layer.durationSec;
    c.rootMidiNote = layer.rootMidiNote;
    // These come from the host parameters' atomics, not from the layer's own fields, so the scene
    // holds the values the host sees.
    for (size_t i = 0; i < c.parameters.size(); ++i)
        c.parameters[i] = valueOf (values.values[i]);

    c.mute = layer.mute;
    c.solo = layer.solo;
    c.outputBusMode = layer.outputBusMode;
    c.reverse = layer.reverse;
    c.trimStart = layer.trimStart;
    c.trimEnd = layer.trimEnd;
    c.midiPitchTrack = layer.midiPitchTrack;
    c.engineMode = layer.engineMode;
    c.grainFreeze = layer.grainFreeze;
    c.barSyncMode = layer.barSyncMode;
    c.filterEnabled = layer.filterEnabled;
    c.hpfHz = layer.hpfHz;
    c.lpfHz = layer.lpfHz;
    c.slope24dB = layer.slope24dB;
    c.chordPreset = layer.chordPreset;
    c.spectralDrift = layer.spectralDrift;
    c.scaleMode = layer.scaleMode;
    c.scaleRoot = layer.scaleRoot;
    c.harmonicPairMode = layer.harmonicPairMode;
    c.waveSyncEnabled = layer.waveSyncEnabled;
    c.ringModEnabled = layer.ringModEnabled;
    c.downsampleEnabled = layer.downsampleEnabled;
    c.curvePreset = layer.curvePreset;
    c.hasFlipGhost = layer.hasFlipGhost;
    c.resonatorLevels = layer.resonatorLevels;
    c.flipGhostLevels = layer.flipGhostLevels;
    copyInto (c.peaks, layer.overview.peaks);
    if (fullPeaks)
    {
        // Skipped for a short scene, where buildSceneJson has reserved no room for these three and
        // copying them would allocate under the lock.
        copyInto (c.peaksMin, layer.overview.peaksMin);
        copyInto (c.peaksMax, layer.overview.peaksMax);
        copyInto (c.peaksRms, layer.overview.peaksRms);
    }
    c.filterBands = layer.filterBands;
    c.fxOrder = layer.fxOrder;
    c.selectedFxSlot = layer.selectedFxSlot;
    c.fracture = layer.fractureParams;
    c.corrode = layer.corrodeParams;
    c.vortex = layer.vortexParams;
    c.gravity = layer.gravityParams;
    c.voids = layer.voidParams;
}

// A float setting as the decimal number it stands for: the shortest text that reads back as
// the same float, as a double ("0.85", not 0.85000002384185791). Reading the document back
// gives the identical float.
double decimalOf (float value)
{
    // Infinities and NaN have no shortest decimal to look for, so they are only widened.
    if (!std::isfinite (value))
        return static_cast<double> (value);
    char buffer[48];
    // For 0.85f this writes "0.85", which is read back as the double 0.85; narrowed to float again
    // it equals the input, so 0.85 is returned.
    const auto written = std::to_chars (buffer, buffer + sizeof (buffer), value);
    double decimal = 0.0;
    // The last test matters because the text is read as a double and then narrowed, two roundings
    // instead of one. If the result is not the same float, the widened value is used: longer to
    // write, but exact.
    if (written.ec != std::errc() || std::from_chars (buffer, written.ptr, decimal).ec != std::errc() ||
        static_cast<float> (decimal) != value)
        return static_cast<double> (value);
    return decimal;
}

// x rounded to 3 decimals: x * 1000 in single precision, rounded half away from zero, as
// the decimal number of thousandths.
double thousandthsOf (float value)
{
    // For example 0.0625 gives 62.5, which rounds to 63 and is returned as 0.063; -0.0625 gives
    // -0.063.
    const float scaled = std::round (value * 1000.0f);
    // A huge finite input can overflow to infinity in the multiplication, so the scaled value is
    // tested and not the input.
    if (!std::isfinite (scaled))
        return static_cast<double> (scaled);
    // Dividing in double gives the double closest to the decimal, so 63 becomes 0.063 and not a
    // widened float with a long tail.
    return static_cast<double> (scaled) / 1000.0;
}

// `convert` decides the precision: decimalOf keeps each float exactly, thousandthsOf shortens it
// to three decimals.
juce::var numberArray (const float* values, size_t count, double (*convert) (float))
{
    juce::Array<juce::var> array;
    array.ensureStorageAllocated (static_cast<int> (count));
    for (size_t i = 0; i < count; ++i)
        array.add (convert (values[i]));
    return array;
}

// At most 96 peaks: bin i spans [floor(i n / b), max(start + 1, floor((i + 1) n / b))) of the n
// values, and holds the largest of them (0 when all are negative), rounded to thousandths.
juce::var reducedPeaks (const std::vector<float>& peaks)
{
    const auto n = static_cast<juce::int64> (peaks.size());
    // With fewer than 96 values each gets a bin of its own. With none there are no bins, the loop
    // does not run and nothing is divided by zero.
    const auto bins = std::min<juce::int64> (n, maxReducedPeaks);
    juce::Array<juce::var> result;
    result.ensureStorageAllocated (static_cast<int> (bins));
    for (juce::int64 i = 0; i < bins; ++i)
    {
        // With 200 peaks and 96 bins, bin 0 covers values 0 and 1, bin 1 covers 2 and 3, and bin
        // 95 covers 197 to 199. Neighbouring bins meet without a gap, so a lone loud peak is not
        // lost.
        const auto start = i * n / bins;
        const auto end = std::min (n, std::max (start + 1, (i + 1) * n / bins));
        float largest = 0.0f;
        // std::max keeps its first argument when the comparison fails, so a NaN among the peaks is
        // passed over.
        for (auto j = start; j < end; ++j)
            largest = std::max (largest, peaks[(size_t) j]);
        result.add (thousandthsOf (largest));
    }
    return result;
}

// The slot of a per-layer host parameter in LayerCopy::parameters (gain 0, cutoff 1).
size_t slotOf (const char* suffix)
{
    // The first entry of the template gives slot 2, since gain and cutoff take the two slots
    // before it and are read by number instead.
    const auto& specs = layerParameterTemplate();
    for (size_t i = 0; i < specs.size(); ++i)
        if (std::strcmp (specs[i].suffix, suffix) == 0)
            return 2 + i;
    // Reached only when a suffix is not in the template, which means that the caller's text and
    // the template disagree. Debug builds assert; a release build goes on with slot 0, the gain.
    jassertfalse;
    return 0;
}

// Builds one JSON object by chained calls. Properties keep the order in which they were first set,
// so the order of the calls is the order of the keys in the document.
struct ObjectWriter
{
    juce::DynamicObject::Ptr object = new juce::DynamicObject();

    ObjectWriter& set (const char* key, const juce::var& value)
    {
        // Setting a key that exists replaces its value and keeps its place.
        object->setProperty (key, value);
        return *this;
    }
    ObjectWriter& flag (const char* key, bool value) { return set (key, value); }
    ObjectWriter& integer (const char* key, int value) { return set (key, value); }
    // Floats go through decimalOf to be written short; doubles such as durationSec are passed to
    // set as they are.
    ObjectWriter& number (const char* key, float value) { return set (key, decimalOf (value)); }
    // The returned var holds its own reference to the object, so it outlives a temporary writer.
    juce::var done() { return juce::var (object.get()); }
};

// A layer whose restored sound the reload has not reached yet is written with that sound's
// keys, in their places and with the types the scene writes, whatever the restored state held.
void writePendingSound (const juce::var& pending, juce::DynamicObject& layer)
{
    // Anything but an object leaves the layer as layerObject wrote it.
    const auto* saved = pending.getDynamicObject();
    if (saved == nullptr || pending.isArray())
        return;
    // A missing key yields a void var, which reads as empty text here and as 0 or false in the
    // conversions below.
    const auto text = [saved] (const char* key) { return saved->getProperty (key).toString(); };
    const double duration = saved->getProperty ("durationSec");
    // The key is tested first because a missing note would read as 0, itself a valid note, and not
    // as the default 60.
    const double root =
        saved->hasProperty ("rootMidiNote") ? static_cast<double> (saved->getProperty ("rootMidiNote")) : 60.0;
    // Written as loaded even while the layer is still silent, so a state saved during the reload
    // does not lose the sound.
    layer.setProperty ("isLoaded", true);
    layer.setProperty ("isExternalWav", static_cast<bool> (saved->getProperty ("isExternalWav")));
    for (const char* key : {"soundId", "title", "role", "packTitle", "labelName", "audioUrl", "localWavPath"})
        layer.setProperty (key, text (key));
    // A NaN, infinite or negative duration is written as 0.
    layer.setProperty ("durationSec", std::isfinite (duration) && duration > 0.0 ? duration : 0.0);
    // The clamp comes before the cast, so a huge number cannot overflow the int: 300 becomes 127,
    // 61.9 is cut to 61, and NaN gives 60.
    layer.setProperty ("rootMidiNote", std::isfinite (root) ? (int) std::clamp (root, 0.0, 127.0) : 60);
    // The overview is of the sound the layer still holds: the pending sound has none yet, as
    // an empty layer has none.
    if (layer.hasProperty ("peaksMin"))
        for (const char* key : {"peaks", "peaksMin", "peaksMax", "peaksRms"})
            layer.setProperty (key, juce::Array<juce::var>());
    else
        layer.removeProperty ("peaks");
}

// Works on the copy alone and needs no lock. Continuous amounts mostly come from the host
// parameters through `parameter`, while switches, modes and texts come from the layer's own
// fields.
juce::var layerObject (const LayerCopy& c, int index, bool fullPeaks)
{
    // The suffix must match the template's spelling exactly, as slotOf compares whole strings.
    const auto parameter = [&c] (const char* suffix) { return c.parameters[slotOf (suffix)]; };

    ObjectWriter o;
    // In this chain only resonatorQ is limited on its way out, to 1.2 to 12: a held value of 20 is
    // written as 12.
    o.integer ("index", index)
        .flag ("isLoaded", c.isLoaded)
        .flag ("isExternalWav", c.isExternalWav)
        .flag ("locked", c.locked)
        .set ("soundId", c.soundId)
        .set ("title", c.title)
        .set ("role", c.role)
        .set ("packTitle", c.packTitle)
        .set ("labelName", c.labelName)
        .set ("audioUrl", c.audioUrl)
        .set ("localWavPath", c.localWavPath)
        .set ("durationSec", c.durationSec)
        .integer ("rootMidiNote", c.rootMidiNote)
        .number ("gain", c.parameters[0])
        .number ("cutoffNorm", c.parameters[1])
        .flag ("mute", c.mute)
        .flag ("solo", c.solo)
        .integer ("outputBusMode", c.outputBusMode)
        .number ("pan", parameter ("Pan"))
        .number ("pitchSemitones", parameter ("Pitch"))
        .number ("fineCents", parameter ("Fine"))
        .flag ("reverse", c.reverse)
        .number ("trimStart", c.trimStart)
        .number ("trimEnd", c.trimEnd)
        .flag ("midiPitchTrack", c.midiPitchTrack)
        .integer ("engineMode", c.engineMode)
        .number ("grainPosition", parameter ("GrainPos"))
        .number ("grainSpray", parameter ("GrainSpray"))
        .number ("grainSizeMs", parameter ("GrainSize"))
        .number ("grainDensity", parameter ("GrainDensity"))
        .number ("grainShimmer", parameter ("GrainShimmer"))
        .number ("grainReverseProb", parameter ("GrainReverse"))
        .flag ("grainFreeze", c.grainFreeze)
        .integer ("barSyncMode", c.barSyncMode)
        .number ("scatterMinSec", parameter ("ScatterMin"))
        .number ("scatterMaxSec", parameter ("ScatterMax"))
        .number ("scatterPitchSt", parameter ("ScatterPitch"))
        .number ("scatterPanWidth", parameter ("ScatterPan"))
        .flag ("filterEnabled", c.filterEnabled)
        .number ("hpfHz", c.hpfHz)
        .number ("lpfHz", c.lpfHz)
        .flag ("slope24dB", c.slope24dB)
        .integer ("chordPreset", c.chordPreset)
        .number ("spectralDrift", c.spectralDrift)
        .number ("resonatorQ", juce::jlimit (1.2f, 12.0f, parameter ("ResoQ")))
        .number ("resonatorMix", parameter ("ResoMix"))
        .integer ("scaleMode", c.scaleMode)
        .integer ("scaleRoot", c.scaleRoot)
        .integer ("harmonicPairMode", c.harmonicPairMode)
        .number ("waveDepth", parameter ("ResoWave"))
        .number ("waveRateHz", parameter ("ResoRate"))
        .flag ("waveSyncEnabled", c.waveSyncEnabled);

    // Halves go to the even division (the default rounding mode); a value that is not a
    // number reads as division 0.
    const float division = std::nearbyint (parameter ("ResoSyncDiv"));
    // The limits are applied while the value is still a float, so the cast stays in range: 12.3
    // rounds to 12 and is written as 9, infinity also gives 9, and -3 gives 0.
    o.integer ("waveSyncDiv", division >= 0.0f ? static_cast<int> (std::min (division, 9.0f)) : 0)
        .flag ("ringModEnabled", c.ringModEnabled)
        .flag ("downsampleEnabled", c.downsampleEnabled)
        .number ("characterAmt", parameter ("ResoChar"))
        .integer ("curvePreset", c.curvePreset)
        .flag ("hasFlipGhost", c.hasFlipGhost)
        .set ("resonatorLevels", numberArray (c.resonatorLevels.data(), c.resonatorLevels.size(), thousandthsOf))
        .set ("flipGhostLevels", numberArray (c.flipGhostLevels.data(), c.flipGhostLevels.size(), thousandthsOf));

    // The full form has all four keys even when the arrays are empty, and writePendingSound tells
    // the two forms apart by "peaksMin". The short form leaves "peaks" out when there are none.
    if (fullPeaks)
    {
        o.set ("peaks", numberArray (c.peaks.data(), c.peaks.size(), decimalOf))
            .set ("peaksMin", numberArray (c.peaksMin.data(), c.peaksMin.size(), decimalOf))
            .set ("peaksMax", numberArray (c.peaksMax.data(), c.peaksMax.size(), decimalOf))
            .set ("peaksRms", numberArray (c.peaksRms.data(), c.peaksRms.size(), decimalOf));
    }
    else if (!c.peaks.empty())
    {
        o.set ("peaks", reducedPeaks (c.peaks));
    }

    juce::Array<juce::var> bands;
    for (const auto& band : c.filterBands)
        bands.add (ObjectWriter()
                       .number ("freqHz", band.freqHz)
                       .number ("gainDb", band.gainDb)
                       .number ("q", band.q)
                       .flag ("enabled", band.enabled)
                       .done());
    o.set ("filterBands", bands);

    juce::Array<juce::var> order;
    for (const auto unit : c.fxOrder)
        order.add (static_cast<int> (unit));
    o.set ("fxOrder", order).integer ("selectedFxSlot", c.selectedFxSlot);

    // In this object and the four effects after it, switches and modes come from the copied
    // parameter structs, while the continuous amounts come from the host parameters.
    o.set ("fracture", ObjectWriter()
                           .flag ("enabled", c.fracture.enabled)
                           .integer ("mode", c.fracture.mode)
                           .flag ("sync", c.fracture.sync)
                           .number ("rate", parameter ("FractureRate"))
                           .number ("depth", parameter ("FractureDepth"))
                           .number ("shatter", parameter ("FractureShatter"))
                           .number ("spread", parameter ("FractureSpread"))
                           .number ("tone", parameter ("FractureTone"))
                           .number ("mix", parameter ("FractureMix"))
                           .done());
    o.set ("corrode", ObjectWriter()
                          .flag ("enabled", c.corrode.enabled)
                          .integer ("driveMode", c.corrode.driveMode)
                          .integer ("noiseMode", c.corrode.noiseMode)
                          .number ("drive", parameter ("CorrodeDrive"))
                          .number ("noise", parameter ("CorrodeNoise"))
                          .number ("chaos", parameter ("CorrodeChaos"))
                          .number ("tone", parameter ("CorrodeTone"))
                          .number ("outGain", parameter ("CorrodeOutGain"))
                          .number ("mix", parameter ("CorrodeMix"))
                          .done());
    o.set ("vortex", ObjectWriter()
                         .flag ("enabled", c.vortex.enabled)
                         .integer ("stages", c.vortex.stages)
                         .flag ("sync", c.vortex.sync)
                         .number ("rate", parameter ("VortexRate"))
                         .number ("depth", parameter ("VortexDepth"))
                         .number ("feedback", parameter ("VortexFeedback"))
                         .number ("center", parameter ("VortexCenter"))
                         .number ("flutter", parameter ("VortexFlutter"))
                         .number ("mix", parameter ("VortexMix"))
                         .done());
    o.set ("gravity", ObjectWriter()
                          .flag ("enabled", c.gravity.enabled)
                          .integer ("mode", c.gravity.mode)
                          .integer ("subOct", c.gravity.subOct)
                          .number ("shiftHz", parameter ("GravityShiftHz"))
                          .number ("sub", parameter ("GravitySub"))
                          .number ("spread", parameter ("GravitySpread"))
                          .number ("feedback", parameter ("GravityFeedback"))
                          .number ("tone", parameter ("GravityTone"))
                          .number ("mix", parameter ("GravityMix"))
                          .done());
    // The freeze here belongs to this layer's effect and is saved as it stands, unlike the scene's
    // globalFreeze.
    o.set ("void", ObjectWriter()
                       .flag ("enabled", c.voids.enabled)
                       .flag ("pingPong", c.voids.pingPong)
                       .flag ("sync", c.voids.sync)
                       .flag ("freeze", c.voids.freeze)
                       .number ("time", parameter ("VoidTime"))
                       .number ("feedback", parameter ("VoidFeedback"))
                       .number ("smear", parameter ("VoidSmear"))
                       .number ("darkness", parameter ("VoidDarkness"))
                       .number ("drift", parameter ("VoidDrift"))
                       .number ("mix", parameter ("VoidMix"))
                       .done());
    return o.done();
}

// Gives null for arrays and for values that hold no object, so callers need a single null test
// before reading properties.
const juce::DynamicObject* objectOf (const juce::var& value)
{
    return value.isArray() ? nullptr : value.getDynamicObject();
}

// The integer value of a JSON value as JUCE reads it (truncated), or `fallback` for one that
// is no finite number within the int range.
int integerOf (const juce::var& value, int fallback)
{
    const auto number = static_cast<double> (value);
    // The test is negated so that NaN, which fails both comparisons, takes the fallback. The
    // bounds lie one beyond the int range and are exclusive because the cast truncates:
    // 2147483647.9 still fits as 2147483647, while 2147483648 does not.
    if (!(number > static_cast<double> (std::numeric_limits<int>::min()) - 1.0 &&
          number < static_cast<double> (std::numeric_limits<int>::max()) + 1.0))
        return fallback;
    return static_cast<int> (number);
}
} // namespace

// A non-empty `name` or `mood` replaces the held text in the document only; the processor's own
// sceneName and sceneMood are not changed.
juce::var DezeZevirAudioProcessor::buildSceneJson (const juce::String& name, const juce::String& mood,
                                                   bool includeFullPeaks)
{
    // Storage the copies need is reserved before the lock is taken.
    auto copy = std::make_unique<SceneCopy>();
    for (auto& layer : copy->layers)
    {
        layer.peaks.reserve (WaveformOverview::numBins);
        // Must agree with the flag given to copyLayer, which fills these three vectors under the
        // same condition.
        if (includeFullPeaks)
        {
            layer.peaksMin.reserve (WaveformOverview::numBins);
            layer.peaksMax.reserve (WaveformOverview::numBins);
            layer.peaksRms.reserve (WaveformOverview::numBins);
        }
    }
    // setCustomOrbitPath keeps at most this many points, so the assign under the lock fits.
    copy->path.reserve (maxOrbitPathPoints);

    {
        // One hold covers all layers and their pending entries, so a load that finishes meanwhile
        // lands wholly before or wholly after the copy. Splitting it could pair a new sound with
        // its old record.
        const juce::SpinLock::ScopedLockType lock (engineLock);
        copy->name = sceneName;
        copy->mood = sceneMood;
        for (size_t i = 0; i < copy->global.size(); ++i)
            copy->global[i] = valueOf (parameterValues.global[i]);
        copy->reverbMode = reverbMode;
        copy->orbitShape = orbitShape;
        copy->orbitBars = orbitBars;
        copy->syncToHost = syncToHost;
        copy->midiGateMode = midiGateMode;
        copy->morphMacroCoupling = morphMacroCoupling;
        // Assigned into the reserved storage, since the engine lock also keeps out the audio
        // thread and should be held briefly.
        copy->path.assign (customOrbitPath.begin(), customOrbitPath.end());
        for (size_t i = 0; i < copy->layers.size(); ++i)
        {
            copyLayer (layers[i], parameterValues.layers[i], includeFullPeaks, copy->layers[i]);
            copy->pending[i] = pendingSounds.get ((int) i); // a reference count, no allocation
        }
    }

    const auto& c = *copy;
    const auto global = [&c] (int index) { return c.global[(size_t) index]; };

    ObjectWriter scene;
    scene.set ("plugin", "Deze Zevir")
        .set ("version", "2.2.3")
        .set ("name", name.isNotEmpty() ? name : c.name)
        .set ("mood", mood.isNotEmpty() ? mood : c.mood)
        .number ("morphX", global (0))
        .number ("morphY", global (1))
        .number ("motionSpeed", global (2))
        .number ("masterFilterTilt", global (3))
        // The freeze is a performance switch, never part of a scene: a restored or loaded
        // scene starts unfrozen.
        .flag ("globalFreeze", false)
        .number ("shimmerMix", global (5))
        .integer ("reverbMode", c.reverbMode)
        .number ("tapeAge", global (6))
        .number ("stereoWidth", global (7))
        .number ("masterVolume", global (8))
        .integer ("orbitShape", c.orbitShape)
        .set ("orbitBars", c.orbitBars)
        .flag ("syncToHost", c.syncToHost)
        .flag ("midiGateMode", c.midiGateMode)
        .flag ("morphMacroCoupling", c.morphMacroCoupling);

    juce::Array<juce::var> path;
    for (const auto& point : c.path)
        path.add (ObjectWriter().number ("x", point.x).number ("y", point.y).done());
    // Written even when empty: applySceneJson then clears the held path, whereas a missing key
    // would leave it in place.
    scene.set ("customOrbitPath", path);

    juce::Array<juce::var> layerObjects;
    for (int i = 0; i < numLayers; ++i)
    {
        auto written = layerObject (c.layers[(size_t) i], i, includeFullPeaks);
        // Changes the object inside `written` in place, as the var only refers to it. It has to
        // follow layerObject, whose keys it overwrites, and the dereference holds because
        // layerObject returns an object.
        writePendingSound (c.pending[(size_t) i], *written.getDynamicObject());
        layerObjects.add (written);
    }
    scene.set ("layers", layerObjects);
    return scene.done();
}

// The scene goes in step by step and not under one lock, so audio may be processed between the
// steps. Keys missing at the top level leave what the processor holds.
void DezeZevirAudioProcessor::applySceneJson (const juce::var& scene)
{
    const auto* object = objectOf (scene);
    if (object == nullptr)
        return;

    // The texts are read from the document and swapped in under the lock (another thread may
    // be replacing them); the old texts are released after it: freeing never happens under it.
    const bool hasName = object->hasProperty ("name"), hasMood = object->hasProperty ("mood");
    // Presence is tested apart from the text: an empty name in the document replaces the held one,
    // a missing name keeps it.
    juce::String newName = hasName ? object->getProperty ("name").toString() : juce::String();
    juce::String newMood = hasMood ? object->getProperty ("mood").toString() : juce::String();
    {
        const juce::SpinLock::ScopedLockType lock (engineLock);
        if (hasName)
            std::swap (sceneName, newName);
        if (hasMood)
            std::swap (sceneMood, newMood);
    }

    // Has to run before the path is handled, because it also sets orbitShape and `held` below must
    // see the result.
    applyMasterParams (scene, true);

    const auto& path = object->getProperty ("customOrbitPath");
    if (path.isArray())
    {
        // The scene's own shape wins over the one the path setter may choose.
        // (A shape that is no finite number was refused by the master setter: the held one stays.)
        const int held = orbitShape.load();
        // Without an orbitShape in the scene the held one is kept, so a path alone does not switch
        // the shape. A number is truncated and limited to the setting's range.
        const int shapeToKeep = object->hasProperty ("orbitShape")
                                    ? juce::jlimit ((int) orbitShapeSetting.minimum, (int) orbitShapeSetting.maximum,
                                                    integerOf (object->getProperty ("orbitShape"), held))
                                    : held;
        setCustomOrbitPath (path);
        // Stored after the setter, which selects customOrbitShape once the path has two or more
        // points; in the other order a scene with its own shape and five points would end up on
        // the custom one.
        orbitShape = shapeToKeep;
    }

    if (const auto* elements = object->getProperty ("layers").getArray())
    {
        // Elements past the first numLayers are not looked at, whatever index they carry.
        for (int i = 0; i < std::min (elements->size(), numLayers); ++i)
        {
            const auto& element = elements->getReference (i);
            const auto* layerObject = objectOf (element);
            if (layerObject == nullptr)
                continue;
            // An explicit index wins over the position: the first element with index 2 is meant
            // for layer 2. An unusable index becomes -1 and the element is skipped. If two
            // elements name the same layer, the later one is applied over the earlier.
            const int target =
                layerObject->hasProperty ("index") ? integerOf (layerObject->getProperty ("index"), -1) : i;
            if (target < 0 || target >= numLayers)
                continue;
            // Called with the layer number alone, before the element is applied, so the values the
            // scene gives have the last word.
            setLayerFxValues (target);
            applyLayerParams (target, element, true);
        }
    }
}
